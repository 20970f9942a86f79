/*
 * Draws decoded video pictures inside the toolkit's OpenGL frame, converting their luma and chroma
 * planes to RGB in a fragment shader. Painting happens in two steps: the painter records the
 * picture, its rectangle and its serial behind a draw-list callback, and the callback later sets
 * the clip and viewport and hands over to the drawing proper. That step builds the GL objects on
 * first use, uploads the planes when the serial differs from the one shown, and draws one quad.
 * The shared state keeps textures and serial between frames under its mutex. The first failure
 * sets a flag that stops further drawing.
 */
#include "app/window/screen/screen_gl.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>

#include <cstring>
#include <string>

#include "app/window/screen/screen_paint_key.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/kit/stages.h"

namespace sk::screen_gl {

namespace {

// The target passed with the warning logged on failure.
constexpr std::string_view kTarget = "skerrivale::screen_gl";

// Builds the quad from the vertex number alone, so no vertex buffer is needed. Vertex 0 lands at
// (-1, -1) with texture coordinate (0, 1), and vertex 3 at (1, 1) with (1, 0). The flipped y puts
// the picture's first row, which is uploaded first, at the top of the viewport.
constexpr const char* kVertexBody = R"(out vec2 v_tc;
void main() {
  vec2 corner = vec2(float(gl_VertexID % 2), float(gl_VertexID / 2));
  v_tc = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(2.0 * corner.x - 1.0, 2.0 * corner.y - 1.0, 0.0, 1.0);
}
)";

// Multiplying a sample by 255 brings back the byte's scale, so the usual integer coefficients over
// 256 apply. Luma 235 with chroma 128 gives 219 * 298 / 256, about 254.9, which is white; luma 16
// gives 0. The clamp catches combinations that fall outside RGB. The `#version` line is missing
// here because compile() puts it in front.
constexpr const char* kFragmentBody = R"(uniform sampler2D u_luma;
uniform sampler2D u_chroma;
in vec2 v_tc;
out vec4 f_color;
void main() {
  float y = (texture(u_luma, v_tc).r * 255.0 - 16.0) * 298.0;
  vec2 c = texture(u_chroma, v_tc).rg * 255.0 - 128.0;
  float r = (y + 459.0 * c.y) / 256.0;
  float g = (y - 55.0 * c.x - 136.0 * c.y) / 256.0;
  float b = (y + 541.0 * c.x) / 256.0;
  f_color = vec4(clamp(vec3(r, g, b) / 255.0, 0.0, 1.0), 1.0);
}
)";

