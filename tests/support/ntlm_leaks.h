#pragma once
// What NTLM exchanges and password checks leave behind in system libraries
// (platform/account/tests/known_leaks.h says what), as LeakSanitizer
// suppression lines: one list for a test program's own leak check and for
// the servers it starts.
// The GSS glue keeps the handle of the mechanism it loads, whichever call
// loads it first (a password credential, or the look-up that finds the
// mechanism's library to mend its digests).
#define FM_NTLM_LEAK_SUPPRESSIONS \
  "leak:gssntlmssp.so\nleak:gss_acquire_cred_with_password\nleak:krb5int_open_plugin\n"
