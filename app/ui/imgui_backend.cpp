/*
 * Draws the interface through Dear ImGui and turns its input state into an Input. Callers work in
 * points: positions and sizes are multiplied by scale() on the way in, and measured text and the
 * pointer are divided by it on the way out. begin opens one window over the whole display and
 * keeps its draw list for layer 0, while higher layers go to the foreground list. end closes that
 * window and releases pictures the frame did not draw. FontSet bakes a fixed set of sizes, from
 * which text, measuring and fields pick.
 */
#include "app/ui/imgui_backend.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ui/fonts.h"
#include "app/ui/theme.h"

namespace sk::ui {

namespace {
// Sizes in points. FontSet files them under ten times the size, so 10.5 becomes the whole number
// 105.
constexpr float kSizes[] = {10.5f, 11.5f, 12.f, 13.f, 14.f, 15.f, 17.f, 22.f};

ImU32 col(Color c) { return IM_COL32(c.r, c.g, c.b, c.a); }
ImVec4 col4(Color c) { return {c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f}; }

void add_family(ImFontAtlas& atlas, std::span<const std::uint8_t> data, float px, ImFont*& out) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes live in the program image
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  cfg.PixelSnapH = false;
  // The cast is there for the signature; the atlas neither owns nor frees these bytes. The ranges
  // are static arrays, as the atlas keeps the pointer until it is built.
  out = atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()), int(data.size()), px, &cfg,
                                   fonts::text_ranges());
  ImFontConfig sym;
  sym.FontDataOwnedByAtlas = false;
  // Merging adds the symbols to the font added just before, so this call must directly follow the
  // one above. Where both ranges hold a code point, such as the arrows from 0x2190, the glyph of
  // the first font stays.
  sym.MergeMode = true;
  sym.OversampleH = 1;
  auto s = fonts::symbola();
  atlas.AddFontFromMemoryTTF(const_cast<std::uint8_t*>(s.data()), int(s.size()), px, &sym, fonts::symbol_ranges());
}
// The text cursor of the one-line field just drawn, 1.5 points wide in the
// accent colour. The toolkit draws its own a pixel wide in the text colour, with
// no setting for either, so this one goes over it: at the same place, blinking
// with it, and wider, so that it covers it.
void field_caret(float points) {
  // Null unless the field just drawn is the one being edited.
  ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID());
  if (!state) return;
  const ImGuiIO& io = ImGui::GetIO();
  float blink = state->CursorAnim;
  // Follows the toolkit's rhythm of 0.8 seconds shown and 0.4 hidden: at 1.9 the remainder is 0.7
  // and the cursor is drawn, at 2.1 it is 0.9 and it is not.
  if (io.ConfigInputTextCursorBlink && blink > 0 && std::fmod(blink, 1.2f) > 0.8f) return;
  int at = std::clamp(state->Stb.cursor, 0, state->CurLenW);
  // The cursor counts characters, not bytes. Four bytes for each and one for the terminator are
  // enough for UTF-8, and the string is then cut to the length really written.
  std::string before(std::size_t(at) * 4 + 1, '\0');
  before.resize(std::size_t(
      ImTextStrToUtf8(before.data(), int(before.size()), state->TextW.Data, state->TextW.Data + at)));
  float size = ImGui::GetFontSize();
  ImVec2 text_at{ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                 ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y};
  // The width of the text before the cursor gives its place; a long text scrolled sideways is
  // shifted back by ScrollX.
  float x = std::floor(text_at.x + ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0, before.c_str()).x - state->ScrollX);
  float bottom = std::floor(text_at.y + size);
  ImDrawList* list = ImGui::GetWindowDrawList();
  // Keeps the cursor inside the field when the text is scrolled.
  list->PushClipRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), true);
  list->AddLine({x, bottom - size + 0.5f}, {x, bottom - 1.5f}, col(theme::e(10)), 1.5f * points);
  list->PopClipRect();
}
}  // namespace

FontSet::FontSet(float pixels_per_point) : atlas_(std::make_unique<ImFontAtlas>()), scale_(pixels_per_point) {
  // Written as a negation so that NaN, which fails every comparison, falls back to 1 along with
  // zero and negative scales.
  if (!(scale_ > 0) || !std::isfinite(scale_)) scale_ = 1;
  for (float size : kSizes) {
    // Rounded to half pixels: 11.5 points at a scale of 1.25 are 14.375 pixels, baked as 14.5.
    float px = std::round(size * scale_ * 2) / 2;
    add_family(*atlas_, fonts::inter_regular(), px, fonts_[{int(Family::Proportional), int(size * 10)}]);
    add_family(*atlas_, fonts::inter_semibold(), px, fonts_[{int(Family::Semibold), int(size * 10)}]);
  }
  ImFontConfig mono;
  mono.SizePixels = std::round(13 * scale_);
  // Baked at 13 points but filed under 120. That number is just a key, and font() must look it up
  // with the same one.
  fonts_[{int(Family::Monospace), 120}] = atlas_->AddFontDefault(&mono);
  atlas_->Build();
}