// The calls this drawing makes, looked up once per process.
struct Gl {
  // The entries must be filled by load_all() before use; gl() hands the table out only after every
  // lookup succeeded.
  PFNGLCREATEPROGRAMPROC CreateProgram;
  PFNGLCREATESHADERPROC CreateShader;
  PFNGLSHADERSOURCEPROC ShaderSource;
  PFNGLCOMPILESHADERPROC CompileShader;
  PFNGLGETSHADERIVPROC GetShaderiv;
  PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
  PFNGLATTACHSHADERPROC AttachShader;
  PFNGLDETACHSHADERPROC DetachShader;
  PFNGLDELETESHADERPROC DeleteShader;
  PFNGLLINKPROGRAMPROC LinkProgram;
  PFNGLGETPROGRAMIVPROC GetProgramiv;
  PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
  PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
  PFNGLUSEPROGRAMPROC UseProgram;
  PFNGLUNIFORM1IPROC Uniform1i;
  PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
  PFNGLBINDVERTEXARRAYPROC BindVertexArray;
  PFNGLACTIVETEXTUREPROC ActiveTexture;
  // These signatures are written out by hand. They must match GL's own, and APIENTRY must stay,
  // since a call through a pointer with another calling convention would corrupt the stack where
  // the two differ.
  void(APIENTRY* GenTextures)(GLsizei, GLuint*);
  void(APIENTRY* BindTexture)(GLenum, GLuint);
  void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
  void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  void(APIENTRY* TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
  void(APIENTRY* PixelStorei)(GLenum, GLint);
  void(APIENTRY* DrawArrays)(GLenum, GLint, GLsizei);
  const GLubyte*(APIENTRY* GetString)(GLenum);
  void(APIENTRY* GetIntegerv)(GLenum, GLint*);
  void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
  void(APIENTRY* Scissor)(GLint, GLint, GLsizei, GLsizei);
  void(APIENTRY* Disable)(GLenum);
};

// The slot's own type gives the cast its target, so one template serves every signature.
template <typename F>
Result<void> load(F& slot, const char* name) {
  slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  if (!slot) return Error(fmt::format("this OpenGL has no {}", name));
  return {};
}

Result<void> load_all(Gl& g) {
// One name yields both the member and the looked-up string: CreateShader becomes `g.CreateShader`
// and "glCreateShader". The hidden return ends the lookup at the first function that is absent,
// and its name goes into the error.
#define SK_GL(name)                                          \
  if (auto st = load(g.name, "gl" #name); !st) return st;
  SK_GL(CreateProgram) SK_GL(CreateShader) SK_GL(ShaderSource) SK_GL(CompileShader) SK_GL(GetShaderiv)
  SK_GL(GetShaderInfoLog) SK_GL(AttachShader) SK_GL(DetachShader) SK_GL(DeleteShader) SK_GL(LinkProgram)
  SK_GL(GetProgramiv) SK_GL(GetProgramInfoLog) SK_GL(GetUniformLocation) SK_GL(UseProgram) SK_GL(Uniform1i)
  SK_GL(GenVertexArrays) SK_GL(BindVertexArray) SK_GL(ActiveTexture) SK_GL(GenTextures) SK_GL(BindTexture)
  SK_GL(TexParameteri) SK_GL(TexImage2D) SK_GL(TexSubImage2D) SK_GL(PixelStorei) SK_GL(DrawArrays)
  SK_GL(GetString) SK_GL(GetIntegerv) SK_GL(Viewport) SK_GL(Scissor) SK_GL(Disable)
#undef SK_GL
  return {};
}

// Both statics are initialised on the first call, so that call needs a current GL context. The
// outcome is kept for the process: a failed lookup is returned again to each later caller without
// another try.
Result<const Gl*> gl() {
  static Gl g{};
  static Result<void> loaded = load_all(g);
  if (!loaded) return loaded.error();
  return &g;
}

// "#version 140" for desktop GLSL 1.40 and later, "#version 300 es" for GLSL ES 3.00 and later.
Result<std::string> version_line(const Gl& g) {
  // GetString may give null, for instance without a current context; the empty string then leads
  // to number 0 and the "too old" error.
  const char* text = reinterpret_cast<const char*>(g.GetString(GL_SHADING_LANGUAGE_VERSION));
  const std::string v = text ? text : "";
  const bool es = v.find("ES") != std::string::npos;
  // Skipping to the first digit passes over a prefix such as "OpenGL ES GLSL ES ". "3.20" then
  // becomes 320 and "1.40" becomes 140, while a desktop "1.30" gives 130 and is refused.
  auto digits = v.find_first_of("0123456789");
  int major = 0, minor = 0;
  if (digits != std::string::npos) std::sscanf(v.c_str() + digits, "%d.%d", &major, &minor);
  int number = major * 100 + minor;
  if ((es && number < 300) || (!es && number < 140)) return Error("this OpenGL is too old for single-channel textures");
  // GLSL ES has no default float precision in fragment shaders, so the ES header must declare one.
  // A newer desktop GL still gets version 140, which both shader bodies are written for.
  return std::string(es ? "#version 300 es\nprecision highp float;\n" : "#version 140\n");
}

// Works for shaders and programs alike, as both log getters share a signature. A log longer than
// 1023 characters is cut, because GL keeps the last byte for the terminator.
template <typename GetLog>
std::string info_log(GetLog get, GLuint id) {
  char info[1024] = {};
  get(id, sizeof info, nullptr, info);
  return info;
}

// On success the caller owns the returned shader; on failure it is deleted here, after its log has
// been read.
Result<GLuint> compile(const Gl& g, GLenum kind, const std::string& version, const char* body) {
  GLuint sh = g.CreateShader(kind);
  if (!sh) return Error("OpenGL could not make a shader");
  // The version line has to come before any other shader code, hence this order. The string must
  // live until ShaderSource returns, which copies it.
  const std::string text = version + body;
  const char* src = text.c_str();
  g.ShaderSource(sh, 1, &src, nullptr);
  g.CompileShader(sh);
  GLint ok = 0;
  g.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::string log = info_log(g.GetShaderInfoLog, sh);
    g.DeleteShader(sh);
    return Error("the shader did not compile: " + log);
  }
  return sh;
}

// Runs with `s.mu` held and the context current. The state is written only after every step has
// succeeded, so an error leaves the stage at NotSetUp.
Result<void> set_up(const Gl& g, GlScreenState& s) {
  auto version = version_line(g);
  if (!version) return version.error();
  GLuint program = g.CreateProgram();
  if (!program) return Error("OpenGL could not make a program");
  auto vs = compile(g, GL_VERTEX_SHADER, *version, kVertexBody);
  if (!vs) return vs.error();
  g.AttachShader(program, *vs);
  auto fs = compile(g, GL_FRAGMENT_SHADER, *version, kFragmentBody);
  if (!fs) return fs.error();
  g.AttachShader(program, *fs);
  g.LinkProgram(program);
  GLint ok = 0;
  g.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) return Error("the shader did not link: " + info_log(g.GetProgramInfoLog, program));
  // A linked program keeps its own executable, so the shader objects are no longer needed.
  for (GLuint sh : {*vs, *fs}) {
    g.DetachShader(program, sh);
    g.DeleteShader(sh);
  }
  GLuint vao = 0;
  g.GenVertexArrays(1, &vao);
  if (!vao) return Error("OpenGL could not make a vertex array");
  GLuint tex[2] = {0, 0};
  for (GLuint& t : tex) {
    g.GenTextures(1, &t);
    if (!t) return Error("OpenGL could not make a texture");
    g.BindTexture(GL_TEXTURE_2D, t);
    // The default minifying filter expects mipmaps. These textures have level 0 alone and would
    // count as incomplete without this setting.
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps filtering at one border from mixing in texels of the opposite border.
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  s.program = program;
  s.vertex_array = vao;
  s.luma = tex[0];
  s.chroma = tex[1];
  s.u_luma = g.GetUniformLocation(program, "u_luma");
  s.u_chroma = g.GetUniformLocation(program, "u_chroma");
  s.luma_filter = GL_LINEAR;
  // Size 0 by 0 makes the first upload of a real picture allocate texture storage instead of
  // updating storage that does not exist yet.
  s.width = s.height = 0;
  s.stage = GlScreenState::Stage::Empty;
  return {};
}

// The two planes as the textures take them: rows `row_length` samples apart.
struct Planes {
  // Both pointers are borrowed, from the picture or from the state's `interleaved` buffer, so they
  // hold only while the picture lives and that buffer is not resized.
  const std::uint8_t* luma = nullptr;
  GLint luma_row = 0;
  const std::uint8_t* chroma = nullptr;
  GLint chroma_row = 0;  // in U, V pairs
};

// Checks the picture's layout and points at its planes, copying only separate U and V. Needs
// `s.mu` held until the upload is done, because the result may point into `s.interleaved`.
Result<Planes> planes_of(GlScreenState& s, const video::DecodedPicture& picture) {
  std::uint32_t w = 0, h = 0;
  if (const auto* m = std::get_if<video::MemoryPicture>(&picture)) {
    w = m->width, h = m->height;
    // Chroma is half size rounded up, so odd edges keep their colour: a 5 by 3 picture has 3 by 2
    // pairs, 12 bytes.
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (m->luma.size() < std::size_t(w) * h || m->chroma.size() < 2 * cw * ch)
      return Error("the picture's planes are shorter than its size");
    return Planes{m->luma.data(), GLint(w), m->chroma.data(), GLint(cw)};
  }
  const auto* f = std::get_if<video::FramePicture>(&picture);
  if (!f) return Error("the picture is not NV12");
  w = f->width, h = f->height;
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (!f->planes[0] || !f->planes[1] || f->strides[0] < w) return Error("the picture is not NV12");
  if (f->interleaved) {
    // GL takes the row length in texels, here two-byte pairs, so an odd stride could not be
    // expressed and is refused.
    if (f->strides[1] < 2 * cw || f->strides[1] % 2) return Error("the picture is not NV12");
    return Planes{f->planes[0], GLint(f->strides[0]), f->planes[1], GLint(f->strides[1] / 2)};
  }
  // I420: U and V apart; the chroma texture takes them in pairs.
  if (!f->planes[2] || f->strides[1] < cw || f->strides[2] < cw) return Error("the picture is not NV12");
  // Rows are packed without padding, which is why the row length returned below is `cw` and not a
  // source stride.
  s.interleaved.resize(2 * cw * ch);
  for (std::size_t y = 0; y < ch; ++y) {
    const std::uint8_t* u = f->planes[1] + y * f->strides[1];
    const std::uint8_t* v = f->planes[2] + y * f->strides[2];
    std::uint8_t* out = s.interleaved.data() + 2 * cw * y;
    for (std::size_t x = 0; x < cw; ++x) {
      out[2 * x] = u[x];
      out[2 * x + 1] = v[x];
    }
  }
  return Planes{f->planes[0], GLint(f->strides[0]), s.interleaved.data(), GLint(cw)};
}

// The lambda is compiled for every alternative of the picture variant, so each needs a width and
// height of matching types.
std::pair<std::uint32_t, std::uint32_t> size_of(const video::DecodedPicture& p) {
  return std::visit([](const auto& x) { return std::pair{x.width, x.height}; }, p);
}

// Needs `s.mu` held and planes already checked against `w` and `h`, as GL reads that many rows
// from the bare pointers.
void upload(const Gl& g, GlScreenState& s, const Planes& p, std::uint32_t w, std::uint32_t h, std::uint64_t serial) {
  const GLsizei cw = GLsizei((w + 1) / 2), ch = GLsizei((h + 1) / 2);
  // With GL's default alignment of 4, a tightly packed row 5 bytes wide would be read as if it
  // took 8, slanting the picture.
  g.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  g.ActiveTexture(GL_TEXTURE0);
  g.BindTexture(GL_TEXTURE_2D, s.luma);
  g.PixelStorei(GL_UNPACK_ROW_LENGTH, p.luma_row);
  // Storage is allocated again only when the size changes; otherwise the texels are replaced in
  // place. Both textures follow the one decision, so they stay matched in size.
  const bool anew = w != s.width || h != s.height;
  if (anew) g.TexImage2D(GL_TEXTURE_2D, 0, GL_R8, GLsizei(w), GLsizei(h), 0, GL_RED, GL_UNSIGNED_BYTE, p.luma);
  else g.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_RED, GL_UNSIGNED_BYTE, p.luma);
  g.BindTexture(GL_TEXTURE_2D, s.chroma);
  g.PixelStorei(GL_UNPACK_ROW_LENGTH, p.chroma_row);
  if (anew) g.TexImage2D(GL_TEXTURE_2D, 0, GL_RG8, cw, ch, 0, GL_RG, GL_UNSIGNED_BYTE, p.chroma);
  else g.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cw, ch, GL_RG, GL_UNSIGNED_BYTE, p.chroma);
  // Row length is context-wide state: left set, it would skew later texture uploads by other code
  // in this context.
  g.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  s.width = w;
  s.height = h;
  s.stage = GlScreenState::Stage::Showing;
  s.showing = serial;
  s.uploads.fetch_add(1);
  if (anew) s.specified.fetch_add(1);
  kit::stages::mark(kit::stages::Stage::ScreenUploaded);
}

