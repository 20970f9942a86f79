#include "app/pages/computers/card_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/opener/opener.h"

namespace sk::ui {
namespace {
namespace req = ipc::req;

TEST(CardActions, EachSlotSendsItsRequestOnce) {
  struct Case {
    std::function<void(CardActions&)> fill;
    ipc::Request sent;
  } cases[] = {
      {[](CardActions& a) { a.route_internet = std::optional<std::string>("b"); }, req::RouteInternet{"b"}},
      {[](CardActions& a) { a.route_internet = std::optional<std::string>(); }, req::RouteInternet{std::nullopt}},
      {[](CardActions& a) { a.ring = std::pair{std::string("b"), true}; }, req::RingPeer{"b", true}},
      {[](CardActions& a) { a.ctrl_alt_del = "b"; }, req::SendCtrlAltDel{"b"}},
      {[](CardActions& a) { a.send_clipboard = "b"; }, req::SendClipboard{"b"}},
      {[](CardActions& a) { a.unpair = std::pair{std::string("b"), ipc::ForgetScope::Everywhere}; },
       req::Unpair{"b", ipc::ForgetScope::Everywhere}},
      {[](CardActions& a) { a.ask_update = "b"; }, req::AskToUpdate{"b"}},
      {[](CardActions& a) { a.invite_extend = "b"; }, req::InviteExtend{"b"}},
      {[](CardActions& a) { a.ask_input = "b"; }, req::AskInput{"b"}},
      {[](CardActions& a) { a.wake = "b"; }, req::Wake{"b"}},
      {[](CardActions& a) { a.pair = "b"; }, req::RequestPairing{"b"}},
      {[](CardActions& a) { a.cancel_pending = "b"; }, req::CancelPending{"b"}},
  };
  for (const auto& c : cases) {
    CardActions a;
    // Written twice, as a card measured and then drawn would: still one request.
    c.fill(a);
    c.fill(a);
    std::optional<std::string> forget;
    CardEffects out;
    apply_card_actions(a, forget, out);
    ASSERT_EQ(out.requests.size(), 1u);
    EXPECT_EQ(out.requests[0], c.sent);
    EXPECT_FALSE(out.watch || out.new_screen || out.send_files_to || out.map_focus || out.show_network_map);
  }
}

TEST(CardActions, SeveralSlotsInOneFrameGoInOneFixedOrder) {
  CardActions a;
  a.cancel_pending = "k";
  a.invite_extend = "m";
  a.ask_input = "l";
  a.pair = "j";
  a.send_clipboard = "i";
  a.test_link = "h";
  a.route_internet = std::optional<std::string>("g");
  a.ask_update = "f";
  a.wake = "e";
  a.ctrl_alt_del = "d";
  a.ring = std::pair{std::string("c"), false};
  a.unpair = std::pair{std::string("b"), ipc::ForgetScope::Here};
  std::optional<std::string> forget;
  CardEffects out;
  apply_card_actions(a, forget, out);
  EXPECT_EQ(out.requests,
            (std::vector<ipc::Request>{req::Unpair{"b", ipc::ForgetScope::Here}, req::RingPeer{"c", false},
                                       req::SendCtrlAltDel{"d"}, req::Wake{"e"}, req::AskToUpdate{"f"},
                                       req::RouteInternet{"g"}, req::TestLink{"h"}, req::SendClipboard{"i"},
                                       req::RequestPairing{"j"}, req::CancelPending{"k"}, req::AskInput{"l"},
                                       req::InviteExtend{"m"}}));
}

TEST(CardActions, WindowStateSlots) {
  std::optional<std::string> forget = "kept";
  CardEffects none;
  apply_card_actions({}, forget, none);
  EXPECT_TRUE(none.requests.empty());
  EXPECT_EQ(forget, "kept") << "an empty frame leaves the confirmation as it was";

  CardActions a;
  a.test_link = "b";
  a.send_files_to = "c";
  a.watch = std::pair{std::string("d"), 2u};
  CardEffects out;
  apply_card_actions(a, forget, out);
  EXPECT_EQ(out.requests, (std::vector<ipc::Request>{req::TestLink{"b"}}))
      << "watching goes through the window, which knows what it shows already";
  EXPECT_EQ(out.map_focus, "b");
  EXPECT_TRUE(out.show_network_map);
  EXPECT_EQ(out.send_files_to, "c") << "no request until files are chosen";
  EXPECT_EQ(out.watch, (std::pair<std::string, std::uint32_t>{"d", 2}));

  CardActions extend;
  extend.new_screen = "d";
  CardEffects ext;
  apply_card_actions(extend, forget, ext);
  EXPECT_TRUE(ext.requests.empty());
  EXPECT_EQ(ext.new_screen, "d");

  // "Forget…" then "Keep it": opens, then closes; nothing is sent.
  CardActions open, close;
  open.forget = std::optional<std::string>("b");
  close.forget = std::optional<std::string>();
  CardEffects e1, e2;
  apply_card_actions(open, forget, e1);
  EXPECT_EQ(forget, "b");
  apply_card_actions(close, forget, e2);
  EXPECT_FALSE(forget);
  EXPECT_TRUE(e1.requests.empty() && e2.requests.empty());
}

TEST(CardActions, ForgetTargetOnlyForATrustedRow) {
  View v;
  Row trusted, stranger;
  trusted.id = "t";
  trusted.trust = Trust::ByHand;
  stranger.id = "s";
  v.rows = {trusted, stranger};
  for (auto [target, kept] : {std::pair{"t", true}, std::pair{"s", false}, std::pair{"gone", false}}) {
    std::optional<std::string> t = std::string(target);
    keep_forget_target(t, v);
    EXPECT_EQ(t.has_value(), kept) << target;
  }
}

// The file chooser's failure is kept for the computer that was asked about until its next try; a try that
// picks files sends them, and one cancelled sends nothing.
TEST(CardActions, ChoosingFilesToSendKeepsWhyTheChooserFailed) {
  FakePicker picker;
  std::map<std::string, std::string> errors;
  picker.fail = true;
  EXPECT_EQ(choose_files_to_send(&picker, "b", "Birch", errors), std::nullopt);
  EXPECT_EQ(errors, (std::map<std::string, std::string>{{"b", "Could not choose files to send: the picker failed"}}));
  EXPECT_EQ(picker.titles, std::vector<std::string>{"Send files to Birch"});
  EXPECT_EQ(choose_files_to_send(nullptr, "c", "Cedar", errors), std::nullopt);
  EXPECT_EQ(errors["c"], "Could not choose files to send: this window has no file chooser");

  picker.fail = false;
  EXPECT_EQ(choose_files_to_send(&picker, "b", "Birch", errors), std::nullopt) << "cancelled";
  EXPECT_EQ(errors.count("b"), 0u);
  picker.answer = {"/tmp/a.txt"};
  auto r = choose_files_to_send(&picker, "b", "Birch", errors);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ipc::Request(req::SendFiles{"b", {"/tmp/a.txt"}}));
  EXPECT_EQ(errors.size(), 1u) << "Cedar's stays";
}

}  // namespace
}  // namespace sk::ui
