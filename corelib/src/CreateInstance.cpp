// Creation of a class by id and interface at a location: here, or through a
// remote manager that interprets the location.
#include "ClassManager.h"
#include "RemoteManager.h"
#include "Thread.h"

FacePtr<BaseFace> CreateInstance(const BaseString& location, const BaseString& cid, const BaseString& iid) {
  if (location.IsEmpty()) return GetClassMgr()->CreateInstance(cid, iid);
  FacePtr<RemoteThreadContext> context;
  context.QueryFaceOrNull(Thread::GetData(BaseString("TID_RemoteManager")));
  FacePtr<BaseFace> out;
  if (context) {
    FacePtr<RemoteManager> manager;
    context->GetRemoteManager(manager);
    TRACE_ASSERT(manager != 0);
    // A context without a manager would be a null call in a release build.
    if (!manager) ThrowFaceNotSupportedError(RemoteManager::FaceId());
    manager->CreateInstance(out, location, cid, iid);
    return out;
  }
  ClassManager* classes = GetClassMgr();
  if (classes->IsClassRegistered(BaseString("CID_RemoteManager"))) {
    FacePtr<RemoteManager> manager(BaseString("CID_RemoteManager"), BaseString(""));
    manager->CreateInstance(out, location, cid, iid);
    return out;
  }
  return classes->CreateInstance(cid, iid);
}
