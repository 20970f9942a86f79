#pragma once
// Request: everything a window asks of the core, 72 kinds in a fixed order. A
// window in the core's process hands the value over; a window of another copy
// writes it as JSON in one frame of kind 0 and the core reads it back.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/config/config.h"
#include "core/config/keys/keys.h"
#include "core/json/record.h"

namespace sk::ipc {

enum class RequestAnswer : std::uint8_t { Allow, NotNow, Block };
enum class ForgetScope : std::uint8_t { Here, Everywhere };

// How another computer's screen is shown here.
struct Mirror {
  std::uint32_t value = 0;  // the other computer's monitor
  bool operator==(const Mirror&) const = default;
};
struct ExtendScreen {
  bool operator==(const ExtendScreen&) const = default;
};
using ShareMode = std::variant<Mirror, ExtendScreen>;

// One of this computer's displays: [x, y, width, height] on the wire.
struct ViewRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ViewRect&) const = default;
};

// A whole settings record in an allocation of its own, so that a request stays small.
class ConfigBox {
 public:
  ConfigBox() : c_(std::make_unique<Config>()) {}
  ConfigBox(Config c) : c_(std::make_unique<Config>(std::move(c))) {}
  ConfigBox(const ConfigBox& o) : c_(std::make_unique<Config>(*o.c_)) {}
  ConfigBox(ConfigBox&&) noexcept = default;
  ConfigBox& operator=(const ConfigBox& o) {
    c_ = std::make_unique<Config>(*o.c_);
    return *this;
  }
  ConfigBox& operator=(ConfigBox&&) noexcept = default;
  Config& operator*() { return *c_; }
  const Config& operator*() const { return *c_; }
  Config* operator->() { return c_.get(); }
  const Config* operator->() const { return c_.get(); }
  friend bool operator==(const ConfigBox& a, const ConfigBox& b) { return *a.c_ == *b.c_; }

 private:
  std::unique_ptr<Config> c_;  // never null, except once moved from
};

