// The plug-in class the host's verification manager creates, its class
// factory, and the module's class-object entry points and registration.
#include <atomic>
#include <new>

#include "Error.h"
#include "PersistentProperties.h"
#include "Trace.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/regkey.h"
#include "uvmbridge/UvmFaces.h"

TRACE_MODULE("plugin");

// C linkage lets VerifyData reach this exported function by its plain name; the verdict comes back
// through bResult, apart from the returned code.
extern "C" __attribute__((visibility("default"))) uint32_t VerifyDataInGINA(uint32_t owner,
                                                                            const char16_t* pwUsername,
                                                                            uvm::GinaPtrs* ginaPtrs,
                                                                            int32_t* bResult);

namespace uvm {
namespace {

using com::E_NOINTERFACE;
using com::E_POINTER;
using com::S_OK;

// Objects and server locks alive; the module may be unloaded at 0.
std::atomic<int32_t> gLocks{0};

constexpr const char kClassName[] = "UVMPlugin Class";
constexpr const char kProgId[] = "Dizivuzuz.UVMPlugin.1";
constexpr const char kVersionlessProgId[] = "Dizivuzuz.UVMPlugin";

// The host's three values (bag, value name); the first carries the module path.
struct HostValue {
  const char* bag;
  const char* name;
};
// The order matters: DllRegisterServer pairs these entries by index with its own values array, so
// a new entry here needs a matching value there.
constexpr HostValue kHostValues[] = {
    {"Fenmark\\UVM\\Independent Devices", "Fingerprint"},
    {"Fenmark\\UVM\\Devices", "Biometry"},
    {"Fenmark\\UVM\\Authentication", "Biometry"},
};

// Stateless; when aggregated, every interface but the inner IUnknown speaks
// for the outer object.
class CUVMPlugin final : public IUVMAuthentication, public IUVMDevice, public IUVMEventHandler {
 public:
  // Without an outer object mpOuter points at mInner, so the delegating methods below need no
  // special case. The raised gLocks keeps DllCanUnloadNow at S_FALSE until the destructor lowers
  // it again.
  explicit CUVMPlugin(com::IUnknown* outer) : mInner(this), mpOuter(outer ? outer : &mInner) { ++gLocks; }
  ~CUVMPlugin() { --gLocks; }
  CUVMPlugin(const CUVMPlugin&) = delete;
  CUVMPlugin& operator=(const CUVMPlugin&) = delete;

  // Gives the one IUnknown that does not delegate; CreateInstance needs it to hold and release the
  // object itself, even when aggregated.
  com::IUnknown* Inner() { return &mInner; }

  // All three interfaces share this trio of methods. A stand-alone object ends up in InnerUnknown;
  // an aggregated one asks the outer object, which then decides on identity and lifetime.
  HResult QueryInterface(const Guid& iid, void** object) override {
    return mpOuter->QueryInterface(iid, object);
  }
  uint32_t AddRef() override { return mpOuter->AddRef(); }
  uint32_t Release() override { return mpOuter->Release(); }

  HResult QueryDeviceClass(int32_t* pDeviceType) override {
    TRACE(2, "CUVMPlugin::QueryDeviceClass %p", static_cast<void*>(pDeviceType));
    if (!pDeviceType) return E_POINTER;
    *pDeviceType = kReportedDeviceType;
    return S_OK;
  }
  HResult QueryCapabilities(uint32_t* pCapabilities) override {
    TRACE(2, "CUVMPlugin::QueryCapabilities %p", static_cast<void*>(pCapabilities));
    return S_OK;
  }
  HResult VerifyData(uint8_t* pStoredData, uint8_t* pGatheredData, int32_t* pResult,
                     UVM_VERIFICATION_INFO* /*pAdditionalData*/, uint32_t* pVerifyRC) override {
    TRACE(2, "CUVMPlugin::VerifyData %p", static_cast<void*>(pStoredData));
    // pGatheredData is left out of the check because it is never dereferenced; a null one simply
    // becomes owner 0.
    if (!pStoredData || !pResult || !pVerifyRC) return E_POINTER;
    // The host passes the owner window as the pointer's value.
    const auto owner = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pGatheredData));
    // Starts at 0 so that a call which leaves the result unwritten reports the user as not
    // verified.
    int32_t verified = 0;
    *pVerifyRC =
        ::VerifyDataInGINA(owner, reinterpret_cast<const char16_t*>(pStoredData), nullptr, &verified);
    *pResult = verified;
    // S_OK only says that the verification was run; its outcome is in *pResult and *pVerifyRC.
    return S_OK;
  }
  HResult RegisterInit(uint32_t* /*pRegisterInitRC*/) override { return S_OK; }
  HResult RegisterData(uint8_t* /*pProvidedData*/, uint8_t** /*pReturnedData*/,
                       uint32_t* /*pRegisterRC*/) override {
    return S_OK;
  }
  HResult DataOperation(UVM_PLUGIN_OPERATION /*operation*/, UVM_PLUGIN_DATA_TYPE /*dataName*/,
                        uint8_t* /*pValue*/, uint32_t* /*pRC*/) override {
    return S_OK;
  }
  HResult ProcessData(uint8_t* /*pData*/, UVM_PROCESSING_TYPE /*procType*/, uint8_t** /*ppResult*/,
                      uint32_t* /*pProcessRC*/) override {
    return S_OK;
  }

