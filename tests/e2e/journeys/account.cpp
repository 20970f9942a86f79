// An account. Alder and Birch start from settings of their own, not paired. On Alder the
// person clicks "Sign in with Google" under Settings, Account; the browser stand-in
// (sk-browse, named in SKERRIVALE_BROWSER) follows the account service stand-in's sign-in
// page back to the loopback address the program listens on, and the window says who is
// signed in. Birch signs in to the same account, and the two trust each other: each
// lists the other under Connected with no question asked on either. A shared setting
// switched on Alder reaches Birch through the account. "Sign out" on Birch takes it off
// the account: Birch offers "Sign in with Google" again, Alder counts one computer on the
// account, and neither holds the other any longer.
//
// The service runs in Alder's namespace on its loopback, and a forwarder on each side
// lets Birch reach it over the bridge at the same loopback address: the program takes a
// stand-in back end only on loopback.

#include <filesystem>

#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

constexpr const char* kEmail = "person@example.com";
constexpr const char* kSignIn = "Sign in with Google";
constexpr const char* kSignedOutHint =
    "Computers signed in to the same Google account trust each other wherever they are, with nothing to copy between "
    "them, and share the screen layout and the settings below.";
constexpr const char* kSignedInHint =
    "The screen layout and the settings below follow this account. Signing out here removes this computer from it and "
    "leaves the rest alone.";
constexpr const char* kWaiting = "Waiting for the browser";
constexpr const char* kWaitingHint = "Finish signing in on the page that opened, then come back here.";
// The notice of a sign-out that could not take the computer off the account.
constexpr const char* kStillListed = "Signed out, but this computer is still on the account's list";
constexpr const char* kShared = "Swap scroll direction across platforms";
constexpr const char* kSharedKey = "swap_scroll_direction";
// Signed in one after the other, the two may need a device entry's rewrite to meet (below).
constexpr auto kConnect = std::chrono::seconds(200);
// The page the sign-in's loopback listener answers the browser with, once it has the code.
// sk-browse prints its title and text.
constexpr const char* kSignedInPage = "Signed in\nSkerrivale is connected to your account. You can close this tab.";

// A TCP forwarder: what reaches ADDRESS:PORT goes on to TO:TO_PORT, each way until both ends close.
const char* const kForwarder = R"(import asyncio, sys
address, port, to, to_port = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
async def pipe(r, w):
    try:
        while True:
            data = await r.read(65536)
            if not data:
                break
            w.write(data)
            await w.drain()
        if w.can_write_eof():
            w.write_eof()
    except (ConnectionError, OSError):
        pass
async def one(r, w):
    try:
        ur, uw = await asyncio.open_connection(to, to_port)
    except OSError:
        w.close()
        return
    await asyncio.gather(pipe(r, uw), pipe(ur, w))
    uw.close()
    w.close()
async def main():
    server = await asyncio.start_server(one, address, port)
    print("forwarding", address, port, flush=True)
    async with server:
        await server.serve_forever()
try:
    asyncio.run(main())
except KeyboardInterrupt:
    pass
)";

std::string forward(Journey& j, const std::string& name, const std::string& in, const std::string& address,
                    const std::string& port, const std::string& to) {
  const std::string script = j.args().run + "/forward.py";
  if (!std::filesystem::exists(script)) sk::testing::write_text(script, kForwarder);
  Program& f = j.spawn(name, in + " python3 " + quoted(script) + " " + address + " " + port + " " + to + " " + port);
  if (!wait_line(f, "forwarding", kWait)) return "the forwarder " + name + " never listened on " + address + ":" + port;
  return {};
}

// Settings of a computer's own, as a first start leaves them once its steps are done:
// its name, and nobody paired.
void fresh_settings(const Person& p) {
  std::filesystem::remove_all(p.dir());
  std::filesystem::create_directories(p.dir());
  sk::testing::write_text(p.dir() + "/config.json",
                          "{\n  \"device_name\": \"" + p.name + "\",\n  \"welcome_done\": true\n}\n");
}

