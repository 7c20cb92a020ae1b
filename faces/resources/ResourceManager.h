#pragma once
// The resource manager as its callers see it ("CID_ResourceManager"): finds
// the suite's resource modules ("ResKv.dll", "ResKvApp.dll", "sensorres.dll")
// and the files beside them in the installation's resource folder. Created
// in the calling process; every failure is an Error.
//
// Names are plain file names in the folder; "X.dll" names the module file
// "X.so". The second name is reserved and must be empty.
#include "BaseFace.h"
#include "BaseString.h"

struct ResourceManager : BaseFace {
  FACE_ID(BaseFace, "IID_ResourceManager");
  // Slot 3: the module handle of a loaded resource module, for the resource
  // functions of the platform (strings, bitmaps, dialog templates). It stays
  // valid while the process runs.
  virtual void* GetModule(const BaseString& name, const BaseString& second) = 0;
  // Slot 4: the full path of a file in the resource folder, whether or not
  // the file is there (callers go on without a missing animation).
  virtual BaseString GetPath(const BaseString& name, const BaseString& second) = 0;
};
