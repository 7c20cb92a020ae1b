// The configuration manager ("CID_Config::Manager") and its text helpers
// ("CID_Config::Utils"), with the proxies and stubs of their interfaces.
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Archive.h"
#include "ClassManager.h"
#include "ConfigManager.h"
#include "ConfigProxies.h"
#include "ConfigStore.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PluginExports.h"
#include "Trace.h"
#include "plat/ascii.h"
#include "plat/caller.h"

TRACE_MODULE("config");

namespace config {

namespace {

constexpr uint32_t kMaxMountPaths = 64;
constexpr uint32_t kIdleSeconds = 300;  // before an unused library may be unloaded
constexpr int kMaxProviderNesting = 16;
// Counts the ProviderCall objects alive on this thread, whichever manager made them; nested calls
// stay on one thread, so no lock is needed.
thread_local int gNesting = 0;

BaseString Text(const std::string& s) { return BaseString(s.c_str()); }

std::vector<BaseString> ToBase(const Components& c) {
  std::vector<BaseString> out;
  out.reserve(c.size());
  for (const std::string& s : c) out.push_back(Text(s));
  return out;
}

// Path components are compared without regard to ASCII case, so a mount point also catches paths
// that are spelled with other capitals.
bool SameComponent(const std::string& a, const std::string& b) { return plat::AsciiEqualNoCase(a, b); }

// True when prefix names path or a place above it.
bool StartsWith(const Components& path, const Components& prefix) {
  // Equal paths match, and an empty prefix, the root, matches any path.
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!SameComponent(path[i], prefix[i])) return false;
  return true;
}

// One provider class may appear in several of these, one for each path in its mount data.
struct MountPoint {
  Components at;
  BaseString classId;
};

// The mount paths in a provider's interface data: an archive holding a u32
// count and that many path strings. Plug-ins write it, so it is checked like
// any other input; a malformed list mounts nothing.
std::vector<Components> ParseMountData(const BaseString& classId, const Binary& data) {
  std::vector<Components> out;
  try {
    ReadArchive archive(data);
    uint32_t count = 0;
    archive >> count;
    // Checked before the loop so that a false count cannot drive it. At least 4 bytes are expected
    // for each path: a count of 10 with 39 bytes left is refused, since 40 > 39.
    if (count > kMaxMountPaths || uint64_t{count} * 4 > archive.GetRemaining())
      throw Error(ERROR_ARCHIVE_INVALID, FormatMessageString("%1!u! mount paths", count));
    for (uint32_t i = 0; i < count; ++i) {
      BaseString path;
      archive.ReadString(path);
      Components c = SplitPath(path);
      // A mount point at the root would be a prefix of every path and so hide the whole store.
      if (c.empty()) throw Error(ERROR_CONFIG_PATH, BaseString("The root cannot be a mount point."));
      out.push_back(std::move(c));
    }
    if (archive.GetRemaining() != 0)
      throw Error(ERROR_ARCHIVE_INVALID, BaseString("bytes after the mount paths"));
  } catch (const Error& e) {
    TRACE(1, "The mount data of '%s' are not valid, nothing mounted: %s", classId.c_str(),
          e.Format().c_str());
    // All or nothing: when the third path is bad, the two already read are dropped as well.
    out.clear();
  }
  return out;
}

// A provider's answer must be one path component.
std::string CheckId(const BaseString& id, const std::string& parent) {
  // If SplitPath throws, c stays empty and the size test below fails, so the caller gets the error
  // that names the provider's place. Comparing the component with the id also refuses an id that
  // SplitPath would change.
  Components c;
  try {
    c = SplitPath(id);
  } catch (const Error&) {
  }
  if (c.size() != 1 || c[0] != id.c_str())
    throw Error(
        ERROR_CONFIG_PATH,
        FormatMessageString("The provider of '%1' answered the node id '%2', which is no path component.",
                            parent.c_str(), id.c_str()));
  return c[0];
}

// Joins the stored configuration tree with subtrees served by provider plug-ins. Methods that take
// a path split it and ask Route: a path at or below a mount point goes to a provider created for
// that one operation, with the path cut down to the part below the mount point; other paths go to
// mStore.
class ManagerImpl : public Config::Manager {
 public:
  using Faces = FaceList<Config::Manager>;
  using Config::Manager::GetNode;

