#pragma once
// The token-server locator: one object per process that creates classes on
// the token servers of a database (a domain), remembering the binding that
// worked and trying the next server when one fails.
#include <atomic>
#include <map>
#include <mutex>
#include <vector>
#include "hostclient/TokenFaces.h"

namespace hostclient {

class TokenServerLocatorImpl final : public TokenServerLocator {
 public:
  // The process's locator with a reference for the caller; the first call
  // creates it and runs the load, whose errors pass on.
  static FacePtr<BaseFace> Get();
  // Drops the library's own reference (at unload).
  static void ReleaseStatic();

  uint32_t AddRef() override;
  bool Release() override;
  BaseFace* QueryInterface(const char* iid) override;

  FacePtr<BaseFace> GetServerObject(const BaseString& classId, const BaseString& database) override;
  BaseString GetLastBinding(const BaseString& database) override;
  BaseString GetDefault() override;
  std::vector<BaseString> GetDatabases() override;

 private:
  // The second face; asking either face for the other gives the other.
  class Refresh : public ConfigurationRefresh {
   public:
    explicit Refresh(TokenServerLocatorImpl& owner) : mOwner(owner) {}
    uint32_t AddRef() override { return mOwner.AddRef(); }
    bool Release() override { return mOwner.Release(); }
    BaseFace* QueryInterface(const char* iid) override { return mOwner.QueryInterface(iid); }
    void Changed(const BaseString& key) override;

   private:
    TokenServerLocatorImpl& mOwner;
  };

  TokenServerLocatorImpl();
  ~TokenServerLocatorImpl() = default;
  void Load();
  void LoadServers();

  std::atomic<uint32_t> mRefCnt{1};
  Refresh mRefresh{*this};
  std::recursive_mutex mLock;
  std::map<BaseString, std::vector<BaseString>, bool (*)(const BaseString&, const BaseString&)> mServers;
  std::map<BaseString, BaseString, bool (*)(const BaseString&, const BaseString&)> mBindings;
  // The file of trust anchors of a database's servers, where one is
  // configured ("TrustAnchors"); without one their certificates are pinned.
  std::map<BaseString, BaseString, bool (*)(const BaseString&, const BaseString&)> mAnchors;
  BaseString mDefault;
};

}  // namespace hostclient
