// Named kernel objects: existence, exclusion, events joining waits, shared
// memory and namespaces, across processes.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fmtest.h"
#include "plat/error.h"
#include "plat/named.h"
#include "plat/process.h"
#include "plat/wait.h"

namespace {

using namespace std::chrono_literals;

std::string Child() { return fmtest::BinPath("named_child"); }

bool WaitForFile(const std::string& path, std::chrono::milliseconds limit = 30s) {
  struct stat st;
  return fmtest::WaitUntil([&] { return stat(path.c_str(), &st) == 0; }, limit);
}

// A child holding one object until it is killed.
class Holder {
 public:
  // asOther: as another account, which needs a folder open to all for its
  // ready file.
  Holder(const std::string& kind, const std::string& name, const std::string& asOtherIn = {}) {
    static int n = 0;
    const std::string folder = asOtherIn.empty() ? fmtest::DataRoot() : asOtherIn;
    std::string ready = folder + "/ready" + std::to_string(getpid()) + "-" + std::to_string(++n);
    std::vector<std::string> argv{Child(), "hold", kind, name, ready};
    if (!asOtherIn.empty()) argv.insert(argv.begin() + 1, "--as-other");
    mPid = fmtest::Spawn(argv);
    EXPECT_GT(mPid, 0);
    EXPECT_TRUE(WaitForFile(ready)) << kind << " " << name;
  }
  ~Holder() { Kill(); }
  void Kill() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      EXPECT_EQ(fmtest::Wait(mPid), 128 + SIGKILL);
      mPid = -1;
    }
  }

 private:
  int mPid = -1;
};

// Opens or creates one kind of object; null on failure, last error kept.
struct Kind {
  const char* name;
  bool (*open)(const std::string&);
  bool (*create)(const std::string&);
};
const Kind kKinds[] = {
    {"mutex", [](const std::string& n) { return plat::NamedMutex::Open(n) != nullptr; },
     [](const std::string& n) { return plat::NamedMutex::Create(n) != nullptr; }},
    {"event", [](const std::string& n) { return plat::NamedEvent::Open(n) != nullptr; },
     [](const std::string& n) { return plat::NamedEvent::Create(n, plat::EventReset::kManual) != nullptr; }},
    {"map", [](const std::string& n) { return plat::FileMapping::Open(n) != nullptr; },
     [](const std::string& n) { return plat::FileMapping::Create(n, 4096) != nullptr; }},
};

TEST(NamedObjects, ExistenceFollowsHoldersAcrossProcessesAndDeath) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string("guard-") + k.name;
    Holder holder(k.name, name);
    // The second creator gets the existing object and 183.
    ASSERT_TRUE(k.create(name));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(k.open(name));
    EXPECT_EQ(plat::GetLastError(), 0u);
    // Our handles are closed again: the killed child was the only holder.
    holder.Kill();
    EXPECT_FALSE(k.open(name));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(k.create(name));
    EXPECT_EQ(plat::GetLastError(), 0u);
  }
  // What a killed holder wrote does not survive into the next object.
  {
    Holder holder("map", "stale-map");
    holder.Kill();
  }
  auto map = plat::FileMapping::Create("stale-map", 4096);
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->Existed());
  EXPECT_EQ(static_cast<unsigned char*>(map->Data())[0], 0);
  EXPECT_EQ(static_cast<unsigned char*>(map->Data())[4095], 0);
}

TEST(NamedObjects, ExistenceWithinOneProcess) {
  auto a = plat::NamedMutex::Create("IdHostInstanceGuard");
  ASSERT_TRUE(a);
  EXPECT_EQ(plat::GetLastError(), 0u);
  auto b = plat::NamedMutex::Create("IdHostInstanceGuard");
  ASSERT_TRUE(b);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
  a.reset();
  EXPECT_TRUE(plat::NamedMutex::Open("IdHostInstanceGuard"));  // b still holds it
  b.reset();
  EXPECT_FALSE(plat::NamedMutex::Open("IdHostInstanceGuard"));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);

  // One namespace for all kinds; names are required.
  auto m = plat::NamedMutex::Create("shared-name");
  ASSERT_TRUE(m);
  EXPECT_FALSE(plat::NamedEvent::Create("shared-name", plat::EventReset::kAuto));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(plat::FileMapping::Open("shared-name"));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(plat::NamedMutex::Create(""));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_NAME);
  EXPECT_FALSE(plat::NamedEvent::Create("Global\\", plat::EventReset::kAuto));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_NAME);
}

