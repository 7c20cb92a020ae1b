// A hostile local peer of a service's "kvserver" socket, run by the tests as
// another account:
//   remote_peer stray <socket>
//     sends a reply no call waits for; exit 0 when the service closes the
//     connection within 30 s, 3 when it keeps it.
//   remote_peer flood <socket> <connections> <bytes>
//     sends, on every connection at once, one call of <bytes> data bytes to
//     an object that does not exist, and waits for each answer or close;
//     exit 0 when every connection was answered or closed.
//   remote_peer unknown <socket> <calls> <seconds>
//     calls a method no stub knows, one call after the other, until <calls>
//     were answered or <seconds> passed; exit 0 when every call that was
//     sent got an error reply, and says how many.
//   remote_peer conversations <socket> <calls> <ms>
//     makes an object, then sends <calls> calls at once, each of a new
//     conversation, each sleeping <ms> in the service; says how many were
//     served and how many refused by a bound of conversations; exit 0 when
//     every call was answered.
//   remote_peer borrow <socket> <conversation>
//     makes an object and asks, in the given conversation (hex), for the
//     thread that serves it; says the thread id.
//   remote_peer fill <socket> <connections> <objects> <class> <interface>
//     opens <connections> connections and asks on each for <objects>
//     objects of <class>, until the service refuses one; then closes them
//     all; says how many connections were served, objects made and
//     creations refused; exit 0 when every creation got an answer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "RemoteMarshaller.h"
#include "RtWire.h"
#include "Wire.h"

