// Tool windows: small windows of their own beside the game's (the device
// settings dialog, the log viewer), drawn with Dear ImGui through SDL's
// software renderer. They never touch the device's OpenGL context, and their
// SDL events never reach the game's message queue.
//
// Without a desktop (headless, offscreen or dummy video) no window opens;
// code and tests can still draw the same frames into an offscreen surface
// (OpenOffscreen), feed them input and save them as PNG files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ImGuiContext;
struct ImDrawData;
struct ImFontAtlas;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

class ToolWindow {
 public:
  ToolWindow();
  ~ToolWindow();
  ToolWindow(const ToolWindow&) = delete;
  ToolWindow& operator=(const ToolWindow&) = delete;

  // A window of this client size at (x, y) on the desktop. False (and no
  // window) without a desktop or when SDL cannot make one.
  bool Open(const char* title, int x, int y, int width, int height, bool resizable = false);
  // The same drawing into an offscreen surface of this size: no window, no
  // desktop needed, input only from Inject*.
  bool OpenOffscreen(int width, int height);
  void Close();
  bool IsOpen() const;
  bool IsOffscreen() const;

  // Keeps the window above `owner` (a modal dialog over the game window).
  void SetModalFor(struct SDL_Window* owner);
  void Move(int x, int y, int width, int height);
  void Raise();
  // The client size of the window or surface.
  int Width() const;
  int Height() const;

  // The window's close button was pressed, or Escape was pressed in it,
  // since the last Take*. Each read clears its flag.
  bool TakeCloseRequest();
  bool TakeEscape();
  // Input arrived that the next frame has not taken yet.
  bool HasPendingInput() const;

  // One ImGui frame: the input that arrived since the last frame, `draw`
  // (ImGui calls; the one full-window ImGui window is the caller's), then
  // rendering and presenting.
  void Frame(const std::function<void()>& draw);

  // Input for offscreen use (scripts and tests), handled as if it had come
  // from the window. At most one change of each mouse button is taken per
  // frame, so that a press and its release are two frames, as ImGui needs.
  void InjectMouseMove(float x, float y);
  void InjectMouseButton(int button, bool down);
  void InjectKey(int sdlScancode, bool down);

  // The last frame drawn, top row first, one B,G,R,A pixel per uint32.
  bool ReadPixels(std::vector<uint32_t>& bgra, int& width, int& height) const;
  // Writes the last frame as a PNG (offscreen surfaces and windows alike).
  bool SavePNG(const char* path) const;

  ImGuiContext* Context() const;
  // SDL's id of the window (0 offscreen).
  uint32_t WindowId() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  static void OnEvent(void* user, const SDL_Event& e);
};

// ---------------------------------------------------------------- the ImGui backend (imgui_backend.cpp)
// Our own small renderer for ImGui on an SDL_Renderer (software here): the
// ImGui OpenGL backend would fight the device for its context.

// The fonts every tool window shares: the IPA Mincho face found through
// fontconfig (so Japanese log lines and texts show), with the Japanese glyph
// ranges; ImGui's built-in face when that font is missing. Built once.
ImFontAtlas* ImGuiSdl_SharedFonts();
// The shared atlas as a texture of this renderer (the caller destroys it).
SDL_Texture* ImGuiSdl_CreateFontTexture(SDL_Renderer* renderer);
// Draws one ImGui frame. Draw commands whose texture is the shared atlas use
// `fontTexture`; any other texture id is taken as an SDL_Texture of this renderer.
void ImGuiSdl_RenderDrawData(SDL_Renderer* renderer, SDL_Texture* fontTexture, ImDrawData* drawData);
// Feeds one SDL event to the current ImGui context.
void ImGuiSdl_ProcessEvent(const SDL_Event& e);
// The key map of the current ImGui context (SDL scancodes).
void ImGuiSdl_SetKeyMap();
