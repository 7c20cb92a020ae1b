// File attributes and times, listings, change notifications and whole-file writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"

using namespace plat;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the text
// is readable by path as soon as the function returns. An existing file is truncated and rewritten
// in place.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives access and modification time the same value. A failed ASSERT in a helper returns only from
// the helper, so the calling test would carry on with the old time.
void SetMtime(const std::string& path, time_t sec, long nsec) {
  struct timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// Keeps the order of the list, so comparing the result with a literal also checks the order in
// which ListFiles delivers its entries.
std::vector<std::string> Names(const std::vector<FindData>& list) {
  std::vector<std::string> names;
  for (const auto& f : list) names.push_back(f.name);
  return names;
}

}  // namespace

TEST(Files, AttributesAndErrors) {
  const std::string d = fmtest::MakeTempDir("attr");
  WriteText(d + "/plain", "x");
  WriteText(d + "/locked", "x");
  // The expected READONLY has to hold for root too, who may write despite mode 0444, so it must
  // follow from the mode bits and not from a trial of write access.
  chmod((d + "/locked").c_str(), 0444);
  WriteText(d + "/.dot", "x");
  mkdir((d + "/sub").c_str(), 0755);
  // The target is relative to the link's own directory, not to the current one. The table expects
  // NORMAL for the link, so attributes describe what it points to.
  symlink("plain", (d + "/link").c_str());

  struct Case {
    std::string path;
    uint32_t attributes;  // INVALID_FILE_ATTRIBUTES: expect `error`
    uint32_t error;
  };
  // The two errors separate a missing last component (FILE_NOT_FOUND) from a parent that is
  // missing or is no directory (PATH_NOT_FOUND). "/plain/under" is the second kind because plain
  // is a regular file.
  const Case cases[] = {
      {d + "/plain", FILE_ATTRIBUTE_NORMAL, 0},
      {d + "/locked", FILE_ATTRIBUTE_READONLY, 0},
      {d + "/.dot", FILE_ATTRIBUTE_HIDDEN, 0},
      {d + "/sub", FILE_ATTRIBUTE_DIRECTORY, 0},
      {d + "/sub/", FILE_ATTRIBUTE_DIRECTORY, 0},
      {d + "/link", FILE_ATTRIBUTE_NORMAL, 0},
      {d + "/absent", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
      {d + "/nodir/absent", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {d + "/plain/under", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
      {"", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Without this, an error left by the previous row could satisfy the check of a call that set
    // none.
    SetLastError(0);
    EXPECT_EQ(GetFileAttributes(c.path.c_str()), c.attributes);
    if (c.attributes == INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST(Files, AccessDeniedBehindAClosedDirectory) {
  const std::string d = fmtest::MakeTempDir("deny");
  mkdir((d + "/closed").c_str(), 0700);
  WriteText(d + "/closed/f", "x");
  // Without search permission f cannot be reached by name, and without read permission the
  // directory cannot be listed.
  chmod((d + "/closed").c_str(), 0);
  // Root reads every directory: look as an unprivileged user then.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // Test failures recorded in the child would be lost with its memory, so it reports by exit
  // status: 1 to 4 name the failed check, 90 that root's rights could not be dropped. _exit skips
  // the exit handlers and output buffers inherited from the parent.
  if (pid == 0) {
    // The group has to go first: once the user is no longer root, setgid would be refused.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    std::vector<FindData> out;
    if (GetFileAttributes((d + "/closed/f").c_str()) != INVALID_FILE_ATTRIBUTES) _exit(1);
    if (GetLastError() != ERROR_ACCESS_DENIED) _exit(2);
    if (ListFiles(d + "/closed", "*", &out) || GetLastError() != ERROR_ACCESS_DENIED) _exit(3);
    if (ChangeNotification::Open(d + "/closed") || GetLastError() != ERROR_ACCESS_DENIED) _exit(4);
    _exit(0);
  }
  EXPECT_EQ(fmtest::Wait(pid), 0);
  // Lets an account other than root get at the contents again, for instance to remove them.
  chmod((d + "/closed").c_str(), 0700);
}

TEST(Files, LastWriteTimeIsAFileTime) {
  const std::string f = fmtest::MakeTempDir("time") + "/f";
  WriteText(f, "x");
  // 2004-01-10 13:37:04.123456789 UTC
  SetMtime(f, 1073741824, 123456789);
  FileTime ft = 0;
  ASSERT_TRUE(GetLastWriteTime(f.c_str(), &ft));
  // A FileTime counts units of 100 ns from 1601, which is 11644473600 seconds before the Unix
  // epoch. Of the 123456789 ns, 1234567 whole units remain and the last 89 ns are cut off, not
  // rounded.
  EXPECT_EQ(ft, (1073741824ULL + 11644473600ULL) * 10000000ULL + 1234567ULL);

  // Zero is a valid time and must give the bare offset between the two epochs.
  SetMtime(f, 0, 0);
  ASSERT_TRUE(GetLastWriteTime(f.c_str(), &ft));
  EXPECT_EQ(ft, kUnixEpochAsFileTime);

  EXPECT_FALSE(GetLastWriteTime((f + ".absent").c_str(), &ft));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, ListFilesByMask) {
  const std::string d = fmtest::MakeTempDir("list");
  WriteText(d + "/b.so", "bb");
  WriteText(d + "/a.so", "a");
  WriteText(d + "/A.SO", "upper");
  WriteText(d + "/notes.txt", "t");
  // Contains ".so" without ending in it, so a mask that matched only part of the name would
  // wrongly list it.
  WriteText(d + "/a.so.bak", "x");
  mkdir((d + "/dir.so").c_str(), 0755);
  // 500 ns are 5 units of 100 ns, the "+ 5" expected below.
  SetMtime(d + "/b.so", 1000000000, 500);

  std::vector<FindData> out;
  ASSERT_TRUE(ListFiles(d, "*.so", &out));
  // The names come back sorted, although b.so was created before a.so. This is an ASSERT because
  // the lines below index three entries.
  ASSERT_EQ(Names(out), (std::vector<std::string>{"a.so", "b.so", "dir.so"}));
  EXPECT_EQ(out[0].attributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(out[0].size, 1u);
  EXPECT_EQ(out[1].size, 2u);
  EXPECT_EQ(out[1].lastWrite, (1000000000ULL + 11644473600ULL) * 10000000ULL + 5);
  EXPECT_EQ(out[2].attributes, FILE_ATTRIBUTE_DIRECTORY);

  // Case-sensitive, and the other wildcards.
  ASSERT_TRUE(ListFiles(d, "*.SO", &out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"A.SO"}));
  // "?" stands for exactly one character, which leaves out dir.so. The vector is reused
  // throughout, so each call must replace the earlier result and not add to it.
  ASSERT_TRUE(ListFiles(d, "?.so", &out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"a.so", "b.so"}));
  ASSERT_TRUE(ListFiles(d, "notes.txt", &out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"notes.txt"}));

  // No match clears the list and reports 2; a missing directory 3.
  EXPECT_FALSE(ListFiles(d, "*.dll", &out));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ListFiles(d + "/absent", "*.so", &out));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A regular file given as the directory is reported like a missing directory.
  EXPECT_FALSE(ListFiles(d + "/a.so", "*", &out));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, ChangeNotificationSeesNamesSizesAndTimes) {
  const std::string d = fmtest::MakeTempDir("watch");
  // Made before the watcher opens, so that neither entry counts as a change.
  mkdir((d + "/sub").c_str(), 0755);
  WriteText(d + "/old", "x");
  auto n = ChangeNotification::Open(d);
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(n->HasChanged());

  struct Step {
    const char* what;
    std::function<void()> act;
    bool changed;
  };
  // The rows are a sequence, not independent cases: append, touch and rename need new.so from the
  // first step, and delete needs the name that rename gave it.
  const Step steps[] = {
      {"create", [&] { WriteText(d + "/new.so", "x"); }, true},
      {"append", [&] { std::ofstream(d + "/new.so", std::ios::app) << "more"; }, true},
      {"touch", [&] { SetMtime(d + "/new.so", 12345, 0); }, true},
      {"rename", [&] { rename((d + "/new.so").c_str(), (d + "/renamed.so").c_str()); }, true},
      {"delete", [&] { unlink((d + "/renamed.so").c_str()); }, true},
      {"read only", [&] { fmtest::ReadFile(d + "/old"); }, false},
      {"inside a subdirectory", [&] { WriteText(d + "/sub/deep", "x"); }, false},
      {"nothing", [] {}, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(n->HasChanged(), s.changed);
    // Asking consumes the change. One step can cause several events, such as creating a file and
    // writing to it, yet together they give a single true.
    EXPECT_FALSE(n->HasChanged()) << "re-armed";
  }
}

TEST(Files, ChangeNotificationSurvivesItsDirectory) {
  const std::string parent = fmtest::MakeTempDir("gone");
  const std::string d = parent + "/plugins";
  mkdir(d.c_str(), 0755);
  auto n = ChangeNotification::Open(d);
  auto other = ChangeNotification::Open(d);  // a second watcher of the same directory
  ASSERT_NE(n, nullptr);
  ASSERT_NE(other, nullptr);

  WriteText(d + "/f", "x");
  EXPECT_TRUE(n->HasChanged());
  EXPECT_TRUE(other->HasChanged()) << "each watcher sees the change";
  other.reset();
  WriteText(d + "/g", "x");
  EXPECT_TRUE(n->HasChanged()) << "closing one watcher leaves the other working";

  // Removed: a change; while missing nothing more; made again: watched again.
  unlink((d + "/f").c_str());
  unlink((d + "/g").c_str());
  // rmdir needs an empty directory, hence the two unlinks first. All three removals are reported
  // as one change.
  rmdir(d.c_str());
  EXPECT_TRUE(n->HasChanged());
  EXPECT_FALSE(n->HasChanged());
  mkdir(d.c_str(), 0755);
  EXPECT_TRUE(n->HasChanged());
  EXPECT_FALSE(n->HasChanged());
  WriteText(d + "/h", "x");
  EXPECT_TRUE(n->HasChanged());

  // Moved away: the path is watched, not the old directory.
  rename(d.c_str(), (parent + "/moved").c_str());
  EXPECT_TRUE(n->HasChanged());
  // This is the directory that was watched until the rename. The check before it consumed the
  // rename itself, so only this write could cause a false report.
  WriteText(parent + "/moved/i", "x");
  EXPECT_FALSE(n->HasChanged());

  SetLastError(0);
  EXPECT_EQ(ChangeNotification::Open(parent + "/absent"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, ManyWatchersInOneProcess) {
  // More than the kernel's default of 128 notification descriptors per user.
  const std::string d = fmtest::MakeTempDir("many");
  std::vector<std::unique_ptr<ChangeNotification>> all;
  // All 200 watchers stay open together in the vector. The single write below must then reach
  // number 150 and no other.
  for (int i = 0; i < 200; ++i) {
    std::string sub = d + "/" + std::to_string(i);
    mkdir(sub.c_str(), 0755);
    all.push_back(ChangeNotification::Open(sub));
    ASSERT_NE(all.back(), nullptr) << i << " error " << GetLastError();
  }
  WriteText(d + "/150/x", "x");
  for (int i = 0; i < 200; ++i) EXPECT_EQ(all[i]->HasChanged(), i == 150) << i;
}

TEST(Files, WriteFileAtomicReplacesWholeFiles) {
  const std::string d = fmtest::MakeTempDir("atomic");
  const std::string f = d + "/store";
  // Each text repeats one letter and the lengths differ, so an empty, shortened or mixed file
  // equals neither.
  const std::string a(100000, 'a'), b(70000, 'b');
  ASSERT_TRUE(WriteFileAtomic(f, a.data(), a.size(), 0600));
  EXPECT_EQ(fmtest::ReadFile(f), a);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A reader never sees a torn or empty file while the writer replaces it.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string now = fmtest::ReadFile(f);
      if (now != a && now != b) ++torn;
    }
  });
  for (int i = 0; i < 60; ++i) {
    const std::string& next = i % 2 ? a : b;
    ASSERT_TRUE(WriteFileAtomic(f, next.data(), next.size()));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);

  // The mask "*" also lists names beginning with a dot, so a leftover temporary file would show up
  // here.
  std::vector<FindData> out;
  ASSERT_TRUE(ListFiles(d, "*", &out));
  std::vector<std::string> names = Names(out);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "store"})) << "no temporary file left";

  EXPECT_TRUE(WriteFileAtomic(d + "/empty", nullptr, 0));
  EXPECT_EQ(fmtest::ReadFile(d + "/empty"), "");
  EXPECT_FALSE(WriteFileAtomic(d + "/absent/f", "x", 1));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, WriteFileAtomicMidWriteSeesTheOldFileAndHalfTheNew) {
  const std::string d = fmtest::MakeTempDir("midwrite");
  const std::string f = d + "/store";
  ASSERT_TRUE(WriteFileAtomic(f, "old", 3, 0600));
  // Half the size is rounded down: 10001 gives 5000 bytes at the callback, while 1 and 0 both give
  // an empty temporary file. The callback is still due exactly once.
  for (const std::string& next : {std::string(10001, 'n'), std::string(1, 'n'), std::string()}) {
    SCOPED_TRACE(next.size());
    int calls = 0;
    ASSERT_TRUE(WriteFileAtomic(f, next.data(), next.size(), 0600, [&] {
      ++calls;
      EXPECT_EQ("old", fmtest::ReadFile(f));
      std::vector<FindData> out;
      ASSERT_TRUE(ListFiles(d, ".store.*", &out));
      ASSERT_EQ(1u, out.size());
      EXPECT_EQ(std::string(next.size() / 2, 'n'), fmtest::ReadFile(d + "/" + out[0].name));
    }));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(next, fmtest::ReadFile(f));
    // Puts "old" back for the next size, since the callback compares the target with it.
    ASSERT_TRUE(WriteFileAtomic(f, "old", 3, 0600));
  }
}

TEST(Files, Directories) {
  std::string temp = TempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  EXPECT_EQ(temp.rfind(DataRoot() + "/", 0), 0u) << temp;
  struct stat st;
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "private to the account";
  // Repeated calls name the same directory instead of making a new one each time.
  EXPECT_EQ(TempDirectory(), temp);

  std::vector<std::string> sys = SystemLibraryDirectories();
  auto has = [&](const std::string& dir) { return std::find(sys.begin(), sys.end(), dir) != sys.end(); };
  EXPECT_TRUE(has("/usr/lib"));
  EXPECT_TRUE(has("/lib"));
  // Where the C library came from is one of them.
  std::string libc = ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(&fopen)));
  ASSERT_FALSE(libc.empty());
  EXPECT_TRUE(has(libc.substr(0, libc.rfind('/')))) << libc;

  // The current directory belongs to the whole process, so it is put back for the tests that
  // follow.
  std::string cwd = CurrentDirectory();
  const std::string d = fmtest::MakeTempDir("cwd");
  ASSERT_EQ(chdir(d.c_str()), 0);
  EXPECT_EQ(CurrentDirectory(), d);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
}
