// OpenGL 3.3 core through EGL: an X11 window, or a surfaceless display with a framebuffer object.
#define EGL_NO_X11 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "gui/gpu/gl_functions.h"
#include "gui/gpu/gpu.h"

namespace korvane::gpu {
namespace {

// Builds a message from the failed call's name and the code from eglGetError. eglGetError also
// resets the thread's EGL error to EGL_SUCCESS, so call this straight after the failing EGL call,
// before any other EGL call. The text is cut to fit 95 characters.
std::string egl_error(const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04x)", what, static_cast<unsigned>(eglGetError()));
  return buf;
}

// Matches only whole space-separated tokens, so a longer extension that starts with the name does
// not count. Example: in "EGL_KHR_platform_x11_ext EGL_KHR_platform_x11", the first hit is
// rejected because it is followed by '_'. The second hit is preceded by a space and ends at '\0',
// so the result is true. A null list gives false.
bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

// One initialised EGL display per native display, shared by every editor in the process and
// kept until the process ends: terminating it would pull the driver from under other editors.
class DisplayRef {
 public:
  explicit DisplayRef(EGLDisplay d) : display(d) {}
  EGLDisplay display;

  // Looks up the (platform, native display) pair under the lock, so repeated calls return the same
  // initialised display. Otherwise it checks the client extension string (queried with
  // EGL_NO_DISPLAY), opens the platform display, initialises it and caches it.
  static Result<std::shared_ptr<DisplayRef>> get(EGLenum platform, void* native) {
    std::lock_guard lock(mutex());
    const auto key = std::pair{platform, native};
    if (auto it = table().find(key); it != table().end()) return it->second;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const char* needed = platform == EGL_PLATFORM_SURFACELESS_MESA ? "EGL_MESA_platform_surfaceless" : "EGL_KHR_platform_x11";
    if (!has_extension(client, needed) && !has_extension(client, "EGL_EXT_platform_x11"))
      return Result<std::shared_ptr<DisplayRef>>::failure(std::string("EGL has no ") + needed);
    EGLDisplay d = eglGetPlatformDisplay(platform, native, nullptr);
    if (d == EGL_NO_DISPLAY) return Result<std::shared_ptr<DisplayRef>>::failure(egl_error("eglGetPlatformDisplay"));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) return Result<std::shared_ptr<DisplayRef>>::failure(egl_error("eglInitialize"));
    auto ref = std::make_shared<DisplayRef>(d);
    // Only a display that initialised is cached, so a failed lookup is retried in full on the next
    // call.
    table()[key] = ref;
    return ref;
  }

 private:
  // A function-local static, built on first use, so the lock exists before any caller needs it.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Allocated with new and never deleted, so its entries are not destroyed during static
  // destruction at exit.
  static std::map<std::pair<EGLenum, void*>, std::shared_ptr<DisplayRef>>& table() {
    static auto* t = new std::map<std::pair<EGLenum, void*>, std::shared_ptr<DisplayRef>>();
    return *t;
  }
};

// The GL context and the target the next GL calls go to.
struct GlContext {
  std::shared_ptr<DisplayRef> display;
  // Stays null for off-screen targets: request_adapter chooses a config only for X11 windows.
  EGLConfig config = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  // Set by GlSurface::select to the surface whose frame is being drawn. EGL_NO_SURFACE makes the
  // context current with no surface, which off-screen targets rely on.
  EGLSurface draw = EGL_NO_SURFACE;
  // Zero selects the window's default framebuffer. Otherwise it is the off-screen surface's
  // framebuffer object, which GlRenderer::render binds before drawing.
  GLuint framebuffer = 0;
  gl::Functions gl;
  Limits limits;
  AdapterInfo info;

