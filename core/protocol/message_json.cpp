// The JSON form of Message: one record table per variant with fields, and the variant
// table that tags each payload with its name.

#include "core/protocol/json.h"
#include "core/protocol/message.h"
#include "core/config/document_json.h"
#include "core/config/keys/keys_json.h"
#include "core/device/device_json.h"
#include "core/input/lock_keys_json.h"

namespace sk::protocol {
namespace msg {
using json::field;

// The pointer parameter has no name and is never read: its type alone picks the overload, so a
// caller needs no Hello object. The function-local static is built on the first call, once even if
// threads race for it, and the returned reference outlives the call. The other json_record
// overloads work the same way.
const json::Record<Hello>& json_record(const Hello*) {
  // The order of this list is part of the format: it sets the order in which members are written
  // and the slot a value takes in the array form, so [4, device, relay, null, true] fills these
  // five in turn. relay and legacy_id have or_default without when_set: they may be missing on
  // input but are written as null when empty. direct_redial is left out when false. RelayUrl reads
  // text it can't use, such as "not a url", as no relay instead of refusing the Hello.
  static const json::Record<Hello> r("struct variant Message::Hello", {
      field<&Hello::version>("version"),
      field<&Hello::device>("device"),
      field<&Hello::relay, RelayUrl>("relay").or_default(),
      field<&Hello::legacy_id>("legacy_id").or_default(),
      field<&Hello::direct_redial>("direct_redial").or_default().when_set(),
  });
  return r;
}

const json::Record<Auth>& json_record(const Auth*) {
  // request may be missing, so {} and [] both read as false. Without when_set it is still written,
  // giving {"request":false}.
  static const json::Record<Auth> r("struct variant Message::Auth", {
      field<&Auth::request>("request").or_default(),
  });
  return r;
}

const json::Record<Ready>& json_record(const Ready*) {
  static const json::Record<Ready> r("struct variant Message::Ready", {
      field<&Ready::roster>("roster"),
  });
  return r;
}

const json::Record<Rejected>& json_record(const Rejected*) {
  // The first argument is the name that refusals quote: an empty array gives "invalid length 0,
  // expected struct variant Message::Rejected with 1 element".
  static const json::Record<Rejected> r("struct variant Message::Rejected", {
      field<&Rejected::reason>("reason"),
  });
  return r;
}

const json::Record<Enter>& json_record(const Enter*) {
  // x and y are enough, as in [10.5,20]. A field added later belongs at the end with or_default,
  // or shorter arrays would be refused or fill the wrong slots. locks counts as set by being
  // present, not by its content: null is dropped on writing, while an empty object is written back
  // as {}.
  static const json::Record<Enter> r("struct variant Message::Enter", {
      field<&Enter::x>("x"),
      field<&Enter::y>("y"),
      field<&Enter::locks>("locks").or_default().when_set(),
      field<&Enter::shape>("shape").or_default().when_set(),
  });
  return r;
}

const json::Record<PointerAt>& json_record(const PointerAt*) {
  static const json::Record<PointerAt> r("struct variant Message::PointerAt", {
      field<&PointerAt::device>("device"),
  });
  return r;
}

const json::Record<MouseMove>& json_record(const MouseMove*) {
  // seq and shape both default on input but differ on output: seq is written even at 0, and shape
  // is left out at 0.
  static const json::Record<MouseMove> r("struct variant Message::MouseMove", {
      field<&MouseMove::x>("x"),
      field<&MouseMove::y>("y"),
      field<&MouseMove::seq>("seq").or_default(),
      field<&MouseMove::shape>("shape").or_default().when_set(),
  });
  return r;
}

const json::Record<MouseRelMove>& json_record(const MouseRelMove*) {
  static const json::Record<MouseRelMove> r("struct variant Message::MouseRelMove", {
      field<&MouseRelMove::dx>("dx"),
      field<&MouseRelMove::dy>("dy"),
      field<&MouseRelMove::seq>("seq").or_default(),
  });
  return r;
}

const json::Record<MouseButton>& json_record(const MouseButton*) {
  // A button name that isn't known reads as Unknown instead of failing the message. The match is
  // case-sensitive, so "left" becomes Unknown.
  static const json::Record<MouseButton> r("struct variant Message::MouseButton", {
      field<&MouseButton::button>("button"),
      field<&MouseButton::down>("down"),
  });
  return r;
}

const json::Record<MouseWheel>& json_record(const MouseWheel*) {
  static const json::Record<MouseWheel> r("struct variant Message::MouseWheel", {
      field<&MouseWheel::dx>("dx"),
      field<&MouseWheel::dy>("dy"),
  });
  return r;
}

const json::Record<Key>& json_record(const Key*) {
  // An unknown code reads as Unknown, so a key name this side lacks doesn't cost the message.
  static const json::Record<Key> r("struct variant Message::Key", {
      field<&Key::code>("code"),
      field<&Key::down>("down"),
      field<&Key::text>("text").or_default().when_set(),
  });
  return r;
}

const json::Record<TypeText>& json_record(const TypeText*) {
  static const json::Record<TypeText> r("struct variant Message::TypeText", {
      field<&TypeText::text>("text"),
  });
  return r;
}

const json::Record<SecureInput>& json_record(const SecureInput*) {
  // app has no or_default, yet {} is accepted and read as null, because the member itself can be
  // empty. The array form is stricter: the slot must be there, so [] is refused with length 0.
  static const json::Record<SecureInput> r("struct variant Message::SecureInput", {
      field<&SecureInput::app>("app"),
  });
  return r;
}

const json::Record<Desk>& json_record(const Desk*) {
  // Unlike a button or key name, an unknown showing refuses the whole message: "Desktop" fails
  // where "desktop" is read.
  static const json::Record<Desk> r("struct variant Message::Desk", {
      field<&Desk::showing>("showing"),
  });
  return r;
}

const json::Record<ClipboardOffer>& json_record(const ClipboardOffer*) {
  static const json::Record<ClipboardOffer> r("struct variant Message::ClipboardOffer", {
      field<&ClipboardOffer::seq>("seq"),
      field<&ClipboardOffer::items>("items"),
  });
  return r;
}

const json::Record<ClipboardRequest>& json_record(const ClipboardRequest*) {
  // item is read as a u16, so 65536, -1 and 1.5 are refused instead of wrapped or rounded.
  static const json::Record<ClipboardRequest> r("struct variant Message::ClipboardRequest", {
      field<&ClipboardRequest::seq>("seq"),
      field<&ClipboardRequest::item>("item"),
  });
  return r;
}

const json::Record<ClipboardDone>& json_record(const ClipboardDone*) {
  static const json::Record<ClipboardDone> r("struct variant Message::ClipboardDone", {
      field<&ClipboardDone::seq>("seq"),
      field<&ClipboardDone::item>("item"),
  });
  return r;
}

const json::Record<ClipboardCancel>& json_record(const ClipboardCancel*) {
  // from_sender has three states: missing or null reads as unset and is left out on writing, while
  // false is a real answer and is written.
  static const json::Record<ClipboardCancel> r("struct variant Message::ClipboardCancel", {
      field<&ClipboardCancel::seq>("seq"),
      field<&ClipboardCancel::item>("item"),
      field<&ClipboardCancel::reason>("reason"),
      field<&ClipboardCancel::from_sender>("from_sender").or_default().when_set(),
  });
  return r;
}

const json::Record<FileOffer>& json_record(const FileOffer*) {
  // One item of a kind other than Image, File or Rich refuses the whole offer, as {"Video":{}}
  // does.
  static const json::Record<FileOffer> r("struct variant Message::FileOffer", {
      field<&FileOffer::seq>("seq"),
      field<&FileOffer::items>("items"),
  });
  return r;
}

const json::Record<FileRequest>& json_record(const FileRequest*) {
  static const json::Record<FileRequest> r("struct variant Message::FileRequest", {
      field<&FileRequest::seq>("seq"),
      field<&FileRequest::item>("item"),
  });
  return r;
}

const json::Record<FileDone>& json_record(const FileDone*) {
  static const json::Record<FileDone> r("struct variant Message::FileDone", {
      field<&FileDone::seq>("seq"),
      field<&FileDone::item>("item"),
  });
  return r;
}

const json::Record<FileCancel>& json_record(const FileCancel*) {
  static const json::Record<FileCancel> r("struct variant Message::FileCancel", {
      field<&FileCancel::seq>("seq"),
      field<&FileCancel::item>("item"),
      field<&FileCancel::reason>("reason"),
      field<&FileCancel::from_sender>("from_sender").or_default().when_set(),
  });
  return r;
}

const json::Record<FileResume>& json_record(const FileResume*) {
  static const json::Record<FileResume> r("struct variant Message::FileResume", {
      field<&FileResume::seq>("seq"),
      field<&FileResume::item>("item"),
      field<&FileResume::from>("from"),
      field<&FileResume::hash>("hash"),
  });
  return r;
}

const json::Record<MirrorRequest>& json_record(const MirrorRequest*) {
  // The first four are required, so [0,1920,1080] is refused with length 3. Without codecs the
  // list reads as empty and is written as [], while an unset detail is left out. max_fps is a u8,
  // so 256 is refused.
  static const json::Record<MirrorRequest> r("struct variant Message::MirrorRequest", {
      field<&MirrorRequest::monitor>("monitor"),
      field<&MirrorRequest::max_width>("max_width"),
      field<&MirrorRequest::max_height>("max_height"),
      field<&MirrorRequest::max_fps>("max_fps"),
      field<&MirrorRequest::codecs>("codecs").or_default(),
      field<&MirrorRequest::detail>("detail").or_default().when_set(),
  });
  return r;
}

const json::Record<MirrorStarted>& json_record(const MirrorStarted*) {
  // relayed is a plain bool with a default: false is left out on writing, and an explicit null is
  // refused. Compare from_sender in ClipboardCancel, where null is accepted and false is written.
  static const json::Record<MirrorStarted> r("struct variant Message::MirrorStarted", {
      field<&MirrorStarted::monitor>("monitor"),
      field<&MirrorStarted::width>("width"),
      field<&MirrorStarted::height>("height"),
      field<&MirrorStarted::fps>("fps"),
      field<&MirrorStarted::codec>("codec"),
      field<&MirrorStarted::relayed>("relayed").or_default().when_set(),
  });
  return r;
}

namespace {

// The pointer's place as peers send it: a coordinate written as null (not finite) does not
// read back, so no report puts the pointer at the corner. The window link's Point reads
// such a coordinate as 0.0 and is not this one.
const json::Record<Point>& peer_point_record() {
  // Neither coordinate has a default or accepts null: {"y":1} fails with "missing field `x`", and
  // [1,null] fails with "expected f64".
  static const json::Record<Point> r("struct Point", {
      field<&Point::x>("x"),
      field<&Point::y>("y"),
  });
  return r;
}

// Codec for MirrorPointer::at, given to field as its second template argument. It sends the
// reading side through the strict record above and leaves writing to the shared json::write. A
// place is either absent or complete; nothing in between reads.
struct PeerPlace {
  static bool read(json::Reader& r, std::optional<Point>& out) {
    bool was_null;
    // null_or reports failure by its return value and the finding through was_null, which has no
    // initial value, so was_null may be looked at only once the call has succeeded.
    if (!r.null_or(was_null)) return false;
    if (was_null) {
      out.reset();
      return true;
    }
    // emplace builds the Point inside out and the record fills it there. After a failed read, out
    // still holds that Point, perhaps half filled, so the caller has to go by the returned false.
    return peer_point_record().read(r, out.emplace());
  }
  // Written alike by both.
  static void write(json::Writer& w, const std::optional<Point>& v) { json::write(w, v); }
};

}  // namespace

const json::Record<MirrorPointer>& json_record(const MirrorPointer*) {
  // at and seq both have defaults, so [2] is a full message and is written back as
  // {"monitor":2,"seq":0}.
  static const json::Record<MirrorPointer> r("struct variant Message::MirrorPointer", {
      field<&MirrorPointer::monitor>("monitor"),
      field<&MirrorPointer::at, PeerPlace>("at").or_default().when_set(),
      field<&MirrorPointer::seq>("seq").or_default(),
  });
  return r;
}

const json::Record<MirrorStop>& json_record(const MirrorStop*) {
  static const json::Record<MirrorStop> r("struct variant Message::MirrorStop", {
      field<&MirrorStop::monitor>("monitor"),
      field<&MirrorStop::reason>("reason"),
      field<&MirrorStop::from_source>("from_source").or_default().when_set(),
  });
  return r;
}

const json::Record<MirrorKeyframe>& json_record(const MirrorKeyframe*) {
  static const json::Record<MirrorKeyframe> r("struct variant Message::MirrorKeyframe", {
      field<&MirrorKeyframe::monitor>("monitor"),
  });
  return r;
}

const json::Record<MirrorTiming>& json_record(const MirrorTiming*) {
  // The two optional times sit before required fields, so the array form needs placeholders:
  // [1,4,null,6000,30] leaves send_ms unset. A short array is refused at the first slot without a
  // default. With [7], slots 1 and 2 fall back to their defaults and bitrate_kbps in slot 3 is
  // missing, hence "invalid length 3".
  static const json::Record<MirrorTiming> r("struct variant Message::MirrorTiming", {
      field<&MirrorTiming::monitor>("monitor"),
      field<&MirrorTiming::capture_ms>("capture_ms").or_default().when_set(),
      field<&MirrorTiming::send_ms>("send_ms").or_default().when_set(),
      field<&MirrorTiming::bitrate_kbps>("bitrate_kbps"),
      field<&MirrorTiming::fps>("fps"),
  });
  return r;
}

const json::Record<InputRefused>& json_record(const InputRefused*) {
  static const json::Record<InputRefused> r("struct variant Message::InputRefused", {
      field<&InputRefused::reason>("reason"),
  });
  return r;
}

const json::Record<ExtendRequest>& json_record(const ExtendRequest*) {
  static const json::Record<ExtendRequest> r("struct variant Message::ExtendRequest", {
      field<&ExtendRequest::width>("width"),
      field<&ExtendRequest::height>("height"),
      field<&ExtendRequest::dpi>("dpi"),
      field<&ExtendRequest::scale>("scale").or_default().when_set(),
      field<&ExtendRequest::zoom>("zoom").or_default().when_set(),
  });
  return r;
}

const json::Record<ExtendReady>& json_record(const ExtendReady*) {
  static const json::Record<ExtendReady> r("struct variant Message::ExtendReady", {
      field<&ExtendReady::monitor>("monitor"),
  });
  return r;
}

const json::Record<ExtendRefused>& json_record(const ExtendRefused*) {
  static const json::Record<ExtendRefused> r("struct variant Message::ExtendRefused", {
      field<&ExtendRefused::reason>("reason"),
  });
  return r;
}

const json::Record<Ring>& json_record(const Ring*) {
  // Unknown keys in an object are skipped together with their values, so a peer may add members
  // without breaking older readers. A known key given twice is refused as a duplicate.
  static const json::Record<Ring> r("struct variant Message::Ring", {
      field<&Ring::on>("on"),
  });
  return r;
}

const json::Record<Wake>& json_record(const Wake*) {
  static const json::Record<Wake> r("struct variant Message::Wake", {
      field<&Wake::target>("target"),
  });
  return r;
}

const json::Record<Laser>& json_record(const Laser*) {
  // x and y must be finite to arrive: a NaN is encoded without complaint as null, and the receiver
  // then refuses the whole message.
  static const json::Record<Laser> r("struct variant Message::Laser", {
      field<&Laser::x>("x"),
      field<&Laser::y>("y"),
      field<&Laser::on>("on"),
  });
  return r;
}

const json::Record<PrivacyRequest>& json_record(const PrivacyRequest*) {
  static const json::Record<PrivacyRequest> r("struct variant Message::PrivacyRequest", {
      field<&PrivacyRequest::on>("on"),
  });
  return r;
}

const json::Record<PrivacyState>& json_record(const PrivacyState*) {
  static const json::Record<PrivacyState> r("struct variant Message::PrivacyState", {
      field<&PrivacyState::on>("on"),
      field<&PrivacyState::reason>("reason").or_default().when_set(),
  });
  return r;
}

const json::Record<Windows>& json_record(const Windows*) {
  static const json::Record<Windows> r("struct variant Message::Windows", {
      field<&Windows::windows>("windows"),
      field<&Windows::reason>("reason").or_default().when_set(),
      field<&Windows::icons>("icons").or_default().when_set(),
  });
  return r;
}

const json::Record<RaiseWindow>& json_record(const RaiseWindow*) {
  static const json::Record<RaiseWindow> r("struct variant Message::RaiseWindow", {
      field<&RaiseWindow::id>("id"),
  });
  return r;
}

const json::Record<Notification>& json_record(const Notification*) {
  static const json::Record<Notification> r("struct variant Message::Notification", {
      field<&Notification::key>("key"),
      field<&Notification::app>("app"),
      field<&Notification::title>("title"),
      field<&Notification::body>("body"),
      field<&Notification::when_ms>("when_ms").or_default(),
      field<&Notification::can_reply>("can_reply").or_default(),
      field<&Notification::icon>("icon").or_default().when_set(),
  });
  return r;
}

const json::Record<NotificationIcon>& json_record(const NotificationIcon*) {
  // Base64Codec is strict about padding and spare bits: "AA" is refused for its missing padding,
  // and "AB==" because B leaves non-zero bits beyond the single byte.
  static const json::Record<NotificationIcon> r("struct variant Message::NotificationIcon", {
      field<&NotificationIcon::key>("key"),
      field<&NotificationIcon::png, Base64Codec>("png"),
  });
  return r;
}

const json::Record<NotificationGone>& json_record(const NotificationGone*) {
  static const json::Record<NotificationGone> r("struct variant Message::NotificationGone", {
      field<&NotificationGone::key>("key"),
  });
  return r;
}

const json::Record<NotificationReply>& json_record(const NotificationReply*) {
  static const json::Record<NotificationReply> r("struct variant Message::NotificationReply", {
      field<&NotificationReply::key>("key"),
      field<&NotificationReply::text>("text"),
  });
  return r;
}

const json::Record<NotificationDismiss>& json_record(const NotificationDismiss*) {
  static const json::Record<NotificationDismiss> r("struct variant Message::NotificationDismiss", {
      field<&NotificationDismiss::key>("key"),
  });
  return r;
}

}  // namespace msg

namespace {

// Ties the alternatives of Message::Value to their tags and payload forms. fields goes through the
// matching json_record and gives {"Ring":{"on":true}}. newtype puts the bare value after the tag,
// as in {"Ping":7}. unit writes the tag alone, "Leave", and also reads {"Leave":null}. The form is
// part of the format: a bare "Enter" is refused because that variant has fields.
const json::Variants<Message::Value>& message_variants() {
  // Keep the names in the order of kMessageNames: an unknown tag is refused with a list of the
  // names, which the tests compare with one built from kMessageNames.
  static const json::Variants<Message::Value> v(
      "Message",
      json::fields<msg::Hello>("Hello"),
      json::fields<msg::Auth>("Auth"),
      json::fields<msg::Ready>("Ready"),
      json::fields<msg::Rejected>("Rejected"),
      json::newtype<&msg::Roster::value>("Roster"),
      json::newtype<&msg::Unpaired::value>("Unpaired"),
      json::newtype<&msg::Forgotten::value>("Forgotten"),
      json::newtype<&msg::DeviceInfo::value>("DeviceInfo"),
      json::newtype<&msg::Layout::value>("Layout"),
      json::fields<msg::Enter>("Enter"),
      json::unit<msg::Leave>("Leave"),
      json::fields<msg::PointerAt>("PointerAt"),
      json::fields<msg::MouseMove>("MouseMove"),
      json::fields<msg::MouseRelMove>("MouseRelMove"),
      json::fields<msg::MouseButton>("MouseButton"),
      json::fields<msg::MouseWheel>("MouseWheel"),
      json::fields<msg::Key>("Key"),
      json::fields<msg::TypeText>("TypeText"),
      json::unit<msg::ShowApps>("ShowApps"),
      json::fields<msg::SecureInput>("SecureInput"),
      json::fields<msg::Desk>("Desk"),
      json::newtype<&msg::TerminalInFront::value>("TerminalInFront"),
      json::newtype<&msg::Clipboard::value>("Clipboard"),
      json::fields<msg::ClipboardOffer>("ClipboardOffer"),
      json::fields<msg::ClipboardRequest>("ClipboardRequest"),
      json::fields<msg::ClipboardDone>("ClipboardDone"),
      json::fields<msg::ClipboardCancel>("ClipboardCancel"),
      json::fields<msg::FileOffer>("FileOffer"),
      json::fields<msg::FileRequest>("FileRequest"),
      json::fields<msg::FileDone>("FileDone"),
      json::fields<msg::FileCancel>("FileCancel"),
      json::fields<msg::FileResume>("FileResume"),
      json::fields<msg::MirrorRequest>("MirrorRequest"),
      json::fields<msg::MirrorStarted>("MirrorStarted"),
      json::fields<msg::MirrorPointer>("MirrorPointer"),
      json::fields<msg::MirrorStop>("MirrorStop"),
      json::fields<msg::MirrorKeyframe>("MirrorKeyframe"),
      json::fields<msg::MirrorTiming>("MirrorTiming"),
      json::unit<msg::InputRequest>("InputRequest"),
      json::fields<msg::InputRefused>("InputRefused"),
      json::fields<msg::ExtendRequest>("ExtendRequest"),
      json::fields<msg::ExtendReady>("ExtendReady"),
      json::fields<msg::ExtendRefused>("ExtendRefused"),
      json::unit<msg::ExtendInvite>("ExtendInvite"),
      json::fields<msg::Ring>("Ring"),
      json::fields<msg::Wake>("Wake"),
      json::fields<msg::Laser>("Laser"),
      json::fields<msg::PrivacyRequest>("PrivacyRequest"),
      json::fields<msg::PrivacyState>("PrivacyState"),
      json::unit<msg::WindowsRequest>("WindowsRequest"),
      json::fields<msg::Windows>("Windows"),
      json::fields<msg::RaiseWindow>("RaiseWindow"),
      json::fields<msg::Notification>("Notification"),
      json::fields<msg::NotificationIcon>("NotificationIcon"),
      json::fields<msg::NotificationGone>("NotificationGone"),
      json::fields<msg::NotificationReply>("NotificationReply"),
      json::fields<msg::NotificationDismiss>("NotificationDismiss"),
      json::unit<msg::CheckForUpdate>("CheckForUpdate"),
      json::newtype<&msg::Ping::value>("Ping"),
      json::newtype<&msg::Pong::value>("Pong"),
      json::newtype<&msg::Paths::value>("Paths"));
  return v;
}

}  // namespace

std::string encode_message(const Message& message) {
  std::string out;
  // A starting capacity that spares short messages a regrowth, not a limit.
  out.reserve(128);
  json::Writer w(out);
  message_variants().write(w, message.value);
  return out;
}

Result<Message> decode_message_json(std::string_view bytes) {
  json::Reader r(bytes);
  // Read straight into the result; a payload-free variant is the cheapest start.
  // One object returned on every path, so that it is built in place and never moved.
  Result<Message> out(Message::Leave{});
  // The || stops at the first failure, so r.error() describes that one. finish() refuses what
  // follows the value, other than white space, such as a second object. Assigning the error drops
  // the half-read payload, so a caller never sees part of a message.
  if (!message_variants().read(r, out->value) || !r.finish()) out = r.error();
  return out;
}

}  // namespace sk::protocol
