// What the thread code and corelib's unload write to the trace, read back
// from the trace file of a child program (comp_trace) whose corelib trace
// options point at a file of this test; and the interfaces a Runnable serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CountedObject.h"
#include "Thread.h"
#include "fmtest.h"
#include "plat/registry.h"

namespace {

// Runs a child program under chosen trace settings and checks what reached its trace file. SetUp
// writes the trace options to the registry, RunChild starts the child with case names and loads
// the name=value report it leaves, and TraceLines then reads the trace itself. An option changed
// by a test must be set before RunChild, because the child has already ended when that returns.
// Expected lines are partly built from reported values, since ids and addresses differ between
// runs. The last test starts no child: it queries a Runnable for its interfaces in this process.
constexpr char kCorelibKey[] = "SOFTWARE\\zdbg_trace\\1.0\\corelib";

// A failed ASSERT returns only from this helper: the test is marked as failed, but the caller goes
// on.
void SetSz(const char* name, const std::string& value) {
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, kCorelibKey, plat::KEY_ALL_ACCESS, false, &key),
            0);
  // The + 1 stores the terminating zero along with the text, as REG_SZ data expects.
  EXPECT_EQ(plat::RegSetValueEx(key, name, plat::REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
                                static_cast<uint32_t>(value.size() + 1)),
            0);
  plat::RegCloseKey(key);
}

// Text after the last CR LF is reported as a failure and left out of the result, so a trace line
// cut short cannot pass unnoticed. Empty text gives no lines.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << text.substr(pos);
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

bool StartsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
// The length test must come first: for an s shorter than tail the subtraction would wrap round.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class CompTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    mDir = fmtest::MakeTempDir("comptrace");
    ASSERT_FALSE(mDir.empty());
    mReport = mDir + "/report.txt";
    // %1 is the library's base name: corelib writes to <dir>/corelib.txt.
    SetSz(" option_target", mDir + "/%1.txt");
    // Puts module and level before each message, as in "thread|w|", which the tests match
    // literally.
    SetSz(" option_format", "%2!s!|%3!c!|");
    SetSz(" option_autoassert", "i");
    SetSz("thread", "w");
    SetSz("Module", "w");
    SetSz("comptest", "w");
  }

  // The child gets the report path first and the case names after it. Its report is split at the
  // first '=' of each line; lines without one are skipped, a repeated name keeps its last value,
  // and the final line may lack its newline. If the child fails, the ASSERT leaves mValues
  // unfilled and the test runs on.
  void RunChild(const std::vector<std::string>& cases) {
    std::vector<std::string> argv{fmtest::BinPath("comp_trace"), mReport};
    argv.insert(argv.end(), cases.begin(), cases.end());
    ASSERT_EQ(fmtest::Run(argv), 0);
    mValues.clear();
    const std::string text = fmtest::ReadFile(mReport);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      const size_t eq = line.find('=');
      if (eq != std::string::npos) mValues[line.substr(0, eq)] = line.substr(eq + 1);
      pos = end + 1;
    }
  }
  std::vector<std::string> TraceLines() const { return CrLfLines(fmtest::ReadFile(mDir + "/corelib.txt")); }
  // A name the child did not report gives "<missing>", so a comparison fails with a readable text
  // instead of inserting an empty entry.
  std::string Value(const std::string& name) const {
    auto it = mValues.find(name);
    return it == mValues.end() ? std::string("<missing>") : it->second;
  }

  std::string mDir, mReport;
  std::map<std::string, std::string> mValues;
};

TEST_F(CompTrace, NeverStartedThreadIsTerminatedWithAWarning) {
  RunChild({"never"});
  EXPECT_EQ(Value("never_ran"), "0");
  EXPECT_EQ(Value("asserts"), "0");
  // The id is compared as text, so the child must report it in the same hex digits as the trace,
  // without the 0x.
  EXPECT_EQ(TraceLines(), std::vector<std::string>{"thread|w|terminating thread id=0x" + Value("never_id") +
                                                   ", which was created but never started"});
}

TEST_F(CompTrace, RunErrorIsTracedLayerByLayerThenAsserted) {
  RunChild({"runerror"});
  EXPECT_EQ(Value("asserts"), "1");
  std::vector<std::string> lines = TraceLines();
  // An ASSERT, because the lines are indexed below; the whole trace is printed if the count is
  // off.
  ASSERT_EQ(lines.size(), 4u) << fmtest::ReadFile(mDir + "/corelib.txt");
  EXPECT_EQ(lines[0], "thread|e|Runnable thread body caught Error");
  // Layer 00 is the outermost context and higher numbers lead towards the cause.
  EXPECT_EQ(lines[1], "thread|e|[00] : outer context(e7000022)");
  EXPECT_EQ(lines[2], "thread|e|[01] : inner cause(e7000011)");
  EXPECT_TRUE(StartsWith(lines[3], "assert|e|")) << lines[3];
  EXPECT_TRUE(EndsWith(lines[3], "assert fail:forced assert")) << lines[3];
}

