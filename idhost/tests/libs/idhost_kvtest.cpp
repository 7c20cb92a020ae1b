// A class that clients create in the server through "kvserver".
#include <unistd.h>

#include "IdhKv.h"
#include "PluginExports.h"
#include "ServedClass.h"

namespace {

class Kv : public IdhKv {
 public:
  using Faces = FaceList<IdhKv>;
  // Answers for the process the object lives in, so a client calling through the proxy gets the
  // server's pid.
  uint32_t ProcessId() override { return static_cast<uint32_t>(getpid()); }
  BaseString Shout(const BaseString& text) override {
    // Works on a copy because text is const: "hello from client" comes back as "hello from
    // client!".
    BaseString r = text;
    r += "!";
    return r;
  }
};

const ClassTableEntry kClasses[] = {
    MakeServedClassTableEntry<Kv, kToNetwork>("CID_IdhTestKv"),
};
const ProxyStubEntry kRemotes[] = {
    MakeProxyStubEntry<IdhKv, IdhKvProxy, IdhKvStub>(),
};

}  // namespace

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(kClasses, classes);
  AppendProxyStubClasses(kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The proxy and stub table is tried only when CreateFromTable answers false for cid.
  if (!CreateFromTable(kClasses, cid, out)) CreateProxyStub(kRemotes, cid, out);
}
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : 300u); }
