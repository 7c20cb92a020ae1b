/*
 * Turns the system's device messages into one named event. Start launches a thread that creates a
 * hidden window and pumps its messages; Stop posts WM_DESTROY to that window and joins the thread.
 * NotifyProc registers the window for two interface classes and passes device changes to
 * OnDeviceChange, which sets the event when the vendor and product ids match a sensor model. A
 * promise holds Start back until the thread has stored mWindow or given up, so Stop can rely on
 * the handle.
 */
#include "DevNotify.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>

#include "LibDevQx.h"
#include "Trace.h"
#include "plat/devnotify.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/named.h"
#include "plat/uidevnotify.h"

TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr char kWindowClass[] = "EssDeviceNotificationWindowClass";
// Still-image devices, and the sensor driver's own interface class.
constexpr plat::GUID kImagingClass = {
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr plat::GUID kDriverClass = {
    0x3C1E5A2B, 0x7D40, 0x4F61, {0x9A, 0x2E, 0x51, 0x0B, 0x6E, 0x9C, 0x14, 0x7D}};

struct Registrations {
  plat::HDEVNOTIFY imaging = 0;
  plat::HDEVNOTIFY driver = 0;
};
// The window procedure gets no notifier object. A window's messages are handled on the thread that
// created it, so thread-local storage gives each watcher its own handles.
thread_local Registrations tRegistrations;

// The longest device id read from a node.
constexpr size_t kMaxDeviceIdChars = 256;
constexpr char kInterfacePrefix[] = "\\\\?\\USB#VID_%04X&PID_%04X";
constexpr char kDeviceIdPrefix[] = "USB\\VID_%04X&PID_%04X";

// Whether name starts, in any letter case, with the pattern filled in for
// one of the sensor models.
bool MatchesSensorPrefix(const std::string& name, const char* pattern) {
  for (uint16_t pid : kSensorProductIds) {
    // Each %04X takes four characters and a 16-bit id prints as four digits, so the filled-in
    // interface pattern is 25 characters long, like the pattern itself. The device-id pattern is
    // shorter and fits as well.
    char prefix[sizeof kInterfacePrefix + 8];
    std::snprintf(prefix, sizeof prefix, pattern, kSensorVendorId, pid);
    TRACE(4, "Comparing to: %s", prefix);
    const size_t n = std::strlen(prefix);
    // Only the prefix counts; whatever follows the product id in the name is ignored.
    if (name.size() >= n && strncasecmp(name.c_str(), prefix, n) == 0) return true;
  }
  return false;
}

plat::HDEVNOTIFY RegisterFor(plat::HWND h, const plat::GUID& cls) {
  plat::DEV_BROADCAST_DEVICEINTERFACE filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = plat::DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = cls;
  return plat::RegisterDeviceNotification(h, &filter, plat::DEVICE_NOTIFY_WINDOW_HANDLE);
}

void SetChangeEvent() {
  // Opened anew for each change and never created here. Without the event the change is only
  // traced.
  std::unique_ptr<plat::NamedEvent> event = plat::NamedEvent::Open(kChangeDeviceEvent);
  if (!event) {
    TRACE(3, "Open event error %i", int(plat::GetLastError()));
    return;
  }
  event->Set();
}

plat::LRESULT OnDeviceChange(plat::WPARAM w, plat::LPARAM l) {
  TRACE_SCOPE(3, "OnDeviceChange, WPARAM %i", int(w));
  if (w != plat::DBT_DEVICEARRIVAL && w != plat::DBT_DEVICEREMOVECOMPLETE) return 0;
  const auto* header = reinterpret_cast<const plat::DEV_BROADCAST_HDR*>(l);
  // The message parameter carries a pointer, which is null when a notice has no data.
  if (!header) return 0;
  TRACE(3, "Device type %i", int(header->dbch_devicetype));
  TRACE(3, "WM_DEVICECHANGE: %s", w == plat::DBT_DEVICEARRIVAL ? "INSERT" : "REMOVE");
  if (header->dbch_devicetype == plat::DBT_DEVTYP_DEVNODE) {
    // A node that is already gone fails this check, so a removal is left to the interface notice
    // below.
    if (IsWorkingSensorNode(reinterpret_cast<const plat::DEV_BROADCAST_DEVNODE*>(l)->dbcd_devnode))
      SetChangeEvent();
    return 0;
  }
  if (header->dbch_devicetype != plat::DBT_DEVTYP_DEVICEINTERFACE) return 0;
  const auto* d = reinterpret_cast<const plat::DEV_BROADCAST_DEVICEINTERFACE*>(l);
  TRACE(3, "Device name %s", d->dbcc_name);
  if (IsSensorInterface(d->dbcc_name)) {
    SetChangeEvent();
  } else {
    TRACE(3, "Not our device");
  }
  return 0;
}

plat::LRESULT NotifyProc(plat::HWND h, uint32_t m, plat::WPARAM w, plat::LPARAM l) {
  switch (m) {
    case plat::WM_CREATE:
      tRegistrations.imaging = RegisterFor(h, kImagingClass);
      if (!tRegistrations.imaging) {
        TRACE(3, "RegisterDeviceNotification error %i", int(plat::GetLastError()));
        // Posted, because the window is still being created: CreateWindowEx can return first, and
        // the loop then takes the message and ends the thread. Start still reports 0 in this case.
        plat::PostMessage(h, plat::WM_DESTROY, 0, 0);
        return 0;
      }
      tRegistrations.driver = RegisterFor(h, kDriverClass);
      if (!tRegistrations.driver) {
        TRACE(3, "RegisterDeviceNotification error %i", int(plat::GetLastError()));
        plat::UnregisterDeviceNotification(tRegistrations.imaging);
        // Cleared so that the WM_DESTROY handler does not unregister it a second time.
        tRegistrations.imaging = 0;
        plat::PostMessage(h, plat::WM_DESTROY, 0, 0);
      }
      return 0;
    case plat::WM_DESTROY:
      // This runs twice in a normal stop: for the message Stop posts, and again when DestroyWindow
      // sends its own. Cleared handles are skipped the second time; one that could not be
      // unregistered is tried again.
      for (plat::HDEVNOTIFY* r : {&tRegistrations.imaging, &tRegistrations.driver}) {
        if (!*r) continue;
        if (plat::UnregisterDeviceNotification(*r)) {
          *r = 0;
        } else {
          TRACE(3, "UnregisterDeviceNotification error %i", int(plat::GetLastError()));
        }
      }
      plat::PostQuitMessage(0);
      return 0;
    case plat::WM_DEVICECHANGE:
      return OnDeviceChange(w, l);
    default:
      return plat::DefWindowProc(h, m, w, l);
  }
}

// The window system stays when this library is unloaded, and so would the
// class, with a procedure in code that is gone: a later load finds the class
// and its first window calls into nothing. The class goes with the library.
struct WindowClassRegistration {
  WindowClassRegistration() = default;
  WindowClassRegistration(const WindowClassRegistration&) = delete;
  WindowClassRegistration& operator=(const WindowClassRegistration&) = delete;
  ~WindowClassRegistration() {
    // At process exit nothing is loaded again.
    if (made.load() && !plat::ProcessIsExiting()) (void)plat::UnregisterClass(kWindowClass, nullptr);
  }
  // Set only when this library registered the class itself, so a class found already registered is
  // left alone. Atomic because notifier threads set it.
  std::atomic<bool> made{false};
};
WindowClassRegistration gWindowClass;

}  // namespace

