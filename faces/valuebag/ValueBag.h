#pragma once
// Value bags of configuration files: "CID_FileValueBagFactory" opens a file
// and answers its bag, whose sections hold named values.
//
// File syntax (one statement a line; lines end in "\n" or "\r\n"):
//
//     # a comment
//     Ldap {
//     	User = "DOMAIN\user";
//     	Password = "secret";
//     }
//
// A string runs between two double quotes and holds no escapes, so a
// backslash stands for itself and a string can hold no double quote, carriage
// return or line feed. A number is unsigned decimal. Names are compared
// without regard to case; values live only inside a section.
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "FacePtr.h"
#include "Value.h"

struct ValueBag : BaseFace {
  FACE_ID(BaseFace, "IID_ValueBag");
  // Slot 3: the section of that name; throws when the bag has none.
  virtual FacePtr<ValueBag> GetSection(const BaseString& name) = 0;
  // Slot 4: the value of that name; throws when the section has none.
  virtual Value GetValue(const BaseString& name) = 0;
  // Slot 5: the names of the sections (of a file) or values (of a section),
  // in file order.
  virtual std::vector<BaseString> GetNames() = 0;
};

struct ValueBagFactory : BaseFace {
  FACE_ID(BaseFace, "IID_ValueBagFactory");
  // Slot 3: reads the whole file; a file that cannot be read or breaks the
  // syntax fails with the line it broke at.
  virtual FacePtr<ValueBag> Open(const BaseString& path) = 0;
};
