#pragma once
// The debug trace every deliverable links (its own copy, its own context).
//
// Each source file declares its trace module once:
//     TRACE_MODULE("string");
// and then writes:
//     TRACE(2, "-> Open(%s)", name);
//     TRACE_SCOPE(3, "Read( 0x%X, %i )", p, n);
//     TRACE_ASSERT(mpData != 0);
// Levels: 0 error, 1 warning, 2 entry/exit, 3 details, 4, 5 (never written).
#include <cstdint>

namespace zdbg {

struct TraceModule {
  const char* name;
  int32_t level;  // 5 (off) at start; "assert" is 0
  // Links the modules of one deliverable, so that the context can read their
  // levels when it starts after them (kept by the library).
  TraceModule* next = nullptr;
};

// Reads (and when needed writes) the module's level letter.
bool TraceRegisterModule(TraceModule& module);
void TraceWrite(TraceModule& module, int level, bool assertAfter, const char* file, int line,
                const char* format, ...) __attribute__((format(printf, 6, 7)));
// True when enabled: the prefix is prepared and the context lock is kept until
// TraceEnd.
bool TraceBegin(TraceModule& module, int level, const char* file, int line);
void TraceEnd(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The assertion handler; true means the caller should break into a debugger.
bool AssertFailed(const char* condition, const char* file, int line);
// A failed assertion that input from outside reaches (a peer calling a
// method no stub knows): only its line, under the limit of assertion lines,
// with no box and no action, so that a peer can neither fill the log nor
// hold or end a thread.
void AssertReached(const char* condition, const char* file, int line);
// Breaks only when a debugger is attached.
void DebugBreak();

class TraceScope {
 public:
  TraceScope(TraceModule& module, int level, const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  TraceModule& mModule;
  int mLevel;
  const char* mFile;
  int mLine;
  char* mName;
  uint32_t mStart;
};

}  // namespace zdbg

#define TRACE_MODULE(nameText)                                   \
  static ::zdbg::TraceModule gTraceModule{nameText, 5, nullptr}; \
  [[maybe_unused]] static const bool gTraceModuleRegistered = ::zdbg::TraceRegisterModule(gTraceModule)

#define TRACE(level, ...) ::zdbg::TraceWrite(gTraceModule, (level), false, __FILE__, __LINE__, __VA_ARGS__)
#define ZDBG_CONCAT2(a, b) a##b
#define ZDBG_CONCAT(a, b) ZDBG_CONCAT2(a, b)
#define TRACE_SCOPE(level, ...)                                                                    \
  ::zdbg::TraceScope ZDBG_CONCAT(traceScope_, __LINE__)(gTraceModule, (level), __FILE__, __LINE__, \
                                                        __VA_ARGS__)
#define TRACE_ASSERT(cond)                                                                \
  do {                                                                                    \
    if (!(cond) && ::zdbg::AssertFailed(#cond, __FILE__, __LINE__)) ::zdbg::DebugBreak(); \
  } while (0)
// An assertion that fails unconditionally on a path that must not be reached.
#define TRACE_FORCED_ASSERT()                                                            \
  do {                                                                                   \
    if (::zdbg::AssertFailed("forced assert", __FILE__, __LINE__)) ::zdbg::DebugBreak(); \
  } while (0)
// The same on a path that a peer's input reaches.
#define TRACE_INPUT_FORCED_ASSERT() ::zdbg::AssertReached("forced assert", __FILE__, __LINE__)
