/*
 * Presents pairings of biometric devices and drivers as leaf nodes one level below a mount point.
 * GetSubnodes builds an id from two encoded node paths, and GetData splits and decodes that id to
 * describe the passport and build its DSN, so both must agree on the id's format. They reach the
 * tree through the manager that Mount stores, while Register uses the manager it is given and does
 * not depend on Mount. The default passport is stored on the driver node, not in this object.
 */
#include "ConfigProvider.h"

#include "Archive.h"
#include "ClassEntry.h"
#include "Common.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "Trace.h"

TRACE_MODULE("ConfigProvider");

namespace passvault {

namespace {

constexpr const char kDriverNode[] = "/Driver/Passport/ServerPassport";
constexpr const char kMountPoint[] = "/Passport/ServerPassport";
// Passed to Encode for both halves of an id. The paths contain slashes, yet the id has to stand as
// a single path element, and a semicolon would end a field of the DSN that carries it.
constexpr const char kCharset[] = "/\\*;";

int Depth(const std::vector<BaseString>& path) { return static_cast<int>(path.size()); }

}  // namespace

std::vector<InterfaceEntry> ConfigProviderFaceIds() {
  std::vector<InterfaceEntry> list = FaceIdsOf<ConfigProvider>();
  Binary mount;
  WriteArchive archive(mount);
  archive << uint32_t{1} << S(kMountPoint);
  list.push_back(InterfaceEntry{S(Config::Provider::FaceId()), mount});
  return list;
}

// Fails with an Error until Mount has run, instead of following a null pointer.
Config::Manager& ConfigProvider::Manager() {
  if (!mManager) throw Error(ERROR_GENERAL, S("The provider is not mounted."));
  return *mManager;
}

void ConfigProvider::Mount(const FacePtr<Config::Manager>& manager,
                           const std::vector<BaseString>& mountPath) {
  TRACE(3, "Mount");
  mManager = manager;
  mMountPath = mountPath;
}

// Decided by depth alone: an empty path is the mount, one element is a leaf, and ["a", "b"] is
// already kNodeNone. Whether the id names an existing pairing is not checked.
uint8_t ConfigProvider::GetNodeType(const std::vector<BaseString>& path) {
  TRACE(3, "GetNodeType %d", Depth(path));
  return path.empty() ? Config::kNodeMount : path.size() == 1 ? Config::kNodeLeaf : Config::kNodeNone;
}

bool ConfigProvider::IsEnabled(const std::vector<BaseString>& path) {
  TRACE(3, "IsEnabled %d", Depth(path));
  return true;
}

BaseString ConfigProvider::GetParent(const std::vector<BaseString>& path) {
  TRACE(3, "GetParent %d", Depth(path));
  return S(kDriverNode);
}

std::vector<BaseString> ConfigProvider::GetSubnodes(const std::vector<BaseString>& path) {
  TRACE(3, "GetSubnodes %d", Depth(path));
  // Builds the full cross product, so 2 devices and 3 drivers give 6 ids, grouped by device. If
  // either list is empty, the result is empty too.
  return Framed("Cannot get list of possible devices.", [&] {
    std::vector<Config::NodeInfo> devices;
    std::vector<Config::NodeInfo> drivers;
    Manager().GetChildren(S("/Device/Biometrics/"), devices, 0);
    FacePtr<Config::Utils> utils(S("CID_Config::Utils"), S(""));
    Manager().GetChildren(S("/Driver/Biometrics/"), drivers, 0);
    std::vector<BaseString> ids;
    for (const Config::NodeInfo& d : devices) {
      for (const Config::NodeInfo& r : drivers) {
        TRACE(3, "ident from bio %s", d.path.c_str());
        BaseString id;
        id.Format("%s|%s", utils->Encode(d.path, S(kCharset)).c_str(),
                  utils->Encode(r.path, S(kCharset)).c_str());
        ids.push_back(id);
      }
    }
    return ids;
  });
}

void ConfigProvider::GetData(const std::vector<BaseString>& path, MemoryProperties& data, BaseString& name,
                             BaseString& description) {
  TRACE(3, "GetData %d, %s", Depth(path), path.empty() ? "" : path.back().c_str());
  if (path.empty()) return;
  const BaseString id = path.back();
  const std::vector<BaseString> parts = id.Split("|");
  // An id that does not split into exactly two parts is no error: data, name and description stay
  // as the caller passed them.
  if (parts.size() != 2) return;
  FacePtr<Config::Utils> utils(S("CID_Config::Utils"), S(""));
  const BaseString device = utils->Decode(parts[0]);
  const BaseString driver = utils->Decode(parts[1]);
  const Config::NodeInfo node = Manager().GetNode(device, 0);
  name.Format("Server Passport - %s", node.name.c_str());
  description.Format("Biometric passport with server data storage. Used biometric device: %s.",
                     node.description.c_str());
  BaseString dsn;
  // PASSTYPE takes the id still encoded, while BIODEV and BIOACCESS take the decoded paths, for
  // example BIODEV=/Device/Biometrics/A; BIOACCESS=/Driver/Biometrics/B. The driver node itself is
  // not looked up.
  dsn.Format("PASSTYPE=ServerPassport/%s; REMOTE=1; BIODEV=%s; BIOACCESS=%s", id.c_str(), device.c_str(),
             driver.c_str());
  data.SetString(S("DSN"), dsn);
  data.SetString(S("ClassId"), S("CID_ServerPassportSet"));
}

void ConfigProvider::SetDefault(const std::vector<BaseString>& path, const BaseString& value) {
  TRACE(3, "SetDefault %d, %s", Depth(path), value.c_str());
  Framed("Cannot set default passport.", [&] {
    Config::NodeInfo node;
    node.path = S(kDriverNode);
    node.flag = false;
    node.data.SetString(S("DefaultPassport"), value);
    Manager().SetNode(node.path, node);
  });
}

BaseString ConfigProvider::GetDefault(const std::vector<BaseString>& path) {
  TRACE(3, "GetDefault %d", Depth(path));
  return Framed("Cannot get default passport.", [&] {
    Config::NodeInfo node;
    // A node that cannot be read means that no default is set. Manager() is called inside the try
    // as well, so before Mount this answers an empty string, whereas SetDefault throws.
    try {
      Manager().GetNode(node, S(kDriverNode), 0);
    } catch (const Error&) {
      return BaseString();
    }
    return node.data.GetString(S("DefaultPassport"), BaseString());
  });
}

// Nodes are computed from the device and driver nodes on request, so there is nothing of their own
// to write or delete.
void ConfigProvider::SetData(const std::vector<BaseString>&, const MemoryProperties&, const BaseString&,
                             const BaseString&) {
  throw Error(ERROR_PASSPORT_READ_ONLY, S("This configuration is read-only."));
}

void ConfigProvider::DeleteNode(const std::vector<BaseString>&) {
  throw Error(ERROR_PASSPORT_READ_ONLY, S("This configuration is read-only."));
}

std::vector<BaseString> ConfigProvider::Register(const FacePtr<Config::Manager>& manager) {
  TRACE(3, "Register");
  Config::NodeInfo node;
  node.path = S(kDriverNode);
  node.flag = false;
  node.name = S("Server Passport Orvane");
  node.description = S("This Orvane is storing its passports on server.");
  manager->SetNode(node.path, node);
  // Returns the path of the node just written, so the caller learns what was registered.
  return {node.path};
}

}  // namespace passvault
