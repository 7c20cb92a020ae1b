#pragma once
// The server passport store in the configuration tree
// ("CID_ServerPassportConfig"): one read-only node below its mount point for
// every pairing of a biometric device node with a biometric driver node, each
// carrying the identification string the passport manager opens; it also
// keeps the default passport and registers the store's driver node.
#include <vector>
#include "ClassEntry.h"
#include "ConfigManager.h"

namespace passvault {

class ConfigProvider : public Config::Provider, public Config::SelfRegister {
 public:
  using Faces = FaceList<Config::Provider, Config::SelfRegister>;

  void Mount(const FacePtr<Config::Manager>& manager, const std::vector<BaseString>& mountPath) override;
  uint8_t GetNodeType(const std::vector<BaseString>& path) override;
  void SetDefault(const std::vector<BaseString>& path, const BaseString& value) override;
  BaseString GetDefault(const std::vector<BaseString>& path) override;
  std::vector<BaseString> GetSubnodes(const std::vector<BaseString>& path) override;
  bool IsEnabled(const std::vector<BaseString>& path) override;
  BaseString GetParent(const std::vector<BaseString>& path) override;
  void GetData(const std::vector<BaseString>& path, MemoryProperties& data, BaseString& name,
               BaseString& description) override;
  void SetData(const std::vector<BaseString>& path, const MemoryProperties& data, const BaseString& name,
               const BaseString& description) override;
  void DeleteNode(const std::vector<BaseString>& path) override;
  std::vector<BaseString> Register(const FacePtr<Config::Manager>& manager) override;

 private:
  Config::Manager& Manager();

  FacePtr<Config::Manager> mManager;
  std::vector<BaseString> mMountPath;
};

// The interface list of the class, with the mount data on its last entry.
std::vector<InterfaceEntry> ConfigProviderFaceIds();

}  // namespace passvault
