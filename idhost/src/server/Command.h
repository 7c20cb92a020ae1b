#pragma once
// idhost's command line, checked by the launcher before it looks anything up
// (finding the core library reads the registry) and again by the server body.
#include "cli.h"

enum class Command { kService, kInstall, kUninstall, kRun };

extern const fmcli::Program kIdHostProgram;

// The command of argv; a fmcli::UsageError for an unknown word or a word
// too many.
Command ParseCommand(int argc, char** argv);
