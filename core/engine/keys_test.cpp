#include "core/engine/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sk::keys {

void PrintTo(const KeyPair& p, std::ostream* os) { *os << int(p.code) << (p.down ? " down" : " up"); }

namespace {

using namespace sk::engine::code;

struct Step {
  std::uint8_t key;
  bool down;
  std::vector<KeyPair> out;
  bool show_apps = false;
};

struct Case {
  std::string name;
  KeyContext ctx;
  std::vector<Step> steps;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr KeyContext kWinToMac{false, false, kWindows, kMacOs};
constexpr KeyContext kWinToMacSwap{true, false, kWindows, kMacOs};
constexpr KeyContext kWinToMacTerminalSwap{true, true, kWindows, kMacOs};
constexpr KeyContext kWinToWin{false, false, kWindows, kWindows};
constexpr KeyContext kWinToUnknown{false, false, kWindows, kUnknownOs};
constexpr KeyContext kRemapOffCtx{false, false, kRemapOff, kMacOs};

KeyPair D(std::uint8_t k) { return {k, true}; }
KeyPair U(std::uint8_t k) { return {k, false}; }

class Translate : public ::testing::TestWithParam<Case> {};

TEST_P(Translate, SendsWhatTheDrivenComputerMustSee) {
  const Case& c = GetParam();
  KeyRemapper r;
  int i = 0;
  for (const Step& s : c.steps) {
    Translation t = translate_key(r, s.key, s.down, c.ctx);
    EXPECT_EQ(t.pairs, s.out) << "step " << i;
    EXPECT_EQ(t.show_apps, s.show_apps) << "step " << i;
    ++i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Translate,
    ::testing::Values(
        Case{"WordMoveOnMac", kWinToMac,
             {{ControlLeft, true, {D(ControlLeft)}},
              {ArrowLeft, true, {D(AltLeft), U(ControlLeft), D(ArrowLeft)}},
              {ArrowLeft, false, {U(ArrowLeft)}},
              {ControlLeft, false, {U(AltLeft)}}}},
        Case{"WordMoveKeepsShift", kWinToMac,
             {{ShiftLeft, true, {D(ShiftLeft)}},
              {ControlLeft, true, {D(ControlLeft)}},
              {ArrowLeft, true, {D(AltLeft), U(ControlLeft), D(ArrowLeft)}}}},
        Case{"HomeAlone", kWinToMac, {{Home, true, {D(MetaLeft), D(ArrowLeft)}}}},
        Case{"ControlHomeTakesTheLongerRule", kWinToMac,
             {{ControlLeft, true, {D(ControlLeft)}},
              {Home, true, {D(MetaLeft), U(ControlLeft), D(ArrowUp)}}}},
        Case{"AppSwitcher", kWinToMac,
             {{AltLeft, true, {D(AltLeft)}},
              {Tab, true, {D(MetaLeft), U(AltLeft), D(Tab)}},
              {Tab, false, {U(Tab)}},
              {Tab, true, {D(Tab)}},
              {Tab, false, {U(Tab)}},
              {Tab, true, {D(Tab)}},
              {Tab, false, {U(Tab)}},
              {AltLeft, false, {U(MetaLeft)}}}},
        Case{"ControlTabStays", kWinToMac,
             {{ControlLeft, true, {D(ControlLeft)}}, {Tab, true, {D(Tab)}}}},
        Case{"TerminalCopyNotSwapped", kWinToMacTerminalSwap,
             {{ControlLeft, true, {D(ControlLeft)}},
              {ShiftLeft, true, {D(ShiftLeft)}},
              {KeyC, true, {D(MetaLeft), U(ShiftLeft), U(ControlLeft), D(KeyC)}}}},
        Case{"SwapSends", kWinToMacSwap,
             {{ControlLeft, true, {D(MetaLeft)}}, {ControlLeft, false, {U(MetaLeft)}}}},
        Case{"LoneMetaShowsApps", kWinToMac,
             {{MetaLeft, true, {D(MetaLeft)}}, {MetaLeft, false, {U(MetaLeft)}, true}}},
        Case{"MetaWithKeyIsNoShowApps", kWinToMac,
             {{MetaLeft, true, {D(MetaLeft)}},
              {KeyE, true, {D(KeyE)}},
              {KeyE, false, {U(KeyE)}},
              {MetaLeft, false, {U(MetaLeft)}}}},
        Case{"NoRuleBetweenPcs", kWinToWin,
             {{ControlLeft, true, {D(ControlLeft)}}, {ArrowLeft, true, {D(ArrowLeft)}}}},
        Case{"NoRuleWithUnknown", kWinToUnknown, {{Home, true, {D(Home)}}}},
        Case{"NoRuleWhenRemapIsOff", kRemapOffCtx,
             {{MetaLeft, true, {D(MetaLeft)}}, {MetaLeft, false, {U(MetaLeft)}}}},
        Case{"ModifierRepeatSendsNothing", kWinToMac,
             {{ShiftLeft, true, {D(ShiftLeft)}}, {ShiftLeft, true, {}}}}),
    [](const auto& info) { return info.param.name; });

TEST(Translate, ASwappedKeyReleasesAsSentAfterTheSettingChanged) {
  KeyRemapper r;
  translate_key(r, ControlLeft, true, kWinToMacSwap);
  EXPECT_EQ(translate_key(r, ControlLeft, false, kWinToMac).pairs, std::vector<KeyPair>{U(MetaLeft)});
}

TEST(ReleaseAll, OrdinaryKeysFirstThenModifiers) {
  KeyRemapper r;
  translate_key(r, ControlLeft, true, kWinToWin);
  translate_key(r, KeyA, true, kWinToWin);
  EXPECT_EQ(release_all(r), (std::vector<KeyPair>{U(KeyA), U(ControlLeft)}));
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(r.held.empty());
  EXPECT_TRUE(release_all(r).empty());
}

TEST(SyncHeldModifiers, SeededModifiersGoDownSwapped) {
  KeyRemapper r;
  seed_held_modifiers(r, {ControlLeft, KeyA, ShiftLeft});
  EXPECT_EQ(sync_held_modifiers(r, kWinToMacSwap), (std::vector<KeyPair>{D(ShiftLeft), D(MetaLeft)}));
  // Nothing more to send the second time.
  EXPECT_TRUE(sync_held_modifiers(r, kWinToMacSwap).empty());
  // The seeded key releases as the key that was sent for it.
  EXPECT_EQ(translate_key(r, ControlLeft, false, kWinToMac).pairs, std::vector<KeyPair>{U(MetaLeft)});
}

}  // namespace
}  // namespace sk::keys