// Lists every path below dir (relative).
void ListTree(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    out.push_back(rel + n);
    if (e->d_type == DT_DIR) ListTree(dir + "/" + n, rel + n + "/", out);
  }
  closedir(d);
}

TEST(NamedObjects, AwkwardNamesStayDistinctAndInsideTheDirectory) {
  const std::string longA = std::string(400, 'n') + "A";
  const std::string longB = std::string(400, 'n') + "B";
  const std::vector<std::string> names = {"a/b",
                                          "a%2Fb",
                                          "a\\b",
                                          "..",
                                          ".",
                                          "../../escape",
                                          "x:y",
                                          "tab\there",
                                          "\xC3\xA9t\xC3\xA9",
                                          "ph:zdbg_trace:timebase",
                                          "/tmp/log.txtph:zdbg_trace:fileprotect",
                                          longA,
                                          longB,
                                          "Case",
                                          "case"};
  std::vector<std::unique_ptr<plat::FileMapping>> maps;
  for (size_t i = 0; i < names.size(); ++i) {
    auto m = plat::FileMapping::Create(names[i], 16);
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(plat::GetLastError(), 0u) << "name " << i << " collided";
    static_cast<unsigned char*>(m->Data())[0] = static_cast<unsigned char>(i + 1);
    maps.push_back(std::move(m));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    auto m = plat::FileMapping::Open(names[i]);
    ASSERT_TRUE(m) << i;
    EXPECT_EQ(static_cast<unsigned char*>(m->Data())[0], i + 1) << i;
  }
  // Every file stayed inside the object directory, one folder deep, with a
  // short name free of separators.
  std::vector<std::string> top;
  ListTree(fmtest::DataRoot(), "", top);
  for (const auto& p : top)
    if (p.find("escape") != std::string::npos) {
      EXPECT_EQ(p.rfind("objects/", 0), 0u) << p;
    }
  std::vector<std::string> files;
  ListTree(plat::NamedObjectDirectory(), "", files);
  for (const auto& f : files) {
    std::string base = f.substr(f.rfind('/') + 1);
    EXPECT_LE(base.size(), 255u) << f;
    EXPECT_EQ(base.find(':'), std::string::npos) << f;
    EXPECT_EQ(base.find('\\'), std::string::npos) << f;
  }
}

