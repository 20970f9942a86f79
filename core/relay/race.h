#pragma once
// Connecting to one of a host's addresses the way RFC 8305 does: the address families take
// turns, the next address is tried 250 ms after the one before it (at once when every try under
// way has failed), the first connection made wins and the others are closed. A first address
// that never answers then costs a quarter of a second, not the whole try.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/kit/notify.h"

namespace sk::relay {

inline constexpr std::chrono::milliseconds kNextAddressAfter{250};

// The resolver's order with the families taking turns, the first address's family first.
std::vector<asio::ip::tcp::endpoint> interleave_families(const std::vector<asio::ip::tcp::endpoint>& addresses);

// "192.0.2.1, 2001:db8::1": the addresses, without their port.
std::string addresses_text(const std::vector<asio::ip::tcp::endpoint>& addresses);

// Opens the race's connections; tests stand in for the network.
class Connector {
 public:
  using Done = std::function<void(asio::error_code, asio::ip::tcp::socket)>;
  virtual ~Connector() = default;
  // Starts connection `id` to `to`; `done` comes once, later, on the race's executor, and never
  // after close(id).
  virtual void open(std::size_t id, const asio::ip::tcp::endpoint& to, Done done) = 0;
  virtual void close(std::size_t id) = 0;
};

// Real sockets on `ex`.
std::unique_ptr<Connector> socket_connector(const asio::any_io_executor& ex);

struct Won {
  asio::ip::tcp::socket socket;
  asio::ip::tcp::endpoint at;
};

// One race over `order`; run it once, on one executor.
class Race : public std::enable_shared_from_this<Race> {
 public:
  static std::shared_ptr<Race> make(Clock& clock, Connector& connector, std::vector<asio::ip::tcp::endpoint> order);

  // Ends when a connection is made, every address has failed (the error is the last failure),
  // or stop() is called.
  asio::awaitable<Result<Won>> run();
  // Closes every connection under way and ends run().
  void stop();
  // The addresses started so far, in the order they were.
  std::vector<asio::ip::tcp::endpoint> tried() const;

 private:
  Race(Clock& clock, Connector& connector, std::vector<asio::ip::tcp::endpoint> order)
      : clock_(clock), connector_(connector), order_(std::move(order)) {}
  void start_next();
  void close_all();

  Clock& clock_;
  Connector& connector_;
  std::vector<asio::ip::tcp::endpoint> order_;
  std::size_t started_ = 0, running_ = 0;
  Instant last_start_{};
  bool stopped_ = false;
  std::vector<bool> open_;  // by id: started and neither ended nor closed
  std::optional<Won> won_;
  asio::error_code last_error_;
  kit::Notify changed_;
};

}  // namespace sk::relay
