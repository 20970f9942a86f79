#pragma once
// The runtime's side of file transfers: the registry of arriving items and its
// host, the table of sends to other computers with the tasks that stream their
// items, the clip history as the window sees it, and the clipboard status line.
//
// Each part has its own lock, taken alone. The clip history and the status
// line are clipboard sharing's.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/net/events.h"
#include "core/net/state.h"
#include "core/protocol/message.h"
#include "core/status/id.h"
#include "core/status/parts.h"
#include "core/transfer/sending/copied.h"
#include "core/transfer/receiving/incoming.h"
#include "core/transfer/sending/sends.h"
#include "core/transfer/placing/staging.h"

namespace sk::runtime {

struct Runtime;

inline constexpr const char* kTransfersTarget = "skerrivale::runtime::transfers";

struct TransferState {
  std::weak_ptr<Runtime> self;  // for the tasks the handlers start
  std::shared_ptr<transfer::IncomingTransfers> incoming;
  // The staging root, which clipboard sharing's staging folders share.
  transfer::Path staging_root;

  // What admission is told of the free space; null: the volume's answer. Set before the loop starts.
  transfer::FreeSpaceOf free_space;

  std::mutex sends_mu;
  transfer::Sends sends;  // guarded by sends_mu

  // Staging folders of batches being finished, which the sweep leaves alone. Paths alone:
  // the sweep spares them and the finishing takes its own out, and nothing reads more.
  std::mutex saving_mu;
  std::vector<transfer::Path> saving;  // guarded by saving_mu
};

// Builds the registry in the staging root and installs the runtime as its host.
void start_transfers(Runtime& rt, const std::shared_ptr<Runtime>& self, transfer::Path staging_root);

namespace transfers {

// The loop's start: part files of an earlier run go, and the staging root is swept.
void on_loop_start(Runtime& rt);
// Every housekeeping tick: stalled items, sends finished two minutes ago or never asked
// for in a day, and kept sends nobody carried on with.
void on_housekeeping(Runtime& rt);

// A transfer message from another computer; false when the message is not one.
bool on_message(Runtime& rt, const std::string& from, const protocol::Message& m);
void on_item_arrived(Runtime& rt, net::event::ItemArrived chunk);
// A computer's session began (announce false) or ended (announce true).
void on_peer_transfers_gone(Runtime& rt, const std::string& id, bool resumes, bool announce);
// Incoming items go or wait, this computer's kept sends to it wait for it to carry on,
// and it is asked to carry on with what it was sending here.
void on_session_started(Runtime& rt, const std::string& id, bool resumes);
// This computer's sends to it: taken out unless kept, the kept ones left interrupted.
void on_session_ended(Runtime& rt, const std::string& id);
// Whether the engine's record of the computer says it carries on with broken-off files.
bool peer_resumes_files(Runtime& rt, const std::string& id);

void take_file_offer(Runtime& rt, const std::string& from, std::uint64_t seq,
                     const std::vector<protocol::ClipItem>& items);
void on_clipboard_request(Runtime& rt, const std::string& from, std::uint64_t seq, std::uint16_t item);
void serve_item_request(Runtime& rt, const std::string& from, std::uint64_t seq, std::uint16_t item, bool is_file);
void resume_send(Runtime& rt, const std::string& from, std::uint64_t seq, std::uint16_t item, std::uint32_t at,
                 const std::string& hash);
void start_item_send(Runtime& rt, const std::string& to, std::uint64_t seq, std::uint16_t item, std::uint32_t from,
                     bool is_file, Result<transfer::SendSource> source);
// This computer ends one item it sends (from_sender true).
void send_cancel(Runtime& rt, const std::string& to, bool is_file, std::uint64_t seq, std::uint16_t item,
                 std::string reason);
void clear_send_note(Runtime& rt, const std::string& id, bool is_file, std::uint64_t seq, std::uint16_t item);
void mark_send_failed(Runtime& rt, const std::string& id, bool is_file, std::uint64_t seq, std::uint16_t item,
                      const std::string& reason);

// SendFiles: the chosen files and folders offered to one computer.
void send_files_task(std::shared_ptr<Runtime> rt, std::string to, std::vector<std::string> paths);
// Streams one item's chunks over the asker's bulk queue, on a blocking thread.
void transfer_read_task(transfer::SendSource source, std::string to, std::shared_ptr<Runtime> rt,
                        kit::Sender<net::BulkChunk> queue, std::uint32_t from, bool is_file, bool resumes);
// A finished incoming offer: sent files go to the folder for received files.
void transfers_task(std::shared_ptr<Runtime> rt, std::string from, std::uint64_t seq, transfer::IncomingOffer offer);

// Incoming offers from computers still connected, and sends of ours being served.
// Sends under way from here and items coming here from connected computers.
std::uint64_t sends_in_flight(Runtime& rt, const std::map<ui::Id, ui::Link>& connected);

// Sweeps the staging root, sparing what is still in use.
void sweep_staging(Runtime& rt);

}  // namespace transfers

// An outgoing entry failed: "{} gave up on it: {}" and the like.
void fail_outgoing_clip(Runtime& rt, const std::string& id, std::uint64_t seq, std::uint16_t item,
                        const std::string& text);

}  // namespace sk::runtime