void draw(const Gl& g, GlScreenState& s) {
  // Drawn one to one, every pixel falls on a luma texel's centre, where the
  // nearest texel is what filtering would give, and a software renderer samples
  // it at much less cost. Chroma, at half the size, is filtered always.
  GLint vp[4] = {0, 0, 0, 0};
  // The viewport is the picture's rectangle here, so its width and height tell the drawn size in
  // pixels. A 64 by 64 picture in a 64 by 64 viewport takes the nearest texel; a 32 by 32 one
  // there is filtered.
  g.GetIntegerv(GL_VIEWPORT, vp);
  const GLint filter = GLint(s.width) == vp[2] && GLint(s.height) == vp[3] ? GL_NEAREST : GL_LINEAR;
  if (filter != s.luma_filter) {
    g.ActiveTexture(GL_TEXTURE0);
    g.BindTexture(GL_TEXTURE_2D, s.luma);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    s.luma_filter = filter;
  }
  g.UseProgram(s.program);
  // The samplers are given texture units, not texture names: luma reads unit 0 and chroma unit 1,
  // matching the binds below. A location of -1 means the program has no such active uniform.
  if (s.u_luma >= 0) g.Uniform1i(s.u_luma, 0);
  if (s.u_chroma >= 0) g.Uniform1i(s.u_chroma, 1);
  g.ActiveTexture(GL_TEXTURE1);
  g.BindTexture(GL_TEXTURE_2D, s.chroma);
  // The toolkit's renderer binds its textures on unit 0 and does not select it again.
  g.ActiveTexture(GL_TEXTURE0);
  g.BindTexture(GL_TEXTURE_2D, s.luma);
  // A core context draws nothing without a vertex array bound.
  g.BindVertexArray(s.vertex_array);
  g.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  g.BindVertexArray(0);
}