FontSet::~FontSet() = default;

// Takes the smallest baked size that is not below the wanted one, or the family's largest if there
// is none. The returned pixel size is still the wanted one, so the glyphs are scaled to it: 16
// points use the 17 point font, 30 points the 22 point one.
std::pair<ImFont*, float> FontSet::font(Family family, float size) const {
  if (!std::isfinite(size) || size <= 0) size = 13;
  if (family == Family::Monospace) return {fonts_.at({int(Family::Monospace), 120}), size * scale_};
  int want = int(std::lround(size * 10));
  auto it = fonts_.lower_bound({int(family), want});
  // Past the family's last size the search lands in the next family or at the end; the entry
  // before the next family's first key is this family's largest.
  if (it == fonts_.end() || it->first.first != int(family)) it = std::prev(fonts_.lower_bound({int(family) + 1, 0}));
  return {it->second, size * scale_};
}

void apply_imgui_style(const theme::Visuals& v, float scale) {
  // Starting from a fresh style matters: ScaleAllSizes multiplies what it finds, so scaling the
  // live style again would add up over repeated calls.
  ImGuiStyle style;
  if (v.light) ImGui::StyleColorsLight(&style);
  else ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = col4(v.text);
  c[ImGuiCol_TextDisabled] = col4(v.noninteractive.fg);
  c[ImGuiCol_WindowBg] = col4(v.window_fill);
  c[ImGuiCol_PopupBg] = col4(v.window_fill);
  c[ImGuiCol_Border] = col4(v.window_border);
  // Fields get no fill of their own, so what was painted beneath them shows through.
  c[ImGuiCol_FrameBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBgActive] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_TextSelectedBg] = col4(v.selection_fill);
  c[ImGuiCol_NavHighlight] = col4(v.selection_stroke);
  style.WindowRounding = v.window_radius;
  style.PopupRounding = v.menu_radius;
  style.FrameRounding = v.widget_radius;
  style.WindowBorderSize = 0;
  style.FrameBorderSize = 0;
  style.WindowPadding = ImVec2(0, 0);
  // text_field repeats these two numbers to place its text and its hint; change them together.
  style.FramePadding = ImVec2(6, 4);
  style.ScaleAllSizes(scale);
  ImGui::GetStyle() = style;
}

void ImGuiBackend::begin() {
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // Begin reads the padding, so it is pushed before and can be popped right after.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  main_ = ImGui::GetWindowDrawList();
  // No fill of the root: each renderer clears the frame to the panel fill, and a
  // software renderer pays for a fill of the whole window as for a picture.
  // Tab leaves a text field: the facade moves the focus itself.
  if (io.WantTextInput && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) ImGui::ClearActiveID();
}

void ImGuiBackend::end() {
  ImGui::End();
  main_ = nullptr;
  // The second value says whether the picture was drawn this frame. Undrawn ones lose their
  // texture, the others have the mark cleared for the next frame.
  for (auto it = pictures_.begin(); it != pictures_.end();) {
    if (!it->second.second) {
      if (textures_ && it->second.first) textures_->release(it->second.first);
      it = pictures_.erase(it);
    } else {
      it->second.second = false;
      ++it;
    }
  }
}

ImGuiBackend::~ImGuiBackend() {
  if (textures_)
    for (auto& [key, t] : pictures_)
      if (t.first) textures_->release(t.first);
}

// The key alone identifies a picture: while its entry lives, new pixels under the same key are not
// uploaded, so changed contents need a new key. Skipping it for a whole frame drops the entry and
// costs another upload.
void ImGuiBackend::image(Rect r, std::string_view key, int width, int height, const std::uint8_t* rgba, int layer) {
  if (!textures_ || width <= 0 || height <= 0 || !rgba) return;
  auto it = pictures_.find(key);
  if (it == pictures_.end())
    it = pictures_.emplace(std::string(key), std::pair{textures_->upload(width, height, rgba), false}).first;
  it->second.second = true;
  // A failed upload keeps its entry, so it is not tried again on each frame that asks for the
  // picture.
  if (!it->second.first) return;
  float s = scale();
  list(layer)->AddImage(it->second.first, ImVec2(r.min.x * s, r.min.y * s), ImVec2(r.max.x * s, r.max.y * s));
}

void ImGuiBackend::screen_picture(Rect r, std::shared_ptr<const video::DecodedPicture> picture, std::uint64_t serial,
                                  int layer) {
  if (!draws_screen_pictures() || !picture) return;
  float s = scale();
  screen_->paint(list(layer), Rect{{r.min.x * s, r.min.y * s}, {r.max.x * s, r.max.y * s}}, std::move(picture), serial);
}