namespace {

constexpr int kWaitMs = 30000;

int Connect(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A connection whose receives give up after the wait (a receive that
// waits this long means the service no longer answers); -1 when refused.
int ConnectBounded(const char* path) {
  const int fd = Connect(path);
  if (fd < 0) return -1;
  const timeval bound{kWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return fd;
}

bool SendAll(int fd, const char* p, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::send(fd, p + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }

// True once the service answered or closed the connection, within the wait.
bool AnsweredOrClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kWaitMs) == 1;
}

// True once the service closed the connection, within the wait; whatever it
// sends meanwhile is read and dropped.
bool Closed(int fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, int(left)) != 1) return false;
    char buffer[4096];
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

int Stray(const char* path) {
  const int fd = Connect(path);
  if (fd < 0) return 2;
  remote::Frame reply;
  reply.type = remote::kReply;
  reply.callId = 0x5EED;
  reply.conv = 1;
  reply.depth = 1;
  if (!SendAll(fd, remote::Encode(reply))) return 2;
  const bool closed = Closed(fd);
  ::close(fd);
  std::printf("%s\n", closed ? "closed" : "kept");
  return closed ? 0 : 3;
}

// Offsets of the call id and the conversation in an encoded frame.
constexpr size_t kCallIdAt = 9;
constexpr size_t kConvAt = 13;

void Put(std::string& bytes, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) bytes[at + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

int Flood(const char* path, int connections, uint32_t bytes) {
  remote::Frame call;
  call.type = remote::kCall;
  call.depth = 1;
  call.objId = 0x7FFF0001;  // no such object
  call.method = 1;
  call.iid = BaseString("IID_RtEcho");
  {
    std::vector<uint8_t> data(bytes, 0x5A);
    call.data = Binary(data.data(), bytes);
  }
  // One frame for all: each connection sends its own head, then the rest.
  const std::string frame = remote::Encode(call);
  call.data = Binary();
  constexpr size_t kHead = 64;
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    const int fd = Connect(path);
    if (fd < 0) return 2;
    fds.push_back(fd);
  }
  std::vector<int> done(size_t(connections), 0);
  std::vector<std::thread> senders;
  for (int i = 0; i < connections; ++i) {
    senders.emplace_back([&, i] {
      std::string head = frame.substr(0, kHead);
      Put(head, kCallIdAt, uint32_t(i + 1), 4);
      Put(head, kConvAt, (uint64_t(::getpid()) << 32) | uint32_t(i + 1), 8);
      const int fd = fds[size_t(i)];
      done[size_t(i)] = SendAll(fd, head) && SendAll(fd, frame.data() + kHead, frame.size() - kHead) &&
                        AnsweredOrClosed(fd);
    });
  }
  for (std::thread& t : senders) t.join();
  int answered = 0;
  for (int i = 0; i < connections; ++i) {
    answered += done[size_t(i)];
    ::close(fds[size_t(i)]);
  }
  std::printf("%d of %d answered\n", answered, connections);
  return answered == connections ? 0 : 3;
}

bool RecvAll(int fd, void* p, size_t n) {
  auto* b = static_cast<uint8_t*>(p);
  while (n) {
    const ssize_t got = ::recv(fd, b, n, 0);
    if (got <= 0) return false;
    b += got;
    n -= size_t(got);
  }
  return true;
}

bool ReadFrame(int fd, remote::Frame& f) {
  uint8_t header[8];
  uint32_t length = 0;
  if (!RecvAll(fd, header, sizeof header) || !remote::DecodeHeader(header, length)) return false;
  std::string body(length, '\0');
  return RecvAll(fd, body.data(), length) &&
         remote::DecodeBody(reinterpret_cast<const uint8_t*>(body.data()), length, f);
}

int Unknown(const char* path, long calls, long seconds) {
  const int fd = ConnectBounded(path);
  if (fd < 0) return 2;
  remote::Frame call;
  call.type = remote::kCall;
  call.depth = 1;
  call.objId = 0;  // the remote manager's own object
  call.method = 99;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long answered = 0;
  bool ok = true;
  while (answered < calls && std::chrono::steady_clock::now() < end) {
    call.callId = uint32_t(answered + 1);
    call.conv = (uint64_t(::getpid()) << 32) | uint32_t(answered + 1);
    remote::Frame reply;
    if (!SendAll(fd, remote::Encode(call)) || !ReadFrame(fd, reply) || reply.type != remote::kErrorReply ||
        reply.callId != call.callId) {
      ok = false;
      break;
    }
    ++answered;
  }
  ::close(fd);
  std::printf("%ld\n", answered);
  return ok ? 0 : 3;
}

// The call that creates an object of cid through iid.
remote::Frame CreateCall(uint32_t callId, uint64_t conv, const char* cid, const char* iid) {
  remote::Frame call;
  call.type = remote::kCall;
  call.callId = callId;
  call.conv = conv;
  call.depth = 1;
  call.objId = 0;
  call.method = 1;  // create
  RemoteMessage create;
  {
    MarshalWriter w(create);
    w.WriteString(BaseString(cid));
    w.WriteString(BaseString(iid));
  }
  call.data = create.data;
  return call;
}

// A connection and an object of "CID_RtEcho" made on it; its id, 0 when
// either failed.
uint32_t ConnectAndCreate(const char* path, int& fd) {
  fd = ConnectBounded(path);
  if (fd < 0) return 0;
  remote::Frame reply;
  if (!SendAll(fd,
               remote::Encode(CreateCall(1, (uint64_t(::getpid()) << 32) | 1, "CID_RtEcho", "IID_RtEcho"))) ||
      !ReadFrame(fd, reply) || reply.type != remote::kReply || reply.faces.size() != 1)
    return 0;
  return reply.faces[0].id;
}

// Opens connections to the service, and on each asks for objects objects
// of cid, a batch at once in one conversation, until one is refused; then
// closes every connection. Says how many connections were served, objects
// made, creations refused. Exit 0 when every creation was answered.
int Fill(const char* path, int connections, int objects, const char* cid, const char* iid) {
  // Calls and their answers (refusals are the longest) fit the socket's
  // buffers: nothing waits for the other side to read.
  constexpr int kBatch = 256;
  std::vector<int> fds(size_t(connections), -1);
  std::atomic<int> next{0}, served{0}, made{0}, refused{0}, lost{0};
  std::vector<std::thread> fillers;
  for (int t = 0; t < 8; ++t) {
    fillers.emplace_back([&] {
      for (int i; (i = next++) < connections;) {
        // Each opened as its first frame goes: a connection that sends
        // nothing for long is dropped.
        const int fd = fds[size_t(i)] = ConnectBounded(path);
        const uint64_t conv = (uint64_t(::getpid()) << 32) | uint32_t(i + 1);
        bool answered = fd >= 0, bounded = false;
        for (int k = 0; answered && !bounded && k < objects; k += kBatch) {
          const int n = std::min(kBatch, objects - k);
          std::string batch;
          for (int j = 0; j < n; ++j)
            batch += remote::Encode(CreateCall(uint32_t(k + j + 1), conv, cid, iid));
          answered = SendAll(fd, batch);
          for (int j = 0; answered && j < n; ++j) {
            remote::Frame reply;
            answered = ReadFrame(fd, reply);
            const bool object = reply.type == remote::kReply && reply.faces.size() == 1 &&
                                reply.faces[0].kind == remote::kSenderObject;
            if (answered) ++(object ? made : refused);
            bounded = bounded || !object;
          }
        }
        ++(answered ? served : lost);
      }
    });
  }
  for (std::thread& t : fillers) t.join();
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  std::printf("%d %d %d\n", served.load(), made.load(), refused.load());
  return lost == 0 ? 0 : 3;
}

remote::Frame EchoCall(uint32_t objId, uint32_t method, uint32_t callId, uint64_t conv, uint32_t argument) {
  remote::Frame call;
  call.type = remote::kCall;
  call.callId = callId;
  call.conv = conv;
  call.depth = 1;
  call.objId = objId;
  call.iid = BaseString("IID_RtEcho");
  call.method = method;
  RemoteMessage request;
  {
    MarshalWriter w(request);
    w.WriteU32(argument);
  }
  call.data = request.data;
  return call;
}

int Conversations(const char* path, int calls, uint32_t ms) {
  int fd = -1;
  const uint32_t obj = ConnectAndCreate(path, fd);
  if (!obj) return 2;
  std::string all;
  for (int i = 0; i < calls; ++i)
    all += remote::Encode(
        EchoCall(obj, 15, uint32_t(i + 2), (uint64_t(::getpid()) << 32) | uint32_t(i + 2), ms));
  if (!SendAll(fd, all)) return 2;
  int served = 0, refused = 0, other = 0;
  for (int i = 0; i < calls; ++i) {
    remote::Frame reply;
    if (!ReadFrame(fd, reply)) break;
    if (reply.type == remote::kReply) {
      ++served;
    } else if (rtwire::ErrorText(reply).find("conversations at once") != std::string::npos) {
      ++refused;
    } else {
      ++other;
    }
  }
  ::close(fd);
  std::printf("%d %d %d\n", served, refused, other);
  return served + refused + other == calls ? 0 : 3;
}

int Borrow(const char* path, uint64_t conv) {
  int fd = -1;
  const uint32_t obj = ConnectAndCreate(path, fd);
  if (!obj) return 2;
  remote::Frame reply;
  if (!SendAll(fd, remote::Encode(EchoCall(obj, 12, 2, conv, 0))) || !ReadFrame(fd, reply) ||
      reply.type != remote::kReply)
    return 3;
  RemoteMessage message;
  message.data = reply.data;
  MarshalReader r(message);
  std::printf("%u\n", unsigned(r.ReadU32()));
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stray" && argc == 3) return Stray(argv[2]);
  if (mode == "flood" && argc == 5)
    return Flood(argv[2], std::atoi(argv[3]), uint32_t(std::strtoul(argv[4], nullptr, 10)));
  if (mode == "unknown" && argc == 5) return Unknown(argv[2], std::atol(argv[3]), std::atol(argv[4]));
  if (mode == "conversations" && argc == 5)
    return Conversations(argv[2], std::atoi(argv[3]), uint32_t(std::strtoul(argv[4], nullptr, 10)));
  if (mode == "borrow" && argc == 4) return Borrow(argv[2], std::strtoull(argv[3], nullptr, 16));
  if (mode == "fill" && argc == 7)
    return Fill(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
  std::fprintf(
      stderr,
      "usage: remote_peer stray <socket> | flood <socket> <connections> <bytes> | unknown <socket> "
      "<calls> <seconds> | conversations <socket> <calls> <ms> | borrow <socket> <conversation> | fill "
      "<socket> <connections> <objects> <class> <interface>\n");
  return 2;
}