// The atomic exchange lets just the first failure log, however many paints follow. Nothing here
// clears the flag, and the painter's ready() reports false once it is set.
void fail(GlScreenState& s, const Error& e) {
  if (!s.failed.exchange(true))
    log::warn(kTarget, "could not draw a watched screen on the graphics card, so converting it on the CPU: {}",
              e.to_string());
}

// Called by the toolkit's renderer while it works through the draw list. The user data points at a
// Paint owned by the painter, so begin_frame() must not run before the list has been rendered.
void paint_callback(const ImDrawList*, const ImDrawCmd* cmd) {
  const auto& p = *static_cast<const GlScreenPainter::Paint*>(cmd->UserCallbackData);
  auto g = gl();
  if (!g) return fail(*p.state, g.error());
  GLint vp[4] = {0, 0, 0, 0};
  (*g)->GetIntegerv(GL_VIEWPORT, vp);
  // The height must be read before the viewport is changed below. In a viewport 600 high, a
  // rectangle from y 100 to 300 starts at GL row 300 and is 200 high. The state reset queued after
  // each paint restores the full viewport for the next one.
  const float fb_h = float(vp[3]);
  // GL counts rows from the bottom; the clip keeps the toolkit's.
  const ImVec4 c = cmd->ClipRect;
  (*g)->Scissor(GLint(c.x), GLint(fb_h - c.w), GLsizei(c.z - c.x), GLsizei(c.w - c.y));
  (*g)->Viewport(GLint(p.rect.min.x), GLint(fb_h - p.rect.max.y), GLsizei(p.rect.max.x - p.rect.min.x),
                 GLsizei(p.rect.max.y - p.rect.min.y));
  // The picture is opaque: blending it would only read back what it covers (the
  // toolkit's reset after the callback turns blending on again).
  (*g)->Disable(GL_BLEND);
  draw_nv12_frame(*p.state, *p.picture, p.serial);
}

}  // namespace

