/*
 * Checks which lines and buttons the phone strip shows for an ask's age and refusal, and that its
 * buttons raise the caller's flag. The strip is drawn into a Recorder at a fixed time, so the
 * limit can be tested to the millisecond.
 */
#include "app/pages/frame/phone_strip.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"
#include "app/ui/theme.h"

namespace sk::ui {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;
const std::string kPhone = "phone";
const std::string kName = "Pixel";
const std::string kWaiting =
    "Asked Pixel to let this computer tap and type on it. Its owner turns that on in Skerrivale on the phone.";
const std::string kOffer = "To tap and type here, turn on Let computers use this phone in Skerrivale on the phone.";

// Keeps the view and the flag from one draw to the next, so a test can click, draw again and read
// the flag.
struct Strip {
  Recorder rec;
  View v;
  bool clicked = false;
  void draw() {
    rec.frame([&](Ui& ui) { phone_control_strip(ui, {v, kPhone, clicked, kName}, kNow); });
  }
  // The texts in the order drawn, so a comparison also catches extra lines.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& i : rec.items()) out.push_back(i.text);
    return out;
  }
};

TEST(PhoneControlStrip, WaitsSeventyFiveSecondsThenOffersAgain) {
  struct Case {
    std::optional<std::uint64_t> asked_ago;  // none: no entry
    std::optional<std::string> refused;
    std::vector<std::string> shown;
  } cases[] = {
      {std::nullopt, std::nullopt, {kOffer, "Ask on the phone"}},
      {0, std::nullopt, {kWaiting}},
      {75'000, std::nullopt, {kWaiting}},
      {75'001, std::nullopt, {kOffer, "Ask on the phone"}},
      {75'001, std::string("not now"), {"Not now", "Ask again"}},
      {0, std::string(""), {"", "Ask again"}},
  };
  for (const auto& c : cases) {
    Strip s;
    // Without an age the map stays empty, which is the state before anything was asked. An empty
    // refusal text still counts as refused.
    if (c.asked_ago) s.v.status.input_asks[kPhone] = InputAsk{kNow - *c.asked_ago, c.refused};
    s.draw();
    EXPECT_EQ(s.texts(), c.shown) << (c.asked_ago ? *c.asked_ago : 0);
  }
  Strip later;
  // Stamped 5 seconds ahead of the strip's clock, which a plain unsigned subtraction would turn
  // into an expired ask.
  later.v.status.input_asks[kPhone] = InputAsk{kNow + 5'000, std::nullopt};
  later.draw();
  EXPECT_EQ(later.texts(), std::vector<std::string>{kWaiting}) << "asked after now counts as just asked";
}

TEST(PhoneControlStrip, EitherButtonSetsTheFlag) {
  theme::set_light(true);
  Strip s;
  s.draw();
  ASSERT_TRUE(s.rec.click("Ask on the phone"));
  s.draw();
  EXPECT_TRUE(s.clicked);
  // Cleared by hand, because the strip only ever sets it; otherwise the second button would pass
  // on the first one's click.
  s.clicked = false;
  s.v.status.input_asks[kPhone] = InputAsk{kNow, std::string("the owner said no")};
  s.draw();
  // Found under its capitalised text, as the strip raises the first letter of the reason.
  EXPECT_EQ(s.rec.find("The owner said no")->color, theme::e(12));
  ASSERT_TRUE(s.rec.click("Ask again"));
  s.draw();
  EXPECT_TRUE(s.clicked);
}

TEST(ScreenWaitLine, NamesTheComputerAndTheOwnersPart) {
  Recorder rec;
  rec.frame([&](Ui& ui) { screen_wait_line(ui, "Pixel", false); });
  EXPECT_TRUE(rec.has("Asking Pixel for its screen"));
  EXPECT_FALSE(rec.has("Its owner has to allow this on the phone."));
  rec.frame([&](Ui& ui) { screen_wait_line(ui, "Pixel", true); });
  EXPECT_TRUE(rec.has("Its owner has to allow this on the phone."));
}

}  // namespace
}  // namespace sk::ui