// The other's card under "On this network", saying "Not paired" with "Pair" under it.
bool not_paired(const Drawn& d, const std::string& other) {
  return shows(d, item("On this network", "label", Part::Side)) && shows(d, item(other, "label", Part::Side)) &&
         shows(d, item("Not paired", "label", Part::Side)) && shows(d, item("Pair", "button", Part::Side));
}

// Whoever asks to be let in shows "NAME wants to connect"; none may show here.
std::string asked(const Person& p, const std::string& other) {
  auto d = p.drawn();
  if (d && shows_text(*d, other + " wants to connect", true))
    return p.name + "'s window asks whether to let " + other + " in";
  return {};
}

// Clicks "Sync now" in the Account section.
std::string sync_now(Person& p) {
  const Find button = item("Sync now", "button", Part::Page);
  if (auto why = scroll_to(p, "\"Sync now\"", button); !why.empty()) return why;
  auto d = p.drawn();
  auto it = d ? button(*d) : std::nullopt;
  if (!it || !click(*p.screen, *it)) return p.name + "'s \"Sync now\" could not be clicked";
  return {};
}

std::optional<std::string> device_id(const Person& p) {
  auto s = settings_of(p);
  const json::Value* id = s ? s->find("device_id") : nullptr;
  if (!id || !id->if_string()) return std::nullopt;
  return *id->if_string();
}

// The other's entry in the settings file's "paired", or none.
const json::Value* paired_entry(const json::Value& settings, const std::string& id) {
  const json::Value* paired = settings.find("paired");
  return paired ? paired->find(id) : nullptr;
}

// The settings file holds the other as a computer of the account.
std::string holds_via_account(const Person& p, const Person& other) {
  auto id = device_id(other);
  if (!id) return other.name + "'s config.json holds no device_id";
  const bool held = wait_until(
      [&] {
        auto s = settings_of(p);
        const json::Value* e = s ? paired_entry(*s, *id) : nullptr;
        const json::Value* via = e ? e->find("via_account") : nullptr;
        return via && via->if_bool() && *via->if_bool();
      },
      kWait);
  if (!held) return p.name + "'s config.json does not hold " + other.name + " as a computer of the account";
  return {};
}

// Out of each other's group: the side panel lists the other as not paired, and the settings
// file holds it no longer.
std::string left_group(const Person& p, const Person& other) {
  const std::string name = other.name;
  if (!wait_drawn(p, [&](const Drawn& d) { return not_paired(d, name) && !listed_connected(d, name); }, kWait))
    return p.name + "'s side panel does not list " + name + " as \"Not paired\" under \"On this network\"";
  auto id = device_id(other);
  if (!id) return other.name + "'s config.json holds no device_id";
  const bool gone = wait_until(
      [&] {
        auto s = settings_of(p);
        return s && !paired_entry(*s, *id);
      },
      kWait);
  if (!gone) return p.name + "'s config.json still holds " + name + " as paired";
  return {};
}

// Asks the account service stand-in, by one of its test routes, to do so.
std::string tell_service(Journey& j, const std::string& url, const std::string& route, const std::string& body) {
  std::string why;
  if (!run_to_end(j, "service-" + route,
                  j.args().in_a + " curl -sS --fail --max-time 10 -X POST -d " + quoted(body) + " " + url + "/_test/" +
                      route,
                  20s, why))
    return "the account service stand-in did not take /_test/" + route + ": " + why;
  return {};
}