TEST(NamedObjects, FilesAreSharedWithOtherAccountsAndRemovedWithTheLastHandle) {
  auto m = plat::NamedMutex::Create("Global\\perm-check");
  ASSERT_TRUE(m);
  const std::string dir = plat::NamedObjectDirectory();
  struct stat st;
  ASSERT_EQ(stat((dir + "/global").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(stat((dir + "/global/perm-check.ref").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  m.reset();
  EXPECT_NE(stat((dir + "/global/perm-check.ref").c_str(), &st), 0);
}

// The creating account uses an owner-only object as any other; another
// account learns only whether it exists: it can neither hold nor set it, nor
// create one of that name, also once the owner let go, nor plant one earlier
// for the owner's readers to find.
TEST(NamedObjects, OwnerOnlyObjectsOtherAccountsMayOnlySeeThatTheyExist) {
  const plat::NamedAccess owned = plat::NamedAccess::kOwnerOnly;
  auto m = plat::NamedMutex::Create("Global\\owned-mutex", false, owned);
  auto e = plat::NamedEvent::Create("Global\\owned-event", plat::EventReset::kManual,
                                    plat::EventState::kNotSignalled, owned);
  ASSERT_TRUE(m && e);
  auto again = plat::NamedMutex::Create("Global\\owned-mutex");  // the owner's plain calls join it
  ASSERT_TRUE(again);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(plat::NamedEvent::Open("Global\\owned-event"));

  // Others may look into the folder, never add, rename or remove there, and
  // open none of the files.
  const std::string reserved = plat::NamedObjectDirectory() + "/global.private." + std::to_string(geteuid());
  struct stat st;
  ASSERT_EQ(stat(reserved.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const char* f : {"/owned-mutex.ref", "/owned-mutex.lock", "/owned-event.ref", "/owned-event.fifo"}) {
    ASSERT_EQ(stat((reserved + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the other account's side";

  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);  // lets the other account reach the objects
  const std::string openToAll = fmtest::MakeTempDir("other");
  ASSERT_EQ(chmod(openToAll.c_str(), 0777), 0);
  struct Case {
    std::vector<std::string> args;
    int whileHeld, afterwards;
  } cases[] = {
      {{"probe", "mutex", "Global\\owned-mutex"}, 5, 2},  {{"create", "mutex", "Global\\owned-mutex"}, 5, 5},
      {{"try-mutex", "Global\\owned-mutex"}, 5, 2},       {{"probe", "event", "Global\\owned-event"}, 5, 2},
      {{"create", "event", "Global\\owned-event"}, 5, 5}, {{"set", "Global\\owned-event", "0"}, 5, 2},
  };
  auto asOther = [](std::vector<std::string> args) {
    args.insert(args.begin(), {Child(), "--as-other"});
    return fmtest::Run(args);
  };
  for (const Case& c : cases) EXPECT_EQ(asOther(c.args), c.whileHeld) << c.args[0] << " " << c.args[1];
  EXPECT_FALSE(e->TryAcquire());
  m.reset();
  again.reset();
  e.reset();
  for (const Case& c : cases) EXPECT_EQ(asOther(c.args), c.afterwards) << c.args[0] << " " << c.args[1];
  EXPECT_FALSE(plat::NamedMutex::Open("Global\\owned-mutex"));

  // An object of the name another account made before the owner reserved it
  // stays that account's own and is no longer found under the name.
  Holder squatter("mutex", "Global\\squatted", openToAll);
  auto mine = plat::NamedMutex::Create("Global\\squatted", false, owned);
  ASSERT_TRUE(mine);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
  mine.reset();
  EXPECT_FALSE(plat::NamedMutex::Open("Global\\squatted"));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
}

// What root reserves, another account can neither take first nor hold: its
// object of the name, made and held before (the service's instance guard,
// taken to keep the service from starting), is not root's; its own
// reservations, and a folder planted where root keeps its reserved names,
// stand in no way; root's guard and mapping, once made, refuse it.
TEST(NamedObjects, AnotherAccountNeitherTakesNorHoldsWhatRootReserves) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the other account's side";
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);  // the other account reaches the objects
  const std::string openToAll = fmtest::MakeTempDir("other");
  ASSERT_EQ(chmod(openToAll.c_str(), 0777), 0);
  const std::string objects = plat::NamedObjectDirectory();
  const std::vector<std::string> other{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups"};
  auto asOther = [&](std::vector<std::string> args) {
    args.insert(args.begin(), other.begin(), other.end());
    return fmtest::Run(args);
  };
  ASSERT_TRUE(plat::NamedMutex::Create("Global\\folders-made"));  // the shared folders, as root makes them
  const std::string rootsReserved =
      objects + "/session-" + std::to_string(plat::CurrentSessionId()) + ".private.0";
  ASSERT_EQ(asOther({"/bin/mkdir", rootsReserved}), 0);
  Holder guard("owned", "IdHostInstanceGuard", openToAll);
  Holder reservation("reserved", "Global\\its-own", openToAll);
  Holder area("map", "Global\\ov41_clsmgr_map_0", openToAll);

  const plat::NamedAccess owned = plat::NamedAccess::kOwnerOnly;
  auto mine = plat::NamedMutex::Create("IdHostInstanceGuard", false, owned);
  ASSERT_TRUE(mine) << plat::GetLastError();
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS) << "not the other account's object";
  EXPECT_EQ(mine->Acquire(0), plat::WAIT_OBJECT_0);
  auto lock = plat::NamedMutex::Create("Global\\ov41_clsmgr_mtx_0", false, owned);
  auto map = plat::FileMapping::Create("Global\\ov41_clsmgr_map_0", 4096, {}, owned);
  ASSERT_TRUE(lock && map);
  EXPECT_FALSE(map->Existed());
  EXPECT_EQ(static_cast<unsigned char*>(map->Data())[0], 0) << "not the other account's contents";
  EXPECT_EQ(lock->Acquire(0), plat::WAIT_OBJECT_0);
  struct stat st;
  ASSERT_EQ(stat(rootsReserved.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);

  const std::string child = Child();
  struct Try {
    std::vector<std::string> args;
    int status;
  } const tries[] = {
      {{"try-mutex", "IdHostInstanceGuard"}, 5},
      {{"create", "mutex", "IdHostInstanceGuard"}, 5},
      {{"try-mutex", "Global\\ov41_clsmgr_mtx_0"}, 5},
      {{"poke", "Global\\ov41_clsmgr_map_0", "0", "7"}, 5},
  };
  for (const Try& t : tries) {
    std::vector<std::string> args{child};
    args.insert(args.end(), t.args.begin(), t.args.end());
    EXPECT_EQ(asOther(args), t.status) << t.args[0] << " " << t.args[1];
  }
  EXPECT_EQ(static_cast<unsigned char*>(map->Data())[0], 0);
  EXPECT_TRUE(mine->Release());
  EXPECT_TRUE(lock->Release());
}

// Nothing another account locks in a shared folder holds root back there:
// neither a ".create" it planted and holds (where creations once settled
// their races) nor a leftover ref file of a name that it holds exclusively
// (whose joiner once waited for it without end). Root's creations of both
// names end at once, the second as a new object; root orders its own
// creations with a file no other account can open.
TEST(NamedObjects, NoFileAnotherAccountLocksInASharedFolderHoldsRootBack) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the other account's side";
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);  // the other account reaches the objects
  const std::string openToAll = fmtest::MakeTempDir("other");
  ASSERT_EQ(chmod(openToAll.c_str(), 0777), 0);
  const std::string objects = plat::NamedObjectDirectory();
  const std::string global = objects + "/global";
  const std::string planted = global + "/.create", leftover = global + "/left-by-other.ref";
  {
    // The leftover: a ref as the other account's dead process left it.
    auto source = plat::NamedEvent::Create("Global\\ref-source", plat::EventReset::kManual);
    ASSERT_TRUE(source);
    std::ofstream(leftover) << fmtest::ReadFile(global + "/ref-source.ref");
    std::ofstream(planted) << "";
  }
  for (const std::string& f : {planted, leftover})
    ASSERT_TRUE(chown(f.c_str(), 65534, 65534) == 0 && chmod(f.c_str(), 0666) == 0) << f;

  const std::string ready = openToAll + "/ready", stop = openToAll + "/stop";
  const int holder =
      fmtest::Spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/flock",
                     "-x", planted, "/usr/bin/flock", "-x", leftover, "/bin/sh", "-c",
                     "touch \"$0\"; while [ ! -e \"$1\" ]; do sleep 0.05; done", ready, stop});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(fmtest::WaitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 30s));
  std::atomic<bool> done{false};
  std::chrono::steady_clock::duration took{};
  uint32_t leftoverError = 99;
  std::thread roots([&] {
    const auto start = std::chrono::steady_clock::now();
    auto made = plat::NamedEvent::Create("Global\\made-while-held", plat::EventReset::kManual);
    auto replaced = plat::NamedEvent::Create("Global\\left-by-other", plat::EventReset::kManual);
    leftoverError = replaced ? plat::GetLastError() : 1000 + plat::GetLastError();
    took = std::chrono::steady_clock::now() - start;
    done = made != nullptr;
  });
  // Held back, they would wait as long as the other account holds on.
  fmtest::WaitUntil([&] { return done.load(); }, 20s);
  std::ofstream(stop) << "stop\n";
  roots.join();
  fmtest::Wait(holder);
  EXPECT_TRUE(done);
  EXPECT_EQ(leftoverError, plat::ERROR_SUCCESS) << "a new object, not the other account's leftover";
  EXPECT_LT(took, 2s) << "root's creations waited for the other account";
  struct stat st;
  const std::string own = objects + "/global.private.0/.create-shared";
  ASSERT_EQ(stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A FIFO, a symlink or a folder that another account put at a file name of
// an object in a shared folder (its ref, lock, pipe or mapping): root's
// lookup of the name ends at once finding nothing, root's creation makes a
// new object in its place, never waiting (a FIFO opened to read would wait
// for a writer) and never writing through the symlink; afterwards the name
// is free again. A child does each step, killed if it hangs.
TEST(NamedObjects, WhatAnotherAccountPutsAtAnObjectsFileNamesNeitherHoldsNorServesRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the other account's side";
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);          // the other account reaches the objects
  ASSERT_TRUE(plat::NamedMutex::Create("Global\\folders-made"));  // the shared folders, as root makes them
  const std::string global = plat::NamedObjectDirectory() + "/global/";
  const std::string target = fmtest::DataRoot() + "/link-target";
  std::ofstream(target) << "kept";
  struct Row {
    const char* kind;
    const char* suffix;
  } const rows[] = {{"mutex", ".ref"},  {"mutex", ".lock"}, {"event", ".ref"},
                    {"event", ".fifo"}, {"map", ".ref"},    {"map", ".map"}};
  const char* const planted[] = {"fifo", "symlink", "folder"};
  auto step = [](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/timeout", "-s", "KILL", "60", Child()};
    argv.insert(argv.end(), args.begin(), args.end());
    return fmtest::Run(argv);
  };
  for (const Row& r : rows) {
    for (const char* what : planted) {
      const std::string name = std::string("planted-") + what + "-" + r.kind + (r.suffix + 1);
      const std::string path = global + name + r.suffix;
      SCOPED_TRACE(path);
      ASSERT_EQ(fmtest::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/bin/sh", "-c",
                             "case $0 in fifo) mkfifo \"$1\";; symlink) ln -s \"$2\" \"$1\";; "
                             "folder) mkdir \"$1\" && touch \"$1/inside\";; esac",
                             what, path, target}),
                0);
      const std::string object = "Global\\" + name;
      EXPECT_EQ(step({"probe", r.kind, object}), 2) << "looked up";
      EXPECT_EQ(step({"create", r.kind, object}), 0) << "created";
      EXPECT_EQ(step({"probe", r.kind, object}), 2) << "looked up after the last handle";
      EXPECT_EQ(fmtest::ReadFile(target), "kept");
    }
  }
}

// A session's shared folder another account made before root (its number is
// easy to guess), open to all and with a creation lock of its own, becomes
// root's when root first uses it: the other account, no longer the owner of
// the folder, can neither open its mode nor remove root's objects there
// (its lock orders nothing of root's).
TEST(NamedObjects, ASharedFolderAnotherAccountMadeFirstBecomesRootsWhenRootUsesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the other account's side";
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0755), 0);          // the other account reaches the objects
  ASSERT_TRUE(plat::NamedMutex::Create("Global\\folders-made"));  // "objects" as root makes it
  const std::string session = "4242";
  const std::string folder = plat::NamedObjectDirectory() + "/session-" + session;
  auto asOther = [](const std::string& script, const std::string& path) {
    return fmtest::Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh",
                        "-c", script, "sh", path});
  };
  ASSERT_EQ(asOther("mkdir -m 0777 \"$1\" && touch \"$1/.create\" && chmod 0666 \"$1/.create\"", folder), 0);

  // Root's process of that session, holding its object.
  const std::string ready = fmtest::DataRoot() + "/roots-ready";
  const int holder =
      fmtest::Spawn({Child(), "--session", session, "hold", "event", "Local\\roots-event", ready});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(WaitForFile(ready));
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 01777u);

  EXPECT_NE(asOther("rm -f \"$1\"/*", folder), 0);
  EXPECT_NE(asOther("chmod 0777 \"$1\"", folder), 0);
  EXPECT_EQ(fmtest::Run({Child(), "--session", session, "probe", "event", "Local\\roots-event"}), 0)
      << "root's object is still found";
  kill(holder, SIGKILL);
  fmtest::Wait(holder);
}

