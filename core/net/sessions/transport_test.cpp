#include "core/net/sessions/transport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <asio/steady_timer.hpp>

#include "core/base/log.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

// Sets or clears a variable for the life of the test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    quic::testing::set_env(name, value);
  }
  ~EnvVar() { quic::testing::set_env(name_, nullptr); }

 private:
  const char* name_;
};

TEST(RelayOnly, OnForAnyValueButEmptyOrZero) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"true", true},
               {"00", true},     {"0 ", true}, {" 0", true}, {"false", true}, {"\xff", false}};
  for (const auto& c : cases) {
    EnvVar v("SKERRIVALE_RELAY_ONLY", c.value);
    EXPECT_EQ(relay_only_from_env(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(Congestion, ChoosesControllerAndWarnsOnUnknownValues) {
  struct Case {
    const char* value;
    quic::Congestion expect;
    bool warns;
  } cases[] = {{nullptr, quic::Congestion::Bbr, false},   {"bbr", quic::Congestion::Bbr, false},
               {"cubic", quic::Congestion::Cubic, false}, {"newreno", quic::Congestion::NewReno, false},
               {"", quic::Congestion::Bbr, true},          {"reno", quic::Congestion::Bbr, true},
               {"BBR", quic::Congestion::Bbr, true},       {"Cubic", quic::Congestion::Bbr, true},
               {"\xc3", quic::Congestion::Bbr, false}};
  for (const auto& c : cases) {
#ifdef _WIN32
    // The C runtime's environment holds no empty value there: setting one clears the variable.
    if (c.value && !*c.value) continue;
#endif
    EnvVar v("SKERRIVALE_CONGESTION", c.value);
    log::Capture cap("warn");
    auto cfg = congestion_from_env();
    EXPECT_EQ(cfg->congestion, c.expect) << (c.value ? c.value : "(unset)");
    std::string line = std::string("SKERRIVALE_CONGESTION=") + (c.value ? c.value : "") +
                       " is not cubic, newreno or bbr; using bbr";
    EXPECT_EQ(cap.contains(line), c.warns) << cap.text();
    EXPECT_EQ(cap.contains("skerrivale_core::net"), c.warns);
  }
}

TEST(Congestion, StartingLimits) {
  EnvVar v("SKERRIVALE_CONGESTION", nullptr);
  auto cfg = congestion_from_env();
  EXPECT_EQ(cfg->idle_timeout, std::chrono::milliseconds(15'000));
  EXPECT_EQ(cfg->keep_alive, std::chrono::seconds(5));
  EXPECT_EQ(cfg->max_bidi_streams, 1u);
  EXPECT_EQ(cfg->max_uni_streams, 0u);
  EXPECT_EQ(cfg->stream_window, 8u * 1024 * 1024);
  EXPECT_EQ(cfg->connection_window, 256u * 1024);
  EXPECT_EQ(cfg->send_window, 32u * 1024 * 1024);
  EXPECT_EQ(cfg->initial_window, 12'000u);
}

TEST(Alpn, GenerationsAndReading) {
  EXPECT_EQ(alpn_for_generation(), (std::vector<std::string>{"skerrivale/4", "skerrivale/3"}));
  struct Case {
    const char* text;
    std::optional<std::uint16_t> gen;
  } cases[] = {{"skerrivale/4", 4},       {"skerrivale/3", 3},         {"skerrivale/04", 4},
               {"skerrivale/65535", 65535}, {"skerrivale/", std::nullopt}, {"skerrivale/+4", std::nullopt},
               {"skerrivale/4 ", std::nullopt}, {"skerrivale/65536", std::nullopt}, {"Skerrivale/4", std::nullopt},
               {"skerrival", std::nullopt}, {"skerrivale/\xc3\xa9", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_alpn(c.text), c.gen) << c.text;
}

}  // namespace
}  // namespace sk::net

namespace sk::net {
namespace {

TEST(ConnectionTuning, AdmittedPeerMayOpenManyStreamsAndSendMore) {
  asio::io_context io;
  auto cfg = congestion_from_env();
  quic::Endpoint a = quic::testing::make_endpoint(io, cfg);
  quic::Endpoint b = quic::testing::make_endpoint(io, cfg);
  quic::testing::run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await quic::testing::connect(a, b);
    if (!client) co_return;
    connection_tuning(server);
    // 100 one-way streams at once, none read yet, with 1 MiB queued on them: more than the
    // 256 KiB the connection started with.
    std::vector<quic::SendStream> open;
    for (int i = 0; i < 100; ++i) {
      auto s = co_await client.open_uni();
      CO_ASSERT(s.ok());
      const quic::Bytes payload(10 * 1024, 1);
      CO_ASSERT((co_await s->write_all(payload)).ok());
      open.push_back(std::move(s.value()));
    }
    for (int i = 0; i < 10; ++i) {
      auto s = co_await client.open_bi();
      CO_ASSERT(s.ok());
      const quic::Bytes payload(1, 1);
      CO_ASSERT((co_await s->send.write_all(payload)).ok());
    }
    asio::steady_timer t(io);
    while (server.stats().recv_buffered < 100 * 10 * 1024 + 10) {
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
  });
}

}  // namespace
}  // namespace sk::net
