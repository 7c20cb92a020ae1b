// Server credential files: missing, oversized, undecodable and mismatched
// files, and the key sizes that must load.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "plat/error.h"
#include "tlstest.h"

using namespace tlsproto;

namespace {

void WriteBytes(const std::string& path, size_t n, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(n, fill);
}

std::string CopyOf(const std::string& from, const char* hint) {
  std::string dir = fmtest::MakeTempDir(hint);
  EXPECT_TRUE(tlstest::Shell("cp '" + from + "'/*.der '" + dir + "'/"));
  return dir;
}

Error ServerContextError(const std::string& dir) {
  SetCredentialDirectory(dir);
  try {
    CreateServerContext();
  } catch (const Error& e) {
    SetCredentialDirectory("");
    return e;
  }
  SetCredentialDirectory("");
  return Error();
}

TEST(Credentials, MissingCertificateNamesTheFileOverTheSystemError) {
  std::string dir = fmtest::MakeTempDir("empty");
  Error e = ServerContextError(dir);
  ASSERT_EQ(e.GetLayerCount(), 2u) << e.Format().c_str();
  EXPECT_EQ(e.GetCode(0), ERROR_SSL_LIBRARY);
  EXPECT_STREQ(e.GetText(0).c_str(), "Failed to get the certificate from file 'SrvCert.der'.");
  EXPECT_EQ(e.GetCode(1), 2u);
  EXPECT_EQ(e.GetMarkedIndex(), 1);
}

TEST(Credentials, FileSizeBound) {
  const std::string& good = tlstest::Credentials();
  ASSERT_FALSE(good.empty());
  // 8193 bytes: refused by size before decoding.
  std::string big = CopyOf(good, "big");
  WriteBytes(big + "/SrvCert.der", 8193, 'x');
  Error e = ServerContextError(big);
  ASSERT_EQ(e.GetLayerCount(), 2u) << e.Format().c_str();
  EXPECT_STREQ(e.GetText(1).c_str(), "Failed to get the cryptographic data from the file.");
  EXPECT_STREQ(e.GetText(0).c_str(), "Failed to get the certificate from file 'SrvCert.der'.");
  // 8192 bytes are read; the garbage then fails to decode, adding no layer.
  WriteBytes(big + "/SrvCert.der", 8192, 'x');
  e = ServerContextError(big);
  ASSERT_EQ(e.GetLayerCount(), 1u) << e.Format().c_str();
  EXPECT_STREQ(e.GetText(0).c_str(), "Failed to get the certificate from file 'SrvCert.der'.");
}

TEST(Credentials, EmptyKeyFileGivesOnlyTheKeyLayer) {
  std::string dir = CopyOf(tlstest::Credentials(), "emptykey");
  WriteBytes(dir + "/SrvPriv.der", 0, 0);
  Error e = ServerContextError(dir);
  ASSERT_EQ(e.GetLayerCount(), 1u) << e.Format().c_str();
  EXPECT_EQ(e.GetCode(), ERROR_SSL_LIBRARY);
  EXPECT_STREQ(e.GetText().c_str(), "Failed to get the private key from file 'SrvPriv.der'.");
}

// Whoever reads the key may pose as the server: as ssh does, a key another
// account may read is refused, with the file and the command that mends it.
TEST(Credentials, AKeyOtherAccountsMayReadIsRefused) {
  const std::string dir = CopyOf(tlstest::Credentials(), "openkey");
  const std::string key = dir + "/SrvPriv.der";
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    ASSERT_EQ(0, ::chmod(key.c_str(), mode));
    const Error e = ServerContextError(dir);
    ASSERT_EQ(e.GetLayerCount(), 1u) << std::oct << mode << ": " << e.Format().c_str();
    EXPECT_EQ(e.GetCode(), plat::ERROR_ACCESS_DENIED);
    EXPECT_NE(std::string(e.GetText().c_str()).find("'chmod 600 " + key + "'"), std::string::npos)
        << e.GetText().c_str();
  }
  for (mode_t mode : {0600, 0400}) {
    ASSERT_EQ(0, ::chmod(key.c_str(), mode));
    EXPECT_FALSE(ServerContextError(dir).HasLayers()) << std::oct << mode;
  }
}

TEST(Credentials, KeyOfAnotherCertificate) {
  std::string other = tlstest::MakeCredentials(1024, "other");
  ASSERT_FALSE(other.empty());
  std::string dir = CopyOf(tlstest::Credentials(), "mismatch");
  ASSERT_TRUE(tlstest::Shell("cp '" + other + "/SrvPriv.der' '" + dir + "/SrvPriv.der'"));
  Error e = ServerContextError(dir);
  ASSERT_TRUE(e.HasLayers());
  EXPECT_EQ(e.GetCode(), ERROR_SSL_LIBRARY);
  EXPECT_STREQ(e.GetText().c_str(), "Private key does not match the certificate public key.");
}

TEST(Credentials, LegacyKeysLoadAtTheLevelTheyPassCurrentOnesAtTheClients) {
  const struct {
    int bits;
    int level;
  } cases[] = {{512, 0}, {1024, 1}, {2048, kSecurityLevel}};
  for (const auto& c : cases) {
    std::string dir = c.bits == 2048 ? tlstest::Credentials() : tlstest::MakeCredentials(c.bits, "k");
    ASSERT_FALSE(dir.empty());
    SetCredentialDirectory(dir);
    SslContext context;
    EXPECT_NO_THROW(context = CreateServerContext()) << c.bits;
    if (context) {
      EXPECT_EQ(SSL_CTX_get_security_level(context.get()), c.level) << c.bits;
    }
    SetCredentialDirectory("");
  }
}

TEST(Credentials, SslErrorTexts) {
  // A failing library call leaves queued errors: each becomes a layer with
  // the library's code and the wrapper's wording.
  ClearSslErrors();
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01};
  const unsigned char* p = junk;
  EXPECT_EQ(d2i_X509(nullptr, &p, sizeof junk), nullptr);
  Error e = MakeSslError();
  ASSERT_TRUE(e.HasLayers());
  EXPECT_EQ(e.GetMarkedIndex(), -1);
  EXPECT_EQ(std::string(e.GetText().c_str()).rfind("SSL error: ", 0), 0u) << e.GetText().c_str();
  EXPECT_NE(std::string(e.GetText().c_str()).find(". File: '"), std::string::npos);
  // Nothing queued and no socket error: the library's unknown error.
  ClearSslErrors();
  e = MakeSslError();
  ASSERT_EQ(e.GetLayerCount(), 1u);
  EXPECT_EQ(e.GetCode(), ERROR_SSL_LIBRARY);
  EXPECT_STREQ(e.GetText().c_str(), "Unknown OpenSSL library error.");
  // A socket error stands in for an empty queue.
  ClearSslErrors();
  WSASetLastError(WSAETIMEDOUT);
  e = MakeSslError();
  EXPECT_EQ(e.GetCode(), WSAETIMEDOUT);
  EXPECT_EQ(e.GetMarkedIndex(), 0);
}

}  // namespace
