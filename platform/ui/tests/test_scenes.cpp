// What the window system draws and how it lays windows out stays as it was:
// the scenes program renders every test dialog and every control kind (in
// normal colours, high contrast and at 120 DPI), a message box and the
// screen, and its digests must match the ones kept in scenes.digests.
//
// A change that alters a picture on purpose: look at the pictures the failure
// names (kept in the directory it prints), then copy its digests.txt over
// tests/scenes.digests.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fmtest.h"

namespace {

std::map<std::string, std::string> ReadDigests(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string name, digest;
  while (in >> name >> digest) out[name] = digest;
  return out;
}

TEST(Scenes, PicturesAndLayoutsMatchTheKeptDigests) {
  const std::string tests = PLATUI_TESTS_DIR;
  std::string dir = fmtest::MakeTempDir("scenes");
  ASSERT_EQ(fmtest::Run({fmtest::BinPath("platui_scenes"), dir, tests + "/dialogs.rc"}), 0);
  auto kept = ReadDigests(tests + "/scenes.digests");
  auto now = ReadDigests(dir + "/digests.txt");
  ASSERT_FALSE(kept.empty());
  std::ostringstream differ;
  for (const auto& [name, digest] : kept) {
    auto it = now.find(name);
    if (it == now.end()) {
      differ << "  " << name << ": not drawn\n";
    } else if (it->second != digest) {
      differ << "  " << name << ": differs\n";
    }
  }
  for (const auto& [name, digest] : now) {
    if (!kept.count(name)) differ << "  " << name << ": new\n";
  }
  EXPECT_TRUE(differ.str().empty()) << "scenes that changed (pictures in " << dir << "):\n" << differ.str();
}

}  // namespace
