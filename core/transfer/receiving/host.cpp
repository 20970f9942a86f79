/*
 * Gives the neutral answers a registry works with while no host is installed: notices are dropped,
 * and questions get a value that lets an arriving item still be settled.
 */
#include "core/transfer/receiving/host.h"

#include "core/config/identity.h"

namespace sk::transfer {

void TransferHost::send_message(const std::string&, protocol::Message) {}

std::string TransferHost::computer_name(const std::string& peer) { return std::string(identity::short_id(peer)); }

void TransferHost::item_progress(const std::string&, const std::string&, std::uint64_t, std::uint64_t) {}

void TransferHost::item_failed(const std::string&, std::uint64_t, std::uint16_t, const std::string&) {}

void TransferHost::item_in_memory(const std::string&, std::uint64_t, std::uint16_t, Bytes, const ClipItem&) {}

// Success holding an empty optional, which a caller must tell apart from an error: there is no
// folder, yet nothing went wrong.
Result<std::optional<Path>> TransferHost::staging_folder() { return std::optional<Path>(); }

Result<Path> TransferHost::place_file(const std::optional<Path>&, const std::string&, const Path& written,
                                      const ClipItem&) {
  return written;
}

FreeSpace TransferHost::free_space(const Path& path) { return free_space_at(path); }

void TransferHost::offer_finished(const std::string&, std::uint64_t, IncomingOffer) {}

std::string TransferHost::own_name() { return {}; }

}  // namespace sk::transfer