bool IsSensorInterface(const std::string& name) { return MatchesSensorPrefix(name, kInterfacePrefix); }

bool IsSensorDeviceId(const std::string& id) { return MatchesSensorPrefix(id, kDeviceIdPrefix); }

bool IsWorkingSensorNode(plat::DEVINST node) {
  TRACE(3, "Device devnode 0x%x", unsigned(node));
  char id[kMaxDeviceIdChars + 1] = {};
  // A node that is gone leaves the id empty, which no prefix matches.
  (void)plat::CM_Get_Device_IDA(node, id, sizeof id, 0);
  TRACE(3, "Device ID: %s", id);
  if (!IsSensorDeviceId(id)) {
    TRACE(3, "Not our device");
    return false;
  }
  uint32_t status = 0;
  uint32_t problem = 0;
  const plat::CONFIGRET r = plat::CM_Get_DevNode_Status(&status, &problem, node, 0);
  TRACE(3, "CM_Get_DevNode_Status: %i (0x%x), 0x%x, 0x%x", int(r), unsigned(r), status, problem);
  // The status bits are only traced; the decision rests on the problem code.
  return r != plat::CR_NO_SUCH_DEVNODE && problem == 0;
}

uint32_t DeviceChangeNotifier::Start() {
  TRACE_SCOPE(3, "DeviceChangeNotifier::Start");
  // A second Start while the thread is held does nothing and reports success.
  if (mThread.joinable()) return 0;
  std::promise<void> started;
  std::future<void> ready = started.get_future();
  try {
    mThread = std::thread(&DeviceChangeNotifier::NotificationThread, this, &started);
  } catch (const std::system_error& e) {
    TRACE(3, "StartDeviceNotification: Cannot create thread, error %i", e.code().value());
    return static_cast<uint32_t>(e.code().value());
  }
  // The promise lives on this stack frame, so returning earlier would leave the thread with a
  // dangling pointer. For the same reason each way out of the thread must fulfil it, or this waits
  // forever.
  ready.wait();
  TRACE(3, "StartDeviceNotification: Started, window 0x%x", unsigned(mWindow));
  return 0;
}