  HResult GetDeviceInfo(UVM_DEVICE_INFO* pDeviceInfo) override {
    TRACE(2, "CUVMPlugin::GetDeviceInfo %p", static_cast<void*>(pDeviceInfo));
    if (!pDeviceInfo) return E_POINTER;
    pDeviceInfo->DeviceType = kReportedDeviceType;
    return S_OK;
  }
  HResult Initialize(uint16_t uDeviceNumber, com::IUnknown* /*pUVMEventHandler*/,
                     uint8_t* /*pAdditionalData*/, uint32_t* /*pInitRC*/) override {
    TRACE(2, "CUVMPlugin::Initialize %X", uDeviceNumber);
    return S_OK;
  }
  HResult BeginOperation(uint32_t* pBeginRC) override {
    TRACE(2, "CUVMPlugin::BeginOperation %p", static_cast<void*>(pBeginRC));
    return S_OK;
  }
  HResult EndOperation(uint32_t* /*pEndRC*/) override { return S_OK; }
  HResult Close(uint32_t* /*pCloseRC*/) override { return S_OK; }
  HResult GetBitmap(uint8_t* /*pDataToDisplay*/, uint32_t /*width*/, uint32_t /*height*/,
                    uint8_t** /*pHBitmap*/) override {
    return S_OK;
  }

  HResult Notify(Guid /*componentID*/, UVM_DEVICE_NOTIFICATION_PARAM* /*pNotificationInfo*/) override {
    return S_OK;
  }

 private:
  // The object's own identity and reference count.
  class InnerUnknown final : public com::IUnknown {
   public:
    explicit InnerUnknown(CUVMPlugin* owner) : mpOwner(owner) {}
    // Each cast to a specific interface matters, since the base subobjects of CUVMPlugin sit at
    // different addresses and a plain pointer to the object would carry the wrong method table.
    // IUnknown yields this inner object, so a stand-alone plug-in returns the same identity
    // pointer whichever interface is asked.
    HResult QueryInterface(const Guid& iid, void** object) override {
      if (!object) return E_POINTER;
      *object = nullptr;
      if (iid == com::IID_IUnknown) {
        *object = static_cast<com::IUnknown*>(this);
      } else if (iid == IID_IUVMAuthentication) {
        *object = static_cast<IUVMAuthentication*>(mpOwner);
      } else if (iid == IID_IUVMDevice) {
        *object = static_cast<IUVMDevice*>(mpOwner);
      } else if (iid == IID_IUVMEventHandler) {
        *object = static_cast<IUVMEventHandler*>(mpOwner);
      } else {
        return E_NOINTERFACE;
      }
      // The reference is taken through the pointer being returned: for IUnknown it counts here,
      // for the other interfaces it goes through mpOuter and so counts on the outer object when
      // aggregated. Calling this object's own AddRef instead would unbalance the later Release.
      static_cast<com::IUnknown*>(*object)->AddRef();
      return S_OK;
    }
    uint32_t AddRef() override { return ++mRefs; }
    uint32_t Release() override {
      // The new count is kept in a local because this object is a member of *mpOwner: after the
      // delete, mRefs no longer exists. Only the caller whose decrement reaches 0 deletes.
      const uint32_t left = --mRefs;
      if (left == 0) delete mpOwner;
      return left;
    }

