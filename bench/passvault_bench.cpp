// A user's logon by finger on a server passport, from the finger's image to
// the logged-on passport: against the token server (fmtokensrv over TLS on
// loopback, which matches the template), and from the local copy with the
// token server gone (matched here). The device turns each image into a
// template with the real matcher, as the sensor's driver does.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClassManager.h"
#include "ConfigManager.h"
#include "CountedObject.h"
#include "PassportData.h"
#include "PassportSet.h"
#include "ServerPassport.h"
#include "ServerStore.h"
#include "TokenServerStart.h"
#include "TsFinger.h"
#include "fmpaths.h"
#include "plat/regkey.h"
#include "wizframe/ParamMap.h"

namespace {

BaseString S(const char* s) { return BaseString(s); }

constexpr const char kDevice[] = "/Device/Biometrics/Bench";
constexpr const char kDeviceClass[] = "CID_PvBench::Device";
constexpr uint64_t kFinger = 7;

// The image the device "captures" next.
MatchAlgImage& Captured() {
  static MatchAlgImage image;
  return image;
}

class ImageDevice : public ZerEd::Device {
 public:
  using Faces = FaceList<ZerEd::Device>;
  BaseString GetName() override { return S("bench"); }
  std::vector<BaseString> GetDriverEntries() override { return {}; }
  FacePtr<ZerEd::Notification> CreateNotification() override { return nullptr; }
  uint32_t Enroll(const FacePtr<ZerEd::TemplateOperation>&, const std::vector<BaseString>&) override {
    return 1;
  }
  uint32_t Match(const FacePtr<ZerEd::TemplateOperation>& op, const std::vector<BaseString>&) override {
    FacePtr<LibMatchAlg> alg(S("CID_MatchAlg::LibMatchAlgImpl"), S(""));
    TemplateRecord r;
    r.number = kTemplateType;
    r.data = alg->GetTemplate(Captured());
    MemoryProperties result;
    op->Do(result, r);
    return result.GetNumber(S("MatchResult"), 1);
  }
};

class DeviceFactory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::string(cid.c_str()) == kDeviceClass) out = ModuleObject<ImageDevice>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(ClassEntry{S(kDeviceClass), Binary(), {InterfaceEntry{S("IID_BaseFace"), Binary()}}});
  }
};

BenchTokenServer gServer;
BaseString gAccess;

BaseString Ident() {
  ParamMap map;
  map.Set("PASSTYPE", S("ServerPassport/x|y"));
  map.Set("REMOTE", S("1"));
  map.Set("BIODEV", S(kDevice));
  map.Set("BIOACCESS", gAccess);
  map.Set("PASSPORT", S("alice"));
  map.Set("DATABASE", S("TESTDOM"));
  return map.Format();
}

// alice's passport on the server, finger 7 enrolled, proved by her password.
void StoreAlice() {
  FacePtr<Config::Manager> config(S("CID_Config::Manager"), S(""));
  Config::NodeInfo servers;
  servers.data.SetString(S("Servers"), S("127.0.0.1"));
  config->SetNode(S("/Servers/TokenServers/TESTDOM"), servers);
  Config::NodeInfo device;
  device.data.SetString(S("ClassId"), S(kDeviceClass));
  config->SetNode(S(kDevice), device);
  FacePtr<ZerEd::TemplateSet> set = tstest::NewTemplateSet();
  gAccess = FacePtr<Config::SelfRegister>(set)->Register(config).back();
  TemplateRecord enrolled;
  enrolled.number = kTemplateType;
  enrolled.data = tstest::FingerTemplate(kFinger, 0);
  set->Add(enrolled);
  serverstore::StoreActive(Ident(), set->Export(), "alice", "Secret-1");
}

// One logon per iteration on a freshly identified passport; the
// identification is not timed.
void Logons(benchmark::State& state, uint32_t cached) {
  FacePtr<PassportSetFace> set(ModuleObject<passvault::ServerPassportSet>::CreateObject());
  Captured() = tstest::FingerImage(kFinger, 1);
  for (auto _ : state) {
    state.PauseTiming();
    BaseString ident = Ident();
    FacePtr<Passport> passport = set->IdentifyPassport(0, ident);
    state.ResumeTiming();
    try {
      passport->Logon(nullptr, false);
    } catch (const Error& e) {
      state.SkipWithError(e.Format().c_str());
      break;
    }
    state.PauseTiming();
    const MemoryProperties info = passport->GetInfo();
    if (info.GetNumber(S("MODE")) != 1 || info.GetNumber(S("CACHED")) != cached)
      state.SkipWithError("not logged on as expected");
    passport->Logoff();
    passport.Release();
    state.ResumeTiming();
  }
}

void BM_FingerLogonTokenServer(benchmark::State& state) { Logons(state, 0); }
BENCHMARK(BM_FingerLogonTokenServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// Runs after the one above: the server goes away for good.
void BM_FingerLogonLocalCopy(benchmark::State& state) {
  gServer.Kill();
  Logons(state, 1);
}
BENCHMARK(BM_FingerLogonLocalCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (!gServer.Start("passvault-bench", "TESTDOM:alice:Secret-1\nTESTDOM:tokensrv:Srv-pass\n")) return 1;
  ::setenv("FENMARK_ADMIN", "1", 1);  // the local copy lives in the protected keys
  for (const char* lib : {"remote.so", "hostclient.so", "cryptkit.so", "config.so", "sensordev.so",
                          "matchalg.so", "resmanager.so", "dlgkit.so"})
    GetClassMgr()->Register(BaseString(fmpaths::Find(lib).c_str()));
  GetClassMgr()->Register(BaseString(gServer.plugin.c_str()));
  GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<DeviceFactory>::CreateObject()));
  plat::RegKey key;
  if (key.Create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", plat::KEY_ALL_ACCESS) != 0 ||
      key.WriteDword("Port", gServer.port) != 0 || key.WriteDword("Timeout", 20) != 0)
    return 1;
  StoreAlice();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gServer.Stop();
  return 0;
}
