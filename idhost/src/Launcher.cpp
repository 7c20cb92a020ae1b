// The idhost launcher. corelib and the server body are taken from the first
// library folder that holds them, as every program of the suite finds its
// plug-ins (plat/libfolder.h): the registered library folder, the
// installation's, the program's own. corelib is loaded first, so that the
// server body's dependency on it is satisfied by the loaded copy; a missing
// core library ends the program with exit code 1 before anything else runs.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "plat/error.h"
#include "plat/libfolder.h"
#include "plat/module.h"

namespace {

constexpr uint32_t kPathBuffer = 1280;
constexpr const char kCoreLib[] = "corelib.so";
constexpr const char kServerBody[] = "idhostsrv.so";
constexpr const char kEntry[] = "IdHostMain";

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Why the loader refused path, without the path it starts with (the
// message names the file already).
std::string LoaderReason(const std::string& path) {
  std::string why = plat::LoaderMessage();
  if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
  return why;
}

// The file in the first library folder (plat/libfolder.h) that holds it, ""
// when none does. A folder whose path does not fit the path buffer together
// with the file name counts as none.
std::string Find(const char* name) {
  for (const std::string& folder : plat::LibraryFolders()) {
    const std::string path = folder + "/" + name;
    if (path.size() < kPathBuffer && IsFile(path)) return path;
  }
  return {};
}

std::string Joined(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& f : folders) text += (text.empty() ? "" : ", ") + f;
  return text.empty() ? "no folder" : text;
}

int Launch(int argc, char** argv) {
  const std::string path = Find(kCoreLib);
  if (path.empty()) {
    std::fprintf(stderr, "idhost: the core library %s is in none of the library folders (%s).\n", kCoreLib,
                 Joined(plat::LibraryFolders()).c_str());
    return 1;
  }
  plat::HMODULE core = plat::LoadLibrary(path.c_str());
  if (!core) {
    // The loader's own words say why (a missing dependency, a bad file); an
    // error number adds nothing for the reader.
    std::fprintf(stderr, "idhost: cannot load the core library %s: %s\n", path.c_str(),
                 LoaderReason(path).c_str());
    return 1;
  }
  std::string bodyPath = Find(kServerBody);
  if (bodyPath.empty()) bodyPath = plat::LibraryFolder(kServerBody) + "/" + kServerBody;
  plat::HMODULE body = plat::LoadLibrary(bodyPath.c_str());
  if (!body) {
    std::fprintf(stderr, "idhost: cannot load the server %s: %s\n", bodyPath.c_str(),
                 LoaderReason(bodyPath).c_str());
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(plat::GetProcAddress(body, kEntry));
  if (!entry) {
    std::fprintf(stderr, "idhost: the server %s has no entry %s.\n", bodyPath.c_str(), kEntry);
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is checked before the core library is looked for: the
  // registered library folder is read from the registry.
  return fmcli::Run(kIdHostProgram, argc, argv, [&](const std::vector<std::string>&) {
    ParseCommand(argc, argv);
    return Launch(argc, argv);
  });
}
