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

}  // namespace tokensrv