   private:
    CUVMPlugin* mpOwner;
    // Starts at 0, so the creator must take the first reference before anything else can release
    // one.
    std::atomic<uint32_t> mRefs{0};
  };

  InnerUnknown mInner;
  // Not reference-counted: the outer object owns the inner one and outlives it, and a counted
  // pointer back would form a cycle that keeps both alive.
  com::IUnknown* mpOuter;
};

// Holds no state of its own; gFactory is the single instance, and its reference count is folded
// into gLocks.
class ClassFactory final : public com::IClassFactory {
 public:
  HResult QueryInterface(const Guid& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == com::IID_IUnknown || iid == com::IID_IClassFactory) {
      *object = static_cast<com::IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One static factory for the module's lifetime: its references only keep
  // the module loaded.
  uint32_t AddRef() override { return static_cast<uint32_t>(++gLocks); }
  // Never deletes, as the factory is static. The returned number is the module-wide count: with
  // one plug-in alive, releasing the last factory reference returns 1.
  uint32_t Release() override { return static_cast<uint32_t>(--gLocks); }

  HResult CreateInstance(com::IUnknown* outer, const Guid& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregating object may only hold our identity.
    if (outer && !(iid == com::IID_IUnknown)) return com::CLASS_E_NOAGGREGATION;
    auto* plugin = new (std::nothrow) CUVMPlugin(outer);
    // The non-throwing new turns lack of memory into a result code, so no exception crosses the
    // COM call.
    if (!plugin) return com::E_OUTOFMEMORY;
    com::IUnknown* inner = plugin->Inner();
    // This temporary reference guards the query. On success the count goes 1, 2, then 1 after the
    // Release, and the caller owns that last one. On refusal it goes 1, then 0, which deletes the
    // plug-in and lowers gLocks.
    inner->AddRef();
    const HResult hr = inner->QueryInterface(iid, object);
    inner->Release();  // the object goes away when the interface was refused
    return hr;
  }
  // Shares the counter with objects and factory references, so each lock must be matched by one
  // unlock or the module stays loaded.
  HResult LockServer(bool lock) override {
    gLocks += lock ? 1 : -1;
    return S_OK;
  }
};

ClassFactory gFactory;

// The address of a variable inside this module identifies the library itself, rather than the
// executable that loaded it.
std::string ModulePath() {
  return plat::ModuleFileName(plat::ModuleOfAddress(reinterpret_cast<const void*>(&gLocks)));
}

std::string ClassKeyPath(const std::string& sub) { return std::string(kClassesRoot) + "\\" + sub; }

// Creates or opens the key anew on each call. A failed Create skips the write and keeps its code
// in rc, so both steps report through the same Error.
void WriteKey(const std::string& path, const char* name, const std::string& value) {
  plat::RegKey key;
  long rc = key.Create(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_ALL_ACCESS);
  if (rc == 0) rc = key.WriteString(name, value);
  if (rc != 0) {
    Error e;
    e.SetSystemError(static_cast<uint32_t>(rc),
                     BaseString(("Failed to set registry value '" + path + "'. ").c_str()), false);
    throw e;
  }
}

// Links the names in both directions: each ProgID leads to the CLSID, and the class key leads back
// to both. The first failed write throws and leaves the earlier keys in place; DllUnregisterServer
// can still remove such a partial set, because DeleteKey accepts missing keys.
void RegisterClassKeys(const std::string& clsid, const std::string& modulePath) {
  WriteKey(ClassKeyPath(kProgId), "", kClassName);
  WriteKey(ClassKeyPath(std::string(kProgId) + "\\CLSID"), "", clsid);
  WriteKey(ClassKeyPath(kVersionlessProgId), "", kClassName);
  WriteKey(ClassKeyPath(std::string(kVersionlessProgId) + "\\CLSID"), "", clsid);
  WriteKey(ClassKeyPath(std::string(kVersionlessProgId) + "\\CurVer"), "", kProgId);
  const std::string classKey = ClassKeyPath("CLSID\\" + clsid);
  WriteKey(classKey, "", kClassName);
  WriteKey(classKey + "\\ProgID", "", kProgId);
  WriteKey(classKey + "\\VersionIndependentProgID", "", kVersionlessProgId);
  WriteKey(classKey + "\\InprocServer32", "", modulePath);
  // Apartment makes COM run each object on the single-threaded apartment it was created in, so
  // calls to one object are serialized.
  WriteKey(classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
  WriteKey(classKey + "\\TypeLib", "", com::FormatGuid(LIBID_DIZIVUZUZLib));
}

// Removes a key with its subtree; a key already gone is no failure.
void DeleteKey(const std::string& path) {
  const long rc = plat::RegKey::DeleteTree(plat::HKEY_LOCAL_MACHINE, path.c_str());
  if (rc != 0 && rc != plat::ERROR_FILE_NOT_FOUND) {
    Error e;
    e.SetSystemError(static_cast<uint32_t>(rc),
                     BaseString(("Failed to delete registry value '" + path + "'. ").c_str()), false);
    throw e;
  }
}

// Writes one line per error layer, numbered from 0, so an error with two layers gives [00] and
// [01].
void TraceError(const char* step, const Error& e) {
  TRACE(1, "%s", step);
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    TRACE(1, "[%02u] : %s(%08x)", i, e.GetText(i).c_str(), e.GetCode(i));
}

}  // namespace
}  // namespace uvm

