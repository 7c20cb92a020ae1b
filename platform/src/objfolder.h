#pragma once
// The named-object folder of the caller's session ("global": the one of all
// sessions), for the layer's other session-wide state. The descriptor is
// kept for the process's life: callers must not close it. -1 with last
// error set when the folder cannot be opened.
namespace plat {
int ObjectFolderFd(bool global);
}
