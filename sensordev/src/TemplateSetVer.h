/*
 * Declares an in-memory collection of templates, held in one map, that answers several faces at
 * once: the template set itself, a configuration entry, and direct access to the map. The faces
 * share that map, the properties and the cursor, so a change made through one shows in the others.
 * A separate factory turns exported bytes back into a set and hands it out as a plain template set
 * face.
 */
#pragma once
// "CID_ZerEd::TemplateSetVerImpl", the enrolled templates of one passport,
// and "CID_ZerEd::TemplateSetFactoryImpl", which rebuilds a set from its
// exported bytes.
#include <mutex>

#include "ConfigManager.h"
#include "matchalg/MatchAlgFaces.h"
#include "sensordev/SensorDevFaces.h"

namespace sensordev {

constexpr char kSetNodePath[] = "/Driver/Biometrics/Algorithm/Tesmarin";

class TemplateSetVerImpl : public ZerEd::TemplateSet,
                           public Config::EntryAware,
                           public Config::SelfRegister,
                           public TemplateSetImpl,
                           public TemplateSetLegacy {
 public:
  using Faces = FaceList<ZerEd::TemplateSet, Config::EntryAware, Config::SelfRegister, TemplateSetImpl,
                         TemplateSetLegacy>;

  uint32_t GetType() override { return kTemplateType; }
  std::vector<BaseString> GetDeviceNodes() override;
  uint32_t GetCount() override { return static_cast<uint32_t>(mTemplates.size()); }
  MemoryProperties GetProperties() override { return mProperties; }
  void SetProperties(const Properties& bag) override;
  Binary Export() override;
  void Import(const Binary& data) override;
  MemoryProperties FindMatch(const TemplateRecord& candidate) override;
  void Merge(const FacePtr<ZerEd::TemplateSet>& other) override;
  uint32_t Add(const TemplateRecord& record) override;
  uint32_t Remove(uint32_t id) override;
  uint32_t GetFirstId() override;
  uint32_t GetNextId() override;
  MemoryProperties GetTemplateProperties(uint32_t id) override;
  Binary GetTemplateData(uint32_t id) override;

  void SetEntry(const Config::NodeInfo& entry) override;
  Config::NodeInfo GetEntry() override { return mEntry; }
  std::vector<BaseString> Register(const FacePtr<Config::Manager>& manager) override;

  // Both getters hand out the live map, not a copy, and take no lock. An insertion through them
  // changes GetCount at once.
  TemplateMap& GetTemplates() override { return mTemplates; }
  TemplateMap& GetTemplates2() override { return mTemplates; }
  void ImportLegacy(const Binary& data) override;

 private:
  const TemplateRecord& Find(uint32_t id);

  MemoryProperties mProperties;
  int32_t mSecurityLevel = 3;
  // Recursive, so a thread already holding it may enter again without deadlock.
  std::recursive_mutex mLock;  // export and import
  TemplateMap mTemplates;
  // Initialised from mTemplates, so it must stay declared after it: members are built in
  // declaration order.
  TemplateMap::iterator mCursor = mTemplates.end();
  bool mAdvanced = false;
  FacePtr<LibMatchAlg> mAlgorithm;
  uint32_t mNextId = 1;
  Config::NodeInfo mEntry;
};

class TemplateSetFactoryImpl : public ZerEd::TemplateSetFactory {
 public:
  using Faces = FaceList<ZerEd::TemplateSetFactory>;
  FacePtr<ZerEd::TemplateSet> Import(const Binary& data) override;
};

}  // namespace sensordev
