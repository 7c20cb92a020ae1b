#pragma once
// A proxy of X wired to a stub of X in this process, both made by
// hostclient.so's exports, and a line that keeps the bytes of each message.
#include <dlfcn.h>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "CountedObject.h"
#include "PluginExports.h"
#include "RemoteManager.h"
#include "fmtest.h"
#include "hostclient/TokenFaces.h"

namespace wiretest {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const Binary& b) {
  const uint8_t* p = b.GetBegin();
  return p ? Bytes(p, p + b.GetSize()) : Bytes();
}

inline FacePtr<BaseFace> CreateFromPlugin(const std::string& cid) {
  static void* lib = ::dlopen(fmtest::BinPath("hostclient.so").c_str(), RTLD_NOW);
  auto create = reinterpret_cast<LibCreateInstanceFn>(::dlsym(lib, kLibCreateInstance));
  FacePtr<BaseFace> out;
  create(BaseString(cid.c_str()), out);
  return out;
}

// Hands each call to the stub, or answers it with a canned reply when one is
// set, and keeps what crossed.
class Line : public ProxyConnection {
 public:
  using Faces = FaceList<ProxyConnection>;
  void Attach(BaseFace*) override {}
  void Reserved() override {}
  void Call(uint32_t m, MarshalReader& request, MarshalWriter& reply) override {
    method = m;
    requestBytes = BytesOf(request.GetMessage().data);
    requestFaces.clear();
    for (const FaceEntry& e : request.GetMessage().faces) requestFaces.emplace_back(e.first.c_str());
    if (canned) {
      reply.GetMessage().data = *canned;
      return;
    }
    stub->Call(m, request, reply);
    replyBytes = BytesOf(reply.GetMessage().data);
    replyFaces.clear();
    for (const FaceEntry& e : reply.GetMessage().faces) replyFaces.emplace_back(e.first.c_str());
  }
  FacePtr<Stub> stub;
  const Binary* canned = nullptr;
  uint32_t method = 0;
  Bytes requestBytes, replyBytes;
  std::vector<std::string> requestFaces, replyFaces;
};

template <class X>
struct Wired {
  FacePtr<X> proxy;
  FacePtr<ModuleObject<Line>> line;
};

template <class X>
Wired<X> Wire(X* target, std::recursive_mutex& lock) {
  Wired<X> w;
  w.line = ModuleObject<Line>::CreateObject();
  FacePtr<BaseFace> stubFace = CreateFromPlugin(std::string("CID_Stub_") + X::FaceId());
  w.line->stub.QueryFace(stubFace);
  if (target) {
    target->AddRef();
    w.line->stub->SetTarget(target);
  }
  FacePtr<BaseFace> proxyFace = CreateFromPlugin(std::string("CID_Proxy_") + X::FaceId());
  FacePtr<Proxy> p;
  p.QueryFace(proxyFace);
  p->Init(FacePtr<ProxyConnection>(static_cast<ProxyConnection*>(w.line.Get())), &lock);
  w.proxy = FacePtr<X>(static_cast<X*>(proxyFace.Get()));
  return w;
}

}  // namespace wiretest
