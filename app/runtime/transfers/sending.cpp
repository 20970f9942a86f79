// Sending files: the chosen files and folders offered to one computer, and the
// task that streams one asked-for item to it over the session's bulk queue.

#include <fmt/format.h>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/history/history.h"
#include "app/runtime/runtime.h"
#include "app/runtime/transfers/transfers.h"
#include "core/base/log.h"
#include "core/config/files/files.h"

namespace sk::runtime::transfers {

using M = protocol::Message;

void send_files_task(std::shared_ptr<Runtime> rt, std::string to, std::vector<std::string> paths) {
  const std::string name = peer_display_name(*rt, to);
  if (!net::is_connected(*rt->net, to)) {
    shared_clipboard::flash_status_note(*rt, fmt::format("{} is not connected", name));
    return;
  }
  bool takes = false, resumes = false;
  {
    std::lock_guard lock(rt->engine_mu);
    auto it = rt->engine.peers.find(to);
    if (it != rt->engine.peers.end()) {
      takes = !it->second.monitors.empty() || it->second.takes_files;
      resumes = it->second.resumes_files;
    }
  }
  if (!takes) {
    shared_clipboard::flash_status_note(*rt, fmt::format("{} cannot take files yet", name));
    return;
  }
  shared_clipboard::set_status_note(*rt, fmt::format("Getting files ready for {}", name));
  std::vector<std::filesystem::path> chosen;
  for (const auto& p : paths) chosen.push_back(fsutil::path_from_utf8(p));
  transfer::CopiedFiles files = transfer::collect_copied_files(chosen, transfer::kSendFileLimit, rt->clip->file_hashes);
  if (files.files.empty()) {
    shared_clipboard::flash_status_note(*rt, fmt::format("Nothing to send to {}", name));
    return;
  }
  const std::uint64_t seq = rt->clip->next_seq.fetch_add(1);
  transfer::NewSend s = transfer::make_file_send(files, seq, to, name, resumes, rt->clock->now());
  const std::string note = s.send.note;
  {
    std::lock_guard lock(rt->transfers.sends_mu);
    rt->transfers.sends[seq] = std::move(s.send);
  }
  shared_clipboard::set_status_note(*rt, note);
  if (net::send_to_computer(*rt->net, to, std::move(s.offer))) return;
  // The session ended while the files were got ready, perhaps before its end took out
  // the sends to the computer: nobody was offered this one.
  {
    std::lock_guard lock(rt->transfers.sends_mu);
    rt->transfers.sends.erase(seq);
  }
  shared_clipboard::flash_status_note(*rt, fmt::format("{} is not connected", name));
}

void transfer_read_task(transfer::SendSource source, std::string to, std::shared_ptr<Runtime> rt,
                        kit::Sender<net::BulkChunk> queue, std::uint32_t from, bool is_file, bool resumes) {
  const std::uint64_t seq = source.seq;
  const std::uint16_t item = source.item;
  const std::uint64_t size = source.size;
  auto wanted = [&] {
    // A clipboard item is not looked up: it runs to its end whatever became of its entry.
    if (!is_file) return true;
    std::lock_guard lock(rt->transfers.sends_mu);
    return transfer::still_wanted(rt->transfers.sends, to, seq, item);
  };
  auto hand_over = [&](transfer::IncomingChunk c) {
    net::BulkChunk b;
    b.payload = std::move(c.data);
    b.seq = c.seq;
    b.item = c.item;
    b.chunk = c.index;
    return !queue.send(std::move(b)).closed();  // waits while the queue is full
  };
  transfer::StreamResult r = transfer::stream_item(source, from, wanted, hand_over);
  switch (r.end) {
    case transfer::StreamEnd::Stopped:
      return;
    case transfer::StreamEnd::Sent:
      if (is_file) {
        net::send_to_computer(*rt->net, to, M::FileDone{seq, item});
        connection_history::record_file_transfer(*rt, to, connection_history::Direction::Sent, size);
      } else {
        net::send_to_computer(*rt->net, to, M::ClipboardDone{seq, item});
        shared_clipboard::change_history(
            *rt, [&](clip_history::ClipHistory& h) { return clip_history::mark_item_sent(h, to, seq, item); });
      }
      clear_send_note(*rt, to, is_file, seq, item);
      return;
    case transfer::StreamEnd::ReadFailed: {
      const std::string e = r.error ? r.error->to_string() : std::string("reading failed");
      log::warn(kTransfersTarget, "transfer to {} failed: {}", peer_display_name(*rt, to), e);
      mark_send_failed(*rt, to, is_file, seq, item, fmt::format("reading it failed part of the way: {}", e));
      send_cancel(*rt, to, is_file, seq, item, e);
      clear_send_note(*rt, to, is_file, seq, item);
      return;
    }
    case transfer::StreamEnd::Closed: {
      // The receiver asks to carry on once it is back.
      if (is_file && resumes) return;
      const std::string text = "the connection it was going over closed";
      mark_send_failed(*rt, to, is_file, seq, item, text);
      if (!resumes) {
        send_cancel(*rt, to, is_file, seq, item, text);
        clear_send_note(*rt, to, is_file, seq, item);
      }
      return;
    }
  }
}

}  // namespace sk::runtime::transfers
