// A server process for the tests: listens on the port given, echoes every
// message back, answers "fail" with an exported Error, and writes its ready
// file once it listens. Ends after "quit" or 20 seconds.
//   tlsproto_peer <port> <credential dir> <ready file>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "CountedObject.h"
#include "Impl.h"
#include "plat/module.h"

using namespace tlsproto;

namespace {

std::atomic<bool> gQuit{false};

class Runner : public TaskRunner {
 public:
  using Faces = FaceList<TaskRunner>;
  void RunTask(const FacePtr<Task>& task) override {
    std::thread([held = task]() mutable {
      try {
        held->Init();
        held->Run();
      } catch (const Error&) {
      }
      held.Release();
    }).detach();
  }
};

class EchoSink : public RemoteConnectionSink {
 public:
  using Faces = FaceList<RemoteConnectionSink>;
  void AddConnection(const FacePtr<RemoteConnection>& connection) override {
    std::thread([c = connection]() mutable {
      try {
        for (;;) {
          Binary m = c->Read();
          if (m == Binary("quit", 4)) {
            gQuit = true;
            return;
          }
          if (m == Binary("fail", 4)) {
            c->Write(Error(0xE7990001, "The peer refused the call.").Export());
            continue;
          }
          if (m == Binary("info", 4)) {
            BindingRecord b;
            c->GetInfo(b);
            c->Write(Binary(b.port.c_str(), static_cast<uint32_t>(strlen(b.port.c_str()))));
            continue;
          }
          c->Write(m);
        }
      } catch (const Error&) {
      }
    }).detach();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  SetCredentialDirectory(argv[2]);
  auto protocol = ModuleObject<SslProtocol>::CreateObject();
  try {
    // Listening first, so that the port is opened here and a port taken
    // meanwhile fails now.
    protocol->StartListening(FacePtr<TaskRunner>(ModuleObject<Runner>::CreateObject()),
                             FacePtr<RemoteConnectionSink>(ModuleObject<EchoSink>::CreateObject()));
    protocol->RegisterPort(argv[1], "peer");
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.Format().c_str());
    plat::WriteFileAtomic(argv[3], "failed", 6);
    return 1;
  }
  for (int i = 0; i < 1000 && protocol->GetState() != 1; ++i) usleep(10000);
  if (protocol->GetState() != 1) {
    plat::WriteFileAtomic(argv[3], "failed", 6);
    return 1;
  }
  plat::WriteFileAtomic(argv[3], "ready", 5);
  for (int i = 0; i < 2000 && !gQuit; ++i) usleep(10000);
  protocol->StopListening();
  usleep(100000);
  std::fflush(nullptr);
  _exit(gQuit ? 0 : 3);
}
