// "CID_PvTest::PassportHost": the service's passport set behind a remotable
// face, with its proxy and stub.
#include "PvHost.h"
#include "CountedObject.h"
#include "PluginExports.h"
#include "passvault/PassportSet.h"

namespace {

class Host : public PvHost {
 public:
  using Faces = FaceList<PvHost>;
  FacePtr<Passport> Identify(BaseString& ident) override { return mSet->IdentifyPassport(0, ident); }

 private:
  FacePtr<PassportSetFace> mSet{BaseString("CID_ServerPassportSet"), BaseString("")};
};

const ClassTableEntry kClasses[] = {MakeClassTableEntry<Host>("CID_PvTest::PassportHost")};
const ProxyStubEntry kRemotes[] = {MakeProxyStubEntry<PvHost, PvHostProxy, PvHostStub>()};

}  // namespace

DEFINE_PLUGIN_EXPORTS_WITH_REMOTES(kClasses, kRemotes, 0)
