#pragma once
// The thread's CallAs state as a value, so that a thread the platform starts
// takes over its creator's (thread.cpp). Not installed.
#include <sys/types.h>

namespace plat {

struct ActingFor {
  bool set = false;
  uid_t uid = 0;
};

ActingFor CurrentActingFor();
void SetActingFor(const ActingFor& a);

}  // namespace plat
