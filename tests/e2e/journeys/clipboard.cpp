// The clipboard follows the pointer. A text copied on A by an application of the
// journey's own pastes on B byte for byte once the pointer crossed, and so does a
// picture, pixel for pixel; once B's program restarted, the same picture goes again
// with the next crossing, though nothing new was copied. With "Share clipboard" switched off in B's Settings, A's
// "Send the clipboard" on B's card is disabled and says why. After "Pause for 15
// minutes" in A's Settings the next copy stays on A when the pointer crosses; after
// "Resume now" it goes with the next crossing.

#include "core/clipboard/png.h"
#include "tests/e2e/journeys/cards.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/pointer.h"
#include "tests/e2e/journeys/x_clipboard.h"

namespace sk::e2e {

std::string text_pastes(const std::string& display, const std::string& text) {
  std::string last;
  if (wait_until(
          [&] {
            auto p = paste(display, "UTF8_STRING");
            last = p ? "\"" + p->bytes + "\"" : "no text";
            return p && p->bytes == text;
          },
          kWait))
    return {};
  return "the text \"" + text + "\" copied on Alder never pasted on Birch (pasting there gives " + last + ")";
}

namespace {

const char* const kSend = "Send the clipboard";

std::map<std::string, std::string> as_text(const std::string& text) {
  return {{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}};
}

// A picture a person might copy: bands of colour over a gradient, some see-through.
clipboard::RgbaImage picture() {
  clipboard::RgbaImage img{240, 160, {}};
  img.rgba.resize(std::size_t(img.width) * img.height * 4);
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      std::uint8_t* p = &img.rgba[(std::size_t(y) * img.width + x) * 4];
      p[0] = std::uint8_t(x * 255 / img.width);
      p[1] = std::uint8_t((y / 20) % 2 ? 200 : 40);
      p[2] = std::uint8_t((x + y) * 3);
      p[3] = std::uint8_t(x < 40 ? 128 : 255);
    }
  return img;
}

std::string picture_pastes(const std::string& display, const clipboard::RgbaImage& copied) {
  std::string last = "nothing";
  if (wait_until(
          [&] {
            auto p = paste(display, "image/png");
            if (!p) return false;
            auto img = clipboard::decode_png_rgba(
                std::span(reinterpret_cast<const std::uint8_t*>(p->bytes.data()), p->bytes.size()));
            if (!img) {
              last = "an image/png that does not decode (" + img.error().message() + ")";
              return false;
            }
            last = "a picture of " + std::to_string(img->width) + "x" + std::to_string(img->height);
            if (img->width != copied.width || img->height != copied.height) return false;
            if (img->rgba != copied.rgba) {
              last += " with other pixels";
              return false;
            }
            return true;
          },
          kWait))
    return {};
  return "the picture copied on Alder never pasted on Birch (pasting a picture there gives " + last + ")";
}

// The settings file's share_clipboard, as the person's last click left it.
std::string clipboard_shared_becomes(Person& p, bool on) {
  const std::string what = "\"Share clipboard\" in " + p.name + "'s Settings";
  const Find sw = any_item("Share clipboard", "switch", Part::Page);
  auto saved = [&] {
    auto s = settings_of(p);
    const json::Value* v = s ? s->find("share_clipboard") : nullptr;
    return v && v->if_bool() && *v->if_bool() == on;
  };
  if (auto why = scroll_to(p, what, sw); !why.empty()) return why;
  if (auto why = press(p, what, sw, [&](const Drawn&) { return saved(); }); !why.empty()) return why;
  return {};
}

// Waits, with the card's menu open, for "Send the clipboard" to be enabled or
// disabled; a disabled one must say `reason` (a prefix) when the pointer rests on it.
std::string send_item_is(Person& p, const std::string& name, bool enabled, const std::string& reason) {
  if (auto why = open_card_menu(p, name); !why.empty()) return why;
  const Find send = any_item(kSend, "menu item", Part::Any);
  std::optional<DrawnItem> last;
  const bool held = wait_drawn(
      p,
      [&](const Drawn& d) {
        last = send(d);
        return last && last->enabled == enabled;
      },
      kWait);
  std::string why;
  if (!last) why = p.name + "'s menu for " + name + " has no \"" + kSend + "\"";
  else if (!held)
    why = "\"" + std::string(kSend) + "\" for " + name + " in " + p.name + "'s window stays " +
          (enabled ? "disabled" : "enabled") + (last->hover.empty() ? "" : " (\"" + last->hover + "\")");
  else if (!enabled)
    why = rest_on(p, "the disabled \"" + std::string(kSend) + "\" for " + name, send, reason, true);
  if (auto closed = close_menu(p); !closed.empty() && why.empty()) return closed;
  return why;
}

// "HH:MM", the local time `minutes` from `from`, as the window writes the end of a pause.
std::string clock_after(std::chrono::system_clock::time_point from, int minutes) {
  const std::time_t t = std::chrono::system_clock::to_time_t(from + std::chrono::minutes(minutes));
  std::tm local{};
  localtime_r(&t, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

// The pause's end as the disabled "Send the clipboard" for that computer says it, between
// clicks at `before` and `after`: why it is not `minutes` later, or empty.
std::string paused_for(Person& p, const std::string& name, int minutes, std::chrono::system_clock::time_point before,
                       std::chrono::system_clock::time_point after) {
  const std::string prefix = "Clipboard sharing is paused here until ";
  if (auto why = send_item_is(p, name, false, prefix); !why.empty()) return why;
  if (auto why = open_card_menu(p, name); !why.empty()) return why;
  auto send = wait_for(p, any_item(kSend, "menu item", Part::Any), kWait);
  const std::string hover = send ? send->hover : std::string();
  if (auto closed = close_menu(p); !closed.empty()) return closed;
  const std::string until = hover.rfind(prefix, 0) == 0 ? hover.substr(prefix.size()) : hover;
  if (until != clock_after(before, minutes) && until != clock_after(after, minutes))
    return "the pause runs until \"" + until + "\" rather than " + clock_after(after, minutes) + ", " +
           std::to_string(minutes) + " minutes on";
  return {};
}

// Ends B's program and starts it again from the settings it keeps; done once each
// window shows the other under Connected again.
std::string restart(Person& b, Person& a, const std::string& env) {
  b.stop();
  if (!wait_drawn(a, [&](const Drawn& d) { return !listed_connected(d, b.name); }, kWait))
    return "Alder's window still shows Birch under Connected after Birch's program ended";
  b.start_with(env);
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
    if (!wait_drawn(*p, [&](const Drawn& d) { return listed_connected(d, other->name); }, kWait))
      return p->name + "'s window does not show " + other->name + " under Connected after Birch restarted";
  return {};
}

std::string clipboard(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string da = j.args().display_a, db = j.args().display_b;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings", "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  auto copier = Copier::open(da);
  if (!copier) return "cannot open " + da + " for an application that copies";

  // The clipboard follows the pointer: what is copied on A is there to paste once
  // the pointer is on B.
  const std::string text = "Gr\u00fc\u00dfe aus Alder \u2014 a line copied there, \u263a";
  if (auto why = copier->copy(as_text(text)); !why.empty()) return why;
  if (auto why = cross_to_b(a, b); !why.empty()) return why;
  if (auto why = text_pastes(db, text); !why.empty()) return why;
  if (auto why = come_home(a, b); !why.empty()) return why;
  j.say("a text copied on Alder pastes on Birch byte for byte once the pointer went over");

  const clipboard::RgbaImage img = picture();
  auto png = clipboard::encode_png_rgba(img.width, img.height, img.rgba);
  if (!png) return "the journey's picture does not encode: " + png.error().message();
  if (auto why = copier->copy({{"image/png", std::string(png->begin(), png->end())}}); !why.empty()) return why;
  if (auto why = cross_to_b(a, b); !why.empty()) return why;
  if (auto why = picture_pastes(db, img); !why.empty()) return why;
  const auto arrived = std::chrono::steady_clock::now();
  if (auto why = come_home(a, b); !why.empty()) return why;
  j.say("a picture copied on Alder pastes on Birch pixel for pixel once the pointer went over");

  // Birch restarted holds nothing of what it was sent. Alder keeps an offer that was taken
  // for two minutes; within them, with nothing new copied, the next crossing offers the
  // same picture again.
  if (auto why = restart(b, a, "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  if (paste(db, "image/png"))
    return "Birch's clipboard still holds a picture after its program restarted, so this step cannot tell";
  if (std::chrono::steady_clock::now() - arrived > 100s)
    return "Birch took more than 100 s to come back after the picture arrived, too near the two minutes for this "
           "step to tell";
  if (auto why = cross_to_b(a, b); !why.empty()) return "after Birch restarted, " + why;
  if (auto why = picture_pastes(db, img); !why.empty()) return "after Birch restarted, " + why;
  if (auto why = come_home(a, b); !why.empty()) return why;
  j.say("after Birch restarted, the same picture goes with the next crossing and pastes there again");

  if (auto why = clipboard_shared_becomes(b, false); !why.empty()) return why;
  if (auto why = send_item_is(a, b.name, false, "Clipboard sharing is off on Birch"); !why.empty()) return why;
  j.say("with \"Share clipboard\" off in Birch's Settings, Alder's \"Send the clipboard\" for Birch is disabled and "
        "says \"Clipboard sharing is off on Birch\"");
  if (auto why = clipboard_shared_becomes(b, true); !why.empty()) return why;
  if (auto why = send_item_is(a, b.name, true, {}); !why.empty()) return "with sharing on again on Birch, " + why;

  const Find pause = item("Pause for 15 minutes", "button", Part::Page);
  const Find resume = item("Resume now", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Pause for 15 minutes\"", pause); !why.empty()) return why;
  auto clicked = std::chrono::system_clock::now();
  if (auto why = press(a, "\"Pause for 15 minutes\"", pause, [&](const Drawn& d) { return shows(d, resume); });
      !why.empty())
    return why;
  if (auto why = paused_for(a, b.name, 15, clicked, std::chrono::system_clock::now()); !why.empty()) return why;
  const std::string held_back = "copied on Alder while its clipboard was paused";
  if (auto why = copier->copy(as_text(held_back)); !why.empty()) return why;
  if (auto why = cross_to_b(a, b); !why.empty()) return why;
  // A copy that goes is there within a second or two of the crossing; give it a few.
  std::this_thread::sleep_for(3s);
  if (auto p = paste(db, "UTF8_STRING"); p && p->bytes == held_back)
    return "the text copied on Alder while its clipboard was paused for 15 minutes pasted on Birch";
  if (auto why = come_home(a, b); !why.empty()) return why;
  j.say("after \"Pause for 15 minutes\", the next copy on Alder stays there when the pointer goes over");

  if (auto why = scroll_to(a, "\"Resume now\"", resume); !why.empty()) return why;
  if (auto why = press(a, "\"Resume now\"", resume, [&](const Drawn& d) { return shows(d, pause); }); !why.empty())
    return why;
  if (auto why = cross_to_b(a, b); !why.empty()) return "after \"Resume now\", " + why;
  if (auto why = text_pastes(db, held_back); !why.empty()) return "after \"Resume now\", " + why;
  if (auto why = come_home(a, b); !why.empty()) return why;
  j.say("after \"Resume now\" that copy goes with the pointer and pastes on Birch");

  const Find hour = item("Pause for an hour", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Pause for an hour\"", hour); !why.empty()) return why;
  clicked = std::chrono::system_clock::now();
  if (auto why = press(a, "\"Pause for an hour\"", hour, [&](const Drawn& d) { return shows(d, resume); }); !why.empty())
    return why;
  if (auto why = paused_for(a, b.name, 60, clicked, std::chrono::system_clock::now()); !why.empty()) return why;
  if (auto why = scroll_to(a, "\"Resume now\"", resume); !why.empty()) return why;
  if (auto why = press(a, "\"Resume now\"", resume, [&](const Drawn& d) { return shows(d, hour); }); !why.empty())
    return why;
  if (auto why = send_item_is(a, b.name, true, {}); !why.empty()) return "after \"Resume now\", " + why;
  j.say("\"Pause for 15 minutes\" and \"Pause for an hour\" pause it until 15 and 60 minutes on, as the disabled "
        "\"Send the clipboard\" says; \"Resume now\" enables it again");
  return {};
}

const bool registered = add_journey("clipboard", clipboard);

}  // namespace
}  // namespace sk::e2e
