// "CID_FileValueBagFactory": value bags of configuration files in the syntax
// of ValueBag.h. The whole file is read and checked before a bag is handed
// out, so a caller never sees half a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CountedObject.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "PluginExports.h"
#include "Trace.h"
#include "ValueBag.h"
#include "plat/ascii.h"
#include "plat/error.h"

// Turns a configuration file into a read-only tree of two levels: named sections, and in each of
// them values that are strings or 32-bit numbers. Open passes the bytes from ReadWhole to Parse
// and wraps the resulting Sections in a FileBag, whose GetSection hands out SectionBags. The bags
// of one Open share the same constant Sections, so a section stays usable after the file's bag is
// gone. Failures leave as an Error whose code tells a refused file from a missing name; a failed
// system call keeps the system's error.
TRACE_MODULE("FileValueBag");

namespace {

// A configuration file is a page of text; anything larger is no such file.
constexpr off_t kMaxFileSize = 1 << 20;

struct Entry {
  std::string name;
  Value value;
};
// Entries stay in file order, which GetNames passes on. Parse lets no two entries of a section,
// and no two sections, have names that differ only in letter case.
struct Section {
  std::string name;
  std::vector<Entry> entries;
};
using Sections = std::vector<Section>;

// Used for the lookups and for the duplicate checks alike. If the checks minded letter case,
// "Port" and "port" could both be stored and the second would never be found.
bool SameName(std::string_view a, std::string_view b) { return plat::AsciiEqualNoCase(a, b); }

// Being noreturn, it can end a method that returns a value without a return statement after it.
[[noreturn]] void Missing(const char* what, const BaseString& name) {
  BaseString text;
  text.Format("The configuration has no %s '%s'.", what, name.c_str());
  throw Error(ERROR_VALUEBAG_MISSING, text);
}

class SectionBag : public ValueBag {
 public:
  using Faces = FaceList<ValueBag>;
  // The index is used unchecked later and must be below the number of sections;
  // FileBag::GetSection passes one it has just found.
  explicit SectionBag(std::shared_ptr<const Sections> file, size_t index)
      : mFile(std::move(file)), mIndex(index) {}
  FacePtr<ValueBag> GetSection(const BaseString& name) override { Missing("section", name); }
  Value GetValue(const BaseString& name) override {
    for (const Entry& e : (*mFile)[mIndex].entries)
      if (SameName(e.name, name.c_str())) return e.value;
    Missing("value", name);
  }
  std::vector<BaseString> GetNames() override {
    std::vector<BaseString> names;
    for (const Entry& e : (*mFile)[mIndex].entries) names.emplace_back(e.name.c_str());
    return names;
  }

 private:
  std::shared_ptr<const Sections> mFile;
  size_t mIndex;
};

class FileBag : public ValueBag {
 public:
  using Faces = FaceList<ValueBag>;
  explicit FileBag(std::shared_ptr<const Sections> file) : mFile(std::move(file)) {}
  FacePtr<ValueBag> GetSection(const BaseString& name) override {
    for (size_t i = 0; i < mFile->size(); ++i)
      if (SameName((*mFile)[i].name, name.c_str())) return ModuleObject<SectionBag>::CreateObject(mFile, i);
    Missing("section", name);
  }
  // The top level holds sections only, as Parse refuses a value outside one, so no name can be
  // found here.
  Value GetValue(const BaseString& name) override { Missing("value", name); }
  std::vector<BaseString> GetNames() override {
    std::vector<BaseString> names;
    for (const Section& s : *mFile) names.emplace_back(s.name.c_str());
    return names;
  }

