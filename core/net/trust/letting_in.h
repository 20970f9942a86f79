#pragma once
// Computers that ask to be let in: the question to the person, its limits and its wait.

#include <cstdint>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/connection.h"

namespace sk::net {

struct AdmissionRefused {
  std::string reason;
};
using AdmissionOutcome = std::variant<LetInVerdict, AdmissionRefused>;

inline constexpr auto kAnswerWait = std::chrono::seconds(60);
inline constexpr auto kRequestWindow = std::chrono::seconds(600);
inline constexpr std::size_t kRequestsPerWindow = 5;

// Asks the person here about the computer at the other end of `conn` and waits for the answer,
// the 60 s deadline or the connection closing. `mutual`: this computer asked it too; the limits
// do not apply.
asio::awaitable<AdmissionOutcome> pairing_admission(NetState& net, const EndpointOptions& opts,
                                                    const DeviceInfo& asking, quic::Connection conn, bool beyond,
                                                    bool mutual);
void withdraw_question(NetState& net, const std::string& id, std::uint64_t number);
std::string describe_asking_computer(const Locked<DeviceInfo>& own, const Locked<PairedMap>& paired,
                                     std::string_view name);

// A one-shot that fires when the connection is closed, for waits that select on it.
kit::OneshotReceiver<quic::ConnectionError> closed_signal(const quic::Connection& conn);

}  // namespace sk::net
