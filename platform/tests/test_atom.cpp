// Atoms: reference counts, case-insensitive names, refusals, the global table
// shared by the processes of one session (and by them only), and a process's
// own table.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fmtest.h"
#include "plat/atom.h"
#include "plat/error.h"
#include "plat/process.h"

namespace {

using plat::ATOM;

std::string Child() { return fmtest::BinPath("atom_child"); }

// The session's table and the process's own obey the same rules.
struct Table {
  const char* what;
  ATOM (*add)(const std::string&);
  ATOM (*find)(const std::string&);
  ATOM (*remove)(ATOM);
};
const Table kTables[] = {{"global", &plat::GlobalAddAtom, &plat::GlobalFindAtom, &plat::GlobalDeleteAtom},
                         {"process", &plat::AddAtom, &plat::FindAtom, &plat::DeleteAtom}};

TEST(Atom, CountsReferencesAndComparesNamesWithoutCase) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.what);
    const ATOM a = t.add("Kv4_LOGON");
    ASSERT_GE(a, 0xC000);
    EXPECT_EQ(a, t.add("kv4_logon")) << "the same atom, counted twice";
    EXPECT_EQ(a, t.find("KV4_LOGON"));
    const ATOM b = t.add("Kv4_LOGON2");
    EXPECT_NE(a, b);

    EXPECT_EQ(0, t.remove(a));
    EXPECT_EQ(a, t.find("Kv4_LOGON")) << "one reference left";
    EXPECT_EQ(0, t.remove(a));
    EXPECT_EQ(0, t.find("Kv4_LOGON"));
    EXPECT_EQ(plat::ERROR_FILE_NOT_FOUND, plat::GetLastError());
    EXPECT_EQ(a, t.remove(a)) << "gone: deleting again fails";
    EXPECT_EQ(plat::ERROR_INVALID_HANDLE, plat::GetLastError());
    EXPECT_EQ(b, t.find("kv4_logon2")) << "the other atom is untouched";

    EXPECT_EQ(a, t.add("Reused")) << "a freed number is taken again";
    EXPECT_EQ(0, t.remove(a));
    EXPECT_EQ(0, t.remove(b));
  }
}

TEST(Atom, RefusesBadNamesAndNumbers) {
  struct Case {
    std::string name;
    uint32_t error;  // 0: accepted
  };
  const Case cases[] = {
      {"", plat::ERROR_INVALID_NAME},
      {std::string(256, 'x'), plat::ERROR_INVALID_PARAMETER},
      {std::string(255, 'x'), 0},
  };
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.what);
    for (const Case& c : cases) {
      plat::SetLastError(0);
      const ATOM a = t.add(c.name);
      EXPECT_EQ(c.error, plat::GetLastError()) << c.name.size();
      EXPECT_EQ(c.error == 0, a != 0) << c.name.size();
      if (a != 0) {
        EXPECT_EQ(0, t.remove(a));
      }
    }
    for (ATOM bad : {ATOM{0}, ATOM{0x1234}, ATOM{0xC100}, ATOM{0xFFFF}}) {
      EXPECT_EQ(bad, t.remove(bad)) << bad;
      EXPECT_EQ(plat::ERROR_INVALID_HANDLE, plat::GetLastError()) << bad;
    }
  }
}