namespace req {
struct SetConfig {
  ConfigBox base{};
  ConfigBox config{};
  bool operator==(const SetConfig&) const = default;
};
struct RequestPairing {
  std::string value{};
  bool operator==(const RequestPairing&) const = default;
};
struct AnswerRequest {
  std::string id{};
  RequestAnswer answer{};
  bool operator==(const AnswerRequest&) const = default;
};
struct Unblock {
  std::string value{};
  bool operator==(const Unblock&) const = default;
};
struct UndoForgetting {
  std::string value{};
  bool operator==(const UndoForgetting&) const = default;
};
struct CancelPending {
  std::string value{};
  bool operator==(const CancelPending&) const = default;
};
struct Unpair {
  std::string id{};
  ForgetScope reach{};
  bool operator==(const Unpair&) const = default;
};
struct NeverNudge {
  std::string value{};
  bool operator==(const NeverNudge&) const = default;
};
struct ConfirmNudge {
  std::string value{};
  bool operator==(const ConfirmNudge&) const = default;
};
struct DismissNudge {
  bool operator==(const DismissNudge&) const = default;
};
struct DismissActionError {
  bool operator==(const DismissActionError&) const = default;
};
struct UseCable {
  std::string value{};
  bool operator==(const UseCable&) const = default;
};
struct DismissCableFailure {
  bool operator==(const DismissCableFailure&) const = default;
};
struct ForgetCablePhones {
  bool operator==(const ForgetCablePhones&) const = default;
};
struct RingPeer {
  std::string id{};
  bool on{};
  bool operator==(const RingPeer&) const = default;
};
struct SendCtrlAltDel {
  std::string value{};
  bool operator==(const SendCtrlAltDel&) const = default;
};
struct Wake {
  std::string value{};
  bool operator==(const Wake&) const = default;
};
struct AskToUpdate {
  std::string value{};
  bool operator==(const AskToUpdate&) const = default;
};
struct InstallUpdate {
  std::string version{};
  bool operator==(const InstallUpdate&) const = default;
};
struct WindowInFront {
  bool operator==(const WindowInFront&) const = default;
};
struct AskInput {
  std::string value{};
  bool operator==(const AskInput&) const = default;
};
struct BlackOut {
  bool value{};
  bool operator==(const BlackOut&) const = default;
};
struct SendFiles {
  std::string to{};
  std::vector<std::string> paths{};
  bool operator==(const SendFiles&) const = default;
};
struct ReplyToNote {
  std::string from{};
  std::string key{};
  std::string text{};
  bool operator==(const ReplyToNote&) const = default;
};
struct DismissNote {
  std::string from{};
  std::string key{};
  bool operator==(const DismissNote&) const = default;
};
struct ClearClipboardHistory {
  bool operator==(const ClearClipboardHistory&) const = default;
};
struct DismissUnsaved {
  bool operator==(const DismissUnsaved&) const = default;
};
struct CopyFromHistory {
  std::uint64_t value{};
  bool operator==(const CopyFromHistory&) const = default;
};
struct SendClipboard {
  std::string value{};
  bool operator==(const SendClipboard&) const = default;
};
struct SendClipboardToAll {
  bool operator==(const SendClipboardToAll&) const = default;
};
struct PauseClipboard {
  std::optional<std::uint32_t> value{};
  bool operator==(const PauseClipboard&) const = default;
};
struct ClearConnectionHistory {
  bool operator==(const ClearConnectionHistory&) const = default;
};
struct Report {
  std::string words{};
  std::optional<std::string> about{};
  std::optional<std::string> reply_to{};
  bool reveal{};
  bool operator==(const Report&) const = default;
};
struct SendReport {
  std::string words{};
  std::optional<std::string> about{};
  std::optional<std::string> reply_to{};
  bool operator==(const SendReport&) const = default;
};
struct StopReport {
  bool operator==(const StopReport&) const = default;
};
struct SendCrashes {
  bool always{};
  bool operator==(const SendCrashes&) const = default;
};
struct DiscardCrashes {
  bool operator==(const DiscardCrashes&) const = default;
};
struct SignIn {
  bool operator==(const SignIn&) const = default;
};
struct SignOut {
  bool operator==(const SignOut&) const = default;
};
struct SyncAccountNow {
  bool operator==(const SyncAccountNow&) const = default;
};
struct Watch {
  std::string peer{};
  std::uint32_t monitor{};
  bool operator==(const Watch&) const = default;
};
struct Extend {
  std::string value{};
  bool operator==(const Extend&) const = default;
};
struct InviteExtend {
  std::string value{};
  bool operator==(const InviteExtend&) const = default;
};
struct StopWatching {
  bool operator==(const StopWatching&) const = default;
};
struct Keyframe {
  std::uint64_t stream{};
  bool operator==(const Keyframe&) const = default;
};
struct DecoderFailed {
  std::uint64_t stream{};
  std::string why{};
  bool operator==(const DecoderFailed&) const = default;
};
struct StopSharing {
  std::string peer{};
  std::uint32_t monitor{};
  bool operator==(const StopSharing&) const = default;
};
struct SetViewSize {
  std::uint32_t width{};
  std::uint32_t height{};
  bool operator==(const SetViewSize&) const = default;
};
struct LivePointer {
  bool value{};
  bool operator==(const LivePointer&) const = default;
};
struct WatchPointer {
  double fx{};
  double fy{};
  bool fullscreen{};
  bool operator==(const WatchPointer&) const = default;
};
struct WatchButton {
  MouseButton button{};
  bool down{};
  bool operator==(const WatchButton&) const = default;
};
struct WatchWheel {
  float dx{};
  float dy{};
  bool operator==(const WatchWheel&) const = default;
};
struct WatchKey {
  Key code{};
  bool down{};
  bool operator==(const WatchKey&) const = default;
};
struct WatchText {
  std::string value{};
  bool operator==(const WatchText&) const = default;
};
struct StopDriving {
  bool operator==(const StopDriving&) const = default;
};
struct SetDriver {
  std::optional<std::string> value{};
  bool operator==(const SetDriver&) const = default;
};
struct ShowAs {
  std::string peer{};
  ShareMode show{};
  bool operator==(const ShowAs&) const = default;
};
struct SetViewMonitor {
  std::optional<ViewRect> value{};
  bool operator==(const SetViewMonitor&) const = default;
};
struct SetViewBare {
  bool value{};
  bool operator==(const SetViewBare&) const = default;
};
struct GoToPeer {
  std::string value{};
  bool operator==(const GoToPeer&) const = default;
};
struct ReturnHome {
  bool operator==(const ReturnHome&) const = default;
};
struct MoveDevice {
  std::string id{};
  RawOffset to{};
  bool operator==(const MoveDevice&) const = default;
};
struct StartRecording {
  bool operator==(const StartRecording&) const = default;
};
struct CancelRecording {
  bool operator==(const CancelRecording&) const = default;
};
struct AutoArrange {
  bool operator==(const AutoArrange&) const = default;
};
struct ClearRecorded {
  bool operator==(const ClearRecorded&) const = default;
};
struct RequestPermissions {
  bool operator==(const RequestPermissions&) const = default;
};
struct RequestScreenCapture {
  bool operator==(const RequestScreenCapture&) const = default;
};
struct InstallDisplayDriver {
  bool operator==(const InstallDisplayDriver&) const = default;
};
struct SetLockScreen {
  bool value{};
  bool operator==(const SetLockScreen&) const = default;
};
struct RouteInternet {
  std::optional<std::string> value{};
  bool operator==(const RouteInternet&) const = default;
};
struct TestLink {
  std::string value{};
  bool operator==(const TestLink&) const = default;
};
}  // namespace req

