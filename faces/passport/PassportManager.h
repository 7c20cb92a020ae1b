#pragma once
// The passport manager ("CID_PassportManager", created at "kvserver"): the
// one place where front ends find passport types, the default type, and open
// or create passports. Identification strings are ParamMap texts: "PASSTYPE"
// (the type: "ServerPassport..." or "LocalPassport..."), "PASSPORT" (the
// passport, e.g. "User alice"), "DATABASE" (a server user's domain),
// "REMOTE" ("1": passports kept on a token server).
//
// Remote method numbers are the operation numbers below (slot - 2); numbers 3,
// 9 and 10 are not used. Errors are Error exceptions: ERROR_PASSPORT_NOT_CACHED
// (0xE72B0002) no such passport, ERROR_PASSPORT_PRESENT (0xE72B0003) the token
// already holds one, ERROR_PASSPORT_CUSTOM_BUTTON (0xE72B001C) the caller's
// custom button was pressed, ERROR_CANCELLED when the user cancelled.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"
#include "Properties.h"
#include "passvault/Passport.h"
#include "passvault/PassportSet.h"

// One passport type as the manager lists it.
struct PassportDescription {
  BaseString ident;  // the type's identification string
  BaseString text1;  // display name
  BaseString text2;  // description
  BaseString key;    // tells the types apart; compared byte by byte
};

struct PassportManager : BaseFace {
  FACE_ID(BaseFace, "IID_PassportManager");
  // 1: opens a passport. flag 1: only after a finger was accepted in the
  // current caption window; ident is replaced by the opened passport's, that
  // of the finger's owner (a server passport is found by its name and its
  // owner's finger checked). ident empty: the default type's passport of
  // whoever proves himself, whatever the flag. flag 0 with a name: the
  // passport unproved, for a caller that logs on itself. params may be null;
  // "CUSTOMB" names a custom button for the prompt.
  virtual FacePtr<Passport> OpenPassport(const Properties* params, BaseString& ident, uint32_t flag) = 0;
  // 2: a new, uninitialised passport of the type ident names (empty: the
  // default type; "PASSPORT" and "DATABASE" name the passport). params may be
  // null and is not read.
  virtual FacePtr<Passport> CreatePassport(const Properties* params, const BaseString& ident) = 0;
  // 4: identification strings of the default type's passports.
  virtual std::vector<BaseString> EnumPassports() = 0;
  // 5: every passport type.
  virtual std::vector<PassportDescription> EnumPassportTypes() = 0;
  // 6: the default type.
  virtual PassportDescription GetDefaultPassport() = 0;
  // 7: the type whose key equals type.key becomes the default.
  virtual void SetDefaultPassport(const PassportDescription& type) = 0;
  // 8: the insertion notification ("IID_Notification"): WaitForEvent returns
  // 2 default type changed, 3 token inserted (its ident in the parameter
  // string), 4 status message changed ("INMESSAGE" of the type's bag).
  virtual FacePtr<PassportNotification> CreateNotification() = 0;
  // 11: the information bag of a type (empty name: the default type): "DSN",
  // "REMOVABLE", "TOKENIN", "INNOTIFICATION", "INMESSAGE", "PASSLIST", "UID",
  // "CACHED", "PASSWORD". The local type's "INMESSAGE" is the last status
  // message posted, until then an instruction to place a finger.
  virtual MemoryProperties GetPassportTypeInfo(const BaseString& typeName) = 0;
  // 12: identification strings of one type's passports, the type named as
  // for GetPassportTypeInfo (empty: the default type). Lists another type
  // than the default without making it the default, which is the machine's
  // and needs an administrator.
  virtual std::vector<BaseString> EnumTypePassports(const BaseString& typeName) = 0;
};

// Token events of the passport manager, for the components (and tools) that
// stand for the token hardware: the same object answers this face.
struct PassportManagerEvents : BaseFace {
  FACE_ID(BaseFace, "IID_PassportManagerEvents");
  // 1: wakes the manager's notifications with code 2, 3 (text: the inserted
  // token's ident) or 4 (text: the new status message).
  virtual void PostEvent(uint32_t code, const BaseString& text) = 0;
  // 2: the passport ident names was removed: its notifications return 2.
  virtual void RemoveToken(const BaseString& ident) = 0;
};

// Results of the manager's notification.
constexpr uint32_t kPassportEventNone = 1;
constexpr uint32_t kPassportEventDefaultChanged = 2;
constexpr uint32_t kPassportEventInserted = 3;
constexpr uint32_t kPassportEventMessage = 4;
// Result of a passport's removal notification.
constexpr uint32_t kPassportEventRemoved = 2;
