#pragma once
// The component: "CID_RemoteManager" and the call context a served call
// finds under "TID_RemoteManager".
#include <memory>
#include "FacePtr.h"

namespace remote {

class Conn;

// The context of a call served on conn: its remote manager knows "back://".
FacePtr<BaseFace> MakeCallContext(std::shared_ptr<Conn> conn);

}  // namespace remote
