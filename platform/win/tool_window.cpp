// Tool windows (see tool_window.h).
#include "win/tool_window.h"

#include <SDL.h>
#include <imgui.h>

#include <deque>

#include "d3dx/d3dx9.h"
#include "win/win.h"

// State of one tool window. Open sets window and windowId, OpenOffscreen sets surface instead, and
// both set renderer, font and context. OnEvent fills events and Frame drains them. lastFrame holds
// the ticks of the previous Frame and is 0 before the first one.
struct ToolWindow::Impl {
  SDL_Window* window = nullptr;
  SDL_Surface* surface = nullptr;       // offscreen target
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* font = nullptr;
  ImGuiContext* context = nullptr;
  uint32_t windowId = 0;
  std::deque<SDL_Event> events;
  bool closeRequest = false;
  bool escape = false;
  uint64_t lastFrame = 0;
};

ToolWindow::ToolWindow() : impl_(std::make_unique<Impl>()) {}
// Close guards every release with a null check, so destroying a window that never opened, or one
// already closed, only clears state that is already clear.
ToolWindow::~ToolWindow() { Close(); }

namespace {

// Configures the new context while it is current, because ImGui::GetIO, GetStyle and
// ImGuiSdl_SetKeyMap act on the current context. It then makes the caller's context current again,
// so the game's own ImGui state is left as it was. The font atlas comes from ImGuiSdl_SharedFonts,
// so every tool context draws from one atlas.
ImGuiContext* MakeContext() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* ctx = ImGui::CreateContext(ImGuiSdl_SharedFonts());
  ImGui::SetCurrentContext(ctx);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;     // tool windows keep no layout file beside the game
  io.LogFilename = nullptr;
  io.BackendPlatformName = "kx_sdl";
  io.BackendRendererName = "kx_sdl_software";
  ImGuiSdl_SetKeyMap();
  ImGui::StyleColorsLight();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 0.0f;
  style.WindowBorderSize = 0.0f;
  style.FrameBorderSize = 1.0f;
  ImGui::SetCurrentContext(previous);
  return ctx;
}

}  // namespace

// Returns true at once when already open, and ignores the new title and geometry. Steps run in
// order: video, window, software renderer, event route, font texture, ImGui context. A failed
// renderer destroys the window, so IsOpen stays false.
bool ToolWindow::Open(const char* title, int x, int y, int width, int height, bool resizable) {
  if (IsOpen()) return true;
  if (!Desktop_Available()) return false;
  // Starts the video subsystem only if nothing has started it yet.
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  Uint32 flags = SDL_WINDOW_SHOWN | (resizable ? SDL_WINDOW_RESIZABLE : 0);
  impl_->window = SDL_CreateWindow(title ? title : "", x, y, width, height, flags);
  if (!impl_->window) return false;
  impl_->renderer = SDL_CreateRenderer(impl_->window, -1, SDL_RENDERER_SOFTWARE);
  if (!impl_->renderer) {
    SDL_DestroyWindow(impl_->window);
    impl_->window = nullptr;
    return false;
  }
  impl_->windowId = SDL_GetWindowID(impl_->window);
  // From here on, SDL events for this window id go to OnEvent with `this` as user, not to the
  // game's queue. The object must stay at this address until Close removes the route.
  Window_RouteEvents(impl_->windowId, &ToolWindow::OnEvent, this);
  impl_->font = ImGuiSdl_CreateFontTexture(impl_->renderer);
  impl_->context = MakeContext();
  return true;
}

// Needs no desktop and no SDL video. windowId stays 0, so nothing is routed, and input comes only
// from the Inject* calls.
bool ToolWindow::OpenOffscreen(int width, int height) {
  if (IsOpen()) return true;
  // ARGB8888 is the format ReadPixels expects, and ReadPixels copies its rows without converting
  // them.
  impl_->surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!impl_->surface) return false;
  impl_->renderer = SDL_CreateSoftwareRenderer(impl_->surface);
  if (!impl_->renderer) {
    SDL_FreeSurface(impl_->surface);
    impl_->surface = nullptr;
    return false;
  }
  impl_->font = ImGuiSdl_CreateFontTexture(impl_->renderer);
  impl_->context = MakeContext();
  return true;
}

