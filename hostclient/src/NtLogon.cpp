// NTLM logon client and server over the platform's NTLM exchange. Tokens
// cross as the exact bytes the mechanism produced; every failure is the
// system error of its status, the mechanism's own words go to the trace.
#include "NtLogon.h"
#include <vector>
#include "Error.h"
#include "Trace.h"

TRACE_MODULE("TokenClientT");

namespace hostclient {

namespace {

[[noreturn]] void ThrowStatus(const plat::NtlmStatus& s) {
  TRACE(1, "NTLM status %08x (%u/%u): %s", s.status, s.major, s.minor, s.text.c_str());
  throw MakeSystemError(s.status, BaseString(""), true);
}

template <class Side>
Binary Step(Side& side, const Binary& input) {
  const uint8_t* p = input.GetBegin();
  const std::vector<uint8_t> in = p ? std::vector<uint8_t>(p, p + input.GetSize()) : std::vector<uint8_t>();
  std::vector<uint8_t> out;
  const plat::NtlmStatus s = side.Step(in, &out);
  if (!s.ok) ThrowStatus(s);
  return Binary(out.data(), static_cast<uint32_t>(out.size()));
}

}  // namespace

Binary NTLogonClientImpl::Start() {
  TRACE_SCOPE(3, "NTLogonClientImpl::Start");
  return Round(Binary());
}

Binary NTLogonClientImpl::Finish(const Binary& challenge) {
  TRACE_SCOPE(3, "NTLogonClientImpl::Finish");
  return Round(challenge);
}

Binary NTLogonClientImpl::Round(const Binary& input) {
  TRACE_SCOPE(4, "NTLogonClientImpl::GenClientContext");
  return Step(mContext, input);
}

Binary NTLogonServerImpl::Start(const Binary& negotiate) {
  TRACE_SCOPE(3, "NTLogonServerImpl::Start");
  return Round(negotiate);
}

// An account that cannot be named is a failure, never an empty or stale name.
BaseString NTLogonServerImpl::Finish(const Binary& authenticate, BaseString& domain) {
  TRACE_SCOPE(3, "NTLogonServerImpl::Finish");
  Round(authenticate);
  std::string user;
  std::string domainName;
  const plat::NtlmStatus s = mContext.Account(&user, &domainName);
  if (!s.ok) ThrowStatus(s);
  domain = BaseString(domainName.c_str());
  return BaseString(user.c_str());
}

Binary NTLogonServerImpl::Round(const Binary& input) {
  TRACE_SCOPE(4, "NTLogonServerImpl::GenServerContext");
  return Step(mContext, input);
}

}  // namespace hostclient