// ------------------------------------------------------------------ mutexes

TEST(NamedMutex, RecursiveInOneThreadAcrossHandlesAndOwnedByThatThread) {
  auto a = plat::NamedMutex::Create("ov41_clsmgr_mtx");
  auto b = plat::NamedMutex::Open("ov41_clsmgr_mtx");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Acquire(), plat::WAIT_OBJECT_0);
  EXPECT_EQ(b->Acquire(0), plat::WAIT_OBJECT_0);
  EXPECT_EQ(a->Acquire(0), plat::WAIT_OBJECT_0);

  std::atomic<int> step{0};
  uint32_t otherRelease = 0, otherTry = 0, otherWait = 0;
  std::thread other([&] {
    otherRelease = b->Release() ? 0 : plat::GetLastError();
    otherTry = b->Acquire(0);
    step = 1;
    otherWait = a->Acquire(5000);  // succeeds once the owner let go three times
    step = 2;
    b->Release();
  });
  ASSERT_TRUE(fmtest::WaitUntil([&] { return step.load() >= 1; }, 30s));
  EXPECT_EQ(otherRelease, plat::ERROR_NOT_OWNER);
  EXPECT_EQ(otherTry, plat::WAIT_TIMEOUT);
  EXPECT_TRUE(a->Release());
  EXPECT_TRUE(b->Release());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(step.load(), 1) << "released before the last matching Release";
  EXPECT_TRUE(a->Release());
  other.join();
  EXPECT_EQ(otherWait, plat::WAIT_OBJECT_0);
  EXPECT_FALSE(a->Release());
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_NOT_OWNER);
}

