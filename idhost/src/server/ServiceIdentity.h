#pragma once
// The service's identity and its unit's settings, shared by the program
// ("idhost install") and the build step that writes the unit file installed
// with the suite, so that the two never differ.
#include <cstdint>
#include <string>
#include <string_view>

constexpr char kServiceName[] = "IdHost";
constexpr char kDisplayName[] = "Fenmark fingerprint software server";

// The bounds of an orderly stop, in milliseconds: the calls under way end
// and answer (an operation waiting at the reader is cancelled), then the
// connections close and the serving threads end, and the daemon thread
// ends. The unit's stop timeout covers them all, with room to spare for the
// plug-ins' unloading.
constexpr uint32_t kStopCallsMs = 10000;
constexpr uint32_t kStopThreadsMs = 10000;
constexpr uint32_t kStopDaemonMs = 10000;
constexpr uint32_t kStopTimeoutSeconds = (kStopCallsMs + kStopThreadsMs + kStopDaemonMs) / 1000 + 30;

// The unit's [Service] lines beyond Type, ExecStart and KillMode, for a
// service whose data root is dataRoot (docs/install.md lists what is left
// out and why).
inline std::string ServiceSettings(const std::string& dataRoot) {
  std::string s = "Environment=FENMARK_ROOT=" + dataRoot + "\n";
  // The server's own limits, set on purpose rather than left to the system's
  // defaults. The remote manager holds at most 1024 "kvserver" connections
  // (128 per user) and the protocol plug-in 1024 network connections (32 per
  // peer address). Each connection costs a reader thread, a conversation
  // worker or two and a descriptor or three (socket, wake-up events): 8192
  // of each leaves room for all of them, the daemon thread and the stores,
  // and still stops a runaway server before it takes the machine's.
  s += "# Room for 2048 connections at about three threads and descriptors each.\n"
       "TasksMax=8192\n"
       "LimitNOFILE=8192\n";
  // SIGTERM begins the orderly stop; only past its bounds is it killed.
  s += "TimeoutStopSec=" + std::to_string(kStopTimeoutSeconds) + "\n";
  // systemd makes a data root below /var/lib before the service starts;
  // elsewhere it must exist.
  constexpr std::string_view kStateFolder = "/var/lib/";
  if (dataRoot.size() > kStateFolder.size() &&
      std::string_view(dataRoot).substr(0, kStateFolder.size()) == kStateFolder)
    s += "StateDirectory=" + dataRoot.substr(kStateFolder.size()) + "\n";
  // It runs as root: it serves every account and checks their passwords.
  // Everything else it may not do is taken away.
  s += "ReadWritePaths=" + dataRoot + "\n" +
       "ProtectSystem=strict\n"
       "ProtectHome=yes\n"
       "PrivateTmp=yes\n"
       "PrivateDevices=yes\n"
       "PrivateMounts=yes\n"
       "ProtectKernelTunables=yes\n"
       "ProtectKernelModules=yes\n"
       "ProtectKernelLogs=yes\n"
       "ProtectControlGroups=yes\n"
       "ProtectClock=yes\n"
       "ProtectHostname=yes\n"
       "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
       "RestrictNamespaces=yes\n"
       "RestrictRealtime=yes\n"
       "RestrictSUIDSGID=yes\n"
       "LockPersonality=yes\n"
       "MemoryDenyWriteExecute=yes\n"
       "NoNewPrivileges=yes\n"
       "SystemCallArchitectures=native\n"
       "SystemCallFilter=@system-service\n"
       "SystemCallFilter=~@privileged\n"
       "SystemCallErrorNumber=EPERM\n"
       // Files of every account in the data root, PAM's audit records,
       // bindings on any port.
       "CapabilityBoundingSet=CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER CAP_AUDIT_WRITE "
       "CAP_NET_BIND_SERVICE\n"
       "UMask=0022\n";
  return s;
}

// The setting of the unit above that keeps the service from path (one the
// unit names: its program, its data root), or "" when none does. The
// service then cannot start, or works on a folder of its own by that name.
inline std::string HiddenFromTheService(const std::string& path) {
  const struct {
    std::string_view folder;
    std::string_view setting;
  } hidden[] = {{"/home", "ProtectHome=yes"},
                {"/root", "ProtectHome=yes"},
                {"/run/user", "ProtectHome=yes"},
                {"/tmp", "PrivateTmp=yes"},
                {"/var/tmp", "PrivateTmp=yes"}};
  const std::string_view p(path);
  for (const auto& h : hidden)
    if (p.substr(0, h.folder.size()) == h.folder &&
        (p.size() == h.folder.size() || p[h.folder.size()] == '/'))
      return std::string(h.setting) + " hides " + std::string(h.folder);
  return std::string();
}
