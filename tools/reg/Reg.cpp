// The commands of reg, the registry store from the command line:
//   reg query  KEY [/v NAME | /ve]
//   reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve] [/f]
//   reg export KEY FILE
//   reg import FILE
// KEY is HKLM\... or HKCU\... (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER).
// Exit status 0 on success, 1 when the work fails (with a message on stderr), 2
// for a bad command line.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Reg.h"
#include "cli.h"
#include "plat/ascii.h"
#include "plat/error.h"
#include "plat/regkey.h"

using namespace plat;

namespace {

constexpr const char* kHeader = "FENMARK REGISTRY 1";
constexpr long kMaxKeyDepth = 512;  // as deep as the store keeps keys

std::string ErrText(long code) {
  // The store's "file not found" is about a key or value here.
  if (code == ERROR_FILE_NOT_FOUND) return "not found";
  const char* t = SystemErrorMessage(static_cast<uint32_t>(code));
  return std::string(t ? t : "Unknown error.") + " (error " + std::to_string(code) + ")";
}

// A failure of the operation.
[[noreturn]] void Throw(const std::string& msg) { throw fmcli::Failure(msg); }
// A mistake in the command line.
[[noreturn]] void Misuse(const std::string& msg) { throw fmcli::UsageError(msg); }

void Check(long code, const std::string& what) {
  if (code) Throw(what + ": " + ErrText(code));
}

// A change the store's file did not take (a full disk, a failed write)
// also names that file.
void CheckWrite(long code, const std::string& what, HKEY root) {
  if (code == ERROR_DISK_FULL || code == ERROR_CANTWRITE || code == ERROR_WRITE_PROTECT)
    Throw(what + ": cannot write " + RegHivePath(root) + ": " + ErrText(code));
  Check(code, what);
}

struct KeyPath {
  HKEY root = nullptr;
  std::string rootName;  // long form, as printed
  std::string sub;       // below the root, may be empty
  std::string Full() const { return sub.empty() ? rootName : rootName + "\\" + sub; }
};

// Levels below the hive's root: "Software\\A" is 2.
size_t Depth(const std::string& sub) {
  return sub.empty() ? 0 : 1 + static_cast<size_t>(std::count(sub.begin(), sub.end(), '\\'));
}

KeyPath ParseKey(const std::string& text) {
  size_t slash = text.find('\\');
  std::string head = text.substr(0, slash);
  KeyPath k;
  if (plat::AsciiEqualNoCase(head, "HKLM") || plat::AsciiEqualNoCase(head, "HKEY_LOCAL_MACHINE")) {
    k.root = HKEY_LOCAL_MACHINE;
    k.rootName = "HKEY_LOCAL_MACHINE";
  } else if (plat::AsciiEqualNoCase(head, "HKCU") || plat::AsciiEqualNoCase(head, "HKEY_CURRENT_USER")) {
    k.root = HKEY_CURRENT_USER;
    k.rootName = "HKEY_CURRENT_USER";
  } else {
    Misuse("invalid key name '" + text + "': it must start with HKLM\\ or HKCU\\");
  }
  if (slash != std::string::npos) k.sub = text.substr(slash + 1);
  while (!k.sub.empty() && k.sub.back() == '\\') k.sub.pop_back();
  return k;
}

const struct {
  const char* name;
  uint32_t type;
} kTypes[] = {{"REG_NONE", REG_NONE},     {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ},
              {"REG_BINARY", REG_BINARY}, {"REG_DWORD", REG_DWORD}, {"REG_MULTI_SZ", REG_MULTI_SZ}};

std::string TypeName(uint32_t type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.name;
  return "REG_TYPE_" + std::to_string(type);
}

std::string Hex(const std::string& d, const char* sep) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < d.size(); ++i) {
    if (i && *sep) out += sep;
    snprintf(b, sizeof b, *sep ? "%02x" : "%02X", static_cast<unsigned char>(d[i]));
    out += b;
  }
  return out;
}

