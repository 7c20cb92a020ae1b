// fmpassport: the passport manager of the service from the command line:
// its types and default, and the token events that stand for the hardware.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "Error.h"
#include "PassportManager.h"
#include "SuitePlugins.h"
#include "cli.h"
#include "plat/ascii.h"
#include "plat/module.h"

namespace {

constexpr fmcli::Program kProgram{
    "fmpassport",
    "usage: fmpassport types             the passport types (key, ident, name); * marks the default\n"
    "       fmpassport list              identification strings of the default type's passports\n"
    "       fmpassport default TYPE      makes that type the default: its key, or its name\n"
    "                                    as types shows it (\"Local Passport\")\n"
    "       fmpassport info [TYPE]       the information bag of a type (default: the default type)\n"
    "       fmpassport post CODE [TEXT]  wakes the insertion notifications: 1 nothing, 2 default\n"
    "                                    changed, 3 token inserted (TEXT: its ident), 4 status\n"
    "                                    message (TEXT)\n"
    "       fmpassport remove IDENT      reports the removal of the passport IDENT\n"
    "Talks to the passport manager of the service (\"kvserver\") of the data root\n"
    "($FENMARK_ROOT). Exit status 0 on success, 1 when the work fails, 2 for a bad\n"
    "command line.\n"};

// The remote manager and the proxies.
void RegisterComponents() { RegisterSuiteFolder("passport.so"); }

// Body calls RegisterComponents before this in each command that needs the manager, because the
// object lives in the service process and is reached through the components registered there.
FacePtr<PassportManager> Manager() {
  return FacePtr<PassportManager>(BaseString("CID_PassportManager"), BaseString("kvserver"));
}

// The bounds count the command word itself, so "default TYPE" is checked with 2, 2 and "post CODE
// [TEXT]" with 2, 3. args must not be empty, since the messages quote args[0]; Body has checked
// that first.
void Expect(const std::vector<std::string>& args, size_t min, size_t max) {
  if (args.size() < min || args.size() > max)
    throw fmcli::UsageError(args.size() < min ? "'" + args[0] + "' needs more arguments"
                                              : "too many arguments for '" + args[0] + "'");
}

// The type a person names: by its key, else by its name. A name that no
// type has, or that several share, is refused with the keys to choose from.
PassportDescription NamedType(const std::vector<PassportDescription>& types, const std::string& name) {
  // Keys are tried over the whole list before any name is looked at, so an exact key wins even
  // when another type bears the same text as its name. Case counts here, but not in the name pass
  // below.
  for (const PassportDescription& t : types)
    if (name == t.key.c_str()) return t;
  // All matches are gathered rather than the first one taken, so that a shared name is noticed
  // instead of silently picking a type.
  std::vector<PassportDescription> named;
  for (const PassportDescription& t : types)
    if (plat::AsciiEqualNoCase(name, t.text1.c_str())) named.push_back(t);
  if (named.size() == 1) return named.front();
  std::string choices;
  // With no match the message offers every type, otherwise just those that share the name. Keys a
  // and b, both called Local, give "'a' (Local), 'b' (Local)".
  for (const PassportDescription& t : named.empty() ? types : named)
    choices += std::string(choices.empty() ? "" : ", ") + "'" + t.key.c_str() + "' (" + t.text1.c_str() + ")";
  if (named.empty())
    throw fmcli::UsageError("there is no passport type '" + name + "'; the types: " + choices);
  throw fmcli::UsageError("several passport types are called '" + name +
                          "'; give the key of one: " + choices);
}

// Each branch checks its argument count before it registers components or reaches the service, so
// a wrong count is refused without either. Failures leave as exceptions; a plain return means
// success.
int Body(const std::vector<std::string>& args) {
  if (args.empty()) throw fmcli::UsageError("a command is needed");
  const std::string& command = args[0];
  if (command == "types") {
    Expect(args, 1, 1);
    RegisterComponents();
    FacePtr<PassportManager> m = Manager();
    const BaseString def = m->GetDefaultPassport().key;
    for (const PassportDescription& t : m->EnumPassportTypes())
      std::printf("%s %s\n  %s\n  %s\n", std::string(t.key.c_str()) == def.c_str() ? "*" : " ", t.key.c_str(),
                  t.ident.c_str(), t.text1.c_str());
  } else if (command == "list") {
    Expect(args, 1, 1);
    RegisterComponents();
    for (const BaseString& ident : Manager()->EnumPassports()) std::printf("%s\n", ident.c_str());
  } else if (command == "default") {
    Expect(args, 2, 2);
    RegisterComponents();
    FacePtr<PassportManager> m = Manager();
    // TYPE can be resolved only against the list the manager returns, so a mistyped name is
    // refused after the service has been asked, but before the default is changed.
    m->SetDefaultPassport(NamedType(m->EnumPassportTypes(), args[1]));
  } else if (command == "info") {
    Expect(args, 1, 2);
    RegisterComponents();
    // TYPE goes to the manager as typed: unlike the default command, this one does not look it up
    // with NamedType, so a display name is not turned into a key here.
    const MemoryProperties info =
        Manager()->GetPassportTypeInfo(BaseString(args.size() > 1 ? args[1].c_str() : ""));
    // Properties that are neither numbers nor strings are skipped without a line.
    for (const BaseString& name : info.EnumProperties()) {
      if (info.GetType(name) == Properties::TYPE_NUMBER)
        std::printf("%s = %u\n", name.c_str(), info.GetNumber(name));
      else if (info.GetType(name) == Properties::TYPE_STRING)
        std::printf("%s = \"%s\"\n", name.c_str(), info.GetString(name).c_str());
    }
  } else if (command == "post") {
    Expect(args, 2, 3);
    const auto code = static_cast<uint32_t>(fmcli::ParseUnsigned("CODE", args[1], 4));
    // ParseUnsigned is given just the upper end of the range, so zero is turned down here, before
    // the service is reached.
    if (code < 1) throw fmcli::UsageError("CODE: 1 to 4 are the events");
    RegisterComponents();
    FacePtr<PassportManagerEvents>(Manager())->PostEvent(code,
                                                         BaseString(args.size() > 2 ? args[2].c_str() : ""));
  } else if (command == "remove") {
    Expect(args, 2, 2);
    RegisterComponents();
    FacePtr<PassportManagerEvents>(Manager())->RemoveToken(BaseString(args[1].c_str()));
  } else {
    throw fmcli::UnknownArgument(command);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    try {
      return Body(args);
    } catch (const Error& e) {
      // Component calls throw Error, while Run works with the fmcli exceptions, so the formatted
      // text is carried over into a Failure.
      throw fmcli::Failure(e.Format().c_str());
    }
  });
}
