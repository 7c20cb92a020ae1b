// Test plug-in of the configuration manager's tests:
//  - "CID_CfgTest::Device" and "CID_CfgTest::TemplateSet" register the
//    device and driver nodes as the biometric device and the template set
//    do, and keep the entry the manager gives them;
//  - "CID_CfgTest::Plain" serves nothing of the manager's;
//  - "CID_CfgTest::Pairs", a provider mounted at "/Passport/Test" that, as
//    the server-passport provider does, presents one read-only node per
//    pairing of a device node with a driver node and keeps its default in
//    the driver node "/Driver/Passport/Test";
//  - "CID_CfgTest::Loop", a provider at "/Loop" that asks for its own nodes;
//  - "CID_CfgTest::BadMount", a provider whose mount data are damaged.
#include <cstring>
#include <vector>
#include "Archive.h"
#include "ConfigManager.h"
#include "Error.h"
#include "PluginExports.h"

namespace {

struct CfgPlain : BaseFace {
  FACE_ID(BaseFace, "IID_CfgTest::Plain");
  virtual uint32_t Answer() = 0;
};

Config::NodeInfo MakeNode(const char* path, const char* name, const char* description) {
  Config::NodeInfo n;
  n.path = BaseString(path);
  n.name = BaseString(name);
  n.description = BaseString(description);
  return n;
}

// The entry is held by value, so changes to the caller's node after SetEntry don't show here.
// GetEntry before any SetEntry gives a default NodeInfo.
class Entry : public Config::EntryAware {
 public:
  void SetEntry(const Config::NodeInfo& entry) override { mEntry = entry; }
  Config::NodeInfo GetEntry() override { return mEntry; }

 private:
  Config::NodeInfo mEntry;
};

class Device : public Entry, public Config::SelfRegister {
 public:
  using Faces = FaceList<Config::EntryAware, Config::SelfRegister>;
  // Returns an empty string ahead of the path. Two self-registering classes that each answer this
  // way make the four strings the test expects from RegisterAll.
  std::vector<BaseString> Register(const FacePtr<Config::Manager>& manager) override {
    Config::NodeInfo n =
        MakeNode("/Device/Biometrics/Vorlane/Quillex", "Fingerprint reader", "Fenmark fingerprint reader");
    n.flag = false;
    n.data.SetString(BaseString("ClassId"), BaseString("CID_CfgTest::Device"));
    n.data.SetString(BaseString("DeviceLock"), BaseString("CID_DevQx::DevQxLock"));
    manager->SetNode(n.path, n);
    return {BaseString(""), n.path};
  }
};

class TemplateSet : public Entry, public Config::SelfRegister {
 public:
  using Faces = FaceList<Config::EntryAware, Config::SelfRegister>;
  std::vector<BaseString> Register(const FacePtr<Config::Manager>& manager) override {
    Config::NodeInfo n =
        MakeNode("/Driver/Biometrics/Algorithm/Tesmarin", "Driver for Fenmark fingerprint reader",
                 "Driver for Fenmark fingerprint reader matching algorithms");
    n.data.SetString(BaseString("ClassId"), BaseString("CID_CfgTest::TemplateSet"));
    manager->SetNode(n.path, n);
    return {BaseString(""), n.path};
  }
};

// Its face list leaves out EntryAware, so creating it from a node exercises the case where the
// manager has no object to hand the entry to.
class Plain : public CfgPlain {
 public:
  using Faces = FaceList<CfgPlain>;
  uint32_t Answer() override { return 42; }
};

// Lies outside the "/Passport/Test" mount, so writing the default doesn't come back to this
// provider, whose SetData throws.
const char kDefaultNode[] = "/Driver/Passport/Test";

class Pairs : public Config::Provider {
 public:
  using Faces = FaceList<Config::Provider>;

