// Clipboard copies from one runtime to another over real endpoints on loopback:
// formatted text, a picture and files are offered, fetched over the bulk stream
// and put on the other computer's clipboard; on two X displays, as other
// applications copy and paste them.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/clipboard/clipboard.h"
#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/loopback_testing.h"
#include "core/clipboard/png.h"
#include "core/config/files/test_dir.h"
#include "core/transfer/hash.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/x11/testing/clipboard_app.h"
#include "platform/x11/testing/xvfb.h"

namespace sk::runtime {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

std::optional<std::string> note(Runtime& rt) { return snapshot_view(rt).clipboard; }

std::string hash_of(const fs::path& p) {
  auto h = transfer::content_hash(p);
  return h ? h->hash : std::string("unreadable: ") + p.string();
}

// A picture that does not shrink to nothing, so it travels in many chunks.
platform::ClipboardPicture picture(std::uint32_t w, std::uint32_t h) {
  platform::ClipboardPicture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t noise = 7;
  for (std::size_t i = 0; i < p.rgba.size(); ++i) {
    noise = noise * 1103515245 + 12345;
    p.rgba[i] = (i % 4 == 3) ? 0xff : std::uint8_t((i / 4) % 251 + ((noise >> 28) & 3));
  }
  return p;
}

TEST(ClipboardRoad, FormattedTextPicturesAndFilesArriveWhole) {
  auto board_a = std::make_shared<sim::SimClipboard>();
  auto board_b = std::make_shared<sim::SimClipboard>();
  testing::LoopbackPair pair(board_a, board_b);
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;

  board_a->copy({.text = "bold words", .html = "<b>bold</b> words"});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] { return board_b->content().html == "<b>bold</b> words"; }, 20s));
  EXPECT_EQ(board_b->content().text, "bold words");

  const auto pic = picture(3000, 2000);
  board_a->copy({.picture = pic});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] { return note(*b.rt) == "Image from Alpha ready to paste"; }, 30s))
      << note(*b.rt).value_or("(none)");
  EXPECT_EQ(board_b->content().picture, pic);

  const fs::path src = a.dir.path() / "copied";
  fs::create_directories(src / "Trip" / "day 1");
  sk::testing::write_text(src / "one.txt", "first");
  sk::testing::write_text(src / "two.txt", "second");
  sk::testing::write_text(src / "Trip" / "day 1" / "beach.jpg", std::string(300'000, 'b'));
  board_a->copy({.files = std::vector<std::string>{(src / "one.txt").string(), (src / "two.txt").string(),
                                                   (src / "Trip").string()}});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] { return note(*b.rt) == "3 files from Alpha ready to paste"; }, 30s))
      << note(*b.rt).value_or("(none)");
  auto files = *board_b->content().files;
  ASSERT_EQ(files.size(), 3u);
  const fs::path staged = fs::path(files[0]).parent_path();
  EXPECT_EQ(fs::path(files[1]).parent_path(), staged);
  EXPECT_EQ(fs::path(files[2]), staged / "Trip" / "day 1" / "beach.jpg");
  EXPECT_EQ(hash_of(files[0]), hash_of(src / "one.txt"));
  EXPECT_EQ(hash_of(files[2]), hash_of(src / "Trip" / "day 1" / "beach.jpg"));
}

// The reason of the first skipped or failed entry of that direction in the computer's clip history.
std::optional<std::string> refused_clip(Runtime& rt, ui::ClipDirection direction) {
  for (const ui::ClipEntry& e : snapshot_view(rt).clip_history) {
    if (e.direction != direction) continue;
    if (const auto* s = std::get_if<ui::clip_state::skipped>(&e.state)) return s->reason;
    if (const auto* f = std::get_if<ui::clip_state::failed>(&e.state)) return f->reason;
  }
  return std::nullopt;
}

