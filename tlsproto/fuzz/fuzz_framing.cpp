// libFuzzer target over the protocol's framing as a peer reaches it: the
// bytes a TLS connection delivers, read frame by frame from memory. The
// first byte of an input picks the read's limit; the rest is the stream.
// Every read must end in a message or an Error, allocating no more than the
// bytes that came (a claimed count alone takes nothing), and every message
// read must write and read back as itself. FM_FUZZ_WRITE_SEEDS=<folder> writes the seed inputs, made by the
// framing's own writers, and exits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Error.h"
#include "ErrorCodes.h"
#include "Impl.h"

namespace {

using namespace tlsproto;

// Reads from a block of memory; its end is the peer closing.
class MemoryStream : public ByteStream {
 public:
  explicit MemoryStream(const uint8_t* p = nullptr, size_t n = 0) : mpNext(p), mLeft(n) {}
  void Read(void* buffer, uint32_t count) override {
    if (count > mLeft) throw Error(ERROR_SSL_CONNECTION, "The remote connection was closed.");
    if (count) std::memcpy(buffer, mpNext, count);
    mpNext += count;
    mLeft -= count;
  }
  void Write(const void* data, uint32_t count) override { mWritten.Append(data, count); }
  Binary mWritten;

 private:
  const uint8_t* mpNext;
  size_t mLeft;
};

constexpr uint32_t kLimits[4] = {0, kMaxOpeningMessage, 4096, 1u << 20};

void WriteSeed(const std::string& dir, const char* name, uint8_t options,
               const std::vector<Binary>& messages) {
  MemoryStream out;
  out.Write(&options, 1);
  for (const Binary& m : messages) WriteFrame(out, m);
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(out.mWritten.GetData(), 1, out.mWritten.GetSize(), f) != out.mWritten.GetSize()) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("FM_FUZZ_WRITE_SEEDS");
  if (!dir) return 0;
  const Binary version = MakeVersionMessage(kProtocolVersion, 4242);
  WriteSeed(dir, "opening", 1, {version});
  WriteSeed(dir, "messages", 0,
            {version, Binary(), Binary("call", 4), Binary(std::string(300, 'x').data(), 300)});
  WriteSeed(dir, "limited", 2, {Binary(std::string(2000, 'y').data(), 2000), Binary("z", 1)});
  std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const uint32_t limit = kLimits[options & 3];
  MemoryStream in(data + 1, size - 1);
  for (int i = 0; i < 64; ++i) {
    Binary message;
    try {
      message = ReadFrame(in, limit);
    } catch (const Error&) {
      break;
    }
    if (i == 0) {
      try {
        uint32_t version = 0, pid = 0;
        ParseVersionMessage(message, version, pid);
      } catch (const Error&) {
      }
    }
    MemoryStream out;
    WriteFrame(out, message);
    MemoryStream back(out.mWritten.GetData(), out.mWritten.GetSize());
    if (!(ReadFrame(back, 0) == message)) __builtin_trap();
  }
  return 0;
}
