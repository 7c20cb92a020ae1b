#pragma once
// Lines for whoever runs the server: the terminal, or the journal when systemd
// runs it as a service. The trace is for developers and may be switched off;
// these lines are not.
#include <string>

#include "cli.h"

inline void TellOperator(const std::string& text) { fmcli::PrintError("idhost", text); }
