// Internet through B. Both people switch "Show features in Labs" on in Settings; B's
// lets others use its connection, and A picks Birch under "Send my traffic through".
// A request through the proxy address A's Settings give reaches a web server on the
// third computer, which only B can reach. Then B opens a port under "Open a port", A
// adds a forward to it through Birch in the forwards editor, and a request to that
// forward's port on A reaches a server on B's loopback. A second forward, with the third
// computer's address under "To", reaches the web server there.

#include <unistd.h>

#include <regex>

#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kLabs = "Show features in Labs";
const char* const kShare = "Let other computers use this computer's internet connection";
const char* const kOwn = "This computer's own connection";
// The web server behind B, and the one on B's loopback the forward leads to.
constexpr int kBehindPort = 8080;
constexpr int kLoopbackPort = 5901;
constexpr int kListenPort = 15901;

bool setting_is(const Person& p, const char* key, bool want) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find(key) : nullptr;
  return v && v->if_bool() && *v->if_bool() == want;
}

// Clicks the switch until it shows on, and waits for the settings file to say so.
std::string switch_on(Person& p, const std::string& label, const char* key) {
  const Find sw = any_item(label, "switch", Part::Page);
  if (auto why = scroll_to(p, "the switch \"" + label + "\"", sw); !why.empty()) return why;
  auto on = [&](const Drawn& d) {
    auto it = sw(d);
    return it && it->selected;
  };
  if (auto why = press(p, "the switch \"" + label + "\"", sw, on); !why.empty()) return why;
  if (!wait_until([&] { return setting_is(p, key, true); }, kWait))
    return p.name + "'s \"" + label + "\" shows on, but config.json's " + key + " is not true";
  return {};
}

// The address the Internet connection section says programs can be given as a proxy.
std::optional<std::string> proxy_address(const Drawn& d) {
  static const std::regex shown("can be given (127\\.0\\.0\\.1:[0-9]+)");
  for (const DrawnItem& it : d.items) {
    std::smatch m;
    if (it.kind == "label" && std::regex_search(it.text, m, shown)) return m[1].str();
  }
  return std::nullopt;
}

std::string fetch(Journey& j, const std::string& name, const std::string& curl_args, std::string& body) {
  std::string why;
  auto got = run_to_end(j, name, j.args().in_a + " curl -sS --max-time 20 " + curl_args, 30s, why);
  if (!got) return why;
  body = *got;
  return {};
}