// Removes the route first, so no event can reach OnEvent while the rest is torn down. The font
// texture and renderer are destroyed before the window or surface they draw to.
void ToolWindow::Close() {
  if (impl_->windowId) Window_UnrouteEvents(impl_->windowId);
  impl_->windowId = 0;
  if (impl_->context) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(impl_->context);
    // Makes the caller's context current again, unless the caller's context was the one just
    // destroyed.
    if (previous != impl_->context) ImGui::SetCurrentContext(previous);
    impl_->context = nullptr;
  }
  if (impl_->font) SDL_DestroyTexture(impl_->font);
  if (impl_->renderer) SDL_DestroyRenderer(impl_->renderer);
  if (impl_->window) SDL_DestroyWindow(impl_->window);
  if (impl_->surface) SDL_FreeSurface(impl_->surface);
  impl_->font = nullptr;
  impl_->renderer = nullptr;
  impl_->window = nullptr;
  impl_->surface = nullptr;
  // Drops pending input and both flags, so a later Open starts with nothing queued.
  impl_->events.clear();
  impl_->closeRequest = impl_->escape = false;
}

// The renderer is the test because both open paths leave it null when they fail.
bool ToolWindow::IsOpen() const { return impl_->renderer != nullptr; }
bool ToolWindow::IsOffscreen() const { return impl_->surface != nullptr; }
ImGuiContext* ToolWindow::Context() const { return impl_->context; }
uint32_t ToolWindow::WindowId() const { return impl_->windowId; }

void ToolWindow::SetModalFor(SDL_Window* owner) {
  if (impl_->window && owner) SDL_SetWindowModalFor(impl_->window, owner);
}

void ToolWindow::Move(int x, int y, int width, int height) {
  if (!impl_->window) return;
  SDL_SetWindowPosition(impl_->window, x, y);
  if (width > 0 && height > 0) SDL_SetWindowSize(impl_->window, width, height);
}

void ToolWindow::Raise() {
  if (impl_->window) SDL_RaiseWindow(impl_->window);
}

// Gives the window's client width, the surface width when offscreen, or 0 when closed. Height
// follows the same rule.
int ToolWindow::Width() const {
  int w = 0, h = 0;
  if (impl_->window) SDL_GetWindowSize(impl_->window, &w, &h);
  else if (impl_->surface) w = impl_->surface->w;
  return w;
}

int ToolWindow::Height() const {
  int w = 0, h = 0;
  if (impl_->window) SDL_GetWindowSize(impl_->window, &w, &h);
  else if (impl_->surface) h = impl_->surface->h;
  return h;
}

// Read-and-clear: several close presses between two calls give one true.
bool ToolWindow::TakeCloseRequest() {
  bool r = impl_->closeRequest;
  impl_->closeRequest = false;
  return r;
}

bool ToolWindow::HasPendingInput() const { return !impl_->events.empty(); }

bool ToolWindow::TakeEscape() {
  bool r = impl_->escape;
  impl_->escape = false;
  return r;
}

// Serves as the route callback and is also called directly by the Inject* methods. A close event
// only sets the flag and is never queued, so ImGui never sees it. An Escape key-up sets the flag
// and is also queued, so ImGui still receives it.
void ToolWindow::OnEvent(void* user, const SDL_Event& e) {
  auto* self = static_cast<ToolWindow*>(user);
  if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) {
    self->impl_->closeRequest = true;
    return;
  }
  if (e.type == SDL_KEYUP && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) self->impl_->escape = true;
  self->impl_->events.push_back(e);
}

void ToolWindow::InjectMouseMove(float x, float y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  // Truncates toward zero: 10.7 becomes 10.
  e.motion.x = int(x);
  e.motion.y = int(y);
  OnEvent(this, e);
}

void ToolWindow::InjectMouseButton(int button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  // Maps 1 to the right button, 2 to the middle one and any other value to the left one.
  e.button.button = Uint8(button == 1 ? SDL_BUTTON_RIGHT : button == 2 ? SDL_BUTTON_MIDDLE : SDL_BUTTON_LEFT);
  // The press takes the context's current MousePos, then the last mouse move still queued.
  // Example: InjectMouseMove(50, 20) then InjectMouseButton(0, true) before a Frame puts the press
  // at (50, 20), not at the stale position. Without a context the press is at (0, 0).
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (impl_->context) {
    ImGui::SetCurrentContext(impl_->context);
    e.button.x = int(ImGui::GetIO().MousePos.x);
    e.button.y = int(ImGui::GetIO().MousePos.y);
    // A move queued before the press places it.
    for (const SDL_Event& q : impl_->events)
      if (q.type == SDL_MOUSEMOTION) {
        e.button.x = q.motion.x;
        e.button.y = q.motion.y;
      }
    ImGui::SetCurrentContext(previous);
  }
  OnEvent(this, e);
}

