// A cron daemon in a plug-in of its own, added and removed while a server
// runs; it leaves a mark file in the data root on every call.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "PluginExports.h"
#include "ServerDaemon.h"
#include "plat/process.h"

namespace {

class Late : public ServerDaemon, public ServerCronDaemon {
 public:
  using Faces = FaceList<ServerDaemon, ServerCronDaemon>;
  uint32_t Run() override {
    const std::string path = plat::DataRoot() + "/latedaemon.calls";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, "x", 1);
      close(fd);
    }
    return 0xFFFFFFFF;
  }
};

const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<Late>("CID_TestLateDaemon"),
};

}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 300)
