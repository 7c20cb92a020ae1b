#pragma once
// Proxies and stubs of "IID_Config::Manager" and "IID_Config::EntryAware":
// method number = slot - 2, arguments in the order of the operation.
// A node record travels as path, second path, flag byte, bag, name,
// description.
#include <vector>
#include "ConfigManager.h"
#include "RemoteManager.h"

namespace config {

inline void WriteNode(MarshalWriter& w, const Config::NodeInfo& node) {
  w.WriteString(node.path);
  w.WriteString(node.secondPath);
  w.WriteBool(node.flag);
  w.WriteProperties(node.data);
  w.WriteString(node.name);
  w.WriteString(node.description);
}

inline Config::NodeInfo ReadNode(MarshalReader& r) {
  Config::NodeInfo node;
  node.path = r.ReadString();
  node.secondPath = r.ReadString();
  node.flag = r.ReadBool();
  r.ReadProperties(node.data);
  node.name = r.ReadString();
  node.description = r.ReadString();
  return node;
}

class ManagerProxy : public ProxyBase<Config::Manager> {
 public:
  using Config::Manager::GetNode;

  void GetChildren(const BaseString& path, std::vector<Config::NodeInfo>& children, uint32_t flags) override {
    Invoke(
        1,
        [&](MarshalWriter& w) {
          w.WriteString(path);
          w.WriteU32(flags);
        },
        [&](MarshalReader& r) {
          const uint32_t count = r.ReadU32();
          r.TestCount(count);
          std::vector<Config::NodeInfo> read;
          for (uint32_t i = 0; i < count; ++i) read.push_back(ReadNode(r));
          children.swap(read);
        });
  }
  std::vector<BaseString> ListNodes(const BaseString& path, uint32_t flags) override {
    std::vector<BaseString> out;
    Invoke(
        2,
        [&](MarshalWriter& w) {
          w.WriteString(path);
          w.WriteU32(flags);
        },
        [&](MarshalReader& r) { r.ReadStringVector(out); });
    return out;
  }
  bool NodeExists(const BaseString& path, uint32_t flags) override {
    bool out = false;
    Invoke(
        3,
        [&](MarshalWriter& w) {
          w.WriteString(path);
          w.WriteU32(flags);
        },
        [&](MarshalReader& r) { out = r.ReadBool(); });
    return out;
  }
  void GetNode(Config::NodeInfo& node, const BaseString& path, uint32_t flags) override {
    Invoke(
        4,
        [&](MarshalWriter& w) {
          w.WriteString(path);
          w.WriteU32(flags);
        },
        [&](MarshalReader& r) { node = ReadNode(r); });
  }
  FacePtr<BaseFace> CreateNodeObject(const BaseString& path, const BaseString& propertyName,
                                     const BaseString& location, uint32_t flags) override {
    FacePtr<BaseFace> out;
    Invoke(
        5,
        [&](MarshalWriter& w) {
          w.WriteString(path);
          w.WriteString(propertyName);
          w.WriteString(location);
          w.WriteU32(flags);
        },
        [&](MarshalReader& r) { out = r.ReadFace(BaseString(BaseFace::FaceId())); });
    return out;
  }
  void SetNode(const BaseString& path, const Config::NodeInfo& node) override {
    Invoke(6, [&](MarshalWriter& w) {
      w.WriteString(path);
      WriteNode(w, node);
    });
  }
  void RemoveChildren(const BaseString& path) override {
    Invoke(7, [&](MarshalWriter& w) { w.WriteString(path); });
  }
  void DeleteNode(const BaseString& path) override {
    Invoke(8, [&](MarshalWriter& w) { w.WriteString(path); });
  }
  std::vector<BaseString> RegisterAll() override {
    std::vector<BaseString> out;
    Invoke(
        9, [](MarshalWriter&) {}, [&](MarshalReader& r) { r.ReadStringVector(out); });
    return out;
  }
};

class ManagerStub : public StubBase<Config::Manager> {
 protected:
  void Dispatch(Config::Manager* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1: {
        const BaseString path = rq.ReadString();
        const uint32_t flags = rq.ReadU32();
        std::vector<Config::NodeInfo> children;
        t->GetChildren(path, children, flags);
        rp.WriteU32(static_cast<uint32_t>(children.size()));
        for (const Config::NodeInfo& n : children) WriteNode(rp, n);
        return;
      }
      case 2: {
        const BaseString path = rq.ReadString();
        const uint32_t flags = rq.ReadU32();
        rp.WriteStringVector(t->ListNodes(path, flags));
        return;
      }
      case 3: {
        const BaseString path = rq.ReadString();
        const uint32_t flags = rq.ReadU32();
        rp.WriteBool(t->NodeExists(path, flags));
        return;
      }
      case 4: {
        const BaseString path = rq.ReadString();
        const uint32_t flags = rq.ReadU32();
        Config::NodeInfo node;
        t->GetNode(node, path, flags);
        WriteNode(rp, node);
        return;
      }
      case 5: {
        const BaseString path = rq.ReadString();
        const BaseString property = rq.ReadString();
        const BaseString location = rq.ReadString();
        const uint32_t flags = rq.ReadU32();
        rp.WriteFace(BaseString(BaseFace::FaceId()), t->CreateNodeObject(path, property, location, flags));
        return;
      }
      case 6: {
        const BaseString path = rq.ReadString();
        const Config::NodeInfo node = ReadNode(rq);
        t->SetNode(path, node);
        return;
      }
      case 7:
        t->RemoveChildren(rq.ReadString());
        return;
      case 8:
        t->DeleteNode(rq.ReadString());
        return;
      case 9:
        rp.WriteStringVector(t->RegisterAll());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

class EntryAwareProxy : public ProxyBase<Config::EntryAware> {
 public:
  void SetEntry(const Config::NodeInfo& entry) override {
    Invoke(1, [&](MarshalWriter& w) { WriteNode(w, entry); });
  }
  Config::NodeInfo GetEntry() override {
    Config::NodeInfo out;
    Invoke(
        2, [](MarshalWriter&) {}, [&](MarshalReader& r) { out = ReadNode(r); });
    return out;
  }
};

class EntryAwareStub : public StubBase<Config::EntryAware> {
 protected:
  void Dispatch(Config::EntryAware* t, uint32_t method, MarshalReader& rq, MarshalWriter& rp) override {
    switch (method) {
      case 1:
        t->SetEntry(ReadNode(rq));
        return;
      case 2:
        WriteNode(rp, t->GetEntry());
        return;
      default:
        ThrowUnknownMethod();
    }
  }
};

}  // namespace config
