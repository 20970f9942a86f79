/*
 * Turns the platform's finding about who owns the program's socket into the proxy's answer:
 * allowed, another account with its name, or unknown. The check handed out keeps no state; it
 * looks the owner up afresh each time it is called.
 */
#include "platform/owner/proxy_check.h"

#include <memory>

#include "platform/owner/owner.h"

namespace sk::proxy {

OwnerAnswer owner_answer(const platform::PortOwner& who) {
  switch (who.kind) {
    case platform::PortOwner::Kind::SameUser:
    case platform::PortOwner::Kind::Service: return OwnerAnswer{OwnerAnswer::Kind::Allowed, ""};
    case platform::PortOwner::Kind::OtherPerson: return OwnerAnswer{OwnerAnswer::Kind::OtherAccount, who.name};
    // Leaves the switch for the return below, so an owner that could not be found is reported as
    // unknown and never as allowed.
    case platform::PortOwner::Kind::Unknown: break;
  }
  return OwnerAnswer{OwnerAnswer::Kind::Unknown, ""};
}

SharedOwnerCheck system_owner_check() {
  return std::make_shared<const OwnerCheck>([](const asio::ip::tcp::endpoint& program, const asio::ip::tcp::endpoint& proxy) {
    return owner_answer(platform::session_user_of_port(program, proxy));
  });
}

}  // namespace sk::proxy
