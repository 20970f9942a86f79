// A computer whose program stood still past the idle limit (stopped, or a machine that slept)
// is back within seconds, over real endpoints on loopback and in real time: the QUIC layer's
// timers run on the system's clock alone. The smaller id is the side that dials; held, nobody
// else dials it again, so only the end of its own old session brings it back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/runtime/loopback_testing.h"
#include "core/config/files/files.h"
#include "core/net/sessions/transport.h"
#include "core/transfer/chunks.h"
#include "core/transfer/hash.h"

namespace sk::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

// Holds a computer's endpoint thread, with every connection and timer on it, until it goes:
// what the other computer sees of a program that was stopped.
class HeldEndpoint {
 public:
  explicit HeldEndpoint(testing::LoopbackComputer& c) {
    auto in_hand = held_.get_future();
    asio::post(*c.io, [this, gone = release_.get_future()] {
      held_.set_value();
      gone.wait();
    });
    in_hand.wait();
  }
  ~HeldEndpoint() { release_.set_value(); }

 private:
  std::promise<void> held_, release_;
};

class PausedRoad : public ::testing::Test {
 protected:
  testing::LoopbackPair pair;
  testing::LoopbackComputer& dialler = pair.a->id() < pair.b->id() ? *pair.a : *pair.b;
  testing::LoopbackComputer& other = &dialler == pair.a.get() ? *pair.b : *pair.a;
  static constexpr std::size_t kChunks = 1024;
  fs::path file;
  std::optional<transfer::ItemKey> item;
  std::unique_ptr<HeldEndpoint> held;

  bool dialler_connected() { return net::is_connected(*dialler.rt->net, other.id()); }
  // The dialler still waits for some of the file.
  bool under_way() { return dialler.rt->transfers.incoming->next_chunk_of(*item).has_value(); }
  // Connected, the send under way, and then the dialler held.
  void hold_the_dialler_mid_send() {
    ASSERT_TRUE(pair.connect());
    start_the_send();
    if (HasFatalFailure()) return;
    held = std::make_unique<HeldEndpoint>(dialler);
    ASSERT_TRUE(under_way()) << "the send was over before the test could stop it";
  }

  // A file for the dialler from the other computer, bigger than the windows between them, and
  // under way.
  void start_the_send() {
    file = other.dir.path() / "big.bin";
    {
      std::ofstream out(file, std::ios::binary);
      std::string piece(transfer::kChunkSize, '\0');
      for (std::size_t c = 0; c < kChunks; ++c) {
        for (std::size_t i = 0; i < piece.size(); i += 512) piece[i] = static_cast<char>(c * 7 + i / 512);
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      }
    }
    post_command(*other.rt, command::SendFiles{dialler.id(), {fsutil::path_text(file)}});
    auto seq = [&]() -> std::optional<std::uint64_t> {
      std::lock_guard lock(other.rt->transfers.sends_mu);
      if (other.rt->transfers.sends.empty()) return std::nullopt;
      return other.rt->transfers.sends.begin()->first;
    };
    ASSERT_TRUE(eventually([&] { return seq().has_value(); }, 30s)) << "the send was made";
    item = transfer::ItemKey{other.id(), *seq(), 0};
    ASSERT_TRUE(eventually([&] { return dialler.rt->transfers.incoming->next_chunk_of(*item).value_or(0) >= 8; }, 30s))
        << "the send began";
  }

  // The dialler dials again and the send carries on where it stopped.
  void dial_and_see_the_file_arrive() {
    ASSERT_TRUE(pair.connect());
    const fs::path received = dialler.dir.path() / "received" / "big.bin";
    ASSERT_TRUE(eventually([&] { return fs::exists(received); }, 60s)) << "the send did not carry on";
    auto hash = [](const fs::path& p) {
      auto h = transfer::content_hash(p);
      return h ? h->hash : std::string("unreadable");
    };
    EXPECT_EQ(hash(received), hash(file));
  }
};

// The other side ends the session while the dialler is held; let go, the dialler learns it from
// the first packets it reads or sends, whatever its QUIC layer's stretched idle limit says.
TEST_F(PausedRoad, TheDiallerHeldPastTheLimitIsBackWithinSecondsAndTheSendCarriesOn) {
  hold_the_dialler_mid_send();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return !net::is_connected(*other.rt->net, dialler.id()); }, 60s))
      << "the other side kept a silent session";
  std::this_thread::sleep_for(5s);
  ASSERT_TRUE(dialler_connected()) << "held, the dialler saw nothing yet";
  held.reset();
  // Generous for what takes milliseconds; the QUIC layer's own limit took several times the hold.
  EXPECT_TRUE(eventually([&] { return !dialler_connected(); }, 5s)) << "the old session outlived its silence";
  dial_and_see_the_file_arrive();
}

// The other side stops too before it has ended the session, so nothing comes back to the
// dialler when it is let go: no close, no reset. Each side ends the session once it has heard
// nothing for the limit, though the round trips measured across the hold would have kept the
// dialler's for minutes; the other one ends it as soon as it is let go in turn.
TEST_F(PausedRoad, EachSideEndsASessionItHearsNothingOnAtTheLimitWhateverTheRoundTripsSay) {
  hold_the_dialler_mid_send();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(8s);
  ASSERT_TRUE(net::is_connected(*other.rt->net, dialler.id())) << "the other side ended the session too soon";
  auto silent = std::make_unique<HeldEndpoint>(other);
  std::this_thread::sleep_for(12s);
  held.reset();
  EXPECT_TRUE(eventually([&] { return !dialler_connected(); }, net::kSilenceLimit + 10s))
      << "the dialler's old session outlived its silence";
  silent.reset();
  EXPECT_TRUE(eventually([&] { return !net::is_connected(*other.rt->net, dialler.id()); }, 5s))
      << "the other side's old session outlived its silence";
  dial_and_see_the_file_arrive();
}

}  // namespace
}  // namespace sk::runtime
