// The JSON form of Request: one record per kind with fields, and the table that
// tags each payload with its kind's name.

#include "app/ipc/request.h"

#include "core/base/kept.h"
#include "core/base/text.h"
#include "core/config/document.h"
#include "core/config/document_json.h"
#include "core/config/keys/keys_json.h"

namespace sk::json {

bool Codec<ipc::ConfigBox>::read(Reader& r, ipc::ConfigBox& out) {
  out = ipc::ConfigBox();
  return config::read_config_json(r, *out);
}

void Codec<ipc::ConfigBox>::write(Writer& w, const ipc::ConfigBox& v) { json::write(w, *v); }

bool Codec<ipc::ViewRect>::read(Reader& r, ipc::ViewRect& out) {
  static const Kept<std::string> kExpecting("an array of x, y, width and height");
  const std::string& expecting = *kExpecting;
  if (!r.begin_array(expecting)) return false;
  bool first = true, more = true;
  std::size_t n = 0;
  auto next = [&](auto& v) {
    if (!r.next_element(first, more)) return false;
    if (!more) return r.invalid_length(n, expecting);
    ++n;
    return json::read(r, v);
  };
  if (!next(out.x) || !next(out.y) || !next(out.width) || !next(out.height)) return false;
  if (!r.next_element(first, more)) return false;
  if (more) return r.invalid_length(5, expecting);
  return true;
}

void Codec<ipc::ViewRect>::write(Writer& w, const ipc::ViewRect& v) {
  w.begin_array();
  json::write(w, v.x);
  json::write(w, v.y);
  json::write(w, v.width);
  json::write(w, v.height);
  w.end_array();
}

}  // namespace sk::json

