/*
 * Carries calls on the biometric wizards' faces across a remote boundary. A proxy override passes
 * its arguments to Call, naming the face method by pointer, and the Methods table of the same
 * class ties that pointer to its number on the wire. A method added to a face therefore needs both
 * an override and a table entry. The Write and Read overloads put template lists into messages and
 * take them out again; both ends must agree on the order of the fields.
 */
#pragma once
// Proxies and stubs of the six remotable faces of the biometric wizards,
// from one table per face. The servant factory's two operations are
// numbered against their slot order (Create 1, CreateForTemplateSet 2).
#include <set>
#include <vector>

#include "RemoteMethods.h"
#include "fingerwiz/FingerWizFaces.h"
#include "sensordev/SensorDevFaces.h"

// A template list: a u32 count, then the entries; the count is checked
// against what the message can still hold before anything is read.
inline void Write(remote::W& w, const std::vector<TbxTemplateInfo>& list) {
  // The length goes first because Read needs it to check and reserve before it takes an entry.
  w.WriteU32(static_cast<uint32_t>(list.size()));
  // The order code, user id, finger, flags is the wire format; Read takes the fields back in the
  // same order, so a change here needs the same change there.
  for (const TbxTemplateInfo& t : list) {
    w.WriteU32(t.code);
    w.WriteString(t.userId);
    w.WriteU32(t.finger);
    w.WriteU32(t.flags);
  }
}
inline void Read(remote::R& r, std::vector<TbxTemplateInfo>& list) {
  // This is the smallest size of one entry, 16 bytes, the empty string counting as 4. A longer
  // user id makes an entry larger, so the check built on it is a lower bound: 32 bytes left can
  // hold no more than 2 entries.
  constexpr uint32_t kInfoBytes = 4 + 4 + 4 + 4;  // three numbers and an empty user id
  const uint32_t count = r.ReadU32();
  // This must come before reserve, which would otherwise try to allocate for whatever number the
  // message claims, up to 4294967295 entries.
  r.TestCount(count, kInfoBytes);
  // The caller's earlier contents are dropped, so the result holds just the entries of the
  // message.
  list.clear();
  list.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    TbxTemplateInfo& t = list.emplace_back();
    t.code = r.ReadU32();
    t.userId = r.ReadString();
    t.finger = r.ReadU32();
    t.flags = r.ReadU32();
  }
}

