#pragma once
// Message: everything one computer of the trust group says to another. 61 variants in a
// fixed order; the order is the variant's index, and the order of names in the
// unknown-variant error. On the wire only the name is written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/protocol/records.h"
#include "core/config/keys/keys.h"
#include "core/device/device_info.h"

namespace sk::protocol {

// The payloads, one record per variant. Message names them as Message::Hello and so on.
namespace msg {

// Handshake, trust and paths.
struct Hello {
  std::uint16_t version = 0;
  DeviceInfo device;
  std::optional<std::string> relay;
  std::optional<std::string> legacy_id;
  bool direct_redial = false;
  bool operator==(const Hello&) const = default;
};
struct Auth {
  bool request = false;
  bool operator==(const Auth&) const = default;
};
struct Ready {
  std::vector<RosterEntry> roster;
  bool operator==(const Ready&) const = default;
};
struct Rejected {
  std::string reason;
  bool operator==(const Rejected&) const = default;
};
struct Roster {
  std::vector<RosterEntry> value;
  bool operator==(const Roster&) const = default;
};
struct Unpaired {
  std::string value;  // the id of the computer that is no longer paired
  bool operator==(const Unpaired&) const = default;
};
struct Forgotten {
  std::vector<sk::protocol::Forgotten> value;
  bool operator==(const Forgotten&) const = default;
};
struct DeviceInfo {
  sk::DeviceInfo value;
  bool operator==(const DeviceInfo&) const = default;
};
struct Layout {
  sk::Layout value;
  bool operator==(const Layout&) const = default;
};

// Pointer and keyboard.
struct Enter {
  double x = 0;
  double y = 0;
  std::optional<LockKeys> locks;
  std::uint64_t shape = 0;
  bool operator==(const Enter&) const = default;
};
struct Leave {
  bool operator==(const Leave&) const = default;
};
struct PointerAt {
  std::string device;
  bool operator==(const PointerAt&) const = default;
};
struct MouseMove {
  double x = 0;
  double y = 0;
  std::uint64_t seq = 0;
  std::uint64_t shape = 0;
  bool operator==(const MouseMove&) const = default;
};
struct MouseRelMove {
  double dx = 0;
  double dy = 0;
  std::uint64_t seq = 0;
  bool operator==(const MouseRelMove&) const = default;
};
struct MouseButton {
  sk::MouseButton button = sk::MouseButton::Unknown;
  bool down = false;
  bool operator==(const MouseButton&) const = default;
};
struct MouseWheel {
  float dx = 0;  // notches; 1.0 is one notch of an ordinary wheel
  float dy = 0;
  bool operator==(const MouseWheel&) const = default;
};
struct Key {
  sk::Key code = sk::Key::Unknown;
  bool down = false;
  std::optional<std::string> text;
  bool operator==(const Key&) const = default;
};
struct TypeText {
  std::string text;
  bool operator==(const TypeText&) const = default;
};
struct ShowApps {
  bool operator==(const ShowApps&) const = default;
};
struct SecureInput {
  std::optional<std::string> app;
  bool operator==(const SecureInput&) const = default;
};
struct Desk {
  DeskKind showing = DeskKind::desktop;
  bool operator==(const Desk&) const = default;
};
struct TerminalInFront {
  bool value = false;
  bool operator==(const TerminalInFront&) const = default;
};

// Clipboard and files.
struct Clipboard {
  std::string value;
  bool operator==(const Clipboard&) const = default;
};
struct ClipboardOffer {
  std::uint64_t seq = 0;
  std::vector<ClipItem> items;
  bool operator==(const ClipboardOffer&) const = default;
};
struct ClipboardRequest {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  bool operator==(const ClipboardRequest&) const = default;
};
struct ClipboardDone {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  bool operator==(const ClipboardDone&) const = default;
};
struct ClipboardCancel {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  std::string reason;
  std::optional<bool> from_sender;
  bool operator==(const ClipboardCancel&) const = default;
};
struct FileOffer {
  std::uint64_t seq = 0;
  std::vector<ClipItem> items;
  bool operator==(const FileOffer&) const = default;
};
struct FileRequest {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  bool operator==(const FileRequest&) const = default;
};
struct FileDone {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  bool operator==(const FileDone&) const = default;
};
struct FileCancel {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  std::string reason;
  std::optional<bool> from_sender;
  bool operator==(const FileCancel&) const = default;
};
struct FileResume {
  std::uint64_t seq = 0;
  std::uint16_t item = 0;
  std::uint32_t from = 0;  // first chunk still needed
  std::string hash;
  bool operator==(const FileResume&) const = default;
};

// Screen mirroring and extension.
struct MirrorRequest {
  std::uint32_t monitor = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint8_t max_fps = 0;
  std::vector<std::string> codecs;
  std::optional<std::uint16_t> detail;
  bool operator==(const MirrorRequest&) const = default;
};
struct MirrorStarted {
  std::uint32_t monitor = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t fps = 0;
  std::string codec;
  bool relayed = false;
  bool operator==(const MirrorStarted&) const = default;
};
struct MirrorPointer {
  std::uint32_t monitor = 0;
  std::optional<Point> at;
  std::uint64_t seq = 0;
  bool operator==(const MirrorPointer&) const = default;
};
struct MirrorStop {
  std::uint32_t monitor = 0;
  std::string reason;
  std::optional<bool> from_source;
  bool operator==(const MirrorStop&) const = default;
};
struct MirrorKeyframe {
  std::uint32_t monitor = 0;
  bool operator==(const MirrorKeyframe&) const = default;
};
struct MirrorTiming {
  std::uint32_t monitor = 0;
  std::optional<std::uint16_t> capture_ms;
  std::optional<std::uint16_t> send_ms;
  std::uint32_t bitrate_kbps = 0;
  std::uint8_t fps = 0;
  bool operator==(const MirrorTiming&) const = default;
};
struct InputRequest {
  bool operator==(const InputRequest&) const = default;
};
struct InputRefused {
  std::string reason;
  bool operator==(const InputRefused&) const = default;
};
struct ExtendRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t dpi = 0;
  std::optional<std::uint16_t> scale;
  std::optional<std::uint16_t> zoom;
  bool operator==(const ExtendRequest&) const = default;
};
struct ExtendReady {
  std::uint32_t monitor = 0;
  bool operator==(const ExtendReady&) const = default;
};
struct ExtendRefused {
  std::string reason;
  bool operator==(const ExtendRefused&) const = default;
};
struct ExtendInvite {
  bool operator==(const ExtendInvite&) const = default;
};

// Ring, wake, laser, privacy.
struct Ring {
  bool on = false;
  bool operator==(const Ring&) const = default;
};
struct Wake {
  std::string target;
  bool operator==(const Wake&) const = default;
};
struct Laser {
  double x = 0;
  double y = 0;
  bool on = false;
  bool operator==(const Laser&) const = default;
};
struct PrivacyRequest {
  bool on = false;
  bool operator==(const PrivacyRequest&) const = default;
};
struct PrivacyState {
  bool on = false;
  std::optional<std::string> reason;
  bool operator==(const PrivacyState&) const = default;
};

// Windows and notifications.
struct WindowsRequest {
  bool operator==(const WindowsRequest&) const = default;
};
struct Windows {
  std::vector<WindowEntry> windows;
  std::optional<std::string> reason;
  std::vector<WindowIcon> icons;
  bool operator==(const Windows&) const = default;
};
struct RaiseWindow {
  std::uint64_t id = 0;
  bool operator==(const RaiseWindow&) const = default;
};
struct Notification {
  std::string key;
  std::string app;
  std::string title;
  std::string body;
  std::uint64_t when_ms = 0;
  bool can_reply = false;
  std::optional<std::string> icon;
  bool operator==(const Notification&) const = default;
};
struct NotificationIcon {
  std::string key;
  Bytes png;
  bool operator==(const NotificationIcon&) const = default;
};
struct NotificationGone {
  std::string key;
  bool operator==(const NotificationGone&) const = default;
};
struct NotificationReply {
  std::string key;
  std::string text;
  bool operator==(const NotificationReply&) const = default;
};
struct NotificationDismiss {
  std::string key;
  bool operator==(const NotificationDismiss&) const = default;
};

struct CheckForUpdate {
  bool operator==(const CheckForUpdate&) const = default;
};
struct Ping {
  std::uint64_t value = 0;
  bool operator==(const Ping&) const = default;
};
struct Pong {
  std::uint64_t value = 0;
  bool operator==(const Pong&) const = default;
};
struct Paths {
  sk::protocol::Paths value;
  bool operator==(const Paths&) const = default;
};

}  // namespace msg

