/*
 * Runs two copies of the program against a local account service and checks, step by step, what
 * each copy's views show. The service starts first, because both copies get its address through
 * their environment. Later steps build on the ids and the connection from earlier ones, so their
 * order matters. A step that does not hold ends the run through fail, with the last views and the
 * logs printed. Last, the logs are searched for secrets the service issued.
 */
#include "tests/e2e/account.h"

#include <httplib.h>

#include <cstdio>
#include <iostream>

#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/json/value.h"
#include "tests/e2e/pairing.h"

namespace sk::e2e {
namespace {

// A device document's rewrite interval, one check-in and some room.
constexpr auto kReconnect = 180s;
constexpr const char* kEmail = "person@example.com";
constexpr const char* kTakenOff = "signed out: this computer was taken off the account, and cannot rejoin it";

// The service's base URL, the first line it prints.
std::string service_url(const std::string& log) {
  std::string url;
  wait_until(
      [&] {
        const std::string text = sk::testing::read_text(log);
        const auto end = text.find('\n');
        // The newline must be there before the line is taken, so an address still being written is
        // not cut short. A first line that is anything else never matches, and url stays empty for
        // the caller to report.
        if (end == std::string::npos || !text.starts_with("http://127.0.0.1:")) return false;
        url = text.substr(0, end);
        return true;
      },
      kStep);
  return url;
}

// Being in paired is not enough: the entry must also have via_account set, so a pairing without it
// does not pass for one the account gave.
bool lists_via_account(const ui::View& v, const std::string& id) {
  auto it = v.config.paired.find(id);
  return it != v.config.paired.end() && it->second.via_account;
}

// Asks for a check-in until the view holds: a check-in already running defers the next.
bool sync_until(Window& w, const std::function<bool(const ui::View&)>& pred) {
  return wait_until(
      [&] {
        w.send(R"("SyncAccountNow")");
        return w.wait_view(pred, 4s);
      },
      kStep);
}

class Run {
 public:
  explicit Run(const AccountRun& args)
      : args_(args),
        service_("service", args.service, args.run + "/service.log"),
        wa_(args.pipe, args.run + "/a.sock", args.run + "/a-window.log"),
        wb_(args.pipe, args.run + "/b.sock", args.run + "/b-window.log") {}

  int main() {
    service_.start();
    const std::string url = service_url(service_.log_path());
    if (url.empty()) return fail("service", "the account service printed no address");
    const std::string env = "env SKERRIVALE_ACCOUNT_BACKEND=" + url + " SKERRIVALE_BROWSER=" + args_.browse + " ";
    a_.emplace("A", env + args_.start_a, args_.run + "/a.log");
    b_.emplace("B", env + args_.start_b, args_.run + "/b.log");
    a_->start();
    b_->start();
    if (!wa_.open(kStep)) return fail("start", "copy A does not serve its socket");
    if (!wb_.open(kStep)) return fail("start", "copy B does not serve its socket");
    Copies copies{wa_, wb_, args_.run + "/a", args_.run + "/b", {}, {}};
    if (!wait_until([&] { return read_ids(copies); }, kStep)) return fail("start", "no first views");

    auto signed_in = [](const ui::View& v) {
      return v.account.state == ui::AccountState::SignedIn && v.account.who == kEmail;
    };
    for (Window* w : {&wa_, &wb_}) {
      // The loop waits for A to be signed in before it asks B, so A's own sign-in cannot yet count
      // B, and the next step has to ask A for a check-in.
      w->send(R"("SignIn")");
      if (!w->wait_view(signed_in, kStep)) return fail("sign-in", "a view never showed SignedIn as " + std::string(kEmail));
    }
    if (!sync_until(wa_, [](const ui::View& v) { return v.account.devices == 2; }))
      return fail("sync", "A's account does not count two computers");
    if (!sync_until(wb_, [&](const ui::View& v) { return lists_via_account(v, copies.id_a); }))
      return fail("sync", "B does not hold A through the account");
    if (!wa_.wait_view([&](const ui::View& v) { return lists_via_account(v, copies.id_b); }, kStep))
      return fail("sync", "A does not hold B through the account");
    // The copy that signed in last trusts the other first, and is turned away when it calls
    // at once; it calls again once the account shows the other seen anew, which a device
    // document only tells when it is rewritten, 120 s after its last write. Check-ins go on
    // meanwhile, as the loop's own every 30 s would.
    const bool both = wait_until(
        [&] {
          wa_.send(R"("SyncAccountNow")");
          wb_.send(R"("SyncAccountNow")");
          return wa_.wait_view([&](const ui::View& v) { return v.status.connected.count(copies.id_b) > 0; }, 4s) &&
                 wb_.wait_view([&](const ui::View& v) { return v.status.connected.count(copies.id_a) > 0; }, 4s);
        },
        kReconnect);
    if (!both) return fail("connecting", "the two never connected");
    if (auto why = connected_both(copies); !why.empty()) return fail("connecting", why);

    // The window's base and edit share this computer's ids, as a real window's do.
    const auto va = wa_.latest();
    const std::string ids = R"("device_id":")" + va->config.device_id + R"(","legacy_device_id":")" +
                            va->config.legacy_device_id.value_or("") + R"(")";
    // The message carries two settings objects that differ in pointer_speed alone, the second
    // adding 1.5. That number has an exact binary form, so the == checks below can compare it
    // directly.
    wa_.send(R"({"SetConfig":[{)" + ids + "},{" + ids + R"(,"pointer_speed":1.5}]})");
    if (!sync_until(wa_, [](const ui::View& v) { return v.config.pointer_speed == 1.5 && v.account.synced_ms; }))
      return fail("shared settings", "A did not take its own change");
    if (!sync_until(wb_, [](const ui::View& v) { return v.config.pointer_speed == 1.5; }))
      return fail("shared settings", "B's pointer speed never became 1.5");

