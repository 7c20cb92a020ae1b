#pragma once
// Error codes of the passport objects.
#include <cstdint>

namespace passvault {

constexpr uint32_t kErrNotHandled = 0xE72B0001;           // "Called function is not handled by proxy."
constexpr uint32_t kErrFunctionNotPossible = 0xE72B0004;  // "Function is not possible"
constexpr uint32_t kErrNotPossible = 0xE72B0006;          // "Requested operation is not possible."
constexpr uint32_t kErrModeOnly = 0xE72B0007;             // accessible only in user / officer mode
constexpr uint32_t kErrCannotModify = 0xE72B0008;         // "Cannot modify this object."
constexpr uint32_t kErrConstant = 0xE72B000C;             // "Object property is constant."
constexpr uint32_t kErrWrongOperator = 0xE72B0013;        // "Wrong operator used."
constexpr uint32_t kErrMustBePresent = 0xE72B0014;
constexpr uint32_t kErrMustNotBePresent = 0xE72B0015;
constexpr uint32_t kErrDifferentType = 0xE72B0016;
constexpr uint32_t kErrCannotBeModified = 0xE72B0017;
constexpr uint32_t kErrCannotExtract = 0xE72B0018;
constexpr uint32_t kErrNotPresent = 0xE72B0019;   // "Attribute is not present in this object."
constexpr uint32_t kErrUnsupported = 0xE72B001B;  // "Operation is not supported. (%s)"

}  // namespace passvault
