// The Name field of "This computer" on Alder's Settings page. A name typed with spaces
// round it reaches Birch's list without them while the field still has the keyboard and
// keeps what was typed; left, the field shows the name trimmed. Emptied and left, the
// field shows the name again and nothing is sent. A name longer than 64 characters
// stops at 64, in the field, the settings file and Birch's layout map.

#include <string>

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kHint = "Shown on your other computers and in the layout.";
const char* const kName = "Aspen";
const char* const kLong = "Aspen grove by the long river where the herons wait among the reeds";
constexpr std::size_t kMost = 64;

const Find kField = in_row("Name", "field");

std::optional<std::string> shown_name(const Person& p) {
  auto d = p.drawn();
  auto f = d ? kField(*d) : std::nullopt;
  if (!f) return std::nullopt;
  return f->text;
}

std::optional<std::string> saved_name(const Person& p) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find("device_name") : nullptr;
  if (!v || !v->if_string()) return std::nullopt;
  return *v->if_string();
}

std::string quoted_or_nothing(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "nothing"; }

// A click on the row's caption takes the keyboard from the field, as a person leaves it.
std::string leave(Person& a) {
  return press(a, "the caption \"Name\"", any_item("Name", "label", Part::Page), [](const Drawn& d) {
    auto f = kField(d);
    return f && !f->selected;
  });
}

std::string on_birch(Journey& j, const std::string& name, const std::string& after) {
  if (!wait_drawn(j.b, [&](const Drawn& d) { return listed_connected(d, name); }, kWait))
    return "Birch's list never showed \"" + name + "\" under Connected " + after;
  std::optional<std::string> saved;
  if (!wait_until([&] { return (saved = saved_name(j.a)) == name; }, kWait))
    return "config.json's device_name holds " + quoted_or_nothing(saved) + " " + after;
  return {};
}

std::string this_computer(Journey& j) {
  Person& a = j.a;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings"); !why.empty()) return why;
  if (auto why = scroll_to(a, "the Name field", kField); !why.empty()) return why;
  if (auto d = a.drawn(); !d || !shows_text(*d, kHint))
    return std::string("under the Name field Alder's window does not say \"") + kHint + "\"";
  if (shown_name(a) != a.name) return "the Name field shows " + quoted_or_nothing(shown_name(a)) + " rather than Alder";

  const std::string spaced = std::string("  ") + kName + "  ";
  if (auto why = type_into(a, "the Name field", kField, spaced); !why.empty()) return why;
  if (auto why = on_birch(j, kName, "while \"" + spaced + "\" stood in Alder's Name field"); !why.empty()) return why;
  if (shown_name(a) != spaced)
    return "while it has the keyboard, the Name field shows " + quoted_or_nothing(shown_name(a)) + " rather than \"" +
           spaced + "\" as typed";
  j.say("\"" + spaced + "\" typed: Birch's list shows " + kName + " while the field keeps the spaces");
  if (auto why = leave(a); !why.empty()) return why;
  if (!wait_until([&] { return shown_name(a) == kName; }, kWait))
    return "left, the Name field shows " + quoted_or_nothing(shown_name(a)) + " rather than " + kName;
  j.say(std::string("the field left: it shows ") + kName);

  if (auto why = type_into(a, "the Name field", kField, ""); !why.empty()) return why;
  if (!wait_until([&] { return shown_name(a) == std::string(); }, kWait))
    return "the Name field shows " + quoted_or_nothing(shown_name(a)) + " after it was emptied";
  if (auto why = leave(a); !why.empty()) return why;
  if (!wait_until([&] { return shown_name(a) == kName; }, kWait))
    return "emptied and left, the Name field shows " + quoted_or_nothing(shown_name(a)) + " rather than " + kName;
  if (auto why = on_birch(j, kName, "after the Name field was emptied"); !why.empty()) return why;
  j.say(std::string("emptied and left: the field shows ") + kName + " again, and so do config.json and Birch");

  const std::string cut = std::string(kLong).substr(0, kMost);
  if (auto why = type_into(a, "the Name field", kField, kLong); !why.empty()) return why;
  if (!wait_until([&] { return shown_name(a) == cut; }, kWait))
    return "after " + std::to_string(std::string(kLong).size()) + " characters were typed, the Name field shows " +
           quoted_or_nothing(shown_name(a)) + " rather than their first " + std::to_string(kMost);
  if (auto why = leave(a); !why.empty()) return why;
  // Birch's layout map names it whole; its list card shortens it to the card's width.
  auto named = [&](const Drawn& d) {
    if (!on_layout_map(d, j.b.name, cut)) return false;
    for (const DrawnItem& it : d.items)
      if (it.kind == "label" && in_part(d, it, Part::Side) && it.text.size() > 3 &&
          it.text.compare(it.text.size() - 3, 3, "\u2026") == 0 && cut.rfind(it.text.substr(0, it.text.size() - 3), 0) == 0)
        return true;
    return false;
  };
  if (!wait_drawn(j.b, named, kWait))
    return "Birch's layout map and list never named Alder \"" + cut + "\" after a longer name was typed";
  std::optional<std::string> saved;
  if (!wait_until([&] { return (saved = saved_name(a)) == cut; }, kWait))
    return "after a longer name was typed, config.json's device_name holds " + quoted_or_nothing(saved);
  j.say("a name of " + std::to_string(std::string(kLong).size()) + " characters stops at " + std::to_string(kMost) +
        ": \"" + cut + "\" in the field, config.json and Birch's layout map, shortened on its list");
  return {};
}

const bool registered = add_journey("this_computer", this_computer);

}  // namespace
}  // namespace sk::e2e
