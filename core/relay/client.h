#pragma once
// One connection to a relay, kept up while it is wanted: connects, proves the key, carries
// packets, publishes this key's record and looks others up; reconnects at once after a loss,
// then after 1 s, doubling to 30 s. A try that has not been welcomed within its limit fails as a
// refused one does; the host's addresses are raced (race.h), and a lookup that ends after its
// try was cut serves the next try. Runs on one executor; call everything there.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "core/base/clock.h"
#include "core/kit/notify.h"
#include "core/relay/protocol.h"
#include "core/relay/stream.h"
#include "core/util/text.h"

namespace sk::relay {

enum class ClientState : std::uint8_t { Connecting, Connected, Disconnected };

struct ClientHandlers {
  std::function<void(const Key& from, std::span<const std::uint8_t> packet)> packet;
  // The packets of one read have all been handed over.
  std::function<void()> batch_done;
  std::function<void(const Key& key)> peer_gone;
  std::function<void()> rate_limited;
  // Every change of state; the error says why it is disconnected.
  std::function<void(ClientState, const std::string& error)> state;
};

// What a lookup of the relay's host found.
struct Found {
  asio::error_code error;
  std::vector<asio::ip::tcp::endpoint> addresses;
};
// Looks a host and port up on the client's executor; tests stand in for the name server.
using Resolve = std::function<asio::awaitable<Found>(std::string host, std::string port)>;

// The longest wait between two tries.
inline constexpr std::chrono::milliseconds kLongestWait{30'000};

// Where a client's waits between tries stand: no try before `not_before`, and the wait after its
// next failed try grows from `wait` (none: 1 s).
struct Backoff {
  Instant not_before{};
  std::chrono::milliseconds wait{0};
};

struct ClientConfig {
  std::string url;
  Seed seed{};
  std::optional<std::string> ca_file;  // trust these authorities instead of the system's
  std::chrono::milliseconds ping_interval{10'000};
  std::size_t queue_limit = 1024 * 1024;  // bytes waiting to be written; more packets are dropped
  // Each try, from looking the host up to the relay's Welcome: a relay that takes the connection
  // and says nothing would otherwise hold the client for good.
  std::chrono::milliseconds connect_timeout{10'000};
  // The try's limit, the wait before the next, the race's steps and the kept lookup's age; it
  // outlives the client.
  Clock* clock = &system_clock();
  Resolve resolve;  // the system's resolver when empty
  // Carried over from an earlier client of the same relay, so that a new one keeps its waits.
  Backoff backoff;
};

// How long a lookup's answer that no try took serves the next one.
inline constexpr std::chrono::seconds kLookupKept{60};

class Client : public std::enable_shared_from_this<Client> {
 public:
  static Result<std::shared_ptr<Client>> make(const asio::any_io_executor& ex, ClientConfig config,
                                              ClientHandlers handlers);
  ~Client();

  void start();
  void close();

  const std::string& url() const { return cfg_.url; }
  ClientState state() const { return state_; }
  const std::string& last_error() const { return error_; }
  // Its last attempt did not connect, and it waits to try again.
  bool retrying() const { return retrying_; }
  // Its waits as they stand now, for a later client of the same relay; a try under way counts as
  // failed now, and a Welcome clears them.
  Backoff backoff() const;
  // The relay's address while connected.
  std::optional<asio::ip::tcp::endpoint> remote() const { return remote_; }
  // Round trip of the last ping, none before the first pong.
  std::optional<std::chrono::microseconds> rtt() const { return rtt_; }

  // False when not connected or the queue is full (the packet is dropped).
  bool send_packet(const Key& to, std::span<const std::uint8_t> packet);
  // This key's signed record; sent now and after every reconnect.
  void publish(Bytes signed_record);
  // The key's latest record from the relay; none when it has none, the relay is away or the
  // reply does not come within `timeout`, or the record's signature does not hold.
  asio::awaitable<std::optional<Record>> lookup(Key key, std::chrono::milliseconds timeout);

 private:
  Client(const asio::any_io_executor& ex, ClientConfig cfg, util::HttpUrl url, ClientHandlers h);
  asio::awaitable<void> run();
  struct Attempt;
  struct Lookup;
  asio::awaitable<Status> session();
  asio::awaitable<Status> connect();
  std::shared_ptr<Lookup> lookup_for_try();
  static asio::awaitable<void> look_up(std::shared_ptr<Lookup> l, asio::any_io_executor ex, Clock* clock,
                                       Resolve resolve, std::string host, std::string port);
  asio::awaitable<void> limit(std::shared_ptr<Attempt> attempt);
  static void end_limit(Attempt& attempt);
  void cut(Attempt& attempt);
  // The try's limit has run out, or the client was closed.
  bool cut_off(const Attempt& attempt) const;
  std::string tried_text(const Attempt& attempt) const;
  std::string expired_text(const Attempt& attempt) const;
  asio::awaitable<void> writer(std::shared_ptr<bool> alive);
  asio::awaitable<void> pinger(std::shared_ptr<bool> alive);
  bool queue(FrameType type, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {}, bool control = false);
  void set_state(ClientState s, std::string error = {});
  void on_lookup_reply(std::span<const std::uint8_t> body);
  // Until the clock reaches `at` or the client is closed.
  asio::awaitable<void> pause(Instant at);

  asio::any_io_executor ex_;
  ClientConfig cfg_;
  util::HttpUrl url_;
  ClientHandlers h_;
  std::shared_ptr<ClientTrust> trust_;
  std::unique_ptr<Stream> stream_;
  std::shared_ptr<Attempt> attempt_;  // the try under way, until it ends
  std::shared_ptr<Lookup> lookup_;    // under way, or ended with an answer no try has taken
  asio::steady_timer wake_;
  kit::Notify closing_;  // ends the wait between two tries
  OutQueue out_;
  bool closed_ = false, started_ = false, retrying_ = false;
  ClientState state_ = ClientState::Disconnected;
  std::string error_;
  std::chrono::milliseconds wait_{0};  // the last wait between tries; none after a Welcome
  Instant not_before_{};               // the next try's earliest instant
  std::optional<Bytes> record_;
  std::optional<asio::ip::tcp::endpoint> remote_;
  std::optional<std::chrono::microseconds> rtt_;
  std::chrono::steady_clock::time_point ping_sent_{};
  std::uint64_t ping_seq_ = 0;
  bool ping_outstanding_ = false;
  struct Waiter {
    std::optional<Bytes> reply;
    bool done = false;
    std::shared_ptr<asio::steady_timer> timer;
  };
  std::multimap<Key, std::shared_ptr<Waiter>> lookups_;
};

}  // namespace sk::relay
