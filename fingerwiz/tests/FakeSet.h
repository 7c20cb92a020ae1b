/*
 * Gives tests a template set held in a map from id to record, which they can also fill or inspect
 * directly. Add hands out the ids, GetFirstId and GetNextId walk them through one shared cursor,
 * and lookups by id go through Check, which throws for an unknown one.
 */
#pragma once
// An in-memory template set: ids in insertion order, a match when the
// template bytes equal a stored template's.
#include <cstring>
#include <map>
#include <vector>

#include "CountedObject.h"
#include "ErrorCodes.h"
#include "fingerwiz/FingerWizFaces.h"
#include "sensordev/SensorDevFaces.h"

namespace fwtest {

inline Binary Bin(const std::vector<uint8_t>& b) { return Binary(b.data(), static_cast<uint32_t>(b.size())); }

class FakeSet : public ZerEd::TemplateSet {
 public:
  using Faces = FaceList<ZerEd::TemplateSet>;
  uint32_t GetType() override { return kTemplateType; }
  std::vector<BaseString> GetDeviceNodes() override { return deviceNodes; }
  uint32_t GetCount() override { return static_cast<uint32_t>(records.size()); }
  MemoryProperties GetProperties() override { return {}; }
  void SetProperties(const Properties&) override {}
  Binary Export() override { return {}; }
  void Import(const Binary&) override {}
  MemoryProperties FindMatch(const TemplateRecord& c) override {
    MemoryProperties out;
    // Does not stop at the first hit, so among identical templates the highest id is reported;
    // with no match the result stays empty.
    for (const auto& [id, r] : records)
      if (r.data.GetSize() == c.data.GetSize() &&
          std::memcmp(r.data.GetData(), c.data.GetData(), r.data.GetSize()) == 0)
        out.SetNumber(BaseString("TemplateIdent"), id);
    return out;
  }
  void Merge(const FacePtr<TemplateSet>&) override {}
  uint32_t Add(const TemplateRecord& r) override {
    // Ids start at 1, leaving 0 free to mean the end of the walk, and a removed id is not handed
    // out again.
    records[++mLastId] = r;
    return mLastId;
  }
  uint32_t Remove(uint32_t id) override {
    Check(id);
    records.erase(id);
    return id;
  }
  uint32_t GetFirstId() override {
    mCursor = records.begin();
    return mCursor == records.end() ? 0 : mCursor->first;
  }
  uint32_t GetNextId() override {
    // The first test keeps a finished walk from stepping past the end, so further calls go on
    // returning 0.
    if (mCursor == records.end() || ++mCursor == records.end()) return 0;
    return mCursor->first;
  }
  MemoryProperties GetTemplateProperties(uint32_t id) override { return Check(id).properties; }
  Binary GetTemplateData(uint32_t id) override { return Check(id).data; }

  // A template of finger (and passport, unless null) with data.
  uint32_t Put(uint32_t finger, const char* passport, const Binary& data) {
    TemplateRecord r;
    r.properties.SetNumber(BaseString("FingerIndex"), finger);
    // With a null passport the property is absent, not empty.
    if (passport) r.properties.SetString(BaseString("PassportId"), BaseString(passport));
    r.data = data;
    return Add(r);
  }

  std::map<uint32_t, TemplateRecord> records;
  std::vector<BaseString> deviceNodes;

 private:
  TemplateRecord& Check(uint32_t id) {
    auto it = records.find(id);
    if (it == records.end())
      throw Error(ERROR_TEMPLATE_NOT_FOUND, BaseString("Template was not found in the template set."));
    return it->second;
  }
  uint32_t mLastId = 0;
  // Starts at the end, so GetNextId before GetFirstId returns 0. records must stay declared above
  // it to be constructed first.
  std::map<uint32_t, TemplateRecord>::iterator mCursor = records.end();
};

inline FacePtr<ZerEd::TemplateSet> Face(const FacePtr<ModuleObject<FakeSet>>& s) {
  return FacePtr<ZerEd::TemplateSet>(static_cast<ZerEd::TemplateSet*>(s.Get()));
}

}  // namespace fwtest
