// Binding texts: options grammar, option values, ports, hosts and the
// normal form a binding is rewritten to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "Binding.h"
#include "Socket.h"

using namespace tlsproto;

namespace {

// One row of the grammar table. normal is compared only for texts that parse, so the refused rows
// leave it empty.
struct OptionCase {
  const char* text;
  bool ok;
  const char* normal;  // FormatBindingOptions of the parsed list
};

// Each accepted text is parsed and then formatted back, so a row checks both directions. Blanks
// around names, values and separators vanish, names turn to lower case, and values keep their case
// and inner blanks: "  a = x y  " gives "a=x y". One comma may end the list, but a name must come
// before it, and "=" must be followed by a value.
TEST(BindingOptions, Grammar) {
  const OptionCase cases[] = {
      {"", true, ""},
      {"Timeout = 30 , KeepAlive=true", true, "timeout=30,keepalive=true"},
      {"compress=9", true, "compress=9"},
      {"name", true, "name"},
      {"name,", true, "name"},
      {"name ,", true, "name"},
      {"a , b", true, "a,b"},
      {"a=1,", true, "a=1"},
      {"  a = x y  ", true, "a=x y"},
      {"Mixed=CaseValue", true, "mixed=CaseValue"},
      {"two words", false, ""},
      {"=x", false, ""},
      {",a", false, ""},
      {"a==1", false, ""},
      {"a=", false, ""},
      {"a= ", false, ""},
      {"a=1=2", false, ""},
      {"a=,b", false, ""},
  };
  for (const auto& c : cases) {
    // The list starts with an entry of its own, so an accepted row passes only if parsing replaces
    // the old contents. Appending would show "stale=entry" in the formatted text.
    OptionList list{{"stale", "entry"}};
    EXPECT_EQ(ParseBindingOptions(c.text, list), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_STREQ(FormatBindingOptions(list).c_str(), c.normal) << "'" << c.text << "'";
    }
  }
}

// An entry without a name is dropped together with its value, and one without a value is written
// without "=". So the three entries give only "a,b=2".
TEST(BindingOptions, FormatSkipsEmptyNames) {
  OptionList list{{"", "x"}, {"a", ""}, {"b", "2"}};
  EXPECT_STREQ(FormatBindingOptions(list).c_str(), "a,b=2");
}

// The expected values count only where ok is true. In refused rows they are fillers, because no
// parameters come back to compare.
struct BindingCase {
  const char* options;
  bool ok;
  uint32_t timeoutMs;
  bool keepAlive;
};

// Only the last occurrence of an option is judged: "timeout=x,timeout=10" passes, the reverse
// order does not. The number is in seconds with C prefixes and comes out in milliseconds, so 0x10
// gives 16000 and 010, being octal, gives 8000. The largest value accepted here is 4294966, whose
// product 4294966000 fits in 32 bits; one second more is refused.
TEST(Binding, OptionValuesLastOccurrenceWins) {
  const BindingCase cases[] = {
      {"", true, 0, false},
      {"timeout=5,timeout=10", true, 10000, false},
      {"timeout=x,timeout=10", true, 10000, false},
      {"timeout=10,timeout=x", false, 0, false},
      {"timeout=0x10", true, 16000, false},
      {"timeout=010", true, 8000, false},
      {"timeout=4294966", true, 4294966000u, false},
      {"timeout=4294967", false, 0, false},
      {"timeout=99999999999999999999999", false, 0, false},
      {"timeout=-1", false, 0, false},
      {"timeout=5s", false, 0, false},
      {"timeout", false, 0, false},
      {"timeout,keepalive", false, 0, false},
      {"keepalive", true, 0, false},
      {"keepalive=false", true, 0, false},
      {"keepalive=true", true, 0, true},
      {"keepalive=True", false, 0, false},
      {"keepalive=yes", false, 0, false},
      {"keepalive=yes,keepalive=true", true, 0, true},
      {"Timeout = 30 , KeepAlive=true", true, 30000, true},
  };
  for (const auto& c : cases) {
    // The protocol differs from the "ssl" passed below, so the handler can tell whether a refused
    // record was rewritten.
    BindingRecord b{"whatever", "127.0.0.1", "3509", c.options};
    try {
      ConnectionParams p = InterpretBinding(b, "ssl");
      // Coming here means that the options were accepted, while the handler expects the opposite.
      // Each row is therefore checked whichever way the call ends.
      EXPECT_TRUE(c.ok) << c.options;
      EXPECT_EQ(p.timeoutMs, c.timeoutMs) << c.options;
      EXPECT_EQ(p.keepAlive, c.keepAlive) << c.options;
    } catch (const Error& e) {
      EXPECT_FALSE(c.ok) << c.options << ": " << e.Format().c_str();
      EXPECT_EQ(e.GetCode(), ERROR_SSL_PROTOCOL);
      EXPECT_STREQ(e.GetText().c_str(), "The options part of binding is malformed.");
      // A refused binding is left as it was.
      EXPECT_STREQ(b.protocol.c_str(), "whatever");
    }
  }
}

// The record is rewritten in place while the parsed values are returned. The port is read as
// decimal even with a leading zero, unlike a time-out: " 03509" becomes 3509. Options keep their
// order, and "compress=9" stays in the text although no parameter is checked for it.
TEST(Binding, RewrittenToNormalForm) {
  BindingRecord b{"SSL", "LocalHost", " 03509", "Timeout = 30 , KeepAlive=true,compress=9"};
  ConnectionParams p = InterpretBinding(b, "ssl");
  EXPECT_STREQ(b.protocol.c_str(), "ssl");
  EXPECT_STREQ(b.host.c_str(), "127.0.0.1");
  EXPECT_STREQ(b.port.c_str(), "3509");
  EXPECT_STREQ(b.options.c_str(), "timeout=30,keepalive=true,compress=9");
  EXPECT_EQ(p.port, 3509);
  EXPECT_EQ(p.address, NetAddress::Ipv4(htonl(INADDR_LOOPBACK)));
  // The server is still known by the name it was given.
  EXPECT_EQ(p.hostName, "localhost");
}

// The value must be an absolute name, and as with other options the last occurrence decides, even
// when it is the malformed one. The test creates none of these files, so it is the text that is
// judged here.
TEST(Binding, AnchorsNameAWholeFile) {
  const struct {
    const char* options;
    const char* anchors;  // nullptr: malformed
  } cases[] = {
      {"", ""},
      {"anchors=/etc/fenmark/ca.pem", "/etc/fenmark/ca.pem"},
      {"Anchors = /a.pem , timeout=5", "/a.pem"},
      {"anchors=/a.pem,anchors=/b.pem", "/b.pem"},
      {"anchors=ca.pem", nullptr},
      {"anchors=./ca.pem", nullptr},
      {"anchors", nullptr},
      {"anchors=/a.pem,anchors", nullptr},
  };
  for (const auto& c : cases) {
    BindingRecord b{"ssl", "127.0.0.1", "3509", c.options};
    try {
      ConnectionParams p = InterpretBinding(b, "ssl");
      // This must be an ASSERT: it leaves the test at once, before the next line would compare a
      // string with a null pointer.
      ASSERT_TRUE(c.anchors) << c.options;
      EXPECT_EQ(p.anchors, c.anchors) << c.options;
    } catch (const Error& e) {
      EXPECT_FALSE(c.anchors) << c.options << ": " << e.Format().c_str();
      EXPECT_STREQ(e.GetText().c_str(), "The options part of binding is malformed.");
    }
  }
}

// Leading blanks and a plus sign are accepted, but nothing may follow the digits, not even a
// blank. The range is 1 to 65535, and a number too long for an integer must be refused rather than
// wrapped into that range.
TEST(Binding, Ports) {
  const struct {
    const char* text;
    int port;  // -1: invalid
  } cases[] = {{"80", 80},
               {" 80", 80},
               {"+80", 80},
               {"65535", 65535},
               {"1", 1},
               {"0", -1},
               {"65536", -1},
               {"80x", -1},
               {"-1", -1},
               {" ", -1},
               {"0x50", -1},
               {"80 ", -1},
               {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    if (c.port < 0) {
      try {
        ParsePort(c.text);
        ADD_FAILURE() << "accepted '" << c.text << "'";
      } catch (const Error& e) {
        EXPECT_EQ(e.GetCode(), ERROR_SSL_PROTOCOL);
        EXPECT_STREQ(e.GetText().c_str(), "The port number is invalid.");
      }
    } else {
      EXPECT_EQ(ParsePort(c.text), c.port) << c.text;
    }
  }
}

TEST(Binding, EmptyPortUsesServiceTable) {
  // "ovssl" is not in this system's services table: the lookup error comes
  // back as a system error.
  try {
    // Both outcomes pass, since the answer depends on the services table of the machine that runs
    // the test.
    uint16_t port = ParsePort("");
    SUCCEED() << "service defined here as " << port;
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), 10109u);
    EXPECT_EQ(e.GetMarkedIndex(), 0);
  }
}

