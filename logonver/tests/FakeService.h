/*
 * Plays the passport service inside the test process, driven by the one ServiceState that
 * Service() returns. RegisterFakeService puts FakeFactory into the class manager; once the test
 * sets up, the factory creates managers, caption getters and enrolment wizards on request. A
 * manager answers from ServiceState and stores there the notifications it makes, so the test can
 * reach the one a library thread waits on and fire it. Captions dropped by a getter stay in
 * ServiceState until the next manager call releases them.
 */
#pragma once
// The service side of the logon library's tests, in the test's process: a
// passport manager whose notifications the test fires, a caption getter, and
// the class factory that serves them once the "service" is up.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "CountedObject.h"
#include "ErrorCodes.h"
#include "FakePassport.h"
#include "PassportManager.h"
#include "Thread.h"
#include "dlgkit/DlgFaces.h"
#include "passvault/PassportSet.h"

namespace lvtest {

// A notification whose waits end with the codes the test fires or the
// library's Cancel; waits are interruptible like a blocked remote call.
class FakeNotification : public PassportNotification {
 public:
  using Faces = FaceList<PassportNotification>;
  void Fire(uint32_t code) {
    {
      std::lock_guard<std::mutex> lock(mLock);
      mCodes.push_back(code);
    }
    // The queue holds the codes; the event only says to look again. If two codes are fired before
    // a wait, the first two waits take them without touching the event. A third finds the queue
    // empty, is let through once by the leftover signal, finds nothing and waits again.
    mWake.Set();
  }
  void Cancel(uint32_t code, const Binary&) override {
    ++cancels;
    // A cancel queues behind codes already fired, and with no wait running it ends the next one.
    Fire(code);
  }
  uint32_t InternalWaitForEvent(uint32_t) override { return 1; }
  uint32_t WaitForEvent(BaseString& params) override {
    // Written before waiting goes up, so a test that has seen the count rise can read the string
    // while this wait runs.
    lastParams = std::string(params.c_str());
    ++waiting;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mCodes.empty()) {
          const uint32_t code = mCodes.front();
          mCodes.pop_front();
          --waiting;
          ++finished;
          return code;
        }
      }
      try {
        mWake.Wait(plat::INFINITE);
      } catch (...) {
        // A wait broken off by an exception is no longer waiting but does not count as finished,
        // and it takes no code from the queue.
        --waiting;
        throw;
      }
    }
  }
  std::atomic<int> waiting{0};
  std::atomic<int> finished{0};
  std::atomic<int> cancels{0};
  std::string lastParams;

 private:
  std::mutex mLock;
  std::deque<uint32_t> mCodes;
  Event mWake{plat::EventReset::kAuto};
};

struct ServiceState {
  std::atomic<bool> up{false};
  std::mutex lock;
  MemoryProperties info;
  std::vector<FacePtr<FakeNotification>> notifications;  // insertion notifications made
  std::vector<PassportDescription> passports;
  PassportDescription defaultPassport;
  std::atomic<int> created{0};
  // What OpenPassport answers: the passport, or the error when it has layers.
  FacePtr<Passport> openPassport;
  Error openError;
  std::string lastOpenIdent;
  bool lastOpenHadEnrollButton = false;
  std::vector<BaseString> passportIdents;
  // Each getter makes its caption window and keeps it while it lives; once
  // it is gone, the service gives the window back with its next answer, as
  // the remote manager runs that release only in the window's thread waiting
  // in a call. The opening shows the newest window.
  std::vector<FacePtr<ClientCaptionDialog>> captionsLetGo;
  ClientCaptionDialog* newestCaption = nullptr;  // no reference: its getter's
  std::atomic<bool> captionShown{false};
  std::atomic<int> captionsMade{0};
  std::atomic<int> captionsLive{0};

  FacePtr<FakeNotification> LastNotification() {
    std::lock_guard<std::mutex> g(lock);
    return notifications.empty() ? FacePtr<FakeNotification>() : notifications.back();
  }
};

// One instance for the process, made on first use, so what one test sets stays for the next unless
// it is put back.
inline ServiceState& Service() {
  static ServiceState s;
  return s;
}

// What the service gives back with an answer.
inline void GiveBackWithAnswer() {
  std::vector<FacePtr<ClientCaptionDialog>> released;  // released once the lock is left
  std::lock_guard<std::mutex> g(Service().lock);
  released.swap(Service().captionsLetGo);
}

