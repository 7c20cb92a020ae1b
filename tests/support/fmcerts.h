#pragma once
// Server credentials and certificate authorities for tests, made with the
// openssl tool into a folder the caller gives: "SrvCert.der" and
// "SrvPriv.der" as the TLS plug-in reads them beside itself, and an
// authority's "ca.pem", "ca.der" and "ca.key". Each answers false when the
// tool failed.
#include <cstdlib>
#include <string>

namespace fmcerts {

inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The key and the certificate (c.pem, k.pem) in DER, as the server reads them:
// the key readable by its owner alone, or the server refuses it.
inline std::string ToServerFiles() {
  return " && openssl x509 -in c.pem -outform DER -out SrvCert.der"
         " && openssl rsa -in k.pem -outform DER -out SrvPriv.der >/dev/null 2>&1 && chmod 600 SrvPriv.der";
}

// Copies of the key and the certificate of fromDir in toDir, owned by the
// account uid, the key closed to others: a server running as that account
// refuses a key it does not own.
inline bool ServerFilesFor(const std::string& fromDir, const std::string& toDir, unsigned uid) {
  const std::string owner = std::to_string(uid);
  return Shell("cd '" + toDir + "' && cp '" + fromDir + "/SrvCert.der' '" + fromDir +
               "/SrvPriv.der' . && chmod 600 SrvPriv.der && chown " + owner + ":" + owner +
               " SrvCert.der SrvPriv.der");
}

// A self-signed certificate of an RSA key of bits.
inline bool SelfSigned(const std::string& dir, int bits, const std::string& commonName) {
  return Shell("cd '" + dir + "' && openssl req -x509 -newkey rsa:" + std::to_string(bits) +
               " -nodes -keyout k.pem -out c.pem -days 2 -subj /CN=" + commonName + " >/dev/null 2>&1" +
               ToServerFiles());
}

inline bool Authority(const std::string& dir, const std::string& commonName) {
  return Shell(
      "cd '" + dir +
      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=" +
      commonName +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
      " >/dev/null 2>&1 && openssl x509 -in ca.pem -outform DER -out ca.der");
}

// A certificate of an RSA key of bits issued by the authority in
// authorityDir for the names of san ("IP:127.0.0.1,DNS:localhost").
inline bool Issued(const std::string& dir, const std::string& authorityDir, int bits,
                   const std::string& san) {
  return Shell("cd '" + dir + "' && openssl req -newkey rsa:" + std::to_string(bits) +
               " -nodes -keyout k.pem -out r.csr -subj /CN=fmtest >/dev/null 2>&1"
               " && printf 'subjectAltName=%s\\n' '" +
               san + "' >ext.cnf && openssl x509 -req -in r.csr -CA '" + authorityDir + "/ca.pem' -CAkey '" +
               authorityDir +
               "/ca.key' -set_serial 0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' \\n')"
               " -days 2 -extfile ext.cnf -out c.pem >/dev/null 2>&1" +
               ToServerFiles());
}

}  // namespace fmcerts
