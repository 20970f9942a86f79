#include "core/net/sessions/admission.h"

#include <functional>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/quic/types.h"

namespace sk::net {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::net";

void release_hold(auto& guarded, const auto& key) {
  guarded.with([&](auto& m) {
    auto it = m.find(key);
    if (it == m.end()) return;
    if (it->second <= 1)
      m.erase(it);
    else
      --it->second;
  });
}
}  // namespace

HandshakeSource HandshakeSource::of_address(const quic::Addr& addr) {
  return of(endpoint::unmap_source_addr(endpoint::RemoteAddr(addr)));
}

HandshakeSource HandshakeSource::of(const endpoint::AdmissionSource& s) {
  HandshakeSource h;
  switch (s.kind) {
    case endpoint::AdmissionSource::Kind::Ip:
      h.kind = Kind::Address;
      h.v6 = s.bytes.size() == 16;
      h.bytes = s.bytes;
      if (h.v6) std::fill(h.bytes.begin() + 8, h.bytes.end(), 0);  // one /64 is one source
      break;
    case endpoint::AdmissionSource::Kind::Endpoint:
      h.kind = Kind::Relay;
      h.bytes = s.bytes;
      break;
    case endpoint::AdmissionSource::Kind::Custom:
      // A cable that names no address cannot be told from another: elsewhere.
      if (!s.bytes.empty()) {
        h.kind = Kind::Cable;
        h.bytes = s.bytes;
      }
      break;
  }
  return h;
}

std::string HandshakeSource::to_string() const {
  switch (kind) {
    case Kind::Address: {
      if (!v6 && bytes.size() == 4)
        return asio::ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]}).to_string();
      asio::ip::address_v6::bytes_type b{};
      std::copy(bytes.begin(), bytes.begin() + std::min<std::size_t>(16, bytes.size()), b.begin());
      return asio::ip::address_v6(b).to_string() + "/64";
    }
    case Kind::Relay: {
      quic::PublicKey k{};
      std::copy(bytes.begin(), bytes.begin() + std::min<std::size_t>(32, bytes.size()), k.begin());
      return std::string(identity::short_id(quic::key_to_hex(k))) + " through a relay";
    }
    case Kind::Cable: return "the cable";
    case Kind::Elsewhere: return "elsewhere";
  }
  return "elsewhere";
}

std::size_t HandshakeSourceHash::operator()(const HandshakeSource& s) const {
  if (s.kind == HandshakeSource::Kind::Elsewhere) return 0x5eed;
  std::size_t h = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size()));
  return h ^ (static_cast<std::size_t>(s.kind) << 1) ^ (s.v6 ? 0x9e37 : 0) ^ std::hash<std::uint64_t>{}(s.transport);
}

std::size_t KeyHash::operator()(const std::array<std::uint8_t, 32>& k) const {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

QueueTicket& QueueTicket::operator=(QueueTicket&& o) noexcept {
  if (this != &o) {
    release();
    source_ = std::move(o.source_);
    adm_ = std::move(o.adm_);
    serial_ = o.serial_;
    gave_way_ = std::move(o.gave_way_);
  }
  return *this;
}

QueueTicket::~QueueTicket() { release(); }

void QueueTicket::release() {
  if (!adm_) return;
  std::optional<QueueEntry> gone;
  adm_->queue.with([&](auto& q) {
    auto& entries = q.first;
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->serial == serial_) {
        gone.emplace(std::move(*it));
        entries.erase(it);
        break;
      }
  });
  adm_.reset();
  gave_way_.close();
}

StrangerTicket& StrangerTicket::operator=(StrangerTicket&& o) noexcept {
  if (this != &o) {
    release();
    source_ = std::move(o.source_);
    key_ = o.key_;
    adm_ = std::move(o.adm_);
    permit_ = std::move(o.permit_);
  }
  return *this;
}

StrangerTicket::~StrangerTicket() { release(); }

void StrangerTicket::release() {
  if (!adm_) return;
  permit_.reset();
  release_hold(adm_->per_source, source_);
  release_hold(adm_->per_computer, key_);
  adm_.reset();
}

SharedAdmission new_handshake_admission() { return std::make_shared<HandshakeAdmission>(); }

