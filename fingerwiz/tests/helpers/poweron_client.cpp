// A client of the service's power-on servant, run by the tests as another
// account:
//   poweron_client list    prints "enabled <n>" and a line per template
//   poweron_client off     switches power-on security off
//   poweron_client clear   marks every template it sees and writes
//   poweron_client slots   prints "empty <n>", the free slots as the power-on page counts them
// Exit 0 on success, 3 when the store refused the change as the caller's,
// 1 on another error.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "fingerwiz/FingerWizFaces.h"
#include "fmpaths.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: poweron_client list|off|clear|slots\n");
    return 2;
  }
  const std::string what = argv[1];
  try {
    for (const char* lib : {"remote.so", "fingerwiz.so"})
      GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
    FacePtr<ZerEd::TbxUpdateServantFactory> factory(BaseString("CID_Bio::TbxUpdateServantFactoryImpl"),
                                                    BaseString("kvserver"));
    FacePtr<ZerEd::TbxUpdateServant> servant = factory->Create(BaseString(""));
    std::vector<TbxTemplateInfo> list;
    if (what == "list") {
      servant->EnumTemplates(list);
      std::printf("enabled %u\n", servant->GetState());
      for (const TbxTemplateInfo& t : list) std::printf("%s %u\n", t.userId.c_str(), t.finger);
    } else if (what == "off") {
      servant->SetState(0);
      servant->Update(1);
    } else if (what == "slots") {
      uint32_t capacity = 0;
      uint32_t used = 0;
      servant->GetSlotCounts(capacity, used);
      std::printf("empty %u\n", capacity > used ? capacity - used : 0);
    } else if (what == "clear") {
      servant->EnumTemplates(list);
      std::set<uint32_t> codes;
      for (const TbxTemplateInfo& t : list) codes.insert(t.code);
      servant->MarkTemplates(codes);
      servant->Update(1);
    } else {
      std::fprintf(stderr, "poweron_client: unknown command '%s'\n", what.c_str());
      return 2;
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "poweron_client: %s\n", e.Format().c_str());
    return e.HasCode(ERROR_SENSOR_STORE_ACCESS) ? 3 : 1;
  }
  return 0;
}
