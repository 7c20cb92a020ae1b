/*
 * Turns wizard input into stored settings and report text, keeping no state between calls. Domain
 * names are normalised by CheckDomainName, and WriteServersConfig swaps the stored domain nodes
 * for the given rows. RewriteServerConfig does the file work: it reads the file into memory, lets
 * RewriteConfigText build the new text, then writes the backup and the file. Neither of them
 * checks the account or password, so a caller must first pass both through IsSafeConfigText.
 */
#include "WizardRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include "Error.h"
#include "plat/ascii.h"
#include "plat/error.h"
#include "plat/module.h"

namespace hostclient {

namespace {

std::string Trim(const std::string& text, const char* chars) {
  // Once one character outside chars is found, the search from the end must succeed too, so the
  // length below cannot underflow.
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

constexpr const char* kLineBlanks = " \n\t\r";
constexpr size_t kReadBlock = 4096;

Error SystemError(uint32_t code) { return MakeSystemError(code, BaseString(""), true); }

}  // namespace

const char* CheckDomainName(const std::string& typed, std::string& domain) {
  // The result is stored even when the name is refused. " corp\t" becomes "CORP"; input of blanks
  // only becomes empty, passes the next test and gets the message for empty names.
  domain = plat::AsciiUpper(Trim(typed, " \t\n"));
  if (domain.find_first_of("\\ ") != std::string::npos || domain.size() > kMaxDomainChars)
    return "Invalid domain name. A domain name can have up to 15 characters and cannot include spaces.";
  if (domain.empty()) return "Domain must not be empty.";
  return nullptr;
}

std::string ModulesReport(const std::vector<ModuleStatus>& modules, bool& working) {
  working = false;
  if (modules.empty()) return std::string();
  std::string text = "Server was contacted with these results:\r\n\r\n";
  for (const ModuleStatus& m : modules) {
    // A module whose status has no "Oper" value reads as 0 and so counts as not working.
    const bool works = m.status.GetNumber(BaseString("Oper"), 0) == 1;
    working = working || works;
    text += std::string("Tolvane Server module \"") + m.displayName.c_str() +
            (works ? "\" is working and reported: " : "\" reported an error: ") + m.report.c_str() + "\n";
  }
  return text;
}

void WriteServersConfig(Config::Manager& manager, const std::vector<DomainRow>& rows) {
  // What an administrator set beside "Servers" (the trust anchors of the
  // domain's servers) stays with a domain that stays: the page shows only
  // the servers, and losing the anchors would silently trust whoever
  // answers first.
  std::map<std::string, MemoryProperties> kept;
  // The old nodes must be copied before RemoveChildren, since their other values are put back from
  // this copy.
  std::vector<Config::NodeInfo> children;
  manager.GetChildren(BaseString(kServersPath), children, 0);
  for (const Config::NodeInfo& child : children) {
    const std::string path = child.path.c_str();
    // The key is the last path segment, so "/Servers/TokenServers/CORP" is kept under "CORP", the
    // form in which row.domain is looked up.
    kept[path.substr(path.rfind('/') + 1)] = child.data;
  }
  manager.RemoveChildren(BaseString(kServersPath));
  for (const DomainRow& row : rows) {
    Config::NodeInfo node;
    const auto found = kept.find(row.domain);
    if (found != kept.end()) node.data = found->second;
    // Set after the old data is copied in, so the row's servers replace the old list.
    node.data.SetString(BaseString("Servers"), BaseString(row.servers.c_str()));
    manager.SetNode(BaseString((std::string(kServersPath) + "/" + row.domain).c_str()), node);
  }
}

void Wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

std::string MakeAccount(const std::string& domain, const std::string& user) {
  return domain.empty() ? user : domain + "\\" + user;
}

void SplitAccount(const std::string& account, std::string& domain, std::string& user) {
  const size_t slash = account.find('\\');
  // "CORP\svc" gives "CORP" and "svc"; "a\b\c" has a second backslash and stays whole as the user.
  if (slash != std::string::npos && account.find('\\', slash + 1) == std::string::npos) {
    domain = account.substr(0, slash);
    user = account.substr(slash + 1);
  } else {
    domain.clear();
    user = account;
  }
}

bool IsSafeConfigText(const std::string& text) { return text.find_first_of("\"\r\n") == std::string::npos; }

std::string RewriteConfigText(const std::string& content, const std::string& account,
                              const std::string& password) {
  std::string out;
  size_t at = 0;
  while (at < content.size()) {
    // Without a further "\n" find gives npos, which min cuts to the content size; at then passes
    // the end and the loop stops.
    const size_t end = std::min(content.find('\n', at), content.size());
    std::string line = content.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;  // runs of "\n" are one separator
    std::string trimmed = Trim(line, kLineBlanks);
    // Without "=" the whole line is the key. Trimming includes "\r", so a line's own line ending
    // never hides a match.
    const std::string key = Trim(trimmed.substr(0, trimmed.find('=')), kLineBlanks);
    Wipe(trimmed);  // the old password may be in it
    if (plat::AsciiEqualNoCase(key, "User"))
      out += "\tUser = \"" + account + "\";\r";
    else if (plat::AsciiEqualNoCase(key, "Password"))
      out += "\tPassword = \"" + password + "\";\r";
    else
      out += line;
    // A last line that had no "\n" gains one here.
    out += "\n";
    Wipe(line);
  }
  return out;
}

RewriteResult RewriteServerConfig(const std::string& path, const std::string& backup,
                                  const std::string& account, const std::string& password, Error& error) {
  // Only a file we may also write is rewritten; a missing one is left alone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return RewriteResult::kSkipped;
  struct stat st {};
  std::string content;
  bool readOk = ::fstat(fd, &st) == 0;
  char block[kReadBlock];
  while (readOk) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readOk = false;
    // Leaves the loop at end of file (0) as well as on an error; readOk tells the two apart.
    if (n <= 0) break;
    content.append(block, static_cast<size_t>(n));
  }
  // Saved before close, which may change errno; a failed fstat is reported through it too.
  const int readErrno = errno;
  ::close(fd);
  if (!readOk) {
    Wipe(content);
    plat::SetLastErrorFromErrno(readErrno);
    error = SystemError(plat::GetLastError());
    return RewriteResult::kFailed;
  }
  // The file holds a password: its copies keep its permissions.
  const uint32_t mode = st.st_mode & 07777;
  std::string fresh = RewriteConfigText(content, account, password);
  // The backup comes first, and && leaves path untouched when the backup cannot be written.
  const bool written = plat::WriteFileAtomic(backup, content.data(), content.size(), mode) &&
                       plat::WriteFileAtomic(path, fresh.data(), fresh.size(), mode);
  // Fetched before the clean-up, so that later calls cannot replace the code of the failed write;
  // it is used only when written is false.
  const uint32_t code = plat::GetLastError();
  Wipe(content);
  Wipe(fresh);
  if (!written) {
    error = SystemError(code);
    return RewriteResult::kFailed;
  }
  return RewriteResult::kDone;
}

}  // namespace hostclient
