#pragma once
// What NTLM exchanges and password checks leave behind in system libraries
// (platform/account/tests/known_leaks.h says what), as LeakSanitizer
// suppression lines: one list for a test program's own leak check and for
// the servers it starts.
#define FM_NTLM_LEAK_SUPPRESSIONS "leak:gssntlmssp.so\nleak:gss_acquire_cred_with_password\n"
