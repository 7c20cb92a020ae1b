// The fingerprint plug-in as the host suite meets it: registration and
// unregistration through the host stand-in, the class object's rules
// (interfaces, aggregation, reference counts), and user names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "UserNames.h"
#include "UvmHost.h"
#include "fmtest.h"
#include "plat/regkey.h"
#include "uvmbridge/UvmFaces.h"

namespace {

const std::string kClsid = com::FormatGuid(uvm::CLSID_UVMPlugin);
const std::string kClassKey = std::string(uvm::kClassesRoot) + "\\CLSID\\" + kClsid;

// The string value, or "<missing>" when the key or value is absent.
std::string Value(const std::string& path, const char* name) {
  plat::RegKey key;
  std::string out;
  if (key.Open(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ) != 0) return "<missing>";
  if (key.ReadString(name, &out) != 0) return "<missing>";
  return out;
}

bool KeyExists(const std::string& path) {
  plat::RegKey key;
  return key.Open(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ) == 0;
}

using uvmtest::Host;

TEST(UvmRegistration, RegisterWritesHostValuesAndClassKeysUnregisterRemovesThem) {
  const std::string module = fmtest::BinPath("uvmbridge.so");
  ASSERT_EQ(0, Host({"register", module}));

  EXPECT_EQ(module, Value("SOFTWARE\\Fenmark\\UVM\\Independent Devices", "Fingerprint"));
  EXPECT_EQ(kClsid, Value("SOFTWARE\\Fenmark\\UVM\\Devices", "Biometry"));
  EXPECT_EQ(kClsid, Value("SOFTWARE\\Fenmark\\UVM\\Authentication", "Biometry"));

  const std::string root = uvm::kClassesRoot;
  struct Expect {
    std::string key;
    const char* name;
    std::string value;
  };
  const Expect expected[] = {
      {root + "\\Dizivuzuz.UVMPlugin.1", "", "UVMPlugin Class"},
      {root + "\\Dizivuzuz.UVMPlugin.1\\CLSID", "", kClsid},
      {root + "\\Dizivuzuz.UVMPlugin", "", "UVMPlugin Class"},
      {root + "\\Dizivuzuz.UVMPlugin\\CLSID", "", kClsid},
      {root + "\\Dizivuzuz.UVMPlugin\\CurVer", "", "Dizivuzuz.UVMPlugin.1"},
      {kClassKey, "", "UVMPlugin Class"},
      {kClassKey + "\\ProgID", "", "Dizivuzuz.UVMPlugin.1"},
      {kClassKey + "\\VersionIndependentProgID", "", "Dizivuzuz.UVMPlugin"},
      {kClassKey + "\\InprocServer32", "", module},
      {kClassKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {kClassKey + "\\TypeLib", "", com::FormatGuid(uvm::LIBID_DIZIVUZUZLib)},
  };
  for (const Expect& e : expected) EXPECT_EQ(e.value, Value(e.key, e.name)) << e.key << " " << e.name;

  // The host finds the class through these keys alone.
  std::string out;
  ASSERT_EQ(0, Host({"info"}, &out));
  EXPECT_EQ("QueryDeviceClass 00000000 3\nGetDeviceInfo 00000000 3\n", out);

  ASSERT_EQ(0, Host({"unregister", module}));
  EXPECT_EQ("<missing>", Value("SOFTWARE\\Fenmark\\UVM\\Independent Devices", "Fingerprint"));
  EXPECT_EQ("<missing>", Value("SOFTWARE\\Fenmark\\UVM\\Devices", "Biometry"));
  EXPECT_EQ("<missing>", Value("SOFTWARE\\Fenmark\\UVM\\Authentication", "Biometry"));
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_FALSE(KeyExists(root + "\\Dizivuzuz.UVMPlugin.1"));
  EXPECT_FALSE(KeyExists(root + "\\Dizivuzuz.UVMPlugin"));
  EXPECT_TRUE(KeyExists(root + "\\CLSID"));  // shared by every class
  // A second unregistration finds nothing to remove and still succeeds.
  EXPECT_EQ(0, Host({"unregister", module}));
  // Nothing registered: the host says why.
  EXPECT_NE(0, Host({"info"}));
}

TEST(UvmRegistration, HostVerifiesThroughTheClassAndReportsTheResultInItsOutArgument) {
  const std::string module = fmtest::BinPath("uvmbridge.so");
  ASSERT_EQ(0, Host({"register", module}));
  // No passport manager answers here: the verification reports "failed"
  // (1) through its out argument while the call itself succeeds.
  std::string out;
  ASSERT_EQ(0, Host({"verify", "alice"}, &out));
  EXPECT_EQ("VerifyData 00000000 result 0 rc 1\n", out);
  ASSERT_EQ(0, Host({"unregister", module}));
}

// Loaded in process: the class object's rules.
class UvmClassObject : public ::testing::Test {
 protected:
  void SetUp() override {
    mpLib = dlopen(fmtest::BinPath("uvmbridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, mpLib) << dlerror();
    mGetClass = reinterpret_cast<com::DllGetClassObjectFn>(dlsym(mpLib, "DllGetClassObject"));
    mCanUnload = reinterpret_cast<com::DllCanUnloadNowFn>(dlsym(mpLib, "DllCanUnloadNow"));
    ASSERT_TRUE(mGetClass && mCanUnload);
  }
  void TearDown() override {
    if (mpLib) dlclose(mpLib);
  }
  com::IClassFactory* Factory() {
    void* object = nullptr;
    EXPECT_EQ(com::S_OK, mGetClass(uvm::CLSID_UVMPlugin, com::IID_IClassFactory, &object));
    return static_cast<com::IClassFactory*>(object);
  }
  void* mpLib = nullptr;
  com::DllGetClassObjectFn mGetClass = nullptr;
  com::DllCanUnloadNowFn mCanUnload = nullptr;
};

TEST_F(UvmClassObject, InterfacesCountsAndAggregation) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(com::CLASS_E_CLASSNOTAVAILABLE,
            mGetClass(uvm::LIBID_DIZIVUZUZLib, com::IID_IClassFactory, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(com::E_POINTER, mGetClass(uvm::CLSID_UVMPlugin, com::IID_IClassFactory, nullptr));

  EXPECT_EQ(com::S_OK, mCanUnload());
  com::IClassFactory* factory = Factory();
  ASSERT_NE(nullptr, factory);
  EXPECT_EQ(com::S_FALSE, mCanUnload());

  ASSERT_EQ(com::S_OK, factory->CreateInstance(nullptr, uvm::IID_IUVMDevice, &object));
  auto* device = static_cast<uvm::IUVMDevice*>(object);
  // Every interface reaches every other, and the identity is one.
  void* auth = nullptr;
  void* events = nullptr;
  void* unk1 = nullptr;
  void* unk2 = nullptr;
  ASSERT_EQ(com::S_OK, device->QueryInterface(uvm::IID_IUVMAuthentication, &auth));
  ASSERT_EQ(com::S_OK,
            static_cast<uvm::IUVMAuthentication*>(auth)->QueryInterface(uvm::IID_IUVMEventHandler, &events));
  ASSERT_EQ(com::S_OK, device->QueryInterface(com::IID_IUnknown, &unk1));
  ASSERT_EQ(com::S_OK, static_cast<uvm::IUVMEventHandler*>(events)->QueryInterface(com::IID_IUnknown, &unk2));
  EXPECT_EQ(unk1, unk2);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(com::E_NOINTERFACE, device->QueryInterface(com::IID_IClassFactory, &none));
  EXPECT_EQ(nullptr, none);

  // Missing pointers are refused and leave the out values alone.
  auto* a = static_cast<uvm::IUVMAuthentication*>(auth);
  int32_t result = 7;
  uint32_t rc = 7;
  uint8_t name[] = {'a', 0, 0, 0};
  EXPECT_EQ(com::E_POINTER, a->QueryDeviceClass(nullptr));
  EXPECT_EQ(com::E_POINTER, device->GetDeviceInfo(nullptr));
  EXPECT_EQ(com::E_POINTER, a->VerifyData(nullptr, nullptr, &result, nullptr, &rc));
  EXPECT_EQ(com::E_POINTER, a->VerifyData(name, nullptr, nullptr, nullptr, &rc));
  EXPECT_EQ(com::E_POINTER, a->VerifyData(name, nullptr, &result, nullptr, nullptr));
  EXPECT_EQ(7, result);
  EXPECT_EQ(7U, rc);

  static_cast<com::IUnknown*>(unk1)->Release();
  static_cast<com::IUnknown*>(unk2)->Release();
  static_cast<com::IUnknown*>(events)->Release();
  a->Release();
  device->Release();
  factory->Release();
  // The last reference gone, the module may go.
  EXPECT_EQ(com::S_OK, mCanUnload());

  // An outer object may hold only the identity.
  struct Outer : com::IUnknown {
    com::HResult QueryInterface(const com::Guid&, void**) override { return com::E_NOINTERFACE; }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t refs = 1;
  } outer;
  factory = Factory();
  EXPECT_EQ(com::CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, uvm::IID_IUVMDevice, &object));
  EXPECT_EQ(nullptr, object);
  ASSERT_EQ(com::S_OK, factory->CreateInstance(&outer, com::IID_IUnknown, &object));
  auto* inner = static_cast<com::IUnknown*>(object);
  ASSERT_EQ(com::S_OK, inner->QueryInterface(uvm::IID_IUVMDevice, &object));
  // The aggregated interface counts on the outer object.
  EXPECT_EQ(2U, outer.refs);
  static_cast<uvm::IUVMDevice*>(object)->Release();
  EXPECT_EQ(1U, outer.refs);
  EXPECT_EQ(0U, inner->Release());
  factory->Release();
  EXPECT_EQ(com::S_OK, mCanUnload());
}

TEST(UvmUserNames, SplitUserName) {
  struct Case {
    const char* name;
    const char* user;
    const char* domain;
  };
  const Case cases[] = {
      {"alice", "alice", ""},           {"CORP\\alice", "alice", "CORP"},
      {"X\\Y\\Z", "Y\\Z", "X"},         {"HOST7\\bob", "bob", ""},  // the computer's own name: a local user
      {"host7\\bob", "bob", ""},                                    // in any letter case
      {"Host7x\\bob", "bob", "Host7x"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    const uvm::SplitName s = uvm::SplitUserName(c.name, "Host7");
    EXPECT_EQ(c.user, s.user) << c.name;
    EXPECT_EQ(c.domain, s.domain) << c.name;
  }
  EXPECT_EQ("User alice", uvm::MakeLocalPassportName("alice", ""));
  EXPECT_EQ("User CORP alice", uvm::MakeLocalPassportName("alice", "CORP"));
}

// The computer's name is its own in any letter case, whatever the C locale
// folds 'I' to.
TEST(UvmUserNames, ATurkishLocaleChangesNoNameComparison) {
  fmtest::TurkishLocale turkish;
  if (!turkish.Active()) GTEST_SKIP() << turkish.Why();
  EXPECT_EQ("", uvm::SplitUserName("KIOSK\\bob", "kiosk").domain);
  EXPECT_EQ("", uvm::SplitUserName("kiosk\\bob", "KIOSK").domain);
}

}  // namespace
