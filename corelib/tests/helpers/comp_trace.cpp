// Child program whose trace lines a test reads back: runnables that end in
// the ways the thread code traces, and objects left in the traced-object
// registry for corelib's unload report.
//
//     comp_trace <report file> <case>...
//
// Cases: never (a created thread destroyed unstarted), runerror (a Run that
// throws a two-layer Error), interrupted (Runs ending with the interruption),
// leak (registered objects left behind at exit), orphan (one whose trace
// module was freed before the exit), mainend (a datum of the
// main thread told of its end at exit, written to <report file>.end). The
// report file gets "name=value" lines the test compares with the trace.
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "CountedObject.h"
#include "Module.h"
#include "Thread.h"
#include "Trace.h"
#include "plat/msgbox.h"
#include "plat/time.h"

TRACE_MODULE("comptest");

namespace {

FILE* gReport = nullptr;

class Worker : public Runnable {
 public:
  using Faces = FaceList<Runnable>;
  std::function<void()> run;
  bool* ran = nullptr;

 protected:
  void Run() override {
    if (ran) *ran = true;
    if (run) run();
  }
};

class Leaky : public BaseFace {
 public:
  using Faces = FaceList<BaseFace>;
};

// Kept past the program's own static destruction: corelib reads the counter
// when it unloads, after the program's statics are gone.
ModuleObject<Leaky>* gLeaked = nullptr;
int gUncounted = 0;
int gUnregistered = 0;
int gOrphan = 0;

void Report(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Report(const char* name, const char* format, ...) {
  fprintf(gReport, "%s=", name);
  va_list ap;
  va_start(ap, format);
  vfprintf(gReport, format, ap);
  va_end(ap);
  fputc('\n', gReport);
}

unsigned Address(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

void NeverStarted() {
  bool ran = false;
  uint32_t id = 0;
  {
    FacePtr<Worker> w = ModuleObject<Worker>::CreateObject();
    w->ran = &ran;
    w->CreateThread(false, false);
    id = w->GetId();
  }
  plat::Sleep(50);  // a body that was let run would have run by now
  Report("never_id", "%04x", id);
  Report("never_ran", "%d", ran ? 1 : 0);
}

void RunError() {
  FacePtr<Worker> w = ModuleObject<Worker>::CreateObject();
  w->run = [] {
    Error e(0xE7000011, BaseString("inner cause"));
    e.AddLayer(0xE7000022, BaseString("outer context"));
    throw e;
  };
  w->CreateThread(true, false);
  w->Wait();
}

void Interrupted() {
  // The newest layer decides: an interruption wrapped over another error
  // is still an interruption.
  FacePtr<Worker> wrapped = ModuleObject<Worker>::CreateObject();
  wrapped->run = [] {
    Error e(0xE7000011, BaseString("older layer"));
    e.AddLayer(ERROR_THREAD_INTERRUPTED, BaseString("The thread was interrupted."));
    throw e;
  };
  wrapped->CreateThread(true, false);
  wrapped->Wait();

  FacePtr<Worker> sleeper = ModuleObject<Worker>::CreateObject();
  std::atomic<bool> running{false};
  sleeper->run = [&running] {
    running = true;
    Thread::Sleep(plat::INFINITE);
  };
  sleeper->CreateThread(true, false);
  while (!running) plat::Sleep(1);  // interrupted in its body, not before it starts
  sleeper->Interrupt();
  sleeper->Wait();
}

void Leak() {
  {
    auto object = ModuleObject<Leaky>::CreateObject();
    TraceObjectRegister(object.Get(), gTraceModule, "Leaky");
    TraceObjectRefCounter(object.Get(), &object->GetRefCounter());
    object->AddRef();
    object->AddRef();
    object->AddRef();
    gLeaked = object.Get();  // three references left when the FacePtr goes
  }
  const uint32_t before = plat::FailedAssertionCount();
  TraceObjectRegister(gLeaked, gTraceModule, "Twice");  // refused: reported once
  Report("twice_asserts", "%u", plat::FailedAssertionCount() - before);

  TraceObjectRegister(&gUncounted, gTraceModule, "Uncounted");
  TraceObjectRegister(&gUnregistered, gTraceModule, "Unregistered");
  TraceObjectUnregister(&gUnregistered);
  TraceObjectRefCounter(&gUnregistered, &gLeaked->GetRefCounter());  // ignored

  Report("leaked", "%08x", Address(gLeaked));
  Report("uncounted", "%08x", Address(&gUncounted));
}

// Writes the ending thread's id to its file: the report is closed by then.
class EndRecorder : public Thread::Notification {
 public:
  using Faces = FaceList<Thread::Notification>;
  explicit EndRecorder(std::string path) : mPath(std::move(path)) {}
  void OnThreadStart() override {}
  void OnThreadEnd() override {
    if (FILE* f = fopen(mPath.c_str(), "w")) {
      fprintf(f, "%04x", plat::GetCurrentThreadId());
      fclose(f);
    }
  }

 private:
  std::string mPath;
};

void MainEnd(const char* reportPath) {
  Thread::SetData(BaseString("TID_EndRecorder"),
                  ModuleObject<EndRecorder>::CreateFace(std::string(reportPath) + ".end"));
  Report("main_id", "%04x", plat::GetCurrentThreadId());
}

// An object whose trace module is gone by the report, as that of a library
// unloaded before corelib: it must be reported without touching the module.
void Orphan() {
  auto* module = new zdbg::TraceModule{"gone", 1, nullptr};
  TraceObjectRegister(&gOrphan, *module, "Orphan");
  delete module;
  Report("orphan", "%08x", Address(&gOrphan));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  gReport = fopen(argv[1], "w");
  if (!gReport) return 2;
  const uint32_t asserts = plat::FailedAssertionCount();
  for (int i = 2; i < argc; ++i) {
    const std::string c = argv[i];
    if (c == "never")
      NeverStarted();
    else if (c == "runerror")
      RunError();
    else if (c == "interrupted")
      Interrupted();
    else if (c == "leak")
      Leak();
    else if (c == "orphan")
      Orphan();
    else if (c == "mainend")
      MainEnd(argv[1]);
    else
      return 2;
  }
  Report("asserts", "%u", plat::FailedAssertionCount() - asserts);
  fclose(gReport);
  return 0;
}
