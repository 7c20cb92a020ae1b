// The server's start, run and stop.
#include "PassportServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ClassManager.h"
#include "CountedObject.h"
#include "EarlierPassword.h"
#include "EventLog.h"
#include "Operator.h"
#include "PersistentProperties.h"
#include "ServiceIdentity.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/msgbox.h"
#include "plat/process.h"
#include "plat/service.h"

TRACE_MODULE("server");

namespace {

constexpr char kInstanceGuard[] = "IdHostInstanceGuard";
constexpr char kEventLogData[] = "TID_Logs::FileEventLog";
constexpr char kBindingEvent[] = "[17] idhost service cannot listen on specified protocol '%1'. Error: %2";
constexpr uint32_t kBindingEventType = 2;

// The common dialogs as the server uses them (first operation only).
struct CommonDialogs : BaseFace {
  FACE_ID(BaseFace, "IID_Gui::CommonDialogs");
  virtual bool ShowError(const Error& error, uint32_t owner, const BaseString& extraButton, bool force,
                         const BaseString& eventName, uint32_t timeoutSeconds,
                         const BaseString& okCaption) = 0;  // slot 3
};

void TraceLayers(int level, const char* headline, const Error& e) {
  TRACE(level, "%s", headline);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(level, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

// "[code] text" per layer, newest first, joined by ";".
BaseString LayersText(const Error& e) {
  BaseString text;
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i) {
    BaseString piece;
    piece.Format("%s[%08x] %s", i == 0 ? "" : ";", e.GetCode(i), e.GetText(i).c_str());
    text += piece.c_str();
  }
  return text;
}

}  // namespace

PassportServer::~PassportServer() {
  mInstanceGuard.reset();
  mpDaemonThread.Release();
  mpRemoteManager.Release();
}

void PassportServer::OnStartService() {
  TRACE(2, "-> PassportServer::OnStartService()");
  // Reserved to the service's account: another account's object of the name
  // neither stops the service nor passes for its guard.
  mInstanceGuard = plat::NamedMutex::Create(kInstanceGuard, false, plat::NamedAccess::kOwnerOnly);
  const uint32_t guardError = plat::GetLastError();
  if (!mInstanceGuard || guardError == plat::ERROR_ALREADY_EXISTS) {
    TRACE(1, "<- PassportServer::OnStartService(), server is already running.");
    const uint32_t code = mInstanceGuard ? guardError : (guardError ? guardError : plat::ERROR_GEN_FAILURE);
    // The system's text is shown only when the guard could not be made: after
    // "already running", "Cannot create a file when that file already
    // exists." tells the reader nothing. The layer and its code stay.
    Error e = MakeSystemError(code, BaseString(""), !mInstanceGuard);
    e.AddLayer(ERROR_SAME_CODE, BaseString("Fenmark fingerprint software server is already running."));
    throw e;
  }
  // Before anything is served or any daemon runs.
  HideEarlierAdminPassword();
  try {
    // The daemon thread is published only once it has started: a stop that
    // arrives while it initialises must not interrupt the start itself (that
    // would fail the whole start); it is passed on afterwards instead.
    FacePtr<ServerDaemonThread> daemon(ModuleObject<ServerDaemonThread>::CreateObject());
    daemon->CreateThread(true, true);
    {
      std::lock_guard<std::mutex> guard(mLock);
      mpDaemonThread = daemon;
      if (mStopRequested) daemon->Interrupt();
    }

    FacePtr<RemoteManager> manager(
        CreateInstance(BaseString(""), BaseString("CID_RemoteManager"), BaseString(RemoteManager::FaceId())));
    {
      std::lock_guard<std::mutex> guard(mLock);
      mpRemoteManager = manager;
      // A stop that came before the manager existed still counts.
      if (mStopRequested) mpRemoteManager->Stop(true);
    }
    mpRemoteManager->Listen(IdHost::GetBinding());
    const std::string socket = plat::DataRoot() + "/" + IdHost::GetBinding().c_str();
    // A clean stop removes it: a socket left behind looks like a running
    // server to whoever waits for one. A killed server's is replaced at the
    // next start, as no server answers on it.
    struct stat made {};
    if (::lstat(socket.c_str(), &made) == 0 && S_ISSOCK(made.st_mode)) {
      mSocketPath = socket;
      mSocketDevice = made.st_dev;
      mSocketInode = made.st_ino;
    }
    std::string where =
        std::string("listening on ") + IdHost::GetBinding().c_str() + " (socket " + socket + ")";
    for (const BaseString& binding : ListenOnConfiguredBindings())
      where += std::string(", ") + binding.c_str();
    TellOperator(where);
  } catch (...) {
    AbandonStart();
    throw;
  }
  TRACE(2, "<- PassportServer::OnStartService()");
}

std::vector<BaseString> PassportServer::ListenOnConfiguredBindings() {
  std::vector<BaseString> listening;
  PersistentProperties bag;
  bag.Open(BaseString("Orvane"), false);
  if (bag.GetType(BaseString("Bindings")) == 0) return listening;
  const BaseString value = bag.GetString(BaseString("Bindings"));
  for (const BaseString& binding : value.Split(";")) {
    try {
      mpRemoteManager->Listen(binding);
      listening.push_back(binding);
    } catch (const Error& e) {
      BindingFailed(binding, e);
    }
  }
  return listening;
}

void PassportServer::BindingFailed(const BaseString& binding, const Error& error) {
  TraceLayers(1, "Cannot register binding", error);
  const BaseString layers = LayersText(error);
  ReportEvent(kBindingEventType, FormatMessageString(kBindingEvent, binding.c_str(), layers.c_str()));
  TellOperator(std::string("cannot listen on '") + binding.c_str() + "': " + error.Format().c_str());
  if (GetMode() == MODE_PROCESS) ShowError(error);
}

void PassportServer::AbandonStart() {
  RemoveOwnSocket();
  EndThreads();
  mInstanceGuard.reset();
}

void PassportServer::EndThreads() {
  FacePtr<ServerDaemonThread> thread;
  FacePtr<RemoteManager> manager;
  {
    std::lock_guard<std::mutex> guard(mLock);
    thread = mpDaemonThread;
    mpDaemonThread.Release();
    manager = mpRemoteManager;
    mpRemoteManager.Release();
  }
  if (thread) thread->Interrupt();  // also when the run loop ended without OnStop
  bool ended = true;
  if (manager) {
    FacePtr<RemoteManagerShutdown> shutdown;
    shutdown.QueryFaceOrNull(manager);
    if (shutdown) ended = shutdown->EndServing(kStopCallsMs, kStopThreadsMs);
  }
  if (thread && !thread->WaitFor(kStopDaemonMs)) ended = false;
  if (!ended) EndWithoutTearDown();
  thread.Release();
  manager.Release();
}

void PassportServer::EndWithoutTearDown() {
  // A thread that still runs may use any plug-in and static object: the
  // process ends here, before they are torn down. The stores keep their old
  // or new state; the service manager sees a failed stop.
  TellOperator("the service's threads did not end within the stop's bounds; it ends without unloading");
  plat::SetServiceStatus(plat::SERVICE_STOPPED, 1);
  std::fflush(nullptr);
  ::_exit(1);
}

void PassportServer::RemoveOwnSocket() {
  if (mSocketPath.empty()) return;
  struct stat now {};
  if (::lstat(mSocketPath.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == mSocketDevice &&
      now.st_ino == mSocketInode && ::unlink(mSocketPath.c_str()) != 0)
    TRACE(1, "Cannot remove the socket %s (errno %d)", mSocketPath.c_str(), errno);
  mSocketPath.clear();
}

void PassportServer::OnRunService() {
  FacePtr<RemoteManager> manager;
  {
    std::lock_guard<std::mutex> guard(mLock);
    manager = mpRemoteManager;
  }
  TRACE_ASSERT(manager != 0);
  if (!manager) throw Error(ERROR_GENERAL, BaseString("The server was not started."));
  TRACE(2, "-> PassportServer::OnRunService()");
  manager->Serve(true);
  TRACE(2, "<- PassportServer::OnRunService()");
}

void PassportServer::OnStop(bool shutdown) {
  (void)shutdown;
  TRACE(2, "-> PassportServer::OnStop()");
  // The operations in flight are cancelled at their next step.
  plat::MarkServiceStopping();
  FacePtr<ServerDaemonThread> thread;
  FacePtr<RemoteManager> manager;
  {
    std::lock_guard<std::mutex> guard(mLock);
    mStopRequested = true;
    thread = mpDaemonThread;
    manager = mpRemoteManager;
  }
  if (thread) thread->Interrupt();
  if (manager) manager->Stop(true);
  TRACE(2, "<- PassportServer::OnStop()");
}

void PassportServer::OnStopService() {
  TRACE(2, "-> PassportServer::OnStopService()");
  TRACE_ASSERT(mInstanceGuard != nullptr);
  plat::MarkServiceStopping();  // also when the run loop ended without OnStop
  // Gone first: no new caller connects, and a server started next makes its
  // own.
  RemoveOwnSocket();
  // Every serving and daemon thread ends before the plug-ins go, and before
  // the guard lets a next server at the stores.
  EndThreads();
  mInstanceGuard.reset();
  // The event log of this thread is a plug-in object too.
  Thread::SetData(BaseString(kEventLogData), FacePtr<BaseFace>());
  GetClassMgr()->UnloadLibraries(true);
  TRACE(2, "<- PassportServer::OnStopService()");
}

void PassportServer::ReportEvent(uint32_t type, const BaseString& text) {
  try {
    FacePtr<BaseFace> log = Thread::GetData(BaseString(kEventLogData));
    if (!log) {
      FacePtr<EventLog> created(CreateInstance(BaseString(""), BaseString("CID_Logs::FileEventLog"),
                                               BaseString(EventLog::FaceId())));
      created->Init(BaseString("eventlog"), BaseString(""));
      log = created;
      Thread::SetData(BaseString(kEventLogData), log);
    }
    FacePtr<EventLog> face;
    face.QueryFaceOrNull(log);
    if (face) face->Report(type, text);
  } catch (...) {
    // Reporting never fails.
  }
}

void PassportServer::ShowError(const Error& error) {
  try {
    FacePtr<CommonDialogs> dialogs(CreateInstance(BaseString(""), BaseString("CID_Gui::CommonDialogs"),
                                                  BaseString(CommonDialogs::FaceId())));
    dialogs->ShowError(error, 0, BaseString(""), false, BaseString(""), 0, BaseString(""));
  } catch (const Error&) {
    if (!error.HasCode(ERROR_CANCELLED) && error.HasLayers())
      plat::MessageBox(error.Format().c_str(), "Fenmark fingerprint software", plat::MB_ICONWARNING);
  }
}