TEST(NamedMutex, ExcludesBetweenProcesses) {
  auto m = plat::NamedMutex::Create("counter-mtx");
  auto map = plat::FileMapping::Create("counter-map", 4);
  ASSERT_TRUE(m && map);
  constexpr int kChildren = 3, kRounds = 300;
  std::vector<int> pids;
  for (int i = 0; i < kChildren; ++i)
    pids.push_back(fmtest::Spawn({Child(), "count", "counter-mtx", "counter-map", std::to_string(kRounds)}));
  for (int pid : pids) EXPECT_EQ(fmtest::Wait(pid), 0);
  EXPECT_EQ(*static_cast<uint32_t*>(map->Data()), uint32_t{kChildren * kRounds});
}

TEST(NamedMutex, TimesOutWhileAnotherProcessOwnsItAndReportsItsDeath) {
  Holder owner("owned", "owned-mtx");
  auto m = plat::NamedMutex::Open("owned-mtx");
  ASSERT_TRUE(m);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(m->Acquire(60), plat::WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 55ms);
  EXPECT_FALSE(m->TryAcquire());
  owner.Kill();
  EXPECT_EQ(m->Acquire(5000), plat::WAIT_ABANDONED_0);
  EXPECT_TRUE(m->Release());
  EXPECT_EQ(m->Acquire(0), plat::WAIT_OBJECT_0);  // a clean release is not abandonment
  EXPECT_TRUE(m->Release());
}

