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

// A web server with one page, started in a namespace by `in`. It takes the target in
// absolute form too, as every HTTP/1.1 server must: a proxy passes it on so.
const char* const kServer = R"(import http.server, sys, urllib.parse
address, port, page = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], "rb").read()
class One(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        found = urllib.parse.urlsplit(self.path).path == "/page.txt"
        self.send_response(200 if found else 404)
        body = page if found else b"no such page\n"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer((address, port), One)
print("listening on", address, port, flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
)";

// Done once the server says it listens.
std::string serve_page(Journey& j, const std::string& name, const std::string& in, const std::string& address, int port,
                       const std::string& body) {
  const std::string script = j.args().run + "/page-server.py";
  sk::testing::write_text(script, kServer);
  const std::string page = j.args().run + "/" + name + ".txt";
  sk::testing::write_text(page, body);
  Program& server = j.spawn(
      name, in + " python3 " + quoted(script) + " " + address + " " + std::to_string(port) + " " + quoted(page));
  if (!wait_line(server, "listening on", kWait))
    return "the web server at " + address + ":" + std::to_string(port) + " never listened";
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

// Clicks the drop-down until its list shows `entry`, then the entry until the drop-down's
// face reads it.
std::string choose(Person& p, const std::string& row, const std::string& entry) {
  const Find menu = in_row(row, "button");
  const Find pick = item(entry, "menu item", Part::Any);
  if (auto why = scroll_to(p, "the drop-down \"" + row + "\"", menu); !why.empty()) return why;
  if (auto why = press(p, "the drop-down \"" + row + "\"", menu, [&](const Drawn& d) { return shows(d, pick); });
      !why.empty())
    return why;
  auto chosen = [&](const Drawn& d) {
    auto face = menu(d);
    return face && face->text == entry && !shows(d, pick);
  };
  if (auto why = press(p, entry + " in the \"" + row + "\" list", pick, chosen); !why.empty()) return why;
  // The list lies over the rows below it: the click was the list's alone.
  if (auto d = p.drawn())
    for (const DrawnItem& it : d->items)
      if (it.kind == "field" && it.selected)
        return "choosing " + entry + " under \"" + row + "\" put the keyboard in a field under the list";
  return {};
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
  if (auto why = choose(a, "Send my traffic through", b.name); !why.empty()) return why;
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
  const Find open_field = in_row("Open a port", "field");
  if (auto why = scroll_to(b, "the field \"Open a port\"", open_field); !why.empty()) return why;
  if (auto why = type_into(b, "the field \"Open a port\"", open_field, port); !why.empty()) return why;
  const Find open = in_row("Open a port", "button");
  if (auto why = press(b, "\"Open\" beside \"Open a port\"", open,
                       [&](const Drawn& d) { return shows_text(d, "Port " + port); });
      !why.empty())
    return why;
  auto opened = [&] {
    auto s = settings_of(b);
    const json::Value* ports = s ? s->find("open_ports") : nullptr;
    if (!ports || !ports->if_array()) return false;
    for (const json::Value& v : *ports->if_array())
      if (v.if_unsigned() && *v.if_unsigned() == std::uint64_t(kLoopbackPort)) return true;
    return false;
  };
  if (!wait_until(opened, kWait)) return "Birch shows Port " + port + " open, but config.json's open_ports lacks it";
  j.say("Birch opened port " + port + " under \"Open a port\"");

  // A forwards a port of its own to it, through Birch.
  const std::string listen = std::to_string(kListenPort);
  const Find listen_field = in_row("Listen on port", "field");
  if (auto why = scroll_to(a, "the field \"Listen on port\"", listen_field); !why.empty()) return why;
  if (auto why = type_into(a, "the field \"Listen on port\"", listen_field, listen); !why.empty()) return why;
  if (auto why = choose(a, "Through", b.name); !why.empty()) return why;
  auto host = a.drawn() ? in_row("To", "field")(*a.drawn()) : std::nullopt;
  if (!host || host->text != "localhost") return "Alder's forward editor does not offer localhost under \"To\"";
  // The port's field follows the host's, after the ":" between them.
  const Find port_of_host = in_row(":", "field");
  if (auto why = type_into(a, "the port after \"To\"", port_of_host, port); !why.empty()) return why;
  const std::string title = "localhost:" + listen + " \u2192 " + b.name + ":" + port;
  const Find add = item("Add port forward", "button", Part::Page);
  if (auto why = press(a, "\"Add port forward\"", add, [&](const Drawn& d) { return shows_text(d, title); });
      !why.empty())
    return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, "Listening", true); }, kWait))
    return "Alder's forward " + title + " never said it is listening";
  j.say("Alder added the forward " + title + " in the editor, and it listens");

  if (auto why = fetch(j, "through-forward", "http://127.0.0.1:" + listen + "/page.txt", body); !why.empty())
    return "a request to Alder's port " + listen + " did not reach Birch's port " + port + ": " + why;
  if (body != loopback_body)
    return "Alder's port " + listen + " answered \"" + body + "\" rather than the page on Birch's port " + port;
  j.say("a request to Alder's port " + listen + " got the page on Birch's own port " + port);

  // "To" names the place as Birch sees it: the computer behind Birch, through its shared connection.
  const std::string listen_behind = std::to_string(kListenPort + 1), behind_port = std::to_string(kBehindPort);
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
  return {};
}

const bool registered = add_journey("internet", internet);

}  // namespace
}  // namespace sk::e2e
