// The window's computer rows from the places each fact is kept.

#include <gtest/gtest.h>

#include "core/config/identity.h"
#include "core/hotkeys/pairing.h"
#include "core/net/rows/rows.h"

namespace sk::rows {
namespace {

struct Sources {
  std::vector<ui::Row> rows() const { return build_rows(view()); }
  std::optional<ui::Row> row(const std::string& id) const { return build_row(view(), id); }
  RowSources view() const {
    return {own_id,    legacy_id,    paired,       known,     peers,   discovered,       asked,      pair_requests,
            last_seen, auth_failures, not_paired, connected, version, mismatches, account_versions, on_account};
  }
  DeviceInfo& peer(const std::string& id, std::string name, std::string app = "0.1.13") {
    auto& d = peers[id];
    d.id = id;
    d.name = std::move(name);
    d.app_version = std::move(app);
    return d;
  }
  void heard(const std::string& id, std::string name, std::uint16_t protocol = 4, std::string app = "") {
    discovered[id] = {ui::Discovered{id, std::move(name), "10.0.0.2:1", protocol, std::move(app)}, 0};
  }
  std::string own_id = std::string(64, 'e');
  std::optional<std::string> legacy_id = std::string(64, 'f');
  std::map<std::string, Paired> paired;
  std::map<std::string, DeviceInfo> known, peers;
  std::map<ui::Id, std::pair<ui::Discovered, std::uint64_t>> discovered;
  std::set<std::string> asked, not_paired, on_account;
  std::map<ui::Id, std::pair<ui::Asker, std::uint64_t>> pair_requests;
  std::map<std::string, std::uint64_t> last_seen;
  std::map<ui::Id, std::tuple<std::string, ui::Refusal, std::uint64_t>> auth_failures;
  std::map<ui::Id, ui::Link> connected;
  std::string version = "0.1.13";
  std::map<std::string, net::Mismatch> mismatches;
  ui::TextMap account_versions;
};

const std::string kA(64, 'a'), kB(64, 'b'), kC(64, 'c'), kD(64, 'd');

Paired paired_as(std::string name, bool via_account = false) {
  Paired p;
  p.name = std::move(name);
  p.via_account = via_account;
  return p;
}

TEST(Rows, WhoGetsARow) {
  Sources s;
  s.known[kA].name = "Only known";
  s.auth_failures[kB] = {"x", ui::Refusal{"declined", true}, 1};
  s.last_seen[kC] = 5;
  s.mismatches[kD] = net::Mismatch{};
  s.paired[s.own_id] = paired_as("me");
  s.heard(*s.legacy_id, "old me");
  EXPECT_TRUE(s.rows().empty());
  EXPECT_FALSE(s.row(s.own_id));
}

TEST(Rows, NamesComeFromTheBestPlace) {
  Sources s;
  s.peer(kA, "   ");
  s.paired[kA] = paired_as("Paired A");
  s.known[kB].name = "Device B";
  s.paired[kB] = paired_as("Account B", true);
  s.known[kC].name = "Device C";
  s.paired[kC] = paired_as("Hand C");
  s.heard(kD, "Hand C");  // a stranger named like a paired computer
  EXPECT_EQ(s.row(kA)->name, "Paired A");
  EXPECT_EQ(s.row(kB)->name, "Account B");
  EXPECT_EQ(s.row(kC)->name, "Device C");
  EXPECT_EQ(s.row(kD)->name, "Hand C (not the Hand C already paired)");
  s.pair_requests[kD] = {ui::Asker{" Hand C ", "Windows", std::nullopt}, 0};
  EXPECT_EQ(s.row(kD)->name, "Hand C");  // asking: the plain name
  EXPECT_EQ(s.row(kD)->os_label, "Windows");

  Sources none;
  none.asked.insert(kA);
  auto r = none.row(kA);
  EXPECT_FALSE(r->named);
  EXPECT_EQ(r->name, std::string(identity::short_id(kA)));
}

TEST(Rows, PendingWordsAndLastSeen) {
  Sources s;
  s.pair_requests[kA] = {ui::Asker{"A", "", "Voucher"}, 0};
  s.pair_requests[kB] = {ui::Asker{"B", "", std::nullopt}, 0};
  s.asked.insert(kC);
  EXPECT_EQ(s.row(kA)->pending, ui::Pending::Asking);
  EXPECT_EQ(s.row(kA)->introduced_by, "Voucher");
  EXPECT_FALSE(s.row(kA)->words);
  EXPECT_EQ(s.row(kB)->words, pairing::pairing_words_text(s.own_id, kB));
  EXPECT_EQ(s.row(kC)->pending, ui::Pending::Request);
  EXPECT_TRUE(s.row(kC)->words);

  s.paired[kD] = paired_as("D");
  s.last_seen[kD] = 42;
  s.not_paired.insert(kD);
  EXPECT_EQ(s.row(kD)->last_seen, 42u);
  EXPECT_TRUE(s.row(kD)->dropped_us);
  s.peer(kD, "D");
  EXPECT_EQ(s.row(kD)->last_seen, std::nullopt);
}

TEST(Rows, WhoNeedsAnUpdate) {
  Sources s;
  s.heard(kA, "A", 4, "9.9.9");
  s.heard(kB, "B", 3, "");
  s.mismatches[kB] = net::Mismatch{"0.0.9", 3};
  s.paired[kC] = paired_as("C");
  s.mismatches[kC] = net::Mismatch{std::nullopt, std::nullopt};
  s.account_versions[kC] = "0.2.0";
  EXPECT_FALSE(s.row(kA)->needs_update);
  EXPECT_EQ(s.row(kB)->needs_update, (ui::Skew{3, 4, "0.0.9", "0.1.13"}));
  EXPECT_EQ(s.row(kC)->needs_update, (ui::Skew{std::nullopt, 4, "0.2.0", "0.1.13"}));
  s.peer(kC, "C", "0.1.2");
  EXPECT_FALSE(s.row(kC)->needs_update);
  EXPECT_TRUE(s.row(kC)->older);
  s.peer(kC, "C", "not a version");
  EXPECT_FALSE(s.row(kC)->older);
}

TEST(Rows, OrderedByGroupThenNameWithoutCaseThenId) {
  Sources s;
  s.asked.insert(kA);                  // pending
  s.paired[kB] = paired_as("zed");     // the rest
  s.heard(kC, "Same");                 // nearby
  s.heard(kD, "same");
  s.peer(std::string(64, '1'), "bee");  // online
  s.peer(std::string(64, '2'), "Ant");
  std::vector<std::string> names;
  for (const auto& r : s.rows()) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Ant", "bee", "Same", "same", std::string(identity::short_id(kA)), "zed"}));
  s.paired[kA] = paired_as("x", true);
  s.on_account.insert(kA);
  EXPECT_EQ(s.row(kA)->trust, ui::Trust::ViaAccount);
  EXPECT_TRUE(s.row(kA)->on_account);
}

}  // namespace
}  // namespace sk::rows
