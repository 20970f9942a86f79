#include "tests/e2e/pairing.h"

#include <map>

#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/json/value.h"

namespace sk::e2e {
namespace {

bool lists(const std::map<ui::Id, ui::Link>& m, const std::string& id) { return m.count(id) > 0; }

// Whether the settings file in dir holds id among its paired computers.
bool paired_in(const std::string& dir, const std::string& id) {
  auto tree = json::parse<json::Value>(sk::testing::read_text(dir + "/config.json"));
  if (!tree) return false;
  const json::Value* paired = tree->find("paired");
  return paired && paired->find(id);
}

// Each side placed the newcomer to its own right, and the later arrangement wins on
// both: once they agree, the person puts B to the right of A where it is not.
std::string arrange(const Copies& c) {
  auto positions = [](Window& w) {
    auto v = w.latest();
    return v ? v->config.layout.positions : std::map<std::string, RawOffset>{};
  };
  auto b_right_of_a = [&](const std::map<std::string, RawOffset>& at) {
    auto a = at.find(c.id_a), b = at.find(c.id_b);
    return a != at.end() && b != at.end() && b->second.x == a->second.x + 1920 && b->second.y == a->second.y;
  };
  auto agreed = [&] {
    auto a = positions(c.a);
    return a.size() == 2 && a == positions(c.b);
  };
  if (wait_until(agreed, 5s) && b_right_of_a(positions(c.a))) return {};
  // Two arrangements made in the same instant may never give way to each other: a move
  // there and back makes A's the newest either way.
  const auto at = positions(c.a);
  const RawOffset a = at.count(c.id_a) ? at.at(c.id_a) : RawOffset{};
  auto move = [&](int x, int y) {
    c.a.send(R"({"MoveDevice":{"id":")" + c.id_b + R"(","to":{"x":)" + std::to_string(x) + R"(,"y":)" +
             std::to_string(y) + "}}}");
  };
  move(a.x + 1920, a.y + 100);
  move(a.x + 1920, a.y);
  if (!wait_until([&] { return agreed() && b_right_of_a(positions(c.a)); }, kStep)) {
    auto text = [](const std::map<std::string, RawOffset>& at) {
      std::string out;
      for (const auto& [id, p] : at) out += " " + id + "@" + std::to_string(p.x) + "," + std::to_string(p.y);
      return out;
    };
    return "the arrangement did not put B to the right of A (A has" + text(positions(c.a)) + "; B has" +
           text(positions(c.b)) + ")";
  }
  return {};
}

}  // namespace

bool read_ids(Copies& c) {
  auto va = c.a.latest(), vb = c.b.latest();
  if (!va || !vb) return false;
  c.id_a = va->config.device_id;
  c.id_b = vb->config.device_id;
  return true;
}

std::string connected_both(const Copies& c) {
  auto holds = [](const std::string& id) {
    return [id](const ui::View& v) { return lists(v.status.connected, id) && v.engine.peers.count(id) > 0; };
  };
  if (!c.a.wait_view(holds(c.id_b), kStep)) return "A does not list B as connected";
  if (!c.b.wait_view(holds(c.id_a), kStep)) return "B does not list A as connected";
  return {};
}

std::string pair_copies(const Copies& c) {
  if (!c.a.wait_view([&](const ui::View& v) { return v.status.discovered.count(c.id_b) > 0; }, kStep))
    return "A never heard of B";
  c.a.send(R"({"RequestPairing":")" + c.id_b + R"("})");
  if (!c.b.wait_view([&](const ui::View& v) { return v.status.pair_requests.count(c.id_a) > 0; }, kStep))
    return "B was never asked";
  c.b.send(R"({"AnswerRequest":{"id":")" + c.id_a + R"(","answer":"Allow"}})");
  // Once B let it in, the asking computer shows the same question, and its person confirms too.
  if (!c.a.wait_view([&](const ui::View& v) { return v.status.pair_requests.count(c.id_b) > 0; }, kStep))
    return "A never showed its own request to confirm";
  c.a.send(R"({"AnswerRequest":{"id":")" + c.id_b + R"(","answer":"Allow"}})");
  if (auto why = connected_both(c); !why.empty()) return why;
  if (!wait_until([&] { return paired_in(c.dir_a, c.id_b) && paired_in(c.dir_b, c.id_a); }, kStep))
    return "the settings files do not both hold the other as paired";
  return arrange(c);
}

}  // namespace sk::e2e