bool check_incoming_computer(const NetState& net, const Locked<PairedMap>& paired, const Locked<TextSet>& blocked,
                             const std::string& id) {
  if (is_blocked(blocked, id)) return false;
  if (is_paired(paired, id)) return true;
  if (net.outgoing_asks.with([&](const IdSet& s) { return s.count(id) != 0; })) return true;
  return net.account_computers.with([&](const IdSet& s) { return s.count(id) != 0; });
}

QueueTicket admit_connection(const SharedAdmission& adm, HandshakeSource source, bool known) {
  QueueTicket t;
  std::vector<QueueEntry> displaced;  // dropped after the lock, which closes their give_way
  // Named rather than bound: clang 14 cannot capture a structured binding.
  auto ends = kit::Oneshot<std::monostate>::make();
  auto& tx = ends.first;
  auto& rx = ends.second;
  adm->queue.with([&](auto& q) {
    auto& entries = q.first;
    auto take_oldest = [&](auto pred) {
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (pred(*it)) {
          displaced.push_back(std::move(*it));
          entries.erase(it);
          return;
        }
    };
    const auto same = std::count_if(entries.begin(), entries.end(), [&](const QueueEntry& e) { return e.source == source; });
    if (static_cast<std::size_t>(same) >= kMaxPerSource) {
      log::warn(kTarget, "{} connections from {} are already in the handshake; the newest takes the place of the oldest",
                kMaxPerSource, source.to_string());
      take_oldest([&](const QueueEntry& e) { return e.source == source; });
    }
    if (!known) {
      const auto strangers = std::count_if(entries.begin(), entries.end(), [](const QueueEntry& e) { return e.stranger; });
      if (static_cast<std::size_t>(strangers) >= kMaxStrangers) {
        auto oldest = std::find_if(entries.begin(), entries.end(), [](const QueueEntry& e) { return e.stranger; });
        log::warn(kTarget,
                  "{} connections are already beginning the handshake; the newest takes the place of the oldest, from {}",
                  kMaxStrangers, oldest->source.to_string());
        take_oldest([](const QueueEntry& e) { return e.stranger; });
      }
    }
    const auto serial = q.second++;
    entries.push_back(QueueEntry{source, serial, std::move(tx), !known});
    t.serial_ = serial;
  });
  t.source_ = std::move(source);
  t.adm_ = adm;
  t.gave_way_ = std::move(rx);
  return t;
}

AdmitVerdict admit_stranger(const SharedAdmission& adm, QueueTicket ticket, const std::array<std::uint8_t, 32>& key,
                            bool known) {
  HandshakeSource source = ticket.source();
  { QueueTicket gone = std::move(ticket); }
  if (known) return {AdmitVerdict::Kind::Known, std::nullopt};
  const bool per_key = adm->per_computer.with([&](auto& m) {
    auto& c = m[key];
    if (c >= kMaxPerComputer) return false;
    ++c;
    return true;
  });
  if (!per_key) {
    log::warn(kTarget, "{} connections from {} are already in the handshake; turning the next one away",
              kMaxPerComputer, identity::short_id(quic::key_to_hex(key)));
    return {};
  }
  const bool per_src = adm->per_source.with([&](auto& m) {
    auto& c = m[source];
    if (c >= kMaxPerSource) return false;
    ++c;
    return true;
  });
  if (!per_src) {
    release_hold(adm->per_computer, key);
    log::warn(kTarget, "{} strangers from {} are already in the handshake; turning the next one away", kMaxPerSource,
              source.to_string());
    return {};
  }
  auto permit = adm->stranger_permits.try_acquire();
  if (!permit) {
    release_hold(adm->per_source, source);
    release_hold(adm->per_computer, key);
    log::warn(kTarget, "{} strangers are already in the handshake; turning the next one away", kMaxStrangers);
    return {};
  }
  AdmitVerdict v{AdmitVerdict::Kind::Admitted, StrangerTicket()};
  v.ticket->source_ = std::move(source);
  v.ticket->key_ = key;
  v.ticket->adm_ = adm;
  v.ticket->permit_ = std::move(*permit);
  return v;
}

}  // namespace sk::net
