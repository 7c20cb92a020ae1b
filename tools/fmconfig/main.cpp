// fmconfig: the configuration tree from the command line, through the
// configuration manager ("CID_Config::Manager") as every component sees it.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "Error.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "plat/module.h"

namespace {

constexpr fmcli::Program kProgram{
    "fmconfig",
    "usage: fmconfig list [PATH]        every node below PATH (default /), with its record\n"
    "       fmconfig get PATH           one node's record\n"
    "       fmconfig exists PATH        prints yes or no\n"
    "       fmconfig set PATH [OPTION]...\n"
    "       fmconfig remove PATH        the node and every node below it\n"
    "       fmconfig clear PATH         every node below PATH\n"
    "       fmconfig register           lets every installed class that registers\n"
    "                                   configuration nodes write them\n"
    "Options of set (the node's other values stay unless --replace is given):\n"
    "  --name TEXT  --description TEXT  --second-path TEXT  --flag 0|1\n"
    "  --string NAME=TEXT  --number NAME=N (decimal or 0x hex)  --binary NAME=HEX\n"
    "  --unset NAME  --replace\n"
    "Paths are /-separated, as /Device/Biometrics/Vorlane/Quillex. The tree lives in\n"
    "the registry store of the data root ($FENMARK_ROOT). Exit status 0 on success,\n"
    "1 when the work fails, 2 for a bad command line.\n"};

// Depth 0 is the children of the starting path, so 65 levels are listed and nodes deeper than that
// are left out.
constexpr int kMaxListDepth = 64;

void RegisterComponents() { RegisterSuiteFolder("config.so"); }

// Writes the high half of each byte first, in lower case and without separators, which is a form
// that ParseHex reads back.
std::string Hex(const Binary& b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t i = 0; i < b.GetSize(); ++i) {
    out += kDigits[b[i] >> 4];
    out += kDigits[b[i] & 15];
  }
  return out;
}

