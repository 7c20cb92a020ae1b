/*
 * Keeps a list of pending edits over the sensor's template store and writes them back in one call.
 * Nearly every public method takes the lock and calls ReadTbx first, which reloads only when
 * mTbxRead is not 1, so callers work on one snapshot until Update marks it stale. Additions, from
 * an enrolment arriving through Do or from the passport set, meet in AddEntry; removals only mark
 * lines. Update turns the marked lines into a change list for the store. The comparison functions
 * at the top decide whether a reread store still matches the snapshot and which store and passport
 * templates correspond.
 */
#include "TbxServant.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Archive.h"
#include "BiosQuery.h"
#include "ConfigManager.h"
#include "EditServant.h"
#include "Error.h"
#include "Trace.h"
#include "plat/account.h"

TRACE_MODULE("fingerwiz");

namespace fingerwiz {
namespace {

// The byte the sensor rewrites when it stores a template.
constexpr uint32_t kVolatileByte = 11;
constexpr uint32_t kMaxDump = 1024;
constexpr uint32_t kDumpLine = 16;

// Exact comparison, with byte 11 included; AddEntry uses it to recognise the very same template.
// The size test keeps memcmp away from the data pointers of empty buffers.
bool SameBytes(const Binary& a, const Binary& b) {
  return a.GetSize() == b.GetSize() &&
         (a.GetSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

// Minutiae are biometric data: they reach the trace only at detail level 4,
// which nothing enables by default.
void DumpMinutiae(const char* label, const Binary& data) {
  if (!::zdbg::TraceBegin(gTraceModule, 4, __FILE__, __LINE__)) return;
  ::zdbg::TraceEnd("%s:[len %d(0x%x)], data follow", label, static_cast<int>(data.GetSize()), data.GetSize());
  // Caps the output: 1100 bytes give 1024 shown, in 64 lines of 16, followed by the truncation
  // note.
  const uint32_t shown = std::min(data.GetSize(), kMaxDump);
  for (uint32_t off = 0; off < shown; off += kDumpLine) {
    std::string hex;
    std::string text;
    char cell[4];
    for (uint32_t i = off; i < std::min(off + kDumpLine, shown); ++i) {
      std::snprintf(cell, sizeof cell, " %02x", data.GetData()[i]);
      hex += cell;
      text += data.GetData()[i] < 32 ? '.' : static_cast<char>(data.GetData()[i]);
    }
    // Pads a short last line so the text column stays aligned: 4 bytes fill 12 characters and are
    // widened to 48.
    hex.resize(static_cast<size_t>(kDumpLine) * 3, ' ');
    TRACE(4, "%04x:%s  %s", off, hex.c_str(), text.c_str());
  }
  if (data.GetSize() > kMaxDump) TRACE(4, "(dump truncated!)");
}

// The fields must be read in stored order, so count is taken out only to reach the minutiae behind
// it. Any version but 1 is refused before the rest is interpreted.
bool ReadMinutiae(const Binary& data, Binary& minutiae) {
  try {
    ReadArchive archive(data);
    uint32_t version = 0;
    uint32_t count = 0;
    archive >> version;
    if (version != 1) return false;
    archive >> count;
    archive.ReadBinary(minutiae);
    return true;
  } catch (const Error&) {
    return false;  // a damaged template is never equivalent
  }
}

// Orders by user id, then finger, then raw bytes, so that two reads of the store can be compared
// position by position whatever order the sensor returned them in.
bool EntryLess(const TbxEntry& a, const TbxEntry& b) {
  const int c = std::strcmp(a.userId.c_str(), b.userId.c_str());
  if (c != 0) return c < 0;
  if (a.finger != b.finger) return a.finger < b.finger;
  return std::lexicographical_compare(a.data.GetData(), a.data.GetData() + a.data.GetSize(), b.data.GetData(),
                                      b.data.GetData() + b.data.GetSize());
}

}  // namespace

bool MinuDataEquivalent(const Binary& a, const Binary& b) {
  bool equal = false;
  // Templates too short to hold the rewritten byte, or of different
  // lengths, are different templates: a truncated or empty one must not
  // pass for any other.
  if (a.GetSize() > kVolatileByte && b.GetSize() > kVolatileByte && a.GetSize() == b.GetSize()) {
    // Works on copies, so blanking the byte leaves the callers' templates untouched. Two 12-byte
    // buffers that differ only in their last byte come out equal; an 11-byte buffer never gets
    // here.
    std::vector<uint8_t> x(a.GetData(), a.GetData() + a.GetSize());
    std::vector<uint8_t> y(b.GetData(), b.GetData() + b.GetSize());
    x[kVolatileByte] = 0;
    y[kVolatileByte] = 0;
    DumpMinutiae("Minu 1", Binary(x.data(), static_cast<uint32_t>(x.size())));
    DumpMinutiae("Minu 2", Binary(y.data(), static_cast<uint32_t>(y.size())));
    equal = x == y;
  }
  TRACE(3, "MinuDataEquivalent, return %s", equal ? "true" : "false");
  return equal;
}

// A template that cannot be read is not equivalent even to itself, so a snapshot holding one never
// equals a fresh read in TbxDataEquals.
bool FullMinuDataEquivalent(const Binary& a, const Binary& b) {
  Binary ma;
  Binary mb;
  if (!ReadMinutiae(a, ma) || !ReadMinutiae(b, mb)) return false;
  return MinuDataEquivalent(ma, mb);
}

// Pairs entries by index, so both sides must already be sorted with EntryLess. The loop stops at
// the first difference.
bool TbxDataEquals(const TbxData& a, const TbxData& b) {
  bool equal = a.capacity == b.capacity && a.enabled == b.enabled && a.entries.size() == b.entries.size();
  for (size_t i = 0; equal && i < a.entries.size(); ++i) {
    const TbxEntry& x = a.entries[i];
    const TbxEntry& y = b.entries[i];
    if (std::strcmp(x.userId.c_str(), y.userId.c_str()) != 0) {
      TRACE(3, "User ids differ: \"%s\", \"%s\"", x.userId.c_str(), y.userId.c_str());
      equal = false;
    } else {
      equal = x.finger == y.finger && FullMinuDataEquivalent(x.data, y.data);
    }
  }
  TRACE(3, "TbxUpdateServantImpl::TbxDataEquals returning %s", equal ? "true" : "false");
  return equal;
}

TbxUpdateServantImpl::TbxUpdateServantImpl(FacePtr<LibDevQxTbx2> store, BaseString name,
                                           FacePtr<ZerEd::TemplateSet> passportTemplates)
    : mStore(std::move(store)), mName(std::move(name)), mPassportSet(std::move(passportTemplates)) {
  CheckFingeprintSensor();
  ReadTbx();
}

// mTbxRead has three values: 1 means the snapshot is current, 0 means reread but keep the edits if
// the store is unchanged, and -1 means reread and drop them. The lock is recursive because the
// public methods already hold it when they call this.
void TbxUpdateServantImpl::ReadTbx() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  TRACE(3, "TbxUpdateServantImpl::ReadTbx, mTbxRead = %i", mTbxRead);
  if (mTbxRead == 1) return;
  TbxData fresh;
  fresh.capacity = mStore->GetCapacity();
  try {
    mStore->ReadTemplates(fresh.enabled, fresh.entries);
    std::sort(fresh.entries.begin(), fresh.entries.end(), EntryLess);
  } catch (const Error& e) {
    TRACE(1, "%s: %s(%08x)", "<- TbxUpdateServantImpl::ReadTbx", e.GetText().c_str(), e.GetCode());
    // Remembered so that a later Update writes even with no edits pending; the -1 makes the next
    // access try the read again.
    mReadValid = false;
    mTbxRead = -1;
    throw;
  }
  mReadValid = true;
  // With mTbxRead at 0 and equal data, the edit list and the wanted state survive. Otherwise both
  // are rebuilt from the store. Codes keep counting up: three lines coded 1 to 3 come back as 4 to
  // 6, so a code from an old listing does not hit a new line.
  if (mTbxRead != 0 || !TbxDataEquals(fresh, mSnapshot)) {
    mSnapshot = std::move(fresh);
    mWantedEnabled = mSnapshot.enabled;
    mEditList.clear();
    for (const TbxEntry& e : mSnapshot.entries)
      mEditList.push_back(TbxEditEntry{++mCodeCounter, kTbxStored, e});
  }
  mTbxRead = 1;
}

uint32_t TbxUpdateServantImpl::GetState() {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  ReadTbx();
  return mWantedEnabled;
}

void TbxUpdateServantImpl::SetState(uint32_t state) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // Must come before the assignment, since a reload resets mWantedEnabled to the stored value.
  ReadTbx();
  mWantedEnabled = state;
}

void TbxUpdateServantImpl::EnumTemplates(std::vector<TbxTemplateInfo>& templates) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  ReadTbx();
  templates.clear();
  for (const TbxEditEntry& line : mEditList)
    if (line.state != kTbxRemoved)
      templates.push_back(TbxTemplateInfo{line.code, line.entry.userId, line.entry.finger, 0});
}