  // Unbinds the context from this thread before destroying it, then releases this thread's EGL
  // state.
  ~GlContext() {
    if (context != EGL_NO_CONTEXT) {
      eglMakeCurrent(display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display->display, context);
    }
    eglReleaseThread();
  }
  // Skips eglMakeCurrent when this context and draw surface are already current. Switching targets
  // is therefore select() on a surface followed by this call. The same surface is used for both
  // reading and drawing.
  bool make_current() const {
    if (eglGetCurrentContext() == context && eglGetCurrentSurface(EGL_DRAW) == draw) return true;
    return eglMakeCurrent(display->display, draw, draw, context) == EGL_TRUE;
  }
};

class GlSurface;

// Wraps the shared context; its info and limits were filled in by GlInstance::request_adapter.
class GlAdapter final : public Adapter {
 public:
  explicit GlAdapter(std::shared_ptr<GlContext> ctx) : ctx_(std::move(ctx)) {}
  const AdapterInfo& info() const override { return ctx_->info; }
  const Limits& limits() const override { return ctx_->limits; }
  Result<std::unique_ptr<Device>> request_device(const DeviceDescriptor& descriptor) override;
  const std::shared_ptr<GlContext>& context() const { return ctx_; }

 private:
  std::shared_ptr<GlContext> ctx_;
};

// Draws GUI meshes with one shader program, one vertex array and per-frame streamed vertex and
// index buffers. Textures are keyed by their GUI id.
class GlRenderer final : public Renderer {
 public:
  explicit GlRenderer(std::shared_ptr<GlContext> ctx) : ctx_(std::move(ctx)) {}
  ~GlRenderer() override;
  bool init(std::string& error);
  void update_texture(gui::TextureId id, const gui::ImageDelta& delta) override;
  void free_texture(gui::TextureId id) override;
  size_t texture_count() const override { return textures_.size(); }
  void render(const RenderPassDescriptor& pass, const std::vector<gui::ClippedPrimitive>& primitives,
              const ScreenDescriptor& screen) override;

 private:
  // The size is kept so partial updates can be bounds-checked against the full texture.
  struct Texture {
    GLuint name = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  std::shared_ptr<GlContext> ctx_;
  // Zero until init creates them; the destructor skips any name that is still zero.
  GLuint program_ = 0, vao_ = 0, vbo_ = 0, ebo_ = 0;
  // -1 until init looks them up.
  GLint u_screen_ = -1, u_texture_ = -1;
  std::map<gui::TextureId, Texture> textures_;
};

// Holds the same GlContext as its adapter, so the adapter, device, renderers and configured
// surfaces all issue GL calls on one context.
class GlDevice final : public Device {
 public:
  explicit GlDevice(std::shared_ptr<GlContext> ctx) : ctx_(std::move(ctx)) {}
  const Limits& limits() const override { return ctx_->limits; }
  // The format argument is ignored. A failed init discards its error text and returns null.
  std::unique_ptr<Renderer> create_renderer(TextureFormat) override {
    auto r = std::make_unique<GlRenderer>(ctx_);
    std::string error;
    if (!r->init(error)) return nullptr;
    return r;
  }
  // glFinish blocks until every GL command issued on the context has completed.
  void wait_idle() override {
    if (ctx_->make_current()) ctx_->gl.Finish();
  }
  const std::shared_ptr<GlContext>& context() const { return ctx_; }

 private:
  std::shared_ptr<GlContext> ctx_;
};

// Draws either to an EGL window surface for an X11 window or to an off-screen framebuffer object
// backed by an RGBA8 renderbuffer. The window id is kept as a member because EGL's X11 platform
// takes a pointer to the Window, and that pointer must stay valid during surface creation.
class GlSurface final : public Surface {
 public:
  GlSurface(SurfaceTarget target, std::shared_ptr<DisplayRef> display)
      : target_(target), display_(std::move(display)), window_(static_cast<unsigned long>(target.native_window)) {}
  ~GlSurface() override { release(); }

  const SurfaceTarget& target() const { return target_; }
  const std::shared_ptr<DisplayRef>& display() const { return display_; }

