#include "core/protocol/generate_test.h"

#include <cmath>
#include <cstring>

namespace sk::protocol::testing {
namespace {

template <typename T>
T narrow(std::uint64_t v) {
  return static_cast<T>(v);
}

}  // namespace

std::uint64_t Generator::number() {
  int bits = static_cast<int>(rng_() % 65);
  return bits == 64 ? rng_() : rng_() & ((std::uint64_t{1} << bits) - 1);
}

std::string Generator::any_text(std::size_t max) {
  static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\t", "\n", "\x01", "\x1f",
                                       "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "{", "]", ","};
  std::string out;
  std::size_t n = below(max + 1);
  for (std::size_t i = 0; i < n; ++i) out += pieces[below(std::size(pieces))];
  return out;
}

std::string Generator::clean_name() {
  static const char* const pieces[] = {"a", "Q", "7", "-", "\xc3\xa9", "\xe2\x82\xac"};
  std::string out;
  std::size_t words = 1 + below(3);
  for (std::size_t w = 0; w < words; ++w) {
    if (w) out += ' ';
    std::size_t n = 1 + below(8);
    for (std::size_t i = 0; i < n; ++i) out += pieces[below(std::size(pieces))];
  }
  return out;
}

double Generator::place() {
  double d;
  do {
    std::uint64_t b = rng_();
    std::memcpy(&d, &b, 8);
  } while (!std::isfinite(d));
  return coin() ? d : static_cast<double>(static_cast<std::int32_t>(rng_())) / 4.0;
}

float Generator::place32() {
  float f;
  do {
    std::uint32_t b = static_cast<std::uint32_t>(rng_());
    std::memcpy(&f, &b, 4);
  } while (!std::isfinite(f));
  return f;
}

namespace {

struct Fill {
  Generator& g;

  template <typename T>
  std::optional<T> maybe(T v) {
    return g.coin() ? std::optional<T>(std::move(v)) : std::nullopt;
  }
  std::optional<std::string> relay() {
    return maybe(std::string(g.coin() ? "https://relay" : "http://r") + std::to_string(g.below(1000)) +
                 ".example.net" + (g.coin() ? "/path" : ""));
  }
  std::uint8_t u8() { return narrow<std::uint8_t>(g.u64()); }
  std::uint16_t u16() { return narrow<std::uint16_t>(g.number()); }
  std::uint32_t u32() { return narrow<std::uint32_t>(g.number()); }
  std::vector<std::string> texts() {
    std::vector<std::string> v(g.below(4));
    for (auto& s : v) s = g.any_text();
    return v;
  }

  RosterEntry roster_entry() { return {g.any_text(), g.clean_name(), relay(), g.number()}; }
  std::vector<RosterEntry> roster() {
    std::vector<RosterEntry> v(g.below(4));
    for (auto& e : v) e = roster_entry();
    return v;
  }
  ClipItem clip_item() {
    switch (g.below(3)) {
      case 0:
        return ClipItem::Image{g.coin() ? ClipImageFormat::Png : ClipImageFormat::Unknown, u32(), u32(), g.number(),
                               g.any_text(64)};
      case 1:
        return ClipItem::File{g.any_text(), g.number(), g.any_text(64), g.coin() ? g.any_text() : std::string()};
      default:
        return ClipItem::Rich{static_cast<ClipRichFormat>(g.below(3)), g.number(), g.any_text(64)};
    }
  }
  std::vector<ClipItem> clip_items() {
    std::vector<ClipItem> v(g.below(5));
    for (auto& i : v) i = clip_item();
    return v;
  }
  Bytes bytes() {
    Bytes b(g.below(40));
    for (auto& x : b) x = u8();
    return b;
  }
  std::string window_text() {
    // Already cut and cleaned: no control characters and no white space at the ends.
    std::string s = g.clean_name();
    return g.coin() ? s : std::string();
  }