// Text for `reg query`.
std::string Show(uint32_t type, const std::string& d) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return std::string(d.c_str(), strnlen(d.c_str(), d.size()));
    case REG_MULTI_SZ: {
      std::string out;
      size_t pos = 0;
      while (pos < d.size() && d[pos]) {
        size_t end = d.find('\0', pos);
        if (end == std::string::npos) end = d.size();
        if (!out.empty()) out += "\\0";
        out += d.substr(pos, end - pos);
        pos = end + 1;
      }
      return out;
    }
    case REG_DWORD:
      if (d.size() == 4) {
        uint32_t v;
        memcpy(&v, d.data(), 4);
        char b[16];
        snprintf(b, sizeof b, "0x%x", v);
        return b;
      }
      [[fallthrough]];
    default:
      return Hex(d, "");
  }
}

uint32_t ParseType(const std::string& t) {
  for (const auto& e : kTypes)
    if (plat::AsciiEqualNoCase(t, e.name) && e.type != REG_NONE) return e.type;
  Misuse("unknown type '" + t + "' (use REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD or REG_BINARY)");
}

bool HexDigit(char c, int* v) {
  if (c >= '0' && c <= '9')
    *v = c - '0';
  else if (c >= 'a' && c <= 'f')
    *v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    *v = c - 'A' + 10;
  else
    return false;
  return true;
}

std::string ParseData(uint32_t type, const std::string& text) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return text + std::string(1, '\0');
    case REG_MULTI_SZ: {
      std::string out;
      size_t pos = 0;
      while (!text.empty()) {
        size_t end = text.find("\\0", pos);
        out += text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        out += '\0';
        if (end == std::string::npos) break;
        pos = end + 2;
      }
      out += '\0';
      return out;
    }
    case REG_DWORD: {
      const uint32_t d =
          static_cast<uint32_t>(fmcli::ParseUnsigned("REG_DWORD data", text, 0xffffffffu, true));
      return std::string(reinterpret_cast<const char*>(&d), 4);
    }
    case REG_BINARY: {
      if (text.size() % 2) Misuse("binary data needs an even number of hex digits");
      std::string out;
      for (size_t i = 0; i < text.size(); i += 2) {
        int hi, lo;
        if (!HexDigit(text[i], &hi) || !HexDigit(text[i + 1], &lo)) Misuse("'" + text + "' is not hex data");
        out += static_cast<char>(hi * 16 + lo);
      }
      return out;
    }
  }
  Misuse("unsupported type");
}

void OpenKey(const KeyPath& k, uint32_t access, RegKey* out) {
  Check(out->Open(k.root, k.sub.c_str(), access), k.Full());
}

struct Value {
  std::string name;
  uint32_t type;
  std::string data;
};

// What the store refuses as damage: a row planted in a file (a key that
// closes a loop, a value whose bytes no longer match). The rest of the tree
// stays readable, so a walk given a count (the export) leaves that entry
// out, says so and goes on; without one it is a failure.
// A store damaged at every entry would be walked, one message each, for as
// long as it has rows: past this many the walk stops.
constexpr size_t kMaxDamagedEntries = 100;

bool Damaged(long rc, const std::string& what, size_t* damaged) {
  if (rc != ERROR_REGISTRY_CORRUPT || !damaged) return false;
  if (*damaged >= kMaxDamagedEntries)
    Throw(what + ": more than " + std::to_string(kMaxDamagedEntries) +
          " damaged keys or values; the registry is too damaged to export");
  fprintf(stderr, "reg: %s: %s; left out\n", what.c_str(), ErrText(rc).c_str());
  ++*damaged;
  return true;
}

std::vector<Value> Values(const RegKey& k, const std::string& shown, size_t* damaged = nullptr) {
  Check(k.QueryKeyInfo(nullptr, nullptr, nullptr, nullptr, nullptr), shown + ": reading the key");
  std::vector<Value> out;
  for (uint32_t i = 0;; ++i) {
    RegValue v;
    const long rc = k.ValueAt(i, &v);
    if (rc == ERROR_NO_MORE_ITEMS) return out;
    if (Damaged(rc, shown + ": reading values", damaged)) continue;
    Check(rc, shown + ": reading values");
    out.push_back(Value{v.name, v.type, std::string(v.data.begin(), v.data.end())});
  }
}

