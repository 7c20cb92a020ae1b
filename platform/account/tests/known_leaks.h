#pragma once
// Include once in a test program (or child) that runs NTLM exchanges or PAM
// conversations. Three system libraries keep memory the tests cannot free:
// the NTLMSSP mechanism a little of each acceptor credential it makes (one a
// process) and, where platacct could not free them for it
// (src/ntlm_digests.h), the OpenSSL digests of every exchange; the GSS
// mechanism glue the handle of the plug-in it loads for a password's
// credentials; and libpam what a failed pam_start allocated (an unknown
// service). Leak checking stays on for everything else.
// Allocation stacks are unwound in full: these libraries keep no frame
// pointers, and the suppressions must see the frames named.
#include "ntlm_leaks.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return FM_NTLM_LEAK_SUPPRESSIONS "leak:pam_start\n"; }
#endif
