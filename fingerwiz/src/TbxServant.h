#pragma once
// The power-on template servant: an edit list over the sensor's power-on
// template store, written back in one update; and its factory.
#include <mutex>
#include <vector>

#include "CountedObject.h"
#include "LibDevQx.h"
#include "fingerwiz/FingerWizFaces.h"
#include "sensordev/SensorDevFaces.h"

namespace fingerwiz {

struct TbxData {
  uint32_t capacity = 0;
  uint32_t enabled = 0;
  std::vector<TbxEntry> entries;
};

enum TbxLineState : uint32_t { kTbxStored = 0, kTbxAdded = 1, kTbxRemoved = 2 };

struct TbxEditEntry {
  uint32_t code = 0;
  uint32_t state = kTbxStored;
  TbxEntry entry;
};

// Template comparison: version-1 templates whose minutiae agree, byte 11
// aside (the sensor rewrites it on storing).
bool FullMinuDataEquivalent(const Binary& a, const Binary& b);
bool MinuDataEquivalent(const Binary& a, const Binary& b);
bool TbxDataEquals(const TbxData& a, const TbxData& b);

class TbxUpdateServantImpl : public ZerEd::TbxUpdateServant,
                             public Bio::TbxUpdateServantFriendlyName,
                             public ZerEd::TemplateOperation {
 public:
  using Faces =
      FaceList<ZerEd::TbxUpdateServant, Bio::TbxUpdateServantFriendlyName, ZerEd::TemplateOperation>;
  // Runs the BIOS check and the first read; either failure throws.
  TbxUpdateServantImpl(FacePtr<LibDevQxTbx2> store, BaseString name,
                       FacePtr<ZerEd::TemplateSet> passportTemplates);

  uint32_t GetState() override;
  void SetState(uint32_t state) override;
  void EnumTemplates(std::vector<TbxTemplateInfo>& templates) override;
  void AddTemplate(const BaseString& userId, uint32_t finger) override;
  void MarkTemplates(const std::set<uint32_t>& codes) override;
  void SetUserId(const BaseString& text) override;
  void GetSlotCounts(uint32_t& capacity, uint32_t& used) override;
  void Update(int32_t mode) override;
  bool HasPassportTemplates() override;
  void EnumPassportTemplates(std::vector<TbxTemplateInfo>& store,
                             std::vector<TbxTemplateInfo>& passport) override;
  void AddPassportTemplate(uint32_t number) override;

  void SetFriendlyName(const BaseString& name) override;

  bool NeedsThread() override { return true; }
  void Do(MemoryProperties& result, const TemplateRecord& record) override;

 private:
  void ReadTbx();
  void LoadPassportTemplates();
  void AddEntry(const BaseString& userId, uint32_t finger, const Binary& data);
  uint32_t GetTsTemplateFlags(const TbxEntry& passportTemplate) const;
  uint32_t GetTbxTemplateFlags(const TbxEntry& storeEntry) const;

  std::recursive_mutex mLock;
  FacePtr<LibDevQxTbx2> mStore;
  int32_t mTbxRead = -1;
  bool mReadValid = true;
  TbxData mSnapshot;
  uint32_t mWantedEnabled = 0;
  BaseString mExtraText;
  std::vector<TbxEditEntry> mEditList;
  uint32_t mCodeCounter = 0;
  BaseString mName;
  FacePtr<ZerEd::TemplateSet> mPassportSet;
  std::vector<TbxEntry> mPassportTemplates;
  BaseString mPendingUserId;
  uint32_t mPendingFinger = 0;
  // The account AddTemplate was called for: the device runs Do on a thread
  // of its own, which acts for that account while it reads the store.
  uint32_t mPendingCaller = 0;
};

class TbxUpdateServantFactoryImpl : public ZerEd::TbxUpdateServantFactory {
 public:
  using Faces = FaceList<ZerEd::TbxUpdateServantFactory>;
  FacePtr<ZerEd::TbxUpdateServant> CreateForTemplateSet(
      const BaseString& name, const FacePtr<ZerEd::TemplateSet>& passportTemplates) override;
  FacePtr<ZerEd::TbxUpdateServant> Create(const BaseString& name) override;
};

}  // namespace fingerwiz
