#pragma once
// Proxies and stubs: the marshalling glue between a face and the frames.
// An interface's proxy and stub are classes of the plug-in that owns it
// ("CID_Proxy_" and "CID_Stub_" + interface id); "IID_BaseFace" has its own
// here.
#include "BaseString.h"
#include "ClassManager.h"
#include "FacePtr.h"
#include "PluginExports.h"
#include "RemoteManager.h"

namespace remote {

// A stub of iid whose target is face's iid; an Error when face has no iid
// or no stub class serves it.
FacePtr<Stub> MakeStub(const BaseString& iid, const FacePtr<BaseFace>& face);
// A proxy of iid, not yet initialised: it answers nothing but "IID_Proxy"
// before Init.
FacePtr<Proxy> MakeProxy(const BaseString& iid);
// Whether a face of iid can be passed to another process.
bool CanTravel(const BaseString& iid);

// "CID_MarshallerUtils": the texts the generated proxies and stubs throw.
class MarshallerUtilsImpl : public MarshallerUtils {
 public:
  using Faces = FaceList<MarshallerUtils>;
  BaseString GetNoFaceText() override { return "The call carries fewer interface arguments than expected."; }
  BaseString GetWrongFaceText() override { return "An interface argument is not of the expected interface."; }
};

}  // namespace remote
