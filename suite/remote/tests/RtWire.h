#pragma once
// The remote manager's frames as a hand-made peer writes and reads them over
// a TLS client of its own (a Peer: Write(std::string) and Read(std::string&)
// of one message), for the tests of what a peer that does not follow the
// protocol can make a server do; and the CPU a server has used.
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "Archive.h"
#include "Error.h"
#include "RemoteMarshaller.h"
#include "Wire.h"

namespace rtwire {

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One protocol message: its byte count, then the frame.
inline std::string Message(const std::string& frame) {
  std::string m(4, '\0');
  Put32(reinterpret_cast<uint8_t*>(m.data()), uint32_t(frame.size()));
  return m + frame;
}
inline std::string Message(const remote::Frame& f) { return Message(remote::Encode(f)); }

inline remote::Frame CallFrame(uint32_t callId, uint32_t objId, const char* iid, uint32_t method,
                               const Binary& data) {
  remote::Frame f;
  f.type = remote::kCall;
  f.callId = callId;
  f.conv = 0x1234;
  f.depth = 1;
  f.objId = objId;
  f.method = method;
  f.iid = BaseString(iid);
  f.data = data;
  return f;
}

// A call that counts: the remote manager creates an object for the peer.
inline std::string CreateCall(uint32_t callId, const char* cid = "CID_RtEcho",
                              const char* iid = "IID_RtEcho") {
  RemoteMessage create;
  MarshalWriter w(create);
  w.WriteString(BaseString(cid));
  w.WriteString(BaseString(iid));
  return Message(CallFrame(callId, 0, "", 1, create.data));
}

// The next frame the peer reads other than a release; false when none came.
template <class Peer>
bool ReadFrame(Peer& peer, remote::Frame& f) {
  for (;;) {
    std::string answer;
    f = remote::Frame();
    if (!peer.Read(answer) ||
        !remote::DecodeMessage(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), f))
      return false;
    if (f.type != remote::kRelease) return true;
  }
}

// The text of an error reply.
inline std::string ErrorText(const remote::Frame& f) {
  Error e;
  try {
    ReadArchive a(f.data);
    a >> e;
  } catch (const Error&) {
    return std::string();
  }
  return e.Format().c_str();
}

// The CPU time a process has used so far, in milliseconds.
inline long CpuMsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  std::istringstream f(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // utime and stime are the 12th and 13th fields after the name.
  for (int i = 1; i <= 13 && f >> field; ++i)
    if (i >= 12) ticks += std::strtol(field.c_str(), nullptr, 10);
  return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

// What the peers' calls came to.
struct Outcomes {
  int served = 0;
  int refused = 0;  // an error reply
  int lost = 0;     // no answer: the connection ended
  std::string refusal;
  std::vector<std::string> refusals;  // the text of each error reply
};

// One call on each peer at once (callOf(i) the message peer i sends): all
// are written before any answer is read.
template <class Peer>
Outcomes CallEachAtOnce(std::vector<std::unique_ptr<Peer>>& peers,
                        const std::function<std::string(size_t)>& callOf) {
  Outcomes o;
  std::vector<bool> sent;
  for (size_t i = 0; i < peers.size(); ++i) sent.push_back(peers[i]->Write(callOf(i)));
  for (size_t i = 0; i < peers.size(); ++i) {
    remote::Frame f;
    if (!sent[i] || !ReadFrame(*peers[i], f)) {
      ++o.lost;
    } else if (f.type == remote::kReply) {
      ++o.served;
    } else {
      ++o.refused;
      o.refusal = ErrorText(f);
      o.refusals.push_back(o.refusal);
    }
  }
  return o;
}

}  // namespace rtwire
