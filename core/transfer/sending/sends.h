#pragma once
// The sending side's table of offers sent to other computers: what each asker
// may still ask for, and when a send is over. The runtime holds the table under
// its own lock and calls these with that lock held; messages go out after it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/protocol/message.h"
#include "core/transfer/sending/source.h"

namespace sk::transfer {

struct OutgoingSend {
  std::string peer;
  std::vector<OfferedItem> items;
  std::uint64_t seq = 0;
  std::string note;  // the status line shown for this send
  Instant began{};
  // When the asker finished the last item it had pending; none while one is.
  std::optional<Instant> finished_at;
  std::set<std::uint16_t> pending;
  std::set<std::uint16_t> finished;
  bool keep = false;  // the asker can resume: keep the entry once nothing is pending
  bool requested = false;
  std::set<std::uint16_t> cancelled;  // items the asker gave up on while they were sent
  // A kept send whose session ended waits for the asker to come back; once it is
  // back, the asker has a while to carry on with it before the send is over.
  std::optional<Instant> interrupted_at;
  std::optional<Instant> resumed_at;  // cleared by the asker's next request or resume
};

using Sends = std::map<std::uint64_t, OutgoingSend>;

inline constexpr std::string_view kSendIsOver = "that transfer is over";
inline constexpr std::string_view kSendIsOverSendAgain = "that transfer is over; send it again";
// Kept sends left waiting, over every computer.
inline constexpr std::size_t kInterruptedSendLimit = 64;
// A computer that carries on asks as soon as its session begins; one that says nothing
// by then came back without the send (it was started afresh).
inline constexpr Duration kResumeWait = std::chrono::seconds(30);
inline constexpr Duration kInterruptedLimit = std::chrono::hours(24);
// A send its asker finished is over this long after; one it never asked anything of, a day
// after it began.
inline constexpr Duration kFinishedSendLimit = std::chrono::seconds(120);
inline constexpr Duration kUnaskedSendLimit = std::chrono::hours(24);

struct CopiedFiles;

// What sending chosen files to a computer puts on the wire and in the table:
// one File item per copied file (its local path stays with the send), every
// item pending, begun now, and the note shown meanwhile.
struct NewSend {
  protocol::Message offer;  // FileOffer
  OutgoingSend send;
};
NewSend make_file_send(const CopiedFiles& files, std::uint64_t seq, const std::string& to, const std::string& to_name,
                       bool keep, Instant now);

// A FileRequest: the item to send when the send exists, is the asker's and has the item.
std::optional<SendItem> request_item(Sends& sends, const std::string& asker, std::uint64_t seq, std::uint16_t item);

// A FileResume: accepted only for the asker's own send, an item it has, the
// same content hash and a chunk to carry on from that the item has (its count
// at most: nothing left); the item is pending again.
std::optional<SendItem> resume_item(Sends& sends, const std::string& asker, std::uint64_t seq, std::uint16_t item,
                                    const std::string& hash, std::uint32_t from);

// One item of a file send ended (done, failed or cancelled by the asker). When
// it was the last pending one, the entry goes, or waits finished when kept. Answers
// the send's note, to be cleared from the status line if it still shows it.
std::optional<std::string> end_item(Sends& sends, const std::string& peer, std::uint64_t seq, std::uint16_t item,
                                    Instant now);

// The asker cancelled an item of its own send: its sending stops before the next chunk.
void note_cancelled_item(Sends& sends, const std::string& peer, std::uint64_t seq, std::uint16_t item);
// Whether a file send still wants the item: the send exists, is the asker's, and
// the item was not cancelled.
bool still_wanted(const Sends& sends, const std::string& peer, std::uint64_t seq, std::uint16_t item);

// A send taken out of the table by a session's end or by the rules of a kept send.
struct EndedSend {
  std::string peer;
  std::string note;
  bool unfinished = false;  // items of it were still to be sent
};

// The session with the computer ended: its sends that cannot be carried on with are
// taken out; the kept ones wait interrupted, at most kInterruptedSendLimit over every
// computer, those interrupted longest going first.
std::vector<EndedSend> end_session_sends(Sends& sends, const std::string& peer, Instant now);
// A session with the computer began: its kept sends wait for it to carry on.
void resume_session_sends(Sends& sends, const std::string& peer, Instant now);
// Kept sends nobody carried on with: kResumeWait after the computer came back without a
// request or resume for them, or kInterruptedLimit after its session ended.
std::vector<EndedSend> take_abandoned_sends(Sends& sends, Instant now);
// Sends whose asker finished them more than kFinishedSendLimit before now, and those it
// never asked anything of that began more than kUnaskedSendLimit before now.
std::vector<EndedSend> take_expired_sends(Sends& sends, Instant now);

enum class StreamEnd { Sent, Stopped, ReadFailed, Closed };
struct StreamResult {
  StreamEnd end = StreamEnd::Sent;
  std::optional<Error> error;  // the read failure
};

// Reads the item from chunk `from` on and hands each chunk over (false: the
// connection closed). Before each chunk `wanted` is asked (false: stop at once,
// telling nobody). The caller sends Done, or the cancel, by the result.
StreamResult stream_item(SendSource& source, std::uint32_t from, const std::function<bool()>& wanted,
                         const std::function<bool(IncomingChunk)>& hand_over);

}  // namespace sk::transfer