std::string internet(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string tag = std::to_string(::getpid());
  const std::string behind_body = "the computer behind Birch answers " + tag + "\n";
  const std::string loopback_body = "Birch's own port answers " + tag + "\n";
  if (auto why = serve_page(j, "behind-b", j.args().in_c, kAddressC, kBehindPort, behind_body); !why.empty())
    return why;
  if (auto why = serve_page(j, "b-loopback", j.args().in_b, "127.0.0.1", kLoopbackPort, loopback_body); !why.empty())
    return why;
  const std::string behind_url = "http://" + std::string(kAddressC) + ":" + std::to_string(kBehindPort) + "/page.txt";
  {
    // Before anything is shared, the third computer is out of A's reach.
    std::string why;
    if (run_to_end(j, "a-alone", j.args().in_a + " curl -sS --max-time 3 " + behind_url, 10s, why))
      return "Alder reaches the computer behind Birch without going through Birch";
  }

  if (auto why = j.start_paired("SKERRIVALE_TAB=settings", "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  for (Person* p : {&a, &b})
    if (auto why = switch_on(*p, kLabs, "labs"); !why.empty()) return why;
  for (Person* p : {&a, &b})
    if (!wait_for(*p, any_item("Internet connection", "button", Part::Page), kWait))
      return "with Labs on, " + p->name + "'s Settings show no \"Internet connection\" section";
  j.say("Labs switched on in both windows, and both show the Internet connection section");

  if (auto why = switch_on(b, kShare, "share_internet"); !why.empty()) return why;
  if (!wait_for(b, item("Nothing is coming through right now", "label", Part::Page), kWait))
    return "with its connection shared, Birch's window does not say \"Nothing is coming through right now\"";
  // A's drop-down still reads its own connection, and the hint that nobody offers one goes.
  const std::string offered = "No computer is offering its connection yet.";
  auto on_offer = [&](const Drawn& d) {
    auto face = in_row("Send my traffic through", "button")(d);
    return face && face->text == kOwn && !shows_text(d, offered, true);
  };
  if (!wait_drawn(a, on_offer, kWait))
    return "Alder's window still says no computer is offering its connection after Birch shared it";
  if (auto why = choose_in_row(a, "Send my traffic through", b.name); !why.empty()) return why;
  auto through = [&](const Drawn& d) { return shows_text(d, "Through " + b.name + " \u00B7 ", true); };
  if (!wait_drawn(a, through, kWait))
    return "Alder's window never said its traffic goes through Birch";
  if (auto s = settings_of(a); !s || !s->find("internet_via") || !s->find("internet_via")->if_string())
    return "Alder's config.json names no computer under internet_via";
  j.say("Birch shares its connection and Alder's traffic goes through Birch");

  auto shown = a.drawn();
  auto proxy = shown ? proxy_address(*shown) : std::nullopt;
  if (!proxy) return "Alder's Internet connection section gives no proxy address to give programs";
  auto port_field = shown ? in_row("Proxy port", "field")(*shown) : std::nullopt;
  if (!port_field || proxy->substr(proxy->find(':') + 1) != port_field->text)
    return "Alder's \"Proxy port\" field does not hold the port of " + *proxy;
  // The hint offers the address as an HTTP and as a SOCKS5 proxy: both carry a request.
  std::string body;
  for (const auto& [name, how] : {std::pair{"HTTP", "-x http://"}, std::pair{"SOCKS5", "--socks5-hostname "}}) {
    const std::string as = std::string(name) + " proxy at " + *proxy;
    if (auto why = fetch(j, std::string("through-") + name, how + *proxy + " " + behind_url, body); !why.empty())
      return "a request through Alder's " + as + " did not reach the computer behind Birch: " + why;
    if (body != behind_body)
      return "through Alder's " + as + " the computer behind Birch answered \"" + body + "\" rather than its page";
  }
  // The route line counts what went through.
  const std::string none = " \u00B7 0 B sent, 0 B received";
  auto counted = [&](const Drawn& d) {
    for (const DrawnItem& it : d.items)
      if (it.kind == "label" && it.text.rfind("Through " + b.name + " \u00B7 ", 0) == 0)
        return it.text.find(none) == std::string::npos;
    return false;
  };
  if (!wait_drawn(a, counted, kWait)) return "Alder's route line still counts nothing sent or received through Birch";
  j.say("a request through Alder's proxy at " + *proxy + ", as HTTP and as SOCKS5, got the page of the computer " +
        "behind Birch, and the route line counts the bytes");

  // B opens a port for paired computers.
  const std::string port = std::to_string(kLoopbackPort);
  if (auto why = open_port(b, kLoopbackPort); !why.empty()) return why;
  j.say("Birch opened port " + port + " under \"Open a port\"");

  // A forwards a port of its own to it, through Birch.
  const std::string listen = std::to_string(kListenPort);
  const std::string title = "localhost:" + listen + " \u2192 " + b.name + ":" + port;
  if (auto why = add_forward(a, kListenPort, b.name, kLoopbackPort); !why.empty()) return why;
  j.say("Alder added the forward " + title + " in the editor, and it listens");

  if (auto why = fetch(j, "through-forward", "http://127.0.0.1:" + listen + "/page.txt", body); !why.empty())
    return "a request to Alder's port " + listen + " did not reach Birch's port " + port + ": " + why;
  if (body != loopback_body)
    return "Alder's port " + listen + " answered \"" + body + "\" rather than the page on Birch's port " + port;
  j.say("a request to Alder's port " + listen + " got the page on Birch's own port " + port);

  // "To" names the place as Birch sees it: the computer behind Birch, through its shared connection.
  const std::string listen_behind = std::to_string(kListenPort + 1), behind_port = std::to_string(kBehindPort);
  const Find listen_field = in_row("Listen on port", "field");
  // The port's field follows the host's, after the ":" between them.
  const Find port_of_host = in_row(":", "field");
  const Find add = item("Add port forward", "button", Part::Page);
  if (auto why = type_into(a, "the field \"Listen on port\"", listen_field, listen_behind); !why.empty()) return why;
  const Find to_field = in_row("To", "field");
  if (auto why = type_into(a, "the field \"To\"", to_field, kAddressC); !why.empty()) return why;
  if (auto why = type_into(a, "the port after \"To\"", port_of_host, behind_port); !why.empty()) return why;
  auto through_now = a.drawn() ? in_row("Through", "button")(*a.drawn()) : std::nullopt;
  if (!through_now || through_now->text != b.name) return "Alder's forward editor no longer has Birch under \"Through\"";
  const std::string behind_title =
      "localhost:" + listen_behind + " \u2192 " + kAddressC + ":" + behind_port + " through " + b.name;
  if (auto why = press(a, "\"Add port forward\"", add, [&](const Drawn& d) { return shows_text(d, behind_title); });
      !why.empty())
    return why;
  auto both_listen = [](const Drawn& d) {
    int n = 0;
    for (const DrawnItem& it : d.items) n += it.kind == "label" && it.text.rfind("Listening", 0) == 0;
    return n == 2;
  };
  if (!wait_drawn(a, both_listen, kWait)) return "Alder's forward " + behind_title + " never said it is listening";
  j.say("Alder added the forward " + behind_title + " with " + kAddressC + " under \"To\", and it listens");
  if (auto why = fetch(j, "through-forward-to", "http://127.0.0.1:" + listen_behind + "/page.txt", body); !why.empty())
    return "a request to Alder's port " + listen_behind + " did not reach the computer behind Birch: " + why;
  if (body != behind_body)
    return "Alder's port " + listen_behind + " answered \"" + body + "\" rather than the page behind Birch";
  j.say("a request to Alder's port " + listen_behind + " got the page of the computer behind Birch, at " + kAddressC +
        ":" + behind_port);

  // Back to its own connection: the route line through Birch goes, and so does the choice kept.
  if (auto why = choose_in_row(a, "Send my traffic through", kOwn); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return !through(d); }, kWait))
    return "with \"" + std::string(kOwn) + "\" chosen, Alder's window still says its traffic goes through Birch";
  if (!wait_until(
          [&] {
            auto s = settings_of(a);
            return s && !(s->find("internet_via") && s->find("internet_via")->if_string());
          },
          kWait))
    return "with \"" + std::string(kOwn) + "\" chosen, Alder's config.json still names a computer under internet_via";
  j.say("\"" + std::string(kOwn) + "\" chosen again: Alder's window no longer routes through Birch, and config.json "
        "names no computer");
  return {};
}

const bool registered = add_journey("internet", internet);

}  // namespace
}  // namespace sk::e2e
