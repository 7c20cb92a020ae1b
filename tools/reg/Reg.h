#pragma once
// The commands of reg (query, add, delete, export, import), apart from the
// program so that the importer can be driven directly.
#include <string>
#include <vector>

namespace regtool {

// Runs one command (args[0]) with its arguments. Returns the exit status;
// a failure throws fmcli::Failure, a mistake in the arguments
// fmcli::UsageError.
int Reg(const std::vector<std::string>& args);

}  // namespace regtool
