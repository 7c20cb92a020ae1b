#pragma once
// Token server stand-ins in processes of their own, each on its own
// loopback address and all on one port (the locator's bindings share the
// configured port), with the TLS plug-in copied beside test credentials.
#include <signal.h>
#include <unistd.h>
#include <chrono>
#include <map>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "RtNet.h"
#include "fmtest.h"
#include "plat/process.h"

namespace hctest {

class ServerProcs {
 public:
  ~ServerProcs() {
    for (auto& [name, pid] : mPids) Kill(pid);
  }
  // The TLS plug-in for this process and the servers; empty without openssl.
  static const std::string& Plugin() {
    static const std::string* plugin = [] {
      auto* p = new std::string(PluginWithCredentials());
      if (!p->empty()) GetClassMgr()->Register(BaseString(p->c_str()));
      return p;
    }();
    return *plugin;
  }
  void SetPort(uint16_t port) { mPort = port; }
  uint16_t Port() const { return mPort; }
  // Starts server name on host serving the given plug-ins; false when it
  // could not listen there. tls: a TLS plug-in beside other credentials.
  bool Start(const std::string& name, const std::string& host, const std::vector<std::string>& plugins,
             const std::string& tls = std::string()) {
    return StartAt(name, "ssl://" + host + ":" + std::to_string(mPort), plugins, tls);
  }
  // The same on any binding ("kvserver": the service of this data root).
  bool StartAt(const std::string& name, const std::string& binding, const std::vector<std::string>& plugins,
               const std::string& tls = std::string()) {
    const std::string ready = plat::DataRoot() + "/" + name + ".ready";
    ::unlink(ready.c_str());
    std::vector<std::string> argv = {fmtest::BinPath("hc_server"), name, binding,
                                     tls.empty() ? Plugin() : tls};
    argv.insert(argv.end(), plugins.begin(), plugins.end());
    const int pid = fmtest::Spawn(argv);
    if (pid <= 0) return false;
    using namespace std::chrono_literals;
    if (!fmtest::WaitUntil([&] { return !fmtest::ReadFile(ready).empty(); }, 30s) ||
        fmtest::ReadFile(ready) != "ready\n") {
      Kill(pid);
      return false;
    }
    mPids[name] = pid;
    return true;
  }
  void Stop(const std::string& name) {
    auto it = mPids.find(name);
    if (it == mPids.end()) return;
    Kill(it->second);
    mPids.erase(it);
  }

 private:
  static void Kill(int pid) {
    ::kill(pid, SIGKILL);
    fmtest::Wait(pid);
  }
  uint16_t mPort = 0;
  std::map<std::string, int> mPids;
};

}  // namespace hctest
