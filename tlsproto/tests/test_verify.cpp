// The client's check of the server: the certificate pinned at first contact,
// trust anchors named by the binding, and the keys each end accepts. A
// refused server must not hear a word from the client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "KnownServers.h"
#include "plat/regkey.h"
#include "tlstest.h"

using namespace tlsproto;
using tlstest::FakeServer;

namespace {

// Checks which servers the client accepts by connecting to a FakeServer in the same process, then
// looking at the Error thrown, the record in the account's registry key and a flag telling whether
// a frame arrived. Connect takes the protocol's own path from binding to connection, and the other
// helpers turn results into values to compare. Tests that change the certificate reuse one port,
// because records are kept per host and port. The flag is read only after the server's scope has
// closed, since its destructor joins the thread that sets it. The anchor file test stops at the
// factory and needs no server.
BaseString Text(unsigned n) { return BaseString(std::to_string(n).c_str()); }

// Serves the version handshake; spoke tells whether the client sent anything.
FakeServer::Script Serving(std::atomic<bool>& spoke) {
  // The flag is captured by reference, so it must be declared before the server and outlive it. It
  // is set only once ReadFrame has returned; an Error thrown by the handshake or the read leaves
  // it as it was.
  return [&spoke](SslSocket& ssl) {
    ReadFrame(ssl);
    spoke = true;
    WriteFrame(ssl, MakeVersionMessage(kProtocolVersion, 0x1234));
    uint8_t byte;
    ssl.Read(&byte, 1);  // until the client closes
  };
}

// A connection made as the remote manager makes it, through the protocol.
void Connect(uint16_t port, const std::string& options = "timeout=10", const char* host = "127.0.0.1") {
  auto protocol = ModuleObject<SslProtocol>::CreateObject();
  BindingRecord b{"ssl", host, Text(port), options.c_str()};
  // The factory call reads the options, so a bad anchors file throws there, and Create makes the
  // contact. The connection is a temporary dropped at the end of this statement, which lets the
  // script's last read end.
  protocol->CreateConnectionFactory(b)->Create();
}

Error ConnectError(uint16_t port, const std::string& options = "timeout=10", const char* host = "127.0.0.1") {
  try {
    Connect(port, options, host);
  } catch (const Error& e) {
    return e;
  }
  // A non-fatal failure, because the ASSERT macros cannot be used in a function that returns a
  // value. The caller goes on with an Error without layers, so its own checks fail as well.
  ADD_FAILURE() << "the server was accepted";
  return Error();
}

// The text of the layer with code, or "".
std::string LayerText(const Error& e, uint32_t code) {
  // Layers count from 0, the newest, so when two carry the same code the newer text is returned.
  for (uint32_t i = 0; i < e.GetLayerCount(); ++i)
    if (e.GetCode(i) == code) return e.GetText(i).c_str();
  return std::string();
}

// This account's record of hostPort, "" when none.
std::string Recorded(const std::string& hostPort) {
  plat::RegKey key;
  std::string digest;
  // A key that cannot be opened and a value that cannot be read both give "", so an account that
  // never recorded a server looks the same as one that forgot this one.
  if (key.Open(plat::HKEY_CURRENT_USER, kKnownServersKey, plat::KEY_READ) != 0) return digest;
  if (key.ReadString(hostPort.c_str(), &digest) != 0) digest.clear();
  return digest;
}

// What a shell command writes, and its exit status.
std::pair<int, std::string> Output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, out};
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // An exit status lies between 0 and 255, so -1 stands apart: the command could not be started or
  // did not exit normally. Error output is merged into the text, so a failing check can show it.
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The certificate's SHA-256 fingerprint as the openssl tool tells it.
std::string ToolDigest(const std::string& credentials) {
  std::string out =
      Output("openssl x509 -inform DER -in '" + credentials + "/SrvCert.der' -noout -fingerprint -sha256")
          .second;
  // The tool prints a label, '=' and the digest on one line. Without a '=' the whole output is
  // returned, so the tool's own complaint appears in the failed comparison. Line ends are trimmed
  // because the digest is compared exactly with the recorded text.
  const size_t eq = out.find('=');
  if (eq == std::string::npos) return out;
  out = out.substr(eq + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Cuts the command out of the message shown to the user. If the first phrase is missing, start is
// npos and the second search fails too, giving "". The result begins with "reg", so callers drop
// three characters and put the path of the built tool there: "reg delete X" becomes "'<path>/reg'
// delete X".
std::string ForgetCommandIn(const std::string& message) {
  const size_t start = message.find("reg delete ");
  const size_t end = message.find(" (the next connection", start);
  if (start == std::string::npos || end == std::string::npos) return std::string();
  return message.substr(start, end - start);
}

TEST(PinnedServer, ChangedCertificateRefusedUntilTheAccountForgetsIt) {
  const std::string first = tlstest::Credentials();
  const std::string other = tlstest::MakeCredentials(2048, "other");
  ASSERT_FALSE(first.empty() || other.empty());
  std::atomic<bool> spoke{false};
  // Port 0 lets the first server choose a free port. The later ones are given that same port, as
  // another one would count as a first contact and be recorded instead of compared.
  uint16_t port = 0;
  {
    FakeServer server(Serving(spoke), first);
    port = server.Port();
    Connect(port);
  }
  EXPECT_TRUE(spoke);
  const std::string hostPort = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Recorded(hostPort), ToolDigest(first));
  {
    FakeServer again(Serving(spoke), first, port);
    EXPECT_NO_THROW(Connect(port));
  }

  // Another key on the same host and port after the first contact.
  spoke = false;
  Error refused;
  {
    FakeServer impostor(Serving(spoke), other, port);
    refused = ConnectError(port);
  }
  EXPECT_FALSE(spoke) << "the client spoke to a server it refused";
  EXPECT_STREQ(refused.GetText(0).c_str(), "Failed to create new remote connection.");
  const std::string message = LayerText(refused, ERROR_SSL_SERVER_UNTRUSTED);
  for (const std::string& part : {hostPort, ToolDigest(first), ToolDigest(other)})
    EXPECT_NE(message.find(part), std::string::npos) << part << " not in: " << message;
  // A refusal must leave the old record in place, or the next contact with the refused server
  // would match.
  EXPECT_EQ(Recorded(hostPort), ToolDigest(first));

  // What the user is shown says how to accept the new certificate, and the
  // command it gives makes the next contact record it.
  const std::string shown = refused.Format().c_str();
  EXPECT_NE(shown.find(ToolDigest(other)), std::string::npos) << shown;
  const std::string forget = ForgetCommandIn(shown);
  ASSERT_FALSE(forget.empty()) << shown;
  const auto [status, said] = Output("'" + fmtest::BinPath("reg") + "'" + forget.substr(3));
  ASSERT_EQ(status, 0) << forget << ": " << said;
  {
    // The same certificate and port that were refused above: only the deleted record differs, so
    // acceptance here comes from the command alone.
    FakeServer renewed(Serving(spoke), other, port);
    EXPECT_NO_THROW(Connect(port));
  }
  EXPECT_TRUE(spoke);
  EXPECT_EQ(Recorded(hostPort), ToolDigest(other));
}

// Records belong to an account. This pins a server as root, runs the forget command as uid 65534,
// then checks that root's record is unchanged and still makes the client refuse another
// certificate.
TEST(PinnedServer, AnotherAccountCannotMakeThisOneForget) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a command as another account (setpriv)";
  const std::string other = tlstest::MakeCredentials(2048, "other");
  ASSERT_FALSE(other.empty());
  std::atomic<bool> spoke{false};
  uint16_t port = 0;
  {
    FakeServer server(Serving(spoke));
    port = server.Port();
    Connect(port);
  }
  const std::string hostPort = "127.0.0.1:" + std::to_string(port);
  const std::string pinned = Recorded(hostPort);
  ASSERT_FALSE(pinned.empty());

  // Nobody runs the very command that makes an account forget, against the
  // same data root: it reaches only nobody's own list.
  ASSERT_EQ(chmod(fmtest::DataRoot().c_str(), 0711), 0);
  // The root directory was made passable for others first; were it closed to them, the command
  // could fail for that reason alone and prove nothing about separate lists. Status 1 is the
  // expected failure to delete, while 0 would mean that some record was removed.
  const auto [status, said] = Output("setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                     fmtest::BinPath("reg") + "'" + ForgetCommand(hostPort).substr(3));
  EXPECT_EQ(status, 1) << "the command did not run as nobody: " << said;
  EXPECT_EQ(Recorded(hostPort), pinned);
  spoke = false;
  {
    FakeServer impostor(Serving(spoke), other, port);
    EXPECT_TRUE(ConnectError(port).HasCode(ERROR_SSL_SERVER_UNTRUSTED));
  }
  EXPECT_FALSE(spoke);
}

// A weak key is refused with the same words whatever its kind: a 1024-bit
// DSA key fails the handshake itself (its Diffie-Hellman parameters are as
// weak), where a 1024-bit RSA key passes it.
TEST(PinnedServer, WeakKeyRefusedAndNotRecorded) {
  const struct {
    const char* kind;
    std::string credentials;
  } cases[] = {
      {"RSA 1024", tlstest::MakeCredentials(1024, "weak")},
      {"DSA 1024", tlstest::MakeDsaCredentials("weakdsa", 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_FALSE(c.credentials.empty());
    // Declared inside the loop so that every case starts with false.
    std::atomic<bool> spoke{false};
    Error refused;
    uint16_t port = 0;
    {
      FakeServer server(Serving(spoke), c.credentials);
      port = server.Port();
      refused = ConnectError(port);
    }
    const std::string hostPort = "127.0.0.1:" + std::to_string(port);
    EXPECT_FALSE(spoke);
    // RSA and DSA keys of 1024 bits both count as 80 bits of security, and 2048 bits as 112, so
    // the usual test credentials just reach the limit. The whole text is compared, which holds
    // both kinds to the same words.
    EXPECT_EQ(
        LayerText(refused, ERROR_SSL_SERVER_UNTRUSTED),
        "The key of the server " + hostPort + " is too weak: 80 bits of security, at least 112 are needed.")
        << refused.Format().c_str();
    EXPECT_NE(std::string(refused.Format().c_str()).find("a new certificate and key"), std::string::npos)
        << refused.Format().c_str();
    // The refusal happens at first contact, where a certificate would otherwise be recorded and
    // become the one later contacts are compared with.
    EXPECT_EQ(Recorded(hostPort), "");
  }
}

TEST(TrustAnchors, TheServerMustChainToThemAndNameTheHost) {
  const std::string authority = tlstest::MakeAuthority("anchor-ca");
  const std::string stranger = tlstest::MakeAuthority("stranger-ca");
  ASSERT_FALSE(authority.empty() || stranger.empty());
  const std::string issued = tlstest::MakeIssuedCredentials(authority, 2048, "IP:127.0.0.1", "issued");
  const std::string named = tlstest::MakeIssuedCredentials(authority, 2048, "DNS:localhost", "named");
  const std::string elsewhere = tlstest::MakeIssuedCredentials(authority, 2048, "IP:127.0.0.9", "elsewhere");
  const std::string foreign = tlstest::MakeIssuedCredentials(stranger, 2048, "IP:127.0.0.1", "foreign");
  const std::string weak = tlstest::MakeIssuedCredentials(authority, 1024, "IP:127.0.0.1", "weakissued");
  for (const std::string& d : {issued, named, elsewhere, foreign, weak}) ASSERT_FALSE(d.empty());

  const struct {
    const char* what;
    std::string credentials;
    std::string anchors;
    const char* host;
    const char* refusal;  // part of the verifier's reason; nullptr: accepted
  } cases[] = {
      {"issued for the address", issued, authority + "/ca.pem", "127.0.0.1", nullptr},
      {"anchor in DER", issued, authority + "/ca.der", "127.0.0.1", nullptr},
      {"issued for the name", named, authority + "/ca.pem", "localhost", nullptr},
      {"self-signed", tlstest::Credentials(), authority + "/ca.pem", "127.0.0.1", "self-signed"},
      {"another authority", foreign, authority + "/ca.pem", "127.0.0.1", "issuer"},
      {"issued for another address", elsewhere, authority + "/ca.pem", "127.0.0.1", "mismatch"},
      {"issued for the address, reached by name", issued, authority + "/ca.pem", "localhost", "mismatch"},
      {"weak key", weak, authority + "/ca.pem", "127.0.0.1", "too weak"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> spoke{false};
    uint16_t port = 0;
    Error e;
    {
      FakeServer server(Serving(spoke), c.credentials);
      port = server.Port();
      try {
        Connect(port, "timeout=10,anchors=" + c.anchors, c.host);
      } catch (const Error& caught) {
        e = caught;
      }
    }
    // An accepted connection throws nothing, so e keeps its initial state without layers.
    if (!c.refusal) {
      EXPECT_FALSE(e.HasLayers()) << c.what << ": " << e.Format().c_str();
      EXPECT_TRUE(spoke) << c.what;
    } else {
      const std::string reason = LayerText(e, ERROR_SSL_SERVER_UNTRUSTED);
      // A result of 0 from rfind with position 0 means that the text starts with this phrase; the
      // verifier's own reason follows and is matched only in part.
      EXPECT_EQ(reason.rfind("The server's certificate is not trusted: ", 0), 0u)
          << c.what << ": " << e.Format().c_str();
      EXPECT_NE(reason.find(c.refusal), std::string::npos) << c.what << ": " << reason;
      EXPECT_STREQ(e.GetText(0).c_str(), "Failed to create new remote connection.") << c.what;
      EXPECT_NE(std::string(e.Format().c_str()).find("trust anchors of its binding"), std::string::npos)
          << c.what << ": " << e.Format().c_str();
      EXPECT_FALSE(spoke) << c.what << ": the client spoke to a server it refused";
    }
    // Anchors decide alone: nothing is pinned.
    EXPECT_EQ(Recorded(std::string(c.host) + ":" + std::to_string(port)), "") << c.what;
  }
}

// The file is checked when the factory is created, before any connection, so no server needs to
// listen on the port named in the binding.
TEST(TrustAnchors, AFileThatCannotBeTrustedIsRefused) {
  const std::string authority = tlstest::MakeAuthority("files-ca");
  ASSERT_FALSE(authority.empty());
  const std::string dir = fmtest::MakeTempDir("anchorfiles");
  // Makes a copy of from, or a text file without a certificate when from is empty. The mode is set
  // by chmod afterwards, so that the umask cannot take away the write bits a case depends on: 0664
  // for the group, 0646 for others.
  auto file = [&](const char* name, const std::string& from, mode_t mode) {
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(tlstest::Shell(from.empty() ? "echo 'no certificate here' >'" + path + "'"
                                            : "cp '" + from + "' '" + path + "'"));
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  struct Case {
    const char* what;
    std::string path;
    const char* cause;
  };
  std::vector<Case> cases = {
      {"missing", dir + "/none.pem", nullptr},
      {"group may write", file("group.pem", authority + "/ca.pem", 0664),
       "The file can be changed by other accounts."},
      {"anyone may write", file("all.pem", authority + "/ca.pem", 0646),
       "The file can be changed by other accounts."},
      {"no certificate", file("text.pem", "", 0644), "The file holds no certificate."},
      {"a FIFO", dir + "/fifo.pem", "Failed to get the cryptographic data from the file."},
  };
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a client
  // that opened it that way would hang the test instead of reporting an error.
  EXPECT_EQ(mkfifo((dir + "/fifo.pem").c_str(), 0600), 0);
  // Only root can give a file away. Its mode, 0644, lets nobody but the owner write, so ownership
  // alone must cause the refusal.
  if (geteuid() == 0) {
    const std::string theirs = file("theirs.pem", authority + "/ca.pem", 0644);
    EXPECT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({"another account's", theirs, "The file can be changed by other accounts."});
  }
  auto protocol = ModuleObject<SslProtocol>::CreateObject();
  for (const auto& c : cases) {
    BindingRecord b{"ssl", "127.0.0.1", "3509", ("anchors=" + c.path).c_str()};
    try {
      protocol->CreateConnectionFactory(b);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.GetCode(0), ERROR_SSL_LIBRARY) << c.what;
      EXPECT_EQ(e.GetText(0).c_str(), "Cannot use the trust anchors of file '" + c.path + "'.") << c.what;
      // Layer 0 names the file and layer 1 gives the cause. A null cause, used for the missing
      // file, compares the code of layer 1 instead of its text.
      if (c.cause) {
        EXPECT_STREQ(e.GetText(1).c_str(), c.cause) << c.what;
      } else {
        EXPECT_EQ(e.GetCode(1), 2u) << c.what << ": " << e.Format().c_str();  // file not found
      }
    }
  }
}

}  // namespace
