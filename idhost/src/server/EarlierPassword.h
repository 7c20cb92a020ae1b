#pragma once
// The administrator password of the earlier releases: a salted MD5 digest in
// a key every account reads, which whoever copied it reverses with a
// million guesses a second.

// Moves such a value, as it is, into the protected key where the password
// is kept now (AdminPassword.h), so that no account but an administrator
// reads it, through the registry or its files; the next check of the
// password rewrites it in the derived form. A value already there wins and
// the earlier one only goes. Errors are told to the operator: the service
// starts all the same.
void HideEarlierAdminPassword();
