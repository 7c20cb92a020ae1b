#pragma once
// The one "ask the size, grow, read again" loop behind RegKey's reads, apart
// so that its handling of a value that changes between the two looks can be
// driven directly.
#include <cstdint>
#include <utility>

#include "plat/error.h"
#include "plat/regkey.h"

namespace plat::regread {

// Rounds of "ask the size, read" before a value that keeps growing under the
// reader is given up (234).
constexpr int kAttempts = 8;

// query(type, data, size) behaves as RegQueryValueEx on one value (data null
// asks for type and size). Buffer is std::string or std::vector<uint8_t>;
// accept(type) refuses a value of the wrong type (1630) before its bytes are
// read. On success *buf holds exactly the stored bytes; on failure it is
// left alone.
template <class Query, class Buffer, class Accept>
long ReadGrowing(Query&& query, uint32_t* typeOut, Buffer* buf, Accept&& accept) {
  uint32_t type = REG_NONE, size = 0;
  long rc = query(&type, static_cast<uint8_t*>(nullptr), &size);
  for (int attempt = 0; rc == 0; ++attempt) {
    if (!accept(type)) return kRegWrongType;
    Buffer data;
    data.resize(size);
    uint32_t got = size;
    // Nothing to read for an empty value (an emptied one reads as empty).
    rc = size ? query(&type, reinterpret_cast<uint8_t*>(data.data()), &got) : 0;
    if (rc == 0) {
      if (!accept(type)) return kRegWrongType;
      data.resize(got < size ? got : size);  // it shrank meanwhile
      *buf = std::move(data);
      if (typeOut) *typeOut = type;
      return 0;
    }
    // It grew between the two looks: got holds the new size.
    if (rc != long(ERROR_MORE_DATA) || attempt + 1 == kAttempts) break;
    size = got;
    rc = 0;
  }
  return rc;
}

}  // namespace plat::regread
