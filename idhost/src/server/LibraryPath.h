#pragma once
// The suite's library folder as the running server sees it, and its record in
// the registry's library path, which the launcher and every class manager
// read.
#include <string>

// The folder corelib was loaded from (no closing '/'), "" when unknown.
std::string CoreLibraryFolder();
// Registers the folder of the server body with the class manager, so that
// the plug-ins installed beside it are known: the program's own folder in the
// build tree, the suite's library folder when installed. Errors are dropped.
void ModulePathRegister();
// install: names CoreLibraryFolder() in the default value of HKLM
// "Software\Orvane\LibPaths". Otherwise removes that value when it names this
// installation's folder (another installation's setting stays). Throws the
// registry's error as an Error.
void RecordLibraryPath(bool install);
