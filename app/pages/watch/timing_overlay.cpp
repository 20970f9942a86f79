/*
 * Turns the timings known for a watched picture into one line of text and paints it over the
 * picture. Samples measured here enter bounded queues through add_sample; timing_line averages
 * them, adds what the source and the link report, and hands the stages to frame_timing, which
 * leaves out the unknown ones. An empty line carries through to draw_timing_overlay, which then
 * paints nothing.
 */
#include "app/pages/watch/timing_overlay.h"

#include <cmath>

#include <fmt/format.h>

namespace sk::watch_stats {

std::string frame_timing(std::span<const TimingStage> stages, bool show_fps, float fps, bool show_bitrate,
                         std::uint32_t bitrate_kbps) {
  std::string out;
  auto piece = [&](const std::string& p) {
    if (!out.empty()) out += " · ";
    out += p;
  };
  int known = 0;
  float total = 0;
  for (const TimingStage& st : stages) {
    if (!st.ms) continue;
    piece(fmt::format("{} {:.0f} ms", st.name, *st.ms));
    ++known;
    total += *st.ms;
  }
  // Sums the unrounded values, so the total can differ from the printed pieces: 1.4 and 1.4 print
  // as 1 ms each, with a total of 3 ms.
  if (known >= 2) piece(fmt::format("total {:.0f} ms", total));
  if (show_fps) piece(fmt::format("{:.0f} fps", fps));
  if (show_bitrate) piece(fmt::format("{:.1f} Mbit/s", float(bitrate_kbps) / 1000.0f));
  return out;
}

}  // namespace sk::watch_stats

namespace sk::ui::watch {

namespace {
std::optional<float> mean(const std::deque<float>& s) {
  if (s.empty()) return std::nullopt;
  float sum = 0;
  for (float v : s) sum += v;
  return sum / float(s.size());
}
}  // namespace

void add_sample(std::deque<float>& series, float ms) {
  // A single NaN or infinity in the queue would spoil the mean until it had been pushed out.
  if (!std::isfinite(ms) || ms < 0) return;
  if (series.size() >= kTimingSamples) series.pop_front();
  series.push_back(ms);
}

std::string timing_line(const Watching& w, const std::optional<Link>& link, const TimingSamples& s) {
  using watch_stats::TimingStage;
  std::optional<float> capture, send, network;
  if (w.source && w.source->capture_ms) capture = float(*w.source->capture_ms);
  if (w.source && w.source->send_ms) send = float(*w.source->send_ms);
  // Half the round trip stands for one way: 30 ms there and back counts as 15 ms.
  if (link && link->rtt_ms) network = float(*link->rtt_ms) * 0.5f;
  const std::array<TimingStage, 6> stages = {TimingStage{"capture", capture}, {"send", send},
                                             {"network", network},           {"wait", mean(s.wait)},
                                             {"decode", mean(s.decode)},     {"draw", mean(s.draw)}};
  // Without a source both rates are left out, but local stages can still fill the line.
  const bool source = w.source.has_value();
  return watch_stats::frame_timing(stages, source, source ? float(w.source->fps) : 0.0f, source,
                                   source ? w.source->bitrate_kbps : 0);
}

void draw_timing_overlay(Ui& ui, Rect picture, const std::string& line) {
  if (line.empty()) return;
  Vec2 size = ui.context().backend().measure_text(line, 12, Family::Monospace, 0);
  Vec2 at = picture.min + Vec2{10, 10};
  Rect text{at, at + size};
  ui.painter().fill_rect({text.min - Vec2{5, 5}, text.max + Vec2{5, 5}}, Color{0, 0, 0, 170}, 4);
  ui.painter().text(at, line, 12, Family::Monospace, kWhite);
  // Painted, not laid out: a driver reading what the window drew learns of it here.
  ui.record({ItemKind::Label, 0, line, 12, Family::Monospace, kWhite, text, true, false, {}, 0});
}

}  // namespace sk::ui::watch