extern "C" {

__attribute__((visibility("default"))) com::HResult DllGetClassObject(const com::Guid& clsid,
                                                                      const com::Guid& iid, void** object) {
  if (!object) return com::E_POINTER;
  *object = nullptr;
  if (!(clsid == uvm::CLSID_UVMPlugin)) return com::CLASS_E_CLASSNOTAVAILABLE;
  // The query takes the factory reference, which raises gLocks and keeps the module loaded until
  // the client releases it.
  return uvm::gFactory.QueryInterface(iid, object);
}

__attribute__((visibility("default"))) com::HResult DllCanUnloadNow() {
  return uvm::gLocks.load() == 0 ? com::S_OK : com::S_FALSE;
}

__attribute__((visibility("default"))) com::HResult DllRegisterServer() {
  const std::string clsid = com::FormatGuid(uvm::CLSID_UVMPlugin);
  try {
    const std::string path = uvm::ModulePath();
    // Parallel to kHostValues: entry 0 receives the module path, entries 1 and 2 the class id.
    const std::string values[] = {path, clsid, clsid};
    for (size_t i = 0; i < std::size(uvm::kHostValues); ++i) {
      PersistentProperties bag;
      bag.Open(BaseString(uvm::kHostValues[i].bag), false);
      bag.SetString(BaseString(uvm::kHostValues[i].name), BaseString(values[i].c_str()));
    }
    // Interfaces need no proxies here: the host calls the class in process.
    uvm::RegisterClassKeys(clsid, path);
  } catch (const Error& e) {
    // An Error must not leave this C entry point, so its layers are traced and the caller gets
    // only the self-registration code.
    uvm::TraceError("DllRegisterServer", e);
    return com::SELFREG_E_CLASS;
  }
  return com::S_OK;
}

__attribute__((visibility("default"))) com::HResult DllUnregisterServer() {
  try {
    // Only the named values are deleted; the bags themselves stay.
    for (const uvm::HostValue& v : uvm::kHostValues) {
      PersistentProperties bag;
      bag.Open(BaseString(v.bag), false);
      // A value already gone is no failure: unregistering twice succeeds.
      if (bag.GetType(BaseString(v.name)) != Properties::TYPE_NONE) bag.Delete(BaseString(v.name));
    }
    using uvm::ClassKeyPath;
    // DeleteKey takes the whole subtree, so the path must always end in this class's own id;
    // "CLSID" alone would name the key that holds every registered class.
    uvm::DeleteKey(ClassKeyPath("CLSID\\" + com::FormatGuid(uvm::CLSID_UVMPlugin)));
    uvm::DeleteKey(ClassKeyPath(uvm::kProgId));
    uvm::DeleteKey(ClassKeyPath(uvm::kVersionlessProgId));
  } catch (const Error& e) {
    uvm::TraceError("DllUnregisterServer", e);
    return com::SELFREG_E_CLASS;
  }
  return com::S_OK;
}

}  // extern "C"