  // Fifo is offered only for windows, because the swap interval affects eglSwapBuffers; off-screen
  // present only flushes.
  Result<SurfaceCapabilities> capabilities(const Adapter&) const override {
    SurfaceCapabilities caps;
    caps.formats = {TextureFormat::Rgba8Unorm};
    caps.present_modes = target_.kind == SurfaceTarget::Kind::X11Window
                             ? std::vector<PresentMode>{PresentMode::Fifo, PresentMode::Immediate}
                             : std::vector<PresentMode>{PresentMode::Immediate};
    caps.alpha_modes = {AlphaMode::Opaque};
    return caps;
  }

  // Checks the device type and size, then adopts the device's context. For a window it creates the
  // EGL surface once, makes it current and sets the swap interval. Off-screen, it creates the
  // framebuffer and renderbuffer once and reallocates the renderbuffer storage at the new size on
  // every call. It returns a failure without touching the target if the size is zero.
  Result<bool> configure(Device& device, const SurfaceConfiguration& config) override {
    auto* gl_device = dynamic_cast<GlDevice*>(&device);
    if (!gl_device) return Result<bool>::failure("configure: not an OpenGL device");
    if (config.width == 0 || config.height == 0) return Result<bool>::failure("configure: empty size");
    // Framebuffers and window surfaces belong to the old context, so they are released before
    // another context is adopted.
    if (ctx_ && ctx_ != gl_device->context()) release();
    ctx_ = gl_device->context();
    config_ = config;
    const gl::Functions& g = ctx_->gl;
    if (target_.kind == SurfaceTarget::Kind::X11Window) {
      // The window surface is made once and then reused; its size follows the X window, not
      // config.
      if (window_surface_ == EGL_NO_SURFACE) {
        window_surface_ = eglCreatePlatformWindowSurface(display_->display, ctx_->config, &window_, nullptr);
        if (window_surface_ == EGL_NO_SURFACE) return Result<bool>::failure(egl_error("eglCreatePlatformWindowSurface"));
      }
      select();
      if (!ctx_->make_current()) return Result<bool>::failure(egl_error("eglMakeCurrent"));
      // The swap interval applies to the draw surface current on this thread, so it has to follow
      // make_current. An interval of 1 waits for vertical blank, and 0 does not.
      eglSwapInterval(display_->display, config.present_mode == PresentMode::Fifo ? 1 : 0);
      return true;
    }
    select();
    if (!ctx_->make_current()) return Result<bool>::failure(egl_error("eglMakeCurrent"));
    // Names are generated once; the storage call below replaces the image, and its contents, each
    // time.
    if (!framebuffer_) {
      g.GenFramebuffers(1, &framebuffer_);
      g.GenRenderbuffers(1, &colour_);
    }
    g.BindRenderbuffer(GL_RENDERBUFFER, colour_);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(config.width),
                          static_cast<GLsizei>(config.height));
    g.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
      return Result<bool>::failure("configure: the off-screen framebuffer is incomplete");
    // Records the off-screen size so target() reports what was configured.
    target_.width = config.width;
    target_.height = config.height;
    return true;
  }

  // Selects this surface on the shared context and makes it current. For a window it reports
  // Outdated when the EGL surface size differs from the configured size, so the caller
  // reconfigures. Example: configured at 800x600 and resized to 1024x600 gives Outdated.
  AcquireStatus acquire() override {
    if (!ctx_) return AcquireStatus::Other;
    select();
    if (!ctx_->make_current()) {
      // The error is read right after the failed call, before any other EGL call resets it.
      return eglGetError() == EGL_CONTEXT_LOST ? AcquireStatus::Lost : AcquireStatus::Other;
    }
    if (target_.kind == SurfaceTarget::Kind::X11Window) {
      EGLint w = 0, h = 0;
      eglQuerySurface(display_->display, window_surface_, EGL_WIDTH, &w);
      eglQuerySurface(display_->display, window_surface_, EGL_HEIGHT, &h);
      if (static_cast<uint32_t>(w) != config_.width || static_cast<uint32_t>(h) != config_.height)
        return AcquireStatus::Outdated;
    }
    // framebuffer_ is zero for a window, which binds its default framebuffer.
    ctx_->gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    return AcquireStatus::Success;
  }