// ------------------------------------------------------------------- events

TEST(NamedEvent, SetInAnotherProcessWakesAWaitWithLocalObjects) {
  auto named = plat::NamedEvent::Create("KV_CHANGE_DEVICE_EVENT", plat::EventReset::kAuto);
  ASSERT_TRUE(named);
  plat::Event local(plat::EventReset::kManual);
  plat::Waitable* objs[] = {&local, named.get()};

  int pid = fmtest::Spawn({Child(), "set", "KV_CHANGE_DEVICE_EVENT", "50"});
  EXPECT_EQ(plat::WaitForMultipleObjects(objs, 2, false, 10000), plat::WAIT_OBJECT_0 + 1);
  EXPECT_EQ(fmtest::Wait(pid), 0);
  // Auto-reset: the wait took it.
  EXPECT_EQ(plat::WaitForMultipleObjects(objs, 2, false, 0), plat::WAIT_TIMEOUT);

  // Both signalled: the lower index wins and the other stays signalled.
  pid = fmtest::Spawn({Child(), "set", "KV_CHANGE_DEVICE_EVENT", "0"});
  EXPECT_EQ(fmtest::Wait(pid), 0);
  local.Set();
  EXPECT_EQ(plat::WaitForMultipleObjects(objs, 2, false, 1000), plat::WAIT_OBJECT_0);
  local.Reset();
  EXPECT_EQ(plat::WaitForMultipleObjects(objs, 2, false, 0), plat::WAIT_OBJECT_0 + 1);
  plat::Waitable* reversed[] = {named.get(), &local};
  named->Set();
  local.Set();
  EXPECT_EQ(plat::WaitForMultipleObjects(reversed, 2, false, 0), plat::WAIT_OBJECT_0);
}