  // The result is built in a local list and swapped in at the end, so an exception leaves the
  // caller's list unchanged. A mount point among the children is read through its own provider, so
  // a provider that fails makes the whole call fail.
  void GetChildren(const BaseString& path, std::vector<Config::NodeInfo>& children, uint32_t) override {
    const Components at = SplitPath(path);
    std::vector<Config::NodeInfo> out;
    if (const auto routed = Route(at)) {
      ProviderCall p(*this, routed->mount);
      for (const Components& below : ProviderChildren(*p, *routed))
        out.push_back(ProviderNode(*p, routed->mount, below));
    } else {
      for (const Child& c : StoreChildren(at)) {
        if (c.mount) {
          ProviderCall p(*this, *c.mount);
          out.push_back(ProviderNode(*p, *c.mount, {}));
          continue;
        }
        Config::NodeInfo node;
        if (mStore.Read(c.path, &node)) out.push_back(node);  // else removed meanwhile
      }
    }
    children.swap(out);
  }

  // Unlike GetChildren, this lists mount points below a store path by name alone, without creating
  // their providers.
  std::vector<BaseString> ListNodes(const BaseString& path, uint32_t) override {
    const Components at = SplitPath(path);
    std::vector<BaseString> out;
    if (const auto routed = Route(at)) {
      ProviderCall p(*this, routed->mount);
      for (const Components& below : ProviderChildren(*p, *routed))
        out.push_back(Text(JoinPath(Concat(routed->mount.at, below))));
    } else {
      for (const Child& c : StoreChildren(at)) out.push_back(Text(JoinPath(c.path)));
    }
    return out;
  }

  bool NodeExists(const BaseString& path, uint32_t) override {
    const Components at = SplitPath(path);
    if (const auto routed = Route(at)) {
      // A mount point exists because its class is registered; the provider is not asked.
      if (routed->below.empty()) return true;
      ProviderCall p(*this, routed->mount);
      return p->GetNodeType(ToBase(routed->below)) != Config::kNodeNone;
    }
    return mStore.Read(at, nullptr);
  }

  void GetNode(Config::NodeInfo& node, const BaseString& path, uint32_t) override {
    const Components at = SplitPath(path);
    if (const auto routed = Route(at)) {
      ProviderCall p(*this, routed->mount);
      // The type is asked only for nodes below the mount point; the mount point itself counts as
      // present, as in NodeExists.
      if (!routed->below.empty() && p->GetNodeType(ToBase(routed->below)) == Config::kNodeNone)
        ThrowNotFound(at);
      node = ProviderNode(*p, routed->mount, routed->below);
      return;
    }
    // Read into a local record, so the caller's node is unchanged when nothing is found.
    Config::NodeInfo read;
    if (!mStore.Read(at, &read)) ThrowNotFound(at);
    node = read;
  }

  FacePtr<BaseFace> CreateNodeObject(const BaseString& path, const BaseString& propertyName,
                                     const BaseString& location, uint32_t flags) override {
    TRACE_SCOPE(3, "CreateNodeObject %s", path.c_str());
    const Config::NodeInfo node = GetNode(path, flags);
    // The type is tested first, so a missing property or one that is not a string gives the same
    // error as an empty class name.
    if (node.data.GetType(propertyName) != Properties::TYPE_STRING ||
        node.data.GetString(propertyName, BaseString()).IsEmpty())
      throw Error(ERROR_CONFIG_NO_CLASS,
                  FormatMessageString("The configuration node '%1' names no class in '%2'.",
                                      node.path.c_str(), propertyName.c_str()));
    const BaseString classId = node.data.GetString(propertyName);
    FacePtr<BaseFace> object = CreateInstance(location, classId, BaseString(BaseFace::FaceId()));
    // Passing on the entry is optional: an object without the EntryAware interface is returned as
    // created, while one that has it receives the complete node before the caller sees the object.
    FacePtr<Config::EntryAware> aware;
    aware.QueryFaceOrNull(object);
    if (aware) aware->SetEntry(node);
    return object;
  }

  void SetNode(const BaseString& path, const Config::NodeInfo& node) override {
    const Components at = SplitPath(path);
    if (const auto routed = Route(at)) {
      ProviderCall p(*this, routed->mount);
      // The provider gets the path below its mount point, which is empty for the mount point
      // itself. The path held in the node record is not used; the path argument decides.
      p->SetData(ToBase(routed->below), node.data, node.name, node.description);
      return;
    }
    mStore.Write(at, node);
  }

