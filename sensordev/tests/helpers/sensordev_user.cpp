// A user process that starts a verification and stays inside its match
// dialog (saying so with a file below the data root) until it is killed.
#include <cstdio>
#include <fstream>

#include "DriverFaces.h"
#include "SdSetup.h"
#include "plat/process.h"
#include "plat/time.h"

int main() {
  try {
    SdRegister(false);
    scripted::TheScript().inDialog = [] {
      std::ofstream(plat::DataRoot() + "/user.indialog") << "in\n";
      for (;;) plat::Sleep(1000);
    };
    FacePtr<DeviceDriver> driver(BaseString("CID_Test::DeviceDriver"), BaseString("kvserver"));
    driver->Match();
  } catch (const Error& e) {
    std::fprintf(stderr, "sensordev_user: %s\n", e.Format().c_str());
    return 1;
  }
  return 0;
}