Input ImGuiBackend::read_input(double time) const {
  const ImGuiIO& io = ImGui::GetIO();
  float s = scale();
  Input in;
  // Without a valid mouse position the pointer keeps its default instead of a meaningless place.
  if (ImGui::IsMousePosValid(&io.MousePos)) in.pointer = Vec2{io.MousePos.x / s, io.MousePos.y / s};
  in.primary_down = io.MouseDown[0];
  in.primary_pressed = io.MouseClicked[0];
  in.primary_released = io.MouseReleased[0];
  in.secondary_pressed = io.MouseClicked[1];
  in.primary_double_clicked = io.MouseDoubleClicked[0];
  in.scroll = {io.MouseWheelH, io.MouseWheel};
  // The wheel turned with Ctrl held is a zoom too: a line of it is 40 points,
  // and 200 points make a factor of e.
  if (io.KeyCtrl && io.MouseWheel != 0) in.zoom = std::exp(io.MouseWheel * 40 / 200.f);
  in.shift = io.KeyShift;
  in.time = time;
  // Tab repeats while held and is reported even during typing, since it moves the focus out of a
  // field. The keys below count once per press.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab))) in.keys.push_back(Key::Tab);
  // While a field takes text, Space and Enter belong to it and are not reported as keys as well.
  if (!io.WantTextInput) {
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Space), false)) in.keys.push_back(Key::Space);
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) in.keys.push_back(Key::Enter);
  }
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) in.keys.push_back(Key::Escape);
  return in;
}

// Outside begin and end there is no main list, so layer 0 goes to the foreground list too.
ImDrawList* ImGuiBackend::list(int layer) const {
  if (layer > 0 || !main_) return ImGui::GetForegroundDrawList();
  return main_;
}

Vec2 ImGuiBackend::measure_text(std::string_view t, float size, Family family, float wrap_width) {
  auto [font, px] = fonts_->font(family, size);
  float s = scale();
  ImVec2 v = font->CalcTextSizeA(px, FLT_MAX, wrap_width > 0 ? wrap_width * s : 0.f, t.data(), t.data() + t.size());
  // An empty text still takes up the height of one line.
  if (t.empty()) v.y = px;
  return {v.x / s, v.y / s};
}

void ImGuiBackend::fill_rect(Rect r, Color c, float radius, int layer) {
  float s = scale();
  list(layer)->AddRectFilled(ImVec2(r.min.x * s, r.min.y * s), ImVec2(r.max.x * s, r.max.y * s), col(c), radius * s);
}

void ImGuiBackend::stroke_rect(Rect r, Color c, float radius, float width, int layer) {
  float s = scale();
  // The toolkit centres a line on its path, so the path moves in by half the width: 2 points at a
  // scale of 1.5 are 3 pixels, moved in by 1.5.
  float h = width * s / 2;  // drawn inside the rectangle
  list(layer)->AddRect(ImVec2(r.min.x * s + h, r.min.y * s + h), ImVec2(r.max.x * s - h, r.max.y * s - h), col(c),
                       radius * s, 0, width * s);
}

void ImGuiBackend::fill_circle(Vec2 p, float radius, Color c, int layer) {
  float s = scale();
  list(layer)->AddCircleFilled(ImVec2(p.x * s, p.y * s), radius * s, col(c));
}

void ImGuiBackend::stroke_circle(Vec2 p, float radius, Color c, float width, int layer) {
  float s = scale();
  // Zero segments lets the toolkit choose their number from the radius. Unlike stroke_rect, the
  // line lies half outside the radius.
  list(layer)->AddCircle(ImVec2(p.x * s, p.y * s), radius * s, col(c), 0, width * s);
}

void ImGuiBackend::polyline(const std::vector<Vec2>& pts, Color c, float width, bool closed, int layer) {
  float s = scale();
  std::vector<ImVec2> v;
  v.reserve(pts.size());
  for (Vec2 p : pts) v.emplace_back(p.x * s, p.y * s);
  list(layer)->AddPolyline(v.data(), int(v.size()), col(c), closed ? ImDrawFlags_Closed : 0, width * s);
}

// The points must outline a convex shape; the toolkit fills it as a fan and does not check.
void ImGuiBackend::fill_convex(const std::vector<Vec2>& pts, Color c, int layer) {
  float s = scale();
  std::vector<ImVec2> v;
  v.reserve(pts.size());
  for (Vec2 p : pts) v.emplace_back(p.x * s, p.y * s);
  list(layer)->AddConvexPolyFilled(v.data(), int(v.size()), col(c));
}

