// fmuvmhost: the host security suite's verification manager as far as it
// meets the fingerprint plug-in: registers a plug-in module, finds the
// registered class, creates it through the module's class object and calls it;
// as the host's logon module, calls the module's verification export inside
// the logon process, with that process's dialog function.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "plat/regkey.h"
#include "plat/text.h"
#include "uvmbridge/UvmFaces.h"
#include "uvmhost/WlxDialogs.h"

namespace {

const char kUsage[] =
    "usage: fmuvmhost register MODULE | unregister MODULE | info | verify USER [OWNER]\n"
    "       | logon-verify USER [OWNER] [--sas]\n"
    "  register, unregister  run the module's own registration or unregistration\n"
    "  info                  load the registered fingerprint class, print its device class and type\n"
    "  verify USER [OWNER]   verify USER with the registered class (OWNER: owner window number)\n"
    "  logon-verify USER [OWNER] [--sas]\n"
    "                        verify USER through the registered module's VerifyDataInGINA as the\n"
    "                        logon process calls it, with its dialog function; --sas: the\n"
    "                        secure-attention sequence comes as the first dialog comes up\n";

int Fail(const std::string& why) {
  std::fprintf(stderr, "fmuvmhost: %s\n", why.c_str());
  return 1;
}

std::string Hex(com::HResult hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(hr));
  return text;
}

int RunRegistration(const char* module, const char* entry) {
  void* lib = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return Fail(std::string("cannot load ") + module + ": " + dlerror());
  auto fn = reinterpret_cast<com::DllRegisterServerFn>(dlsym(lib, entry));
  if (!fn) return Fail(std::string(module) + " has no " + entry);
  const com::HResult hr = fn();
  // Kept loaded: see Loaded.
  if (hr != com::S_OK) return Fail(std::string(entry) + " failed: " + Hex(hr));
  return 0;
}

// The registered class: its id from the host's authentication key, its
// module from the class key.
struct Loaded {
  void* lib = nullptr;
  uvm::IUVMAuthentication* auth = nullptr;
  ~Loaded() {
    if (auth) auth->Release();
    // The module stays loaded for the process's life, as class modules do:
    // the libraries it brought in may have left thread hooks behind.
  }
};

bool ReadValue(const std::string& path, const char* name, std::string* out) {
  plat::RegKey key;
  return key.Open(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ) == 0 &&
         key.ReadString(name, out) == 0;
}

// The registered fingerprint class and the module that serves it, loaded.
int LoadModule(com::Guid* clsid, void** lib, std::string* module) {
  std::string clsidText;
  if (!ReadValue("SOFTWARE\\Fenmark\\UVM\\Authentication", "Biometry", &clsidText))
    return Fail("no fingerprint class is registered");
  if (!com::ParseGuid(clsidText, clsid)) return Fail("the registered class id is not valid: " + clsidText);
  if (!ReadValue(std::string(uvm::kClassesRoot) + "\\CLSID\\" + clsidText + "\\InprocServer32", "", module) ||
      module->empty())
    return Fail("the class " + clsidText + " names no module");
  *lib = dlopen(module->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!*lib) return Fail("cannot load " + *module + ": " + dlerror());
  return 0;
}

int Load(Loaded* loaded) {
  com::Guid clsid{};
  std::string module;
  if (int rc = LoadModule(&clsid, &loaded->lib, &module)) return rc;
  auto getClass = reinterpret_cast<com::DllGetClassObjectFn>(dlsym(loaded->lib, "DllGetClassObject"));
  if (!getClass) return Fail(module + " has no DllGetClassObject");
  void* object = nullptr;
  com::HResult hr = getClass(clsid, com::IID_IClassFactory, &object);
  if (hr != com::S_OK || !object) return Fail("DllGetClassObject failed: " + Hex(hr));
  auto* factory = static_cast<com::IClassFactory*>(object);
  hr = factory->CreateInstance(nullptr, uvm::IID_IUVMAuthentication, &object);
  factory->Release();
  if (hr != com::S_OK || !object) return Fail("CreateInstance failed: " + Hex(hr));
  loaded->auth = static_cast<uvm::IUVMAuthentication*>(object);
  return 0;
}

