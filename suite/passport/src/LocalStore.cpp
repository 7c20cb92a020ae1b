/*
 * Keeps passport records as encrypted files, one per name, and hands them back as property bags.
 * Write exports a record, Seal adds a digest and encrypts it, and the result replaces the file in
 * one step; Read and List go the other way through ReadWhole and Open. Paths are built on Folder,
 * which checks the folder on each call, so no operation touches a file before that check has
 * passed. The key file is shared by all records: once it is lost or changed, none of them opens.
 * CheckName is not called by the other functions, so a caller runs it before it accepts a new
 * name.
 */
#include "LocalStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include "Archive.h"
#include "Common.h"
#include "CryptFaces.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "FacePtr.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/unicode.h"

namespace passport::local {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
// Covers the set-id and sticky bits too, so a folder of mode 02700 counts as different from 0700
// and is reset.
constexpr mode_t kModeBits = 07777;
constexpr const char kKeyFile[] = "store.key";
constexpr const char kSuffix[] = ".pass";
constexpr uint32_t kKeyBytes = 32;
constexpr uint32_t kFileVersion = 1;
constexpr uint32_t kBlowfishKey = 0x81000000;  // key from key material
constexpr uint32_t kBlowfishCbc = 0x81000002;
constexpr uint32_t kKeyBits = 56;  // the one length cryptkit derives
constexpr uint32_t kIvBytes = 8;
constexpr uint32_t kSha1 = 0x220;
constexpr uint32_t kSha1Bytes = 20;
constexpr size_t kFileLimit = 16u << 20;  // a passport is far smaller
// A name's file is its bytes in hexadecimal with the suffix; it is written
// beside itself under a name 8 bytes longer ("." and ".XXXXXX"), which must
// stay within the file system's limit of 255 bytes for one file name.
constexpr size_t kFileNameLimit = 255 - 8;
// sizeof counts the terminating zero, hence the + 1: 247 - 6 + 1 = 242, and two hex digits per
// byte leave 121 bytes. Check: 242 digits + 5 for the suffix + 8 for the temporary name = 255.
constexpr size_t kNameLimit = (kFileNameLimit - sizeof kSuffix + 1) / 2;

// What failed where, and the system's reason (a Windows error).
Error StoreError(const std::string& what, uint32_t system) {
  return MakeFileError(ERROR_LOCALPASSPORT_STORE, S("The local passport store failed: " + what + "."),
                       system);
}
// The argument's type picks the overload: an int is an errno value and is converted here, a
// uint32_t is already a Windows error and passes unchanged.
Error StoreError(const std::string& what, int err) { return StoreError(what, plat::Win32FromErrno(err)); }

Error Damaged(const std::string& path) {
  return Error(ERROR_LOCALPASSPORT_DATA, S("The local passport file '" + path + "' is damaged."));
}

// A whole regular file that is no link; false when it is missing.
bool ReadWhole(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw StoreError("cannot open " + path, errno);
  }
  struct stat st {};
  // Checked on the open descriptor, so the answer is about the very file read below, even if the
  // name is replaced meanwhile. The size is limited before it decides the allocation.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kFileLimit) {
    ::close(fd);
    throw Damaged(path);
  }
  out.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  // read may return less than asked, so the loop continues from what is done. A signal only
  // repeats the call; 0 bytes before the expected size means the file shrank, which is reported as
  // an unexpected end.
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const uint32_t why = n < 0 ? plat::Win32FromErrno(errno) : plat::ERROR_HANDLE_EOF;
      ::close(fd);
      throw StoreError("cannot read " + path, why);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

Binary Random(uint32_t count) {
  FacePtr<IID_Rand> rand(S("CID_RandImpl"), S(""));
  return rand->Generate(count);
}

