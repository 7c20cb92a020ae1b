// fmrc: checks a resource text file and writes a C++ source that embeds its
// compiled image in the module it is linked into.
//   fmrc <input.rc> <output.cpp> [<depfile>]
//   fmrc --image <input.rc> <output> [<depfile>]
//
// The image holds the string tables as 16-string UTF-16 blocks, the bitmap
// and animation data, and (when there are dialogs) the text itself, from
// which dialog templates are read. Its layout is described in
// plat/resource.h. With --image the image itself is written: a clip file
// that the animation control opens by path is such an image.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bitmapfile.h"
#include "cli.h"
#include "plat/resource.h"
#include "rcparse.h"

namespace {

constexpr fmcli::Program kProgram{
    "fmrc",
    "usage: fmrc [--image] <input.rc> <output.cpp> [<depfile>]\n"
    "Checks a resource text file and writes a C++ source that embeds its compiled\n"
    "image in the module it is linked into; with --image, writes the image itself\n"
    "(a clip file for the animation control, for example); with <depfile>, also\n"
    "writes the make-style dependencies on the bitmap and data files it reads.\n"};

struct Item {
  uint32_t type;
  uint32_t id;
  std::string bytes;
};

void PutU32(std::string* s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU16(std::string* s, uint32_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>((v >> 8) & 0xFF));
}

// false with errno set (or 0) when the file cannot be read.
bool ReadFile(const std::string& path, std::string* out) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return static_cast<bool>(in) || in.eof();
}

// Null when d is a PNG or BMP file the program will be able to load, else
// what is wrong with it.
const char* BitmapFault(const std::string& d) {
  const auto* p = reinterpret_cast<const uint8_t*>(d.data());
  const char* why = nullptr;
  if (plat::internal::IsPng(p, d.size())) return plat::internal::CheckPng(p, d.size(), &why) ? nullptr : why;
  if (d.size() < 2 || d[0] != 'B' || d[1] != 'M') return "neither PNG nor BMP";
  return plat::internal::CheckDib(p, d.size(), nullptr, &why) ? nullptr : why;
}

std::string Image(std::vector<Item> items) {
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.type != b.type ? a.type < b.type : a.id < b.id; });
  std::string img = "FMRS";
  PutU32(&img, plat::kResourceImageVersion);
  PutU32(&img, static_cast<uint32_t>(items.size()));
  size_t off = 12 + 16 * items.size();
  std::string data;
  for (const Item& it : items) {
    PutU32(&img, it.type);
    PutU32(&img, it.id);
    PutU32(&img, static_cast<uint32_t>(off + data.size()));
    PutU32(&img, static_cast<uint32_t>(it.bytes.size()));
    data += it.bytes;
    data.resize((data.size() + 3) & ~size_t(3), '\0');
  }
  return img + data;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Why(int err) { return err ? ": " + fmcli::SystemText(err) : std::string(); }

void WriteAtomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  errno = 0;
  bool ok;
  {
    std::ofstream o(tmp, std::ios::binary);
    o << content;
    o.close();
    ok = static_cast<bool>(o);
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return;
  const int err = errno;
  std::remove(tmp.c_str());
  throw fmcli::Failure("cannot write " + path + Why(err));
}

// Make-style dependencies, so edited bitmap and data files rebuild the output.
void WriteDeps(const std::string& depfile, const std::string& output, const std::vector<std::string>& deps) {
  std::string d = output;
  d += ":";
  for (const std::string& p : deps) {
    d += " ";
    for (char c : p) {
      if (c == ' ' || c == '#' || c == '\\') d += '\\';
      if (c == '$') d += '$';
      d += c;
    }
  }
  d += "\n";
  WriteAtomically(depfile, d);
}

