#pragma once
// Limits on connections in their handshake: at most 8 per source and 32 strangers queued before
// the key is known; then at most 2 per computer, 8 strangers per source and 32 strangers in all.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/config/admission.h"
#include "core/kit/oneshot.h"
#include "core/kit/semaphore.h"
#include "core/net/options.h"
#include "core/net/state.h"

namespace sk::net {

inline constexpr std::size_t kMaxPerSource = 8;
inline constexpr std::size_t kMaxStrangers = 32;
inline constexpr std::size_t kMaxPerComputer = 2;

struct HandshakeSource {
  enum class Kind : std::uint8_t { Address, Relay, Cable, Elsewhere } kind = Kind::Elsewhere;
  bool v6 = false;                  // Address: the family
  std::vector<std::uint8_t> bytes;  // Address: 4 or 16 (low half zero); Relay: the key; Cable: the address
  std::uint64_t transport = 0;      // Cable
  friend bool operator==(const HandshakeSource& a, const HandshakeSource& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::Elsewhere) return true;
    return a.v6 == b.v6 && a.bytes == b.bytes && a.transport == b.transport;
  }
  static HandshakeSource of(const endpoint::AdmissionSource& s);
  static HandshakeSource of_address(const quic::Addr& addr);
  std::string to_string() const;
};

struct HandshakeSourceHash {
  std::size_t operator()(const HandshakeSource& s) const;
};

struct HandshakeAdmission;
using SharedAdmission = std::shared_ptr<HandshakeAdmission>;

// A connection's place in the handshake queue; dropping it leaves the queue.
class QueueTicket {
 public:
  QueueTicket() = default;
  QueueTicket(QueueTicket&&) noexcept = default;
  QueueTicket& operator=(QueueTicket&& o) noexcept;
  ~QueueTicket();
  const HandshakeSource& source() const { return source_; }
  // Fires (with nothing) when a newer connection took this one's place.
  kit::OneshotReceiver<std::monostate>& gave_way() { return gave_way_; }

 private:
  friend QueueTicket admit_connection(const SharedAdmission&, HandshakeSource, bool);
  void release();
  HandshakeSource source_;
  SharedAdmission adm_;
  std::uint64_t serial_ = 0;
  kit::OneshotReceiver<std::monostate> gave_way_;
};

// A stranger's hold on the limits until its handshake is over.
class StrangerTicket {
 public:
  StrangerTicket() = default;
  StrangerTicket(StrangerTicket&&) noexcept = default;
  StrangerTicket& operator=(StrangerTicket&&) noexcept;
  ~StrangerTicket();

 private:
  friend struct AdmitVerdict admit_stranger(const SharedAdmission&, QueueTicket, const std::array<std::uint8_t, 32>&,
                                            bool);
  void release();
  HandshakeSource source_;
  std::array<std::uint8_t, 32> key_{};
  SharedAdmission adm_;
  kit::Semaphore::Permit permit_;
};

struct AdmitVerdict {
  enum class Kind : std::uint8_t { Known, Refused, Admitted } kind = Kind::Refused;
  std::optional<StrangerTicket> ticket;
};

struct QueueEntry {
  HandshakeSource source;
  std::uint64_t serial = 0;
  kit::OneshotSender<std::monostate> give_way;
  bool stranger = false;
};

struct KeyHash {
  std::size_t operator()(const std::array<std::uint8_t, 32>& k) const;
};

struct HandshakeAdmission {
  Guarded<std::pair<std::deque<QueueEntry>, std::uint64_t>> queue;
  kit::Semaphore stranger_permits{kMaxStrangers};
  Guarded<std::unordered_map<HandshakeSource, std::uint64_t, HandshakeSourceHash>> per_source;
  Guarded<std::unordered_map<std::array<std::uint8_t, 32>, std::uint64_t, KeyHash>> per_computer;
};

SharedAdmission new_handshake_admission();
bool check_incoming_computer(const NetState& net, const Locked<PairedMap>& paired, const Locked<TextSet>& blocked,
                             const std::string& id);
QueueTicket admit_connection(const SharedAdmission& adm, HandshakeSource source, bool known);
AdmitVerdict admit_stranger(const SharedAdmission& adm, QueueTicket ticket, const std::array<std::uint8_t, 32>& key,
                            bool known);

}  // namespace sk::net