std::vector<std::string> Subkeys(const RegKey& k, const std::string& shown, size_t* damaged = nullptr) {
  std::vector<std::string> out;
  for (uint32_t i = 0;; ++i) {
    std::string s;
    const long rc = k.SubKeyAt(i, &s);
    if (rc == ERROR_NO_MORE_ITEMS) return out;
    if (Damaged(rc, shown + ": reading subkeys", damaged)) continue;
    Check(rc, shown + ": reading subkeys");
    out.push_back(std::move(s));
  }
}

void PrintValue(const Value& v) {
  printf("    %s    %s    %s\n", v.name.empty() ? "(Default)" : v.name.c_str(), TypeName(v.type).c_str(),
         Show(v.type, v.data).c_str());
}

// Options after KEY: /v NAME, /ve, /t TYPE, /d DATA, /f.
struct Options {
  bool hasName = false;
  std::string name;
  bool hasType = false;
  std::string type;
  bool hasData = false;
  std::string data;
};

Options ParseOptions(const std::vector<std::string>& args, size_t from, const char* allowed) {
  Options o;
  for (size_t i = from; i < args.size(); ++i) {
    std::string a = args[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) Misuse("option " + a + " needs a value");
      return args[++i];
    };
    std::string flag = a.size() > 1 && (a[0] == '/' || a[0] == '-') ? a.substr(1) : "";
    flag = plat::AsciiLower(flag);
    if (flag.empty() || !strstr(allowed, (" " + flag + " ").c_str())) throw fmcli::UnknownArgument(a);
    if (flag == "v")
      o.hasName = true, o.name = next();
    else if (flag == "ve")
      o.hasName = true, o.name.clear();
    else if (flag == "t")
      o.hasType = true, o.type = next();
    else if (flag == "d")
      o.hasData = true, o.data = next();
  }
  return o;
}

int Query(const std::vector<std::string>& args) {
  if (args.size() < 2) Misuse("query needs a key");
  KeyPath kp = ParseKey(args[1]);
  Options o = ParseOptions(args, 2, " v ve ");
  RegKey k;
  OpenKey(kp, KEY_READ, &k);
  printf("%s\n", kp.Full().c_str());
  if (o.hasName) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::string what = "value '" + (o.name.empty() ? std::string("(Default)") : o.name) + "'";
    Check(k.ReadValue(o.name.c_str(), &type, &data), what);
    PrintValue(Value{o.name, type, std::string(data.begin(), data.end())});
    return 0;
  }
  for (const Value& v : Values(k, kp.Full())) PrintValue(v);
  auto subs = Subkeys(k, kp.Full());
  if (!subs.empty()) printf("\n");
  for (const auto& s : subs) printf("%s\\%s\n", kp.Full().c_str(), s.c_str());
  return 0;
}

int Add(const std::vector<std::string>& args) {
  if (args.size() < 2) Misuse("add needs a key");
  KeyPath kp = ParseKey(args[1]);
  Options o = ParseOptions(args, 2, " v ve t d f ");
  if ((o.hasType || o.hasData) && !o.hasName) o.hasName = true;  // the default value
  uint32_t type = o.hasType ? ParseType(o.type) : REG_SZ;
  std::string data = o.hasName ? ParseData(type, o.data) : std::string();
  RegKey k;
  CheckWrite(k.Create(kp.root, kp.sub.c_str(), KEY_ALL_ACCESS), kp.Full(), kp.root);
  if (o.hasName)
    CheckWrite(k.WriteValue(o.name.c_str(), type, data.data(), static_cast<uint32_t>(data.size())),
               kp.Full() + ": value '" + o.name + "'", kp.root);
  printf("The operation completed successfully.\n");
  return 0;
}

