#pragma once
// The NTLMSSP mechanism (gss-ntlmssp 1.2 with OpenSSL 3) hashes every
// password with MD4 fetched from an OpenSSL library context made for that
// one hash. It frees the context but never the digest, and the digest holds
// the context's providers: about 7.8 KB kept a hash, two hashes a password
// check (the client's password and the acceptor's copy from the user file).
//
// MendNtlmDigests loads the mechanism and leads its own calls to
// EVP_MD_fetch and OSSL_LIB_CTX_free (and no other object's) through
// functions that free the digests fetched from a context when the mechanism
// frees that context. A mechanism that is not found, or that frees its
// digests itself (it imports EVP_MD_free), is left as it is. Safe to call
// from any thread, any number of times: the work is done once the mechanism
// could be loaded.

namespace plat {

// True when the mechanism's calls are now led through the mending ones.
bool MendNtlmDigests();

}  // namespace plat
