#include "core/protocol/message.h"

namespace sk::protocol {

const std::array<std::string_view, 61> kMessageNames = {
    "Hello", "Auth", "Ready", "Rejected", "Roster", "Unpaired", "Forgotten", "DeviceInfo", "Layout",
    "Enter", "Leave", "PointerAt", "MouseMove", "MouseRelMove", "MouseButton", "MouseWheel", "Key",
    "TypeText", "ShowApps", "SecureInput", "Desk", "TerminalInFront",
    "Clipboard", "ClipboardOffer", "ClipboardRequest", "ClipboardDone", "ClipboardCancel",
    "FileOffer", "FileRequest", "FileDone", "FileCancel", "FileResume",
    "MirrorRequest", "MirrorStarted", "MirrorPointer", "MirrorStop", "MirrorKeyframe", "MirrorTiming",
    "InputRequest", "InputRefused", "ExtendRequest", "ExtendReady", "ExtendRefused", "ExtendInvite",
    "Ring", "Wake", "Laser", "PrivacyRequest", "PrivacyState",
    "WindowsRequest", "Windows", "RaiseWindow", "Notification", "NotificationIcon", "NotificationGone",
    "NotificationReply", "NotificationDismiss", "CheckForUpdate", "Ping", "Pong", "Paths",
};

std::string_view Message::name() const { return kMessageNames[value.index()]; }

}  // namespace sk::protocol
