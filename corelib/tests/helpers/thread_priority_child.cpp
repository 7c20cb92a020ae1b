// Gives up root privileges (when it has them), then checks that lowering the
// priority of a thread it did not start works from another thread while
// raising it is refused with the thread failure over "access denied".
// Exit 0 when so; otherwise the number of the failed check.
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "Thread.h"
#include "plat/error.h"

int main() {
  if (geteuid() == 0 && setuid(65534) != 0) return 10;
  std::promise<FacePtr<Thread>> made;
  std::promise<void> end;
  std::thread foreign([&] {
    made.set_value(Thread::GetSelf());
    end.get_future().wait();
  });
  FacePtr<Thread> object = made.get_future().get();
  int result = 0;
  try {
    object->SetPriority(Thread::PriorityLowest);
    if (object->GetPriority() != Thread::PriorityLowest) result = 11;
  } catch (const Error&) {
    result = 12;
  }
  if (result == 0) {
    try {
      object->SetPriority(Thread::PriorityNormal);
      result = 13;
    } catch (const Error& e) {
      if (e.GetCode(0) != ERROR_THREAD_FAILURE)
        result = 14;
      else if (strcmp(e.GetText(0).c_str(), "Failed to set the thread's priority.") != 0)
        result = 15;
      else if (e.GetLayerCount() != 2 || e.GetCode(1) != plat::ERROR_ACCESS_DENIED)
        result = 16;
    }
  }
  if (result == 0 && object->GetPriority() != Thread::PriorityLowest) result = 17;
  end.set_value();
  foreign.join();
  return result;
}