// Deletes the key and everything below it, deepest keys first. Like the
// export, the walk keeps its own stack, holds one name a level and goes no
// deeper than the store creates keys: a deeper tree can only have been
// planted in the file, and it is left whole with a message. Each level
// deletes its first subkey until none is left, so keys added meanwhile go
// too and nothing is listed up front.
void DeleteTree(const KeyPath& kp) {
  struct Frame {
    RegKey key;
    std::string name;  // below the frame under it; the whole path for the first
  };
  std::vector<Frame> stack;
  std::string path = kp.Full();  // the full name of the key on top of the stack
  const size_t topDepth = Depth(kp.sub);
  Frame top;
  Check(top.key.Open(kp.root, kp.sub.c_str(), KEY_READ), path);
  top.name = kp.sub;
  stack.push_back(std::move(top));
  while (!stack.empty()) {
    Frame& f = stack.back();
    std::string s;
    long rc = f.key.SubKeyAt(0, &s);
    if (rc == 0) {
      if (topDepth + stack.size() > static_cast<size_t>(kMaxKeyDepth))
        Throw(path + ": more than " + std::to_string(kMaxKeyDepth) +
              " levels deep; it and the keys above it are kept");
      Frame sub;
      Check(sub.key.Open(f.key.Get(), s.c_str(), KEY_READ), path + "\\" + s);
      sub.name = std::move(s);
      path += "\\" + sub.name;
      stack.push_back(std::move(sub));
      continue;
    }
    if (rc != ERROR_NO_MORE_ITEMS) Check(rc, path + ": reading subkeys");
    std::string name = std::move(f.name);
    f.key.Close();
    stack.pop_back();
    HKEY parent = stack.empty() ? kp.root : stack.back().key.Get();
    CheckWrite(RegDeleteKey(parent, name.c_str()), path, kp.root);
    if (!stack.empty()) path.resize(path.size() - name.size() - 1);
  }
}

int Delete(const std::vector<std::string>& args) {
  if (args.size() < 2) Misuse("delete needs a key");
  KeyPath kp = ParseKey(args[1]);
  Options o = ParseOptions(args, 2, " v ve f ");
  if (o.hasName) {
    RegKey k;
    OpenKey(kp, KEY_ALL_ACCESS, &k);
    CheckWrite(k.DeleteValue(o.name.c_str()), kp.Full() + ": value '" + o.name + "'", kp.root);
  } else {
    if (kp.sub.empty()) Throw("a hive's root key cannot be deleted");
    DeleteTree(kp);
  }
  printf("The operation completed successfully.\n");
  return 0;
}

// ---- export / import -----------------------------------------------------------

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool PlainString(const std::string& d) {
  if (d.empty() || d.back() != '\0') return false;
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (static_cast<unsigned char>(d[i]) < 0x20) return false;
  return true;
}

void ExportValues(std::ostream& out, const RegKey& k, const std::string& shown, size_t* damaged) {
  out << "\n[" << shown << "]\n";
  for (const Value& v : Values(k, shown, damaged)) {
    out << (v.name.empty() ? std::string("@") : Quote(v.name)) << "=";
    if (v.type == REG_SZ && PlainString(v.data)) {
      out << Quote(v.data.substr(0, v.data.size() - 1));
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      uint32_t n;
      memcpy(&n, v.data.data(), 4);
      char b[16];
      snprintf(b, sizeof b, "%08x", n);
      out << "dword:" << b;
    } else if (v.type == REG_BINARY) {
      out << "hex:" << Hex(v.data, ",");
    } else {
      out << "hex(" << v.type << "):" << Hex(v.data, ",");
    }
    out << "\n";
  }
}

