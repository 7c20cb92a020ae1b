// fmroam: a passport that roams. One computer stores a user's passport on the
// token server of its domain, another loads it; both find the server through
// the locator ("/Servers/TokenServers/<domain>" in the configuration tree,
// port and time-out in the "Orvane" settings) and prove the user by password.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "FacePtr.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "hostclient/TokenFaces.h"
#include "plat/module.h"

namespace {

constexpr fmcli::Program kProgram{
    "fmroam",
    "usage: fmroam COMMAND --domain DOMAIN --user NAME [--name TEXT]\n"
    "Stores or loads a user's passport on a token server of DOMAIN, found through the\n"
    "locator, after proving the user by the password read from standard input (one line,\n"
    "so it shows in no process list).\n"
    "  store --name TEXT  stores a passport whose full name is TEXT; prints its version\n"
    "  load               loads the passport; prints its full name and version\n"
    "The servers of DOMAIN are the \"Servers\" of the configuration node\n"
    "/Servers/TokenServers/DOMAIN of the data root ($FENMARK_ROOT).\n"};

// What Parse returns holds these rules: the command is "store" or "load", domain and user are not
// empty, and the name is set exactly when the command is "store".
struct Args {
  std::string command;
  std::string domain;
  std::string user;
  std::string name;
};

Args Parse(const std::vector<std::string>& args) {
  Args a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& o = args[i];
    // Takes the next argument and moves the loop's index past it, so that a value is not read as
    // an option. `o` still refers to the option itself, which the message needs.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw fmcli::UsageError(o + " needs a value");
      return args[++i];
    };
    if (fmcli::IsHelp(o)) throw fmcli::HelpRequested{};
    if (o == "--domain") {
      a.domain = value();
    } else if (o == "--user") {
      a.user = value();
    } else if (o == "--name") {
      a.name = value();
    } else if (a.command.empty() && (o == "store" || o == "load")) {
      // Only the first command word gets here; a second one finds the command set and is refused
      // as an unknown argument.
      a.command = o;
    } else {
      throw fmcli::UnknownArgument(o);
    }
  }
  // These checks wait for the end of the loop, so options may stand before or after the command.
  if (a.command.empty()) throw fmcli::UsageError("give a command: store or load");
  if (a.domain.empty() || a.user.empty()) throw fmcli::UsageError(a.command + " needs --domain and --user");
  if (a.command == "store" && a.name.empty()) throw fmcli::UsageError("store needs --name TEXT");
  if (a.command == "load" && !a.name.empty()) throw fmcli::UsageError("--name belongs to store");
  return a;
}

// The password must not outlive its use.
struct Password {
  std::string text;
  Password(const Password&) = delete;
  Password& operator=(const Password&) = delete;
  Password() {
    // An empty line is treated like missing input, so no empty password is ever sent to the
    // server.
    if (!std::getline(std::cin, text) || text.empty()) throw fmcli::Failure("no password on standard input");
  }
  ~Password() {
    // Through a volatile pointer the compiler may not drop the writes, as it could for memory that
    // is about to be freed.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

void RegisterPlugins() { RegisterSuitePlugins({"remote.so", "hostclient.so", "config.so", "tlsproto.so"}); }

int Main(const std::vector<std::string>& args) {
  // Parsed first, so a wrong command line is reported without waiting for a password.
  const Args a = Parse(args);
  const Password password;
  // Has to come before the first FacePtr made from a class name, as the locator's class is looked
  // up among what is registered.
  RegisterPlugins();

  FacePtr<TokenServerLocator> locator(BaseString(hostclient::kLocatorClass), BaseString(""));
  const BaseString domain(a.domain.c_str());
  FacePtr<ServerBioPassport::Factory> factory(
      locator->GetServerObject(BaseString(hostclient::kBioTokenFactoryClass), domain));
  // The locator's result may be null; that means a server which does not offer this class and is
  // reported as such.
  if (!factory) throw fmcli::Failure("the server of " + a.domain + " serves no passports");
  // The binding is asked for after GetServerObject, since it names the server that this domain was
  // last bound to.
  std::printf("token server of %s: %s\n", a.domain.c_str(), locator->GetLastBinding(domain).c_str());

  MemoryProperties id;
  id.SetString(BaseString("ID"), BaseString(a.user.c_str()));
  FacePtr<ServerBioPassport::Data> data = factory->Open(id);
  if (!data) throw fmcli::Failure("the server keeps no passport for " + a.user);
  MemoryProperties request;
  request.SetNumber(BaseString("SO"), 0);
  request.SetString(BaseString("Name"), BaseString(a.user.c_str()));
  request.SetString(BaseString("Password"), BaseString(password.text.c_str()));
  MemoryProperties reply;
  // Both commands pass through here, and Store and Load use the same `data` object on which the
  // password was proved. Moving either above this call would act for an unproved user.
  if (!data->Verify(request, reply)) throw fmcli::Failure("the server refused the password of " + a.user);
  std::printf("%s proved by password\n", a.user.c_str());

  if (a.command == "store") {
    MemoryProperties bag;
    bag.SetNumber(BaseString("ST"), 2);
    bag.SetString(BaseString("FN"), BaseString(a.name.c_str()));
    // Store returns the version it gave the passport, which is what the usage text promises to
    // print.
    std::printf("stored the passport of %s: version %u\n", a.user.c_str(), data->Store(bag, 3));
    return 0;
  }
  const MemoryProperties passport = data->Load(3);
  // Load returns a bag, not a pointer, so a missing passport shows only by the missing "FN". Parse
  // refuses an empty name, so this tool always stores one.
  if (passport.GetType(BaseString("FN")) == Properties::TYPE_NONE)
    throw fmcli::Failure("the server holds no passport of " + a.user);
  std::printf("loaded the passport of %s: \"%s\", version %u\n", a.user.c_str(),
              passport.GetString(BaseString("FN")).c_str(), passport.GetNumber(BaseString("VR")));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    try {
      // Errors of the suite's libraries are turned into Failure, so that fmcli::Run receives them
      // in the same form as this tool's own.
      return Main(args);
    } catch (const Error& e) {
      throw fmcli::Failure(e.Format().c_str());
    }
  });
}
