// The passport manager as the finger thread's tests see it: a server type
// and a local type, a default the test chooses, and notifications whose
// waits return what the test pushes (or a Cancel's code).
#include "UsFakeManager.h"
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "Error.h"
#include "PassportManager.h"
#include "PluginExports.h"

namespace {

constexpr uint32_t kFakeFailure = 87;  // ERROR_INVALID_PARAMETER

// Codes not yet returned, oldest first. The notification and Fake::current share one queue, and
// Fake::lock guards it.
struct Queue {
  std::deque<uint32_t> codes;
};

// One lock guards all of this state, and one condition variable announces every change to it, so a
// woken waiter must recheck its own queue.
struct Fake {
  std::mutex lock;
  std::condition_variable changed;
  std::string defaultKey = "srv";
  std::vector<std::string> setDefaults;
  int notifications = 0;
  // How many of the coming CreateNotification calls still throw; each failure takes one off.
  int failCreates = 0;
  int waiting = 0;  // waits pending now
  int waits = 0;    // waits begun
  int cancels = 0;
  // The newest notification's queue, where Push delivers; null after a reset until a notification
  // is made.
  std::shared_ptr<Queue> current;
  std::string message = "Place a finger on the reader";
};

Fake& F() {
  static Fake f;
  return f;
}

// The order matters: GetDefaultPassport and GetPassportTypeInfo pick index 0 for the key "srv" and
// index 1 for any other key.
const std::vector<PassportDescription>& Types() {
  static const std::vector<PassportDescription> types{
      {BaseString("PASSTYPE=ServerPassport;REMOTE=1"), BaseString("Server"), BaseString(""),
       BaseString("srv")},
      {BaseString("PASSTYPE=LocalPassport"), BaseString("Local"), BaseString(""), BaseString("loc")},
  };
  return types;
}

class FakeNotification : public PassportManagerNotification {
 public:
  using Faces = FaceList<PassportManagerNotification>;
  explicit FakeNotification(std::shared_ptr<Queue> queue) : mQueue(std::move(queue)) {}
  // The code joins the queue behind any already pushed, so a Cancel that comes before the wait is
  // kept and ends the next one.
  void Cancel(uint32_t code, const Binary&) override {
    Fake& f = F();
    std::lock_guard<std::mutex> hold(f.lock);
    ++f.cancels;
    mQueue->codes.push_back(code);
    f.changed.notify_all();
  }
  uint32_t InternalWaitForEvent(uint32_t) override { return kPassportEventNone; }
  uint32_t WaitForEvent(BaseString& params) override {
    Fake& f = F();
    std::unique_lock<std::mutex> hold(f.lock);
    // Checked before the counters move, so a refused call shows up in neither waiting nor waits.
    if (params.Compare("FORCE=1") != 0) throw Error(kFakeFailure, BaseString("FORCE=1 expected"));
    ++f.waiting;
    ++f.waits;
    f.changed.notify_all();
    // Gives up the lock while blocked, which lets Push and Cancel in; a code already queued
    // returns without blocking.
    f.changed.wait(hold, [this] { return !mQueue->codes.empty(); });
    --f.waiting;
    // Each wait takes a single code: with 5 and 7 queued, this wait returns 5 and the next returns
    // 7.
    const uint32_t code = mQueue->codes.front();
    mQueue->codes.pop_front();
    f.changed.notify_all();
    return code;
  }

 private:
  std::shared_ptr<Queue> mQueue;
};

class FakeManager : public PassportManager {
 public:
  using Faces = FaceList<PassportManager>;
  FacePtr<Passport> OpenPassport(const Properties*, BaseString&, uint32_t) override { throw Unused(); }
  FacePtr<Passport> CreatePassport(const Properties*, const BaseString&) override { throw Unused(); }
  std::vector<BaseString> EnumPassports() override { return {}; }
  std::vector<PassportDescription> EnumPassportTypes() override { return Types(); }
  PassportDescription GetDefaultPassport() override {
    std::lock_guard<std::mutex> hold(F().lock);
    return Types()[F().defaultKey == "srv" ? 0 : 1];
  }
  void SetDefaultPassport(const PassportDescription& type) override {
    Fake& f = F();
    std::lock_guard<std::mutex> hold(f.lock);
    f.defaultKey = type.key.c_str();
    f.setDefaults.push_back(type.key.c_str());
  }
  FacePtr<PassportNotification> CreateNotification() override {
    Fake& f = F();
    std::lock_guard<std::mutex> hold(f.lock);
    // With failCreates at 2, two calls throw and the third succeeds. A failed call neither counts
    // as a notification nor replaces current.
    if (f.failCreates > 0) {
      --f.failCreates;
      throw Error(kFakeFailure, BaseString("No device"));
    }
    ++f.notifications;
    // Codes left unread stay with the older notification, which keeps its own queue alive.
    f.current = std::make_shared<Queue>();
    f.changed.notify_all();
    return ModuleObject<FakeNotification>::CreateObject(f.current);
  }
  std::vector<BaseString> EnumTypePassports(const BaseString&) override { return {}; }
  MemoryProperties GetPassportTypeInfo(const BaseString&) override {
    Fake& f = F();
    std::lock_guard<std::mutex> hold(f.lock);
    // The ident passed in is ignored; the answer follows the default type.
    const bool server = f.defaultKey == "srv";
    MemoryProperties info;
    info.SetString(BaseString("DSN"), Types()[server ? 0 : 1].ident);
    // The prefix tells the types apart: "Server: Place a finger on the reader" against the bare
    // message for the local type.
    info.SetString(BaseString("INMESSAGE"), BaseString(((server ? "Server: " : "") + f.message).c_str()));
    return info;
  }

 private:
  static Error Unused() { return Error(kFakeFailure, BaseString("not scripted")); }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeManager>("CID_PassportManager"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

// What the test sets and reads.
PLUGIN_EXPORT void UsFakeManagerReset(const char* defaultKey, int failCreates) {
  // Call this with no wait pending: a blocked wait would still decrement the zeroed waiting count
  // when it ends, and Push could no longer reach its queue.
  Fake& f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  f.defaultKey = defaultKey;
  f.setDefaults.clear();
  f.notifications = f.waiting = f.waits = f.cancels = 0;
  f.failCreates = failCreates;
  f.current.reset();
  f.message = "Place a finger on the reader";
}

// Ends the newest notification's wait with code; a message first changes
// the types' status message.
PLUGIN_EXPORT bool UsFakeManagerPush(uint32_t code, const char* message) {
  Fake& f = F();
  std::lock_guard<std::mutex> hold(f.lock);
  // Without a notification nothing changes, not even the message.
  if (!f.current) return false;
  // Set under the same lock as the code, so a thread woken by the code already reads the new text.
  if (message) f.message = message;
  f.current->codes.push_back(code);
  f.changed.notify_all();
  return true;
}

PLUGIN_EXPORT UsFakeManagerState UsFakeManagerGet() {
  Fake& f = F();
  // The copy is made under the lock, so its counters and lists belong to the same moment.
  std::lock_guard<std::mutex> hold(f.lock);
  return UsFakeManagerState{f.defaultKey, f.setDefaults, f.notifications, f.waiting, f.waits, f.cancels};
}
