// Test plug-in of the two-process object test: one passport's object list
// in the service, with a user logged on.
#include "CountedObject.h"
#include "ObjectHost.h"
#include "PluginExports.h"
#include "passvault/Objects.h"

namespace {

using namespace passvault;

// Reports user mode whatever happened before, so the objects find a logged-on user without any
// passport behind them.
struct UserOwner : ObjectOwner {
  uint32_t GetLogonMode() override { return kObjectUserMode; }
  void LogonAgain() override {}
};

class ObjectHostImpl : public ObjectHost {
 public:
  using Faces = FaceList<ObjectHost>;
  // The factory fills two loose keys of 512 bits, which are then copied into list objects: class 2
  // takes the public key, class 3 the private one. The caller gets them in that order.
  std::vector<FacePtr<BaseFace>> GenerateKeyPair() override {
    FacePtr<IID_AsymmetricKeyFactory> factory(BaseString("CID_AsymmetricKeyFactoryImpl"), BaseString(""));
    FacePtr<IID_AsymmetricKey> pub, priv;
    factory->GenerateKey(0, 512, pub, priv);
    FacePtr<AsymKey> pubObject = New(2);
    FacePtr<AsymKey> privObject = New(3);
    pubObject->SetKeyFrom(pub, 0);
    privObject->SetKeyFrom(priv, 0);
    return {FacePtr<BaseFace>(pubObject), FacePtr<BaseFace>(privObject)};
  }
  FacePtr<BaseFace> GenerateSecretKey() override {
    FacePtr<IID_SymmetricKeyFactory> factory(BaseString("CID_SymmetricKeyFactoryImpl"), BaseString(""));
    // The object's key type is 0x81000001, while the key itself is generated with mechanism
    // 0x81000000 and 56 bits.
    FacePtr<SymKey> key = New(4, 0x81000001);
    key->SetKeyFrom(factory->GenerateKey(0x81000000, 56), 0xFFFF0000);
    return FacePtr<BaseFace>(key);
  }
  FacePtr<BaseFace> GetDigest() override { return FacePtr<BaseFace>(NewDigestOperator(0x210)); }

 private:
  // All calls share one owner and one list, so objects from separate calls live side by side. The
  // context holds the owner's bare address, which stays valid because the owner is static. The
  // list is never deleted, so wrapped objects cannot outlive it.
  static FacePtr<BaseFace> New(uint32_t objectClass, uint32_t keyType = 0) {
    static UserOwner owner;
    static ObjectList* list = new ObjectList;
    MemoryProperties bag;
    bag.SetNumber(BaseString("0x00000000"), objectClass);
    bag.SetNumber(BaseString("0x00000100"), keyType);
    RawDataPtr raw = list->CreateObject(bag);
    list->PublishObject(raw);
    ObjectContext context;
    context.owner = &owner;
    return WrapObject(raw, context, false);
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<ObjectHostImpl>("CID_PvTest::ObjectHost"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<ObjectHost, ObjectHostProxy, ObjectHostStub>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The class table is asked first; only an id it does not know goes on to the proxies and stubs.
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kRemotes, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
