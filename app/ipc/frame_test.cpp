#include "app/ipc/frame.h"

#include <gtest/gtest.h>

#include "app/ipc/hello.h"
#include "app/ipc/testing.h"

namespace sk::ipc {
namespace {

using testing::Pair;

std::string raw(Pair& p, std::size_t n) {
  std::string out(n, '\0');
  asio::read(p.b, asio::buffer(out));
  return out;
}

void send_raw(Pair& p, std::string_view bytes) { asio::write(p.a, asio::buffer(bytes.data(), bytes.size())); }

TEST(Frame, PiecesAreWrittenBehindOneLength) {
  Pair p;
  std::string kind(1, '\0');
  ASSERT_TRUE(p.run(write_ipc_frame(p.a, {kind, "{}"})).ok());
  EXPECT_EQ(raw(p, 7), std::string("\x00\x00\x00\x03\x00{}", 7));

  ASSERT_TRUE(p.run(write_ipc_frame(p.a, {})).ok());
  ASSERT_TRUE(p.run(write_ipc_frame(p.a, {"", ""})).ok());
  EXPECT_EQ(raw(p, 8), std::string(8, '\0'));

  ASSERT_TRUE(p.run(write_ipc_frame(p.a, {own_hello_text()})).ok());
  EXPECT_EQ(raw(p, 36), std::string("\x00\x00\x00\x20", 4) + R"({"ipc":3,"app_version":"0.1.13"})");
}

TEST(Frame, ReadsWhatWasWritten) {
  Pair p;
  std::string big(kMaxFrame, 'x');
  ASSERT_TRUE(p.run(write_ipc_frame(p.a, {"\x02" "a\n", "\x89P"})).ok());
  ASSERT_TRUE(p.run(write_ipc_frame(p.a, {})).ok());
  // The largest payload allowed, read while it is written.
  asio::co_spawn(p.io, write_ipc_frame(p.a, {big}), asio::detached);
  auto three = p.run([](Pair& p) -> asio::awaitable<std::vector<FrameRead>> {
    std::vector<FrameRead> out;
    for (int i = 0; i < 3; ++i) out.push_back(co_await read_ipc_frame(p.b));
    co_return out;
  }(p));
  for (auto& f : three) ASSERT_TRUE(f.ok() && f->has_value());
  EXPECT_EQ(*three[0].value(), "\x02" "a\n\x89P");
  EXPECT_EQ(*three[1].value(), "");
  EXPECT_EQ(three[2].value()->size(), kMaxFrame);
}

TEST(Frame, OverTheLimitIsRefusedBothWays) {
  Pair p;
  std::string over(kMaxFrame + 1, 'x');
  auto w = p.run(write_ipc_frame(p.a, {std::string_view(over).substr(0, 10), std::string_view(over).substr(10)}));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().to_string(), "a message of 4195329 bytes is over the limit");

  // The announced payload stays unread: the next bytes are still there.
  send_raw(p, std::string("\x00\x40\x04\x01", 4) + "rest");
  auto r = p.run(read_ipc_frame(p.b));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "a message of 4195329 bytes is over the limit");
  EXPECT_EQ(raw(p, 4), "rest");

  EXPECT_EQ(check_frame_total(0x100000000ull)->to_string(), "a message too long to frame");
  EXPECT_FALSE(check_frame_total(kMaxFrame).has_value());
}

TEST(Frame, EndsCleanlyOnlyBetweenFramesOrInsideTheLength) {
  struct Case {
    std::string bytes;
    bool clean;
  };
  for (const Case& c : {Case{"", true}, Case{std::string("\x00\x00", 2), true},
                        Case{std::string("\x00\x00\x00\x05" "ab", 6), false}}) {
    Pair p;
    send_raw(p, c.bytes);
    p.a.close();
    auto r = p.run(read_ipc_frame(p.b));
    if (c.clean) {
      ASSERT_TRUE(r.ok());
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_FALSE(r.ok());
    }
  }
}

}  // namespace
}  // namespace sk::ipc
