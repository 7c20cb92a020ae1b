#pragma once
// What the host security suite's verification manager sees of uvmbridge.so:
// the plug-in class and its three interfaces (class-object ABI of
// ClassObject.h), their records, and the plain exports.
#include <cstdint>
#include "ClassObject.h"

namespace uvm {

using com::Guid;
using com::HResult;

// NOLINTBEGIN(readability-magic-numbers,readability-identifier-naming): the fixed ids, named as the host
// names them
inline constexpr Guid CLSID_UVMPlugin = {
    0x5b6e1c2a, 0x8f3d, 0x4e71, {0x9a, 0x2c, 0x41, 0x7d, 0x0e, 0x63, 0xb5, 0x18}};
inline constexpr Guid LIBID_DIZIVUZUZLib = {
    0x5b6e1c2b, 0x8f3d, 0x4e71, {0x9a, 0x2c, 0x41, 0x7d, 0x0e, 0x63, 0xb5, 0x18}};
inline constexpr Guid IID_IUVMAuthentication = {
    0x5b6e1c2c, 0x8f3d, 0x4e71, {0x9a, 0x2c, 0x41, 0x7d, 0x0e, 0x63, 0xb5, 0x18}};
inline constexpr Guid IID_IUVMDevice = {
    0x5b6e1c2d, 0x8f3d, 0x4e71, {0x9a, 0x2c, 0x41, 0x7d, 0x0e, 0x63, 0xb5, 0x18}};
inline constexpr Guid IID_IUVMEventHandler = {
    0x5b6e1c2e, 0x8f3d, 0x4e71, {0x9a, 0x2c, 0x41, 0x7d, 0x0e, 0x63, 0xb5, 0x18}};
// NOLINTEND(readability-magic-numbers,readability-identifier-naming)

// The host's own names for its types and fields, kept as the host spells them.
// NOLINTBEGIN(readability-identifier-naming)
enum UVM_DEVICE_TYPE : int32_t {
  UVM_DEVICE_KNOWLEDGE_TOKEN = 0,
  UVM_DEVICE_FINGERPRINT = 1,
  UVM_DEVICE_SMARTCARD_READER = 2,
};
// What this plug-in reports as its device type; hosts have always seen this
// value, though the type list ends at 2.
constexpr int32_t kReportedDeviceType = 3;

constexpr int kUvmTextSize = 128;

struct PL_VERSION {
  uint32_t uMajor;
  uint32_t uMinor;
  uint32_t uBuild;
};

struct UVM_DEVICE_INFO {
  int32_t DeviceType;
  uint16_t uNumberOfDevices;
  int32_t bIsInterruptDriven;
  uint32_t uLanguageId;
  char16_t szVendor[kUvmTextSize];
  char16_t szProduct[kUvmTextSize];
  char16_t szSerialNum[kUvmTextSize];
  PL_VERSION HardwareRevision;
  PL_VERSION FirmwareRevision;
};

struct UVM_VERIFICATION_INFO {
  int32_t DeviceType;
  union {
    struct {
      uint16_t uFingerIdentifier;
    } fingerprintData;
    struct {
      uint16_t uSomeData;
    } smartCardReaderData;
  } deviceSpecific;
};

enum UVM_PLUGIN_OPERATION : int32_t { GET_DATA = 0, SET_DATA = 1, DELETE_DATA = 2 };
enum UVM_PLUGIN_DATA_TYPE : int32_t { FINGERPRINT_SECURITYLEVEL = 0, SMARTCARD_CERT = 1 };
enum UVM_PROCESSING_TYPE : int32_t { PROC_VERIFY = 0, PROC_REGISTER = 1 };
enum UVM_PNP_EVENT : int32_t { UVM_DEVICE_REMOVED = 0, UVM_DEVICE_ADDED = 1 };
enum UVM_FINGERPRINT_EVENT : int32_t {
  FINGER_DOWN = 0,
  FINGER_REMOVED = 1,
  IMAGE_READY = 2,
  DEVICE_ERROR = 3
};
enum UVM_SMARTCARD_EVENT : int32_t { CARD_INSERTED = 0, CARD_REMOVED = 1 };

struct UVM_DEVICE_NOTIFICATION_PARAM {
  int32_t DeviceType;
  int8_t bPlugNPlayEventOccurred;
  UVM_PNP_EVENT plugNPlayEvent;
  int8_t bDeviceSpecificEventOccurred;
  union {
    struct {
      UVM_FINGERPRINT_EVENT fingerprintEvent;
      union {
        uint8_t* pImageBuffer;
      } eventSpecific;
    } fingerprintData;
    struct {
      UVM_SMARTCARD_EVENT smartCardReaderEvent;
    } smartCardReaderData;
  } deviceSpecific;
};

// NOLINTEND(readability-identifier-naming)

struct IUVMAuthentication : com::IUnknown {
  virtual HResult QueryDeviceClass(int32_t* pDeviceType) = 0;
  virtual HResult QueryCapabilities(uint32_t* pCapabilities) = 0;
  // pStoredData: the user name (zero-terminated UTF-16); pGatheredData: its
  // value is the owner window.
  virtual HResult VerifyData(uint8_t* pStoredData, uint8_t* pGatheredData, int32_t* pResult,
                             UVM_VERIFICATION_INFO* pAdditionalData, uint32_t* pVerifyRC) = 0;
  virtual HResult RegisterInit(uint32_t* pRegisterInitRC) = 0;
  virtual HResult RegisterData(uint8_t* pProvidedData, uint8_t** pReturnedData, uint32_t* pRegisterRC) = 0;
  virtual HResult DataOperation(UVM_PLUGIN_OPERATION operation, UVM_PLUGIN_DATA_TYPE dataName,
                                uint8_t* pValue, uint32_t* pRC) = 0;
  virtual HResult ProcessData(uint8_t* pData, UVM_PROCESSING_TYPE procType, uint8_t** ppResult,
                              uint32_t* pProcessRC) = 0;

