// A phone's screen watched in the main window: the line that asks the phone to
// let this computer tap and type on it, and what shows while its picture has
// not come.
#include <gtest/gtest.h>

#include "app/window/app_testing.h"

namespace sk::window {
namespace {

using testing::AppTest;

const std::string kPhone = "pppppppppppppppppppppp";
// The tests tell the states apart by these two texts: the offer while no ask is waiting, the other
// while one is.
constexpr const char* kOffer = "To tap and type here, turn on Let computers use this phone in Skerrivale on the phone.";
constexpr const char* kAsked =
    "Asked Pixel to let this computer tap and type on it. Its owner turns that on in Skerrivale on the phone.";

// A phone beside this computer, connected, which agreed to show its screen
// (the status names it with a plan) but not yet to be tapped on.
ui::View watched_phone(bool mirrors) {
  ui::View v = testing::settled_view();
  v.status.screen_decode = ui::capture::Ready{};
  DeviceInfo p;
  p.id = kPhone;
  p.name = "Pixel";
  p.os = Os::Linux;
  // The one thing that varies: whether the phone says it mirrors its screen. The plan below is set
  // in both cases.
  p.mirroring = mirrors;
  testing::add_connected(v, p, 5);
  v.status.watching = ui::Watching{};
  v.status.watching->peer = kPhone;
  v.status.watching->plan = video::MirrorPlan{1080, 2400, 30, 0};
  return v;
}

// Keeps the View as a member so that changes made through show add up over a test: what one call
// sets stays set in the next until it is put back.
struct WatchedPhone : AppTest {
  ui::View v;
  // The person watches the phone from its card; `in` gives the picture, if any.
  void watch(const ui::View& view, InProcessPtr in = nullptr) {
    v = view;
    make(v, std::move(in));
    frame();
    // Goes in through the card's button as a person would, so a real Watch request is sent as
    // well. The further frame after the page check lets the watched page be drawn before a test
    // reads it.
    ASSERT_TRUE(rec.click("Watch"));
    frame();
    ASSERT_EQ(app->main().page, ui::Page::WatchedScreen);
    frame();
  }
  void show(const std::function<void(ui::View&)>& change) {
    change(v);
    // Publishes a copy, so changing v later cannot alter a snapshot the window already holds.
    core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
    frame();
  }
};

TEST_F(WatchedPhone, NoAskOffersToAskAndTheClickSendsOneAskInput) {
  watch(watched_phone(true));
  EXPECT_TRUE(rec.has(kOffer));
  ASSERT_TRUE(rec.click("Ask on the phone"));
  frame();
  auto asks = sent_of<ipc::req::AskInput>();
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0]->value, kPhone);
  // The one Watch comes from the click in watch(); asking for input must not start watching a
  // second time.
  EXPECT_EQ(sent_of<ipc::req::Watch>().size(), 1u);
}

TEST_F(WatchedPhone, AnAskWaitsSeventyFiveSecondsThenTheOfferComesBack) {
  watch(watched_phone(true));
  // Both sides of the limit: an ask exactly 75,000 ms old still waits, and one millisecond more
  // brings the offer back.
  show([&](ui::View& n) { n.status.input_asks[kPhone] = ui::InputAsk{now_ms - 75'000, std::nullopt}; });
  EXPECT_TRUE(rec.has(kAsked));
  EXPECT_FALSE(rec.has("Ask on the phone")) << "no second ask while it waits";
  EXPECT_FALSE(rec.has(kOffer));
  show([&](ui::View& n) { n.status.input_asks[kPhone] = ui::InputAsk{now_ms - 75'001, std::nullopt}; });
  EXPECT_FALSE(rec.has(kAsked));
  EXPECT_TRUE(rec.has(kOffer));
  EXPECT_TRUE(rec.has("Ask on the phone"));
}

TEST_F(WatchedPhone, ARefusalShowsItsWordsAndAskAgainEvenWhenItHasNone) {
  watch(watched_phone(true));
  // The empty text is a refusal too, because the value is present. A check on the words instead
  // would leave the person waiting with no way to ask again.
  for (const char* refusal : {"the phone's owner said no", ""}) {
    show([&](ui::View& n) { n.status.input_asks[kPhone] = ui::InputAsk{now_ms, std::string(refusal)}; });
    if (*refusal) {
      EXPECT_TRUE(rec.has("The phone's owner said no"));
    }
    EXPECT_FALSE(rec.has(kAsked));
    ASSERT_TRUE(rec.click("Ask again")) << "refusal '" << refusal << "'";
    frame();
  }
  // One ask from each of the two passes.
  EXPECT_EQ(sent_of<ipc::req::AskInput>().size(), 2u);
}

TEST_F(WatchedPhone, TheAgreedScreenIsAskedForAndAPhoneThatMirrorsNothingNeedsItsOwner) {
  for (bool mirrors : {true, false}) {
    // Builds the window anew for each value, so nothing from the first pass carries over.
    watch(watched_phone(mirrors));
    EXPECT_TRUE(rec.has("Asking Pixel for its screen")) << "mirroring " << mirrors;
    EXPECT_FALSE(rec.has("Not watching anything."));
    EXPECT_EQ(rec.has("Its owner has to allow this on the phone."), !mirrors);
  }
}

TEST_F(WatchedPhone, TheLineStandsAboveThePhonesPicture) {
  auto in = std::make_shared<InProcess>();
  // The buffer must match the size given with it: 108 by 240 pixels at four bytes each make
  // 103,680 bytes.
  auto picture = std::make_shared<const video::DecodedPicture>(
      video::RgbaPicture{std::vector<std::uint8_t>(108 * 240 * 4, 0x30), 108, 240});
  // Captures the shared pointer by value, which keeps the picture alive as long as the callback.
  in->latest_picture = [picture] { return std::pair<core::PicturePtr, std::uint64_t>{picture, 1}; };
  watch(watched_phone(true), in);
  const ui::ItemRecord* line = rec.find(kOffer);
  ASSERT_TRUE(line);
  const ui::Shape* drawn = nullptr;
  for (const ui::Shape& s : rec.shapes())
    if (s.kind == ui::Shape::Image && s.text.starts_with("watched-screen")) drawn = &s;
  ASSERT_TRUE(drawn) << "the picture shows";
  // Compares the picture's top edge with the line's bottom edge; they may touch but not overlap.
  // The click that follows shows that the button still works with a picture on the page.
  EXPECT_GE(drawn->rect.min.y, line->rect.max.y) << "below the line";
  ASSERT_TRUE(rec.click("Ask on the phone"));
  frame();
  EXPECT_EQ(sent_of<ipc::req::AskInput>().size(), 1u);
}

TEST_F(WatchedPhone, NoLineForAComputerThatCanBeDrivenOrAScreenNotYetAgreed) {
  watch(watched_phone(true));
  ASSERT_TRUE(rec.has(kOffer));
  show([](ui::View& n) { n.engine.peers[kPhone].accepts_input = true; });
  EXPECT_FALSE(rec.has(kOffer)) << "it takes input already";
  show([](ui::View& n) {
    // Puts back what the previous step changed. Otherwise accepts_input would go on hiding the
    // line, and the missing plan would not be tested.
    n.engine.peers[kPhone].accepts_input = false;
    n.status.watching->plan.reset();
  });
  EXPECT_FALSE(rec.has(kOffer)) << "no plan yet";
}

}  // namespace
}  // namespace sk::window
