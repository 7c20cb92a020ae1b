#pragma once
// The classes the token server serves to its callers, registered with this
// process's class manager: "PassportServer::CID_AdministrationFactory" and
// "ServerBioPassport::BioTokenFactory".
#include <cstdint>
#include <string>

namespace tokensrv {

class Service;

// The service must outlive every object; answers the registration cookie.
uint32_t RegisterClasses(Service& service);

// The address of the caller of the call being served; "" when the call came
// from this process.
std::string CallerHost();

// A caller that opens a passport or the administration proves an account
// within this time of its connect, or the protocol's listening loop closes
// its connection then, whatever it is sending; one that did keeps its
// connection when the server is full (the protocol's rule).
constexpr uint32_t kLoginGraceMs = 60000;
void ExpectCallerProof(uint32_t withinMs);
// The caller proved account (Service::AccountKey: one name per account,
// wherever it proved itself); administrator: an administrator's, whose
// calls may take the threads the remote manager keeps for administrators.
void CallerProved(const std::string& account, bool administrator = false);

}  // namespace tokensrv
