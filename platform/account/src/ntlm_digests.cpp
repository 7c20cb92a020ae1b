// Frees the digests the NTLMSSP mechanism fetches and never frees (see
// ntlm_digests.h): its import slots for two OpenSSL functions are pointed at
// ours, which keep what it fetched from a context of its own and free it
// with that context.
#include "ntlm_digests.h"

#include <elf.h>
#include <gssapi/gssapi.h>
#include <link.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

namespace {

// 1.3.6.1.4.1.311.2.2.10
gss_OID_desc gMechOid = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

constexpr std::string_view kMechFile = "gssntlmssp.so";

std::mutex gFetchedLock;
// The digests the mechanism fetched from a context of its own, until it
// frees that context.
std::vector<std::pair<OSSL_LIB_CTX*, EVP_MD*>> gFetched;

EVP_MD* FetchKept(OSSL_LIB_CTX* context, const char* algorithm, const char* properties) {
  EVP_MD* md = EVP_MD_fetch(context, algorithm, properties);
  // The default context's digests are cached there and freed with it.
  if (md != nullptr && context != nullptr) {
    std::lock_guard<std::mutex> g(gFetchedLock);
    gFetched.emplace_back(context, md);
  }
  return md;
}

void FreeWithDigests(OSSL_LIB_CTX* context) {
  std::vector<EVP_MD*> digests;
  {
    std::lock_guard<std::mutex> g(gFetchedLock);
    for (auto it = gFetched.begin(); it != gFetched.end();) {
      if (it->first == context) {
        digests.push_back(it->second);
        it = gFetched.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The digests first: the context's own store still holds them, so they go
  // with it, and with them the providers they hold.
  for (EVP_MD* md : digests) EVP_MD_free(md);
  OSSL_LIB_CTX_free(context);
}

size_t SymbolOf(uint64_t info) {
#if __ELF_NATIVE_CLASS == 64
  return ELF64_R_SYM(info);
#else
  return ELF32_R_SYM(info);
#endif
}

struct Slot {
  uintptr_t address;
  void* function;
  bool fetch;  // else the context's free
};

// Where the loaded object keeps its tables; the loader has made most of
// these addresses absolute already, not all loaders do.
struct Tables {
  const ElfW(Sym) * symbols = nullptr;
  const char* names = nullptr;
  const ElfW(Rela) * relocations[2] = {nullptr, nullptr};
  size_t sizes[2] = {0, 0};
  uintptr_t relroBegin = 0;
  uintptr_t relroEnd = 0;
};

bool ReadTables(const dl_phdr_info& info, Tables* t) {
  const uintptr_t base = info.dlpi_addr;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info.dlpi_phdr[i];
    if (ph.p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + ph.p_vaddr);
    if (ph.p_type == PT_GNU_RELRO) {
      t->relroBegin = base + ph.p_vaddr;
      t->relroEnd = t->relroBegin + ph.p_memsz;
    }
  }
  if (dynamic == nullptr) return false;
  auto absolute = [base](uintptr_t a) { return a < base ? a + base : a; };
  bool pltIsRela = false;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        t->symbols = reinterpret_cast<const ElfW(Sym)*>(absolute(d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        t->names = reinterpret_cast<const char*>(absolute(d->d_un.d_ptr));
        break;
      case DT_JMPREL:
        t->relocations[0] = reinterpret_cast<const ElfW(Rela)*>(absolute(d->d_un.d_ptr));
        break;
      case DT_PLTRELSZ:
        t->sizes[0] = d->d_un.d_val;
        break;
      case DT_PLTREL:
        pltIsRela = d->d_un.d_val == DT_RELA;
        break;
      case DT_RELA:
        t->relocations[1] = reinterpret_cast<const ElfW(Rela)*>(absolute(d->d_un.d_ptr));
        break;
      case DT_RELASZ:
        t->sizes[1] = d->d_un.d_val;
        break;
      default:
        break;
    }
  }
  if (!pltIsRela) t->sizes[0] = 0;
  return t->symbols != nullptr && t->names != nullptr;
}

// The slots of the object through which it calls the two functions; none
// when it frees digests itself.
std::vector<Slot> SlotsToMend(const dl_phdr_info& info, const Tables& t) {
  std::vector<Slot> slots;
  for (int table = 0; table < 2; ++table) {
    if (t.relocations[table] == nullptr) continue;
    for (size_t i = 0; i < t.sizes[table] / sizeof(ElfW(Rela)); ++i) {
      const ElfW(Rela)& r = t.relocations[table][i];
      const size_t symbol = SymbolOf(r.r_info);
      if (symbol == 0) continue;
      const std::string_view name = t.names + t.symbols[symbol].st_name;
      if (name == "EVP_MD_free") return {};
      const uintptr_t address = info.dlpi_addr + r.r_offset;
      if (name == "EVP_MD_fetch") slots.push_back({address, reinterpret_cast<void*>(&FetchKept), true});
      if (name == "OSSL_LIB_CTX_free")
        slots.push_back({address, reinterpret_cast<void*>(&FreeWithDigests), false});
    }
  }
  return slots;
}

// Writes a slot, opening a page the loader made read-only for the time.
bool WriteSlot(const Slot& slot, const Tables& t) {
  const bool readOnly = slot.address >= t.relroBegin && slot.address < t.relroEnd;
  const auto pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* page = reinterpret_cast<void*>(slot.address & ~(pageSize - 1));
  if (readOnly && ::mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0) return false;
  __atomic_store_n(reinterpret_cast<void**>(slot.address), slot.function, __ATOMIC_RELEASE);
  if (readOnly) ::mprotect(page, pageSize, PROT_READ);
  return true;
}

enum class Outcome { kNotLoaded, kMended, kLeftAsIs };

int MendObject(dl_phdr_info* info, size_t /*size*/, void* result) {
  const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const size_t slash = path.rfind('/');
  if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) != kMechFile) return 0;
  Tables tables;
  bool mended = false;
  if (ReadTables(*info, &tables)) {
    const std::vector<Slot> slots = SlotsToMend(*info, tables);
    bool fetch = false;
    bool free = false;
    for (const Slot& s : slots) (s.fetch ? fetch : free) = true;
    mended = fetch && free;
    // The frees first: a fetch is kept only once its context's free will
    // let it go.
    for (const bool fetches : {false, true}) {
      for (const Slot& s : slots) {
        if (mended && s.fetch == fetches) mended = WriteSlot(s, tables);
      }
    }
  }
  *static_cast<Outcome*>(result) = mended ? Outcome::kMended : Outcome::kLeftAsIs;
  return 1;
}

Outcome Mend() {
  // Loads the mechanism, which the mechanism glue does once for the process.
  OM_uint32 minor = 0;
  gss_OID_set names = GSS_C_NO_OID_SET;
  gss_inquire_names_for_mech(&minor, &gMechOid, &names);
  gss_release_oid_set(&minor, &names);
  Outcome outcome = Outcome::kNotLoaded;
  dl_iterate_phdr(&MendObject, &outcome);
  return outcome;
}

}  // namespace

bool MendNtlmDigests() {
  static std::mutex lock;
  static Outcome outcome = Outcome::kNotLoaded;
  std::lock_guard<std::mutex> g(lock);
  // A mechanism that could not be loaded yet may be at the next exchange.
  if (outcome == Outcome::kNotLoaded) outcome = Mend();
  return outcome == Outcome::kMended;
}

}  // namespace plat