// "Sign in with Google" clicked. With `hold`, the service keeps the browser waiting on its
// sign-in page until the window has said it waits for the browser.
std::string sign_in(Journey& j, Person& p, const std::string& url, bool hold) {
  const Find button = item(kSignIn, "button", Part::Page);
  if (auto why = scroll_to(p, "\"" + std::string(kSignIn) + "\"", button); !why.empty()) return why;
  if (auto d = p.drawn(); !d || !shows_text(*d, kSignedOutHint))
    return p.name + "'s Account section does not say \"" + std::string(kSignedOutHint) + "\" under the button";
  if (hold)
    if (auto why = tell_service(j, url, "hold", R"({"method":"GET","path":"/o/oauth2/v2/auth"})"); !why.empty())
      return why;
  const Find who = item(kEmail, "label", Part::Page);
  if (auto why = press(p, "\"" + std::string(kSignIn) + "\"", button, [&](const Drawn& d) { return !shows(d, button); });
      !why.empty())
    return why;
  if (hold) {
    auto waits = [](const Drawn& d) { return shows_text(d, kWaiting) && shows_text(d, kWaitingHint); };
    // Well inside the browser stand-in's own 30 s for a page.
    const bool waited = wait_drawn(p, waits, 20s);
    if (auto why = tell_service(j, url, "release", "{}"); !why.empty()) return why;
    if (!waited)
      return p.name + "'s Account section, while the browser is on the sign-in page, does not say \"" +
             std::string(kWaiting) + "\" and \"" + kWaitingHint + "\"";
    j.say("while the browser is on the sign-in page, " + p.name + "'s Account section says \"" + kWaiting +
          "\" and \"" + kWaitingHint + "\"");
  }
  const Find sign_out = item("Sign out", "button", Part::Page);
  const Find sync = item("Sync now", "button", Part::Page);
  if (!wait_drawn(p, [&](const Drawn& d) { return shows(d, who) && shows(d, sign_out) && shows(d, sync); }, kWait))
    return p.name + "'s Account section never said " + kEmail + " is signed in, with \"Sign out\" and \"Sync now\"";
  if (auto d = p.drawn(); !d || !shows_text(*d, kSignedInHint))
    return p.name + "'s Account section, signed in, does not say \"" + std::string(kSignedInHint) + "\"";
  // The browser prints the page once it has read it, which may come after the window took the sign-in.
  if (!wait_until([&] { return log_has(p, kSignedInPage); }, kWait))
    return "the browser stand-in did not end on the page \"Signed in\" that says it is connected";
  j.say("the browser ended on \"Signed in\", and " + p.name + "'s window says " + kEmail + " is signed in");
  return {};
}

