/*
 * Carries calls on the two configuration faces over a remote connection. A proxy override passes
 * its arguments to Call with a member pointer, which selects the matching entry of that face's
 * method table. The Write and Read overloads turn node records, and lists of them, into a byte
 * stream and back, so each pair must agree on the order of fields and both ends on the method
 * numbers.
 */
#pragma once
// Proxies and stubs of "IID_Config::Manager" and "IID_Config::EntryAware",
// from one table per face: method number = slot - 2. A node record travels
// as path, second path, flag byte, bag, name, description.
#include <vector>
#include "ConfigManager.h"
#include "RemoteMethods.h"

// The order is the format: a change here needs the same change in Read, and in both processes.
inline void Write(remote::W& w, const Config::NodeInfo& node) {
  w.WriteString(node.path);
  w.WriteString(node.secondPath);
  w.WriteBool(node.flag);
  w.WriteProperties(node.data);
  w.WriteString(node.name);
  w.WriteString(node.description);
}
// Fills a local record first, so a read that throws halfway leaves the caller's node as it was.
inline void Read(remote::R& r, Config::NodeInfo& node) {
  Config::NodeInfo read;
  read.path = r.ReadString();
  read.secondPath = r.ReadString();
  read.flag = r.ReadBool();
  r.ReadProperties(read.data);
  read.name = r.ReadString();
  read.description = r.ReadString();
  node = std::move(read);
}

inline void Write(remote::W& w, const std::vector<Config::NodeInfo>& nodes) {
  w.WriteU32(static_cast<uint32_t>(nodes.size()));
  for (const Config::NodeInfo& n : nodes) Write(w, n);
}
// The caller's list changes only when the whole list has arrived.
inline void Read(remote::R& r, std::vector<Config::NodeInfo>& nodes) {
  // The count comes from the other side, so it is tested before it drives the loop. Zero gives an
  // empty list, which still replaces the caller's old entries.
  const uint32_t count = r.ReadU32();
  r.TestCount(count);
  std::vector<Config::NodeInfo> read;
  for (uint32_t i = 0; i < count; ++i) Read(r, read.emplace_back());
  nodes.swap(read);
}

namespace config {

using Config::Manager;
using remote::M;
using remote::Methods;

// The operation, not the value helper of the same name.
constexpr void (Manager::*kGetNode)(Config::NodeInfo&, const BaseString&, uint32_t) = &Manager::GetNode;

using ManagerMethods =
    Methods<M<1, &Manager::GetChildren>, M<2, &Manager::ListNodes>, M<3, &Manager::NodeExists>,
            M<4, kGetNode>, M<5, &Manager::CreateNodeObject>, M<6, &Manager::SetNode>,
            M<7, &Manager::RemoveChildren>, M<8, &Manager::DeleteNode>, M<9, &Manager::RegisterAll>>;

// GetNode is overloaded in Manager, so its table entry and its call go through kGetNode. The using
// declaration keeps the value helper visible, which the override below would otherwise hide.
class ManagerProxy : public RemoteProxy<Manager, ManagerMethods> {
 public:
  using Manager::GetNode;

  void GetChildren(const BaseString& path, std::vector<Config::NodeInfo>& children, uint32_t flags) override {
    Call<&Manager::GetChildren>(path, children, flags);
  }
  std::vector<BaseString> ListNodes(const BaseString& path, uint32_t flags) override {
    return Call<&Manager::ListNodes>(path, flags);
  }
  bool NodeExists(const BaseString& path, uint32_t flags) override {
    return Call<&Manager::NodeExists>(path, flags);
  }
  void GetNode(Config::NodeInfo& node, const BaseString& path, uint32_t flags) override {
    Call<kGetNode>(node, path, flags);
  }
  FacePtr<BaseFace> CreateNodeObject(const BaseString& path, const BaseString& propertyName,
                                     const BaseString& location, uint32_t flags) override {
    return Call<&Manager::CreateNodeObject>(path, propertyName, location, flags);
  }
  void SetNode(const BaseString& path, const Config::NodeInfo& node) override {
    Call<&Manager::SetNode>(path, node);
  }
  void RemoveChildren(const BaseString& path) override { Call<&Manager::RemoveChildren>(path); }
  void DeleteNode(const BaseString& path) override { Call<&Manager::DeleteNode>(path); }
  std::vector<BaseString> RegisterAll() override { return Call<&Manager::RegisterAll>(); }
};

using Config::EntryAware;

// Numbers start at 1 again: each face has a table of its own.
class EntryAwareProxy
    : public RemoteProxy<EntryAware, Methods<M<1, &EntryAware::SetEntry>, M<2, &EntryAware::GetEntry>>> {
 public:
  void SetEntry(const Config::NodeInfo& entry) override { Call<&EntryAware::SetEntry>(entry); }
  Config::NodeInfo GetEntry() override { return Call<&EntryAware::GetEntry>(); }
};

}  // namespace config