// Bravo's limit is not Alpha's: Alpha reads that the limit it ran into is set on Bravo, while
// Bravo's own history speaks of its Settings as its own.
TEST(ClipboardRoad, AFileOverTheReceiversLimitNamesTheReceiversSettings) {
  auto board_a = std::make_shared<sim::SimClipboard>();
  auto board_b = std::make_shared<sim::SimClipboard>();
  testing::LoopbackPair pair(board_a, board_b);
  ASSERT_TRUE(pair.connect());
  {
    std::lock_guard lock(pair.b->rt->config_mu);
    pair.b->rt->config.max_clipboard_mb = 1;
  }
  const fs::path big = pair.a->dir.path() / "big.bin";
  sk::testing::write_text(big, std::string(2 << 20, 'x'));
  board_a->copy({.files = std::vector<std::string>{big.string()}});
  apply_request(*pair.a->rt, ipc::req::SendClipboard{pair.b->id()});
  const std::string alphas =
      "Bravo gave up on it: 2.0 MB is over the 1.0 MB limit set in Settings \u2192 Clipboard on Bravo";
  EXPECT_TRUE(eventually([&] { return refused_clip(*pair.a->rt, ui::ClipDirection::out) == alphas; }, 30s))
      << refused_clip(*pair.a->rt, ui::ClipDirection::out).value_or("(none)");
  const std::string bravos = "2.0 MB is over the 1.0 MB limit set in Settings \u2192 Clipboard";
  EXPECT_TRUE(eventually([&] { return refused_clip(*pair.b->rt, ui::ClipDirection::in) == bravos; }, 30s))
      << refused_clip(*pair.b->rt, ui::ClipDirection::in).value_or("(none)");
}

TEST(ClipboardRoad, FromOneDesktopToAnother) {
  auto xa = x11::testing::Xvfb::start();
  auto xb = x11::testing::Xvfb::start();
  if (!xa || !xb) GTEST_SKIP() << "no Xvfb: " << (xa ? xb.error() : xa.error()).to_string();
  testing::LoopbackPair pair(clipboard::open_system_clipboard(xa->display(), false),
                             clipboard::open_system_clipboard(xb->display(), false));
  x11::testing::ClipboardApp copier(xa->display()), paster(xb->display());
  ASSERT_TRUE(pair.connect());
  auto& a = *pair.a;
  auto& b = *pair.b;
  auto pasted = [&](const char* target, const std::string& want) {
    return eventually([&] {
      auto got = paster.convert(target);
      return got && got->data == want;
    }, 30s);
  };

  copier.own({{"UTF8_STRING", {"UTF8_STRING", "bold"}}, {"text/html", {"text/html", "<b>bold</b>"}}});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(pasted("text/html", platform::wrap_html("<b>bold</b>")));
  EXPECT_EQ(platform::unwrap_html(paster.convert("text/html")->data), "<b>bold</b>");
  EXPECT_EQ(paster.convert("UTF8_STRING")->data, "bold");

  // Long text is offered and fetched, and goes to a paster on B in pieces; the
  // paster is one more clipboard client, which takes pieces as applications do.
  auto big_paster = clipboard::open_system_clipboard(xb->display(), false);
  const std::string long_text(900'000, 'w');
  copier.own({{"UTF8_STRING", {"UTF8_STRING", long_text}}});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] {
    auto t = big_paster->read_text();
    return t && *t == long_text;
  }, 30s));

  const auto pic = picture(3000, 2000);
  auto png = clipboard::encode_png_rgba(pic.width, pic.height, pic.rgba);
  ASSERT_TRUE(png);
  copier.own({{"image/png", {"image/png", std::string(png->begin(), png->end())}}});
  apply_request(*a.rt, ipc::req::SendClipboard{b.id()});
  ASSERT_TRUE(eventually([&] { return note(*b.rt) == "Image from Alpha ready to paste"; }, 60s))
      << note(*b.rt).value_or("(none)");
  auto got = big_paster->read_picture();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->rgba, pic.rgba);
}

}  // namespace
}  // namespace sk::runtime
