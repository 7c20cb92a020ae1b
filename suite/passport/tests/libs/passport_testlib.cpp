// The test plug-in of the passport manager's tests: the driver that the
// service serves, and its proxy and stub.
#include "PassportManager.h"
#include "PluginExports.h"
#include "PpDriver.h"

namespace {

// For "User alice" this gives "PASSTYPE=LocalPassport;PASSPORT=User alice"; naming the type keeps
// the driver on local passports whatever the default type is.
BaseString IdentOf(const BaseString& name) {
  BaseString ident;
  ident.Format("PASSTYPE=LocalPassport;PASSPORT=%s", name.c_str());
  return ident;
}

class PassportDriverImpl : public PassportDriver {
 public:
  using Faces = FaceList<PassportDriver>;
  PassportDriverImpl() : mManager(BaseString("CID_PassportManager"), BaseString("")) {}

  uint32_t Enrol(const BaseString& name) override {
    FacePtr<Passport> p = mManager->CreatePassport(nullptr, IdentOf(name));
    p->Init(0, 0, name, 0, 1, name);
    p->Enroll(nullptr);
    // Stored before the state is read, so the answer describes the passport after its enrolment
    // and storing.
    p->Update();
    return p->GetInfo().GetNumber(BaseString("STATE"));
  }
  void Logon(const BaseString& name) override {
    // OpenPassport writes the completed ident back through its reference, so a named variable is
    // needed even though the result is dropped here.
    BaseString ident = IdentOf(name);
    mManager->OpenPassport(nullptr, ident, 0)->Logon(nullptr, false);
  }
  BaseString Identify(const BaseString& button) override {
    MemoryProperties params;
    // Without a button the parameter is left out altogether rather than set to an empty text.
    if (!button.IsEmpty()) params.SetString(BaseString("CUSTOMB"), button);
    BaseString ident;
    // The opened passport is released at once; only the ident written back is wanted.
    mManager->OpenPassport(&params, ident, 1);
    return ident;
  }
  void Remove(const BaseString& name) override {
    BaseString ident = IdentOf(name);
    FacePtr<Passport> p = mManager->OpenPassport(nullptr, ident, 0);
    p->Delete();
    // Delete alone is not the end of it: Update stores the deletion.
    p->Update();
  }
  uint32_t WaitInsertion() override {
    BaseString params("FORCE=1");
    // Each call makes a new notification, so events posted before the call are not answered.
    return mManager->CreateNotification()->WaitForEvent(params);
  }

 private:
  FacePtr<PassportManager> mManager;
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<PassportDriverImpl>("CID_Test::PassportDriver"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<PassportDriver, PassportDriverProxy, PassportDriverStub>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The driver's own table is tried first; a cid it does not hold goes to the proxy and stub
  // table.
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kRemotes, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
