#include "core/protocol/tunnel.h"

#include <gtest/gtest.h>

namespace sk::protocol {
namespace {

TEST(Tunnel, RequestsReadInEitherFormAndWriteHostThenPort) {
  EXPECT_EQ(encode_tunnel_request({"example.com", 443}), R"({"host":"example.com","port":443})");
  for (std::string_view text : {R"({"host":"example.com","port":443})",
                                R"( {"port":443,"extra":[1,[2]],"host":"example.com"} )", R"(["example.com",443])"}) {
    auto r = read_tunnel_request(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, (TunnelRequest{"example.com", 443}));
  }
}

TEST(Tunnel, RefusesBadRequests) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"host":"a"})", "missing field `port` at line 1 column 12"},
      {R"({})", "missing field `host` at line 1 column 2"},
      {R"({"host":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 24"},
      {R"(["a"])", "invalid length 1, expected struct TunnelRequest with 2 elements at line 1 column 5"},
      {R"("a")", "invalid type: string \"a\", expected struct TunnelRequest at line 1 column 3"},
      {R"({"host":"a","port":1} x)", "trailing characters at line 1 column 23"},
  };
  for (const auto& [text, error] : cases) {
    auto r = read_tunnel_request(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error);
  }
}

TEST(Tunnel, RepliesTakeDefaultsAndLeaveOutAnEmptyReason) {
  struct Case {
    std::string_view in;
    TunnelReply reply;
    std::string_view out;
  };
  const Case cases[] = {
      {R"({"ok":true})", {true, "", TunnelFailure::Other}, R"({"ok":true,"failure":"other"})"},
      {R"([true])", {true, "", TunnelFailure::Other}, R"({"ok":true,"failure":"other"})"},
      {R"({"ok":false,"reason":"took too long","failure":"timeout"})", {false, "took too long", TunnelFailure::Timeout},
       R"({"ok":false,"reason":"took too long","failure":"timeout"})"},
      {R"({"ok":false,"failure":"quantum"})", {false, "", TunnelFailure::Other}, R"({"ok":false,"failure":"other"})"},
      {R"({"ok":false,"failure":{"not_allowed":null}})", {false, "", TunnelFailure::NotAllowed},
       R"({"ok":false,"failure":"not_allowed"})"},
  };
  for (const auto& c : cases) {
    auto r = read_tunnel_reply(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.reply) << c.in;
    EXPECT_EQ(write_tunnel_reply(*r), c.out);
  }
  auto empty = read_tunnel_reply("[]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid length 0, expected struct TunnelReply with 3 elements at line 1 column 2");
}

TEST(Tunnel, DisplayNames) {
  EXPECT_EQ(fmt_tunnel_failure(TunnelFailure::NotAllowed), "NotAllowed");
  EXPECT_EQ(fmt_tunnel_failure(TunnelFailure::Other), "Other");
  EXPECT_EQ(fmt_stream_kind(StreamKind::Blobs), "Blobs");
  EXPECT_EQ(fmt_stream_kind(StreamKind::Probe), "Probe");
}

}  // namespace
}  // namespace sk::protocol
