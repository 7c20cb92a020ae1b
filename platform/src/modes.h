#pragma once
// The permission bits the layer gives the files and folders it makes.
#include <sys/stat.h>

namespace plat {

constexpr mode_t kPermissionBits = 07777;  // what chmod sets: rwx for all three, setuid, setgid, sticky
constexpr mode_t kOthersWrite = 0022;      // group or others may write
constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicDirMode = 0755;  // everyone reads, the owner writes
constexpr mode_t kPublicFileMode = 0644;
constexpr mode_t kSharedFileMode = 0666;  // everyone reads and writes
constexpr mode_t kSharedDirMode = 01777;  // like /tmp: anyone adds, only owners remove

}  // namespace plat