// Each key, then its subkeys in order, depth first. The walk keeps its own
// stack, so a deep tree costs heap, not the program's stack; it goes no deeper
// than the store creates keys (a deeper tree can only have been planted in
// the file), and each level keeps its own name only, so memory grows with the
// depth, not with its square. Returns the number of keys left out for their
// depth; damaged entries left out are counted in damaged.
size_t ExportTree(std::ostream& out, RegKey top, size_t topDepth, const std::string& shown, size_t* damaged) {
  struct Frame {
    RegKey key;  // closed when the walk leaves it
    std::string name;
    std::vector<std::string> subs;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  std::string path = shown;  // the full name of the key on top of the stack
  size_t leftOut = 0;
  auto enter = [&](RegKey key, std::string name) {
    ExportValues(out, key, path, damaged);
    Frame f;
    f.key = std::move(key);
    f.name = std::move(name);
    if (topDepth + stack.size() < static_cast<size_t>(kMaxKeyDepth)) {
      f.subs = Subkeys(f.key, path, damaged);
    } else if (!Subkeys(f.key, path, damaged).empty()) {
      fprintf(stderr, "reg: %s: more than %ld levels deep; its subkeys are left out\n", path.c_str(),
              kMaxKeyDepth);
      ++leftOut;
    }
    stack.push_back(std::move(f));
  };
  enter(std::move(top), std::string());
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.subs.size()) {
      path.resize(path.size() - (stack.size() > 1 ? f.name.size() + 1 : 0));
      stack.pop_back();
      continue;
    }
    std::string s = f.subs[f.next++];
    RegKey sub;
    Check(sub.Open(f.key.Get(), s.c_str(), KEY_READ), path + "\\" + s);
    path += "\\" + s;
    enter(std::move(sub), std::move(s));
  }
  return leftOut;
}

int Export(const std::vector<std::string>& args) {
  if (args.size() != 3) Misuse("export needs a key and a file");
  KeyPath kp = ParseKey(args[1]);
  RegKey k;
  OpenKey(kp, KEY_READ, &k);
  // Written to a temporary file first, so a failure leaves no half file; the
  // text goes out as the walk makes it, not held whole in memory.
  std::string tmp = args[2] + ".tmp";
  size_t leftOut = 0;
  size_t damaged = 0;
  try {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) Throw("cannot write '" + args[2] + "': " + strerror(errno));
    f << kHeader << "\n";
    leftOut = ExportTree(f, std::move(k), Depth(kp.sub), kp.Full(), &damaged);
    f.close();
    if (!f) Throw("cannot write '" + args[2] + "': " + strerror(errno));
  } catch (...) {
    remove(tmp.c_str());
    throw;
  }
  if (rename(tmp.c_str(), args[2].c_str()) != 0) {
    int err = errno;
    remove(tmp.c_str());
    Throw("cannot write '" + args[2] + "': " + strerror(err));
  }
  // The file holds all the rest; the status still tells that it is not whole.
  if (leftOut) Throw("exported, but " + std::to_string(leftOut) + " key(s) too deep to export were left out");
  if (damaged)
    Throw("exported, but " + std::to_string(damaged) + " damaged key(s) or value(s) were left out");
  printf("The operation completed successfully.\n");
  return 0;
}

// Reads a quoted string at s[*pos] (which must be '"').
bool ReadQuoted(const std::string& s, size_t* pos, std::string* out) {
  if (*pos >= s.size() || s[*pos] != '"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (++i >= s.size()) return false;
      *out += s[i];
    } else if (s[i] == '"') {
      *pos = i + 1;
      return true;
    } else {
      *out += s[i];
    }
  }
  return false;
}

bool ReadHexList(const std::string& s, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < s.size()) {
    int hi, lo;
    if (i + 1 >= s.size() || !HexDigit(s[i], &hi) || !HexDigit(s[i + 1], &lo)) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
    if (i < s.size()) {
      if (s[i] != ',') return false;
      ++i;
      if (i == s.size()) return false;
    }
  }
  return true;
}

