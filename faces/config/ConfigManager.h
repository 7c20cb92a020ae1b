#pragma once
// The configuration manager as its clients see it ("CID_Config::Manager",
// "CID_Config::Utils"): a tree of nodes, each with a record of named values,
// kept in the machine's registry store so that every process sees one tree.
// Paths are "/"-separated ("/Device/Biometrics/Vorlane/Quillex"); empty
// components are ignored, so "/Device/Biometrics/" and "/Device/Biometrics"
// name the same place. Components compare without regard to case and keep
// the spelling they were first written with.
//
// Providers (classes whose interface list names "IID_Config::Provider" with
// mount data: an archive holding a list of paths) present the nodes at and
// below their mount points; the manager asks them instead of the store there.
//
// Errors are Error exceptions: ERROR_CONFIG_PATH for a path the store cannot
// hold, ERROR_CONFIG_NOT_FOUND for a missing node, ERROR_CONFIG_DATA for a
// stored record or key that fails its checks (naming the node),
// ERROR_CONFIG_STORE (over the store's Windows error) when the registry
// refuses a change, as it does for callers who are not administrators.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"
#include "Properties.h"

namespace Config {  // NOLINT(readability-identifier-naming): the name the system gives it

// One configuration node as the manager, its providers and the components it
// creates exchange it. Copies share the strings and the bag's contents until
// one side writes.
struct NodeInfo {
  BaseString path;
  BaseString secondPath;
  bool flag = false;
  MemoryProperties data;
  BaseString name;
  BaseString description;
};

struct Manager : BaseFace {
  FACE_ID(BaseFace, "IID_Config::Manager");
  // Slot 3: the nodes right below path (the nearest nodes, skipping plain
  // folders in between), with their records, in the store's order.
  virtual void GetChildren(const BaseString& path, std::vector<NodeInfo>& children, uint32_t flags) = 0;
  // Slot 4: the paths of the same nodes.
  virtual std::vector<BaseString> ListNodes(const BaseString& path, uint32_t flags) = 0;
  // Slot 5: whether path names a node (a record, a mount point or a
  // provider's node).
  virtual bool NodeExists(const BaseString& path, uint32_t flags) = 0;
  // Slot 6: the node's record; a missing node throws ERROR_CONFIG_NOT_FOUND.
  virtual void GetNode(NodeInfo& node, const BaseString& path, uint32_t flags) = 0;
  // Slot 7: a new object of the class whose id is the node's data string
  // propertyName, created at location (empty: this process) and answering
  // "IID_BaseFace". An object serving "IID_Config::EntryAware" gets the
  // node with SetEntry before it is returned. Class manager errors pass on.
  virtual FacePtr<BaseFace> CreateNodeObject(const BaseString& path, const BaseString& propertyName,
                                             const BaseString& location, uint32_t flags) = 0;
  // Slot 8: stores the record under path (the record's own path is not
  // used); the node is replaced whole, in one change of the store.
  virtual void SetNode(const BaseString& path, const NodeInfo& node) = 0;
  // Slot 9: removes every node below path; path itself stays.
  virtual void RemoveChildren(const BaseString& path) = 0;
  // Slot 10: removes the node at path and every node below it; a missing
  // node is no error.
  virtual void DeleteNode(const BaseString& path) = 0;
  // Slot 11: asks every registered class that serves
  // "IID_Config::SelfRegister" to register its nodes with this manager;
  // answers the paths they report, in order.
  virtual std::vector<BaseString> RegisterAll() = 0;

  // The record of one node, as a value.
  NodeInfo GetNode(const BaseString& path, uint32_t flags) {
    NodeInfo node;
    GetNode(node, path, flags);
    return node;
  }
};

// Text helpers ("CID_Config::Utils").
struct Utils : BaseFace {
  FACE_ID(BaseFace, "IID_Config::Utils");
  // Slot 3: text without any character of charset; Decode gives it back.
  virtual BaseString Encode(const BaseString& text, const BaseString& charset) = 0;
  // Slot 4: undoes Encode; text that Encode cannot have made throws.
  virtual BaseString Decode(const BaseString& text) = 0;
};

// Served by the components the manager creates from nodes.
struct EntryAware : BaseFace {
  FACE_ID(BaseFace, "IID_Config::EntryAware");
  virtual void SetEntry(const NodeInfo& entry) = 0;  // slot 3
  virtual NodeInfo GetEntry() = 0;                   // slot 4
};

// Served by classes that install nodes of their own.
struct SelfRegister : BaseFace {
  FACE_ID(BaseFace, "IID_Config::SelfRegister");
  // Slot 3: writes the class's nodes through manager; answers their paths.
  virtual std::vector<BaseString> Register(const FacePtr<Manager>& manager) = 0;
};

// Node types a provider answers.
constexpr uint8_t kNodeNone = 0;
constexpr uint8_t kNodeMount = 1;
constexpr uint8_t kNodeLeaf = 2;

// A provider of the nodes at and below its mount point. Paths reach it as
// lists of components below the mount point (empty: the mount point).
struct Provider : BaseFace {
  FACE_ID(BaseFace, "IID_Config::Provider");
  // Slot 3: the manager and the mount point's components; called once,
  // before any other operation.
  virtual void Mount(const FacePtr<Manager>& manager, const std::vector<BaseString>& mountPath) = 0;
  virtual uint8_t GetNodeType(const std::vector<BaseString>& path) = 0;                       // slot 4
  virtual void SetDefault(const std::vector<BaseString>& path, const BaseString& value) = 0;  // slot 5
  virtual BaseString GetDefault(const std::vector<BaseString>& path) = 0;                     // slot 6
  // Slot 7: the ids (single components) of the nodes right below path.
  virtual std::vector<BaseString> GetSubnodes(const std::vector<BaseString>& path) = 0;
  virtual bool IsEnabled(const std::vector<BaseString>& path) = 0;        // slot 8
  virtual BaseString GetParent(const std::vector<BaseString>& path) = 0;  // slot 9
  // Slot 10: the node's values, name and description.
  virtual void GetData(const std::vector<BaseString>& path, MemoryProperties& data, BaseString& name,
                       BaseString& description) = 0;
  // Slot 11
  virtual void SetData(const std::vector<BaseString>& path, const MemoryProperties& data,
                       const BaseString& name, const BaseString& description) = 0;
  virtual void DeleteNode(const std::vector<BaseString>& path) = 0;  // slot 12
};

}  // namespace Config
