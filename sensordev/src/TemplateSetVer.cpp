#include "TemplateSetVer.h"

#include <utility>
#include <vector>

#include "Error.h"
#include "ExportFormat.h"
#include "Trace.h"

TRACE_MODULE("sensordev");

namespace sensordev {
namespace {

constexpr uint32_t kDefaultSecurityLevel = 3;
// Ids are handed out one at a time from 1: no set of this module comes near
// half the range, and a stored id above it would leave the numbering after
// it little or no room.
constexpr uint32_t kLargestStoredId = 0x7FFFFFFF;

FacePtr<Config::Manager> MakeManager() {
  return FacePtr<Config::Manager>(BaseString("CID_Config::Manager"), BaseString(""));
}

}  // namespace

std::vector<BaseString> TemplateSetVerImpl::GetDeviceNodes() {
  return MakeManager()->ListNodes(BaseString("/Device/Biometrics/"), 0);
}

void TemplateSetVerImpl::SetProperties(const Properties& bag) {
  MemoryProperties copy;
  copy.Merge(bag, {}, true);
  mProperties = copy;
}

Binary TemplateSetVerImpl::Export() {
  TRACE_SCOPE(3, "TemplateSetVerImpl::Export");
  std::lock_guard<std::recursive_mutex> hold(mLock);
  return WriteCurrent(mEntry.path, GetType(), mProperties, mTemplates);
}

void TemplateSetVerImpl::Import(const Binary& data) {
  TRACE_SCOPE(3, "TemplateSetVerImpl::Import");
  std::lock_guard<std::recursive_mutex> hold(mLock);
  CurrentContents read;
  read.bag = mProperties;
  ReadCurrent(data, read);
  // Stored ids are kept where they work, so what this set exported reads
  // back as it was. Id 0 ends every walk (and reads as no match), a repeated
  // id would replace the template before it, and a very high one leaves no
  // ids to hand out: those templates get new ids after the largest kept one.
  TemplateMap templates;
  std::vector<std::pair<uint32_t, const TemplateRecord*>> renumbered;
  for (const auto& [id, record] : read.templates) {
    if (id == 0 || id > kLargestStoredId || templates.count(id) != 0) {
      renumbered.emplace_back(id, &record);
    } else {
      templates[id] = record;
    }
  }
  uint32_t next = templates.empty() ? 1 : templates.rbegin()->first + 1;
  for (const auto& [id, record] : renumbered) {
    TRACE(3, "TemplateSetVerImpl::Import, stored id %u taken as %u", id, next);
    templates[next++] = *record;
  }
  // Only a completely read stream replaces what the set held.
  mProperties = read.bag;
  mTemplates.swap(templates);
  mCursor = mTemplates.end();
  mAdvanced = false;
  mNextId = next;
}

void TemplateSetVerImpl::ImportLegacy(const Binary& data) {
  TRACE_SCOPE(3, "TemplateSetVerImpl::ImportLegacy");
  std::lock_guard<std::recursive_mutex> hold(mLock);
  LegacyContents read;
  read.bag = mProperties;
  ReadLegacy(data, read);
  mProperties = read.bag;
  for (const TemplateRecord& r : read.templates) Add(r);
}

MemoryProperties TemplateSetVerImpl::FindMatch(const TemplateRecord& candidate) {
  TRACE_SCOPE(3, "TemplateSetVerImpl::FindMatch, security level %i", mSecurityLevel);
  MemoryProperties out;
  if (mTemplates.empty()) return out;
  if (!mAlgorithm) mAlgorithm.Create(BaseString("CID_MatchAlg::LibMatchAlgImpl"), BaseString(""));
  std::vector<Binary> data;
  std::vector<uint32_t> ids;
  data.reserve(mTemplates.size());
  ids.reserve(mTemplates.size());
  for (const auto& [id, record] : mTemplates) {
    data.push_back(record.data);
    ids.push_back(id);
  }
  const int32_t index = mAlgorithm->Match(candidate.data, data, mSecurityLevel);
  if (index >= 0 && static_cast<size_t>(index) < ids.size())
    out.SetNumber(BaseString("TemplateIdent"), ids[index]);
  return out;
}

void TemplateSetVerImpl::Merge(const FacePtr<ZerEd::TemplateSet>& other) {
  TRACE_SCOPE(3, "TemplateSetVerImpl::Merge");
  FacePtr<TemplateSetImpl> impl;
  if (other) impl.QueryFaceOrNull(other);
  if (!other || other->GetType() != kTemplateType || !impl)
    throw Error(ERROR_TEMPLATE_TYPE, BaseString("The operation is not supported for this template type."));
  // A copy first: merging a set into itself must not walk a growing map.
  const TemplateMap theirs = impl->GetTemplates();
  for (const auto& [id, record] : theirs) Add(record);
}

uint32_t TemplateSetVerImpl::Add(const TemplateRecord& record) {
  // Past the last id the numbering would wrap onto ids in use.
  if (mNextId == 0) throw Error(ERROR_GENERAL, BaseString("The template set has no template id left."));
  const uint32_t id = mNextId++;
  mTemplates[id] = record;
  return id;
}

uint32_t TemplateSetVerImpl::Remove(uint32_t id) {
  const auto it = mTemplates.find(id);
  if (it == mTemplates.end()) return 0;
  if (it == mCursor) {
    // The walk goes on with the next template.
    ++mCursor;
    mAdvanced = true;
  }
  mTemplates.erase(it);
  return 1;
}

uint32_t TemplateSetVerImpl::GetFirstId() {
  if (mTemplates.empty()) return 0;
  mCursor = mTemplates.begin();
  mAdvanced = false;
  return mCursor->first;
}

uint32_t TemplateSetVerImpl::GetNextId() {
  if (mAdvanced) {
    mAdvanced = false;
  } else if (mCursor != mTemplates.end()) {
    ++mCursor;
  }
  return mCursor == mTemplates.end() ? 0 : mCursor->first;
}

const TemplateRecord& TemplateSetVerImpl::Find(uint32_t id) {
  const auto it = mTemplates.find(id);
  if (it == mTemplates.end())
    throw Error(ERROR_TEMPLATE_NOT_FOUND, BaseString("Template was not found in the template set."));
  return it->second;
}

MemoryProperties TemplateSetVerImpl::GetTemplateProperties(uint32_t id) { return Find(id).properties; }
Binary TemplateSetVerImpl::GetTemplateData(uint32_t id) { return Find(id).data; }

void TemplateSetVerImpl::SetEntry(const Config::NodeInfo& entry) {
  mEntry = entry;
  mSecurityLevel =
      static_cast<int32_t>(entry.data.GetNumber(BaseString("SecurityLevel"), kDefaultSecurityLevel));
}

std::vector<BaseString> TemplateSetVerImpl::Register(const FacePtr<Config::Manager>& manager) {
  TRACE_SCOPE(3, "TemplateSetVerImpl::Register");
  const BaseString path(kSetNodePath);
  Config::NodeInfo node;
  node.path = path;
  node.flag = false;
  node.data.SetString(BaseString("ClassId"), BaseString("CID_ZerEd::TemplateSetVerImpl"));
  node.name = BaseString("Driver for Fenmark fingerprint reader");
  node.description = BaseString("Driver for Fenmark fingerprint reader matching algorithms");
  manager->SetNode(path, node);
  return {BaseString(""), path};
}

FacePtr<ZerEd::TemplateSet> TemplateSetFactoryImpl::Import(const Binary& data) {
  TRACE_SCOPE(3, "TemplateSetFactoryImpl::Import");
  FacePtr<Config::Manager> manager = MakeManager();
  const uint32_t format = DetectExportFormat(data);
  if (format == kExportLegacy) {
    FacePtr<BaseFace> object =
        manager->CreateNodeObject(BaseString(kSetNodePath), BaseString("ClassId"), BaseString(""), 0);
    FacePtr<ZerEd::TemplateSet> set(object);
    FacePtr<TemplateSetLegacy> legacy(object);
    legacy->ImportLegacy(data);
    return set;
  }
  if (format == kExportCurrent) {
    FacePtr<BaseFace> object =
        manager->CreateNodeObject(ReadExportPath(data), BaseString("ClassId"), BaseString(""), 0);
    FacePtr<ZerEd::TemplateSet> set(object);
    set->Import(data);
    return set;
  }
  throw Error(ERROR_IMPORT_FORMAT, BaseString("Unknown format of import data."));
}

}  // namespace sensordev
