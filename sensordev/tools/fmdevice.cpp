// fmdevice: enrols a finger through the biometric device into a template
// set file, and verifies a finger against it, with the simulated sensor of
// the data root ($FENMARK_ROOT) and scripted dialogs that take what lies on
// the sensor, as a person at a real one would.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ScriptedDialogs.h"
#include "cli.h"
#include "plat/module.h"

namespace {

constexpr fmcli::Program kProgram{
    "fmdevice",
    "usage: fmdevice COMMAND --set FILE [--index F]\n"
    "Enrols and verifies fingers through the biometric device with the simulated sensor\n"
    "of the data root ($FENMARK_ROOT); put the impressions on it first (fmsensor put).\n"
    "  enrol --set FILE [--index F]\n"
    "                    takes three impressions, adds their template as finger index F\n"
    "                    (1 to 10, default 1) to the template set FILE (made when missing)\n"
    "  verify --set FILE takes one impression and matches it against the set FILE;\n"
    "                    prints the device's result (0: verified)\n"};

struct Args {
  std::string command;
  std::string set;
  uint32_t index = 1;
};

Args Parse(const std::vector<std::string>& args) {
  Args a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& o = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw fmcli::UsageError(o + " needs a value");
      return args[++i];
    };
    if (fmcli::IsHelp(o)) throw fmcli::HelpRequested{};
    if (o == "--set") {
      a.set = value();
    } else if (o == "--index") {
      a.index =
          static_cast<uint32_t>(fmcli::ParseInteger(o, value(), 1, 10));  // NOLINT(readability-magic-numbers)
    } else if (a.command.empty() && (o == "enrol" || o == "verify")) {
      a.command = o;
    } else {
      throw fmcli::UnknownArgument(o);
    }
  }
  if (a.command.empty()) throw fmcli::UsageError("give a command: enrol or verify");
  if (a.set.empty()) throw fmcli::UsageError(a.command + " needs --set FILE");
  return a;
}

// The plug-ins lie beside this program. The remote manager stays out: in
// one process "back://" is this process.
void RegisterPlugins() {
  const std::string& self = plat::ModuleFileName();
  const std::string dir = self.substr(0, self.rfind('/'));
  for (const char* lib : {"sensordev.so", "config.so", "matchalg.so", "sensor.so"})
    GetClassMgr()->Register(BaseString((dir + "/" + lib).c_str()));
  scripted::RegisterDialogs();
}

FacePtr<ZerEd::TemplateSet> ReadSet(const std::string& path, bool mayBeMissing) {
  FacePtr<ZerEd::TemplateSet> set(BaseString("CID_ZerEd::TemplateSetVerImpl"), BaseString(""));
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (!mayBeMissing) throw fmcli::Failure("cannot read '" + path + "'");
    return set;
  }
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  set->Import(Binary(bytes.data(), static_cast<uint32_t>(bytes.size())));
  return set;
}

// Written beside and renamed over, so a failure leaves the old set.
void WriteSet(const std::string& path, const FacePtr<ZerEd::TemplateSet>& set) {
  const Binary data = set->Export();
  const std::string temp = path + ".new";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.GetBegin()), data.GetSize());
    if (!f.flush()) throw fmcli::Failure("cannot write '" + temp + "'");
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw fmcli::Failure("cannot write '" + path + "'");
}

int Main(const std::vector<std::string>& args) {
  const Args a = Parse(args);
  RegisterPlugins();
  FacePtr<ZerEd::Device> device(BaseString("CID_ZerEd::DeviceQxVerImpl"), BaseString(""));
  scripted::Script& script = scripted::TheScript();
  if (a.command == "enrol") {
    FacePtr<ZerEd::TemplateSet> set = ReadSet(a.set, true);
    const uint32_t before = set->GetCount();
    auto callback = ModuleObject<scripted::Callback>::CreateObject(set, true, false);
    callback->finger = a.index;
    device->Enroll(FacePtr<ZerEd::TemplateOperation>(callback), {});
    if (set->GetCount() == before)
      throw fmcli::Failure("no template enrolled (enrolment result " +
                           std::to_string(script.enrollResult.load()) + ")");
    WriteSet(a.set, set);
    std::printf("enrolled finger index %u: the set holds %u template(s)\n", a.index, set->GetCount());
    return 0;
  }
  FacePtr<ZerEd::TemplateSet> set = ReadSet(a.set, false);
  auto callback = ModuleObject<scripted::Callback>::CreateObject(set, false, true);
  const uint32_t result = device->Match(FacePtr<ZerEd::TemplateOperation>(callback), {});
  std::printf("%s (device result 0x%X, match result %u)\n", result == 0 ? "verified" : "not verified", result,
              script.matchResult.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return fmcli::Run(kProgram, argc, argv, [](const std::vector<std::string>& args) {
    try {
      return Main(args);
    } catch (const Error& e) {
      throw fmcli::Failure(e.Format().c_str());
    }
  });
}