  // Off-screen frames remain in the renderbuffer after the flush until read_pixels copies them
  // out.
  void present() override {
    if (!ctx_) return;
    if (target_.kind == SurfaceTarget::Kind::X11Window) {
      eglSwapBuffers(display_->display, window_surface_);
    } else if (ctx_->make_current()) {
      ctx_->gl.Flush();
    }
  }

  // Returns width*height*4 RGBA bytes with the top row first. It returns an empty vector with no
  // context or when make_current fails.
  std::vector<uint8_t> read_pixels() override {
    std::vector<uint8_t> rows;
    if (!ctx_) return rows;
    select();
    if (!ctx_->make_current()) return rows;
    const gl::Functions& g = ctx_->gl;
    const uint32_t w = config_.width, h = config_.height;
    std::vector<uint8_t> raw(size_t{w} * h * 4);
    g.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // A pack alignment of 1 keeps rows tightly packed at width*4 bytes, whatever the width.
    g.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g.ReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    rows.resize(raw.size());
    const size_t stride = size_t{w} * 4;
    // GL reads rows bottom-up, so the rows are flipped. Example: with h=3, output row 0 comes from
    // raw row 2 and row 2 from raw row 0.
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&rows[y * stride], &raw[(h - 1 - y) * stride], stride);
    return rows;
  }

 private:
  // Points the shared context at this surface's draw target and framebuffer. It must come before
  // make_current and render, because the context may last have targeted another surface.
  void select() {
    ctx_->draw = window_surface_;
    ctx_->framebuffer = framebuffer_;
  }
  // Deletes the GL objects while the context can be made current, destroys the window surface and
  // drops the context reference. The names are zeroed even if make_current failed.
  void release() {
    if (!ctx_) return;
    if (framebuffer_ && ctx_->make_current()) {
      ctx_->gl.DeleteFramebuffers(1, &framebuffer_);
      ctx_->gl.DeleteRenderbuffers(1, &colour_);
    }
    framebuffer_ = colour_ = 0;
    if (window_surface_ != EGL_NO_SURFACE) {
      // If the surface is still the context's draw target, it is unbound first and draw is reset,
      // so a later make_current does not bind a destroyed surface.
      if (ctx_->draw == window_surface_) {
        eglMakeCurrent(display_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        ctx_->draw = EGL_NO_SURFACE;
      }
      eglDestroySurface(display_->display, window_surface_);
      window_surface_ = EGL_NO_SURFACE;
    }
    ctx_.reset();
  }

  SurfaceTarget target_;
  std::shared_ptr<DisplayRef> display_;
  unsigned long window_;
  std::shared_ptr<GlContext> ctx_;
  // The last accepted configuration; acquire compares the window size against it, and read_pixels
  // uses its size.
  SurfaceConfiguration config_;
  EGLSurface window_surface_ = EGL_NO_SURFACE;
  GLuint framebuffer_ = 0;
  GLuint colour_ = 0;
};

class GlInstance final : public Instance {
 public:
  // Windows use the X11 platform on the given X display. Off-screen targets use the Mesa
  // surfaceless platform on EGL_DEFAULT_DISPLAY. Equal pairs share one cached DisplayRef.
  Result<std::unique_ptr<Surface>> create_surface(const SurfaceTarget& target) override {
    const bool window = target.kind == SurfaceTarget::Kind::X11Window;
    if (window && (!target.native_display || target.native_window == 0))
      return Result<std::unique_ptr<Surface>>::failure("no X11 display or window given");
    if (!window && (target.width == 0 || target.height == 0))
      return Result<std::unique_ptr<Surface>>::failure("off-screen target of zero size");
    auto display = DisplayRef::get(window ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_SURFACELESS_MESA,
                                   window ? target.native_display : EGL_DEFAULT_DISPLAY);
    if (!display) return Result<std::unique_ptr<Surface>>::failure(display.error());
    return std::unique_ptr<Surface>(std::make_unique<GlSurface>(target, display.take()));
  }

