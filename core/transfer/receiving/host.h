#pragma once
// The ten operations through which the registry of arriving items reports to
// the runtime. Every call is made with the registry's lock released. The base
// class answers as the registry does before a host is installed.

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/protocol/message.h"
#include "core/transfer/disk/disk.h"
#include "core/transfer/receiving/items.h"

namespace sk::transfer {

class TransferHost {
 public:
  virtual ~TransferHost() = default;

  // 0: queues the message for the computer's session; by default it is dropped.
  virtual void send_message(const std::string& peer, protocol::Message message);
  // 1: a name for people; by default the id's short form.
  virtual std::string computer_name(const std::string& peer);
  // 2
  virtual void item_progress(const std::string& peer, const std::string& name, std::uint64_t received,
                             std::uint64_t total);
  // 3
  virtual void item_failed(const std::string& peer, std::uint64_t seq, std::uint16_t item,
                           const std::string& text);
  // 4: an item kept in memory arrived whole and checked.
  virtual void item_in_memory(const std::string& peer, std::uint64_t seq, std::uint16_t item, Bytes data,
                              const ClipItem& offered);
  // 5: a new staging folder, none, or the error's text.
  virtual Result<std::optional<Path>> staging_folder();
  // 6: places a checked file (in the folder under the name, when a folder is
  // given) and answers where it now lies; by default where it was written.
  virtual Result<Path> place_file(const std::optional<Path>& folder, const std::string& name,
                                  const Path& written, const ClipItem& offered);
  // 7
  virtual FreeSpace free_space(const Path& path);
  // 8: the offer, once nothing of it is pending.
  virtual void offer_finished(const std::string& peer, std::uint64_t seq, IncomingOffer offer);
  // 9: the name the other computers know this one by, which the reasons they are told use
  // where this computer's own words say "this computer" or "here"; by default none, and the
  // registry's place label stands in.
  virtual std::string own_name();
};

}  // namespace sk::transfer