// A process's own atoms: a session atom of the same name left by a process
// that has gone is not one of them, and theirs reach neither the session's
// table nor another process. Threads of the process share them.
TEST(LocalAtom, ApartFromTheSessionAndSharedByTheThreads) {
  ASSERT_EQ(0, fmtest::Run({Child(), "add", "Kv4_LOGON", "1"}));
  const ATOM stale = plat::GlobalFindAtom("Kv4_LOGON");
  ASSERT_NE(0, stale);
  EXPECT_EQ(0, plat::FindAtom("Kv4_LOGON"));
  EXPECT_EQ(plat::ERROR_FILE_NOT_FOUND, plat::GetLastError());

  const ATOM own = plat::AddAtom("Process.Only");
  ASSERT_NE(0, own);
  EXPECT_EQ(0, plat::GlobalFindAtom("Process.Only"));
  EXPECT_EQ(2, fmtest::Run({Child(), "find", "Process.Only", std::to_string(own)}));
  EXPECT_EQ(0, plat::DeleteAtom(own));
  EXPECT_EQ(stale, plat::GlobalFindAtom("Kv4_LOGON")) << "the session's atom is untouched";

  constexpr int kThreads = 4;
  constexpr int kAdds = 1000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([] {
      for (int n = 0; n < kAdds; ++n) plat::AddAtom("Threads");
    });
  for (std::thread& t : threads) t.join();
  const ATOM shared = plat::FindAtom("threads");
  ASSERT_NE(0, shared);
  for (int i = 1; i < kThreads * kAdds; ++i) ASSERT_EQ(0, plat::DeleteAtom(shared)) << i;
  EXPECT_EQ(shared, plat::FindAtom("Threads")) << "every add counted";
  EXPECT_EQ(0, plat::DeleteAtom(shared));
  EXPECT_EQ(0, plat::FindAtom("Threads"));
}

TEST(GlobalAtom, SharedByTheSessionsProcessesAndOutlivesItsAdder) {
  ASSERT_EQ(0, fmtest::Run({Child(), "add", "Shared.Atom", "1"}));
  const ATOM a = plat::GlobalFindAtom("shared.atom");
  ASSERT_NE(0, a) << "the atom stays after its adder has gone";
  EXPECT_EQ(a, plat::GlobalAddAtom("SHARED.ATOM"));
  EXPECT_EQ(0, fmtest::Run({Child(), "find", "Shared.Atom", std::to_string(a)}));
  EXPECT_EQ(2, fmtest::Run({Child(), "--session", "77", "find", "Shared.Atom", std::to_string(a)}))
      << "another session has its own table";

  // Adds from two processes at once all count (this one adds for as long as
  // the child runs): the atom outlives every delete but the last.
  constexpr int kChildAdds = 500;
  const int pid = fmtest::Spawn({Child(), "add", "Raced", std::to_string(kChildAdds)});
  ASSERT_GT(pid, 0);
  int status = 0;
  int adds = kChildAdds;
  ATOM raced = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    raced = plat::GlobalAddAtom("Raced");
    ASSERT_NE(0, raced);
    ++adds;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  raced = plat::GlobalFindAtom("Raced");
  ASSERT_NE(0, raced);
  for (int i = 1; i < adds; ++i) ASSERT_EQ(0, plat::GlobalDeleteAtom(raced)) << i << " of " << adds;
  EXPECT_EQ(raced, plat::GlobalFindAtom("Raced"));
  EXPECT_EQ(0, plat::GlobalDeleteAtom(raced));
  EXPECT_EQ(0, plat::GlobalFindAtom("Raced"));

  EXPECT_EQ(0, plat::GlobalDeleteAtom(a));
  EXPECT_EQ(0, plat::GlobalDeleteAtom(a));
  EXPECT_EQ(2, fmtest::Run({Child(), "find", "Shared.Atom", std::to_string(a)}));
}

TEST(GlobalAtom, ATableFromBeforeARestartOrDamagedIsEmpty) {
  ASSERT_NE(0, plat::GlobalAddAtom("Old"));
  const std::string table =
      plat::DataRoot() + "/objects/session-" + std::to_string(plat::CurrentSessionId()) + "/atoms";
  // Another boot's id in the header, then bytes that are no table at all.
  for (const std::string& header : {std::string("FMAT\1\0\0\0another-boot", 20), std::string("garbage")}) {
    const int fd = ::open(table.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << table;
    ASSERT_EQ(static_cast<ssize_t>(header.size()), ::pwrite(fd, header.data(), header.size(), 0));
    ::close(fd);
    EXPECT_EQ(0, plat::GlobalFindAtom("Old"));
    const ATOM a = plat::GlobalAddAtom("Old");
    EXPECT_EQ(0xC000, a) << "a fresh table";
  }
}

}  // namespace