  // Each call creates a new context on the surface's display. Windows need an RGBA8 window config.
  // Off-screen needs EGL_KHR_surfaceless_context, because draw stays EGL_NO_SURFACE there.
  Result<std::unique_ptr<Adapter>> request_adapter(const AdapterOptions&, Surface& compatible) override {
    using R = Result<std::unique_ptr<Adapter>>;
    auto* surface = dynamic_cast<GlSurface*>(&compatible);
    if (!surface) return R::failure("the surface is not an OpenGL surface");
    auto ctx = std::make_shared<GlContext>();
    ctx->display = surface->display();
    EGLDisplay d = ctx->display->display;
    // The bound API is per thread and decides what eglCreateContext makes; EGL's default is OpenGL
    // ES.
    if (!eglBindAPI(EGL_OPENGL_API)) return R::failure(egl_error("eglBindAPI"));
    if (surface->target().kind == SurfaceTarget::Kind::X11Window) {
      const EGLint attrs[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                              EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
      EGLint count = 0;
      // Only the first matching config is taken.
      if (!eglChooseConfig(d, attrs, &ctx->config, 1, &count) || count < 1)
        return R::failure("no EGL configuration for an RGBA8 OpenGL window");
    } else if (!has_extension(eglQueryString(d, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
      return R::failure("EGL cannot make a context current without a surface");
    }
    const EGLint context_attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    ctx->context = eglCreateContext(d, ctx->config, EGL_NO_CONTEXT, context_attrs);
    if (ctx->context == EGL_NO_CONTEXT) return R::failure(egl_error("eglCreateContext (OpenGL 3.3 core)"));
    // The context must be current for the GetIntegerv and GetString queries below.
    if (!ctx->make_current()) return R::failure(egl_error("eglMakeCurrent"));
    bool missing = false;
// Applied by KORVANE_GL_FUNCTIONS to a type and a name; for example, the name Finish is looked up
// as glFinish. Any null result marks the adapter as missing functions.
#define KORVANE_GL_LOAD(type, name)                                                        \
  ctx->gl.name = reinterpret_cast<type>(eglGetProcAddress("gl" #name));                  \
  missing = missing || ctx->gl.name == nullptr;
    KORVANE_GL_FUNCTIONS(KORVANE_GL_LOAD)
#undef KORVANE_GL_LOAD
    if (missing) return R::failure("the OpenGL driver lacks functions of OpenGL 3.3");
    GLint side = 0, side3 = 0;
    ctx->gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    ctx->gl.GetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &side3);
    // max(...,1) keeps each limit at least 1 if a query leaves 0. The 1D limit reuses the 2D
    // value.
    ctx->limits.max_texture_dimension_1d = ctx->limits.max_texture_dimension_2d = static_cast<uint32_t>(std::max(side, 1));
    ctx->limits.max_texture_dimension_3d = static_cast<uint32_t>(std::max(side3, 1));
    // GetString can return null, which becomes an empty string.
    auto text = [&](GLenum e) {
      const GLubyte* s = ctx->gl.GetString(e);
      return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    ctx->info.name = text(GL_RENDERER);
    ctx->info.driver = text(GL_VERSION);
    return std::unique_ptr<Adapter>(std::make_unique<GlAdapter>(std::move(ctx)));
  }
};

Result<std::unique_ptr<Device>> GlAdapter::request_device(const DeviceDescriptor& descriptor) {
  if (!reaches(ctx_->limits, descriptor.required_limits))
    return Result<std::unique_ptr<Device>>::failure("the adapter does not reach the required limits");
  // The device shares the adapter's context instead of creating one.
  return std::unique_ptr<Device>(std::make_unique<GlDevice>(ctx_));
}

// Positions are in points and are mapped to clip space with y flipped so that 0 is the top.
// Example: with u_screen_size 800x600, a_pos (400, 0) becomes (0, 1), the top centre.
constexpr const char* kVertexShader = R"(#version 330 core
uniform vec2 u_screen_size;
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
  gl_Position = vec4(2.0 * a_pos.x / u_screen_size.x - 1.0, 1.0 - 2.0 * a_pos.y / u_screen_size.y, 0.0, 1.0);
  v_uv = a_uv;
  v_color = a_color;
}
)";

// The output is the vertex colour times the texel. Blending in render treats it as premultiplied
// alpha.
constexpr const char* kFragmentShader = R"(#version 330 core
uniform sampler2D u_texture;
in vec2 v_uv;
in vec4 v_color;
out vec4 f_color;
void main() {
  f_color = v_color * texture(u_texture, v_uv);
}
)";

// Returns the shader name, or 0 with the compile log, cut to 511 characters, in error.
GLuint compile(const gl::Functions& g, GLenum kind, const char* source, std::string& error) {
  const GLuint s = g.CreateShader(kind);
  g.ShaderSource(s, 1, &source, nullptr);
  g.CompileShader(s);
  GLint ok = 0;
  g.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    g.GetShaderInfoLog(s, sizeof log, nullptr, log);
    error = std::string("shader: ") + log;
    g.DeleteShader(s);
    return 0;
  }
  return s;
}

// Needs the context current. The shaders are deleted after linking, because the program keeps what
// it needs. On a link failure program_ stays set and the destructor deletes it.
bool GlRenderer::init(std::string& error) {
  if (!ctx_->make_current()) {
    error = egl_error("eglMakeCurrent");
    return false;
  }
  const gl::Functions& g = ctx_->gl;
  const GLuint vs = compile(g, GL_VERTEX_SHADER, kVertexShader, error);
  // The fragment shader is skipped when the vertex shader fails, so error keeps the first log.
  const GLuint fs = vs ? compile(g, GL_FRAGMENT_SHADER, kFragmentShader, error) : 0;
  if (!vs || !fs) {
    if (vs) g.DeleteShader(vs);
    return false;
  }
  program_ = g.CreateProgram();
  g.AttachShader(program_, vs);
  g.AttachShader(program_, fs);
  g.LinkProgram(program_);
  g.DeleteShader(vs);
  g.DeleteShader(fs);
  GLint ok = 0;
  g.GetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (!ok) {
    error = "shader program did not link";
    return false;
  }
  u_screen_ = g.GetUniformLocation(program_, "u_screen_size");
  u_texture_ = g.GetUniformLocation(program_, "u_texture");
  g.GenVertexArrays(1, &vao_);
  g.GenBuffers(1, &vbo_);
  g.GenBuffers(1, &ebo_);
  g.BindVertexArray(vao_);
  g.BindBuffer(GL_ARRAY_BUFFER, vbo_);
  // The element buffer binding is stored in the vertex array, so render only has to bind vao_.
  g.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
  const auto stride = static_cast<GLsizei>(sizeof(gui::Vertex));
  g.EnableVertexAttribArray(0);
  g.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(gui::Vertex, pos)));
  g.EnableVertexAttribArray(1);
  g.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void*>(offsetof(gui::Vertex, uv)));
  g.EnableVertexAttribArray(2);
  // The colour is four unsigned bytes normalised to the range 0 to 1.
  g.VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<const void*>(offsetof(gui::Vertex, color)));
  g.BindVertexArray(0);
  return true;
}