namespace sk::ipc {

const json::Variants<ShareMode>& json_variants(const ShareMode*) {
  static const json::Variants<ShareMode> v("ShareMode", json::newtype<&Mirror::value>("Mirror"),
                                                json::unit<ExtendScreen>("Extend"));
  return v;
}

const json::Variants<Request>& req::json_variants(const Request*) {
  static const json::Variants<Request> v("Request",
      json::fields<ipc::req::SetConfig>("SetConfig"),
      json::newtype<&ipc::req::RequestPairing::value>("RequestPairing"),
      json::fields<ipc::req::AnswerRequest>("AnswerRequest"),
      json::newtype<&ipc::req::Unblock::value>("Unblock"),
      json::newtype<&ipc::req::UndoForgetting::value>("UndoForgetting"),
      json::newtype<&ipc::req::CancelPending::value>("CancelPending"),
      json::fields<ipc::req::Unpair>("Unpair"),
      json::newtype<&ipc::req::NeverNudge::value>("NeverNudge"),
      json::newtype<&ipc::req::ConfirmNudge::value>("ConfirmNudge"),
      json::unit<ipc::req::DismissNudge>("DismissNudge"),
      json::unit<ipc::req::DismissActionError>("DismissActionError"),
      json::newtype<&ipc::req::UseCable::value>("UseCable"),
      json::unit<ipc::req::DismissCableFailure>("DismissCableFailure"),
      json::unit<ipc::req::ForgetCablePhones>("ForgetCablePhones"),
      json::fields<ipc::req::RingPeer>("RingPeer"),
      json::newtype<&ipc::req::SendCtrlAltDel::value>("SendCtrlAltDel"),
      json::newtype<&ipc::req::Wake::value>("Wake"),
      json::newtype<&ipc::req::AskToUpdate::value>("AskToUpdate"),
      json::fields<ipc::req::InstallUpdate>("InstallUpdate"),
      json::unit<ipc::req::WindowInFront>("WindowInFront"),
      json::newtype<&ipc::req::AskInput::value>("AskInput"),
      json::newtype<&ipc::req::BlackOut::value>("BlackOut"),
      json::fields<ipc::req::SendFiles>("SendFiles"),
      json::fields<ipc::req::ReplyToNote>("ReplyToNote"),
      json::fields<ipc::req::DismissNote>("DismissNote"),
      json::unit<ipc::req::ClearClipboardHistory>("ClearClipboardHistory"),
      json::unit<ipc::req::DismissUnsaved>("DismissUnsaved"),
      json::newtype<&ipc::req::CopyFromHistory::value>("CopyFromHistory"),
      json::newtype<&ipc::req::SendClipboard::value>("SendClipboard"),
      json::unit<ipc::req::SendClipboardToAll>("SendClipboardToAll"),
      json::newtype<&ipc::req::PauseClipboard::value>("PauseClipboard"),
      json::unit<ipc::req::ClearConnectionHistory>("ClearConnectionHistory"),
      json::fields<ipc::req::Report>("Report"),
      json::fields<ipc::req::SendReport>("SendReport"),
      json::unit<ipc::req::StopReport>("StopReport"),
      json::fields<ipc::req::SendCrashes>("SendCrashes"),
      json::unit<ipc::req::DiscardCrashes>("DiscardCrashes"),
      json::unit<ipc::req::SignIn>("SignIn"),
      json::unit<ipc::req::SignOut>("SignOut"),
      json::unit<ipc::req::SyncAccountNow>("SyncAccountNow"),
      json::fields<ipc::req::Watch>("Watch"),
      json::newtype<&ipc::req::Extend::value>("Extend"),
      json::newtype<&ipc::req::InviteExtend::value>("InviteExtend"),
      json::unit<ipc::req::StopWatching>("StopWatching"),
      json::fields<ipc::req::Keyframe>("Keyframe"),
      json::fields<ipc::req::DecoderFailed>("DecoderFailed"),
      json::fields<ipc::req::StopSharing>("StopSharing"),
      json::fields<ipc::req::SetViewSize>("SetViewSize"),
      json::newtype<&ipc::req::LivePointer::value>("LivePointer"),
      json::fields<ipc::req::WatchPointer>("WatchPointer"),
      json::fields<ipc::req::WatchButton>("WatchButton"),
      json::fields<ipc::req::WatchWheel>("WatchWheel"),
      json::fields<ipc::req::WatchKey>("WatchKey"),
      json::newtype<&ipc::req::WatchText::value>("WatchText"),
      json::unit<ipc::req::StopDriving>("StopDriving"),
      json::newtype<&ipc::req::SetDriver::value>("SetDriver"),
      json::fields<ipc::req::ShowAs>("ShowAs"),
      json::newtype<&ipc::req::SetViewMonitor::value>("SetViewMonitor"),
      json::newtype<&ipc::req::SetViewBare::value>("SetViewBare"),
      json::newtype<&ipc::req::GoToPeer::value>("GoToPeer"),
      json::unit<ipc::req::ReturnHome>("ReturnHome"),
      json::fields<ipc::req::MoveDevice>("MoveDevice"),
      json::unit<ipc::req::StartRecording>("StartRecording"),
      json::unit<ipc::req::CancelRecording>("CancelRecording"),
      json::unit<ipc::req::AutoArrange>("AutoArrange"),
      json::unit<ipc::req::ClearRecorded>("ClearRecorded"),
      json::unit<ipc::req::RequestPermissions>("RequestPermissions"),
      json::unit<ipc::req::RequestScreenCapture>("RequestScreenCapture"),
      json::unit<ipc::req::InstallDisplayDriver>("InstallDisplayDriver"),
      json::newtype<&ipc::req::SetLockScreen::value>("SetLockScreen"),
      json::newtype<&ipc::req::RouteInternet::value>("RouteInternet"),
      json::newtype<&ipc::req::TestLink::value>("TestLink"));
  return v;
}

const json::Enum<RequestAnswer>& json_enum(const RequestAnswer*) {
  static const json::Enum<RequestAnswer> e({"Allow", "NotNow", "Block"});
  return e;
}

const json::Enum<ForgetScope>& json_enum(const ForgetScope*) {
  static const json::Enum<ForgetScope> e({"Here", "Everywhere"});
  return e;
}

namespace req {
using json::field;

const json::Record<SetConfig>& json_record(const SetConfig*) {
  static const json::Record<SetConfig> r("struct variant Request::SetConfig", {
      field<&SetConfig::base>("base"),
      field<&SetConfig::config>("config"),
  });
  return r;
}

const json::Record<AnswerRequest>& json_record(const AnswerRequest*) {
  static const json::Record<AnswerRequest> r("struct variant Request::AnswerRequest", {
      field<&AnswerRequest::id>("id"),
      field<&AnswerRequest::answer>("answer"),
  });
  return r;
}

const json::Record<Unpair>& json_record(const Unpair*) {
  static const json::Record<Unpair> r("struct variant Request::Unpair", {
      field<&Unpair::id>("id"),
      field<&Unpair::reach>("reach"),
  });
  return r;
}

const json::Record<RingPeer>& json_record(const RingPeer*) {
  static const json::Record<RingPeer> r("struct variant Request::RingPeer", {
      field<&RingPeer::id>("id"),
      field<&RingPeer::on>("on"),
  });
  return r;
}

const json::Record<InstallUpdate>& json_record(const InstallUpdate*) {
  static const json::Record<InstallUpdate> r("struct variant Request::InstallUpdate", {
      field<&InstallUpdate::version>("version"),
  });
  return r;
}

const json::Record<SendFiles>& json_record(const SendFiles*) {
  static const json::Record<SendFiles> r("struct variant Request::SendFiles", {
      field<&SendFiles::to>("to"),
      field<&SendFiles::paths>("paths"),
  });
  return r;
}

const json::Record<ReplyToNote>& json_record(const ReplyToNote*) {
  static const json::Record<ReplyToNote> r("struct variant Request::ReplyToNote", {
      field<&ReplyToNote::from>("from"),
      field<&ReplyToNote::key>("key"),
      field<&ReplyToNote::text>("text"),
  });
  return r;
}

const json::Record<DismissNote>& json_record(const DismissNote*) {
  static const json::Record<DismissNote> r("struct variant Request::DismissNote", {
      field<&DismissNote::from>("from"),
      field<&DismissNote::key>("key"),
  });
  return r;
}

const json::Record<Report>& json_record(const Report*) {
  static const json::Record<Report> r("struct variant Request::Report", {
      field<&Report::words>("words"),
      field<&Report::about>("about"),
      field<&Report::reply_to>("reply_to"),
      field<&Report::reveal>("reveal"),
  });
  return r;
}

const json::Record<SendReport>& json_record(const SendReport*) {
  static const json::Record<SendReport> r("struct variant Request::SendReport", {
      field<&SendReport::words>("words"),
      field<&SendReport::about>("about"),
      field<&SendReport::reply_to>("reply_to"),
  });
  return r;
}

const json::Record<SendCrashes>& json_record(const SendCrashes*) {
  static const json::Record<SendCrashes> r("struct variant Request::SendCrashes", {
      field<&SendCrashes::always>("always"),
  });
  return r;
}

const json::Record<Watch>& json_record(const Watch*) {
  static const json::Record<Watch> r("struct variant Request::Watch", {
      field<&Watch::peer>("peer"),
      field<&Watch::monitor>("monitor"),
  });
  return r;
}

const json::Record<Keyframe>& json_record(const Keyframe*) {
  static const json::Record<Keyframe> r("struct variant Request::Keyframe", {
      field<&Keyframe::stream>("stream"),
  });
  return r;
}

const json::Record<DecoderFailed>& json_record(const DecoderFailed*) {
  static const json::Record<DecoderFailed> r("struct variant Request::DecoderFailed", {
      field<&DecoderFailed::stream>("stream"),
      field<&DecoderFailed::why>("why"),
  });
  return r;
}

const json::Record<StopSharing>& json_record(const StopSharing*) {
  static const json::Record<StopSharing> r("struct variant Request::StopSharing", {
      field<&StopSharing::peer>("peer"),
      field<&StopSharing::monitor>("monitor"),
  });
  return r;
}

const json::Record<SetViewSize>& json_record(const SetViewSize*) {
  static const json::Record<SetViewSize> r("struct variant Request::SetViewSize", {
      field<&SetViewSize::width>("width"),
      field<&SetViewSize::height>("height"),
  });
  return r;
}

const json::Record<WatchPointer>& json_record(const WatchPointer*) {
  static const json::Record<WatchPointer> r("struct variant Request::WatchPointer", {
      field<&WatchPointer::fx>("fx"),
      field<&WatchPointer::fy>("fy"),
      field<&WatchPointer::fullscreen>("fullscreen"),
  });
  return r;
}

const json::Record<WatchButton>& json_record(const WatchButton*) {
  static const json::Record<WatchButton> r("struct variant Request::WatchButton", {
      field<&WatchButton::button>("button"),
      field<&WatchButton::down>("down"),
  });
  return r;
}

const json::Record<WatchWheel>& json_record(const WatchWheel*) {
  static const json::Record<WatchWheel> r("struct variant Request::WatchWheel", {
      field<&WatchWheel::dx>("dx"),
      field<&WatchWheel::dy>("dy"),
  });
  return r;
}

const json::Record<WatchKey>& json_record(const WatchKey*) {
  static const json::Record<WatchKey> r("struct variant Request::WatchKey", {
      field<&WatchKey::code>("code"),
      field<&WatchKey::down>("down"),
  });
  return r;
}

const json::Record<ShowAs>& json_record(const ShowAs*) {
  static const json::Record<ShowAs> r("struct variant Request::ShowAs", {
      field<&ShowAs::peer>("peer"),
      field<&ShowAs::show>("show"),
  });
  return r;
}

const json::Record<MoveDevice>& json_record(const MoveDevice*) {
  static const json::Record<MoveDevice> r("struct variant Request::MoveDevice", {
      field<&MoveDevice::id>("id"),
      field<&MoveDevice::to>("to"),
  });
  return r;
}

}  // namespace req

std::string_view request_name(const Request& r) { return json_variants(&r).name(r); }

int request_variant_id(std::string_view name) {
  return json_variants(static_cast<const Request*>(nullptr)).find(name);
}

Result<std::string> write_request(const Request& r) {
  if (auto* s = std::get_if<req::SendFiles>(&r)) {
    for (const auto& p : s->paths)
      if (!text::is_valid_utf8(p)) return Error("path contains invalid UTF-8 characters");
  }
  return json::to_string(r);
}

namespace {
// Nesting of arrays and objects, strings skipped; the reader alone does not count
// inside the values of unknown fields.
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= json::kDepthAllowance) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}
}  // namespace

Result<Request> read_request(std::string_view text) {
  if (nests_too_deep(text)) return Error("recursion limit exceeded");
  return json::parse<Request>(text);
}

}  // namespace sk::ipc
