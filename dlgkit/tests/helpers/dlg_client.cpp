// A user process that asks the service for a dialog and, once the dialog
// is up in its own window, writes the file named by its argument and waits
// there until it is killed.
#include <cstdio>
#include <fstream>
#include <string>
#include "DlgProc.h"
#include "DlgService.h"
#include "plat/ui.h"
#include "plat/uitest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dlg_client <ready file>\n");
    return 2;
  }
  try {
    DlgProcRegister();
    const std::string ready = argv[1];
    plat::uitest::OnIdle([ready] {
      if (!plat::uitest::FindTopLevel("Service")) return false;
      std::ofstream(ready) << "up\n";
      return true;
    });
    FacePtr<DlgService> service(BaseString("CID_DlgTestService"), BaseString("kvserver"));
    service->RunParam(BaseString("Waiting to be killed"));
  } catch (const Error& e) {
    std::fprintf(stderr, "dlg_client: %s\n", e.Format().c_str());
    return 1;
  }
  return 0;
}
