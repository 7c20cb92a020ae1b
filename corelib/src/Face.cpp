// Interface hashing and the face-not-supported error.
#include "BaseFace.h"
#include "Error.h"

// Hashes an interface name and throws the error for an unsupported one, both taking null as empty
// text.
uint32_t GetSimpleStringHash(const char* name) { return SimpleStringHash(name ? name : ""); }

void ThrowFaceNotSupportedError(const char* iid) {
  throw Error(ERROR_FACE_NOT_SUPPORTED,
              FormatMessageString("The interface '%1' is not supported.", iid ? iid : ""));
}