void ImGuiBackend::text(Vec2 at, std::string_view t, float size, Family family, Color c, float wrap, int layer) {
  if (t.empty()) return;
  auto [font, px] = fonts_->font(family, size);
  float s = scale();
  // Starting on whole pixels keeps the glyphs sharp.
  list(layer)->AddText(font, px, ImVec2(std::round(at.x * s), std::round(at.y * s)), col(c), t.data(),
                       t.data() + t.size(), wrap > 0 ? wrap * s : 0.f);
}

// The new clip is intersected with the one in force, so nested clips can only narrow. It needs a
// pop_clip on the same layer, as the lists keep separate stacks.
void ImGuiBackend::push_clip(Rect r, int layer) {
  float s = scale();
  list(layer)->PushClipRect(ImVec2(r.min.x * s, r.min.y * s), ImVec2(r.max.x * s, r.max.y * s), true);
}

void ImGuiBackend::pop_clip(int layer) { list(layer)->PopClipRect(); }

namespace {

// Cuts the toolkit's own buffer as it is edited: while a field is active the toolkit
// draws that buffer, not the caller's text, so a cut made after it would never show.
int keep_at_most(ImGuiInputTextCallbackData* d) {
  const std::size_t most = *static_cast<const std::size_t*>(d->UserData);
  std::string kept(d->Buf, std::size_t(d->BufTextLen));
  cut_to_chars(kept, most);
  // The cut is worked out on a copy and applied through DeleteChars, which keeps the toolkit's
  // text length and cursor in step.
  if (kept.size() < std::size_t(d->BufTextLen)) d->DeleteChars(int(kept.size()), d->BufTextLen - int(kept.size()));
  return 0;
}

}  // namespace

Backend::FieldResult ImGuiBackend::text_field(std::uint32_t id, Rect r, std::string& t, std::string_view hint,
                                              bool focus, bool multiline, int layer, bool covered,
                                              std::size_t max_chars) {
  float s = scale();
  FieldResult out;
  auto [font, px] = fonts_->font(Family::Proportional, 13);
  // Every field has the same "##field" label, so the pushed id is what tells them apart.
  ImGui::PushID(int(id));
  ImGui::PushFont(font);
  // Centres a line of text, less the 4 points of padding the toolkit adds above it: a 30 point
  // field at scale 1 starts (30 - 13) / 2 - 4 = 4.5 lower. A low field is not moved above its own
  // top.
  ImGui::SetCursorScreenPos(ImVec2(r.min.x * s, r.min.y * s + std::max(0.f, (r.height() * s - px) / 2 - 4 * s)));
  ImGui::SetNextItemWidth(r.width() * s);
  // Applies to the next widget, so it has to come before the field.
  if (focus) ImGui::SetKeyboardFocusHere();
  // The toolkit knows nothing of the facade's menus: under one it would take the
  // press meant for an entry. Drawn the same, it just does not hear the mouse.
  if (covered) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  std::string hint_text(hint);
  if (multiline) {
    // ImGui 1.86 has no hint for several lines: it is drawn here while the box is empty.
    ImVec2 at = ImGui::GetCursorScreenPos();
    // A max_chars of zero means no limit and installs no callback. Otherwise the callback reads
    // the limit through the pointer, which is valid as long as this call runs.
    ImGui::InputTextMultiline("##field", &t, ImVec2(r.width() * s, r.height() * s - 8 * s),
                              max_chars ? ImGuiInputTextFlags_CallbackEdit : 0, max_chars ? keep_at_most : nullptr,
                              &max_chars);
    if (t.empty() && !ImGui::IsItemActive())
      ImGui::GetWindowDrawList()->AddText(font, px, ImVec2(at.x + 6 * s, at.y + 4 * s),
                                          ImGui::GetColorU32(ImGuiCol_TextDisabled), hint_text.c_str());
  } else {
    const ImGuiInputTextFlags flags =
        ImGuiInputTextFlags_EnterReturnsTrue | (max_chars ? ImGuiInputTextFlags_CallbackEdit : 0);
    // With EnterReturnsTrue the result reports Enter, not an edit, so changes are asked for
    // separately below. A box of several lines never sets submitted.
    out.submitted = ImGui::InputTextWithHint("##field", hint_text.c_str(), &t, flags,
                                             max_chars ? keep_at_most : nullptr, &max_chars);
    if (ImGui::IsItemActive()) field_caret(s);
  }
  // These ask about the last widget drawn, so no other may come between the field and them.
  out.changed = ImGui::IsItemEdited();
  out.active = ImGui::IsItemActive();
  if (covered) ImGui::PopItemFlag();
  ImGui::PopFont();
  ImGui::PopID();
  return out;
}

// The copy supplies the ending zero that a string_view need not have.
void ImGuiBackend::set_clipboard(std::string_view t) { ImGui::SetClipboardText(std::string(t).c_str()); }

}  // namespace sk::ui
