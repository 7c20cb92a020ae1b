#pragma once
// Helpers every part of the store shares.
#include <cstdint>
#include "BaseString.h"
#include "Binary.h"
#include "Error.h"
#include "ErrorCodes.h"

namespace passvault {

inline BaseString S(const char* s) { return BaseString(s); }

// Runs f; an Error leaving it gets the operation's failure layer, which keeps
// the inner code.
template <class F>
auto Framed(const char* failure, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (Error& e) {
    e.AddLayer(ERROR_SAME_CODE, S(failure));
    throw;
  }
}

// Traces what, then every layer of e as "[index] : text(code)".
void TraceError(const char* what, const Error& e);

// The current time as 4 little-endian bytes of seconds since 1970, the seed
// the random generators get.
Binary SecondsSeed();

}  // namespace passvault
