// The runtime as host of the registry of arriving items, the finishing of
// offers that arrived, and the staging sweep.

#include <fmt/format.h>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/history/history.h"
#include "app/runtime/runtime.h"
#include "app/runtime/transfers/transfers.h"
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/config/folders/folders.h"
#include "core/config/identity.h"
#include "core/kit/task.h"
#include "core/transfer/disk/disk.h"
#include "core/transfer/notes.h"
#include "core/transfer/placing/received.h"

namespace sk::runtime {

namespace {

using transfer::Path;

// Holds the runtime weakly: once it is gone each operation does nothing or
// answers as the registry's default host would.
class RuntimeHost final : public transfer::TransferHost {
 public:
  explicit RuntimeHost(std::weak_ptr<Runtime> rt) : rt_(std::move(rt)) {}

  void send_message(const std::string& peer, protocol::Message message) override {
    if (auto rt = rt_.lock()) net::send_to_computer(*rt->net, peer, std::move(message));
  }
  std::string computer_name(const std::string& peer) override {
    if (auto rt = rt_.lock()) return peer_display_name(*rt, peer);
    return std::string(identity::short_id(peer));
  }
  void item_progress(const std::string& peer, const std::string&, std::uint64_t received,
                     std::uint64_t total) override {
    if (auto rt = rt_.lock())
      shared_clipboard::set_status_note(*rt, transfer::progress_note(peer_display_name(*rt, peer), received, total));
  }
  void item_failed(const std::string& peer, std::uint64_t seq, std::uint16_t item, const std::string& text) override {
    auto rt = rt_.lock();
    if (!rt) return;
    shared_clipboard::change_history(*rt, [&](clip_history::ClipHistory& h) {
      return clip_history::mark_failed(h, clip_history::ClipDirection::in, peer, seq, item, text);
    });
    shared_clipboard::set_status_note(*rt, std::nullopt);
  }
  void item_in_memory(const std::string& peer, std::uint64_t seq, std::uint16_t item, transfer::Bytes data,
                      const protocol::ClipItem& offered) override {
    auto rt = rt_.lock();
    if (!rt) return;
    // Off the registry's thread, which never waits for the clipboard. The blocking pool is
    // the process's own and is there before the runtime's loop, so every hand-over goes to it
    // and none runs on the calling thread.
    kit::spawn_blocking([rt, peer, seq, item, d = std::make_shared<transfer::Bytes>(std::move(data)), offered] {
      shared_clipboard::receive_clipboard_item(*rt, peer, seq, item, std::move(*d), offered);
    });
  }
  Result<std::optional<Path>> staging_folder() override {
    auto rt = rt_.lock();
    if (!rt) return Error("the app is closing");
    Result<Path> dir = Error("no staging folder");
    {
      std::lock_guard lock(rt->clip->staging_mu);
      if (rt->clip->staging) dir = staging::create_staging_dir(*rt->clip->staging, *rt->clock);
    }
    if (!dir) return Error(dir.error().to_string());
    return std::optional<Path>(std::move(*dir));
  }
  Result<Path> place_file(const std::optional<Path>& folder, const std::string& name, const Path& written,
                          const protocol::ClipItem&) override {
    if (!folder) return written;
    auto placed = transfer::create_received_file(*folder, name, written, false);
    if (!placed) return Error(placed.error().to_string());
    return placed;
  }
  transfer::FreeSpace free_space(const Path& path) override {
    auto rt = rt_.lock();
    if (rt && rt->transfers.free_space) return rt->transfers.free_space(path);
    return transfer::free_space_at(path);
  }
  std::string own_name() override {
    if (auto rt = rt_.lock()) return own_display_name(*rt);
    return {};
  }
  void offer_finished(const std::string& peer, std::uint64_t seq, transfer::IncomingOffer offer) override {
    auto rt = rt_.lock();
    if (!rt) return;
    if (offer.folder) {
      std::lock_guard lock(rt->transfers.saving_mu);
      rt->transfers.saving.push_back(*offer.folder);
    }
    // Off the writer's thread, so the registry never waits for the finishing.
    kit::spawn_blocking([rt, peer, seq, o = std::make_shared<transfer::IncomingOffer>(std::move(offer))]() mutable {
      transfers::transfers_task(std::move(rt), std::move(peer), seq, std::move(*o));
    });
  }

