// libFuzzer target over the frames a peer sends: the whole message as a
// protocol connection carries it, and the header and body as the local
// transport reads them. A frame either decodes the same way on every path
// and encodes back to the very bytes it came from, or is refused; an error
// reply's data is read as the caller reads it. FM_FUZZ_WRITE_SEEDS=<folder>
// writes the seed inputs, made by the frame writer, and exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Archive.h"
#include "Error.h"
#include "Wire.h"

namespace {

using namespace remote;

bool Same(const Frame& a, const Frame& b) {
  if (a.type != b.type || a.callId != b.callId || a.conv != b.conv || a.depth != b.depth ||
      a.objId != b.objId || a.method != b.method || a.iid.Compare(b.iid) != 0 || !(a.data == b.data) ||
      a.faces.size() != b.faces.size() || a.hasActingFor != b.hasActingFor || a.actingFor != b.actingFor)
    return false;
  for (size_t i = 0; i < a.faces.size(); ++i)
    if (a.faces[i].iid.Compare(b.faces[i].iid) != 0 || a.faces[i].kind != b.faces[i].kind ||
        a.faces[i].id != b.faces[i].id)
      return false;
  return true;
}

void WriteSeed(const std::string& dir, const char* name, const Frame& f) {
  const std::string bytes = Encode(f);
  const std::string path = dir + "/" + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(out);
}

void WriteSeeds(const std::string& dir) {
  Frame call;
  call.type = kCall;
  call.callId = 7;
  call.conv = 0x1122334455667788ULL;
  call.depth = 1;
  call.objId = 3;
  call.method = 4;
  call.iid = BaseString("IID_Sample");
  call.data = Binary("args", 4);
  call.faces.push_back(WireFace{BaseString("IID_A"), kSenderObject, 5});
  call.faces.push_back(WireFace{BaseString(""), kNullFace, 0});
  WriteSeed(dir, "call", call);
  call.hasActingFor = true;
  call.actingFor = 1000;
  WriteSeed(dir, "call-acting", call);
  Frame reply = ReplyTo(call);
  reply.faces.push_back(WireFace{BaseString("IID_B"), kReceiverObject, 9});
  WriteSeed(dir, "reply", reply);
  Frame error = ReplyTo(call);
  error.type = kErrorReply;
  WriteArchive archive(error.data);
  archive << Error(0xE72C0007, BaseString("The remote call failed."));
  WriteSeed(dir, "error-reply", error);
  Frame release;
  release.type = kRelease;
  release.objId = 3;
  release.method = 2;
  release.iid = BaseString("IID_Sample");
  WriteSeed(dir, "release", release);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("FM_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Frame whole;
  const bool decoded = DecodeMessage(data, size, whole);
  Binary message(data, uint32_t(size));
  Frame inPlace;
  if (DecodeMessageInPlace(message, inPlace) != decoded) __builtin_trap();
  // The local transport: the header, then a body of the length it claims.
  uint32_t length = 0;
  Frame streamed;
  bool fromStream = false;
  if (size >= 8 && DecodeHeader(data, length) && length <= size - 8) {
    Binary body(data + 8, length);
    fromStream = DecodeBodyInPlace(body, 0, streamed);
    if (length == size - 8 && fromStream != decoded) __builtin_trap();
  }
  if (fromStream) (void)Encode(streamed);
  if (!decoded) return 0;
  if (!Same(whole, inPlace)) __builtin_trap();
  // Nothing in a frame has two spellings: what was read writes the same bytes.
  const std::string again = Encode(whole);
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
  if (whole.type == kErrorReply) {
    try {
      ReadArchive a(whole.data);
      Error e;
      a >> e;
      (void)e.Format();
    } catch (const Error&) {
    }
  }
  return 0;
}
