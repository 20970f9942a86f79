#pragma once
// The "Send a report" dialog: what went wrong, which computer, a reply address;
// it follows the core's work through the status's report and report_seq.

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/ui.h"
#include "core/view/view.h"

namespace sk::ui {

struct ReportDialog {
  std::optional<std::uint64_t> awaiting;
  std::string words;
  std::string email;
  std::optional<std::string> about;
  bool reply_to_account = false;
  bool open_what = false;  // the "What is in it" section
};

// What a frame of the dialog asks the core for.
struct ReportAsk {
  enum class Kind : std::uint8_t { Send, Save, Stop } kind = Kind::Send;
  std::string words;
  std::optional<std::string> about;
  std::optional<std::string> reply_to;
};

struct ReportOut {
  std::optional<ReportAsk> ask;
  std::optional<std::string> show_file;  // "Show in folder"
  bool close = false;
};

void draw_report_dialog(Ui& ui, ReportDialog& d, const View& v, ReportOut& out);
// The whole report window: once its closing is asked for, only `close` is set;
// otherwise the window's ground with the dialog scrolling 18 points inside it.
void report_window_frame(Ui& ui, bool close_asked, bool& close, ReportDialog& d, const View& v, ReportOut& out);
// The status line's text for a state, as the dialog shows it (tests and the tray).
std::string report_status_text(const ReportDialog& d, const View& v);

}  // namespace sk::ui