Binary ParseHex(const std::string& what, const std::string& text) {
  if (text.size() % 2 != 0) throw fmcli::UsageError(what + ": an even number of hex digits is needed");
  std::vector<uint8_t> bytes;
  // Each pair is given its own "0x", so ParseUnsigned does the digit check: "0aff" becomes the
  // bytes 10 and 255, and "zz" is a usage error. A sign inside a pair is refused too, as it then
  // follows the prefix. An empty text gives zero bytes.
  for (size_t i = 0; i < text.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(fmcli::ParseUnsigned(what, "0x" + text.substr(i, 2), 255, true)));
  return Binary(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void Print(const Config::NodeInfo& n) {
  std::printf("%s\n", n.path.c_str());
  if (!n.name.IsEmpty()) std::printf("  name: %s\n", n.name.c_str());
  if (!n.description.IsEmpty()) std::printf("  description: %s\n", n.description.c_str());
  if (!n.secondPath.IsEmpty()) std::printf("  second path: %s\n", n.secondPath.c_str());
  std::printf("  flag: %d\n", n.flag ? 1 : 0);
  for (const BaseString& name : n.data.EnumProperties()) {
    // The stored type has to pick the getter. Any type other than number or string is read as
    // binary and shown in hex; numbers are shown as unsigned decimals, so one set as 0x10 is
    // listed as 16.
    switch (n.data.GetType(name)) {
      case Properties::TYPE_NUMBER:
        std::printf("  %s = %u\n", name.c_str(), n.data.GetNumber(name));
        break;
      case Properties::TYPE_STRING:
        std::printf("  %s = \"%s\"\n", name.c_str(), n.data.GetString(name).c_str());
        break;
      default:
        std::printf("  %s = hex:%s\n", name.c_str(), Hex(n.data.GetBinary(name)).c_str());
        break;
    }
  }
}

// Prints each node before the nodes below it. The path of a child is handed back to GetChildren
// unchanged, so it has to be a complete path, not just the last part.
void List(Config::Manager& m, const BaseString& path, int depth) {
  if (depth > kMaxListDepth) return;
  std::vector<Config::NodeInfo> children;
  m.GetChildren(path, children, 0);
  for (const Config::NodeInfo& c : children) {
    Print(c);
    List(m, c.path, depth + 1);
  }
}

// NAME=VALUE with a non-empty name.
std::pair<BaseString, std::string> Assignment(const std::string& option, const std::string& text) {
  // Only the first '=' splits, so a value may contain more of them: "a=b=c" gives the name "a" and
  // the value "b=c". "a=" is accepted with an empty value.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0)
    throw fmcli::UsageError(option + " wants NAME=VALUE, not '" + text + "'");
  return {BaseString(text.substr(0, eq).c_str()), text.substr(eq + 1)};
}

// Gathers all changes in a local node and stores it once at the end, so a bad option anywhere in
// the list leaves the tree as it was.
int Set(Config::Manager& m, const BaseString& path, const std::vector<std::string>& opts) {
  Config::NodeInfo node;
  bool replace = false;
  // Looked up before the main loop because it decides whether the stored node is loaded at all,
  // wherever it stands among the options.
  for (const std::string& o : opts) replace = replace || o == "--replace";
  if (!replace && m.NodeExists(path, 0)) m.GetNode(node, path, 0);
  for (size_t i = 0; i < opts.size(); ++i) {
    const std::string& o = opts[i];
    if (o == "--replace") continue;
    if (fmcli::IsHelp(o)) throw fmcli::HelpRequested{};
    static const char* const kValued[] = {"--name",   "--description", "--second-path", "--flag",
                                          "--string", "--number",      "--binary",      "--unset"};
    bool known = false;
    for (const char* k : kValued) known = known || o == k;
    // Checked before the missing value, so that an unknown option in last place is called unknown
    // instead of being asked for a value.
    if (!known) throw fmcli::UnknownArgument(o);
    if (i + 1 >= opts.size()) throw fmcli::UsageError(o + " wants a value");
    // Takes the next argument as it stands, so "--name -x" sets the name "-x", and moves i past it
    // so that it is not read as an option.
    const std::string v = opts[++i];
    if (o == "--name") {
      node.name = BaseString(v.c_str());
    } else if (o == "--description") {
      node.description = BaseString(v.c_str());
    } else if (o == "--second-path") {
      node.secondPath = BaseString(v.c_str());
    } else if (o == "--flag") {
      node.flag = fmcli::ParseUnsigned("--flag", v, 1) != 0;
    } else if (o == "--string") {
      auto [name, value] = Assignment(o, v);
      node.data.SetString(name, BaseString(value.c_str()));
    } else if (o == "--number") {
      auto [name, value] = Assignment(o, v);
      // The UINT32_MAX limit makes the cast lossless: 5000000000 is refused instead of being cut
      // down to 32 bits.
      node.data.SetNumber(name,
                          static_cast<uint32_t>(fmcli::ParseUnsigned(o + " " + v, value, UINT32_MAX, true)));
    } else if (o == "--binary") {
      auto [name, value] = Assignment(o, v);
      node.data.SetBinary(name, ParseHex(o, value));
    } else {
      // Only --unset is left here. A new entry in kValued needs its own branch above, or its value
      // would be taken as the name of a property to delete. Options apply in order, so this also
      // removes a property set earlier on the same line.
      node.data.Delete(BaseString(v.c_str()));
    }
  }
  m.SetNode(path, node);
  return 0;
}

int Body(const std::vector<std::string>& args) {
  // Run looks for help in the first argument only; this finds it after a command too, before
  // anything is checked or registered.
  for (const std::string& a : args)
    if (fmcli::IsHelp(a)) throw fmcli::HelpRequested{};
  if (args.empty()) throw fmcli::UsageError("a command is needed");
  const std::string& cmd = args[0];
  const bool needsPath = cmd == "get" || cmd == "exists" || cmd == "set" || cmd == "remove" || cmd == "clear";
  if (!needsPath && cmd != "list" && cmd != "register") throw fmcli::UnknownArgument(cmd);
  if (needsPath && args.size() < 2) throw fmcli::UsageError(cmd + " needs a PATH");
  // The limit counts the command itself, so args[maxArgs] is the first argument too many: "get /a
  // /b" names "/b". For set it equals the actual count, which leaves the options to Set.
  const size_t maxArgs = cmd == "set" ? args.size() : cmd == "register" ? 1 : 2;
  if (args.size() > maxArgs) throw fmcli::UnknownArgument(args[maxArgs]);
  const BaseString path(args.size() > 1 ? args[1].c_str() : "/");
  try {
    RegisterComponents();
    FacePtr<Config::Manager> m(BaseString("CID_Config::Manager"), BaseString(""));
    if (cmd == "list") {
      List(*m, path, 0);
    } else if (cmd == "get") {
      Print(m->GetNode(path, 0));
    } else if (cmd == "exists") {
      // Both answers end with status 0, so a script has to read the output.
      std::printf("%s\n", m->NodeExists(path, 0) ? "yes" : "no");
    } else if (cmd == "set") {
      // The check for a PATH above guarantees two arguments, so begin() + 2 is at most end(). A
      // UsageError from Set passes the handler below and still gives status 2.
      return Set(*m, path, std::vector<std::string>(args.begin() + 2, args.end()));
    } else if (cmd == "remove") {
      m->DeleteNode(path);
    } else if (cmd == "clear") {
      m->RemoveChildren(path);
    } else {
      for (const BaseString& p : m->RegisterAll())
        if (!p.IsEmpty()) std::printf("%s\n", p.c_str());
    }
  } catch (const Error& e) {
    throw fmcli::Failure(e.Format().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Body); }
