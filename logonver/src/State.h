#pragma once
// Library-wide state of the logon library: the two recursive locks, the
// kernel objects that signal an active fingerprint logon, and what the
// passport-manager thread keeps for the exports.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include "BaseString.h"
#include "EnrollAccess.h"
#include "Error.h"
#include "FacePtr.h"
#include "PassportManager.h"
#include "Properties.h"
#include "Thread.h"
#include "dlgkit/DlgFaces.h"
#include "logonver/LogonApi.h"
#include "plat/named.h"
#include "plat/process.h"

#define LOGONVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace logonver {

class BackWindowThread;
class InNotificationThread;
class OutNotificationThread;
class PassportManagerThread;

constexpr const char kLogonAtom[] = "Kv4_LOGON";
constexpr const char kGlobalMutexName[] = "Global\\Kv4_LOGON_GLOBAL";
constexpr const char kLocalMutexName[] = "Kv4_LOGON_GLOBAL";
constexpr const char kLogonBag[] = "Kestrune\\Gatemark\\1.0";
constexpr const char kStartingText[] = "Please wait while system services are starting...";
constexpr const char kWaitingServicesText[] = "Waiting for system services...";
constexpr const char kWaitingDeviceText[] = "Waiting for device to start...";
constexpr const char kErrorCaption[] = "Fenmark fingerprint software";

struct LibraryState {
  // Initialisation lock, then logon lock; both may be taken again by their
  // holder (the error display runs inside exports that hold them).
  std::recursive_mutex initLock;
  std::recursive_mutex logonLock;

  bool initialized = false;
  std::atomic<LogonCallback> callback{nullptr};
  plat::OsVersion osVersion{};
  uint16_t logonAtom = 0;
  std::unique_ptr<plat::NamedMutex> globalMutex;
  std::atomic<uint32_t> state{0};

  FacePtr<BackWindowThread> backThread;
  FacePtr<InNotificationThread> inThread;
  FacePtr<OutNotificationThread> outThread;
  FacePtr<PassportManagerThread> managerThread;

  // Under logonLock: the manager may be released by its thread's reset
  // while an export uses it, so exports take their own reference.
  FacePtr<PassportManager> passportManager;
  // Why the manager thread's last connection failed (the socket and how to
  // start the service), for the details of the error while it has none.
  Error connectError;
  MemoryProperties passportSetInfo;
  FacePtr<ClientCaptionDialog> captionWindow;

  // The open user (after a logon dialog that kept it open), under initLock.
  FacePtr<Passport> userPassport;
  FacePtr<PassportObject> userObject;
  MemoryProperties userData;
  // Under bagLock, which GetPasswordRotation takes alone.
  std::mutex bagLock;
  MemoryProperties adminData;

  // The cache notice was shown since the last open that reached the server.
  bool cacheNoticeShown = false;

  // Where the passport manager lives; the service's binding.
  BaseString serviceBinding;
  bool serviceBindingSet = false;
};

LibraryState& State();

// A counted reference of the manager taken under the logon lock (empty
// while not connected).
FacePtr<PassportManager> TakeManager();
// A copy of the last information bag, taken under the logon lock.
MemoryProperties TakePassportSetInfo();

// The logon atom, present while the library is initialised.
void AddLogonAtom();
void DeleteLogonAtom();

// Closes the global logon mutex and forgets it; a later closer finds none.
void CloseGlobalMutex();

// Shows an error owned by the background window; nothing for a cancel.
bool MyShowError(const Error& error, const BaseString& interruptEvent);

// The callback, when set.
void CallCallback(uint32_t sasType);

// Set by the GUI thread once the background window exists (or failed).
Event& WindowReady();

// Releases the open user's data object and passport (under the init lock).
void ReleaseOpenUser();

// Traces an error's layers under a title.
void TraceError(const char* title, const Error& error);

}  // namespace logonver