  Monitor monitor() {
    Monitor m;
    m.name = g.clean_name();
    m.rect = {static_cast<std::int32_t>(g.below(2097153)) - 1048576,
              static_cast<std::int32_t>(g.below(2097153)) - 1048576, static_cast<std::int32_t>(g.below(65537)),
              static_cast<std::int32_t>(g.below(65537))};
    m.primary = g.coin();
    if (g.coin()) m.size_mm = SizeMm{u16(), u16()};
    static const float scales[] = {0.25f, 1.0f, 1.25f, 1.5f, 2.0f, 8.0f};
    m.scale = scales[g.below(std::size(scales))];
    if (g.coin()) m.shows = Shown{g.any_text(), u32()};
    return m;
  }
  std::vector<Monitor> monitors() {
    std::vector<Monitor> v(g.below(4));
    for (auto& m : v) m = monitor();
    return v;
  }
  DeviceInfo device() {
    DeviceInfo d;
    d.id = g.any_text();
    d.name = g.clean_name();
    d.os = static_cast<Os>(g.below(4));
    d.monitors = monitors();
    d.app_version = g.any_text();
    bool* flags[] = {&d.updates_when_asked, &d.mirroring,         &d.mirrors_relayed, &d.extending,
                     &d.takes_screen,       &d.wants_clipboard,   &d.accepts_input,   &d.rich_clipboard,
                     &d.long_text,          &d.compact_lanes,     &d.charging,        &d.laser,
                     &d.privacy,            &d.notifications,     &d.notification_icons, &d.windows,
                     &d.shares_internet,    &d.clipboard_off,     &d.copies_folders,  &d.takes_files,
                     &d.resumes_files};
    for (bool* f : flags) *f = g.coin();
    d.shared_screens = monitors();
    d.shape = g.number();
    d.keyboard_languages = texts();
    if (g.coin()) d.platform = std::string(g.coin() ? "Windows 11" : "macOS 14.2-beta");
    if (g.coin()) d.battery = static_cast<std::uint8_t>(g.below(101));
    d.wake.resize(g.below(4));
    for (auto& w : d.wake) {
      for (auto& b : w.mac) b = u8();
      if (g.coin()) w.broadcast = std::array<std::uint8_t, 4>{u8(), u8(), u8(), u8()};
      w.wired = g.coin();
    }
    return d;
  }
  Layout layout() {
    Layout l;
    l.updated_at = g.number();
    std::size_t n = g.below(4);
    for (std::size_t i = 0; i < n; ++i) {
      l.positions[g.any_text()] = {static_cast<std::int32_t>(g.below(2097153)) - 1048576,
                                   static_cast<std::int32_t>(g.below(2097153)) - 1048576};
    }
    return l;
  }
  Paths paths() {
    Paths p;
    p.relay = maybe(g.any_text());
    p.links.resize(g.below(4));
    for (auto& l : p.links) l = {g.any_text(), maybe(g.coin()), maybe(u32())};
    p.internet_via = maybe(g.any_text());
    p.watching = maybe(g.any_text());
    p.driving = maybe(g.any_text());
    p.watched_by = texts();
    p.driven_by = maybe(g.any_text());
    return p;
  }
};

}  // namespace

Message Generator::message(std::size_t index) {
  Fill f{*this};
  using M = Message;
  auto t = [&] { return any_text(); };
  switch (index) {
    case 0: return M::Hello{f.u16(), f.device(), f.relay(), f.maybe(t()), coin()};
    case 1: return M::Auth{coin()};
    case 2: return M::Ready{f.roster()};
    case 3: return M::Rejected{t()};
    case 4: return M::Roster{f.roster()};
    case 5: return M::Unpaired{t()};
    case 6: {
      std::vector<Forgotten> v(below(4));
      for (auto& e : v) e = {t(), number()};
      return M::Forgotten{v};
    }
    case 7: return M::DeviceInfo{f.device()};
    case 8: return M::Layout{f.layout()};
    case 9: return M::Enter{place(), place(), f.maybe(LockKeys{f.maybe(coin()), f.maybe(coin())}), number()};
    case 10: return M::Leave{};
    case 11: return M::PointerAt{t()};
    case 12: return M::MouseMove{place(), place(), number(), number()};
    case 13: return M::MouseRelMove{place(), place(), number()};
    case 14: return M::MouseButton{static_cast<MouseButton>(below(kMouseButtonCount)), coin()};
    case 15: return M::MouseWheel{place32(), place32()};
    case 16: return M::Key{static_cast<Key>(below(kKeyCount)), coin(), f.maybe(t())};
    case 17: return M::TypeText{t()};
    case 18: return M::ShowApps{};
    case 19: return M::SecureInput{f.maybe(t())};
    case 20: return M::Desk{static_cast<DeskKind>(below(3))};
    case 21: return M::TerminalInFront{coin()};
    case 22: return M::Clipboard{t()};
    case 23: return M::ClipboardOffer{number(), f.clip_items()};
    case 24: return M::ClipboardRequest{number(), f.u16()};
    case 25: return M::ClipboardDone{number(), f.u16()};
    case 26: return M::ClipboardCancel{number(), f.u16(), t(), f.maybe(coin())};
    case 27: return M::FileOffer{number(), f.clip_items()};
    case 28: return M::FileRequest{number(), f.u16()};
    case 29: return M::FileDone{number(), f.u16()};
    case 30: return M::FileCancel{number(), f.u16(), t(), f.maybe(coin())};
    case 31: return M::FileResume{number(), f.u16(), f.u32(), t()};
    case 32: return M::MirrorRequest{f.u32(), f.u32(), f.u32(), f.u8(), f.texts(), f.maybe(f.u16())};
    case 33: return M::MirrorStarted{f.u32(), f.u32(), f.u32(), f.u8(), t(), coin()};
    case 34: return M::MirrorPointer{f.u32(), f.maybe(Point{place(), place()}), number()};
    case 35: return M::MirrorStop{f.u32(), t(), f.maybe(coin())};
    case 36: return M::MirrorKeyframe{f.u32()};
    case 37: return M::MirrorTiming{f.u32(), f.maybe(f.u16()), f.maybe(f.u16()), f.u32(), f.u8()};
    case 38: return M::InputRequest{};
    case 39: return M::InputRefused{t()};
    case 40: return M::ExtendRequest{f.u32(), f.u32(), f.u16(), f.maybe(f.u16()), f.maybe(f.u16())};
    case 41: return M::ExtendReady{f.u32()};
    case 42: return M::ExtendRefused{t()};
    case 43: return M::ExtendInvite{};
    case 44: return M::Ring{coin()};
    case 45: return M::Wake{t()};
    case 46: return M::Laser{place(), place(), coin()};
    case 47: return M::PrivacyRequest{coin()};
    case 48: return M::PrivacyState{coin(), f.maybe(t())};
    case 49: return M::WindowsRequest{};
    case 50: {
      M::Windows w;
      w.windows.resize(below(4));
      for (auto& e : w.windows) e = {number(), f.window_text(), f.window_text(), coin(), coin(), f.maybe(t())};
      w.reason = f.maybe(t());
      w.icons.resize(below(3));
      for (auto& i : w.icons) i = {t(), f.bytes()};
      return w;
    }
    case 51: return M::RaiseWindow{number()};
    case 52: return M::Notification{t(), t(), t(), t(), number(), coin(), f.maybe(t())};
    case 53: return M::NotificationIcon{t(), f.bytes()};
    case 54: return M::NotificationGone{t()};
    case 55: return M::NotificationReply{t(), t()};
    case 56: return M::NotificationDismiss{t()};
    case 57: return M::CheckForUpdate{};
    case 58: return M::Ping{number()};
    case 59: return M::Pong{number()};
    default: return M::Paths{f.paths()};
  }
}

}  // namespace sk::protocol::testing
