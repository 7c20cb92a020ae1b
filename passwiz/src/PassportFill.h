#pragma once
// What the enrolment writes into a passport after the fingers: the user data
// record (new, or merged into the one the passport has) and, for a new
// passport, two RSA key pairs with their key container; then Update.
#include <functional>
#include "BaseString.h"
#include "Binary.h"
#include "Properties.h"
#include "passvault/Passport.h"

namespace passwiz {

using StatusFn = std::function<void(const BaseString&)>;

// properties: the wizard's bag ("User", "Domain", "PassPresent",
// "Password"); computerName: the name a local domain is stored empty for.
// Throws Error 1000 when the passport holds more than one record.
void FillPassport(Passport& passport, const MemoryProperties& properties, bool editing,
                  const BaseString& computerName, const StatusFn& status);

struct KeyLabels {
  const char* publicSign;
  const char* privateSign;
  const char* publicEncrypt;
  const char* privateEncrypt;
};

// A new passport's contents: the record object holding the exported bag
// ("VALID", "P1", "0x11", "0x12"), a sign and an encryption RSA key pair and
// the key container listing them; then Update.
void FillNewPassport(Passport& passport, const MemoryProperties& record, const KeyLabels& labels,
                     const StatusFn& status);

// A new random (version 4) UUID, 16 bytes.
Binary NewKeyId();

}  // namespace passwiz
