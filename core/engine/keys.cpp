#include "core/engine/keys.h"

#include <array>

namespace sk::engine {

std::uint8_t modifier_kind_of(std::uint8_t c) {
  switch (c) {
    case code::ShiftLeft: case code::ShiftRight: return 0;
    case code::ControlLeft: case code::ControlRight: return 1;
    case code::AltLeft: case code::AltRight: return 2;
    case code::MetaLeft: case code::MetaRight: return 3;
    case code::CapsLock: return 4;
    case code::Fn: return 5;
    default: return kNoKind;
  }
}

std::uint8_t left_key_of(ModifierKind kind) {
  static constexpr std::uint8_t keys[] = {code::ShiftLeft, code::ControlLeft, code::AltLeft,
                                          code::MetaLeft, code::CapsLock, code::Fn};
  return keys[static_cast<std::uint8_t>(kind) % 6];
}

}  // namespace sk::engine

namespace sk::keys {
namespace {

using namespace sk::engine;

struct Side {
  std::array<std::uint8_t, 2> kinds;  // kNoKind pads
  std::uint8_t key;
  int count() const { return (kinds[0] != kNoKind) + (kinds[1] != kNoKind); }
};
struct Rule {
  Side pc, mac;
};

constexpr std::uint8_t S = 0, C = 1, A = 2, M = 3, N = kNoKind;

constexpr Rule kTerminalRules[] = {
    {{{C, S}, code::KeyC}, {{M, N}, code::KeyC}},
    {{{C, S}, code::KeyV}, {{M, N}, code::KeyV}},
};

constexpr Rule kGeneralRules[] = {
    {{{C, N}, code::ArrowLeft}, {{A, N}, code::ArrowLeft}},
    {{{C, N}, code::ArrowRight}, {{A, N}, code::ArrowRight}},
    {{{N, N}, code::Home}, {{M, N}, code::ArrowLeft}},
    {{{N, N}, code::End}, {{M, N}, code::ArrowRight}},
    {{{C, N}, code::Home}, {{M, N}, code::ArrowUp}},
    {{{C, N}, code::End}, {{M, N}, code::ArrowDown}},
    {{{C, N}, code::Backspace}, {{A, N}, code::Backspace}},
    {{{C, N}, code::Delete}, {{A, N}, code::Delete}},
    {{{A, N}, code::Tab}, {{M, N}, code::Tab}},
    {{{A, N}, code::F4}, {{M, N}, code::KeyQ}},
    {{{C, N}, code::Tab}, {{C, N}, code::Tab}},
};

bool is_pc(std::uint8_t os) { return os == kWindows || os == kLinux; }

std::uint8_t swapped(std::uint8_t k) {
  switch (k) {
    case code::ControlLeft: return code::MetaLeft;
    case code::ControlRight: return code::MetaRight;
    case code::MetaLeft: return code::ControlLeft;
    case code::MetaRight: return code::ControlRight;
    default: return k;
  }
}

bool swapping(const KeyContext& ctx) { return ctx.swap && !ctx.terminal; }
std::uint8_t maybe_swapped(const KeyContext& ctx, std::uint8_t k) { return swapping(ctx) ? swapped(k) : k; }

CodeSet held_kinds(const KeyRemapper& r) {
  CodeSet kinds;
  for (std::uint8_t m = 56; m <= 63; ++m)
    if (r.held.contains(m)) kinds.insert(modifier_kind_of(m));
  return kinds;
}

// The rule for this key: answers only between a Mac and a PC; the side
// pressed here is the source. The rule with the most source kinds wins,
// among equals the later one.
template <std::size_t N>
const Rule* find_shortcut_rule(const Rule (&table)[N], std::uint8_t own_os, std::uint8_t peer_os,
                               const CodeSet& kinds, std::uint8_t key) {
  bool own_mac = own_os == kMacOs;
  if (!((own_mac && is_pc(peer_os)) || (is_pc(own_os) && peer_os == kMacOs))) return nullptr;
  const Rule* best = nullptr;
  for (const Rule& rule : table) {
    const Side& src = own_mac ? rule.mac : rule.pc;
    if (src.key != key) continue;
    bool all = true;
    for (auto k : src.kinds)
      if (k != kNoKind && !kinds.contains(k)) all = false;
    if (!all) continue;
    const Side* best_src = best ? (own_mac ? &best->mac : &best->pc) : nullptr;
    if (!best || src.count() >= best_src->count()) best = &rule;
  }
  return best;
}

void sync_modifiers_to(KeyRemapper& r, const CodeSet& wanted, std::vector<KeyPair>& out) {
  wanted.for_each([&](std::uint8_t k) {
    if (r.sent.insert(k)) out.push_back({k, true});
  });
  for (std::uint8_t m = 56; m <= 63; ++m)
    if (r.sent.contains(m) && !wanted.contains(m)) {
      r.sent.erase(m);
      out.push_back({m, false});
    }
}

std::uint8_t as_sent(const KeyRemapper& r, const KeyContext& ctx, std::uint8_t m) {
  auto it = r.sent_for.find(m);
  return it != r.sent_for.end() ? it->second : maybe_swapped(ctx, m);
}

CodeSet held_modifiers_as_sent(const KeyRemapper& r, const KeyContext& ctx) {
  CodeSet s;
  for (std::uint8_t m = 56; m <= 63; ++m)
    if (r.held.contains(m)) s.insert(as_sent(r, ctx, m));
  return s;
}

void resync_after_release(KeyRemapper& r, const KeyContext& ctx, std::vector<KeyPair>& out) {
  sync_modifiers_to(r, held_modifiers_as_sent(r, ctx), out);
}

bool has_kind(const CodeSet& wanted, std::uint8_t kind) {
  bool found = false;
  wanted.for_each([&](std::uint8_t k) { found = found || modifier_kind_of(k) == kind; });
  return found;
}

void modifier_down(KeyRemapper& r, std::uint8_t m, const KeyContext& ctx, Translation& t) {
  std::uint8_t c = maybe_swapped(ctx, m);
  if (r.held.contains(m)) {
    if (r.sent_for.count(m)) return;  // a repeat
  } else {
    r.lone = r.held.empty() ? m : 255;
    r.held.insert(m);
  }
  r.sent_for[m] = c;
  if (r.sent.insert(c)) t.pairs.push_back({c, true});
}

void modifier_up(KeyRemapper& r, std::uint8_t m, const KeyContext& ctx, Translation& t) {
  auto it = r.sent_for.find(m);
  std::uint8_t c = it != r.sent_for.end() ? it->second : maybe_swapped(ctx, m);
  if (it != r.sent_for.end()) r.sent_for.erase(it);
  r.held.erase(m);
  if (r.lone == m && ctx.own_os != kRemapOff && is_pc(ctx.own_os) && ctx.peer_os == kMacOs &&
      (m == code::MetaLeft || m == code::MetaRight))
    t.show_apps = true;
  r.lone = 255;
  std::uint8_t kind = modifier_kind_of(m);
  for (const auto& [key, a] : r.active)
    if (a.rule_kinds.contains(kind)) return;  // the rule's key release settles it
  if (r.sent.erase(c)) t.pairs.push_back({c, false});
  if (r.active.empty()) resync_after_release(r, ctx, t.pairs);
}

void key_down(KeyRemapper& r, std::uint8_t k, const KeyContext& ctx, Translation& t) {
  r.held.insert(k);
  r.lone = 255;
  CodeSet kinds = held_kinds(r);
  const Rule* rule = nullptr;
  if (ctx.own_os != kRemapOff) {
    if (ctx.terminal) rule = find_shortcut_rule(kTerminalRules, ctx.own_os, ctx.peer_os, kinds, k);
    if (!rule) rule = find_shortcut_rule(kGeneralRules, ctx.own_os, ctx.peer_os, kinds, k);
  }
  CodeSet wanted, rule_kinds;
  std::uint8_t send = k;
  if (rule) {
    bool own_mac = ctx.own_os == kMacOs;
    const Side& src = own_mac ? rule->mac : rule->pc;
    const Side& dst = own_mac ? rule->pc : rule->mac;
    for (auto kd : src.kinds)
      if (kd != kNoKind) rule_kinds.insert(kd);
    for (std::uint8_t m = 56; m <= 63; ++m)
      if (r.held.contains(m) && !rule_kinds.contains(modifier_kind_of(m))) wanted.insert(as_sent(r, ctx, m));
    for (auto kd : dst.kinds)
      if (kd != kNoKind && !has_kind(wanted, kd)) wanted.insert(left_key_of(static_cast<ModifierKind>(kd)));
    send = dst.key;
    if (send == code::Tab) {
      int n = std::min(src.count(), dst.count());
      for (int i = 0; i < n; ++i)
        for (std::uint8_t m = 56; m <= 63; ++m)
          if (r.held.contains(m) && modifier_kind_of(m) == src.kinds[i])
            r.sent_for[m] = left_key_of(static_cast<ModifierKind>(dst.kinds[i]));
    }
  } else {
    wanted = held_modifiers_as_sent(r, ctx);
  }
  auto it = r.active.find(k);
  if (it != r.active.end() && it->second.sent_key != send) {
    r.sent.erase(it->second.sent_key);
    t.pairs.push_back({it->second.sent_key, false});
  }
  sync_modifiers_to(r, wanted, t.pairs);
  r.active[k] = ActiveKey{rule_kinds, send};
  r.sent.insert(send);
  t.pairs.push_back({send, true});
}

void key_up(KeyRemapper& r, std::uint8_t k, const KeyContext& ctx, Translation& t) {
  r.held.erase(k);
  r.lone = 255;
  auto it = r.active.find(k);
  if (it == r.active.end()) {
    t.pairs.push_back({k, false});
    return;
  }
  ActiveKey a = it->second;
  r.active.erase(it);
  r.sent.erase(a.sent_key);
  t.pairs.push_back({a.sent_key, false});
  CodeSet kinds = held_kinds(r);
  bool all_held = true;
  a.rule_kinds.for_each([&](std::uint8_t kd) { all_held = all_held && kinds.contains(kd); });
  if (all_held) return;
  if (r.active.empty()) resync_after_release(r, ctx, t.pairs);
}

}  // namespace

Translation translate_key(KeyRemapper& r, std::uint8_t key, bool down, const KeyContext& ctx) {
  Translation t;
  if (is_shift_control_alt_meta(key)) {
    if (down) modifier_down(r, key, ctx, t);
    else modifier_up(r, key, ctx, t);
  } else {
    if (down) key_down(r, key, ctx, t);
    else key_up(r, key, ctx, t);
  }
  return t;
}

std::vector<KeyPair> sync_held_modifiers(KeyRemapper& r, const KeyContext& ctx) {
  std::vector<KeyPair> out;
  r.lone = 255;
  if (!r.active.empty()) return out;
  CodeSet wanted;
  for (std::uint8_t m = 56; m <= 63; ++m)
    if (r.held.contains(m)) {
      std::uint8_t c = maybe_swapped(ctx, m);
      r.sent_for[m] = c;
      wanted.insert(c);
    }
  sync_modifiers_to(r, wanted, out);
  return out;
}

std::vector<KeyPair> release_all(KeyRemapper& r) {
  std::vector<KeyPair> out;
  r.sent.for_each([&](std::uint8_t k) {
    if (!is_shift_control_alt_meta(k)) out.push_back({k, false});
  });
  r.sent.for_each([&](std::uint8_t k) {
    if (is_shift_control_alt_meta(k)) out.push_back({k, false});
  });
  r = KeyRemapper{};
  return out;
}

void seed_held_modifiers(KeyRemapper& r, const CodeSet& held_here) {
  held_here.for_each([&](std::uint8_t k) {
    if (is_shift_control_alt_meta(k)) r.held.insert(k);
  });
}

}  // namespace sk::keys
