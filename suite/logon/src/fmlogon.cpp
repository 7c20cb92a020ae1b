// fmlogon: the logon front end. It plays the logon user interface for the
// logon library: loads logonver.so, starts it, answers its secure-attention
// callbacks with a logon dialog, checks the credentials it is handed
// through the accounts layer and tells the library how the logon went.
//
// Commands on standard input, one a line (the secure-attention key of a
// script or a terminal): "sas", "state N [text]", "quit". Every outcome is
// one line on standard output.
#include <pwd.h>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include "BaseString.h"
#include "logonver/LogonApi.h"
#include "plat/account.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/named.h"

namespace {

constexpr const char kUsage[] =
    "usage: fmlogon [--interrupt-event NAME] [--help]\n"
    "Runs the logon front end over logonver.so. The interrupt event (the logon\n"
    "time-out) ends every dialog the library shows once it is set.\n"
    "Commands on standard input:\n"
    "  sas             the secure-attention key: start a logon\n"
    "  state N [text]  switch the library to logon state N with the application text\n"
    "  quit            stop the library and end\n"
    "Outcomes on standard output: \"ready\", \"callback N\", \"logon accepted USER\",\n"
    "\"logon refused USER\", \"logon failed\".\n";

// What the main thread handles, in order: callbacks of the library's
// threads and commands of the reader thread.
struct Queue {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> items;
  void Post(std::string item) {
    {
      std::lock_guard<std::mutex> g(lock);
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }
  std::string Take() {
    std::unique_lock<std::mutex> g(lock);
    ready.wait(g, [this] { return !items.empty(); });
    std::string item = items.front();
    items.pop_front();
    return item;
  }
};

Queue gQueue;
// The event that ends the library's dialogs (the logon time-out): this
// program owns it, so that the dialogs can open it by its name.
BaseString gInterruptEvent;
std::unique_ptr<plat::NamedEvent> gInterrupt;

void OnSecureAttention(uint32_t sasType) { gQueue.Post("callback " + std::to_string(sasType)); }

struct Exports {
  logonver::InitializeFn initialize = nullptr;
  logonver::DeinitializeFn deinitialize = nullptr;
  logonver::SetStateFn setState = nullptr;
  logonver::LogonUserDlgFn logonUserDlg = nullptr;
  logonver::SetUserDataFn setUserData = nullptr;
  logonver::CleanUserDataFn cleanUserData = nullptr;
  logonver::StoreUnilogonFn storeUnilogon = nullptr;
  logonver::CloseUserFn closeUser = nullptr;
};

template <class Fn>
bool Resolve(plat::HMODULE module, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(plat::GetProcAddress(module, name));
  if (!out) std::fprintf(stderr, "fmlogon: logonver.so has no export %s\n", name);
  return out != nullptr;
}

bool Load(Exports& e) {
  const std::string self = plat::ModuleFileName(nullptr);
  const std::string path = self.substr(0, self.rfind('/') + 1) + "logonver.so";
  plat::HMODULE module = plat::LoadLibrary(path.c_str());
  if (!module) {
    std::fprintf(stderr, "fmlogon: cannot load %s: %s\n", path.c_str(), plat::LoaderMessage());
    return false;
  }
  return Resolve(module, "Initialize", e.initialize) && Resolve(module, "Deinitialize", e.deinitialize) &&
         Resolve(module, "SetState", e.setState) && Resolve(module, "LogonUserDlg", e.logonUserDlg) &&
         Resolve(module, "SetUserData", e.setUserData) && Resolve(module, "CleanUserData", e.cleanUserData) &&
         Resolve(module, "StoreUnilogon", e.storeUnilogon) && Resolve(module, "CloseUser", e.closeUser);
}

// The logon as the logon user interface runs it: the library's dialog, then
// the account's own check of the password it handed back.
void RunLogon(const Exports& e) {
  BaseString user;
  BaseString domain;
  BaseString password;
  BaseString oldPassword;
  bool dialUp = false;
  if (!e.logonUserDlg(user, domain, password, oldPassword, &dialUp, gInterruptEvent, false, true, false,
                      false)) {
    std::printf("logon failed\n");
    return;
  }
  const plat::PasswordResult check = plat::CheckPassword(user.c_str(), password.c_str());
  if (check.check != plat::PasswordCheck::kOk) {
    e.cleanUserData(gInterruptEvent);
    e.closeUser();
    std::printf("logon refused %s\n", user.c_str());
    return;
  }
  e.setUserData(user, domain, password, gInterruptEvent);
  // The user token the single logon store is called under: the account's id.
  if (const struct passwd* pw = ::getpwnam(user.c_str())) e.storeUnilogon(pw->pw_uid, 1);
  e.setState(3, BaseString("%s"));
  e.closeUser();
  std::printf("logon accepted %s\n", user.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--interrupt-event") == 0 && i + 1 < argc) {
      gInterruptEvent = BaseString(argv[++i]);
      continue;
    }
    std::fprintf(stderr, "fmlogon: unknown argument %s\n%s", argv[i], kUsage);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!gInterruptEvent.IsEmpty()) {
    gInterrupt = plat::NamedEvent::Create(gInterruptEvent.c_str(), plat::EventReset::kManual);
    if (!gInterrupt) {
      std::fprintf(stderr, "fmlogon: cannot create the interrupt event %s: error %u\n",
                   gInterruptEvent.c_str(), plat::GetLastError());
      return 1;
    }
  }
  Exports e;
  if (!Load(e)) return 1;
  logonver::WindowHandle back = 0;
  if (!e.initialize(&OnSecureAttention, false, &back)) {
    std::fprintf(stderr, "fmlogon: the logon library did not start\n");
    return 1;
  }
  e.setState(1, BaseString("%s"));
  std::printf("ready %u\n", back);
  std::thread reader([] {
    std::string line;
    while (std::getline(std::cin, line)) gQueue.Post(line);
    gQueue.Post("quit");
  });
  reader.detach();
  for (;;) {
    const std::string item = gQueue.Take();
    if (item == "quit") break;
    if (item == "sas" || item == "callback 5") {
      if (item != "sas") std::printf("%s\n", item.c_str());
      RunLogon(e);
    } else if (item == "callback 6") {
      std::printf("%s\n", item.c_str());
      e.closeUser();
      e.setState(1, BaseString("%s"));
    } else if (item.rfind("state ", 0) == 0) {
      const std::string rest = item.substr(std::strlen("state "));
      const size_t space = rest.find(' ');
      const uint32_t state = static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
      e.setState(state, BaseString(space == std::string::npos ? "%s" : rest.substr(space + 1).c_str()));
      std::printf("state %u\n", state);
    } else if (!item.empty()) {
      std::fprintf(stderr, "fmlogon: unknown command %s\n", item.c_str());
    }
  }
  e.deinitialize();
  std::printf("stopped\n");
  return 0;
}
