#include "core/net/events.h"

#include "core/history/sessions.h"

namespace sk::net {

std::string_view ended_as_name(EndedAs e) {
  switch (e) {
    case EndedAs::TheyClosed: return "TheyClosed";
    case EndedAs::WeClosed: return "WeClosed";
    case EndedAs::Update: return "Update";
    case EndedAs::TimedOut: return "TimedOut";
    case EndedAs::Lost: return "Lost";
    case EndedAs::Forgotten: return "Forgotten";
    case EndedAs::Protocol: return "Protocol";
    case EndedAs::Crashed: return "Crashed";
    case EndedAs::Refused: return "Refused";
    case EndedAs::Mismatch: return "Mismatch";
  }
  return "Lost";
}

std::string_view os_display_name(Os os) { return history::os_text(os); }

std::string_view let_in_kind_name(LetInKind k) {
  switch (k) {
    case LetInKind::Paired: return "Paired";
    case LetInKind::Requested: return "Requested";
    case LetInKind::Allowed: return "Allowed";
  }
  return "Paired";
}

}  // namespace sk::net
