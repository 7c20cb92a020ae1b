#pragma once
// The token server's passports and users in one SQLite database. Every
// change is one transaction, so a crash leaves the old or the new record.
// Beside it a reserve file keeps room for the lock-out's failure records,
// which client data never takes (see Reserve below).
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Binary.h"

struct sqlite3;

namespace tokensrv {

// Bytes an account keeps at most: its passport, its user data, and both
// together. A write beyond them is refused, whole.
constexpr uint32_t kMaxPassportBytes = 8u << 20;
constexpr uint32_t kMaxUserDataBytes = 8u << 20;
constexpr uint32_t kMaxAccountBytes = 12u << 20;
// The reserve file: room the failure records of the lock-out may use when
// client data has filled the disk; its first kJournalBytes hold the failure
// records the database could not take, so that a restart forgets none.
constexpr off_t kReserveBytes = off_t{2} << 20;
constexpr off_t kJournalBytes = off_t{64} << 10;

class PassportDb {
 public:
  // Opens (or creates) folder/passports.db; the folder is made 0700 and the
  // database 0600, and a folder or file that is a link is refused.
  // The reserve file folder/lockout.reserve is made too, as far as there is
  // room (see RecordsReady).
  explicit PassportDb(const std::string& folder);
  ~PassportDb();
  PassportDb(const PassportDb&) = delete;
  PassportDb& operator=(const PassportDb&) = delete;

  const std::string& Path() const { return mPath; }

  // Users: names compared without regard to case.
  bool UserExists(const std::string& name);
  // False when the user existed already; a new one gets the data (as
  // SetUserData) in the same transaction.
  bool CreateUser(const std::string& name, const Binary& data = Binary());
  bool IsAdministrator(const std::string& name);
  // Account keys (as the lock-out names them) that are this server's
  // although no user record names them, the configured administrators: their
  // failure records go with the users', not with made-up names. Replaces the
  // last list; kept for this process only.
  void KeepAccounts(const std::vector<std::string>& keys);
  void SetAdministrator(const std::string& name, bool admin);
  Binary GetUserData(const std::string& name);
  // Refused beyond kMaxUserDataBytes, or kMaxAccountBytes with the passport.
  void SetUserData(const std::string& name, const Binary& data);
  // Up to count names after the first `skip`, in name order.
  std::vector<std::string> ListUsers(uint32_t skip, uint32_t count);

  // Passports: the exported bag and its version. Load answers false when the
  // user has none.
  bool Load(const std::string& name, Binary& bag, uint32_t& version);
  // Stores the bag that make gives for the new version (the old one plus 1)
  // and answers that version; the user is created when new. Refused beyond
  // kMaxPassportBytes, or kMaxAccountBytes with the user data.
  template <class Make>
  uint32_t Store(const std::string& name, Make&& make) {
    std::lock_guard<std::mutex> g(mLock);
    CheckRoom();
    Transaction t(*this);
    const uint32_t version = StoredVersion(name) + 1;
    WritePassport(name, make(version), version);
    t.Commit();
    return version;
  }
  // The bytes of the user's stored passport (0: none).
  uint64_t PassportBytes(const std::string& name);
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
  // A write the disk has no room for gives up reserve space, a piece at a
  // time, and is tried again.
  void SetFailures(const std::vector<std::pair<std::string, Failures>>& records, int64_t now,
                   int64_t forgetBefore, uint32_t keep);

  // Failure records the database did not take, kept in the reserve file
  // (KeepUnrecorded) until it does: read back at a start.
  using Records = std::vector<std::pair<std::string, Failures>>;
  const Records& UnrecordedAtStart() const { return mUnrecordedAtStart; }
  // Replaces the kept records (none: clears them); false when they do not
  // fit (RecordsFit) or cannot be written. Each write is whole or not at
  // all: a crash leaves the last records kept.
  bool KeepUnrecorded(const Records& records);
  // Whether records of these keys fit into what KeepUnrecorded keeps.
  static bool RecordsFit(const std::vector<std::string>& keys);
  // Whether the reserve file holds the room for KeepUnrecorded (made now
  // when there is room at last): without it no failure is sure to be kept.
  bool RecordsReady();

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
  // Client data is written only while the reserve is whole: throws a
  // full disk otherwise (under mLock).
  void CheckRoom();
  // Makes the reserve file as large as it should be; false without room
  // (under mLock).
  bool GrowReserve();
  void ReadUnrecorded();
  // Refuses a write that takes the account beyond its bytes (under mLock).
  // -1: the bytes stored.
  void CheckAccountBytes(const std::string& name, int64_t passport, int64_t userData);
  void OpenReserve(const std::string& path);
  // Opens the reserve file when it is not open; false without room for it.
  bool ReserveOpen();
  void WriteFailures(const std::vector<std::pair<std::string, Failures>>& records, int64_t now,
                     int64_t forgetBefore, uint32_t keep);

  std::string mPath;
  sqlite3* mpDb = nullptr;
  std::mutex mLock;
  // Records in the failure table as this connection last counted them, kept
  // up with its own writes; -1 when not known. Counted again when another
  // process (a second server on the same data) wrote the database since.
  int64_t mFailureRows = -1;
  int64_t mDataVersion = -1;
  // The reserve file: its descriptor (-1 when it could not be made), the
  // bytes it holds, the sequence of the latest kept records and whether
  // they are empty.
  std::string mReservePath;
  int mReserve = -1;
  off_t mReserveSize = 0;
  uint64_t mJournalSequence = 0;
  bool mJournalEmpty = true;
  Records mUnrecordedAtStart;
};

}  // namespace tokensrv