void TbxUpdateServantImpl::AddTemplate(const BaseString& userId, uint32_t finger) {
  // Not under the lock: the device calls Do, which takes it, while Enroll runs.
  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  FacePtr<ZerEd::Device> device =
      OpenConfiguredDevice(manager->ListNodes(BaseString("/Device/Biometrics/"), 0));
  {
    std::lock_guard<std::recursive_mutex> hold(mLock);
    // Set before Enroll starts, because Do takes the user id, finger and account from these
    // fields.
    mPendingUserId = userId;
    mPendingFinger = finger;
    mPendingCaller = plat::CallerUid();
  }
  device->Enroll(FacePtr<ZerEd::TemplateOperation>(static_cast<ZerEd::TemplateOperation*>(this)), {});
}

void TbxUpdateServantImpl::Do(MemoryProperties& result, const TemplateRecord& record) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // Has to be in place before ReadTbx, which may go to the store.
  const plat::CallAs caller(mPendingCaller);
  ReadTbx();
  // A template already in the list adds no line, yet the enrolment is still reported as stored.
  AddEntry(mPendingUserId, mPendingFinger, record.data);
  result.Clear();
  result.SetNumber(BaseString("EnrollResult"), kEnrollStored);
}

void TbxUpdateServantImpl::MarkTemplates(const std::set<uint32_t>& codes) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  ReadTbx();
  std::vector<TbxEditEntry> kept;
  for (TbxEditEntry& line : mEditList) {
    if (codes.count(line.code) == 0) {
      kept.push_back(std::move(line));
    } else if (line.state != kTbxAdded) {
      line.state = kTbxRemoved;
      kept.push_back(std::move(line));
    }  // an addition not yet written just goes away
  }
  mEditList = std::move(kept);
}

