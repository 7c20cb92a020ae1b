#pragma once
// The remote manager's calls that corelib makes, at their fixed slots. The
// remote manager is not part of corelib: any class registered as
// "CID_RemoteManager" serves these faces with this slot layout.
//
// These types have external linkage on purpose. Declared in an anonymous
// namespace, the compiler may conclude that no object of theirs exists
// outside the translation unit and turn a call on a foreign object into a
// pure-virtual call.
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"

struct RemoteManagerCalls : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteManager");
  // Slot 3: creates cid at location and answers its iid face, or throws.
  virtual void CreateInstance(FacePtr<BaseFace>& out, const BaseString& location, const BaseString& cid,
                              const BaseString& iid) = 0;

 protected:
  ~RemoteManagerCalls() = default;
};

struct RemoteThreadContextCalls : BaseFace {
  FACE_ID(BaseFace, "IID_RemoteThreadContext");
  virtual void Reserved3() = 0;  // slot 3
  virtual void Reserved4() = 0;  // slot 4
  // Slot 5: the remote manager carrying the call being served.
  virtual void GetRemoteManager(FacePtr<RemoteManagerCalls>& manager) = 0;

 protected:
  ~RemoteThreadContextCalls() = default;
};
