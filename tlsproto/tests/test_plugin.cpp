// The library as the class manager sees it: its class record, creation by
// exact class id, and the unload rule.
#include <gtest/gtest.h>

#include "ClassEntry.h"
#include "RemoteProtocol.h"
#include "fmtest.h"
#include "plat/module.h"

namespace {

// Loads the built shared library at run time, finds three exported functions by name and drives
// one test through them: list the classes, create objects by id, then ask about unloading. The
// constructor returns early when loading fails and leaves the pointers null, so the test asserts
// the handle and the pointers before calling through them. Nothing here closes the handle, so the
// library stays loaded after the test.
struct Library {
  Library() {
    handle = plat::LoadLibrary(fmtest::BinPath("tlsproto.so").c_str());
    if (!handle) return;
    enumClasses = reinterpret_cast<LibEnumClassesFn>(plat::GetProcAddress(handle, kLibEnumClasses));
    create = reinterpret_cast<LibCreateInstanceFn>(plat::GetProcAddress(handle, kLibCreateInstance));
    canUnload = reinterpret_cast<LibCanUnloadFn>(plat::GetProcAddress(handle, kLibCanUnload));
  }
  plat::HMODULE handle = nullptr;
  LibEnumClassesFn enumClasses = nullptr;
  LibCreateInstanceFn create = nullptr;
  LibCanUnloadFn canUnload = nullptr;
};

TEST(Plugin, ClassRecordCreationAndUnload) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << plat::LoaderMessage();
  ASSERT_TRUE(lib.enumClasses && lib.create && lib.canUnload);

  // Starts with one entry already present: a size of 2 afterwards, with the new record at index 1,
  // shows that the call appends and keeps what was there.
  std::vector<ClassEntry> classes(1);
  lib.enumClasses(classes);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_STREQ(classes[1].classId.c_str(), "CID_Protocol_ssl");
  EXPECT_TRUE(classes[1].classData.IsEmpty());
  std::vector<std::string> faces;
  for (const auto& f : classes[1].interfaces) faces.push_back(f.interfaceId.c_str());
  EXPECT_EQ(faces,
            (std::vector<std::string>{"IID_RemoteProtocol", "IID_BaseFace", "IID_Task", "IID_BaseFace"}));

  FacePtr<BaseFace> none;
  lib.create("cid_protocol_ssl", none);
  EXPECT_TRUE(none == 0);

  FacePtr<BaseFace> a, b;
  lib.create("CID_Protocol_ssl", a);
  lib.create("CID_Protocol_ssl", b);
  ASSERT_TRUE(a != 0 && b != 0);
  EXPECT_FALSE(a == b);
  FacePtr<RemoteProtocol> protocol(a);
  FacePtr<Task> task(a);
  EXPECT_TRUE(protocol != 0 && task != 0);
  EXPECT_TRUE(FacePtr<BaseFace>(task) == a);
  EXPECT_EQ(a->QueryInterface("IID_RemoteConnection"), nullptr);
  EXPECT_EQ(protocol->GetPorts(nullptr), 0u);

  EXPECT_FALSE(lib.canUnload(false));
  EXPECT_FALSE(lib.canUnload(true));
  // The protocol and task pointers hold the first object through other interfaces, so releasing a
  // and b alone would leave it alive and the next check would fail.
  a.Release();
  b.Release();
  protocol.Release();
  task.Release();
  EXPECT_TRUE(lib.canUnload(true));
  EXPECT_FALSE(lib.canUnload(false));  // 600 seconds of idle time first
}

}  // namespace