void TbxUpdateServantImpl::SetUserId(const BaseString& text) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  ReadTbx();
  // Handed to the store by Update; a non-empty text is enough to cause a write.
  mExtraText = text;
}

void TbxUpdateServantImpl::GetSlotCounts(uint32_t& capacity, uint32_t& used) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  ReadTbx();
  capacity = mSnapshot.capacity;
  // Counts the slots as they would be after writing: 3 stored, 1 of them removed and 2 added give
  // 4.
  used = static_cast<uint32_t>(std::count_if(mEditList.begin(), mEditList.end(),
                                             [](const TbxEditEntry& l) { return l.state != kTbxRemoved; }));
}

// A negative mode discards the edits at the next read, 0 asks for a reread that may keep them, and
// a positive mode writes.
void TbxUpdateServantImpl::Update(int32_t mode) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  if (mode < 0) {
    mTbxRead = -1;
    return;
  }
  if (mode == 0) {
    // Lowers only a current snapshot, so a discard already requested with -1 is not turned into a
    // reread that keeps edits.
    if (mTbxRead == 1) mTbxRead = 0;
    return;
  }
  std::vector<TbxUpdateEntry> changes;
  for (const TbxEditEntry& line : mEditList) {
    if (line.state == kTbxAdded) changes.push_back(TbxUpdateEntry{line.entry, kTbxAdd});
    if (line.state == kTbxRemoved) changes.push_back(TbxUpdateEntry{line.entry, kTbxRemove});
  }
  // Skips the device when nothing would change, but not after a failed read, when the snapshot
  // cannot tell.
  if (mReadValid && mWantedEnabled == mSnapshot.enabled && changes.empty() && mExtraText.GetLength() == 0)
    return;
  mStore->WriteTemplates(mWantedEnabled, changes, mExtraText);
  // Reached only if the write succeeded; when it throws, the edits stay pending. The next access
  // rebuilds the list from the store, where the additions are now plain stored lines.
  mTbxRead = -1;
  mReadValid = true;
}