void DeviceChangeNotifier::NotificationThread(void* startedArg) {
  TRACE_SCOPE(3, "NotificationThread");
  auto* started = static_cast<std::promise<void>*>(startedArg);
  plat::WNDCLASS existing;
  // The class is shared by the whole process, so another notifier may have registered it already.
  if (!plat::GetClassInfo(nullptr, kWindowClass, &existing)) {
    TRACE(3, "NotificationThread: going to register window class (%i)", 0);
    plat::WNDCLASS wc;
    wc.style = plat::CS_HREDRAW;
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = kWindowClass;
    // Another thread may have registered it in between: that is as good.
    if (plat::RegisterClass(wc)) {
      gWindowClass.made = true;
    } else if (!plat::GetClassInfo(nullptr, kWindowClass, &existing)) {
      TRACE(3, "NotificationThread: RegisterClassEx error %i", int(plat::GetLastError()));
      started->set_value();
      return;
    }
  }
  const plat::HWND h = plat::CreateWindowEx(plat::WS_EX_TOOLWINDOW, kWindowClass, "Notify", 0, 0, 0, 0, 0, 0,
                                            0, nullptr, nullptr);
  if (!h) {
    TRACE(3, "NotificationThread: window create error %i", int(plat::GetLastError()));
    started->set_value();
    return;
  }
  // Stored before the promise is fulfilled, which makes the value visible to Start and later to
  // Stop.
  mWindow = h;
  TRACE(3, "NotificationThread: window created");
  started->set_value();
  plat::Msg msg;
  // GetMessage gives 0 for the quit message and -1 on an error; both end the loop.
  while (plat::GetMessage(&msg, 0, 0, 0) > 0) {
    plat::TranslateMessage(&msg);
    plat::DispatchMessage(&msg);
  }
  plat::DestroyWindow(h);
}

void DeviceChangeNotifier::Stop() {
  TRACE_SCOPE(4, "DeviceChangeNotifier::Stop");
  // A thread that ended early because it got no window is still joinable, so it is joined below
  // without a message being posted.
  if (!mThread.joinable()) return;
  // Posted and not destroyed from here, because only the thread that created a window may destroy
  // it.
  if (mWindow) plat::PostMessage(mWindow, plat::WM_DESTROY, 0, 0);
  mThread.join();
  mWindow = 0;
}

}  // namespace sensordev
