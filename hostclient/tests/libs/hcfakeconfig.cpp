// A configuration manager whose "/Servers/TokenServers" children a test
// sets (in any order, which the real store would sort), and text helpers
// whose creation a test can make fail.
#include <string>
#include <vector>
#include "ConfigManager.h"
#include "Error.h"
#include "PluginExports.h"

namespace {

// Keeps one list of children for the whole library, shared by the exported functions and every
// FakeManager, so what a test sets is what the locator's manager reads. HcFakeConfigSet replaces
// the list, GetChildren hands it out as nodes in the same order, SetNode and RemoveChildren edit
// it, and HcFakeConfigGet turns it back into lines. Nothing locks the list, so tests must not
// change it while another thread reads it.
struct Child {
  std::string name;
  // Tells a node without a "Servers" value from one whose value is empty: "NAME" gives false,
  // "NAME=" gives true with empty servers.
  bool hasServers;
  std::string servers;
};
std::vector<Child> gChildren;
bool gFailUtils = false;
int gUtilsMade = 0;

class FakeManager : public Config::Manager {
 public:
  using Faces = FaceList<Config::Manager>;
  void GetChildren(const BaseString& path, std::vector<Config::NodeInfo>& children, uint32_t) override {
    children.clear();
    // The match is exact; another path yields no children rather than an error.
    if (std::string(path.c_str()) != "/Servers/TokenServers") return;
    for (const Child& c : gChildren) {
      Config::NodeInfo n;
      n.path = BaseString(("/Servers/TokenServers/" + c.name).c_str());
      if (c.hasServers) n.data.SetString(BaseString("Servers"), BaseString(c.servers.c_str()));
      children.push_back(n);
    }
  }
  std::vector<BaseString> ListNodes(const BaseString&, uint32_t) override { return {}; }
  bool NodeExists(const BaseString&, uint32_t) override { return false; }
  void GetNode(Config::NodeInfo&, const BaseString&, uint32_t) override { Refuse(); }
  FacePtr<BaseFace> CreateNodeObject(const BaseString&, const BaseString&, const BaseString&,
                                     uint32_t) override {
    Refuse();
  }
  // The servers section only, as the servers wizard writes it.
  void SetNode(const BaseString& path, const Config::NodeInfo& node) override {
    const std::string p(path.c_str());
    const std::string parent = "/Servers/TokenServers/";
    // Refuse throws, so the substr below runs only on a path with this prefix:
    // "/Servers/TokenServers/CORP" becomes "CORP".
    if (p.compare(0, parent.size(), parent) != 0) Refuse();
    const bool has = node.data.GetType(BaseString("Servers")) == Properties::TYPE_STRING;
    // Appends without looking for the name, so writing the same node twice leaves two children
    // unless RemoveChildren ran between.
    gChildren.push_back(
        {p.substr(parent.size()), has, has ? node.data.GetString(BaseString("Servers")).c_str() : ""});
  }
  void RemoveChildren(const BaseString& path) override {
    if (std::string(path.c_str()) != "/Servers/TokenServers") Refuse();
    gChildren.clear();
  }
  void DeleteNode(const BaseString&) override { Refuse(); }
  std::vector<BaseString> RegisterAll() override { return {}; }

 private:
  [[noreturn]] static void Refuse() { throw Error(ERROR_GENERAL, BaseString("not in the fake")); }
};

class FakeUtils : public Config::Utils {
 public:
  using Faces = FaceList<Config::Utils>;
  FakeUtils() {
    // Thrown before the count goes up, so gUtilsMade counts only the helpers that were really
    // made.
    if (gFailUtils) throw Error(ERROR_GENERAL, BaseString("Utils refused."));
    ++gUtilsMade;
  }
  BaseString Encode(const BaseString& text, const BaseString&) override { return text; }
  BaseString Decode(const BaseString& text) override { return text; }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FakeManager>("CID_Config::Manager"),
    MakeClassTableEntry<FakeUtils>("CID_Config::Utils"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 0)

// Lines "NAME" (no "Servers" value) or "NAME=host;host".
PLUGIN_EXPORT void HcFakeConfigSet(const std::vector<std::string>& lines, bool failUtils) {
  gChildren.clear();
  for (const std::string& l : lines) {
    // Only the first '=' splits: "B=b1;b2" becomes name "B" with servers "b1;b2", and the
    // semicolons stay for the locator to split.
    const size_t eq = l.find('=');
    if (eq == std::string::npos)
      gChildren.push_back({l, false, ""});
    else
      gChildren.push_back({l.substr(0, eq), true, l.substr(eq + 1)});
  }
  gFailUtils = failUtils;
}

// The children as lines of HcFakeConfigSet, in order.
PLUGIN_EXPORT std::vector<std::string> HcFakeConfigGet() {
  std::vector<std::string> lines;
  for (const Child& c : gChildren) lines.push_back(c.hasServers ? c.name + "=" + c.servers : c.name);
  return lines;
}

// HcFakeConfigSet does not reset this count, so compare the values before and after a step.
PLUGIN_EXPORT int HcFakeConfigUtilsMade() { return gUtilsMade; }