TEST(NamedEvent, ResetModesAcrossHandles) {
  auto manual =
      plat::NamedEvent::Create("manual-ev", plat::EventReset::kManual, plat::EventState::kSignalled);
  ASSERT_TRUE(manual);
  // The second creator's mode and state do not change the object.
  auto again = plat::NamedEvent::Create("manual-ev", plat::EventReset::kAuto);
  ASSERT_TRUE(again);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(plat::WaitForSingleObject(*again, 0), plat::WAIT_OBJECT_0);
  EXPECT_EQ(plat::WaitForSingleObject(*manual, 0), plat::WAIT_OBJECT_0);
  again->Reset();
  EXPECT_EQ(plat::WaitForSingleObject(*manual, 0), plat::WAIT_TIMEOUT);

  auto autoEv = plat::NamedEvent::Create("auto-ev", plat::EventReset::kAuto);
  auto autoEv2 = plat::NamedEvent::Open("auto-ev");
  ASSERT_TRUE(autoEv && autoEv2);
  autoEv->Set();
  autoEv->Set();  // setting a set event changes nothing
  EXPECT_EQ(plat::WaitForSingleObject(*autoEv2, 0), plat::WAIT_OBJECT_0);
  EXPECT_EQ(plat::WaitForSingleObject(*autoEv, 0), plat::WAIT_TIMEOUT);

  // Several threads waiting: one Set releases exactly one of them.
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      auto h = plat::NamedEvent::Open("auto-ev");
      if (h && plat::WaitForSingleObject(*h, 30000) == plat::WAIT_OBJECT_0) ++woken;
    });
  std::this_thread::sleep_for(50ms);
  autoEv->Set();
  EXPECT_TRUE(fmtest::WaitUntil([&] { return woken.load() >= 1; }, 30s));
  std::this_thread::sleep_for(50ms);  // time for a wrong second wake-up to show
  EXPECT_EQ(woken.load(), 1);
  for (int expect = 2; expect <= 3; ++expect) {
    autoEv->Set();
    EXPECT_TRUE(fmtest::WaitUntil([&] { return woken.load() >= expect; }, 30s));
    EXPECT_EQ(woken.load(), expect);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
}

// ----------------------------------------------------------------- mappings