int Info() {
  Loaded loaded;
  if (int rc = Load(&loaded)) return rc;
  int32_t type = -1;
  com::HResult hr = loaded.auth->QueryDeviceClass(&type);
  std::printf("QueryDeviceClass %s %d\n", Hex(hr).c_str(), type);
  void* object = nullptr;
  hr = loaded.auth->QueryInterface(uvm::IID_IUVMDevice, &object);
  if (hr != com::S_OK) return Fail("no device interface: " + Hex(hr));
  auto* device = static_cast<uvm::IUVMDevice*>(object);
  uvm::UVM_DEVICE_INFO info{};
  hr = device->GetDeviceInfo(&info);
  device->Release();
  std::printf("GetDeviceInfo %s %d\n", Hex(hr).c_str(), info.DeviceType);
  return 0;
}

int Verify(const std::string& user, const std::string& owner) {
  Loaded loaded;
  if (int rc = Load(&loaded)) return rc;
  std::u16string wide;
  if (!plat::ToWide(plat::CP_UTF8, user, wide)) return Fail("the user name is not UTF-8");
  char* end = nullptr;
  const unsigned long window = std::strtoul(owner.c_str(), &end, 0);
  if (owner.empty() || *end != 0) return Fail("the owner window is not a number: " + owner);
  int32_t result = -1;
  uint32_t verifyRc = ~0U;
  const com::HResult hr =
      loaded.auth->VerifyData(reinterpret_cast<uint8_t*>(wide.data()), reinterpret_cast<uint8_t*>(window),
                              &result, nullptr, &verifyRc);
  std::printf("VerifyData %s result %d rc %u\n", Hex(hr).c_str(), result, verifyRc);
  return hr == com::S_OK ? 0 : 1;
}

// The call of the host's logon module inside the logon process: the export
// with the process's dialog function, so that the plug-in's watch runs.
int LogonVerify(const std::string& user, const std::string& owner, bool sas) {
  com::Guid clsid{};
  void* lib = nullptr;
  std::string module;
  if (int rc = LoadModule(&clsid, &lib, &module)) return rc;
  auto verify = reinterpret_cast<VerifyDataInGINAFn>(dlsym(lib, "VerifyDataInGINA"));
  if (!verify) return Fail(module + " has no VerifyDataInGINA");
  std::u16string wide;
  if (!plat::ToWide(plat::CP_UTF8, user, wide)) return Fail("the user name is not UTF-8");
  char* end = nullptr;
  const unsigned long window = std::strtoul(owner.c_str(), &end, 0);
  if (owner.empty() || *end != 0) return Fail("the owner window is not a number: " + owner);
  uvm::GinaPtrs ptrs = uvmhost::MakeGinaPtrs();
  if (sas) uvmhost::SecureAttentionAtNextDialog();
  int32_t result = -1;
  const uint32_t rc = verify(static_cast<uint32_t>(window), wide.c_str(), &ptrs, &result);
  std::printf("VerifyDataInGINA rc %u result %d\n", rc, result);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "--help" || cmd == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if ((cmd == "register" || cmd == "unregister") && argc == 3)
    return RunRegistration(argv[2], cmd == "register" ? "DllRegisterServer" : "DllUnregisterServer");
  if (cmd == "info" && argc == 2) return Info();
  if (cmd == "verify" && (argc == 3 || argc == 4)) return Verify(argv[2], argc == 4 ? argv[3] : "0");
  if (cmd == "logon-verify" && argc >= 3 && argc <= 5) {
    const bool sas = std::string(argv[argc - 1]) == "--sas";
    const int words = argc - (sas ? 1 : 0);
    if (words <= 4) return LogonVerify(argv[2], words == 4 ? argv[3] : "0", sas);
  }
  // One line naming what is wrong: the command, else its arguments.
  const bool known =
      cmd == "register" || cmd == "unregister" || cmd == "info" || cmd == "verify" || cmd == "logon-verify";
  if (cmd.empty())
    std::fprintf(stderr, "fmuvmhost: a command is needed (see 'fmuvmhost --help')\n");
  else if (!known)
    std::fprintf(stderr, "fmuvmhost: unknown command '%s' (see 'fmuvmhost --help')\n", cmd.c_str());
  else
    std::fprintf(stderr, "fmuvmhost: wrong arguments for '%s' (see 'fmuvmhost --help')\n", cmd.c_str());
  return 2;
}
