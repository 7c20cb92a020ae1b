// Registers a directory and tells whether a class came with it: exit 0 when
// argv[2] is registered, 3 when not, 4 when the registration failed.
#include "ClassManager.h"
#include "Error.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  try {
    GetClassMgr()->Register(BaseString(argv[1]));
  } catch (const Error&) {
    return 4;
  }
  return GetClassMgr()->IsClassRegistered(BaseString(argv[2])) ? 0 : 3;
}