// The lock covers set-up, upload and draw together, so the textures and `showing` stay in step. It
// is released before fail(), which touches only the atomic flag and the log.
void draw_nv12_frame(GlScreenState& s, const video::DecodedPicture& picture, std::uint64_t serial) {
  if (!std::holds_alternative<video::MemoryPicture>(picture) && !std::holds_alternative<video::FramePicture>(picture))
    return fail(s, Error("the picture is not NV12"));
  if (s.failed.load()) return;
  auto g = gl();
  if (!g) return fail(s, g.error());
  std::unique_lock lock(s.mu);
  if (s.stage == GlScreenState::Stage::NotSetUp) {
    if (auto st = set_up(**g, s); !st) {
      lock.unlock();
      return fail(s, st.error());
    }
  }
  // The Empty test matters because `showing` starts at 0, so a first picture with serial 0 would
  // otherwise pass for one already uploaded. Pictures are compared by serial alone: new content
  // needs a new serial to appear.
  if (s.stage == GlScreenState::Stage::Empty || s.showing != serial) {
    auto planes = planes_of(s, picture);
    if (!planes) {
      lock.unlock();
      return fail(s, planes.error());
    }
    auto [w, h] = size_of(picture);
    upload(**g, s, *planes, w, h, serial);
  }
  draw(**g, s);
}

void GlScreenPainter::paint(ImDrawList* list, ui::Rect r, std::shared_ptr<const video::DecodedPicture> picture,
                            std::uint64_t serial) {
  // An empty or inverted rectangle is dropped here, so the callback's viewport gets a positive
  // size.
  if (!list || !picture || r.max.x <= r.min.x || r.max.y <= r.min.y) return;
  // Each Paint has its own allocation because the draw list keeps a raw pointer to it, which must
  // stay valid when the vector grows.
  paints_.push_back(std::make_unique<Paint>(Paint{state_, std::move(picture), serial, r}));
  list->AddCallback(paint_callback, paints_.back().get());
  // The callback changes the program, viewport, blending and texture bindings; this asks the
  // renderer to set its own state again before its next command.
  list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

std::uint64_t paint_key(const ImDrawCmd& cmd) {
  // The callback's address marks a command as one of ours and makes the cast below valid. The
  // Paint is read, so this must be called before begin_frame() frees it.
  if (cmd.UserCallback != paint_callback || !cmd.UserCallbackData) return 0;
  const auto& p = *static_cast<const GlScreenPainter::Paint*>(cmd.UserCallbackData);
  return window::screen_paint_key(p.serial, p.rect);
}

}  // namespace sk::screen_gl