int Import(const std::vector<std::string>& args) {
  if (args.size() != 2) Misuse("import needs a file");
  std::ifstream f(args[1], std::ios::binary);
  if (!f) Throw("cannot read '" + args[1] + "': " + strerror(errno));
  std::string line;
  int lineNo = 0;
  auto bad = [&](const std::string& why) { Throw(args[1] + ":" + std::to_string(lineNo) + ": " + why); };
  bool header = false;
  RegKey cur;
  std::string curName;
  HKEY curRoot = nullptr;
  while (std::getline(f, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (!header) {
      if (line != kHeader) bad("not a registry export (first line must be '" + std::string(kHeader) + "')");
      header = true;
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') bad("a key line must end with ']'");
      curName = line.substr(1, line.size() - 2);
      KeyPath kp;
      try {
        kp = ParseKey(curName);
      } catch (const fmcli::UsageError& e) {
        bad(e.what());  // a fault of the file, not of the command line
      }
      // Refused here with a plain reason; the store refuses such keys too.
      if (!kp.sub.empty() && std::count(kp.sub.begin(), kp.sub.end(), '\\') + 1 > kMaxKeyDepth)
        bad("key path deeper than " + std::to_string(kMaxKeyDepth) + " levels: refused");
      CheckWrite(cur.Create(kp.root, kp.sub.c_str(), KEY_ALL_ACCESS), kp.Full(), kp.root);
      curRoot = kp.root;
      continue;
    }
    if (!cur) bad("a value before any [key] line");
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else if (!ReadQuoted(line, &pos, &name)) {
      bad("a value name must be \"quoted\" or @");
    }
    if (pos >= line.size() || line[pos] != '=') bad("'=' expected after the value name");
    std::string rest = line.substr(pos + 1);
    uint32_t type = REG_NONE;
    std::string data;
    if (!rest.empty() && rest[0] == '"') {
      size_t p = 0;
      if (!ReadQuoted(rest, &p, &data) || p != rest.size()) bad("badly quoted string");
      type = REG_SZ;
      data += '\0';
    } else if (rest.rfind("dword:", 0) == 0) {
      std::string digits = rest.substr(6);
      int v;
      if (digits.size() != 8) bad("dword: needs 8 hex digits");
      for (char c : digits)
        if (!HexDigit(c, &v)) bad("dword: needs 8 hex digits");
      uint32_t n = static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16));
      type = REG_DWORD;
      data.assign(reinterpret_cast<const char*>(&n), 4);
    } else if (rest.rfind("hex:", 0) == 0) {
      type = REG_BINARY;
      if (!ReadHexList(rest.substr(4), &data)) bad("hex: needs comma-separated byte pairs");
    } else if (rest.rfind("hex(", 0) == 0) {
      size_t close = rest.find("):");
      if (close == std::string::npos) bad("hex(TYPE): expected");
      std::string t = rest.substr(4, close - 4);
      char* end = nullptr;
      errno = 0;
      unsigned long v = strtoul(t.c_str(), &end, 10);
      if (t.empty() || *end || errno || v > 0xffffffffUL) bad("bad type number in hex(TYPE)");
      type = static_cast<uint32_t>(v);
      if (!ReadHexList(rest.substr(close + 2), &data)) bad("hex(TYPE): needs comma-separated byte pairs");
    } else {
      bad("unknown value form");
    }
    CheckWrite(cur.WriteValue(name.c_str(), type, data.data(), static_cast<uint32_t>(data.size())),
               curName + ": value '" + name + "'", curRoot);
  }
  if (!header) Throw(args[1] + ": not a registry export (empty file)");
  printf("The operation completed successfully.\n");
  return 0;
}

}  // namespace

namespace regtool {

int Reg(const std::vector<std::string>& args) {
  if (args.empty()) Misuse("a command is needed: query, add, delete, export or import");
  std::string cmd = args[0];
  cmd = plat::AsciiLower(cmd);
  if (cmd == "query") return Query(args);
  if (cmd == "add") return Add(args);
  if (cmd == "delete") return Delete(args);
  if (cmd == "export") return Export(args);
  if (cmd == "import") return Import(args);
  Misuse("unknown command '" + args[0] + "'");
}

}  // namespace regtool