  void RemoveChildren(const BaseString& path) override {
    const Components at = SplitPath(path);
    if (const auto routed = Route(at)) {
      ProviderCall p(*this, routed->mount);
      // The children are listed in full before the first is deleted, so deleting does not disturb
      // the listing. If a deletion throws, those before it stand.
      for (const Components& below : ProviderChildren(*p, *routed)) p->DeleteNode(ToBase(below));
      return;
    }
    // Only the store is changed here; providers mounted below this path are not called.
    mStore.RemoveBelow(at);
  }

  void DeleteNode(const BaseString& path) override {
    const Components at = SplitPath(path);
    if (const auto routed = Route(at)) {
      // A mount point comes from a class registration, not from a stored node, so there is nothing
      // here to delete.
      if (routed->below.empty())
        throw Error(ERROR_CONFIG_PATH,
                    FormatMessageString("The configuration node '%1' is a mount point and cannot be removed.",
                                        JoinPath(at).c_str()));
      ProviderCall p(*this, routed->mount);
      p->DeleteNode(ToBase(routed->below));
      return;
    }
    mStore.Remove(at);
  }

  // Runs the classes one after another and stops at the first failure; the paths collected until
  // then are not returned.
  std::vector<BaseString> RegisterAll() override {
    std::vector<BaseString> classes;
    GetClassMgr()->EnumClasses(BaseString(Config::SelfRegister::FaceId()), classes);
    std::vector<BaseString> paths;
    for (const BaseString& cid : classes) {
      try {
        FacePtr<Config::SelfRegister> r(cid, BaseString(""));
        for (const BaseString& p : r->Register(FacePtr<Config::Manager>(static_cast<Config::Manager*>(this))))
          paths.push_back(p);
      } catch (const Error& e) {
        // The nodes live in the machine's tree, which only an administrator
        // writes: an ordinary account is told so.
        Error error(e);
        // The layer names the class that failed, and for an ordinary account adds the likely
        // reason.
        error.AddLayer(ERROR_SAME_CODE,
                       FormatMessageString(plat::IsAdministrator()
                                               ? "The class '%1' could not register its configuration nodes."
                                               : "The class '%1' could not register its configuration nodes: "
                                                 "only an administrator may register them.",
                                           cid.c_str()));
        throw error;
      }
    }
    return paths;
  }

 private:
  // Holds a copy of the mount point, not a pointer into mMounts, because the table may be replaced
  // as soon as Route has released the lock.
  struct Routed {
    MountPoint mount;
    Components below;  // the path below the mount point
  };
  struct Child {
    Components path;
    std::optional<MountPoint> mount;  // none: a node of the store
  };