// No secret the service handed out (codes, tokens) in what either computer wrote: its log,
// its window's items, the files of its settings folder.
std::string secrets_kept(Journey& j, const std::string& url) {
  std::string why;
  auto got = run_to_end(j, "service-secrets", j.args().in_a + " curl -sS --fail --max-time 10 " + url + "/_test/secrets",
                        20s, why);
  if (!got) return "the account service stand-in did not list its secrets: " + why;
  auto list = json::parse<json::Value>(*got);
  if (!list || !list->if_array() || list->if_array()->empty()) return "the account service stand-in listed no secrets";
  std::vector<std::string> files;
  for (const Person* p : {&j.a, &j.b}) {
    files.push_back(p->log());
    files.push_back(p->items());
    // The programs go on writing: a file gone between listing and reading is skipped.
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(p->dir(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) files.push_back(it->path().string());
  }
  for (const std::string& f : files) {
    const std::string text = sk::testing::read_text(f);
    for (const json::Value& secret : *list->if_array())
      if (secret.if_string() && !secret.if_string()->empty() && text.find(*secret.if_string()) != std::string::npos)
        return f + " holds a secret the account service handed out";
  }
  return {};
}

// The Account section's count, once a sync has given it: "N computer(s) on this account".
bool counts(const Drawn& d, int n) {
  return shows_text(d, std::to_string(n) + (n == 1 ? " computer" : " computers") + " on this account");
}

std::string account(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  Program& service = j.spawn("account-service", j.args().in_a + " " + j.args().tools + "/sk-account-service");
  auto url = wait_line(service, "http://127.0.0.1:", kWait);
  if (!url) return "the account service stand-in never said where it listens";
  const std::string port = url->substr(std::string("http://127.0.0.1:").size());
  if (auto why = forward(j, "forward-a", j.args().in_a, kAddressA, port, "127.0.0.1"); !why.empty()) return why;
  if (auto why = forward(j, "forward-b", j.args().in_b, "127.0.0.1", port, kAddressA); !why.empty()) return why;

  const std::string env = "SKERRIVALE_TAB=settings SKERRIVALE_ACCOUNT_BACKEND=" + *url +
                          " SKERRIVALE_BROWSER=" + j.args().tools + "/sk-browse";
  for (Person* p : {&a, &b}) {
    fresh_settings(*p);
    p->start_with(env);
  }
  // Not paired: each finds the other on the network and offers to pair with it.
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    const std::string name = other->name;
    if (!wait_drawn(*p, [&](const Drawn& d) { return not_paired(d, name); }, kWait))
      return p->name + "'s side panel does not list " + name + " as \"Not paired\" under \"On this network\"";
  }
  j.say("from settings of their own, each side panel lists the other as \"Not paired\" under \"On this network\"");

  if (auto why = sign_in(j, a, *url, true); !why.empty()) return why;
  // Alone on the account, synced: the count in the singular.
  if (!wait_drawn(a, [](const Drawn& d) { return counts(d, 1) && shows_text(d, "synced ", true); }, kWait))
    return "Alder's Account section does not say \"1 computer on this account\" and when it synced";
  j.say("alone on the account, Alder's Account section says \"1 computer on this account\" and \"synced ...\"");
  if (auto why = sign_in(j, b, *url, false); !why.empty()) return why;

  // Each trusts the other through the account: both under Connected, nobody asked.
  // The one that dials first may be turned away by the other, which has not synced since
  // it signed in; it dials again once the account shows the other checked in anew, which
  // a device entry tells when it is rewritten, two minutes after its last write. "Sync
  // now" on both, now and then, as a person waiting would.
  std::string why;
  auto last_sync = Clock::now() - std::chrono::seconds(60);
  const bool both = wait_until(
      [&] {
        for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
          if (why = asked(*p, other->name); !why.empty()) return true;
        auto da = a.drawn(), db = b.drawn();
        if (da && db && listed_connected(*da, b.name) && listed_connected(*db, a.name)) return true;
        if (Clock::now() - last_sync >= std::chrono::seconds(15)) {
          for (Person* p : {&a, &b})
            if (auto why_not = sync_now(*p); !why_not.empty()) {
              why = why_not;
              return true;
            }
          last_sync = Clock::now();
        }
        return false;
      },
      kConnect);
  if (!why.empty()) return why;
  if (!both) return "Alder and Birch, signed in to one account, never showed each other under Connected";
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
    if (auto why = holds_via_account(*p, *other); !why.empty()) return why;
  for (Person* p : {&a, &b})
    if (!wait_drawn(*p, [](const Drawn& d) { return counts(d, 2); }, kWait))
      return p->name + "'s Account section does not say \"2 computers on this account\"";
  j.say("signed in to one account, each shows the other under Connected and \"2 computers on this account\", with "
        "no question asked");

  // A shared setting goes from Alder to Birch through the account.
  const Find sw = any_item(kShared, "switch", Part::Page);
  if (auto why = scroll_to(b, "the switch \"" + std::string(kShared) + "\"", sw); !why.empty()) return why;
  if (switch_shown(b, kShared) != false) return "Birch's \"" + std::string(kShared) + "\" is not off to begin with";
  if (auto why = scroll_to(a, "the switch \"" + std::string(kShared) + "\"", sw); !why.empty()) return why;
  if (auto why = press(a, "the switch \"" + std::string(kShared) + "\"", sw,
                       [&](const Drawn& d) { return sw(d) && sw(d)->selected; });
      !why.empty())
    return why;
  if (!wait_until([&] { return bool_setting(a, kSharedKey) == true; }, kWait))
    return "Alder's \"" + std::string(kShared) + "\" shows on, but its config.json's " + kSharedKey + " is not true";
  // Alder writes it to the account at its next check-in and Birch takes it at its own;
  // "Sync now" on each asks for one at once.
  auto last = Clock::now() - std::chrono::seconds(60);
  std::string sync_failed;
  const bool reached = wait_until(
      [&] {
        if (bool_setting(b, kSharedKey) == true) return true;
        if (Clock::now() - last >= std::chrono::seconds(5)) {
          for (Person* p : {&a, &b})
            if (sync_failed = sync_now(*p); !sync_failed.empty()) return true;
          last = Clock::now();
        }
        return false;
      },
      std::chrono::seconds(60));
  if (!sync_failed.empty()) return sync_failed;
  if (!reached) return "Birch's config.json never held " + std::string(kSharedKey) + " on after Alder switched it on";
  if (auto why = scroll_to(b, "the switch \"" + std::string(kShared) + "\"", sw); !why.empty()) return why;
  if (!wait_until([&] { return switch_shown(b, kShared) == true; }, kWait))
    return "Birch's \"" + std::string(kShared) + "\" does not show on";
  j.say("\"" + std::string(kShared) + "\" switched on in Alder's window reached Birch's window and settings");

  // "Sign out" on Birch takes it off the account, and out of the group on both sides.
  const Find sign_out = item("Sign out", "button", Part::Page);
  const Find sign_in_again = item(kSignIn, "button", Part::Page);
  if (auto why = scroll_to(b, "\"Sign out\"", sign_out); !why.empty()) return why;
  if (auto why = press(b, "\"Sign out\"", sign_out, [&](const Drawn& d) { return !shows(d, sign_out); }); !why.empty())
    return why;
  if (!wait_drawn(b, [&](const Drawn& d) { return shows(d, sign_in_again) && shows_text(d, kSignedOutHint); }, kWait))
    return "after \"Sign out\", Birch's Account section does not offer \"" + std::string(kSignIn) + "\" with \"" +
           kSignedOutHint + "\"";
  if (auto d = b.drawn(); d && (shows_text(*d, kEmail) || shows_text(*d, kStillListed, true)))
    return "signed out, Birch's window still shows " + std::string(kEmail) + " or says it is still on the account's list";
  if (std::filesystem::exists(b.dir() + "/account.json")) return "signed out, Birch still keeps account.json";
  if (auto why = left_group(b, a); !why.empty()) return why;
  j.say("\"Sign out\" on Birch: its Account section offers \"" + std::string(kSignIn) +
        "\" again, its account.json is gone, and it lists Alder as \"Not paired\"");

  // Alder learns it at its next check-in.
  auto last_a = Clock::now() - std::chrono::seconds(60);
  std::string failed;
  const bool dropped = wait_until(
      [&] {
        auto d = a.drawn();
        if (d && counts(*d, 1) && not_paired(*d, b.name)) return true;
        if (Clock::now() - last_a >= std::chrono::seconds(5)) {
          if (failed = sync_now(a); !failed.empty()) return true;
          last_a = Clock::now();
        }
        return false;
      },
      std::chrono::seconds(60));
  if (!failed.empty()) return failed;
  if (!dropped)
    return "after Birch signed out, Alder's window does not say \"1 computer on this account\" with Birch \"Not paired\"";
  if (auto why = left_group(a, b); !why.empty()) return why;
  if (auto d = a.drawn(); !d || !shows(*d, item(kEmail, "label", Part::Page)))
    return "after Birch signed out, Alder's window no longer says " + std::string(kEmail) + " is signed in";
  j.say("Alder, still signed in, says \"1 computer on this account\", and it lists Birch as \"Not paired\"");
  if (auto why = secrets_kept(j, *url); !why.empty()) return why;
  j.say("no code or token the service handed out is in either computer's log, items or settings folder");
  return {};
}

const bool registered = add_journey("account", account);

}  // namespace
}  // namespace sk::e2e
