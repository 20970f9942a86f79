#pragma once
// The measuring side of a link test: round trips, then what arrives from the
// other computer, then what arrives there, each phase on a stream of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/net/state.h"
#include "core/protocol/probe.h"
#include "core/quic/connection.h"
#include "core/status/parts.h"

namespace sk::probe {

struct LinkTestConfig {
  std::uint64_t round_trips = 20;
  Duration gap = std::chrono::milliseconds(25);
  Duration phase = std::chrono::seconds(4);
};

inline constexpr std::size_t kMostUploadSamples = 256;

using Publish = std::function<void(const ui::LinkTest&)>;

// Opens one phase stream: the preamble of kind Probe, then the request.
asio::awaitable<Result<quic::BiStream>> open_test_stream(quic::Connection conn, protocol::Probe request,
                                                         Clock& clock);

struct PathDescription {
  std::optional<bool> direct;
  std::optional<std::string> via;
};
// Reads the paths in place: on the connection's executor only, where the link test runs.
PathDescription describe_path_in_place(const quic::Connection& conn);

// Runs the three phases in order, filling `record` and publishing it as it goes.
asio::awaitable<Result<void>> run_link_test(quic::Connection conn, LinkTestConfig config, ui::LinkTest& record,
                                            Publish publish, Clock& clock);

// What link_test needs of the runtime.
struct LinkTestHost {
  std::function<void(const std::string& id, const ui::LinkTest&)> set_link_test_state;
  std::function<std::string(const std::string& id)> peer_display_name;
};

// An error as a sentence for people: its own text, capitalised, with a full stop.
std::string failure_sentence(const Error& e);

// The runtime's entry: tests the link to one connected computer and publishes the result.
asio::awaitable<void> link_test(LinkTestHost host, std::string id, net::SharedNet net, Clock& clock,
                                LinkTestConfig config = {});

}  // namespace sk::probe