TEST(FileMapping, SharedBetweenProcessesAndReportsWhetherItExisted) {
  auto map = plat::FileMapping::Create("ov41_clsmgr_map", 0x10000);
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->Existed());
  ASSERT_EQ(map->Size(), 0x10000u);
  auto* bytes = static_cast<unsigned char*>(map->Data());
  for (size_t i = 0; i < map->Size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(fmtest::Run({Child(), "poke", "ov41_clsmgr_map", "65535", "7"}), 0);
  EXPECT_EQ(bytes[65535], 7);
  bytes[3] = 9;
  EXPECT_EQ(fmtest::Run({Child(), "create", "map", "ov41_clsmgr_map"}), 183);

  auto second = plat::FileMapping::Create("ov41_clsmgr_map", 0x100);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Existed());
  EXPECT_EQ(second->Size(), 0x10000u);  // the existing object keeps its size
  EXPECT_EQ(static_cast<unsigned char*>(second->Data())[3], 9);

  EXPECT_FALSE(plat::FileMapping::Open("no-such-map"));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(plat::FileMapping::Create("zero-size", 0));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(FileMapping, BackingFileKeepsItsContentsAfterTheLastHandle) {
  const std::string file = fmtest::MakeTempDir("backing") + "/ovclrg41.tmp";
  {
    auto map = plat::FileMapping::Create("backed", 0x10000, file);
    ASSERT_TRUE(map);
    EXPECT_EQ(plat::GetLastError(), 0u);
    EXPECT_FALSE(map->Existed());
    memcpy(map->Data(), "header", 6);
    // Another process opening by name sees the file's bytes.
    EXPECT_EQ(fmtest::Run({Child(), "poke", "backed", "100", "42"}), 0);
    EXPECT_EQ(static_cast<unsigned char*>(map->Data())[100], 42);
  }
  EXPECT_FALSE(plat::FileMapping::Open("backed"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0x10000);
  auto map = plat::FileMapping::Create("backed", 0x10000, file);
  ASSERT_TRUE(map);
  EXPECT_EQ(plat::GetLastError(), 0u);  // a new object ...
  EXPECT_TRUE(map->Existed());          // ... on contents that existed
  EXPECT_EQ(memcmp(map->Data(), "header", 6), 0);
  EXPECT_EQ(static_cast<unsigned char*>(map->Data())[100], 42);

  // Only regular files back a mapping.
  EXPECT_FALSE(plat::FileMapping::Create("backed-dir", 16, fmtest::DataRoot()));
  EXPECT_FALSE(plat::FileMapping::Create("backed-rel", 16, "relative.tmp"));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

// --------------------------------------------------------------- namespaces

TEST(NamedObjects, GlobalNamesCrossSessionsOtherNamesDoNot) {
  const std::string mine = std::to_string(plat::CurrentSessionId());
  const std::string other = mine == "77" ? "78" : "77";
  auto g = plat::NamedMutex::Create("Global\\Kv4_LOGON_GLOBAL");
  auto s = plat::NamedMutex::Create("Kv4_LOGON");
  auto l = plat::NamedEvent::Create("Local\\local-ev", plat::EventReset::kManual);
  ASSERT_TRUE(g && s && l);
  struct Case {
    std::string session, kind, name;
    int expect;
  } cases[] = {
      {other, "mutex", "Global\\Kv4_LOGON_GLOBAL", 0}, {other, "mutex", "Kv4_LOGON", 2},
      {other, "mutex", "Local\\Kv4_LOGON", 2},         {other, "event", "Local\\local-ev", 2},
      {other, "mutex", "Kv4_LOGON_GLOBAL", 2},         {mine, "mutex", "Kv4_LOGON", 0},
      {mine, "mutex", "Local\\Kv4_LOGON", 0},          {mine, "event", "local-ev", 0},
      {mine, "mutex", "Kv4_LOGON_GLOBAL", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fmtest::Run({Child(), "--session", c.session, "probe", c.kind, c.name}), c.expect)
        << c.session << " " << c.name;
}

}  // namespace

// A wait for all that cannot complete gives back what it took, so named
// objects are left as they were.
TEST(NamedObjects, FailedWaitForAllGivesBackNamedObjects) {
  auto ev = plat::NamedEvent::Create("giveback-event", plat::EventReset::kAuto, plat::EventState::kSignalled);
  auto mtx = plat::NamedMutex::Create("giveback-mutex");
  ASSERT_TRUE(ev && mtx);
  plat::Event never(plat::EventReset::kManual);
  plat::Waitable* objs[] = {ev.get(), mtx.get(), &never};
  EXPECT_EQ(plat::WaitForMultipleObjects(objs, 3, true, 30), plat::WAIT_TIMEOUT);
  // The auto-reset event is still set and the mutex is free for another process.
  EXPECT_EQ(plat::WaitForSingleObject(*ev, 0), plat::WAIT_OBJECT_0);
  EXPECT_EQ(fmtest::Run({Child(), "try-mutex", "giveback-mutex"}), 0);
}