struct Message {
  using Hello = msg::Hello;
  using Auth = msg::Auth;
  using Ready = msg::Ready;
  using Rejected = msg::Rejected;
  using Roster = msg::Roster;
  using Unpaired = msg::Unpaired;
  using Forgotten = msg::Forgotten;
  using DeviceInfo = msg::DeviceInfo;
  using Layout = msg::Layout;
  using Enter = msg::Enter;
  using Leave = msg::Leave;
  using PointerAt = msg::PointerAt;
  using MouseMove = msg::MouseMove;
  using MouseRelMove = msg::MouseRelMove;
  using MouseButton = msg::MouseButton;
  using MouseWheel = msg::MouseWheel;
  using Key = msg::Key;
  using TypeText = msg::TypeText;
  using ShowApps = msg::ShowApps;
  using SecureInput = msg::SecureInput;
  using Desk = msg::Desk;
  using TerminalInFront = msg::TerminalInFront;
  using Clipboard = msg::Clipboard;
  using ClipboardOffer = msg::ClipboardOffer;
  using ClipboardRequest = msg::ClipboardRequest;
  using ClipboardDone = msg::ClipboardDone;
  using ClipboardCancel = msg::ClipboardCancel;
  using FileOffer = msg::FileOffer;
  using FileRequest = msg::FileRequest;
  using FileDone = msg::FileDone;
  using FileCancel = msg::FileCancel;
  using FileResume = msg::FileResume;
  using MirrorRequest = msg::MirrorRequest;
  using MirrorStarted = msg::MirrorStarted;
  using MirrorPointer = msg::MirrorPointer;
  using MirrorStop = msg::MirrorStop;
  using MirrorKeyframe = msg::MirrorKeyframe;
  using MirrorTiming = msg::MirrorTiming;
  using InputRequest = msg::InputRequest;
  using InputRefused = msg::InputRefused;
  using ExtendRequest = msg::ExtendRequest;
  using ExtendReady = msg::ExtendReady;
  using ExtendRefused = msg::ExtendRefused;
  using ExtendInvite = msg::ExtendInvite;
  using Ring = msg::Ring;
  using Wake = msg::Wake;
  using Laser = msg::Laser;
  using PrivacyRequest = msg::PrivacyRequest;
  using PrivacyState = msg::PrivacyState;
  using WindowsRequest = msg::WindowsRequest;
  using Windows = msg::Windows;
  using RaiseWindow = msg::RaiseWindow;
  using Notification = msg::Notification;
  using NotificationIcon = msg::NotificationIcon;
  using NotificationGone = msg::NotificationGone;
  using NotificationReply = msg::NotificationReply;
  using NotificationDismiss = msg::NotificationDismiss;
  using CheckForUpdate = msg::CheckForUpdate;
  using Ping = msg::Ping;
  using Pong = msg::Pong;
  using Paths = msg::Paths;