// Made once: written beside its name and linked into place, so two first
// uses cannot leave two keys, and a crash cannot leave a short one.
Binary StoreKey() {
  static std::mutex lock;
  // Holds off other threads only; between processes the link below decides.
  std::lock_guard<std::mutex> hold(lock);
  const std::string path = Folder() + "/" + kKeyFile;
  std::string bytes;
  if (!ReadWhole(path, bytes)) {
    const Binary key = Random(kKeyBytes);
    const std::string temp = path + ".new." + std::to_string(::getpid());
    if (!plat::WriteFileAtomic(temp, key.GetData(), key.GetSize(), kFileMode))
      throw StoreError("cannot write " + temp, plat::GetLastError());
    // link, unlike rename, refuses a name that exists. When another process was first, this one
    // gets EEXIST, drops its own key and goes on with the other's.
    const int linked = ::link(temp.c_str(), path.c_str());
    // Saved at once, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && err != EEXIST) throw StoreError("cannot make " + path, err);
    // The key is taken from the file, not from the local variable, because the file may hold
    // another process's key.
    if (!ReadWhole(path, bytes)) throw StoreError("cannot read " + path, ENOENT);
  }
  // A key of the wrong length is refused and not replaced: a new key would make the existing
  // passports unreadable.
  if (bytes.size() != kKeyBytes) throw Damaged(path);
  Binary key(bytes.data(), kKeyBytes);
  std::memset(bytes.data(), 0, bytes.size());
  return key;
}

// Reads the key file and derives the key anew on each call, so no copy of the key is kept between
// operations.
FacePtr<IID_SymmetricKey> Cipher() {
  FacePtr<IID_SymmetricKeyFactory> factory(S("CID_SymmetricKeyFactoryImpl"), S(""));
  Binary material = StoreKey();
  FacePtr<IID_SymmetricKey> key = factory->DeriveKey(kBlowfishKey, material, kKeyBits);
  material.Set(0);
  return key;
}