  static Components Concat(const Components& a, const Components& b) {
    Components out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  [[noreturn]] static void ThrowNotFound(const Components& at) {
    throw Error(ERROR_CONFIG_NOT_FOUND,
                FormatMessageString("The configuration node '%1' does not exist.", JoinPath(at).c_str()));
  }

  // The mount table follows the class manager's registrations.
  void RefreshMounts() {
    // Callers hold mLock. The stamp is read before the classes are listed: a registration that
    // arrives during the listing changes it again, and the next call rebuilds the table.
    const uint32_t stamp = GetClassMgr()->GetRegistrationStamp();
    if (stamp == mStamp) return;
    std::vector<BaseString> classes;
    GetClassMgr()->EnumClasses(BaseString(Config::Provider::FaceId()), classes);
    std::vector<MountPoint> mounts;
    for (const BaseString& cid : classes) {
      Binary data;
      try {
        data = GetClassMgr()->GetClassInfo(cid)->GetInterfaceData(BaseString(Config::Provider::FaceId()));
      } catch (const Error&) {
        continue;  // unregistered meanwhile
      }
      // A provider class without mount data is simply not mounted.
      if (data.IsEmpty()) continue;
      for (Components& at : ParseMountData(cid, data)) mounts.push_back(MountPoint{std::move(at), cid});
    }
    // The table and its stamp change only after the new list is complete; if building it throws,
    // the old pair stays and the next call tries again.
    mMounts.swap(mounts);
    mStamp = stamp;
  }

  // The deepest mount point at or above at.
  std::optional<Routed> Route(const Components& at) {
    // The lock covers only the lookup. Providers call back into this manager, and the mutex is not
    // recursive, so holding it during a provider call would block the thread on itself.
    std::lock_guard<std::mutex> guard(mLock);
    RefreshMounts();
    const MountPoint* best = nullptr;
    // With mount points at [A] and [A, B], the path [A, B, C] goes to [A, B] with [C] left below.
    // The comparison is strict, so of two classes mounted at the same path the first one listed
    // wins.
    for (const MountPoint& m : mMounts)
      if (StartsWith(at, m.at) && (!best || m.at.size() > best->at.size())) best = &m;
    if (!best) return std::nullopt;
    return Routed{*best, Components(at.begin() + static_cast<std::ptrdiff_t>(best->at.size()), at.end())};
  }

  // The store's nearest nodes below at, without those a mount point hides,
  // then the nearest mount points below at.
  std::vector<Child> StoreChildren(const Components& at) {
    // Works on a copy of the table so that the store is read without holding the lock.
    std::vector<MountPoint> mounts;
    {
      std::lock_guard<std::mutex> guard(mLock);
      RefreshMounts();
      mounts = mMounts;
    }
    std::vector<Child> out;
    for (Components& c : mStore.Children(at)) {
      bool hidden = false;
      // A stored node at or below a mount point cannot be reached through Route, so it is not
      // listed either.
      for (const MountPoint& m : mounts) hidden = hidden || StartsWith(c, m.at);
      if (!hidden) out.push_back(Child{std::move(c), std::nullopt});
    }
    for (const MountPoint& m : mounts) {
      // Keeps only mount points strictly below the given path.
      if (m.at.size() <= at.size() || !StartsWith(m.at, at)) continue;
      bool nearest = true;
      // A mount point lying under another one that is also below the path is left to that one:
      // from the root, with mounts at [A] and [A, B], only [A] is added.
      for (const MountPoint& o : mounts)
        if (&o != &m && o.at.size() > at.size() && o.at.size() < m.at.size() && StartsWith(m.at, o.at))
          nearest = false;
      if (nearest) out.push_back(Child{m.at, m});
    }
    return out;
  }

  // A provider made for one operation and mounted on this manager. Providers
  // call the manager back; a provider that asks for its own nodes would do so
  // without end, so the nesting on one thread is bounded.
  class ProviderCall {
   public:
    ProviderCall(ManagerImpl& manager, const MountPoint& m) {
      // Sixteen calls may be open at once on a thread; the seventeenth throws before anything is
      // counted or created.
      if (gNesting >= kMaxProviderNesting)
        throw Error(ERROR_GENERAL,
                    FormatMessageString("The provider at '%1' asks for its own nodes without end.",
                                        JoinPath(m.at).c_str()));
      ++gNesting;
      try {
        mProvider = FacePtr<Config::Provider>(m.classId, BaseString(""));
        mProvider->Mount(FacePtr<Config::Manager>(static_cast<Config::Manager*>(&manager)), ToBase(m.at));
      } catch (...) {
        // The destructor does not run when a constructor throws, so the count has to be taken back
        // here, or failed providers would use up the thread's limit.
        --gNesting;
        throw;
      }
    }
    ~ProviderCall() { --gNesting; }
    ProviderCall(const ProviderCall&) = delete;
    ProviderCall& operator=(const ProviderCall&) = delete;
    Config::Provider* operator->() const { return mProvider.Get(); }
    Config::Provider& operator*() const { return *mProvider.Get(); }

   private:
    FacePtr<Config::Provider> mProvider;
  };

  // Only the mount point and nodes of the mount point's type have subnodes:
  // a provider may answer every path with the same list (the server-passport
  // provider does), which must not make its leaves look like folders.
  static std::vector<Components> ProviderChildren(Config::Provider& p, const Routed& r) {
    std::vector<Components> out;
    if (!r.below.empty() && p.GetNodeType(ToBase(r.below)) != Config::kNodeMount) return out;
    const std::string parent = JoinPath(Concat(r.mount.at, r.below));
    for (const BaseString& id : p.GetSubnodes(ToBase(r.below))) {
      Components below = r.below;
      // The collected paths stay relative to the mount point, the form in which the provider
      // expects them back; callers put the mount path in front for display.
      below.push_back(CheckId(id, parent));
      out.push_back(std::move(below));
    }
    return out;
  }

  // A provider's node as a record. The mount point shows the provider's
  // default node, when it names one.
  static Config::NodeInfo ProviderNode(Config::Provider& p, const MountPoint& m, const Components& below) {
    Config::NodeInfo node;
    // The record keeps the path that was asked for, even when the data below come from the default
    // node.
    node.path = Text(JoinPath(Concat(m.at, below)));
    Components dataPath = below;
    if (below.empty()) {
      const BaseString def = p.GetDefault({});
      // Without a default node the mount point is shown with its path alone.
      if (def.IsEmpty()) return node;
      dataPath.push_back(CheckId(def, JoinPath(m.at)));
    }
    p.GetData(ToBase(dataPath), node.data, node.name, node.description);
    return node;
  }

  Store mStore;
  // Guards mStamp and mMounts, which belong together; mStore is used outside this lock.
  std::mutex mLock;
  uint32_t mStamp = 0;
  std::vector<MountPoint> mMounts;
};

class UtilsImpl : public Config::Utils {
 public:
  using Faces = FaceList<Config::Utils>;