  void Mount(const FacePtr<Config::Manager>& manager, const std::vector<BaseString>& mountPath) override {
    // Mount has to come first: listing nodes, reading them and both default methods call through
    // mManager.
    mManager = manager;
    mMount = mountPath;
  }
  // Paths are relative to the mount point: empty is the mount itself, one element is a pair id,
  // and anything deeper doesn't exist. The id is checked against a fresh listing, so a pair
  // vanishes as soon as its device or driver node does. The comparison is exact, including case.
  uint8_t GetNodeType(const std::vector<BaseString>& path) override {
    if (path.empty()) return Config::kNodeMount;
    if (path.size() > 1) return Config::kNodeNone;
    for (const BaseString& id : GetSubnodes({}))
      if (std::strcmp(id.c_str(), path[0].c_str()) == 0) return Config::kNodeLeaf;
    return Config::kNodeNone;
  }
  // The record is built from nothing and SetNode replaces the whole node, so any name or other
  // value stored there is lost.
  void SetDefault(const std::vector<BaseString>&, const BaseString& value) override {
    Config::NodeInfo n;
    n.data.SetString(BaseString("DefaultPassport"), value);
    mManager->SetNode(BaseString(kDefaultNode), n);
  }
  BaseString GetDefault(const std::vector<BaseString>&) override {
    Config::NodeInfo n;
    // A default node that can't be read, whether missing or damaged, counts as no default and
    // gives an empty string.
    try {
      mManager->GetNode(n, BaseString(kDefaultNode), 0);
    } catch (const Error&) {
      return BaseString();
    }
    return n.data.GetString(BaseString("DefaultPassport"), BaseString());
  }
  // Ignores the path and gives the same list even for a leaf, so callers must go by GetNodeType to
  // know that a leaf has nothing below it. Devices form the outer loop: two devices and two
  // drivers give four ids, the first two for the first device. With either list empty there are no
  // ids.
  std::vector<BaseString> GetSubnodes(const std::vector<BaseString>&) override {
    std::vector<Config::NodeInfo> devices, drivers;
    mManager->GetChildren(BaseString("/Device/Biometrics/"), devices, 0);
    mManager->GetChildren(BaseString("/Driver/Biometrics/"), drivers, 0);
    FacePtr<Config::Utils> utils(BaseString("CID_Config::Utils"), BaseString(""));
    // "/" must not survive in an id, because each id has to be a single path element. ";" must not
    // either, because the id is copied into the DSN, where it separates the fields.
    const BaseString charset("/\\*;");
    std::vector<BaseString> ids;
    for (const Config::NodeInfo& d : devices)
      for (const Config::NodeInfo& r : drivers)
        ids.push_back(utils->Encode(d.path, charset) + "|" + utils->Encode(r.path, charset));
    return ids;
  }
  bool IsEnabled(const std::vector<BaseString>&) override { return true; }
  BaseString GetParent(const std::vector<BaseString>&) override { return BaseString(kDefaultNode); }
  // Rebuilds the node from its id alone: the two halves around "|" decode to the device path and
  // the driver path. For the mount point, or an id without exactly two halves, the outputs stay
  // untouched.
  void GetData(const std::vector<BaseString>& path, MemoryProperties& data, BaseString& name,
               BaseString& description) override {
    if (path.empty()) return;
    const std::vector<BaseString> parts = path.back().Split("|");
    if (parts.size() != 2) return;
    FacePtr<Config::Utils> utils(BaseString("CID_Config::Utils"), BaseString(""));
    const BaseString device = utils->Decode(parts[0]);
    // Throws if the device node is gone, and the error passes to the caller. The driver node isn't
    // read.
    const Config::NodeInfo node = mManager->GetNode(device, 0);
    name = BaseString("Test Passport - ") + node.name;
    description = node.description;
    // PASSTYPE carries the id still encoded, while BIODEV and BIOACCESS carry the decoded paths.
    data.SetString(BaseString("DSN"), BaseString("PASSTYPE=TestPassport/") + path.back() +
                                          "; BIODEV=" + device + "; BIOACCESS=" + utils->Decode(parts[1]));
    data.SetString(BaseString("ClassId"), BaseString("CID_CfgTest::Plain"));
  }
  void SetData(const std::vector<BaseString>&, const MemoryProperties&, const BaseString&,
               const BaseString&) override {
    throw Error(0xE72B001A,
                BaseString("This configuration is read-only."));  // NOLINT(readability-magic-numbers)
  }
  // Emptying the mount point with RemoveChildren fails with this same code, as does deleting a
  // single pair.
  void DeleteNode(const std::vector<BaseString>&) override {
    throw Error(0xE72B001A,
                BaseString("This configuration is read-only."));  // NOLINT(readability-magic-numbers)
  }