// Needs no lock, as mPassportSet is set only in the constructor.
bool TbxUpdateServantImpl::HasPassportTemplates() { return static_cast<bool>(mPassportSet); }

void TbxUpdateServantImpl::LoadPassportTemplates() {
  mPassportTemplates.clear();
  if (!mPassportSet) return;
  // An id of 0 ends the walk. Each entry takes the current mName as its user id, so a new friendly
  // name shows from the next load on.
  for (uint32_t id = mPassportSet->GetFirstId(); id != 0; id = mPassportSet->GetNextId()) {
    TbxEntry e;
    e.userId = mName;
    e.finger = mPassportSet->GetTemplateProperties(id).GetNumber(BaseString("FingerIndex"));
    e.data = mPassportSet->GetTemplateData(id);
    mPassportTemplates.push_back(e);
  }
}

// Looks a passport template up among the edited lines: pending additions count, pending removals
// do not.
uint32_t TbxUpdateServantImpl::GetTsTemplateFlags(const TbxEntry& p) const {
  for (const TbxEditEntry& line : mEditList) {
    if (line.state != kTbxRemoved && line.entry.finger == p.finger &&
        FullMinuDataEquivalent(p.data, line.entry.data)) {
      TRACE(3,
            "TbxUpdateServantImpl::GetTsTemplateFlags, returning TBX_USERID_MATCHING | TBX_FPRINT_MATCHING");
      return TBX_USERID_MATCHING | TBX_FPRINT_MATCHING;
    }
  }
  TRACE(3, "TbxUpdateServantImpl::GetTsTemplateFlags, returning %i", 0);
  return 0;
}

// The reverse lookup; it relies on LoadPassportTemplates having run first.
uint32_t TbxUpdateServantImpl::GetTbxTemplateFlags(const TbxEntry& e) const {
  for (const TbxEntry& p : mPassportTemplates) {
    if (p.finger == e.finger && FullMinuDataEquivalent(e.data, p.data)) {
      TRACE(3,
            "TbxUpdateServantImpl::GetTBXtemplateFlags, returning TBX_USERID_MATCHING | TBX_FPRINT_MATCHING");
      return TBX_USERID_MATCHING | TBX_FPRINT_MATCHING;
    }
  }
  TRACE(3, "TbxUpdateServantImpl::GetTBXTemplateFlags, returning %i", 0);
  return 0;
}