// If the context cannot be made current, no GL objects are deleted.
GlRenderer::~GlRenderer() {
  if (!ctx_->make_current()) return;
  const gl::Functions& g = ctx_->gl;
  for (auto& [id, t] : textures_) g.DeleteTextures(1, &t.name);
  if (vbo_) g.DeleteBuffers(1, &vbo_);
  if (ebo_) g.DeleteBuffers(1, &ebo_);
  if (vao_) g.DeleteVertexArrays(1, &vao_);
  if (program_) g.DeleteProgram(program_);
}

// Magnification is always passed mip=false, because mipmap filters apply only to minification. Any
// value other than Linear maps to a nearest filter.
GLint filter(gui::TextureFilter f, bool mip) {
  if (mip) return f == gui::TextureFilter::Linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  return f == gui::TextureFilter::Linear ? GL_LINEAR : GL_NEAREST;
}

// Any value other than Repeat and MirroredRepeat clamps to the edge.
GLint wrap(gui::TextureWrap w) {
  switch (w) {
    case gui::TextureWrap::Repeat: return GL_REPEAT;
    case gui::TextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    default: return GL_CLAMP_TO_EDGE;
  }
}

// With a position, it patches an existing texture and ignores unknown ids and patches that would
// overflow. Example: on a 256x256 texture, x=200 with width 64 reaches 264 and is ignored. Without
// a position, it creates the texture if needed, then respecifies the whole image and its
// parameters. Empty images are ignored.
void GlRenderer::update_texture(gui::TextureId id, const gui::ImageDelta& delta) {
  if (!ctx_->make_current()) return;
  const gl::Functions& g = ctx_->gl;
  const gui::ColorImage& img = delta.image;
  if (img.width == 0 || img.height == 0) return;
  // An unpack alignment of 1 reads the RGBA rows tightly packed at any width.
  g.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  auto it = textures_.find(id);
  if (delta.pos) {
    if (it == textures_.end()) return;
    const auto [x, y] = *delta.pos;
    if (x + img.width > it->second.width || y + img.height > it->second.height) return;
    g.BindTexture(GL_TEXTURE_2D, it->second.name);
    g.TexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(img.width),
                    static_cast<GLsizei>(img.height), GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
  } else {
    if (it == textures_.end()) {
      Texture t;
      g.GenTextures(1, &t.name);
      it = textures_.emplace(id, t).first;
    }
    it->second.width = img.width;
    it->second.height = img.height;
    g.BindTexture(GL_TEXTURE_2D, it->second.name);
    const gui::TextureOptions& o = delta.options;
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(o.magnification, false));
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(o.minification, o.mipmaps));
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(o.wrap));
    g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(o.wrap));
    g.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(img.width), static_cast<GLsizei>(img.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
  }
  // Acts on the texture bound in either branch.
  if (delta.options.mipmaps) g.GenerateMipmap(GL_TEXTURE_2D);
}

