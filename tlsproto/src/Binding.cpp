/*
 * Turns the text parts of a binding into values a connection can use, and turns those values back
 * into a normal form. InterpretBinding is the main path: it resolves the host, parses the port,
 * splits the options into a list, checks the ones it knows, then overwrites the binding's fields.
 * ListenAddress uses the same resolver for the host inside a registered port's name. The functions
 * share no state and report bad input by throwing Error, except the option parser, which returns
 * false and leaves the throw to its caller.
 */
#include "Binding.h"
#include "plat/ascii.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Error.h"
#include "Socket.h"
#include "plat/text.h"

namespace tlsproto {

namespace {

// Windows Sockets error numbers, so that resolver failures are reported as these codes and not as
// EAI_ values.
constexpr uint32_t WSAHOST_NOT_FOUND = 11001;
constexpr uint32_t WSATRY_AGAIN = 11002;
constexpr uint32_t WSANO_RECOVERY = 11003;
constexpr uint32_t WSANO_DATA = 11004;
constexpr uint32_t WSATYPE_NOT_FOUND = 10109;
// In seconds. The value is later multiplied by 1000 in 32 bits: 4294966 gives 4294966000, which
// still fits a uint32_t.
constexpr uint32_t kMaxTimeoutSeconds = 4294966;

[[noreturn]] void Malformed() {
  throw Error(ERROR_SSL_PROTOCOL, "The options part of binding is malformed.");
}

uint32_t ResolverCode(int rc) {
  switch (rc) {
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
    case EAI_SYSTEM:
      return WsaFromErrno(errno);
    default:
      return WSANO_RECOVERY;
  }
}

BaseString Lower(const char* first, const char* last) {
  return BaseString(plat::AsciiLower(std::string_view(first, size_t(last - first))).c_str());
}

// Cuts spaces at the end only; the option parser has already skipped those in front of a value.
BaseString TrimmedRange(const char* first, const char* last) {
  while (last > first && last[-1] == ' ') --last;
  return BaseString(first, last);
}

}  // namespace

namespace {
// The first address of host in family; false with the resolver's code.
bool Resolve(const BaseString& host, int family, NetAddress& address, int& rc) {
  addrinfo hints{};
  hints.ai_family = family;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return false;
  bool ok = false;
  // Only the first entry is looked at, and its length is checked before the cast to the family's
  // structure.
  if (found && found->ai_addr && found->ai_addr->sa_family == family) {
    if (family == AF_INET && found->ai_addrlen >= sizeof(sockaddr_in)) {
      address = NetAddress::Ipv4(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
      ok = true;
    } else if (family == AF_INET6 && found->ai_addrlen >= sizeof(sockaddr_in6)) {
      address.family = AF_INET6;
      const in6_addr& a6 = reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr;
      std::memcpy(address.bytes.data(), &a6, sizeof a6);
      ok = true;
    }
  }
  freeaddrinfo(found);
  // The lookup succeeded but gave no usable address. This throws, so ResolveHost doesn't go on to
  // its next attempt.
  if (!ok) throw Error(ERROR_SSL_PROTOCOL, "The attempt to translate the host name failed.");
  return true;
}
}  // namespace

NetAddress ResolveHost(const BaseString& host) {
  if (host.IsEmpty()) throw Error(ERROR_SSL_PROTOCOL, "The host name cannot be empty for this protocol.");
  // IPv4 first, as before IPv6 was served: a name with both keeps its
  // IPv4 address.
  NetAddress address;
  int rc = 0;
  if (Resolve(host, AF_INET, address, rc)) return address;
  int rc6 = 0;
  if (Resolve(host, AF_INET6, address, rc6)) return address;
  // Last resort for numeric IPv4 text after both lookups failed; all zeros and all ones are not
  // accepted here.
  in_addr a{};
  if (inet_aton(host.c_str(), &a) && a.s_addr != 0 && a.s_addr != 0xFFFFFFFFu)
    return NetAddress::Ipv4(a.s_addr);
  // The error carries the IPv4 lookup's result; that of the IPv6 lookup is not reported.
  Error e = MakeSystemError(ResolverCode(rc), BaseString(), true);
  BaseString text;
  text.Format("The host name '%s' cannot be resolved: %s.", host.c_str(), gai_strerror(rc));
  e.AddLayer(ERROR_SAME_CODE, text, true);
  throw e;
}

NetAddress ListenAddress(const BaseString& name, const BaseString& protocolName) {
  const std::string text(name.c_str());
  const std::string prefix = std::string(protocolName.c_str()) + "://";
  if (text.size() < prefix.size() || strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) != 0)
    return NetAddress();
  std::string rest = text.substr(prefix.size());
  rest = rest.substr(0, rest.find('['));
  const size_t colon = rest.rfind(':');
  const std::string host = colon == std::string::npos ? rest : rest.substr(0, colon);
  if (host.empty()) return NetAddress();
  return ResolveHost(BaseString(host.c_str()));
}

uint16_t ParsePort(const BaseString& port) {
  if (!port.IsEmpty()) {
    const char* text = port.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(text, &end, 10);
    // Rejects text without digits, trailing characters and 0. A number too large for strtoul comes
    // back as ULONG_MAX, so the range check catches it too.
    if (end == text || *end != 0 || n < 1 || n > 65535)
      throw Error(ERROR_SSL_PROTOCOL, "The port number is invalid.");
    return static_cast<uint16_t>(n);
  }
  // An empty port means the one the system's services database lists for the service. The entry's
  // strings live in the local buffer, so only the number leaves this function.
  servent entry{};
  servent* result = nullptr;
  char buffer[1024];
  if (getservbyname_r("ovssl", "tcp", &entry, buffer, sizeof buffer, &result) != 0 || !result)
    throw MakeSystemError(WSATYPE_NOT_FOUND, BaseString(), true);
  return ntohs(static_cast<uint16_t>(result->s_port));
}

bool ParseBindingOptions(const BaseString& text, OptionList& list) {
  list.clear();
  // States: 0 before a name, 1 in a name, 2 in spaces after a name, 3 after '=', 4 in a value.
  // "Timeout = 30 , keepalive" gives ("timeout", "30") and ("keepalive", ""). On false the list
  // may hold the options read so far.
  int state = 0;
  const char* p = text.c_str();
  const char* nameStart = nullptr;
  const char* valueStart = nullptr;
  BaseString name;
  for (; *p; p = plat::mbsinc(p)) {
    const char c = *p;
    const bool lead = plat::IsLeadByte(static_cast<uint8_t>(c)) && p[1];
    const char k = lead ? 'a' : c;  // a double-byte character is an "other" one
    switch (state) {
      case 0:
        if (k == ' ') break;
        if (k == ',' || k == '=') return false;
        nameStart = p;
        state = 1;
        break;
      case 1:
        if (k == ' ' || k == ',' || k == '=') {
          name = Lower(nameStart, p);
          if (k == ' ')
            state = 2;
          else if (k == '=')
            state = 3;
          else {
            list.emplace_back(name, BaseString());
            state = 0;
          }
        }
        break;
      case 2:
        if (k == ' ') break;
        if (k == ',') {
          list.emplace_back(name, BaseString());
          state = 0;
        } else if (k == '=') {
          state = 3;
        } else {
          return false;
        }
        break;
      case 3:
        if (k == ' ') break;
        if (k == ',' || k == '=') return false;
        valueStart = p;
        state = 4;
        break;
      case 4:
        // A value may contain spaces but no '='.
        if (k == '=') return false;
        if (k == ',') {
          list.emplace_back(name, TrimmedRange(valueStart, p));
          state = 0;
        }
        break;
    }
  }
  switch (state) {
    case 1:
      list.emplace_back(Lower(nameStart, p), BaseString());
      break;
    case 2:
      list.emplace_back(name, BaseString());
      break;
    case 3:
      // "name=" without a value is malformed, so an empty value in the list means that no '=' was
      // written.
      return false;
    case 4:
      list.emplace_back(name, TrimmedRange(valueStart, p));
      break;
    // State 0: empty text and a trailing comma are both accepted.
    default:
      break;
  }
  return true;
}

BaseString FormatBindingOptions(const OptionList& list) {
  BaseString text;
  for (const auto& [name, value] : list) {
    // An option without a name could not be parsed back. An empty value is written without '=', as
    // the parser requires: ("timeout", "30"), ("keepalive", "") becomes "timeout=30,keepalive".
    if (name.IsEmpty()) continue;
    if (!text.IsEmpty()) text += ",";
    text += name;
    if (!value.IsEmpty()) {
      text += "=";
      text += value;
    }
  }
  return text;
}

ConnectionParams InterpretBinding(BindingRecord& binding, const BaseString& protocolName) {
  ConnectionParams params;
  params.address = ResolveHost(binding.host);
  // Taken now, because binding.host is replaced by the address text below.
  params.hostName = plat::AsciiLower(binding.host.c_str());
  params.port = ParsePort(binding.port);
  OptionList list;
  if (!ParseBindingOptions(binding.options, list)) Malformed();
  // The list is walked from its end: "timeout=5,timeout=9" gives 9000 ms, yet both entries stay in
  // the rewritten options. Names not known here are ignored and kept as well.
  bool timeoutTaken = false;
  bool keepAliveTaken = false;
  bool anchorsTaken = false;
  // The last occurrence wins; earlier ones of a taken option are not looked at.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const BaseString& name = it->first;
    const BaseString& value = it->second;
    if (!timeoutTaken && name.Compare("timeout") == 0) {
      if (value.IsEmpty()) Malformed();
      char* end = nullptr;
      errno = 0;
      // Base 0 also takes hexadecimal and octal: "0x10" is 16 seconds, stored as 16000 ms.
      unsigned long n = std::strtoul(value.c_str(), &end, 0);
      if (end == value.c_str() || *end != 0 || errno == ERANGE || n > kMaxTimeoutSeconds) Malformed();
      params.timeoutMs = static_cast<uint32_t>(n) * 1000u;
      timeoutTaken = true;
    } else if (!keepAliveTaken && name.Compare("keepalive") == 0) {
      // Only "true" turns it on; "false" or no value leaves the default, and other text is
      // malformed.
      if (value.Compare("true") == 0)
        params.keepAlive = true;
      else if (!value.IsEmpty() && value.Compare("false") != 0)
        Malformed();
      keepAliveTaken = true;
    } else if (!anchorsTaken && name.Compare("anchors") == 0) {
      // Relative to what? Only a whole name says which file the
      // administrator meant.
      if (value.IsEmpty() || value.c_str()[0] != '/') Malformed();
      params.anchors = value.c_str();
      anchorsTaken = true;
    }
  }
  // The binding is rewritten only after the checks above, so one they reject keeps its fields. An
  // empty port becomes the number that was looked up.
  binding.protocol = protocolName;
  binding.host = AddressText(params.address);
  BaseString port;
  port.Format("%u", static_cast<unsigned>(params.port));
  binding.port = port;
  binding.options = FormatBindingOptions(list);
  return params;
}

}  // namespace tlsproto