    wa_.send(R"({"Unpair":{"id":")" + copies.id_b + R"(","reach":"Everywhere"}})");
    if (!wa_.wait_view([&](const ui::View& v) { return !v.config.paired.count(copies.id_b); }, kStep))
      return fail("taking B off", "A still holds B");
    // This driver asks B only to check in, never to sign out. The error is compared with kTakenOff
    // whole, so a change in the program's wording fails this step.
    if (!sync_until(wb_, [](const ui::View& v) {
          return v.account.state == ui::AccountState::SignedOut && v.account.error == std::string(kTakenOff);
        }))
      return fail("taking B off", "B's next check-in did not sign it out as taken off");

    // Has to come before stop_all: the list of secrets is fetched from the running service.
    if (auto why = secrets_kept(url); !why.empty()) return fail("secrets", why);
    stop_all();
    std::printf("sk-e2e (account): every step held\n");
    return 0;
  }

 private:
  std::string secrets_kept(const std::string& url) {
    httplib::Client c(url);
    auto r = c.Get("/_test/secrets");
    if (!r || r->status != 200) return "the service does not list its secrets";
    auto list = json::parse<json::Value>(r->body);
    // An empty list counts as a failure, because a search for no secrets would pass without
    // checking a log.
    if (!list || !list->if_array() || list->if_array()->empty()) return "the service listed no secrets";
    for (const std::string& log : {a_->log_path(), b_->log_path(), args_.run + "/a-window.log",
                                   args_.run + "/b-window.log"}) {
      const std::string text = sk::testing::read_text(log);
      for (const json::Value& s : *list->if_array()) {
        // An empty string is found in every text, so one in the list would fail the first log. The
        // message names the log and keeps the secret itself out of the output.
        if (s.if_string() && !s.if_string()->empty() && text.find(*s.if_string()) != std::string::npos)
          return log + " holds a secret the service issued";
      }
    }
    return {};
  }

  void stop_all() {
    wa_.close();
    wb_.close();
    if (a_) a_->stop();
    if (b_) b_->stop();
    service_.stop();
  }

  int fail(const std::string& step, const std::string& why) {
    std::fflush(stdout);
    std::cerr << "FAIL: " << step << ": " << why << "\n";
    // The views are read before stop_all closes the windows; the logs are dumped after it, so they
    // also hold what the programs wrote while stopping.
    for (Window* w : {&wa_, &wb_}) {
      const std::string text = w->latest_text();
      const auto at = text.find("\"account\":");
      std::cerr << "last View's account: " << (at == std::string::npos ? std::string() : text.substr(at, 400)) << "\n";
    }
    stop_all();
    dump_file("the account service's log", service_.log_path());
    if (a_) dump_file("copy A's log", a_->log_path());
    if (b_) dump_file("copy B's log", b_->log_path());
    return 1;
  }

  AccountRun args_;
  Program service_;
  // Empty until the service's address is known, as it is part of their command lines. A failure
  // before that has no copies to stop and no logs of theirs to show, hence the checks in stop_all
  // and fail.
  std::optional<Program> a_, b_;
  Window wa_, wb_;
};

}  // namespace

int account_main(const AccountRun& args) { return Run(args).main(); }

}  // namespace sk::e2e
