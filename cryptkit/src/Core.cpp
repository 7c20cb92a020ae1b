// Error table, provider loading, mechanism tables and system-state seeding.
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <cstring>
#include <map>
#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "CryptCore.h"
#include "Trace.h"

// Holds the fixed tables the rest of the library looks things up in, and feeds the random
// generator from system state. Error codes are turned into texts by a scan of a constant table.
// Mechanism rows are expanded once, on first use, into lists and maps that the getters copy from;
// the getters go through EnsureTables first. The OpenSSL providers are likewise loaded on first
// demand and kept until the module goes away.
TRACE_MODULE("Main");

namespace ck {

namespace {
struct ErrorEntry {
  uint32_t code;
  const char* text;
};
const ErrorEntry kErrors[] = {
    {ERROR_CRYPTO_MECH_UNSUPPORTED, "Selected cryptographic mechanism is not supported."},
    {ERROR_CRYPTO_KEY_UNINITIALIZED, "Use of uninitialized cryptographic key."},
    {ERROR_CRYPTO_DIGEST_NOT_INIT, "Message digest operation was not initialized."},
    {ERROR_CRYPTO_BAD_KEY_FORMAT, "Bad key format."},
    {ERROR_CRYPTO_ENCRYPTION, "Error in encryption."},
    {ERROR_CRYPTO_DECRYPTION, "Error in decryption."},
    {ERROR_CRYPTO_SIGNING, "Error in signing operation."},
    {ERROR_CRYPTO_VERIFICATION, "Error in signature verification."},
    {ERROR_CRYPTO_OP_NOT_INIT, "Operation has not been initialized."},
    {ERROR_CRYPTO_RAND_NOT_SEEDED, "Random generator has not been seeded with enough randomness."},
    {ERROR_CRYPTO_ASYM_GENERATE, "Error in asymmetric key generating."},
    {ERROR_CRYPTO_ASYM_IMPORT, "Error in asymmetric key import."},
    {ERROR_CRYPTO_ASYM_IMPORT_ATTR, "Error in import of asymmetric key attributes."},
    {ERROR_CRYPTO_ASYM_EXPORT, "Error in asymmetric key export."},
    {ERROR_CRYPTO_ASYM_EXPORT_ATTR, "Error in export of asymmetric key attributes."},
    {ERROR_CRYPTO_SYM_GENERATE, "Error in symmetric key generating."},
    {ERROR_CRYPTO_SYM_DERIVE, "Error in symmetric key deriving."},
    {ERROR_CRYPTO_SYM_IMPORT, "Error in symmetric key import."},
    {ERROR_CRYPTO_SYM_IMPORT_ATTR, "Error in import of symmetric key attributes."},
    {ERROR_CRYPTO_SYM_EXPORT, "Error in symmetric key export."},
    {ERROR_CRYPTO_SYM_EXPORT_ATTR, "Error in export of symmetric key attributes."},
    {ERROR_CRYPTO_ENC_INIT, "Error in initialization of symmetric encryption operation."},
    {ERROR_CRYPTO_ENC_STEP, "Error in symmetric encryption operation step."},
    {ERROR_CRYPTO_ENC_FINAL, "Error in finalizing of symmetric encryption operation."},
    {ERROR_CRYPTO_DEC_INIT, "Error in initialization of symmetric decryption operation."},
    {ERROR_CRYPTO_DEC_STEP, "Error in symmetric decryption operation step."},
    {ERROR_CRYPTO_DEC_FINAL, "Error in finalizing of symmetric decryption operation."},
    {ERROR_CRYPTO_BAD_IV, "Incorrect initialization vector used."},
    {ERROR_CRYPTO_LIB_ENC_INIT,
     "Error in cryptographic library call (initializing symmetric encryption operation)."},
    {ERROR_CRYPTO_LIB_ENC_STEP, "Error in cryptographic library call (symmetric encryption operation step)."},
    {ERROR_CRYPTO_LIB_ENC_FINAL,
     "Error in cryptographic library call (finalizing symmetric encryption operation)."},
    {ERROR_CRYPTO_LIB_DEC_INIT,
     "Error in cryptographic library call (initializing symmetric decryption operation)."},
    {ERROR_CRYPTO_LIB_DEC_STEP, "Error in cryptographic library call (symmetric decryption operation step)."},
    {ERROR_CRYPTO_LIB_DEC_FINAL,
     "Error in cryptographic library call (finalizing symmetric decryption operation)."},
    {ERROR_CRYPTO_DIGEST_INIT, "Cannot initialize message digest process."},
    {ERROR_CRYPTO_DIGEST_UPDATE, "Error in message digest update."},
    {ERROR_CRYPTO_DIGEST_FINAL, "Error in finalizing of message digest."},
    {ERROR_CRYPTO_SIGN_INIT, "Cannot initialize signing process."},
    {ERROR_CRYPTO_SIGN_UPDATE, "Error in message digest update of signing process."},
    {ERROR_CRYPTO_SIGN_FINAL, "Error in finalizing of signing process."},
    {ERROR_CRYPTO_VERIFY_INIT, "Cannot initialize verification process."},
    {ERROR_CRYPTO_VERIFY_UPDATE, "Error in message digest update of verification process."},
    {ERROR_CRYPTO_VERIFY_FINAL, "Error in finalizing of verification process."},
    {ERROR_CRYPTO_DEFAULT_FORMAT, "Cannot get default export format."},
    {ERROR_CRYPTO_KEY_LENGTH, "Cannot get key length."},
    {ERROR_CRYPTO_MECH_INFO, "Cannot get information on requested mechanism."},
    {ERROR_CRYPTO_RSA_GENERATE, "Unspecified error in RSA key generating."},
    {ERROR_CRYPTO_RSA_EXPORT, "Error in RSA key export."},
    {ERROR_CRYPTO_RSA_IMPORT, "Error in RSA key import."},
    {ERROR_CRYPTO_RSA_ENCRYPT, "Error in RSA encryption."},
    {ERROR_CRYPTO_RSA_DECRYPT, "Error in RSA decryption."},
    {ERROR_CRYPTO_UNSUPPORTED_KEY_LENGTH, "Attempt to use unsupported key length."},
    {ERROR_ASN1_BAD_ENCODING, "Bad ASN.1 encoding format."},
    {ERROR_ASN1_END, "Unexpected end of ASN.1 object data."},
    {ERROR_ASN1_STRING_TYPE, "Unsupported or unknown ASN.1 string encoding."},
    {ERROR_ASN1_BAD_OID, "Bad format of OID string."},
    {ERROR_ASN1_TO_UNICODE, "Cannot convert string to Unicode."},
    {ERROR_ASN1_TO_UTF8, "Cannot convert string to UTF-8 encoding."},
    {ERROR_ASN1_BAD_CHAR, "Invalid character encountered within the string."},
};
}  // namespace

const char* ErrorText(uint32_t code) {
  for (const auto& e : kErrors)
    if (e.code == code) return e.text;
  // An unknown code gives an empty string, not null, so the result can go straight into an Error
  // without a check.
  return "";
}

// Kept apart from Throw so that a caller can add an outer layer before throwing, as
// GetMechCipherInfo does.
Error MakeError(uint32_t code, bool mark) { return Error(code, ErrorText(code), mark); }

void Throw(uint32_t code, bool mark) { throw MakeError(code, mark); }

void ClearLibraryErrors() { ERR_clear_error(); }

namespace {
// The providers this module loaded; given back when the module goes away
// (process exit or the plug-in's unload), so nothing of them outlives it.
struct Providers {
  OSSL_PROVIDER* def = nullptr;
  OSSL_PROVIDER* legacy = nullptr;
  bool ok = false;
  // Runs once, from the static in EnsureProviders. Either load can fail and leave its pointer
  // null, which the destructor allows for.
  Providers() {
    // Loading legacy alone would switch the implicit default provider off, so
    // both are loaded explicitly.
    def = OSSL_PROVIDER_load(nullptr, "default");
    legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    if (!legacy) TRACE(1, "OpenSSL legacy provider not available");
    // A failed load leaves entries in this thread's OpenSSL error queue; they are dropped so that
    // a later failure isn't reported with them.
    ERR_clear_error();
    ok = def && legacy;
  }
  ~Providers() {
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (def) OSSL_PROVIDER_unload(def);
  }
};
}  // namespace

bool EnsureProviders() {
  // The language makes this initialization happen once even with several threads arriving
  // together. A failed load is remembered too: later calls return the same false and don't try
  // again.
  static Providers providers;
  return providers.ok;
}

// ---- mechanism tables -------------------------------------------------------
namespace {
// One row serves both kinds of lookup: key mechanisms leave digestBits at 0, and plain digests
// leave the three key sizes at 0.
struct MechRow {
  uint32_t code;
  const char* name;
  uint32_t category;
  uint32_t flags;
  uint32_t minBits, maxBits, third;
  uint32_t digestBits;
};
// Every code named in the lists and map orders below needs a row here, because InitMechList
// dereferences FindRow's result without a null check. Codes must stay unique, as the first match
// wins.
const MechRow kMechs[] = {
    {0x81000000, "Blowfish key generating", CAT_SYMMETRIC, 0x00088000, 56, 56, 0, 0},
    {0x81000001, "Blowfish ECB", CAT_SYMMETRIC, 0x00000300, 56, 56, 0, 0},
    {0x81000002, "Blowfish CBC", CAT_SYMMETRIC, 0x00000300, 56, 56, 0, 0},
    {0x00000120, "DES key generating", CAT_SYMMETRIC, 0x00088000, 56, 56, 0, 0},
    {0x00000121, "DES ECB", CAT_SYMMETRIC, 0x00000300, 56, 56, 0, 0},
    {0x00000122, "DES CBC", CAT_SYMMETRIC, 0x00000300, 56, 56, 0, 0},
    {0x00000000, "RSA PKCS key generating", CAT_RSA, 0x00010000, 512, 512, 512, 0},
    {0x00000001, "RSA PKCS", CAT_RSA, 0x00002B00, 512, 512, 512, 0},
    {0x00000005, "MD5 and RSA PKCS", CAT_RSA_DIGEST, 0x00002800, 512, 512, 512, 0},
    {0x86000002, "MD4 and RSA PKCS", CAT_RSA_DIGEST, 0x00002800, 512, 512, 512, 0},
    {0x00000004, "MD2 and RSA PKCS", CAT_RSA_DIGEST, 0x00002800, 512, 512, 512, 0},
    {0x86000001, "SHA and RSA PKCS", CAT_RSA_DIGEST, 0x00002800, 512, 512, 512, 0},
    {0x00000006, "SHA1 and RSA PKCS", CAT_RSA_DIGEST, 0x00002800, 512, 512, 512, 0},
    {0x00000200, "Hash MD2", CAT_DIGEST, 0x00000400, 0, 0, 0, 128},
    {0x84000002, "Hash MD4", CAT_DIGEST, 0x00000400, 0, 0, 0, 128},
    {0x00000210, "Hash MD5", CAT_DIGEST, 0x00000400, 0, 0, 0, 128},
    {0x84000001, "Hash SHA", CAT_DIGEST, 0x00000400, 0, 0, 0, 160},
    {0x00000220, "Hash SHA1", CAT_DIGEST, 0x00000400, 0, 0, 0, 160},
};

const MechRow* FindRow(uint32_t code) {
  for (const auto& r : kMechs)
    if (r.code == code) return &r;
  return nullptr;
}

MechInfo ToInfo(const MechRow& r) {
  MechInfo m;
  m.code = r.code;
  m.category = r.category;
  m.name = r.name;
  m.flags = r.flags;
  return m;
}

// Indexed by MechList, so the order must follow that enum: LIST_DES_OPS is 3 and picks {0x121,
// 0x122}. LIST_ALL is written out by hand, not built from the others; it has 16 of the 18 rows,
// without 0x86000002 and 0x4, which LIST_RSA_OPS does have.
const std::vector<uint32_t> kListCodes[LIST_COUNT] = {
    {0x200, 0x84000002, 0x210, 0x84000001, 0x220},
    {0x1, 0x5, 0x86000002, 0x4, 0x86000001, 0x6},
    {0x81000001, 0x81000002},
    {0x121, 0x122},
    {0x120, 0x81000000},
    {0x0},
    {0x0, 0x1, 0x5, 0x86000001, 0x6, 0x120, 0x121, 0x122, 0x81000000, 0x81000001, 0x81000002, 0x200,
     0x84000002, 0x210, 0x84000001, 0x220},
};
// Decides which codes get cipher information. The sequence itself has no effect on lookups, since
// std::map sorts by code.
const uint32_t kKeyMapOrder[] = {0x0,   0x1,   0x5,   0x86000002, 0x4,        0x86000001, 0x6,
                                 0x120, 0x121, 0x122, 0x81000000, 0x81000001, 0x81000002};
const uint32_t kHashMapOrder[] = {0x200, 0x84000002, 0x210, 0x84000001, 0x220};

struct Tables {
  std::vector<MechInfo> lists[LIST_COUNT];
  std::map<uint32_t, KeyMechInfo> keyMap;
  std::map<uint32_t, HashMechInfo> hashMap;
  bool nt = false;
};
// A local static is built on first call, so the tables exist even if another file's static
// initializer asks for them.
Tables& T() {
  static Tables t;
  return t;
}
std::once_flag gInitOnce;
void EnsureTables() {
  // Other threads wait here until the tables are filled, so the getters can then read without a
  // lock. The two functions called inside must use T() directly: going through GetMechList or
  // IsPlatformNT would enter call_once on the same flag again and deadlock.
  std::call_once(gInitOnce, [] {
    InitMechList();
    InitOsInfo();
  });
}
}  // namespace

void InitMechList() {
  TRACE_SCOPE(3, "cryptkit: InitMechList");
  Tables& t = T();
  for (int l = 0; l < LIST_COUNT; ++l) {
    // InitMechList can also be called directly; this check, like those on the two maps, keeps a
    // second run from adding entries twice.
    if (!t.lists[l].empty()) continue;
    for (uint32_t c : kListCodes[l]) t.lists[l].push_back(ToInfo(*FindRow(c)));
  }
  if (t.keyMap.empty()) {
    for (uint32_t c : kKeyMapOrder) {
      const MechRow& r = *FindRow(c);
      KeyMechInfo k;
      k.mechanism = ToInfo(r);
      k.minBits = r.minBits;
      k.maxBits = r.maxBits;
      k.third = r.third;
      KeySizeInfo s;
      s.bits = r.minBits;
      // Anything other than 56 is labelled "512 bits", so a row with a new key size needs this
      // line changed too.
      s.text = r.minBits == 56 ? "56 bits" : "512 bits";
      // One entry is enough because minBits equals maxBits in each key row.
      k.sizes.push_back(s);
      t.keyMap.emplace(c, k);
    }
  }
  if (t.hashMap.empty()) {
    for (uint32_t c : kHashMapOrder) {
      const MechRow& r = *FindRow(c);
      HashMechInfo h;
      h.mechanism = ToInfo(r);
      h.digestBits = r.digestBits;
      t.hashMap.emplace(c, h);
    }
  }
}

std::vector<MechInfo> GetMechList(MechList list) {
  EnsureTables();
  // Returns a copy, so callers may change it freely. The argument is used as an index unchecked
  // and must be below LIST_COUNT.
  return T().lists[list];
}

KeyMechInfo GetMechCipherInfo(uint32_t code) {
  EnsureTables();
  auto it = T().keyMap.find(code);
  // Digest codes are not in this map, so 0x210 (MD5) ends here just as an unknown code does. The
  // error carries the cause inside and the failed request as its outer layer.
  if (it == T().keyMap.end()) {
    Error e = MakeError(ERROR_CRYPTO_MECH_UNSUPPORTED);
    AddLayer(e, ERROR_CRYPTO_MECH_INFO);
    throw e;
  }
  return it->second;
}

HashMechInfo GetMechHashInfo(uint32_t code) {
  EnsureTables();
  auto it = T().hashMap.find(code);
  // Only the plain digests are found: 0x5, MD5 combined with RSA, is a key mechanism and throws.
  if (it == T().hashMap.end()) {
    Error e = MakeError(ERROR_CRYPTO_MECH_UNSUPPORTED);
    AddLayer(e, ERROR_CRYPTO_MECH_INFO);
    throw e;
  }
  return it->second;
}

void InitOsInfo() {
  TRACE_SCOPE(3, "cryptkit: InitOsInfo");
  // This system answers as the NT platform.
  T().nt = true;
}

bool IsPlatformNT() {
  EnsureTables();
  return T().nt;
}

// Results of the system calls aren't checked. The structures start zeroed, so a source that fails
// contributes zeros and still counts as a call. The return value is 3 without the NT branch and 11
// with it, and says nothing about how much randomness was gathered.
int SeedFromSystemState() {
  int calls = 0;
  auto seed = [&calls](const void* p, size_t n) {
    RAND_seed(p, int(n));
    ++calls;
  };
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint8_t timeRecord[16] = {};
  // Guards the copy below. Where timespec is smaller than 16 bytes, the rest of the record stays
  // zero and is still fed in.
  static_assert(sizeof(now) <= sizeof(timeRecord));
  memcpy(timeRecord, &now, sizeof(now));
  seed(timeRecord, sizeof timeRecord);
  struct timespec mono {};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  // Milliseconds cut to 32 bits: 5 s and 250,000,000 ns give 5250. The value wraps after about
  // 49.7 days, which doesn't matter for seeding.
  uint32_t tick = uint32_t(mono.tv_sec * 1000 + mono.tv_nsec / 1000000);
  seed(&tick, sizeof tick);
  struct sysinfo si {};
  sysinfo(&si);
  uint8_t mem[32] = {};
  // Four 8-byte words fill mem exactly. The last is the swap in use, total minus free.
  uint64_t memWords[4] = {si.totalram, si.freeram, si.bufferram, si.totalswap - si.freeswap};
  memcpy(mem, memWords, sizeof mem);
  seed(mem, sizeof mem);
  if (IsPlatformNT()) {
    struct rusage self {
    }, thread{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &thread);
    struct timespec pcpu {
    }, tcpu{};
    // Only the nanosecond part of the two CPU clocks goes into the array below. The rusage times
    // are whole microsecond counts instead: 2 s and 500 µs give 2000500.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &pcpu);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &tcpu);
    // Creation, exit, kernel and user times of process and thread.
    uint64_t times[8] = {uint64_t(now.tv_sec),
                         uint64_t(pcpu.tv_nsec),
                         uint64_t(self.ru_stime.tv_sec) * 1000000 + self.ru_stime.tv_usec,
                         uint64_t(self.ru_utime.tv_sec) * 1000000 + self.ru_utime.tv_usec,
                         uint64_t(mono.tv_nsec),
                         uint64_t(tcpu.tv_nsec),
                         uint64_t(thread.ru_stime.tv_sec) * 1000000 + thread.ru_stime.tv_usec,
                         uint64_t(thread.ru_utime.tv_sec) * 1000000 + thread.ru_utime.tv_usec};
    // Each value is a seed call of its own, so this loop adds 8 to the count.
    for (uint64_t& v : times) seed(&v, sizeof v);
  }
  return calls;
}

}  // namespace ck
