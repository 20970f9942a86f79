#include "platform/x11/clipboard.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <thread>

#include "core/base/log.h"
#include "platform/x11/display.h"
#include "platform/x11/testing/clipboard_app.h"
#include "platform/x11/testing/xvfb.h"

// Last: Xlib's macros (None, Bool, Status) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sk::x11 {
namespace {

using FakeApp = testing::ClipboardApp;

constexpr std::uint64_t kLargestItem = 64ull << 20;  // the settings' default

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = testing::Xvfb::start();
    if (!x) GTEST_SKIP() << "no Xvfb: " << x.error().to_string();
    xvfb_.emplace(std::move(*x));
    a_ = std::move(*X11Clipboard::open(xvfb_->display(), kLargestItem));
    // A fake decoder: the "PNG" is 4 bytes of one pixel after a 4-byte tag.
    b_ = std::move(*X11Clipboard::open(
        xvfb_->display(), kLargestItem,
        [](const std::vector<std::uint8_t>& png) -> Result<platform::ClipboardPicture> {
          if (png.size() != 8) return Error("not a picture");
          return platform::ClipboardPicture{1, 1, {png.begin() + 4, png.end()}};
        }));
    app_.emplace(xvfb_->display());
  }
  void TearDown() override {
    app_.reset();
    a_.reset();
    b_.reset();
  }

  std::optional<testing::Xvfb> xvfb_;
  std::unique_ptr<X11Clipboard> a_, b_;
  std::optional<FakeApp> app_;
};

TEST_F(X11ClipboardTest, TextCopiedOnOnePastesOnTheOther) {
  const auto before = b_->change_count();
  ASSERT_TRUE(a_->write_text("Grüße aus A"));
  EXPECT_GT(b_->change_count(), before);
  EXPECT_EQ(*b_->read_text(), "Grüße aus A");
  EXPECT_EQ(*a_->read_text(), "Grüße aus A");
  EXPECT_FALSE(b_->read_html());
  EXPECT_FALSE(b_->marked_private());
  EXPECT_EQ(app_->convert("text/plain;charset=utf-8")->data, "Grüße aus A");
  auto utf8 = app_->convert("UTF8_STRING");
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->type, "UTF8_STRING");
  auto t = app_->targets();
  for (const char* want : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8"}) {
    EXPECT_NE(std::find(t.begin(), t.end(), want), t.end()) << want;
  }
  EXPECT_EQ(app_->convert("TIMESTAMP")->type, "INTEGER");
  EXPECT_FALSE(app_->convert("text/html"));
}

TEST_F(X11ClipboardTest, HtmlReadsBackUnchangedOnceUnwrapped) {
  ASSERT_TRUE(a_->write_html("<b>Grüße</b>", "Grüße"));
  auto html = b_->read_html();
  ASSERT_TRUE(html) << html.error().to_string();
  EXPECT_EQ(platform::unwrap_html(*html), "<b>Grüße</b>");
  EXPECT_EQ(*b_->read_text(), "Grüße");
}

TEST_F(X11ClipboardTest, FilesAndPictures) {
  const std::vector<std::string> paths = {"/tmp/a b/Photos", "/tmp/ü.txt"};
  ASSERT_TRUE(a_->write_files(paths));
  EXPECT_EQ(*b_->read_files(), paths);
  EXPECT_EQ(app_->convert("x-special/gnome-copied-files")->data.substr(0, 5), "copy\n");
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 9, 8, 7, 255};
  ASSERT_TRUE(a_->write_picture({1, 1, {9, 8, 7, 255}}, png));
  EXPECT_FALSE(b_->read_files());
  auto picture = b_->read_picture();
  ASSERT_TRUE(picture) << picture.error().to_string();
  EXPECT_EQ(*picture, (platform::ClipboardPicture{1, 1, {9, 8, 7, 255}}));
  EXPECT_FALSE(a_->read_picture());  // opened without a decoder
  auto got = app_->convert("image/png");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, std::string(png.begin(), png.end()));
}

TEST_F(X11ClipboardTest, LargeDataGoesInPiecesBothWays) {
  std::string text(900000, 'a');
  for (std::size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('b' + i % 20);
  ASSERT_TRUE(a_->write_text(text));
  auto got = b_->read_text();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, text);
  // Back the other way, larger, with the sender's piece boundaries falling mid-byte-run.
  std::string html(20'000'003, 'h');
  html[262144] = 'x';
  html[html.size() - 1] = 'z';
  ASSERT_TRUE(b_->write_html(html, "short"));
  auto back = a_->read_html();
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(platform::unwrap_html(*back), html);
  EXPECT_EQ(*a_->read_text(), "short");
}

TEST_F(X11ClipboardTest, TransfersInPiecesThatStopHalfWayFail) {
  // A paster that takes the announcement and never deletes it again: the sender
  // gives up on it and still serves the next one.
  ASSERT_TRUE(a_->write_text(std::string(600000, 't')));
  auto announced = app_->convert("UTF8_STRING");
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->type, "INCR");
  EXPECT_EQ(b_->read_text()->size(), 600000u);
  // An owner that announces pieces and sends none.
  app_->own({{"text/html", {"INCR", std::string(8, '\x10')}}});
  auto html = b_->read_html();
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(), "the clipboard's owner stopped sending text/html after 0 bytes");
}