 protected:
  ~IUVMAuthentication() = default;
};

struct IUVMDevice : com::IUnknown {
  virtual HResult GetDeviceInfo(UVM_DEVICE_INFO* pDeviceInfo) = 0;
  virtual HResult Initialize(uint16_t uDeviceNumber, com::IUnknown* pUVMEventHandler,
                             uint8_t* pAdditionalData, uint32_t* pInitRC) = 0;
  virtual HResult BeginOperation(uint32_t* pBeginRC) = 0;
  virtual HResult EndOperation(uint32_t* pEndRC) = 0;
  virtual HResult Close(uint32_t* pCloseRC) = 0;
  virtual HResult GetBitmap(uint8_t* pDataToDisplay, uint32_t width, uint32_t height, uint8_t** pHBitmap) = 0;

 protected:
  ~IUVMDevice() = default;
};

struct IUVMEventHandler : com::IUnknown {
  virtual HResult Notify(Guid componentID, UVM_DEVICE_NOTIFICATION_PARAM* pNotificationInfo) = 0;

 protected:
  ~IUVMEventHandler() = default;
};

// The caller's Winlogon record; this library reads the first and the fourth field.
// NOLINTBEGIN(readability-identifier-naming): the caller's field names
using WlxDialogBoxParamFn = int (*)(void* hWlx, void* hInst, const char* templateName, uint32_t owner,
                                    void* dlgProc, intptr_t param);
struct GinaPtrs {
  void* mhWlxHandle;
  void* reserved1;
  void* reserved2;
  WlxDialogBoxParamFn WlxDialogBoxParam;
};
// NOLINTEND(readability-identifier-naming)

// Results of VerifyDataInGINA.
constexpr uint32_t kVerifyRan = 0;
constexpr uint32_t kVerifyFailedShown = 1;
constexpr uint32_t kVerifyCancelled = 2;

// Where the registration puts the class keys: the machine's class root.
inline constexpr const char* kClassesRoot = "SOFTWARE\\Classes";

}  // namespace uvm

extern "C" {
using VerifyDataInGINAFn = uint32_t (*)(uint32_t owner, const char16_t* pwUsername, uvm::GinaPtrs* ginaPtrs,
                                        int32_t* bResult);
}