  // Each character of charset, and the escape character itself, becomes
  // "%" and two upper-case hex digits.
  BaseString Encode(const BaseString& text, const BaseString& charset) override {
    // Encoded output consists of "%" and hex digits, so a set that contains those could not be
    // kept out of the result. Lower-case a to f are refused too. With the set "/", the text "a/b%"
    // becomes "a%2Fb%25".
    const std::string set = charset.c_str();
    for (char c : set)
      if (c == kEscape || std::isxdigit(static_cast<unsigned char>(c)))
        throw Error(ERROR_CONFIG_ENCODING,
                    FormatMessageString("The character set '%1' cannot be encoded away.", charset.c_str()));
    std::string out;
    for (char c : std::string(text.c_str())) {
      // The escape character is encoded whatever the set says; otherwise Decode could not tell a
      // literal "%" from the start of an escape.
      if (c == kEscape || set.find(c) != std::string::npos) {
        static const char kHex[] = "0123456789ABCDEF";
        // A plain char may be negative, and shifting it would give an index outside the digit
        // table.
        const auto b = static_cast<unsigned char>(c);
        out += kEscape;
        out += kHex[b >> 4];
        out += kHex[b & 15];
      } else {
        out += c;
      }
    }
    return Text(out);
  }

  // Needs no character set, since each escape carries its own value: "%2F" gives 2 * 16 + 15 = 47,
  // which is "/".
  BaseString Decode(const BaseString& text) override {
    const std::string in = text.c_str();
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] != kEscape) {
        out += in[i];
        continue;
      }
      // A missing digit at the end of the text counts as invalid, so "%2" is refused instead of
      // being read past its end.
      const int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
      // "%00" is refused as well: Encode reads its text up to the terminating zero and so cannot
      // produce it, and a zero byte would cut the result short.
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
        throw Error(ERROR_CONFIG_ENCODING,
                    FormatMessageString("The text '%1' was not made by Encode.", in.c_str()));
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop itself steps over the escape character.
      i += 2;
    }
    return Text(out);
  }

 private:
  static constexpr char kEscape = '%';
  // Returns -1 for anything but an upper-case hex digit, which makes Decode refuse "%2f".
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // Encode writes upper case only
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<ManagerImpl>("CID_Config::Manager"),
    MakeClassTableEntry<UtilsImpl>("CID_Config::Utils"),
};
// Proxies and stubs that let these interfaces be used across a process or similar boundary are
// listed apart from the classes, because they are created by a different function.
const ProxyStubEntry kRemotes[] = {
    MakeRemoteEntry<ManagerProxy>(),
    MakeRemoteEntry<EntryAwareProxy>(),
};

}  // namespace

}  // namespace config

PLUGIN_EXPORT void LibEnumClasses(std::vector<ClassEntry>& classes) {
  AppendClassEntries(config::kClasses, classes);
  AppendProxyStubClasses(config::kRemotes, classes);
}
PLUGIN_EXPORT void LibCreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) {
  // The library's own classes are tried first; a class id not found there is looked up among the
  // proxies and stubs.
  if (!CreateFromTable(config::kClasses, cid, out)) CreateProxyStub(config::kRemotes, cid, out);
}
// Force reduces the required idle time from 300 seconds to 0; the decision itself is left to
// Module::CanUnload.
PLUGIN_EXPORT bool LibCanUnload(bool force) { return Module::CanUnload(force ? 0u : config::kIdleSeconds); }