int Compile(std::vector<std::string> args) {
  bool rawImage = false;
  if (!args.empty() && args[0] == "--image") {
    rawImage = true;
    args.erase(args.begin());
  }
  for (const std::string& a : args)
    if (fmcli::IsHelp(a))
      throw fmcli::HelpRequested{};
    else if (a.size() > 1 && a[0] == '-')
      throw fmcli::UnknownArgument(a);
  if (args.size() < 2) throw fmcli::UsageError("<input.rc> and <output.cpp> are needed");
  if (args.size() > 3) throw fmcli::UnknownArgument(args[3]);
  const std::string& input = args[0];
  const std::string& output = args[1];
  std::string text;
  if (!ReadFile(input.c_str(), &text)) throw fmcli::Failure("cannot read " + input + Why(errno));
  plat::internal::Resources r;
  std::string err;
  if (!plat::internal::ParseResources(text, &r, &err)) {
    std::fprintf(stderr, "%s:%s\n", input.c_str(), err.c_str());
    return 1;
  }

  std::vector<Item> items;
  // String blocks: block id/16 + 1 holds ids (id & ~15) .. (id | 15).
  std::map<uint32_t, std::u16string[16]> blocks;
  for (const auto& [id, s] : r.strings) {
    plat::internal::Utf8ToUtf16(s, &blocks[id / 16 + 1][id % 16]);
  }
  for (const auto& [block, entries] : blocks) {
    Item it{plat::RT_STRING, block, {}};
    for (const std::u16string& e : entries) {
      PutU16(&it.bytes, static_cast<uint32_t>(e.size()));
      for (char16_t u : e) PutU16(&it.bytes, u);
    }
    items.push_back(std::move(it));
  }

  // The input itself leads the list: a record without a dependency is an
  // empty file after CMake's transformation, which ninja takes for a missing
  // one and so runs the compile again on every build.
  std::vector<std::string> deps{input};
  std::string dir = DirOf(input);
  for (const auto& [id, file] : r.bitmaps) {
    std::string path = file[0] == '/' ? file : dir + file;
    Item it{plat::RT_BITMAP, id, {}};
    if (!ReadFile(path, &it.bytes)) {
      const int readError = errno;
      std::fprintf(stderr, "%s: bitmap %u: cannot read %s%s\n", input.c_str(), id, path.c_str(),
                   Why(readError).c_str());
      return 1;
    }
    if (const char* fault = BitmapFault(it.bytes)) {
      std::fprintf(stderr, "%s: bitmap %u: %s: %s\n", input.c_str(), id, path.c_str(), fault);
      return 1;
    }
    deps.push_back(path);
    items.push_back(std::move(it));
  }
  for (const auto& [id, file] : r.data) {
    std::string path = file[0] == '/' ? file : dir + file;
    Item it{plat::RT_RCDATA, id, {}};
    if (!ReadFile(path, &it.bytes)) {
      const int readError = errno;
      std::fprintf(stderr, "%s: data %u: cannot read %s%s\n", input.c_str(), id, path.c_str(),
                   Why(readError).c_str());
      return 1;
    }
    deps.push_back(path);
    items.push_back(std::move(it));
  }
  for (const auto& [id, a] : r.animations) {
    Item it{plat::RT_ANIMATION, id, "FMAN"};
    PutU16(&it.bytes, a.width);
    PutU16(&it.bytes, a.height);
    PutU32(&it.bytes, static_cast<uint32_t>(a.frames.size()));
    for (const auto& [delay, bitmap] : a.frames) {
      PutU32(&it.bytes, delay);
      PutU32(&it.bytes, bitmap);
    }
    items.push_back(std::move(it));
  }
  if (!r.dialogs.empty()) items.push_back(Item{plat::RT_RESOURCETEXT, 1, text});

  std::string img = Image(items);
  if (img.size() > 0x7FFFFFFF) {
    std::fprintf(stderr, "%s: resources too large\n", input.c_str());
    return 1;
  }
  if (rawImage) {
    WriteAtomically(output, img);
    if (args.size() == 3) WriteDeps(args[2], output, deps);
    return 0;
  }

  std::ostringstream out;
  out << "// Generated by fmrc from " << input << "; do not edit.\n"
      << "#include \"plat/resource.h\"\n";
  if (!r.bitmaps.empty()) out << "#include \"plat/gfx.h\"\n";
  out << "\nnamespace {\nalignas(16) const unsigned char kImage[] = {";
  for (size_t i = 0; i < img.size(); ++i) {
    if (i % 20 == 0) out << "\n ";
    out << ' ' << static_cast<int>(static_cast<unsigned char>(img[i])) << ',';
  }
  out << "\n};\n"
      << "struct Registration {\n"
      << "  Registration() {\n"
      << "    if (!plat::RegisterResourceImage(kImage, sizeof kImage)) return;\n";
  if (!r.bitmaps.empty()) {
    // Bitmaps go to the drawing layer's registry under the same module (and
    // under null too when that module is the program).
    out << "    plat::HMODULE m = plat::ResourceModuleOf(kImage);\n"
        << "    static const unsigned kBitmaps[] = {";
    for (const auto& [id, file] : r.bitmaps) out << id << ", ";
    out << "};\n"
        << "    for (unsigned id : kBitmaps) {\n"
        << "      const void* d = nullptr;\n"
        << "      uint32_t n = 0;\n"
        << "      if (!plat::FindResourceData(m, plat::RT_BITMAP, id, &d, &n)) continue;\n"
        << "      plat::RegisterBitmapResource(m, id, d, n);\n"
        << "      if (m == plat::ProgramModule()) plat::RegisterBitmapResource(nullptr, id, d, n);\n"
        << "    }\n";
  }
  out << "  }\n"
      << "  ~Registration() {\n";
  if (!r.bitmaps.empty()) {
    out << "    plat::HMODULE m = plat::ResourceModuleOf(kImage);\n"
        << "    plat::UnregisterBitmapResources(m);\n";
  }
  out << "    plat::UnregisterResourceImage(kImage);\n"
      << "  }\n"
      << "} gRegistration;\n}  // namespace\n";

  WriteAtomically(output, out.str());
  if (args.size() == 3) WriteDeps(args[2], output, deps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return fmcli::Run(kProgram, argc, argv, Compile); }