 private:
  FacePtr<Config::Manager> mManager;
  std::vector<BaseString> mMount;
};

class BadMount : public Pairs {};

// Asks the manager for its own nodes.
class Loop : public Pairs {
 public:
  void Mount(const FacePtr<Config::Manager>& manager, const std::vector<BaseString>& mountPath) override {
    Pairs::Mount(manager, mountPath);
    mSelf = manager;
  }
  // Listing "/Loop" leads the manager back into this method, also by way of the inherited
  // GetNodeType, which calls GetSubnodes. The recursion ends only because the manager stops it
  // with an error.
  std::vector<BaseString> GetSubnodes(const std::vector<BaseString>&) override {
    return mSelf->ListNodes(BaseString("/Loop"), 0);
  }

 private:
  FacePtr<Config::Manager> mSelf;
};

// Layout: the archive header, a 32-bit count, then that many strings. BadMountFaces patches a byte
// by its offset, so it depends on this order.
Binary MountData(const std::vector<const char*>& paths) {
  Binary data;
  WriteArchive archive(data);
  archive << static_cast<uint32_t>(paths.size());
  for (const char* p : paths) archive.WriteString(BaseString(p));
  return data;
}

// As the server-passport provider lists itself: "IID_Config::Provider" twice,
// only the second entry with the mount data.
std::vector<InterfaceEntry> PairsFaces() {
  return {InterfaceEntry{BaseString("IID_Config::Provider"), Binary()},
          InterfaceEntry{BaseString("IID_BaseFace"), Binary()},
          InterfaceEntry{BaseString("IID_Config::Provider"), MountData({"/Passport/Test"})}};
}

std::vector<InterfaceEntry> LoopFaces() {
  return {InterfaceEntry{BaseString("IID_Config::Provider"), MountData({"/Loop"})}};
}

// A count of three paths with one path written.
std::vector<InterfaceEntry> BadMountFaces() {
  Binary good = MountData({"/Bad/Mount"});
  std::vector<uint8_t> bytes(good.GetBegin(), good.GetEnd());
  // Byte 4 is the low byte of the count, turning 1 into 3. A reader that believes it runs out of
  // data after "/Bad/Mount".
  bytes[4] = 3;  // the count, after the archive header
  const Binary data(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return {InterfaceEntry{BaseString("IID_Config::Provider"), data},
          InterfaceEntry{BaseString("IID_BaseFace"), Binary()}};
}

// The providers need hand-written entries because their face lists carry mount data; the other
// classes have theirs made from the Faces alias.
const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<Device>("CID_CfgTest::Device"),
    MakeClassTableEntry<TemplateSet>("CID_CfgTest::TemplateSet"),
    MakeClassTableEntry<Plain>("CID_CfgTest::Plain"),
    ClassTableEntry{"CID_CfgTest::Pairs", &PairsFaces, [] { return ModuleObject<Pairs>::CreateFace(); },
                    nullptr},
    ClassTableEntry{"CID_CfgTest::Loop", &LoopFaces, [] { return ModuleObject<Loop>::CreateFace(); },
                    nullptr},
    ClassTableEntry{"CID_CfgTest::BadMount", &BadMountFaces,
                    [] { return ModuleObject<BadMount>::CreateFace(); }, nullptr},
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)
