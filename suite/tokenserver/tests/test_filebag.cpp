// Value bags of configuration files through "CID_FileValueBagFactory", as the
// token server and the server wizard read "tokensrv.cfg".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "ClassManager.h"
#include "Error.h"
#include "ErrorCodes.h"
#include "ValueBag.h"
#include "fmtest.h"

namespace {

// Each test writes a configuration file, opens it through the factory and checks either the values
// read or the error code thrown. The helpers are static and keep nothing between calls, so the
// tests depend on each other only through the class registration done once for the suite.
class FileBag : public ::testing::Test {
 protected:
  // Runs once before the first test; Open can create the factory by its class name only after
  // this.
  static void SetUpTestSuite() { GetClassMgr()->Register(BaseString(fmtest::BinPath("filebag.so").c_str())); }
  static std::string Write(const std::string& content) {
    // The stream is a temporary, closed at the end of its statement, so the content is on file
    // before the path is returned. Binary mode keeps "\r\n" and NUL bytes as given.
    const std::string path = fmtest::MakeTempDir("bag") + "/tokensrv.cfg";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The factory is released on return, while the callers go on using the bag.
  static FacePtr<ValueBag> Open(const std::string& path) {
    FacePtr<ValueBagFactory> f(BaseString("CID_FileValueBagFactory"), BaseString(""));
    return f->Open(BaseString(path.c_str()));
  }
  // Answers 0 when the content opens without an error, so a wrongly accepted file fails a
  // comparison with an error code.
  static uint32_t CodeOf(const std::string& content) {
    try {
      Open(Write(content));
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0;
  }
};

TEST_F(FileBag, ReadsTheLinesTheWizardWrites) {
  // The wizard's user and password lines ("\t%s = \"%s\";\r\n") between
  // lines of other forms: comments, blank lines, "\n" and "\r\n" ends.
  const std::string path = Write(
      "# token server\r\n"
      "Ldap {\r\n"
      "\tUser = \"TESTDOM\\tokensrv\";\r\n"
      "\tPassword = \"p=w;d \\x\";\r\n"
      "}\r\n"
      "\n"
      "  server {\n"
      "    PORT=3509;\n"
      "  }");
  FacePtr<ValueBag> bag = Open(path);
  // Names match whatever their case: "LDAP" finds "Ldap", and "user" below finds "User".
  FacePtr<ValueBag> ldap = bag->GetSection(BaseString("LDAP"));
  // The file holds a single backslash before "tokensrv"; it comes back as it stands, not read as
  // an escape.
  EXPECT_STREQ("TESTDOM\\tokensrv", ldap->GetValue(BaseString("user")).GetString().c_str());
  EXPECT_STREQ("p=w;d \\x", ldap->GetValue(BaseString("Password")).GetString().c_str());
  EXPECT_EQ(3509u, bag->GetSection(BaseString("Server"))->GetValue(BaseString("Port")).GetNumber());
  // Must hold before the next line indexes the list. GetNames keeps the file's spelling.
  ASSERT_EQ(2u, bag->GetNames().size());
  EXPECT_STREQ("Ldap", bag->GetNames()[0].c_str());
  EXPECT_EQ(2u, ldap->GetNames().size());

  // Missing names and a value of the other type fail as the wizard expects.
  auto code = [](const std::function<void()>& f) -> uint32_t {
    try {
      f();
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0;
  };
  EXPECT_EQ(ERROR_VALUEBAG_MISSING, code([&] { bag->GetSection(BaseString("Test")); }));
  EXPECT_EQ(ERROR_VALUEBAG_MISSING, code([&] { ldap->GetValue(BaseString("Domain")); }));
  // User exists, but inside Ldap: a lookup at the top does not search the sections.
  EXPECT_EQ(ERROR_VALUEBAG_MISSING, code([&] { bag->GetValue(BaseString("User")); }));
  EXPECT_EQ(ERROR_VALUE_TYPE,
            code([&] { bag->GetSection(BaseString("Server"))->GetValue(BaseString("Port")).GetString(); }));
}

TEST_F(FileBag, RefusesFilesThatBreakTheSyntax) {
  using namespace std::string_literals;
  struct Case {
    // A std::string, filled from "s" literals, because a plain C string would end at the NUL of
    // the last case and test a cut-off file instead.
    std::string content;
    const char* why;
  };
  // clang-format off
  const Case cases[] = {
      {"User = \"x\";\n"s,                      "a value outside a section"},
      {"Ldap {\n\tUser = \"x\"\n}\n"s,          "no closing ';'"},
      {"Ldap {\n\tUser = \"a\"b\";\n}\n"s,      "a quote inside a string"},
      {"Ldap {\n\tUser = x;\n}\n"s,             "an unquoted word"},
      {"Ldap {\n\tPort = 4294967296;\n}\n"s,    "a number beyond 32 bits"},
      {"Ldap {\n\tUser = \"x\";\n"s,            "a section that is not closed"},
      {"Ldap {\n\tUser = \"x\";\n\tuser = \"y\";\n}\n"s, "a value twice"},
      {"Ldap {\n}\nLDAP {\n}\n"s,               "a section twice"},
      {"Ldap {\n\t= \"x\";\n}\n"s,              "a value without a name"},
      {"Ld ap {\n}\n"s,                         "a section name with a blank"},
      {"Ldap {\n\tUser = \"x\0y\";\n}\n"s,      "a NUL character"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(ERROR_VALUEBAG_SYNTAX, CodeOf(c.content)) << c.why;
}

TEST_F(FileBag, RefusesWhatIsNoReadableFile) {
  const std::string dir = fmtest::MakeTempDir("bagfiles");
  EXPECT_NE(0u, [&] {
    try {
      Open(dir + "/missing.cfg");
    } catch (const Error& e) {
      return e.GetCode();
    }
    // Unsigned like the code returned above, since a lambda's deduced return types must agree.
    return 0u;
  }());
  EXPECT_EQ(ERROR_VALUEBAG_SYNTAX, [&] {
    try {
      Open(dir);
    } catch (const Error& e) {
      return e.GetCode();
    }
    return 0u;
  }());
  // A link is not followed: the file is the one named.
  const std::string real = Write("Ldap {\n}\n");
  // Without this check a link that was never made would also throw below, as a missing file.
  ASSERT_EQ(0, ::symlink(real.c_str(), (dir + "/link.cfg").c_str()));
  EXPECT_THROW(Open(dir + "/link.cfg"), Error);
  // The same file opens by its own path, so the link alone caused the refusal; an empty section is
  // valid.
  EXPECT_NO_THROW(Open(real));
}

}  // namespace