 private:
  std::weak_ptr<Runtime> rt_;
};

}  // namespace

void start_transfers(Runtime& rt, const std::shared_ptr<Runtime>& self, Path staging_root) {
  rt.transfers.self = self;
  rt.transfers.staging_root = staging_root;
  transfer::IncomingTransfers::Options o;
  o.partial_dir = staging_root / "partial";
  o.clock = rt.clock;
  rt.transfers.incoming = transfer::IncomingTransfers::create(std::move(o));
  rt.transfers.incoming->set_host(std::make_shared<RuntimeHost>(self));
  // Clipboard sharing fetches the files of the offers it takes through the same registry.
  {
    std::lock_guard lock(rt.clip->incoming_mu);
    rt.clip->incoming = rt.transfers.incoming;
  }
  std::lock_guard lock(rt.clip->staging_mu);
  rt.clip->staging = std::make_unique<staging::Staging>();
  rt.clip->staging->root = std::move(staging_root);
}

namespace transfers {

void on_loop_start(Runtime& rt) {
  transfer::clear_partial_folder(rt.transfers.incoming->partial_dir());
  if (auto self = rt.transfers.self.lock()) kit::spawn_blocking([self] { sweep_staging(*self); });
}

void sweep_staging(Runtime& rt) {
  std::vector<Path> in_use = rt.transfers.incoming->offer_folders();
  {
    // Files this computer sends or may yet be asked to carry on with, such as received
    // files passed on to another computer.
    std::lock_guard lock(rt.transfers.sends_mu);
    for (const auto& [seq, send] : rt.transfers.sends)
      for (const auto& item : send.items)
        if (const auto* path = std::get_if<Path>(&item.source.from)) in_use.push_back(*path);
  }
  {
    std::lock_guard lock(rt.transfers.saving_mu);
    in_use.insert(in_use.end(), rt.transfers.saving.begin(), rt.transfers.saving.end());
  }
  {
    // The folders of files last put on the clipboard stay while they may be pasted.
    std::lock_guard lock(rt.clip->placed_mu);
    for (const auto& [hash, path] : rt.clip->placed_here.paths)
      if (path.has_parent_path()) in_use.push_back(path.parent_path());
  }
  if (auto incoming = [&] {
        std::lock_guard lock(rt.clip->incoming_mu);
        return rt.clip->incoming;
      }()) {
    for (auto& f : incoming->offer_folders()) in_use.push_back(std::move(f));
  }
  std::lock_guard lock(rt.clip->staging_mu);
  if (rt.clip->staging) staging::stage_received(*rt.clip->staging, in_use, *rt.clock);
}

void transfers_task(std::shared_ptr<Runtime> rt, std::string from, std::uint64_t seq, transfer::IncomingOffer offer) {
  if (offer.file_offer) {
    for (const auto& [item, file] : offer.saved) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(file.path, ec);
      connection_history::record_file_transfer(*rt, from, connection_history::Direction::Received, ec ? 0 : size);
    }
    for (std::uint64_t i = 0; i < offer.failed; ++i)
      connection_history::record_file_transfer(*rt, from, connection_history::Direction::Failed, 0);
    const std::string name = peer_display_name(*rt, from);
    auto received = config::received_dir(*rt->folders);
    auto report = transfer::finish_sent_files(offer, received, rt->transfers.staging_root, name);
    if (report.unsaved_dir && report.unsaved_line) {
      {
        std::lock_guard lock(rt->view_mu);
        // As text the window turns back into a path, also where the code page cannot hold the name.
        rt->status.unsaved =
            ui::Unsaved{fsutil::path_text(*report.unsaved_dir), *report.unsaved_line, rt->clock->system_ms()};
      }
      note_change(*rt);
    }
    if (report.flash) shared_clipboard::flash_status_note(*rt, *report.flash);
    else if (report.clear_note) shared_clipboard::set_status_note(*rt, std::nullopt);
    if (report.notification) show_notification(*rt, "skerrivale-files", *report.notification);
    if (report.sweep) sweep_staging(*rt);
  } else {
    shared_clipboard::put_received_files(*rt, from, seq, offer);
  }
  if (offer.folder) {
    std::lock_guard lock(rt->transfers.saving_mu);
    std::erase(rt->transfers.saving, *offer.folder);
  }
}

}  // namespace transfers


}  // namespace sk::runtime
