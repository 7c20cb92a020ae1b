// Child process for the shared class registry tests, on the account's area:
//   sr_child write <path> <filetime> <classid>   stores one class record
//   sr_child read <path> <filetime>              prints the class ids; exit 1 when missing
//   sr_child hold <flagfile> [scribble]          locks the area (optionally marks it busy
//                                                and scribbles over the index), creates
//                                                the flag file and waits to be killed
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../src/SharedRegistry.h"
#include "Error.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  SharedRegistry registry;
  if (!registry.Open()) return 3;
  if (mode == "write" && argc == 5) {
    FacePtr<SharedRegistry> lock(&registry);
    SharedRecordCursor cursor;
    registry.Find(argv[2], std::strtoull(argv[3], nullptr, 0), cursor);
    std::vector<ClassRecord> list(1);
    list[0].classId = argv[4];
    list[0].hash = GetSimpleStringHash(argv[4]);
    return cursor.Write(&list) ? 0 : 4;
  }
  if (mode == "read" && argc == 4) {
    FacePtr<SharedRegistry> lock(&registry);
    SharedRecordCursor cursor;
    if (!registry.Find(argv[2], std::strtoull(argv[3], nullptr, 0), cursor)) return 1;
    std::vector<ClassRecord> list;
    try {
      cursor.Read(list);
    } catch (const Error&) {
      return 5;
    }
    for (const ClassRecord& r : list) std::printf("%s\n", r.classId.c_str());
    return 0;
  }
  if (mode == "hold") {
    registry.AddRef();
    if (argc > 3) {
      uint8_t* view = registry.GetViewForTest();
      std::memset(view + shared_area::kOffBusy, 0xFF, 4);
      std::memset(view + shared_area::kIndexOffset, 0xAB, 24);
    }
    int fd = open(argv[2], O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    for (;;) pause();
  }
  return 2;
}