using Request = std::variant<
    req::SetConfig,
    req::RequestPairing,
    req::AnswerRequest,
    req::Unblock,
    req::UndoForgetting,
    req::CancelPending,
    req::Unpair,
    req::NeverNudge,
    req::ConfirmNudge,
    req::DismissNudge,
    req::DismissActionError,
    req::UseCable,
    req::DismissCableFailure,
    req::ForgetCablePhones,
    req::RingPeer,
    req::SendCtrlAltDel,
    req::Wake,
    req::AskToUpdate,
    req::InstallUpdate,
    req::WindowInFront,
    req::AskInput,
    req::BlackOut,
    req::SendFiles,
    req::ReplyToNote,
    req::DismissNote,
    req::ClearClipboardHistory,
    req::DismissUnsaved,
    req::CopyFromHistory,
    req::SendClipboard,
    req::SendClipboardToAll,
    req::PauseClipboard,
    req::ClearConnectionHistory,
    req::Report,
    req::SendReport,
    req::StopReport,
    req::SendCrashes,
    req::DiscardCrashes,
    req::SignIn,
    req::SignOut,
    req::SyncAccountNow,
    req::Watch,
    req::Extend,
    req::InviteExtend,
    req::StopWatching,
    req::Keyframe,
    req::DecoderFailed,
    req::StopSharing,
    req::SetViewSize,
    req::LivePointer,
    req::WatchPointer,
    req::WatchButton,
    req::WatchWheel,
    req::WatchKey,
    req::WatchText,
    req::StopDriving,
    req::SetDriver,
    req::ShowAs,
    req::SetViewMonitor,
    req::SetViewBare,
    req::GoToPeer,
    req::ReturnHome,
    req::MoveDevice,
    req::StartRecording,
    req::CancelRecording,
    req::AutoArrange,
    req::ClearRecorded,
    req::RequestPermissions,
    req::RequestScreenCapture,
    req::InstallDisplayDriver,
    req::SetLockScreen,
    req::RouteInternet,
    req::TestLink>;

// The kind's name, "SetConfig" ...
std::string_view request_name(const Request& r);
// The kind of that name, or -1.
int request_variant_id(std::string_view name);

// Compact JSON; fails only for a path that is not valid UTF-8
// ("path contains invalid UTF-8 characters").
Result<std::string> write_request(const Request& r);
// One whole request: white space around it and nothing else, at most 127 levels deep.
Result<Request> read_request(std::string_view text);

const json::Enum<RequestAnswer>& json_enum(const RequestAnswer*);
const json::Enum<ForgetScope>& json_enum(const ForgetScope*);

namespace req {
const json::Record<SetConfig>& json_record(const SetConfig*);
const json::Record<AnswerRequest>& json_record(const AnswerRequest*);
const json::Record<Unpair>& json_record(const Unpair*);
const json::Record<RingPeer>& json_record(const RingPeer*);
const json::Record<InstallUpdate>& json_record(const InstallUpdate*);
const json::Record<SendFiles>& json_record(const SendFiles*);
const json::Record<ReplyToNote>& json_record(const ReplyToNote*);
const json::Record<DismissNote>& json_record(const DismissNote*);
const json::Record<Report>& json_record(const Report*);
const json::Record<SendReport>& json_record(const SendReport*);
const json::Record<SendCrashes>& json_record(const SendCrashes*);
const json::Record<Watch>& json_record(const Watch*);
const json::Record<Keyframe>& json_record(const Keyframe*);
const json::Record<DecoderFailed>& json_record(const DecoderFailed*);
const json::Record<StopSharing>& json_record(const StopSharing*);
const json::Record<SetViewSize>& json_record(const SetViewSize*);
const json::Record<WatchPointer>& json_record(const WatchPointer*);
const json::Record<WatchButton>& json_record(const WatchButton*);
const json::Record<WatchWheel>& json_record(const WatchWheel*);
const json::Record<WatchKey>& json_record(const WatchKey*);
const json::Record<ShowAs>& json_record(const ShowAs*);
const json::Record<MoveDevice>& json_record(const MoveDevice*);
}  // namespace req

// Found by ADL through the alternatives' namespaces.
const json::Variants<ShareMode>& json_variants(const ShareMode*);
namespace req {
const json::Variants<Request>& json_variants(const Request*);
}  // namespace req

}  // namespace sk::ipc

namespace sk::json {
template <>
struct Codec<ipc::ConfigBox> {
  static bool read(Reader& r, ipc::ConfigBox& out);
  static void write(Writer& w, const ipc::ConfigBox& v);
};
template <>
struct Codec<ipc::ViewRect> {
  static bool read(Reader& r, ipc::ViewRect& out);
  static void write(Writer& w, const ipc::ViewRect& v);
};
}  // namespace sk::json