  // The alternatives in index order; never reorder.
  using Value = std::variant<
      Hello, Auth, Ready, Rejected, Roster, Unpaired, Forgotten, DeviceInfo, Layout,            // 0-8
      Enter, Leave, PointerAt, MouseMove, MouseRelMove, MouseButton, MouseWheel, Key,           // 9-16
      TypeText, ShowApps, SecureInput, Desk, TerminalInFront,                                   // 17-21
      Clipboard, ClipboardOffer, ClipboardRequest, ClipboardDone, ClipboardCancel,              // 22-26
      FileOffer, FileRequest, FileDone, FileCancel, FileResume,                                 // 27-31
      MirrorRequest, MirrorStarted, MirrorPointer, MirrorStop, MirrorKeyframe, MirrorTiming,    // 32-37
      InputRequest, InputRefused, ExtendRequest, ExtendReady, ExtendRefused, ExtendInvite,      // 38-43
      Ring, Wake, Laser, PrivacyRequest, PrivacyState,                                          // 44-48
      WindowsRequest, Windows, RaiseWindow, Notification, NotificationIcon, NotificationGone,   // 49-54
      NotificationReply, NotificationDismiss, CheckForUpdate, Ping, Pong, Paths>;               // 55-60

  static constexpr std::size_t kVariants = std::variant_size_v<Value>;

  Value value;

  Message() = default;
  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, Message> && std::is_constructible_v<Value, T &&>)
  Message(T&& v) : value(std::forward<T>(v)) {}

  std::size_t index() const { return value.index(); }
  // The variant's name as written on the wire ("MouseMove").
  std::string_view name() const;

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <typename T>
  T* get() {
    return std::get_if<T>(&value);
  }
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  bool operator==(const Message&) const = default;
};

static_assert(Message::kVariants == 61);

// The 61 variant names in index order.
extern const std::array<std::string_view, 61> kMessageNames;

// Compact JSON of a message (UTF-8 bytes, no white space). Cannot fail.
std::string encode_message(const Message& message);
// Exactly one message from the whole byte string, or the reader's error with its position.
Result<Message> decode_message_json(std::string_view bytes);

}  // namespace sk::protocol
