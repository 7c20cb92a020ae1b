/*
 * Edits the enrolled fingers of one passport and builds the wizard process that drives the
 * editing. Enroll hands the servant itself to the device as the operation to run, and the new
 * template comes back through Do, which stores it. Changes go to the edit set first and then, when
 * there is one, to the identification set, which can hold templates of other passports too. The
 * factory gives the servant to the process and then tries to add the power-on part.
 */
#include "EditServant.h"

#include <cstring>

#include "ConfigManager.h"
#include "Error.h"
#include "Trace.h"

TRACE_MODULE("fingerwiz");

namespace fingerwiz {
namespace {

const BaseString kFingerIndex("FingerIndex");
const BaseString kPassportId("PassportId");
const BaseString kEnrollResult("EnrollResult");

// A hit is recognised by the TemplateIdent property in the answer; its value is not used.
bool Matches(const FacePtr<ZerEd::TemplateSet>& set, const TemplateRecord& record) {
  const MemoryProperties found = set->FindMatch(record);
  return found.GetType(BaseString("TemplateIdent")) != Properties::TYPE_NONE;
}

}  // namespace

// Only the first entry is used, however many there are. The empty check has to come first because
// front() on an empty vector is undefined.
FacePtr<ZerEd::Device> OpenConfiguredDevice(const std::vector<BaseString>& entries) {
  if (entries.empty())
    throw Error(ERROR_NO_BIOMETRIC_DEVICE, BaseString("No biometric device is configured."));
  FacePtr<Config::Manager> manager(BaseString("CID_Config::Manager"), BaseString(""));
  FacePtr<BaseFace> component =
      manager->CreateNodeObject(entries.front(), BaseString("ClassId"), BaseString(""), 0);
  return FacePtr<ZerEd::Device>(component);
}

TemplateSetEditServantImpl::TemplateSetEditServantImpl(FacePtr<ZerEd::TemplateSet> editSet,
                                                       FacePtr<ZerEd::TemplateSet> identSet,
                                                       BaseString passportId)
    : mEditSet(std::move(editSet)), mIdentSet(std::move(identSet)), mPassportId(std::move(passportId)) {}

void TemplateSetEditServantImpl::Enroll(uint32_t finger) {
  TRACE_SCOPE(3, "TemplateSetEditServantImpl::Enroll(%u)", finger);
  FacePtr<ZerEd::Device> device = OpenConfiguredDevice(mEditSet->GetDeviceNodes());
  // Must be set before the device starts: Do receives the template but not the finger it was taken
  // for.
  mFinger = finger;
  device->Enroll(FacePtr<ZerEd::TemplateOperation>(static_cast<ZerEd::TemplateOperation*>(this)), {});
}

// A duplicate is reported through the result and not by an exception, and both sets then stay as
// they were.
void TemplateSetEditServantImpl::Do(MemoryProperties& result, const TemplateRecord& record) {
  TRACE_SCOPE(3, "TemplateSetEditServantImpl::Do");
  result.Clear();
  // A print already enrolled under any finger, here or in the identification
  // set, would make two fingers indistinguishable.
  if (Matches(mEditSet, record) || (mIdentSet && Matches(mIdentSet, record))) {
    result.SetNumber(kEnrollResult, kEnrollAlreadyEnrolled);
    return;
  }
  // Built afresh, so the stored template has just the finger, the passport and the data; other
  // properties of the incoming record are not carried over.
  TemplateRecord stored;
  stored.properties.SetNumber(kFingerIndex, mFinger);
  stored.properties.SetString(kPassportId, mPassportId);
  stored.data = record.data;
  TRACE(3, "Adding to edit TS: \"%s\", %i", mPassportId.c_str(), static_cast<int>(mFinger));
  mEditSet->Add(stored);
  if (mIdentSet) {
    TRACE(3, "Adding to ident TS: \"%s\", %i", mPassportId.c_str(), static_cast<int>(mFinger));
    mIdentSet->Add(stored);
  }
  result.SetNumber(kEnrollResult, kEnrollStored);
}

// Removes at most one template from each set and does nothing when the finger is not there, so it
// can also be used to clean up after a cancelled enrolment. An id of 0 ends the enumeration.
void TemplateSetEditServantImpl::Delete(uint32_t finger) {
  TRACE_SCOPE(3, "TemplateSetEditServantImpl::Delete");
  for (uint32_t id = mEditSet->GetFirstId(); id != 0; id = mEditSet->GetNextId()) {
    // The finger alone decides here. A template without an index reads as 0, which is no valid
    // finger, and so does not match 1 to 10.
    if (mEditSet->GetTemplateProperties(id).GetNumber(kFingerIndex, 0) != finger) continue;
    TRACE(3, "Deleting from edit TS \"%s\", %i", mPassportId.c_str(), static_cast<int>(finger));
    mEditSet->Remove(id);
    // Leaving at once avoids asking for the next id of a set that has just changed.
    break;
  }
  if (!mIdentSet) return;
  for (uint32_t id = mIdentSet->GetFirstId(); id != 0; id = mIdentSet->GetNextId()) {
    const MemoryProperties p = mIdentSet->GetTemplateProperties(id);
    // A template of no passport belongs to nobody: skipping it keeps both
    // sets in step instead of failing half-way after the edit set changed.
    if (p.GetType(kPassportId) != Properties::TYPE_STRING) continue;
    const BaseString owner = p.GetString(kPassportId);
    TRACE(3, "Checking finger \"%s\", %i", owner.c_str(), static_cast<int>(p.GetNumber(kFingerIndex, 0)));
    // The owner is compared as well as the finger: finger 2 of another passport must survive when
    // finger 2 of this one is deleted.
    if (std::strcmp(owner.c_str(), mPassportId.c_str()) != 0 || p.GetNumber(kFingerIndex, 0) != finger)
      continue;
    TRACE(3, "Deleting from ident TS \"%s\", %i", mPassportId.c_str(), static_cast<int>(finger));
    mIdentSet->Remove(id);
    break;
  }
}

// Fingers come in the order of the edit set, neither sorted nor freed of duplicates.
void TemplateSetEditServantImpl::GetFingers(std::vector<uint32_t>& fingers) {
  fingers.clear();
  for (uint32_t id = mEditSet->GetFirstId(); id != 0; id = mEditSet->GetNextId())
    fingers.push_back(mEditSet->GetTemplateProperties(id).GetNumber(kFingerIndex));
}

FacePtr<BaseFace> TemplateSetEditProcFactoryImpl::Create(const FacePtr<ZerEd::TemplateSet>& editTemplateSet,
                                                         const FacePtr<ZerEd::TemplateSet>& identTemplateSet,
                                                         const BaseString& passportId) {
  if (!editTemplateSet) {
    TRACE(1, "No edit template set has been specified");
    throw Error(ERROR_NO_EDIT_TEMPLATE_SET, BaseString("No template set for editing has been specified."));
  }
  auto servant =
      ModuleObject<TemplateSetEditServantImpl>::CreateObject(editTemplateSet, identTemplateSet, passportId);
  // The process is created by class name and then reached through its faces. The edit servant has
  // to be set before the wizard's Init, which throws without one.
  FacePtr<BaseFace> process =
      CreateInstance(BaseString("back://"), BaseString("CID_ZerEd::TemplateSetEditProcImpl"),
                     BaseString("IID_WizardProcess"));
  FacePtr<ZerEd::TemplateSetEditProc>(process)->SetServant(
      FacePtr<ZerEd::TemplateSetEditServant>(static_cast<ZerEd::TemplateSetEditServant*>(servant.Get())));
  // An Error from any step here, be it a missing face, a missing factory or a refusal to create
  // the servant, costs only the power-on page. The edit servant is already in place by then.
  try {
    FacePtr<ZerEd::TbxUpdateWizard> wizard(process);
    FacePtr<ZerEd::TbxUpdateServantFactory> factory(BaseString("CID_Bio::TbxUpdateServantFactoryImpl"),
                                                    BaseString(""));
    wizard->SetServant(factory->CreateForTemplateSet(passportId, editTemplateSet));
    TRACE(3, "TemplateSetEdit created with TBX update part");
  } catch (const Error&) {
    // The power-on page is optional: without it the wizard has the hands page alone.
    TRACE(3, "TemplateSetEdit created without TBX update part");
  }
  return process;
}

}  // namespace fingerwiz
