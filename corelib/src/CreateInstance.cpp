// Creation of a class by id and interface at a location: here, or through a
// remote manager that interprets the location.
#include "ClassManager.h"
#include "Thread.h"

namespace {

// The remote manager's calls used here, at their fixed slots.
struct RemoteManagerCalls : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteManager");
  // Slot 3.
  virtual void CreateInstance(FacePtr<BaseFace>& out, const BaseString& location,
                              const BaseString& cid, const BaseString& iid) = 0;
};
struct RemoteThreadContextCalls : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteThreadContext");
  virtual void Slot3() = 0;
  virtual void Slot4() = 0;
  // Slot 5: the remote manager carrying the call being served.
  virtual void GetRemoteManager(FacePtr<BaseFace>& out) = 0;
};

}  // namespace

FacePtr<BaseFace> CreateInstance(const BaseString& location, const BaseString& cid,
                                 const BaseString& iid) {
  if (location.IsEmpty()) return GetClassMgr()->CreateInstance(cid, iid);
  FacePtr<RemoteThreadContextCalls> context;
  context.QueryFaceOrNull(Thread::GetData(BaseString("TID_RemoteManager")));
  FacePtr<BaseFace> out;
  if (context) {
    FacePtr<BaseFace> manager;
    context->GetRemoteManager(manager);
    TRACE_ASSERT(manager != 0);
    FacePtr<RemoteManagerCalls> calls;
    calls.QueryFace(manager);
    calls->CreateInstance(out, location, cid, iid);
    return out;
  }
  ClassManager* classes = GetClassMgr();
  if (classes->IsClassRegistered(BaseString("CID_RemoteManager"))) {
    FacePtr<RemoteManagerCalls> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->CreateInstance(out, location, cid, iid);
    return out;
  }
  return classes->CreateInstance(cid, iid);
}
