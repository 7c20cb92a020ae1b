// The plug-in's class table and creation rules, through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "ClassEntry.h"
#include "ClassManager.h"
#include "RemoteManager.h"
#include "fmtest.h"
#include "plat/process.h"
#include "plat/testhooks.h"
#include "sensordev/SensorDevFaces.h"

namespace {

// Loads the plug-in for one test and looks up its two exports by name. If loading fails both
// pointers stay null, so a test asserts them before the first call. The destructor unloads the
// code, so a test declares its Plugin before the faces it creates: locals are destroyed in reverse
// order, and the faces are released while their code is still mapped.
struct Plugin {
  Plugin() {
    handle = ::dlopen(fmtest::BinPath("sensordev.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    enumClasses = reinterpret_cast<LibEnumClassesFn>(::dlsym(handle, kLibEnumClasses));
    create = reinterpret_cast<LibCreateInstanceFn>(::dlsym(handle, kLibCreateInstance));
  }
  ~Plugin() {
    if (handle) ::dlclose(handle);
  }
  void* handle = nullptr;
  LibEnumClassesFn enumClasses = nullptr;
  LibCreateInstanceFn create = nullptr;
};

// Keeps table order and repeats, so a base face listed after several interfaces shows up once for
// each of them.
std::vector<std::string> Names(const ClassEntry& e) {
  std::vector<std::string> out;
  for (const InterfaceEntry& i : e.interfaces) out.emplace_back(i.interfaceId.c_str());
  return out;
}

TEST(SensordevPlugin, ClassTableInOrder) {
  Plugin p;
  ASSERT_TRUE(p.enumClasses && p.create);
  std::vector<ClassEntry> classes;
  p.enumClasses(classes);
  const std::vector<std::string> ids = {
      "CID_ZerEd::TemplateSetVerImpl",      "CID_ZerEd::TemplateSetFactoryImpl",
      "CID_ZerEd::DeviceQxVerImpl",         "CID_ZerEd::TerminalServicesInfoImpl",
      "CID_Proxy_IID_ZerEd::EnrollServant", "CID_Stub_IID_ZerEd::EnrollServant",
      "CID_Proxy_IID_ZerEd::MatchServant",  "CID_Stub_IID_ZerEd::MatchServant",
      "CID_Proxy_IID_ZerEd::Gui",           "CID_Stub_IID_ZerEd::Gui"};
  // Fatal on a mismatch, because the loop and the fixed indexes 2 and 8 below rely on the table
  // having this length.
  ASSERT_EQ(ids.size(), classes.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], classes[i].classId.c_str());
  EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::Device", "IID_BaseFace", "IID_ZerEd::DeviceTbx",
                                      "IID_BaseFace", "IID_ZerEd::MatchServant", "IID_ZerEd::CaptureServant",
                                      "IID_BaseFace", "IID_ZerEd::EnrollServant", "IID_ZerEd::CaptureServant",
                                      "IID_BaseFace", "IID_Config::EntryAware", "IID_BaseFace",
                                      "IID_Config::SelfRegister", "IID_BaseFace"}),
            Names(classes[2]));
  EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::Gui", "IID_BaseFace", "IID_Proxy", "IID_BaseFace"}),
            Names(classes[8]));

  // An unknown id must leave the face empty without throwing. The first id is one letter short of
  // the Gui proxy's, so a lookup that accepted a mere prefix would be caught.
  for (const char* none : {"CID_Proxy_IID_ZerEd::Gu", "CID_Proxy_", "CID_ZerEd::Nothing"}) {
    FacePtr<BaseFace> out;
    p.create(BaseString(none), out);
    EXPECT_FALSE(out) << none;
  }
  FacePtr<BaseFace> proxy;
  p.create(BaseString("CID_Proxy_IID_ZerEd::Gui"), proxy);
  ASSERT_TRUE(proxy);
  FacePtr<Proxy> isProxy;
  isProxy.QueryFaceOrNull(proxy);
  EXPECT_TRUE(isProxy);
}

// Sessions come from the platform: creation fails where the system has
// none; the console's session is the platform's answer.
TEST(SensordevPlugin, TerminalServicesInfo) {
  Plugin p;
  ASSERT_TRUE(p.create);
  const plat::OsVersion older[] = {{plat::VER_PLATFORM_WIN32_NT, 4, 0},
                                   {plat::VER_PLATFORM_WIN32_WINDOWS, 4, 10}};
  for (const plat::OsVersion& v : older) {
    SCOPED_TRACE(v.major);
    plat::SetOsVersionForTest(&v);
    FacePtr<BaseFace> out;
    try {
      p.create(BaseString("CID_ZerEd::TerminalServicesInfoImpl"), out);
      // Reached only when create returned normally; a thrown Error skips it and is checked in the
      // handler.
      ADD_FAILURE() << "created without sessions";
    } catch (const Error& e) {
      ASSERT_EQ(1u, e.GetLayerCount());
      EXPECT_EQ(0xE7310006u, e.GetCode(0));
    }
  }
  // The older version must be gone before the creation below, which has to succeed.
  plat::SetOsVersionForTest(nullptr);

  FacePtr<BaseFace> created;
  p.create(BaseString("CID_ZerEd::TerminalServicesInfoImpl"), created);
  FacePtr<TerminalServicesInfo> ts(created);
  // Linux process ids stay far below 999999999, so this one names no process and the answer is -1.
  EXPECT_EQ(-1, ts->GetProcessSessionId(999999999u));
  EXPECT_EQ(plat::ProcessIdToSessionId(uint32_t(::getpid())), ts->GetProcessSessionId(uint32_t(::getpid())));
  EXPECT_EQ(int32_t(plat::WTSGetActiveConsoleSessionId()), ts->GetActiveConsoleSessionId());
  if (::access("/run/systemd/seats/seat0", F_OK) != 0) {
    const char* was = std::getenv("FENMARK_SESSION");
    // Copied before setenv, which may invalidate the pointer getenv returned; after that the
    // pointer only tells whether the variable was set.
    const std::string saved = was ? was : "";
    const char* trusted = std::getenv("FENMARK_TRUST_SESSION_ENV");
    const std::string savedTrust = trusted ? trusted : "";
    ::setenv("FENMARK_TRUST_SESSION_ENV", "1", 1);
    ::setenv("FENMARK_SESSION", "12", 1);
    // The object was created before the variables changed, so 12 shows that the session is looked
    // up at each call and not kept from creation.
    EXPECT_EQ(12, ts->GetActiveConsoleSessionId());
    // The environment belongs to the whole process, so later tests would see 12. A variable that
    // was set but empty is put back as empty, not removed.
    if (was) {
      ::setenv("FENMARK_SESSION", saved.c_str(), 1);
    } else {
      ::unsetenv("FENMARK_SESSION");
    }
    if (trusted) {
      ::setenv("FENMARK_TRUST_SESSION_ENV", savedTrust.c_str(), 1);
    } else {
      ::unsetenv("FENMARK_TRUST_SESSION_ENV");
    }
  }
}

}  // namespace