Binary Digest(const Binary& data) {
  FacePtr<IID_Hash> hash(S("CID_HashImpl"), S(""));
  hash->Init(kSha1);
  hash->Update(data);
  return hash->Final();
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

std::string Folder() {
  const std::string dir = plat::DataRoot() + "/passport";
  if (::mkdir(dir.c_str(), kFolderMode) != 0 && errno != EEXIST)
    throw StoreError("cannot make " + dir, errno);
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below. Type and
  // owner are settled before chmod and the clean-up change anything.
  if (::lstat(dir.c_str(), &st) != 0) throw StoreError("cannot see " + dir, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw Error(ERROR_LOCALPASSPORT_STORE,
                S("The local passport store '" + dir + "' is not a folder of the service's account."));
  if ((st.st_mode & kModeBits) != kFolderMode && ::chmod(dir.c_str(), kFolderMode) != 0)
    throw StoreError("cannot protect " + dir, errno);
  // A write killed half-way leaves its temporary file: gone at the store's
  // first use in a process (the key's own temporary name too).
  static std::once_flag cleaned;
  std::call_once(cleaned, [&] {
    plat::RemoveUnfinishedWrites(
        dir, [](const std::string& name) { return name.ends_with(kSuffix) || name.starts_with(kKeyFile); });
  });
  return dir;
}

// Lower-casing first gives names that differ only in case one file: "Bob" and "BOB" both become
// "626f62.pass". The hex digits also keep a '/' in a name from being taken as part of the path. An
// empty name would leave the bare suffix, so it is refused.
std::string FileOf(const BaseString& name) {
  if (name.IsEmpty()) throw Error(ERROR_PASSPORT_USER_NAME, S("The passport has no name."));
  return Folder() + "/" + Hex(Lower(name)) + kSuffix;
}

// The digest goes in front of the record and is encrypted with it: a record of 100 bytes makes 120
// bytes of plain text. Version and IV stay outside the cipher, because Open needs them before it
// can decrypt.
Binary Seal(const Binary& plain) {
  Binary inner = Digest(plain) + plain;
  const Binary iv = Random(kIvBytes);
  const Binary cipher = Cipher()->Encrypt(inner, kBlowfishCbc, iv);
  inner.Set(0);
  Binary out;
  WriteArchive archive(out);
  archive << kFileVersion << iv << cipher;
  return out;
}

Binary Open(const Binary& sealed) {
  uint32_t version = 0;
  Binary iv;
  Binary cipher;
  try {
    ReadArchive archive(sealed);
    archive >> version >> iv >> cipher;
  } catch (const Error&) {
    // The archive may fail after the version was read, for instance on a cut-off cipher; resetting
    // it makes the check below refuse the file.
    version = 0;
  }
  if (version != kFileVersion || iv.GetSize() != kIvBytes) throw Damaged("record");
  Binary inner;
  try {
    inner = Cipher()->Decrypt(cipher, kBlowfishCbc, iv);
  } catch (const Error&) {
    throw Damaged("record");
  }
  // The sizes are unsigned, so the subtraction below would wrap on a shorter text. Exactly 20
  // bytes is an empty record and passes if the digest matches.
  if (inner.GetSize() < kSha1Bytes) throw Damaged("record");
  Binary plain(inner.GetData() + kSha1Bytes, inner.GetSize() - kSha1Bytes);
  const bool intact = Digest(plain) == Binary(inner.GetData(), kSha1Bytes);
  inner.Set(0);
  if (!intact) throw Damaged("record");
  return plain;
}

void CheckName(const BaseString& name) {
  const std::string n = name.c_str();
  // The first reason found is the one reported. Emptiness is tested first because front and back
  // need at least one character.
  std::string why;
  if (n.empty())
    why = "The passport name is empty.";
  else if (n.size() > kNameLimit)
    why = "The passport name '" + n + "' is too long: at most " + std::to_string(kNameLimit) + " bytes.";
  else if (n.front() == ' ' || n.back() == ' ')
    why = "The passport name '" + n + "' begins or ends with a blank.";
  else if (plat::unicode::HasFormatCharacter(n.data(),
                                             n.size()))  // not repeated: it would show as another name
    why = "The passport name holds an invisible or bidirectional format character.";
  // As unsigned char, the bytes of UTF-8 letters are 0x80 and above and pass; as signed values
  // they would fall below ' ' and be refused.
  for (unsigned char c : n)
    if (why.empty() && (c < ' ' || c == ';' || c == '=' || c == 0x7F))
      why = "'" + n + "' is not a valid passport name.";
  if (!why.empty()) throw Error(ERROR_PASSPORT_USER_NAME, S(why));
}

// Looks at the directory entry alone: a damaged file still counts as existing, though Read throws
// for it.
bool Exists(const BaseString& name) {
  struct stat st {};
  return ::lstat(FileOf(name).c_str(), &st) == 0;
}

bool Read(const BaseString& name, MemoryProperties& record) {
  const std::string path = FileOf(name);
  std::string bytes;
  if (!ReadWhole(path, bytes)) return false;
  Binary plain;
  try {
    plain = Open(Binary(bytes.data(), static_cast<uint32_t>(bytes.size())));
    record.Import(plain);
  } catch (Error& e) {
    // Open knows no path and reports only "record"; this layer names the file.
    e.AddLayer(ERROR_LOCALPASSPORT_DATA, Damaged(path).GetText(0));
    throw;
  }
  plain.Set(0);
  return true;
}

// The record's "NM" must lead to the same file as name, or List will leave the passport out.
void Write(const BaseString& name, const Properties& record) {
  const std::string path = FileOf(name);
  Binary plain = record.Export();
  const Binary sealed = Seal(plain);
  plain.Set(0);
  if (!plat::WriteFileAtomic(path, sealed.GetData(), sealed.GetSize(), kFileMode))
    throw StoreError("cannot write " + path, plat::GetLastError());
}

void Remove(const BaseString& name) {
  const std::string path = FileOf(name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return;
    throw StoreError("cannot remove " + path, errno);
  }
  // Done only once the folder no longer names it: a deleted passport must
  // not come back after a power failure.
  const std::string dir = Folder();
  // A failure here comes after the unlink: the name is already gone from the folder, but that may
  // not have reached the disk.
  if (!plat::SyncFolder(dir)) throw StoreError("cannot sync the folder " + dir, plat::GetLastError());
}

std::vector<BaseString> List() {
  const std::string dir = Folder();
  std::vector<std::string> files;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      // Leaves out a bare ".pass" and names that begin with a dot, as the temporary files do.
      if (n.size() > std::strlen(kSuffix) && n.ends_with(kSuffix) && n[0] != '.') files.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives no fixed order. Sorted hex follows the bytes of the lower-cased names, and '.'
  // sorts before the digits, so "bob" comes before "bobby".
  std::sort(files.begin(), files.end());
  std::vector<BaseString> names;
  for (const std::string& f : files) {
    std::string bytes;
    try {
      if (!ReadWhole(dir + "/" + f, bytes)) continue;
      MemoryProperties record;
      record.Import(Open(Binary(bytes.data(), static_cast<uint32_t>(bytes.size()))));
      const BaseString name = record.GetString(S("NM"), BaseString());
      // A file copied or renamed by hand still decrypts, but its record names another file;
      // without this test one passport could be listed twice.
      if (!name.IsEmpty() && dir + "/" + f == FileOf(name)) names.push_back(name);
    } catch (const Error&) {
      continue;  // a damaged file names no passport
    }
  }
  return names;
}

}  // namespace passport::local