namespace fingerwiz {

using remote::M;
using remote::Methods;

using ZerEd::TbxUpdateServant;
using ZerEd::TemplateSetEditServant;

// The numbers 1 to 3 are the wire identity of the methods. Changing one breaks the exchange with a
// peer that still uses the old number.
class TemplateSetEditServantProxyImpl
    : public RemoteProxy<TemplateSetEditServant,
                         Methods<M<1, &TemplateSetEditServant::Enroll>, M<2, &TemplateSetEditServant::Delete>,
                                 M<3, &TemplateSetEditServant::GetFingers>>> {
 public:
  void Enroll(uint32_t finger) override { Call<&TemplateSetEditServant::Enroll>(finger); }
  void Delete(uint32_t finger) override { Call<&TemplateSetEditServant::Delete>(finger); }
  // The vector is an output, handed to Call by reference so that the reply can fill it.
  void GetFingers(std::vector<uint32_t>& fingers) override {
    Call<&TemplateSetEditServant::GetFingers>(fingers);
  }
};

// The single operation passes a face pointer instead of plain data, so the wizard's process
// receives a servant it can call back.
class TemplateSetEditProcProxyImpl
    : public RemoteProxy<ZerEd::TemplateSetEditProc, Methods<M<1, &ZerEd::TemplateSetEditProc::SetServant>>> {
 public:
  void SetServant(const FacePtr<TemplateSetEditServant>& servant) override {
    Call<&ZerEd::TemplateSetEditProc::SetServant>(servant);
  }
};

// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using TbxUpdateServantMethods =
    Methods<M<1, &TbxUpdateServant::GetState>, M<2, &TbxUpdateServant::SetState>,
            M<3, &TbxUpdateServant::EnumTemplates>, M<4, &TbxUpdateServant::AddTemplate>,
            M<5, &TbxUpdateServant::MarkTemplates>, M<6, &TbxUpdateServant::SetUserId>,
            M<7, &TbxUpdateServant::GetSlotCounts>, M<8, &TbxUpdateServant::Update>,
            M<9, &TbxUpdateServant::HasPassportTemplates>, M<10, &TbxUpdateServant::EnumPassportTemplates>,
            M<11, &TbxUpdateServant::AddPassportTemplate>>;
// NOLINTEND(readability-magic-numbers)

class TbxUpdateServantProxyImpl : public RemoteProxy<TbxUpdateServant, TbxUpdateServantMethods> {
 public:
  using X = TbxUpdateServant;
  // Results come back either as the return value of Call, as here, or through reference arguments,
  // as in GetSlotCounts.
  uint32_t GetState() override { return Call<&X::GetState>(); }
  void SetState(uint32_t state) override { Call<&X::SetState>(state); }
  void EnumTemplates(std::vector<TbxTemplateInfo>& templates) override { Call<&X::EnumTemplates>(templates); }
  void AddTemplate(const BaseString& userId, uint32_t finger) override {
    Call<&X::AddTemplate>(userId, finger);
  }
  void MarkTemplates(const std::set<uint32_t>& codes) override { Call<&X::MarkTemplates>(codes); }
  void SetUserId(const BaseString& text) override { Call<&X::SetUserId>(text); }
  void GetSlotCounts(uint32_t& capacity, uint32_t& used) override { Call<&X::GetSlotCounts>(capacity, used); }
  void Update(int32_t mode) override { Call<&X::Update>(mode); }
  bool HasPassportTemplates() override { return Call<&X::HasPassportTemplates>(); }
  // Both lists are outputs and share the TbxTemplateInfo format above; their order in the call is
  // what tells store from passport.
  void EnumPassportTemplates(std::vector<TbxTemplateInfo>& store,
                             std::vector<TbxTemplateInfo>& passport) override {
    Call<&X::EnumPassportTemplates>(store, passport);
  }
  void AddPassportTemplate(uint32_t number) override { Call<&X::AddPassportTemplate>(number); }
};

class TbxUpdateServantFriendlyNameProxyImpl
    : public RemoteProxy<Bio::TbxUpdateServantFriendlyName,
                         Methods<M<1, &Bio::TbxUpdateServantFriendlyName::SetFriendlyName>>> {
 public:
  void SetFriendlyName(const BaseString& name) override {
    Call<&Bio::TbxUpdateServantFriendlyName::SetFriendlyName>(name);
  }
};

using ZerEd::TbxUpdateServantFactory;

class TbxUpdateServantFactoryProxyImpl
    : public RemoteProxy<TbxUpdateServantFactory,
                         Methods<M<2, &TbxUpdateServantFactory::CreateForTemplateSet>,
                                 M<1, &TbxUpdateServantFactory::Create>>> {
 public:
  // A face pointer travels in each direction here: the template set as an argument and the new
  // servant as the result.
  FacePtr<TbxUpdateServant> CreateForTemplateSet(
      const BaseString& name, const FacePtr<ZerEd::TemplateSet>& passportTemplates) override {
    return Call<&TbxUpdateServantFactory::CreateForTemplateSet>(name, passportTemplates);
  }
  FacePtr<TbxUpdateServant> Create(const BaseString& name) override {
    return Call<&TbxUpdateServantFactory::Create>(name);
  }
};

class TbxUpdateWizardProxyImpl
    : public RemoteProxy<ZerEd::TbxUpdateWizard, Methods<M<1, &ZerEd::TbxUpdateWizard::SetServant>>> {
 public:
  void SetServant(const FacePtr<TbxUpdateServant>& servant) override {
    Call<&ZerEd::TbxUpdateWizard::SetServant>(servant);
  }
};

}  // namespace fingerwiz
