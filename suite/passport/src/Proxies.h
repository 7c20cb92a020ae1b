#pragma once
// Proxies and stubs of "IID_PassportManager" and
// "IID_PassportManagerEvents", from one table per face: method number = the
// operation's number (3, 9 and 10 are not used). A type record travels as
// its four strings; a list as a u32 count (checked against the bytes left)
// and its elements.
#include <vector>
#include "PassportManager.h"
#include "RemoteMethods.h"

inline void Write(remote::W& w, const PassportDescription& d) {
  w.WriteString(d.ident);
  w.WriteString(d.text1);
  w.WriteString(d.text2);
  w.WriteString(d.key);
}
inline void Read(remote::R& r, PassportDescription& d) {
  d.ident = r.ReadString();
  d.text1 = r.ReadString();
  d.text2 = r.ReadString();
  d.key = r.ReadString();
}

inline void Write(remote::W& w, const std::vector<PassportDescription>& list) {
  w.WriteU32(static_cast<uint32_t>(list.size()));
  for (const PassportDescription& d : list) Write(w, d);
}
inline void Read(remote::R& r, std::vector<PassportDescription>& list) {
  const uint32_t count = r.ReadU32();
  r.TestCount(count);
  list.clear();
  for (uint32_t i = 0; i < count; ++i) Read(r, list.emplace_back());
}

namespace passport {

using remote::InOut;
using remote::M;
using remote::Methods;

// OpenPassport's ident names the passport asked for and comes back as the
// one opened.
// NOLINTBEGIN(readability-magic-numbers): the wire's method numbers
using ManagerMethods =
    Methods<InOut<1, &PassportManager::OpenPassport>, M<2, &PassportManager::CreatePassport>,
            M<4, &PassportManager::EnumPassports>, M<5, &PassportManager::EnumPassportTypes>,
            M<6, &PassportManager::GetDefaultPassport>, M<7, &PassportManager::SetDefaultPassport>,
            M<8, &PassportManager::CreateNotification>, M<11, &PassportManager::GetPassportTypeInfo>,
            M<12, &PassportManager::EnumTypePassports>>;
// NOLINTEND(readability-magic-numbers)

class ManagerProxy : public RemoteProxy<PassportManager, ManagerMethods> {
 public:
  using X = PassportManager;
  FacePtr<Passport> OpenPassport(const Properties* params, BaseString& ident, uint32_t flag) override {
    return Call<&X::OpenPassport>(params, ident, flag);
  }
  FacePtr<Passport> CreatePassport(const Properties* params, const BaseString& ident) override {
    return Call<&X::CreatePassport>(params, ident);
  }
  std::vector<BaseString> EnumPassports() override { return Call<&X::EnumPassports>(); }
  std::vector<PassportDescription> EnumPassportTypes() override { return Call<&X::EnumPassportTypes>(); }
  PassportDescription GetDefaultPassport() override { return Call<&X::GetDefaultPassport>(); }
  void SetDefaultPassport(const PassportDescription& type) override { Call<&X::SetDefaultPassport>(type); }
  FacePtr<PassportNotification> CreateNotification() override { return Call<&X::CreateNotification>(); }
  MemoryProperties GetPassportTypeInfo(const BaseString& typeName) override {
    return Call<&X::GetPassportTypeInfo>(typeName);
  }
  std::vector<BaseString> EnumTypePassports(const BaseString& typeName) override {
    return Call<&X::EnumTypePassports>(typeName);
  }
};

class EventsProxy
    : public RemoteProxy<PassportManagerEvents, Methods<M<1, &PassportManagerEvents::PostEvent>,
                                                        M<2, &PassportManagerEvents::RemoveToken>>> {
 public:
  void PostEvent(uint32_t code, const BaseString& text) override {
    Call<&PassportManagerEvents::PostEvent>(code, text);
  }
  void RemoveToken(const BaseString& ident) override { Call<&PassportManagerEvents::RemoveToken>(ident); }
};

}  // namespace passport