// Any program on the display can offer pieces without end: a read stops at the
// largest item, the program's later pieces stay out, and the next copy reads whole.
TEST_F(X11ClipboardTest, PiecesPastTheLargestItemAreDropped) {
  constexpr std::uint64_t kCap = 1 << 20;
  constexpr std::size_t kPiece = 65536;
  auto opened = X11Clipboard::open(xvfb_->display(), kCap);
  ASSERT_TRUE(opened);
  auto& small = **opened;
  log::Capture logged("warn");
  auto warnings = [&] { return logged.count(" WARN "); };
  const std::string too_large =
      "the clipboard's text/html is larger than the largest item allowed (1048576 bytes)";

  app_->own({{"text/html", {"text/html", std::string(6 << 20, 'h'), kPiece}}});
  auto html = small.read_html();
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(), too_large);
  EXPECT_LE(small.most_held_in_pieces(), kCap);
  // Pieces stopped being taken: at most the one past the cap and one more for its delete.
  EXPECT_LE(app_->sent_in_pieces(), kCap + 2 * kPiece);
  EXPECT_EQ(warnings(), 1u) << logged.text();
  EXPECT_FALSE(small.read_html());  // the same copy again: the same answer, no second line
  EXPECT_EQ(warnings(), 1u);

  // Text is not read again in its other form.
  app_->own({{"UTF8_STRING", {"UTF8_STRING", std::string(2 << 20, 't'), kPiece}},
             {"text/plain;charset=utf-8", {"text/plain;charset=utf-8", std::string(2 << 20, 't'), kPiece}}});
  auto text = small.read_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "the clipboard's UTF8_STRING is larger than the largest item allowed (1048576 bytes)");
  EXPECT_EQ(warnings(), 2u);

  // The next copies read whole, while the first owner may still be sending.
  ASSERT_TRUE(a_->write_text("after"));
  EXPECT_EQ(*small.read_text(), "after");
  app_->own({{"text/html", {"text/html", std::string(kCap, 'k'), kPiece}}});
  html = small.read_html();
  ASSERT_TRUE(html) << html.error().to_string();
  EXPECT_EQ(*html, std::string(kCap, 'k'));
  // Whole in one property is held to the same cap.
  app_->own({{"text/html", {"text/html", std::string(kCap + 1, 'o')}}});
  html = small.read_html();
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(), too_large);
  EXPECT_EQ(warnings(), 3u);
}

TEST_F(X11ClipboardTest, AnotherApplicationsCopyReplacesOursAndIsReadOnlyAfterAChange) {
  ASSERT_TRUE(a_->write_text("ours"));
  app_->own({{"UTF8_STRING", {"UTF8_STRING", "one"}}});
  EXPECT_EQ(*a_->read_text(), "one");
  EXPECT_EQ(*b_->read_text(), "one");
  app_->own({{"UTF8_STRING", {"UTF8_STRING", "two"}}});
  EXPECT_EQ(*b_->read_text(), "two");
  EXPECT_EQ(*b_->read_text(), "two");
}

TEST_F(X11ClipboardTest, PrivateMark) {
  app_->own({{"UTF8_STRING", {"UTF8_STRING", "pw"}},
             {"x-kde-passwordManagerHint", {"x-kde-passwordManagerHint", "secret"}}});
  EXPECT_TRUE(b_->marked_private());
  app_->own({{"UTF8_STRING", {"UTF8_STRING", "pw"}},
             {"x-kde-passwordManagerHint", {"x-kde-passwordManagerHint", "other"}}});
  EXPECT_FALSE(b_->marked_private());
}

// A password manager slow to list its formats keeps its copy here. No owner, and an
// owner that answers without a list, mark nothing.
TEST_F(X11ClipboardTest, AnOwnerThatDoesNotListItsFormatsInTimeKeepsItsCopyPrivate) {
  log::Capture logged("info");
  const std::string line = "did not answer for its list of formats in time";
  struct Case {
    const char* what;
    std::optional<bool> answering;  // none: nobody owns the clipboard
    bool lists = true;
    bool is_private;
    std::size_t lines;  // said so far
  };
  const Case cases[] = {
      {"no owner", std::nullopt, true, false, 0},
      {"an owner that refuses its list", true, false, false, 0},
      {"an owner that never answers", false, true, true, 1},
      {"the next copy of one that never answers", false, true, true, 2},
      {"an owner that answers", true, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.answering) {
      std::map<std::string, FakeApp::Item> items = {{"UTF8_STRING", {"UTF8_STRING", "pw"}}};
      if (!c.lists) items["TARGETS"] = {.refused = true};
      app_->own(std::move(items), *c.answering);
    }
    EXPECT_EQ(b_->marked_private(), c.is_private);
    EXPECT_EQ(b_->marked_private(), c.is_private);  // the watch's next look at the same copy
    EXPECT_EQ(logged.count(line), c.lines) << logged.text();
  }
}

TEST_F(X11ClipboardTest, BadOwnersGiveFailures) {
  app_->own({{"UTF8_STRING", {"STRING", "latin"}},
             {"text/uri-list", {"text/uri-list", "http://x/y\r\nfile://host/z\r\n"}}});
  auto text = b_->read_text();
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "the clipboard has no text/plain;charset=utf-8");
  EXPECT_FALSE(b_->read_files());
  app_->own({{"UTF8_STRING", {"UTF8_STRING", "never"}}}, /*answering=*/false);
  auto silent = b_->read_html();
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "the clipboard's owner did not answer for text/html");
  // The connection still serves after the silent owner.
  ASSERT_TRUE(a_->write_text("after"));
  EXPECT_EQ(*b_->read_text(), "after");
}

}  // namespace
}  // namespace sk::x11
