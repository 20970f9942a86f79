#pragma once
// The runtime's side of the connection history. The live log sits behind
// Runtime::history_mu, taken before view_mu; the file is written with no lock held.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/history/sessions.h"
#include "core/net/events.h"
#include "core/status/parts.h"

namespace sk::runtime {
struct Runtime;
}

namespace sk::runtime::connection_history {

enum class Write : std::uint8_t { Publish, Save };
enum class Direction : std::uint8_t { Sent = 0, Received = 1, Failed = 2 };

// Runs op on the live log under its lock. When op reports a change, a fresh copy is
// published, with Save another is written, and the view is marked; true then.
// Without a cache folder there is no history and op never runs.
bool update(Runtime& rt, Write write, const std::function<bool(history::Log&)>& op);

// At creation: loads history.json, records this run and writes it back.
void start(Runtime& rt);
// At shutdown: closes the run and its sessions once.
void end_run(Runtime& rt, bool for_update);

// The history's form of the route a connection event carried.
history::PathSeen path_seen(const net::PathRoute& route);

// A connection attempt that ended without a session.
void record_connection(Runtime& rt, const std::string& id, const std::string& name, history::EndReason reason,
                       std::string text);
void record_file_transfer(Runtime& rt, const std::string& id, Direction direction, std::uint64_t bytes);
// The same count on another item kind (clipboard items).
void record_item(Runtime& rt, const std::string& id, history::UseKind kind, Direction direction, std::uint64_t bytes);
// Counts, once each, the entries of the window's clip-history list that have come to
// an end since the last call (done as sent or received, or failed); called with the
// clip history's lock held, while the list is published.
void record_use(Runtime& rt, const std::vector<ui::ClipEntry>& entries);
// The window's request: closed sessions go, open ones and the runs stay.
void clear_connection_history(Runtime& rt);

}  // namespace sk::runtime::connection_history
