// The plug-in's class table and creation rules, through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassEntry.h"
#include "ClassManager.h"
#include "RemoteManager.h"
#include "fmtest.h"

namespace {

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
  ASSERT_EQ(ids.size(), classes.size());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], classes[i].classId.c_str());
  EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::Device", "IID_BaseFace", "IID_ZerEd::DeviceTbx",
                                      "IID_BaseFace", "IID_ZerEd::MatchServant", "IID_ZerEd::CaptureServant",
                                      "IID_BaseFace", "IID_ZerEd::EnrollServant", "IID_ZerEd::CaptureServant",
                                      "IID_BaseFace", "IID_Config::EntryAware", "IID_BaseFace",
                                      "IID_Config::SelfRegister", "IID_BaseFace"}),
            Names(classes[2]));
  EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::Gui", "IID_BaseFace", "IID_Proxy"}), Names(classes[8]));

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

}  // namespace