TEST(Binding, Hosts) {
  EXPECT_EQ(ResolveHost("127.0.0.1"), NetAddress::Ipv4(htonl(INADDR_LOOPBACK)));
  EXPECT_EQ(ResolveHost("localhost"), NetAddress::Ipv4(htonl(INADDR_LOOPBACK)));
  try {
    ResolveHost("");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.GetCode(), ERROR_SSL_PROTOCOL);
    EXPECT_STREQ(e.GetText().c_str(), "The host name cannot be empty for this protocol.");
  }
  try {
    // The top-level name "invalid" is reserved and never resolves, but the error differs with the
    // resolver and the network, hence the range of codes below.
    ResolveHost("no-such-host.invalid");
    ADD_FAILURE();
  } catch (const Error& e) {
    // A resolver error (11001 host not found, 11002 try again, ...).
    EXPECT_GE(e.GetCode(), 11001u);
    EXPECT_LE(e.GetCode(), 11004u);
  }
}

// Host and port are both bad, so the text of the error shows which was checked first. A change of
// that order would report the invalid port instead.
TEST(Binding, EmptyHostFailsBeforeThePort) {
  BindingRecord b{"ssl", "", "bad", ""};
  try {
    InterpretBinding(b, "ssl");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.GetText().c_str(), "The host name cannot be empty for this protocol.");
  }
}

}  // namespace