void TbxUpdateServantImpl::EnumPassportTemplates(std::vector<TbxTemplateInfo>& store,
                                                 std::vector<TbxTemplateInfo>& passport) {
  TRACE_SCOPE(3, "TbxUpdateServantImpl::EnumPassportTemplates");
  // Cleared before the set is checked, so without a passport set the caller gets two empty lists.
  store.clear();
  passport.clear();
  if (!mPassportSet) {
    TRACE(3, "NULL pointer to passport template set supplied.");
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(mLock);
  ReadTbx();
  LoadPassportTemplates();
  TRACE(3, "TBX templates: %i", static_cast<int>(mEditList.size()));
  for (const TbxEditEntry& line : mEditList) {
    if (line.state == kTbxRemoved) continue;
    store.push_back(
        TbxTemplateInfo{line.code, line.entry.userId, line.entry.finger, GetTbxTemplateFlags(line.entry)});
  }
  TRACE(3, "Template set templates: %i", static_cast<int>(mPassportTemplates.size()));
  // Passport templates are numbered by position from 1, and AddPassportTemplate takes that number
  // back.
  for (size_t i = 0; i < mPassportTemplates.size(); ++i) {
    const TbxEntry& p = mPassportTemplates[i];
    passport.push_back(
        TbxTemplateInfo{static_cast<uint32_t>(i + 1), p.userId, p.finger, GetTsTemplateFlags(p)});
  }
}

// Callers hold the lock. A removed line was always a stored one, since MarkTemplates drops
// unwritten additions, so going back to kTbxStored is right and nothing needs writing for it.
void TbxUpdateServantImpl::AddEntry(const BaseString& userId, uint32_t finger, const Binary& data) {
  for (TbxEditEntry& line : mEditList) {
    if (std::strcmp(line.entry.userId.c_str(), userId.c_str()) != 0 || line.entry.finger != finger ||
        !SameBytes(line.entry.data, data))
      continue;
    if (line.state == kTbxRemoved) line.state = kTbxStored;  // taking back a removal
    return;
  }
  mEditList.push_back(TbxEditEntry{++mCodeCounter, kTbxAdded, TbxEntry{userId, finger, data, 0}});
}

void TbxUpdateServantImpl::AddPassportTemplate(uint32_t number) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  ReadTbx();
  LoadPassportTemplates();
  // The set was just reloaded, so the number must fit its present content: with 3 templates, 1 to
  // 3 pass, while 0 and 4 throw.
  if (number < 1 || number > mPassportTemplates.size()) {
    TRACE_FORCED_ASSERT();
    throw Error(ERROR_GENERAL, BaseString(""));
  }
  const TbxEntry& p = mPassportTemplates[number - 1];
  AddEntry(p.userId, p.finger, p.data);
}

void TbxUpdateServantImpl::SetFriendlyName(const BaseString& name) {
  std::lock_guard<std::recursive_mutex> hold(mLock);
  // Entries already added keep the name they were given.
  mName = name;
}

namespace {
FacePtr<ZerEd::TbxUpdateServant> MakeServant(const BaseString& name, const FacePtr<ZerEd::TemplateSet>& set) {
  FacePtr<LibDevQxTbx2> store(BaseString("CID_DevQx::LibDevQxImpl"), BaseString(""));
  // The constructor checks the sensor and reads the store, so those failures reach whoever asks
  // the factory.
  auto servant = ModuleObject<TbxUpdateServantImpl>::CreateObject(store, name, set);
  return FacePtr<ZerEd::TbxUpdateServant>(static_cast<ZerEd::TbxUpdateServant*>(servant.Get()));
}
}  // namespace

FacePtr<ZerEd::TbxUpdateServant> TbxUpdateServantFactoryImpl::CreateForTemplateSet(
    const BaseString& name, const FacePtr<ZerEd::TemplateSet>& passportTemplates) {
  return MakeServant(name, passportTemplates);
}

FacePtr<ZerEd::TbxUpdateServant> TbxUpdateServantFactoryImpl::Create(const BaseString&) {
  return MakeServant(BaseString(""), nullptr);  // the name is not used here
}

}  // namespace fingerwiz
