#pragma once
// The scripted passport manager plug-in (usfakemanager.so) and the test that
// loads it: what the test reads back through UsFakeManagerGet.
#include <string>
#include <vector>

struct UsFakeManagerState {
  std::string defaultKey;
  std::vector<std::string> setDefaults;
  int notifications;
  int waiting;
  int waits;
  int cancels;
};
