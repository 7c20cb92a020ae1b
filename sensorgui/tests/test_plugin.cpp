// The plug-in's class table, its creation rules and its unload test,
// through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassEntry.h"
#include "ClassManager.h"
#include "fmtest.h"

namespace {

// Loads the built plug-in as a host would and looks up its three exports, through which the test
// reads the class table, creates objects and asks whether it may be unloaded. If loading fails the
// pointers stay null, so a test must check them before any call. The destructor unmaps the
// library, so objects made by it have to be gone by then.
struct Plugin {
  Plugin() {
    GetClassMgr()->Register(BaseString(fmtest::BinPath("resmanager.so").c_str()));
    handle = ::dlopen(fmtest::BinPath("sensorgui.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    enumClasses = reinterpret_cast<LibEnumClassesFn>(::dlsym(handle, kLibEnumClasses));
    create = reinterpret_cast<LibCreateInstanceFn>(::dlsym(handle, kLibCreateInstance));
    canUnload = reinterpret_cast<bool (*)(bool)>(::dlsym(handle, kLibCanUnload));
  }
  ~Plugin() {
    if (handle) ::dlclose(handle);
  }
  void* handle = nullptr;
  LibEnumClassesFn enumClasses = nullptr;
  LibCreateInstanceFn create = nullptr;
  bool (*canUnload)(bool) = nullptr;
};

// Keeps order and duplicates: IID_BaseFace stands after each interface in the expected lists.
std::vector<std::string> Names(const ClassEntry& e) {
  std::vector<std::string> out;
  for (const InterfaceEntry& i : e.interfaces) out.emplace_back(i.interfaceId.c_str());
  return out;
}

TEST(SensorguiPlugin, TwoClassesTheirFacesAndUnloading) {
  Plugin p;
  ASSERT_TRUE(p.enumClasses && p.create && p.canUnload);
  std::vector<ClassEntry> classes;
  p.enumClasses(classes);
  ASSERT_EQ(2u, classes.size());
  EXPECT_STREQ("CID_ZerEd::DlgEnrollQxVerImpl", classes[0].classId.c_str());
  EXPECT_EQ((std::vector<std::string>{"IID_ZerEd::Gui", "IID_BaseFace", "IID_Dialog", "IID_BaseFace"}),
            Names(classes[0]));
  EXPECT_STREQ("CID_ZerEd::DlgMatchQxVerImpl", classes[1].classId.c_str());
  EXPECT_EQ(
      (std::vector<std::string>{"IID_ZerEd::Gui", "IID_BaseFace", "IID_ContentsDialog", "IID_BaseFace",
                                "IID_ModalContentsDialog", "IID_BaseFace", "IID_Dialog", "IID_BaseFace"}),
      Names(classes[1]));

  // Class ids are compared whole and by case: a missing last letter or lower case finds nothing,
  // and out stays empty.
  for (const char* none : {"CID_ZerEd::DlgEnrollQxVerImp", "cid_zered::dlgmatchqxverimpl", ""}) {
    FacePtr<BaseFace> out;
    p.create(BaseString(none), out);
    EXPECT_FALSE(out) << none;
  }
  EXPECT_TRUE(p.canUnload(true));
  {
    FacePtr<BaseFace> dialog;
    p.create(BaseString("CID_ZerEd::DlgMatchQxVerImpl"), dialog);
    ASSERT_TRUE(dialog);
    BaseFace* gui = dialog->QueryInterface("IID_ZerEd::Gui");
    ASSERT_TRUE(gui);
    // QueryInterface handed out a reference of its own. Once it is given back, the FacePtr alone
    // keeps the object alive, and the end of the block destroys it.
    gui->Release();
    EXPECT_FALSE(p.canUnload(true)) << "an object is alive";
  }
  EXPECT_TRUE(p.canUnload(true));
  // The last object went just now, so only a forced unload, which skips the idle time, is granted.
  EXPECT_FALSE(p.canUnload(false)) << "idle for less than 180 seconds";
}

}  // namespace
