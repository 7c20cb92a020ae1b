// The daemon scheduler of the server.
#include "DaemonThread.h"

#include <time.h>

#include <algorithm>

#include "ClassManager.h"
#include "Error.h"
#include "Trace.h"

TRACE_MODULE("daemon");

namespace {

void TraceLayers(int level, const char* headline, const Error& e) {
  TRACE(level, "%s", headline);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(level, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

}  // namespace

uint64_t DaemonClock::NowUs() {
  timespec ts{};
  // CLOCK_BOOTTIME also counts time spent suspended, so a call that fell due while the machine
  // slept is due at the first check after it resumes.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // Never 0, so that 0 can mean "no call planned".
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u + 1;
}

void DaemonClock::Sleep(uint32_t ms) { Thread::Sleep(ms); }

ServerDaemonThread::ServerDaemonThread(DaemonClock* clock) : mpClock(clock ? clock : &mRealClock) {}

ServerDaemonThread::~ServerDaemonThread() {
  // The daemon objects go before the thread's own parts.
  mSchedule.clear();
}

// The standard heap keeps its greatest element in front, so "below" means called later. Of the
// planned times 500, 200 and 0, the entry with 200 comes to the front and the one with 0 goes
// last.
bool ServerDaemonThread::Below(const Entry& a, const Entry& b) {
  if (a.nextCall == 0) return b.nextCall != 0;
  return b.nextCall != 0 && a.nextCall > b.nextCall;
}

void ServerDaemonThread::Push(Entry entry) {
  mSchedule.push_back(std::move(entry));
  std::push_heap(mSchedule.begin(), mSchedule.end(), &Below);
}

// The schedule must not be empty. pop_heap only moves the front entry to the back, from where it
// is taken.
ServerDaemonThread::Entry ServerDaemonThread::Pop() {
  std::pop_heap(mSchedule.begin(), mSchedule.end(), &Below);
  Entry top = std::move(mSchedule.back());
  mSchedule.pop_back();
  return top;
}

std::vector<BaseString> ServerDaemonThread::GetClassIds() const {
  std::vector<BaseString> ids;
  for (const Entry& e : mSchedule) ids.push_back(e.cid);
  return ids;
}

void ServerDaemonThread::Refresh(bool force) {
  ClassManager* cm = GetClassMgr();
  const uint32_t stamp = cm->GetRegistrationStamp();
  if (!force && stamp == mLastStamp) return;
  // Recorded before the classes are loaded: one that fails to load below is not tried again on
  // every pass, only after the stamp changes or when forced.
  mLastStamp = stamp;
  std::vector<BaseString> list;
  cm->EnumClasses(BaseString(ServerDaemon::FaceId()), list);

  // Empties the heap and sorts its entries out. A daemon still registered keeps its object and
  // planned time, and its class is struck off the list, so that what remains in the list is new
  // and gets loaded below.
  std::vector<Entry> kept;
  while (!mSchedule.empty()) {
    Entry e = Pop();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const BaseString& cid) { return cid.Compare(e.cid.c_str()) == 0; });
    if (it != list.end()) {
      list.erase(it);
      kept.push_back(std::move(e));
    } else {
      TRACE(2, "removing daemon '%s', is not registered any more", e.cid.c_str());
    }
  }
  for (Entry& e : kept) Push(std::move(e));

  const uint64_t now = mpClock->NowUs();
  for (const BaseString& cid : list) {
    TRACE(2, "loading daemon '%s'", cid.c_str());
    try {
      FacePtr<BaseFace> object = CreateInstance(BaseString(""), cid, BaseString(ServerDaemon::FaceId()));
      Entry e{0, FacePtr<ServerDaemon>(object), cid};
      FacePtr<ServerCronDaemon> cron;
      cron.QueryFaceOrNull(object);
      // A new cron daemon is due at once. Any other daemon stays at 0: it is held but never
      // called.
      if (cron) e.nextCall = now;
      Push(std::move(e));
    } catch (const Error& err) {
      TraceLayers(1, "unable to load daemon", err);
    }
  }
}

uint32_t ServerDaemonThread::CallDue() {
  const uint64_t now = mpClock->NowUs();
  // Entries called in this pass wait here, so that none runs twice in one
  // pass even when it asks to be called again at once.
  std::vector<Entry> called;
  // Entries without a planned call sort last, so a 0 in front means that nothing is planned at
  // all.
  while (!mSchedule.empty() && mSchedule.front().nextCall != 0 && mSchedule.front().nextCall < now) {
    Entry e = Pop();
    TRACE(3, "calling cron daemon '%s'", e.cid.c_str());
    // An Error drops the daemon: its entry is not put back, and its class is loaded again only
    // when Refresh next goes through the registered classes.
    try {
      FacePtr<ServerCronDaemon> cron(e.daemon);
      const uint32_t answer = cron->Run();
      TRACE(3, "daemon '%s' wants to be awakened after %d msec", e.cid.c_str(), static_cast<int>(answer));
      // Counted from the start of the pass, not from the end of the call: an answer of 500 plans
      // the next call at now + 500000 microseconds, however long Run took.
      e.nextCall = answer == ServerCronDaemon::kNever ? 0 : now + static_cast<uint64_t>(answer) * 1000u;
      called.push_back(std::move(e));
    } catch (const Error& err) {
      TraceLayers(1, "error during daemon call", err);
    }
  }
  for (Entry& e : called) Push(std::move(e));

  // The cap also bounds the sleep between two looks at the registration stamp, so new plug-ins are
  // noticed even when no call is planned.
  uint64_t waitUs = uint64_t{kMaxWaitMs} * 1000u;
  if (!mSchedule.empty() && mSchedule.front().nextCall != 0) {
    const uint64_t due = mSchedule.front().nextCall;
    waitUs = std::min(waitUs, due > now ? due - now : 0);
  }
  // Rounded up, so that the wake-up falls on or after the planned time.
  const uint32_t waitMs = static_cast<uint32_t>((waitUs + 999) / 1000);
  TRACE(3, "scheduling next daemon-check run after %d msec", static_cast<int>(waitMs));
  mNextCheck = now + waitUs;
  return waitMs;
}

// Takes off the time the pass itself used: after a pass of 400 ms with a planned wait of 3000 ms,
// 2600 ms are left. A pass that overran its wait gives 0.
uint32_t ServerDaemonThread::TimeToNextCheck() {
  const uint64_t now = mpClock->NowUs();
  if (mNextCheck <= now) return 0;
  const uint64_t ms = (mNextCheck - now + 999) / 1000;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, kMaxWaitMs));
}

void ServerDaemonThread::Init() {
  // Forced, because the first stamp could equal the initial mLastStamp of 0 and the classes would
  // then not be loaded.
  Refresh(true);
  CallDue();
}

// The loop has no exit of its own; it ends only through an exception that leaves one of these
// calls.
void ServerDaemonThread::Run() {
  for (;;) {
    mpClock->Sleep(TimeToNextCheck());
    Refresh(false);
    CallDue();
  }
}
