// The token-server locator. The lock is held through the network attempts
// of GetServerObject, so a reload waits for them (each is bounded by the
// binding's time-out).
#include "Locator.h"
#include <cstring>
#include "ConfigManager.h"
#include "EnumDomains.h"
#include "Error.h"
#include "Module.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "plat/ascii.h"
#include "plat/directory.h"

TRACE_MODULE("GetServerT");

namespace hostclient {

namespace {

constexpr const char* kServersPath = "/Servers/TokenServers";
// A database's file of trust anchors, beside "Servers".
constexpr const char* kAnchorsValue = "TrustAnchors";
constexpr const char* kDefaultDatabase = "Default";
constexpr uint32_t kDefaultPort = 3509;
constexpr uint32_t kDefaultTimeout = 30;
constexpr uint32_t kErrorNoServer = 0xE74C0007;

// Names compare byte by byte.
bool ByteLess(const BaseString& a, const BaseString& b) { return std::strcmp(a.c_str(), b.c_str()) < 0; }

BaseString Upper(const BaseString& s) { return BaseString(plat::AsciiUpper(s.c_str()).c_str()); }

// The anchors travel as a binding option: a whole file name that the
// option grammar carries as it is.
bool IsAnchorsOption(const std::string& file) {
  return !file.empty() && file[0] == '/' && file.find_first_of(",=[]") == std::string::npos &&
         file.back() != ' ';
}

void TraceLayers(const char* what, const Error& e) {
  TRACE(1, "%s", what);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

std::mutex gCreateLock;
TokenServerLocatorImpl* gLocator = nullptr;

// The library's reference goes when the library is unloaded.
struct StaticRelease {
  ~StaticRelease() { TokenServerLocatorImpl::ReleaseStatic(); }
} gStaticRelease;

}  // namespace

// The load runs outside gCreateLock: it calls the class manager, whose lock
// is held while this library is unloaded and ReleaseStatic takes
// gCreateLock, so loading under it ordered the two locks both ways. Two
// first callers may both load; the later one's locator is dropped.
FacePtr<BaseFace> TokenServerLocatorImpl::Get() {
  {
    std::lock_guard<std::mutex> guard(gCreateLock);
    if (gLocator) return FacePtr<BaseFace>(static_cast<TokenServerLocator*>(gLocator));
  }
  auto* fresh = new TokenServerLocatorImpl();  // load errors leave no locator
  FacePtr<BaseFace> answer;
  {
    std::lock_guard<std::mutex> guard(gCreateLock);
    if (!gLocator) std::swap(gLocator, fresh);
    answer = FacePtr<BaseFace>(static_cast<TokenServerLocator*>(gLocator));
  }
  if (fresh) fresh->Release();
  return answer;
}

void TokenServerLocatorImpl::ReleaseStatic() {
  TokenServerLocatorImpl* locator = nullptr;
  {
    std::lock_guard<std::mutex> guard(gCreateLock);
    std::swap(locator, gLocator);
  }
  if (locator) locator->Release();
}

TokenServerLocatorImpl::TokenServerLocatorImpl()
    : mServers(&ByteLess), mBindings(&ByteLess), mAnchors(&ByteLess) {
  Load();
}

// Anybody but the library holding the locator keeps the library loaded.
uint32_t TokenServerLocatorImpl::AddRef() {
  const uint32_t now = mRefCnt.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (now == 2) Module::Lock();
  return now;
}

bool TokenServerLocatorImpl::Release() {
  const uint32_t now = mRefCnt.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (now == 1) Module::Unlock();
  if (now != 0) return false;
  delete this;
  return true;
}

BaseFace* TokenServerLocatorImpl::QueryInterface(const char* iid) {
  if (!iid) return nullptr;
  BaseFace* face = nullptr;
  if (std::strcmp(iid, TokenServerLocator::FaceId()) == 0 || std::strcmp(iid, BaseFace::FaceId()) == 0)
    face = static_cast<TokenServerLocator*>(this);
  else if (std::strcmp(iid, ConfigurationRefresh::FaceId()) == 0)
    face = &mRefresh;
  if (face) AddRef();
  return face;
}

void TokenServerLocatorImpl::Refresh::Changed(const BaseString& key) {
  if (std::strcmp(key.c_str(), kConfigKey) != 0) return;
  mOwner.Load();
}

// A failed load leaves no database behind.
void TokenServerLocatorImpl::Load() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  mBindings.clear();
  try {
    LoadServers();
  } catch (...) {
    mServers.clear();
    mAnchors.clear();
    throw;
  }
}

void TokenServerLocatorImpl::LoadServers() {
  mServers.clear();
  mAnchors.clear();
  mDefault = GetPrimaryDomainName();
  if (mDefault.IsEmpty()) mDefault = BaseString(kDefaultDatabase);

  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  std::vector<Config::NodeInfo> children;
  manager->GetChildren(BaseString(kServersPath), children, 0);
  for (const Config::NodeInfo& child : children) {
    const std::vector<BaseString> parts = child.path.Split("/");
    const BaseString name = parts.empty() ? BaseString("") : parts.back();
    std::vector<BaseString>& list = mServers[name];
    list.clear();
    if (child.data.GetType(BaseString("Servers")) != Properties::TYPE_NONE)
      list = child.data.GetString(BaseString("Servers")).Split(";");
    // Checked when the database is asked for, so that one bad value does
    // not take the other databases with it.
    const Properties::PropertyType anchors = child.data.GetType(BaseString(kAnchorsValue));
    if (anchors == Properties::TYPE_STRING)
      mAnchors[name] = child.data.GetString(BaseString(kAnchorsValue));
    else if (anchors != Properties::TYPE_NONE)
      mAnchors[name] = BaseString("(not a string)");
    FacePtr<Config::Utils> utils(BaseString("CID_Config::Utils"), BaseString(""));
  }
  if (children.empty()) {
    mServers[mDefault];
  } else {
    const std::vector<BaseString> parts = children.front().path.Split("/");
    mDefault = parts.empty() ? BaseString("") : parts.back();
  }

  // Databases without servers get their domain's controllers, all of them.
  const plat::Membership membership = plat::GetMembership();
  for (auto& [name, list] : mServers) {
    if (!list.empty()) continue;
    std::string domain = name.c_str();
    if (domain == kDefaultDatabase) {
      if (!membership.inDomain) continue;  // a workgroup has no controllers
      domain = membership.name;
    }
    std::vector<std::string> controllers;
    const uint32_t result = plat::DomainControllers(domain, &controllers);
    if (result != 0) {
      TRACE(3, "No controllers of %s (%u)", domain.c_str(), result);
      continue;
    }
    for (const std::string& c : controllers) list.emplace_back(c.c_str());
  }
}

FacePtr<BaseFace> TokenServerLocatorImpl::GetServerObject(const BaseString& classId,
                                                          const BaseString& database) {
  TRACE(3, "GetServerObject %s %s", classId.c_str(), database.c_str());
  std::lock_guard<std::recursive_mutex> guard(mLock);
  PersistentProperties bag;
  bag.Open(BaseString("Orvane"), false);
  BaseString name = database.IsEmpty() ? mDefault : database;
  TRACE(3, "Database  %s", name.c_str());
  name = Upper(name);

  auto remembered = mBindings.find(name);
  if (remembered != mBindings.end() && !remembered->second.IsEmpty()) {
    TRACE(3, "last ok %s", remembered->second.c_str());
    TRACE(3, "Bind0 %s", remembered->second.c_str());
    try {
      return CreateInstance(remembered->second, classId, BaseString(BaseFace::FaceId()));
    } catch (const Error& e) {
      mBindings.erase(name);
      TraceLayers("Connection on bind failed0", e);
    }
  }

  auto found = mServers.find(name);
  if (found == mServers.end()) throw Error(kErrorNoServer, BaseString("Requested database not found."));
  const std::vector<BaseString> servers = found->second;
  if (servers.empty()) throw Error(kErrorNoServer, BaseString("No server found."));
  const auto anchored = mAnchors.find(name);
  const BaseString anchors = anchored == mAnchors.end() ? BaseString("") : anchored->second;
  // Never a quiet fall-back to pinning: the administrator asked for anchors.
  if (anchored != mAnchors.end() && !IsAnchorsOption(anchors.c_str()))
    throw Error(
        kErrorNoServer,
        FormatMessageString("The trust anchors of the database '%1!s!' must be the whole name of a file "
                            "without ',', '=', '[' or ']', not '%2!s!'.",
                            name.c_str(), anchors.c_str()));
  for (size_t i = 0; i < servers.size(); ++i) {
    const uint32_t timeout = bag.GetNumber(BaseString("Timeout"), kDefaultTimeout);
    const uint32_t port = bag.GetNumber(BaseString("Port"), kDefaultPort);
    BaseString binding;
    if (anchors.IsEmpty())
      binding.Format("ssl://%s:%u[timeout=%u]", servers[i].c_str(), port, timeout);
    else
      binding.Format("ssl://%s:%u[timeout=%u,anchors=%s]", servers[i].c_str(), port, timeout,
                     anchors.c_str());
    TRACE(3, "Bind1 %s (%d)", binding.c_str(), int(i));
    try {
      FacePtr<BaseFace> object = CreateInstance(binding, classId, BaseString(BaseFace::FaceId()));
      mBindings[name] = binding;
      return object;
    } catch (Error& e) {
      mBindings.erase(name);
      if (i + 1 == servers.size()) {
        e.AddLayer(ERROR_SAME_CODE, BaseString("No server found."));
        throw;
      }
      TraceLayers("Connection on bind failed1", e);
    }
  }
  throw Error(kErrorNoServer, BaseString("No server found."));  // not reached: the list is not empty
}

// Looked up as passed, not upper-cased, as callers have always seen it.
BaseString TokenServerLocatorImpl::GetLastBinding(const BaseString& database) {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  auto it = mBindings.find(database.IsEmpty() ? mDefault : database);
  return it == mBindings.end() ? BaseString("") : it->second;
}

BaseString TokenServerLocatorImpl::GetDefault() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  return mDefault;
}

std::vector<BaseString> TokenServerLocatorImpl::GetDatabases() {
  std::lock_guard<std::recursive_mutex> guard(mLock);
  std::vector<BaseString> names;
  for (const auto& entry : mServers) names.push_back(entry.first);
  return names;
}

}  // namespace hostclient
