#pragma once
// The rules of the two server wizards that need no window: the domain names
// the Edit Domain dialog accepts, the report of a token server's modules,
// the servers section of the configuration, and the rewrite of the token
// server's "tokensrv.cfg".
#include <cstdint>
#include <string>
#include <vector>
#include "BaseString.h"
#include "ConfigManager.h"
#include "Error.h"
#include "hostclient/TokenFaces.h"

namespace hostclient {

constexpr const char* kServersPath = "/Servers/TokenServers";
constexpr size_t kMaxDomainChars = 15;  // a NetBIOS name

// Trims blanks, tabs and line feeds and upper-cases the name into domain;
// answers the refusal text, or nullptr when the name is good.
const char* CheckDomainName(const std::string& typed, std::string& domain);

// The text that reports the modules of a server ("" for none); working
// tells whether at least one module works.
std::string ModulesReport(const std::vector<ModuleStatus>& modules, bool& working);

// One row of the servers page: a domain and its ";"-joined servers.
struct DomainRow {
  std::string domain;
  std::string servers;
};
// Replaces every child of the servers section by one node per row; a
// domain that had a node keeps its other values.
void WriteServersConfig(Config::Manager& manager, const std::vector<DomainRow>& rows);

// Clears a secret before its memory is given back.
void Wipe(std::string& secret);

// "domain\user" when the domain is set, else the user.
std::string MakeAccount(const std::string& domain, const std::string& user);
// The stored account split at "\": both parts only when there are exactly
// two pieces, else the whole value is the user.
void SplitAccount(const std::string& account, std::string& domain, std::string& user);
// The server's file has no escapes: a double quote, CR or LF in a value
// would end it early or break its line.
bool IsSafeConfigText(const std::string& text);

// The file with its "User" and "Password" lines replaced. Lines are split
// at runs of "\n" (blank lines vanish); other lines are kept with their own
// "\r".
std::string RewriteConfigText(const std::string& content, const std::string& account,
                              const std::string& password);

enum class RewriteResult : uint8_t { kDone, kSkipped, kFailed };
// Rewrites path in place, keeping the previous content as backup. The new
// content reaches path only whole: it is written to a temporary file beside
// it first, so a failed write leaves the old file. kSkipped when path cannot
// be opened for reading and writing; kFailed with error set otherwise.
RewriteResult RewriteServerConfig(const std::string& path, const std::string& backup,
                                  const std::string& account, const std::string& password, Error& error);

}  // namespace hostclient
