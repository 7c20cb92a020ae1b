/*
 * Sorts location texts by kind and takes binding texts apart with plain pointer scans. It also
 * builds the binding of a local caller, whose port ends in the process id in hex, and
 * PeerPidOfPort reads that id back.
 */
#include "Bindings.h"
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace remote {

Location ClassifyLocation(const BaseString& location) {
  const char* loc = location.c_str();
  if (std::strcmp(loc, "back://") == 0) return Location::kBack;
  if (std::strcmp(loc, "kvserver") == 0) return Location::kService;
  if (std::strstr(loc, "://")) return Location::kNetwork;
  return Location::kUnknown;
}

bool ParseBinding(const BaseString& text, RemoteBinding& binding) {
  const char* s = text.c_str();
  const char* sep = std::strstr(s, "://");
  if (!sep || sep == s) return false;
  for (const char* c = s; c != sep; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  // From here on a false return leaves binding partly overwritten.
  binding.protocol = BaseString(s, sep);
  const char* rest = sep + 3;
  const char* end = rest + std::strlen(rest);
  const char* open = std::strchr(rest, '[');
  binding.options = "";
  if (open) {
    if (end[-1] != ']' || std::strchr(open + 1, '[') || std::strchr(open + 1, ']') != end - 1) return false;
    binding.options = BaseString(open + 1, end - 1);
    end = open;
  } else if (std::strchr(rest, ']')) {
    return false;
  }
  // The last colon divides, so "a:b:80" gives host "a:b" and port "80".
  const char* colon = nullptr;
  for (const char* c = rest; c != end; ++c)
    if (*c == ':') colon = c;
  binding.host = BaseString(rest, colon ? colon : end);
  binding.port = colon ? BaseString(colon + 1, end) : BaseString("");
  return true;
}

void LocalCallerBinding(uint32_t peerPid, RemoteBinding& binding) {
  binding.protocol = "npipe";
  binding.host = "";
  binding.port.Format("ov41_id_%08x", peerPid);
  binding.options = "";
}

uint32_t PeerPidOfPort(const BaseString& port) {
  const char* id = std::strstr(port.c_str(), "_id_");
  return id ? uint32_t(std::strtoul(id + 4, nullptr, 16)) : 0;
}

}  // namespace remote
