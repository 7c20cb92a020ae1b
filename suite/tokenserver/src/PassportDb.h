#pragma once
// The token server's passports and users in one SQLite database. Every
// change is one transaction, so a crash leaves the old or the new record.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Binary.h"

struct sqlite3;

namespace tokensrv {

class PassportDb {
 public:
  // Opens (or creates) folder/passports.db; the folder is made 0700 and the
  // database 0600, and a folder or file that is a link is refused.
  explicit PassportDb(const std::string& folder);
  ~PassportDb();
  PassportDb(const PassportDb&) = delete;
  PassportDb& operator=(const PassportDb&) = delete;

  const std::string& Path() const { return mPath; }

  // Users: names compared without regard to case.
  bool UserExists(const std::string& name);
  // False when the user existed already.
  bool CreateUser(const std::string& name);
  bool IsAdministrator(const std::string& name);
  // Account keys (as the lock-out names them) that are this server's
  // although no user record names them, the configured administrators: their
  // failure records go with the users', not with made-up names. Replaces the
  // last list; kept for this process only.
  void KeepAccounts(const std::vector<std::string>& keys);
  void SetAdministrator(const std::string& name, bool admin);
  Binary GetUserData(const std::string& name);
  void SetUserData(const std::string& name, const Binary& data);
  // Up to count names after the first `skip`, in name order.
  std::vector<std::string> ListUsers(uint32_t skip, uint32_t count);

  // Passports: the exported bag and its version. Load answers false when the
  // user has none.
  bool Load(const std::string& name, Binary& bag, uint32_t& version);
  // Stores the bag that make gives for the new version (the old one plus 1)
  // and answers that version; the user is created when new.
  template <class Make>
  uint32_t Store(const std::string& name, Make&& make) {
    std::lock_guard<std::mutex> g(mLock);
    Transaction t(*this);
    const uint32_t version = StoredVersion(name) + 1;
    WritePassport(name, make(version), version);
    t.Commit();
    return version;
  }
  bool DeletePassport(const std::string& name);
  uint32_t CountPassports();

  // Failed proofs in a row of one key (an account or an address), kept so
  // that a restart of the server forgets none. A key without failures has
  // no record (count 0).
  struct Failures {
    uint32_t count = 0;
    int64_t lockedUntil = 0;  // seconds since 1970; 0 when never locked
    int64_t last = 0;         // the latest failure
  };
  Failures GetFailures(const std::string& key);
  // Writes the records of all keys in one transaction (a count of 0
  // deletes); then forgets a few unlocked records whose latest failure is
  // before forgetBefore (a handful each write, so that no proof waits for a
  // large sweep), and, when a new record makes more than keep, unlocked ones
  // in this order: addresses, accounts that are neither a user of this
  // server nor kept (KeepAccounts),
  // other accounts; in each the one failed longest ago first.
  void SetFailures(const std::vector<std::pair<std::string, Failures>>& records, int64_t now,
                   int64_t forgetBefore, uint32_t keep);

 private:
  class Transaction {
   public:
    explicit Transaction(PassportDb& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

   private:
    PassportDb& mDb;
    bool mDone = false;
  };
  void Exec(const char* sql);
  uint32_t StoredVersion(const std::string& name);
  void WritePassport(const std::string& name, const Binary& bag, uint32_t version);
  void EnsureUser(const std::string& name);
  void EvictFailures(int64_t now, uint32_t keep);

  std::string mPath;
  sqlite3* mpDb = nullptr;
  std::mutex mLock;
  // Records in the failure table as this connection last counted them, kept
  // up with its own writes; -1 when not known. Counted again when another
  // process (a second server on the same data) wrote the database since.
  int64_t mFailureRows = -1;
  int64_t mDataVersion = -1;
};

}  // namespace tokensrv
