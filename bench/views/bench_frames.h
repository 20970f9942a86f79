#pragma once
// What the view benchmarks share: frames on the Dear ImGui backend up to its
// draw data (no GPU), and the median of timed runs.

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/ui/imgui_backend.h"
#include "app/ui/theme.h"

namespace sk::bench_views {

class ImGuiFrames {
 public:
  ImGuiFrames() : fonts_(1) {
    ui::theme::set_light(true);
    ctx_ = ImGui::CreateContext(fonts_.atlas());
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1000, 680);
    io.IniFilename = nullptr;
    unsigned char* px;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    backend_.emplace(fonts_);
    fctx_.emplace(*backend_);
    visuals_ = ui::theme::install_style(ui::theme::palette(true), true);
    style_ = ui::theme::facade_style(visuals_);
  }
  ~ImGuiFrames() {
    fctx_.reset();
    backend_.reset();
    ImGui::DestroyContext(ctx_);
  }
  // One whole frame over 1000 x 680 points; the vertices it left to draw.
  std::size_t frame(const std::function<void(ui::Ui&)>& body) {
    ImGui::GetIO().DeltaTime = 1.f / 60;
    ImGui::NewFrame();
    backend_->begin();
    ui::Input in = backend_->read_input(t_ += 1.0 / 60);
    ui::Ui& ui = fctx_->begin_frame(in, {{0, 0}, {1000, 680}}, style_);
    body(ui);
    fctx_->end_frame();
    backend_->end();
    ImGui::Render();
    return std::size_t(ImGui::GetDrawData()->TotalVtxCount);
  }

 private:
  ui::FontSet fonts_;
  ImGuiContext* ctx_ = nullptr;
  std::optional<ui::ImGuiBackend> backend_;
  std::optional<ui::Context> fctx_;
  ui::theme::Visuals visuals_;
  ui::Style style_;
  double t_ = 0;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace sk::bench_views
