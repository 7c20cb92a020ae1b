#pragma once
// The classes the token server serves to its callers, registered with this
// process's class manager: "PassportServer::CID_AdministrationFactory" and
// "ServerBioPassport::BioTokenFactory".
#include <cstdint>

namespace tokensrv {

class Service;

// The service must outlive every object; answers the registration cookie.
uint32_t RegisterClasses(Service& service);

}  // namespace tokensrv
