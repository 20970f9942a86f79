#pragma once
// The release stand-in (sk-update-server, signing with the test key) as a helper of a
// journey, in the namespace `in_ns` runs in, offering 0.1.14.

#include <string>

namespace sk::e2e {

class Journey;

// Its manifest's address, or empty when it printed none. `more` are further arguments.
std::string start_update_server(Journey& j, const std::string& name, const std::string& in_ns,
                                const std::string& more = {});

}  // namespace sk::e2e