void ToolWindow::InjectKey(int sdlScancode, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = SDL_Scancode(sdlScancode);
  OnEvent(this, e);
}

// Does nothing until the window is open with a context. The tool context is current only during
// this call, and the caller's context is current again on return.
void ToolWindow::Frame(const std::function<void()>& draw) {
  if (!IsOpen() || !impl_->context) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(impl_->context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(Width()), float(Height()));
  // Offscreen frames are scripted: a fixed step keeps them repeatable.
  const uint64_t now = SDL_GetTicks64();
  // Offscreen frames always advance 1/30 s, as does the first frame and any frame whose clock has
  // not moved. Otherwise the step is the real time between frames: a 50 ms gap gives 0.05.
  io.DeltaTime = impl_->surface || impl_->lastFrame == 0 || now <= impl_->lastFrame
                     ? 1.0f / 30.0f
                     : float(now - impl_->lastFrame) / 1000.0f;
  impl_->lastFrame = now;

  // ImGui of this version sees only the button state at each frame: a press
  // and its release in one frame would be lost, so the rest waits.
  bool buttonChanged[5] = {};
  // Stops at the second change of one button, leaving it and everything behind it queued in order.
  // Example: queue left-down, move, left-up. Frame 1 takes the down and the move, and frame 2
  // takes the up. Left maps to 0, right to 1 and every other button to 2.
  while (!impl_->events.empty()) {
    const SDL_Event& e = impl_->events.front();
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
      int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
      if (buttonChanged[b]) break;
      buttonChanged[b] = true;
    }
    ImGuiSdl_ProcessEvent(e);
    impl_->events.pop_front();
  }

  ImGui::NewFrame();
  if (draw) draw();
  ImGui::Render();
  // Clears to light grey (240) before the ImGui draw data is rendered.
  SDL_SetRenderDrawColor(impl_->renderer, 240, 240, 240, 255);
  SDL_RenderClear(impl_->renderer);
  ImGuiSdl_RenderDrawData(impl_->renderer, impl_->font, ImGui::GetDrawData());
  SDL_RenderPresent(impl_->renderer);
  ImGui::SetCurrentContext(previous);
}

// Fills width and height, and returns false when the window is closed or its size is not positive.
bool ToolWindow::ReadPixels(std::vector<uint32_t>& bgra, int& width, int& height) const {
  if (!IsOpen()) return false;
  width = Width();
  height = Height();
  if (width <= 0 || height <= 0) return false;
  // One word per pixel: 320×200 gives 64000 entries.
  bgra.assign(size_t(width) * size_t(height), 0);
  if (impl_->surface) {
    // ARGB8888 words are B, G, R, A bytes on the little-endian machines we run on.
    SDL_LockSurface(impl_->surface);
    // Copies row by row, because the surface pitch can be larger than width×4.
    for (int y = 0; y < height; y++)
      SDL_memcpy(&bgra[size_t(y) * size_t(width)],
                 static_cast<uint8_t*>(impl_->surface->pixels) + size_t(y) * size_t(impl_->surface->pitch),
                 size_t(width) * 4);
    SDL_UnlockSurface(impl_->surface);
    return true;
  }
  // Reads the presented window through the renderer, in the same ARGB8888 layout, with a packed
  // pitch of width×4.
  return SDL_RenderReadPixels(impl_->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, bgra.data(), width * 4) == 0;
}

bool ToolWindow::SavePNG(const char* path) const {
  std::vector<uint32_t> bgra;
  int w = 0, h = 0;
  if (!path || !ReadPixels(bgra, w, h)) return false;
  // Returns false for a null path or a failed read. Otherwise it returns the result of
  // D3DX_SavePixelsPNG.
  return D3DX_SavePixelsPNG(path, bgra, UINT(w), UINT(h));
}