TEST_F(CompTrace, InterruptedRunsEndSilently) {
  // The never-started case shows that the trace was on all the while.
  RunChild({"interrupted", "never"});
  EXPECT_EQ(Value("asserts"), "0");
  std::vector<std::string> lines = TraceLines();
  ASSERT_EQ(lines.size(), 1u) << fmtest::ReadFile(mDir + "/corelib.txt");
  EXPECT_TRUE(StartsWith(lines[0], "thread|w|terminating thread")) << lines[0];
}

TEST_F(CompTrace, ObjectsStillRegisteredAreReportedOnceAtUnload) {
  RunChild({"leak", "orphan"});
  EXPECT_EQ(Value("twice_asserts"), "1");
  EXPECT_EQ(Value("asserts"), "1");
  std::vector<std::string> lines = TraceLines();
  std::vector<std::string> leaks;
  for (const std::string& l : lines)
    if (l.find("LEAK") != std::string::npos) leaks.push_back(l);
  // Sorting makes the check independent of the order in which objects are reported. The expected
  // list is in byte order, so "Module" with its capital comes before "comptest".
  std::sort(leaks.begin(), leaks.end());
  // Under the objects' own trace module (corelib's when that is gone); the
  // counter's value at unload.
  EXPECT_EQ(leaks,
            (std::vector<std::string>{
                "Module|w|Object LEAK: class = Orphan, address = " + Value("orphan") + ".",
                "comptest|w|Object LEAK: class = Leaky, address = " + Value("leaked") + ", ref.cnt. = 3.",
                "comptest|w|Object LEAK: class = Uncounted, address = " + Value("uncounted") + ".",
            }));
  // The refused second registration is the only other line.
  ASSERT_EQ(lines.size(), 4u) << fmtest::ReadFile(mDir + "/corelib.txt");
  // Unsorted, the assert comes first: the registration was refused before the unload reports were
  // written.
  EXPECT_TRUE(StartsWith(lines[0], "assert|e|")) << lines[0];
}

TEST_F(CompTrace, LeakReportFollowsTheObjectsModuleLevel) {
  // Errors only for the objects' module: the warnings are not written, even
  // though corelib's own modules would show them.
  SetSz("comptest", "e");
  RunChild({"leak", "never"});
  // A warning from the thread module proves that the trace was written, so the absence of LEAK
  // lines means something.
  bool traced = false;
  for (const std::string& l : TraceLines()) {
    EXPECT_EQ(l.find("LEAK"), std::string::npos) << l;
    traced = traced || StartsWith(l, "thread|w|terminating thread");
  }
  EXPECT_TRUE(traced);
}

TEST_F(CompTrace, MainThreadDataIsToldOfTheEndAtExit) {
  RunChild({"mainend"});
  // The file must hold the id alone, as the comparison is exact and would fail on a trailing
  // newline.
  EXPECT_EQ(fmtest::ReadFile(mReport + ".end"), Value("main_id"));
}

// Lists only Runnable in Faces; that it also answers for Thread and BaseFace comes from the
// inheritance chain.
class Body : public Runnable {
 public:
  using Faces = FaceList<Runnable>;

 protected:
  void Run() override {}
};

TEST(RunnableFaces, RunnableAnswersItsOwnAndInheritedInterfaces) {
  FacePtr<Body> body = ModuleObject<Body>::CreateObject();
  FacePtr<BaseFace> base(body.Get());
  for (const char* iid : {"IID_Runnable", "IID_Thread", "IID_BaseFace"}) {
    BaseFace* face = body->QueryInterface(iid);
    ASSERT_NE(face, nullptr) << iid;
    // A successful query adds a reference, which has to be given back here.
    face->Release();
  }
  FacePtr<Runnable> runnable;
  runnable.QueryFace(base);
  // Both sides are cast to the same type, so the comparison is between addresses of the same
  // subobject.
  EXPECT_EQ(static_cast<Runnable*>(runnable.Get()), static_cast<Runnable*>(body.Get()));
  FacePtr<Thread> thread;
  thread.QueryFace(base);
  EXPECT_EQ(static_cast<Thread*>(thread.Get()), static_cast<Thread*>(body.Get()));

  // A thread the system did not start is a Thread, not a Runnable.
  FacePtr<BaseFace> self(Thread::GetSelf().Get());
  EXPECT_EQ(self->QueryInterface("IID_Runnable"), nullptr);
  FacePtr<Runnable> none;
  // Where QueryInterface returns null, QueryFace throws, and the error text names the refused
  // interface.
  try {
    none.QueryFace(self);
    ADD_FAILURE() << "a plain thread answered IID_Runnable";
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_FACE_NOT_SUPPORTED);
    EXPECT_NE(std::string(e.GetText().c_str()).find("IID_Runnable"), std::string::npos)
        << e.GetText().c_str();
  }
}

}  // namespace
