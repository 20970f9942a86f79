#include "tests/e2e/journeys/air.h"

#include <chrono>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/session_bus.h"

namespace sk::e2e {
namespace {
// A beacon is read in pieces of this many bytes; a shorter one ends the read.
constexpr std::size_t kPiece = 22;
}  // namespace

Air::~Air() {
  stop_ = true;
  if (again_.joinable()) again_.join();
  fake_.reset();
  if (client_) sd_bus_flush_close_unref(client_);
}

std::string Air::start(Journey& j) {
  if (auto why = own_session_bus(j, "bluez", address_, client_); !why.empty()) return why;
  auto fake = bluez::testing::FakeBluez::start(address_);
  if (!fake) return "the fake BlueZ did not start on the journey's bus: " + fake.error().to_string();
  fake_ = std::move(*fake);
  // Real radios keep hearing a computer that keeps advertising; the fake shows each
  // advertisement once, so it is shown again while the journey runs.
  again_ = std::thread([this] {
    while (!stop_) {
      for (std::uint64_t a : fake_->advertisers()) fake_->advertise_again(a);
      for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  return {};
}

std::string Air::beacon_read_of(const std::string& name) const {
  for (std::uint64_t a : fake_->advertisers()) {
    if (fake_->reads_of(a) == 0) continue;
    std::string text;
    for (const auto& piece : fake_->pieces_of(a)) {
      text.append(piece.begin(), piece.end());
      if (piece.size() < kPiece) break;
    }
    if (text.find("\"name\":\"" + name + "\"") != std::string::npos) return text;
  }
  return {};
}

std::size_t Air::advertisements() const { return fake_ ? fake_->advertisers().size() : 0; }

}  // namespace sk::e2e