class FakeManager : public PassportManager {
 public:
  using Faces = FaceList<PassportManager>;
  FacePtr<Passport> OpenPassport(const Properties* params, BaseString& ident, uint32_t) override {
    // Comes before the lock is taken, here and in the methods below, because it locks the same
    // mutex, which is not recursive.
    GiveBackWithAnswer();
    std::lock_guard<std::mutex> g(Service().lock);
    Service().lastOpenIdent = ident.c_str();
    Service().lastOpenHadEnrollButton =
        params && std::string(params->GetString(BaseString("CUSTOMB"), BaseString("")).c_str()) == "Enroll";
    // The opening shows its caption window (its dialogs run inside it).
    if (Service().newestCaption) Service().newestCaption->Show(true);
    // The error wins over a passport set beside it. By this point the ident is recorded and the
    // caption shown, even when the call fails.
    if (Service().openError.HasLayers()) throw Service().openError;
    if (!Service().openPassport) throw Error(ERROR_PASSPORT_NOT_CACHED, BaseString("No passport."));
    return Service().openPassport;
  }
  FacePtr<Passport> CreatePassport(const Properties*, const BaseString&) override {
    GiveBackWithAnswer();
    throw Error(ERROR_PASSPORT_PRESENT, BaseString(""));
  }
  std::vector<BaseString> EnumPassports() override {
    GiveBackWithAnswer();
    std::lock_guard<std::mutex> g(Service().lock);
    return Service().passportIdents;
  }
  std::vector<PassportDescription> EnumPassportTypes() override {
    GiveBackWithAnswer();
    std::lock_guard<std::mutex> g(Service().lock);
    return Service().passports;
  }
  PassportDescription GetDefaultPassport() override {
    GiveBackWithAnswer();
    std::lock_guard<std::mutex> g(Service().lock);
    return Service().defaultPassport;
  }
  void SetDefaultPassport(const PassportDescription& description) override {
    GiveBackWithAnswer();
    std::lock_guard<std::mutex> g(Service().lock);
    Service().defaultPassport = description;
  }
  FacePtr<PassportNotification> CreateNotification() override {
    GiveBackWithAnswer();
    FacePtr<FakeNotification> n = ModuleObject<FakeNotification>::CreateObject();
    std::lock_guard<std::mutex> g(Service().lock);
    // The list keeps its own reference, so a notification the library has dropped can still be
    // examined, for instance for its cancels count.
    Service().notifications.push_back(n);
    return FacePtr<PassportNotification>(n);
  }
  // The type is ignored, and no lock is taken here because EnumPassports takes it.
  std::vector<BaseString> EnumTypePassports(const BaseString&) override { return EnumPassports(); }
  MemoryProperties GetPassportTypeInfo(const BaseString&) override {
    GiveBackWithAnswer();
    std::lock_guard<std::mutex> g(Service().lock);
    MemoryProperties copy;
    for (const BaseString& name : Service().info.EnumProperties()) {
      if (Service().info.GetType(name) == Properties::TYPE_NUMBER)
        copy.SetNumber(name, Service().info.GetNumber(name));
      else
        copy.SetString(name, Service().info.GetString(name));
    }
    return copy;
  }
};

class FakeCaption : public ClientCaptionDialog {
 public:
  using Faces = FaceList<ClientCaptionDialog>;
  FakeCaption() {
    ++Service().captionsMade;
    ++Service().captionsLive;
  }
  ~FakeCaption() { --Service().captionsLive; }
  uint32_t GetParent(bool) override { return 0; }
  void SetParent(uint32_t) override {}
  // One flag serves all captions; the exchange stores the new state and answers the previous one
  // in a single step.
  bool Show(bool show) override { return Service().captionShown.exchange(show); }
  void Refresh() override {}
  void GetConfig(Properties&) override {}
  void SetConfig(const Properties&) override {}
  BaseString GetInterruptEvent() override { return BaseString(""); }
  void SetInterruptEvent(const BaseString&) override {}
};

class FakeGetter : public ClientCaptionDialogGetter {
 public:
  using Faces = FaceList<ClientCaptionDialogGetter>;
  ~FakeGetter() {
    std::lock_guard<std::mutex> g(Service().lock);
    if (!mCaption) return;
    // The bare pointer must not outlast the getter that backs it. If getters A and B made their
    // captions in that order, dropping A leaves B's as the newest, while dropping B leaves none
    // even though A lives.
    if (Service().newestCaption == mCaption.Get()) Service().newestCaption = nullptr;
    // The list takes a reference before mCaption is dropped, so the caption outlives its getter.
    // With one caption made and no other holder, captionsLive stays 1 after the getter is gone and
    // falls to 0 at the next manager call.
    Service().captionsLetGo.push_back(mCaption);
  }
  FacePtr<ClientCaptionDialog> Get() override {
    std::lock_guard<std::mutex> g(Service().lock);
    if (!mCaption) {
      mCaption = FacePtr<ClientCaptionDialog>(ModuleObject<FakeCaption>::CreateObject());
      Service().newestCaption = mCaption.Get();
    }
    return mCaption;
  }

 private:
  FacePtr<ClientCaptionDialog> mCaption;
};

class FakeFactory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    // While the service is down, out is left as it came and nothing is thrown; an unknown id ends
    // the same way. Clearing the flag stops new objects but not those already handed out.
    if (!Service().up) return;
    const std::string id = cid.c_str();
    if (id == "CID_PassportManager") {
      ++Service().created;
      out = ModuleObject<FakeManager>::CreateFace();
    } else if (id == "CID_CaptionDialog") {
      out = ModuleObject<FakeGetter>::CreateFace();
    } else if (id == "CID_EnrollPassportProcess") {
      out = ModuleObject<FakeEnrollProcess>::CreateFace();
    }
  }
  // Lists the classes whether or not the service is up; the ids must match those CreateInstance
  // compares.
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    ClassEntry manager{BaseString("CID_PassportManager"), Binary(), {}};
    AppendFaceIds<PassportManager>(manager.interfaces);
    classes.push_back(manager);
    ClassEntry caption{BaseString("CID_CaptionDialog"), Binary(), {}};
    AppendFaceIds<ClientCaptionDialogGetter>(caption.interfaces);
    classes.push_back(caption);
    ClassEntry enroll{BaseString("CID_EnrollPassportProcess"), Binary(), {}};
    AppendFaceIds<WizardProcess>(enroll.interfaces);
    AppendFaceIds<EnrollProcessAccess>(enroll.interfaces);
    classes.push_back(enroll);
  }
};

inline void RegisterFakeService() {
  // The static initialiser runs once even if several tests or threads call this, so the factory is
  // registered a single time.
  static const bool done = [] {
    GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<FakeFactory>::CreateObject()));
    return true;
  }();
  (void)done;
}

}  // namespace lvtest