// Unknown ids are ignored. The entry is erased even when the GL delete could not run.
void GlRenderer::free_texture(gui::TextureId id) {
  auto it = textures_.find(id);
  if (it == textures_.end()) return;
  if (ctx_->make_current()) ctx_->gl.DeleteTextures(1, &it->second.name);
  textures_.erase(it);
}

// Clears the whole target with pass.clear, even when there are no primitives. It then uploads
// every mesh into one vertex buffer and one index buffer and draws each mesh with its own index
// offset and base vertex, so each mesh's indices stay relative to its own vertices.
void GlRenderer::render(const RenderPassDescriptor& pass, const std::vector<gui::ClippedPrimitive>& primitives,
                        const ScreenDescriptor& screen) {
  if (!ctx_->make_current()) return;
  const gl::Functions& g = ctx_->gl;
  const auto w = static_cast<GLsizei>(screen.width_px), h = static_cast<GLsizei>(screen.height_px);
  // A non-positive scale falls back to 1.
  const float ppp = screen.pixels_per_point > 0.0f ? screen.pixels_per_point : 1.0f;
  // ctx_->framebuffer is whatever the last GlSurface::select set, so the surface is acquired
  // before rendering.
  g.BindFramebuffer(GL_FRAMEBUFFER, ctx_->framebuffer);
  g.Viewport(0, 0, w, h);
  // The scissor test is off here so the clear covers the whole target.
  g.Disable(GL_SCISSOR_TEST);
  g.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  g.ClearColor(static_cast<GLfloat>(pass.clear[0]), static_cast<GLfloat>(pass.clear[1]),
               static_cast<GLfloat>(pass.clear[2]), static_cast<GLfloat>(pass.clear[3]));
  g.Clear(GL_COLOR_BUFFER_BIT);
  if (primitives.empty()) return;

  size_t vertex_count = 0, index_count = 0;
  for (const auto& p : primitives) {
    vertex_count += p.mesh.vertices.size();
    index_count += p.mesh.indices.size();
  }
  g.UseProgram(program_);
  // Sizes are given in points, matching the units of the vertex positions.
  g.Uniform2f(u_screen_, static_cast<float>(screen.width_px) / ppp, static_cast<float>(screen.height_px) / ppp);
  g.Uniform1i(u_texture_, 0);
  g.ActiveTexture(GL_TEXTURE0);
  g.BindVertexArray(vao_);
  g.BindBuffer(GL_ARRAY_BUFFER, vbo_);
  // Passing null reallocates the buffer at this frame's total size; the loop below then fills it
  // mesh by mesh.
  g.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertex_count * sizeof(gui::Vertex)), nullptr, GL_STREAM_DRAW);
  g.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
  g.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(index_count * sizeof(uint32_t)), nullptr,
               GL_STREAM_DRAW);
  size_t v_at = 0, i_at = 0;
  for (const auto& p : primitives) {
    g.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(v_at * sizeof(gui::Vertex)),
                    static_cast<GLsizeiptr>(p.mesh.vertices.size() * sizeof(gui::Vertex)), p.mesh.vertices.data());
    g.BufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(i_at * sizeof(uint32_t)),
                    static_cast<GLsizeiptr>(p.mesh.indices.size() * sizeof(uint32_t)), p.mesh.indices.data());
    v_at += p.mesh.vertices.size();
    i_at += p.mesh.indices.size();
  }
  g.Enable(GL_BLEND);
  g.BlendEquation(GL_FUNC_ADD);
  // Premultiplied alpha: the source is added as is, and the destination is scaled by one minus the
  // source alpha.
  g.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  g.Enable(GL_SCISSOR_TEST);
  v_at = i_at = 0;
  for (const auto& p : primitives) {
    const size_t vn = p.mesh.vertices.size(), in = p.mesh.indices.size();
    // Converts points to pixels, rounded and clamped to [0, limit].
    const auto clip_px = [&](float v, GLsizei limit) {
      return static_cast<GLint>(std::clamp(std::round(v * ppp), 0.0f, static_cast<float>(limit)));
    };
    const GLint x0 = clip_px(p.clip_rect.min.x, w), x1 = clip_px(p.clip_rect.max.x, w);
    const GLint y0 = clip_px(p.clip_rect.min.y, h), y1 = clip_px(p.clip_rect.max.y, h);
    auto tex = textures_.find(p.mesh.texture);
    if (x1 > x0 && y1 > y0 && tex != textures_.end()) {
      // The GL scissor origin is the bottom-left corner, so y is flipped. Example: h=600, ppp=2
      // and a clip from y 10 to 50 points give y0=20 and y1=100, which makes a scissor at y=500
      // with height 80.
      g.Scissor(x0, h - y1, x1 - x0, y1 - y0);
      g.BindTexture(GL_TEXTURE_2D, tex->second.name);
      g.DrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(in), GL_UNSIGNED_INT,
                               reinterpret_cast<const void*>(i_at * sizeof(uint32_t)), static_cast<GLint>(v_at));
    }
    // The offsets advance even for skipped primitives, so later meshes still find their data.
    v_at += vn;
    i_at += in;
  }
  g.Disable(GL_SCISSOR_TEST);
  g.BindVertexArray(0);
}

}  // namespace

Result<std::unique_ptr<Instance>> Instance::create(Backend backend) {
  // Only the OpenGL back end can be created; any other value returns a failure.
  if (backend != Backend::OpenGL) return Result<std::unique_ptr<Instance>>::failure("unsupported back end");
  return std::unique_ptr<Instance>(std::make_unique<GlInstance>());
}

}  // namespace korvane::gpu