 private:
  std::shared_ptr<const Sections> mFile;
};

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool IsName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

// The value after "=" up to the closing ";"; false for anything else.
bool ParseValue(const std::string& text, Value& out) {
  // The ';' must be the last character, so a remark after it is refused: in "5; # five" the last
  // character is 'e'.
  if (text.size() < 2 || text.back() != ';') return false;
  const std::string v = Trimmed(text.substr(0, text.size() - 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    const std::string inner = v.substr(1, v.size() - 2);
    // There is no escape for a quote inside a string. Other characters are plain text there: "a;b"
    // in quotes keeps its semicolon, since only the last one was cut off.
    if (inner.find('"') != std::string::npos) return false;
    out = Value(BaseString(inner.c_str()));
    return true;
  }
  // UINT32_MAX, 4294967295, has ten digits. The limit keeps n far from overflowing 64 bits, and it
  // counts leading zeros too: eleven characters are refused even for the number 1.
  if (v.empty() || v.size() > 10) return false;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  // Ten digits can still be too many: 4294967296 is refused here, where the cast would make it 0.
  if (n > UINT32_MAX) return false;
  out = Value(uint32_t(n));
  return true;
}

[[noreturn]] void SyntaxError(const BaseString& path, size_t line, const char* why) {
  BaseString text;
  text.Format("The configuration file '%s' is not valid at line %zu: %s.", path.c_str(), line, why);
  throw Error(ERROR_VALUEBAG_SYNTAX, text);
}

Sections Parse(const BaseString& path, const std::string& content) {
  Sections sections;
  // Points into sections, whose elements may move when one is added. That does no harm, because a
  // section is added only while none is open and the pointer is set anew right after.
  Section* open = nullptr;
  size_t lineNo = 0;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    // Without a final newline this goes one past the size and ends the loop: in the five
    // characters of "a {", newline, "}" the second line ends at 5 and pos becomes 6.
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Checked before comments are skipped, so a NUL is refused there too. In a value it would cut
    // the text short, as the strings are handed on through c_str().
    if (line.find('\0') != std::string::npos) SyntaxError(path, lineNo, "a NUL character");
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (!open) {
      if (line.back() != '{') SyntaxError(path, lineNo, "a value outside a section");
      // "server {" gives the name "server"; a '{' alone gives an empty name, which IsName refuses.
      const std::string name = Trimmed(line.substr(0, line.size() - 1));
      if (!IsName(name)) SyntaxError(path, lineNo, "a section without a valid name");
      for (const Section& s : sections)
        if (SameName(s.name, name)) SyntaxError(path, lineNo, "a second section of the same name");
      sections.push_back(Section{name, {}});
      open = &sections.back();
      continue;
    }
    // The brace closes a section only when alone on its line; with anything after it, the line is
    // taken for a value.
    if (line == "}") {
      open = nullptr;
      continue;
    }
    // The first '=' divides the line, so a quoted value may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) SyntaxError(path, lineNo, "no '=' in a value line");
    const std::string name = Trimmed(line.substr(0, eq));
    if (!IsName(name)) SyntaxError(path, lineNo, "a value without a valid name");
    for (const Entry& e : open->entries)
      if (SameName(e.name, name)) SyntaxError(path, lineNo, "a second value of the same name");
    Value value;
    if (!ParseValue(Trimmed(line.substr(eq + 1)), value))
      SyntaxError(path, lineNo, "a value that is neither a quoted string nor a number, or no ';'");
    open->entries.push_back(Entry{name, value});
  }
  if (open) SyntaxError(path, lineNo, "a section that is not closed");
  return sections;
}

[[noreturn]] void ThrowFileError(int err, const BaseString& path) {
  Error e = MakeSystemError(plat::SetLastErrorFromErrno(err), BaseString(), true);
  BaseString text;
  text.Format("Cannot read the configuration file '%s': %s.", path.c_str(), std::strerror(err));
  e.AddLayer(ERROR_SAME_CODE, text, true);
  throw e;
}

std::string ReadWhole(const BaseString& path) {
  // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link; links among
  // the directories before it are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) ThrowFileError(errno, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may change errno.
    const int err = errno;
    ::close(fd);
    ThrowFileError(err, path);
  }
  // Asked of the open descriptor, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
    ::close(fd);
    BaseString text;
    text.Format("The configuration file '%s' is no regular file of at most %ld bytes.", path.c_str(),
                long(kMaxFileSize));
    throw Error(ERROR_VALUEBAG_SYNTAX, text);
  }
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read before any data came is no failure; the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      ThrowFileError(err, path);
    }
    if (n == 0) break;
    content.append(buffer, size_t(n));
    if (content.size() > size_t(kMaxFileSize)) break;
  }
  ::close(fd);
  return content;
}

class FileValueBagFactory : public ValueBagFactory {
 public:
  using Faces = FaceList<ValueBagFactory>;
  FacePtr<ValueBag> Open(const BaseString& path) override {
    TRACE_SCOPE(3, "FileValueBagFactory::Open %s", path.c_str());
    // Each call reads the file afresh; bags from an earlier Open keep the content they were made
    // with.
    auto sections = std::make_shared<const Sections>(Parse(path, ReadWhole(path)));
    return ModuleObject<FileBag>::CreateObject(sections);
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<FileValueBagFactory>("CID_FileValueBagFactory"),
};
[[maybe_unused]] const int kCoreLoaded = DelayLoadMe();

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 300)
