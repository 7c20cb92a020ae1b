#pragma once
// "CID_ZerEd::DeviceQxVerImpl": the fingerprint sensor as the rest of the
// system sees it, with its enrolment and verification servants, and the
// notification object it hands out.
#include <memory>
#include <mutex>

#include "ConfigManager.h"
#include "LibDevQx.h"
#include "ReaderLease.h"
#include "Thread.h"
#include "matchalg/MatchAlgFaces.h"
#include "sensordev/SensorDevFaces.h"

namespace sensordev {

constexpr char kDeviceNodePath[] = "/Device/Biometrics/Vorlane/Quillex";
// Lowest extraction score and image quality of an enrolment by default.
constexpr uint32_t kDefaultMinimum = 20;

class DeviceQxVerImpl : public ZerEd::Device,
                        public ZerEd::DeviceTbx,
                        public ZerEd::MatchServant,
                        public ZerEd::EnrollServant,
                        public Config::EntryAware,
                        public Config::SelfRegister {
 public:
  using Faces = FaceList<ZerEd::Device, ZerEd::DeviceTbx, ZerEd::MatchServant, ZerEd::EnrollServant,
                         Config::EntryAware, Config::SelfRegister>;
  DeviceQxVerImpl();
  ~DeviceQxVerImpl();

  // IID_ZerEd::Device
  BaseString GetName() override { return mName; }
  std::vector<BaseString> GetDriverEntries() override;
  FacePtr<ZerEd::Notification> CreateNotification() override;
  uint32_t Enroll(const FacePtr<ZerEd::TemplateOperation>& callback,
                  const std::vector<BaseString>& buttons) override;
  uint32_t Match(const FacePtr<ZerEd::TemplateOperation>& callback,
                 const std::vector<BaseString>& buttons) override;
  // The bodies the workers run.
  virtual void EnrollThread();
  virtual void MatchTbx();
  virtual void MatchThread();
  virtual void MatchTbxThread();

  // IID_ZerEd::DeviceTbx
  void DeleteTemplates(const BaseString& userId, const FacePtr<ZerEd::TemplateSet>& set) override;

  // Servants
  uint32_t Capture(uint32_t* score, uint32_t* quality) override;
  void Match() override;
  uint32_t GetMatchResult() override;
  bool Accept() override;
  void Enroll() override;
  uint32_t GetEnrollResult() override;

  // Configuration
  void SetEntry(const Config::NodeInfo& entry) override;
  Config::NodeInfo GetEntry() override;
  std::vector<BaseString> Register(const FacePtr<Config::Manager>& manager) override;

 private:
  using Body = void (DeviceQxVerImpl::*)();
  void StartWorker(Body body);
  void WaitWorker();
  void Poke();
  bool IsLatent(const MatchAlgImage& image, Binary& current);
  void MakeTemplateLocked();
  FacePtr<BaseFace> ServantFace(bool enroll);
  // The reader's lease of the running Enroll or Match, or null.
  std::shared_ptr<ReaderLease> CurrentLease();
  std::shared_ptr<ReaderLease> SwapLease(std::shared_ptr<ReaderLease> lease);
  // A call of the running operation's prompt: its holder answers.
  void Answer();
  class LeaseScope;

  // Guards every member below that the dialog's thread and a worker share.
  std::recursive_mutex mLock;
  FacePtr<LibDevQx> mLib;
  FacePtr<LibDevQxTbx2> mTbx;
  FacePtr<LibMatchAlg> mAlgorithm;
  FacePtr<AntilatentMatch> mAnti;
  MatchAlgImage mImage;
  Binary mTemplate;
  int32_t mScore = 0;
  bool mTemplateReady = false;
  uint32_t mMinScore = kDefaultMinimum;
  uint32_t mMinQuality = kDefaultMinimum;
  FacePtr<ZerEd::TemplateOperation> mCallback;
  FacePtr<Runnable> mWorker;
  Binary mEnrollTemplates[3];
  uint32_t mCount = 0;
  // What the running worker works on, copied when it was started.
  Binary mWorkTemplates[3];
  Binary mWorkTemplate;
  MatchAlgImage mWorkImage;
  uint32_t mEnrollResult = kNoResult;
  uint32_t mMatchResult = kNoResult;
  BaseString mName;
  Config::NodeInfo mEntry;
  std::shared_ptr<ReaderLease> mLease;
};

// The result of device Match for a dialog end code.
uint32_t MapMatchEndCode(int32_t endCode);

class NotificationImpl : public ZerEd::Notification {
 public:
  using Faces = FaceList<ZerEd::Notification>;
  // watcher: of the caller it watches for, as ReaderLease::Caller read it.
  NotificationImpl(const FacePtr<LibDevQx>& lib, const FacePtr<LibMatchAlg>& algorithm,
                   const ReaderLease::Watcher& watcher);
  uint32_t Wait(uint32_t events) override;
  void Cancel() override;
  BaseString GetPrompt(uint32_t event) override;

 private:
  bool PowerOnTemplatePresent();
  // One grab in the watcher's turn: the hint of what lies on the reader.
  int32_t Look(MatchAlgImage& image);
  ::Event mCancel;
  ReaderLease::Watcher mWatcher;
  FacePtr<LibDevQx> mLib;
  FacePtr<LibMatchAlg> mAlgorithm;
  BaseString mPutOn;
  BaseString mPutOff;
  BaseString mTbxUsed;
  bool mPowerOnReported = false;
};

}  // namespace sensordev
