#pragma once
// Test plug-ins note each load in the file named by CM_LOAD_LOG.
#include <cstdio>
#include <cstdlib>

inline int CmNoteLoad(const char* name) {
  if (const char* log = std::getenv("CM_LOAD_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", name);
      std::fclose(f);
    }
  }
  return 0;
}
