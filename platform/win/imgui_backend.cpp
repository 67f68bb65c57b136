// Dear ImGui on an SDL_Renderer: the font atlas as a texture, the draw lists
// as SDL_RenderGeometryRaw calls, SDL events as ImGui input. Small on purpose:
// tool windows need text, frames, buttons and lists, nothing more.
#include <SDL.h>
#include <imgui.h>

#include <mutex>

#include "d3dx/d3dx_font.h"
#include "win/tool_window.h"

// Builds one font atlas the first time it is called and returns that same atlas on every later
// call, so all renderers share one set of glyphs. call_once makes concurrent first calls wait for
// a single build.
ImFontAtlas* ImGuiSdl_SharedFonts() {
  static ImFontAtlas* atlas = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    atlas = new ImFontAtlas();
    // Pixel size of the dialog's 8-point face at 96 dpi, rounded up for the
    // Mincho strokes to stay readable.
    const float size = 14.0f;
    // An empty path means the face was not found. Then, or when loading the file fails, the atlas
    // falls back to ImGui's built-in font at the check below, so `font` is never left empty after
    // the build.
    const std::string file = D3DX_FontFile("IPAMincho", false, false);
    ImFont* font = nullptr;
    if (!file.empty()) {
      ImFontConfig cfg;
      cfg.OversampleH = 1;    // one rasterisation per glyph keeps the Japanese atlas small
      cfg.OversampleV = 1;
      cfg.PixelSnapH = true;
      // The Japanese ranges cover kana and common kanji, so tool windows can show Japanese text in
      // this face.
      font = atlas->AddFontFromFileTTF(file.c_str(), size, &cfg, atlas->GetGlyphRangesJapanese());
    }
    if (!font) atlas->AddFontDefault();
    atlas->Build();
    // The atlas's texture differs per renderer; the id only marks "the font".
    atlas->SetTexID(static_cast<ImTextureID>(atlas));
  });
  return atlas;
}

// Makes this renderer's own texture from the shared atlas pixels. It returns null when the atlas
// has no pixels or SDL cannot create the texture. The pitch is w * 4 because RGBA32 stores four
// bytes per pixel.
SDL_Texture* ImGuiSdl_CreateFontTexture(SDL_Renderer* renderer) {
  ImFontAtlas* atlas = ImGuiSdl_SharedFonts();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (!pixels || w <= 0 || h <= 0) return nullptr;
  SDL_Texture* tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
  if (!tex) return nullptr;
  SDL_UpdateTexture(tex, nullptr, pixels, w * 4);
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  // Nearest sampling fits glyphs that are rasterised once at their exact pixel size with
  // horizontal snapping.
  SDL_SetTextureScaleMode(tex, SDL_ScaleModeNearest);
  return tex;
}

// ClipRect is in ImGui display coordinates, so DisplayPos is subtracted to get renderer pixels.
// For example, ClipRect (110,20)-(310,220) with DisplayPos (100,0) gives x 10, y 20, w 200, h 200.
void ImGuiSdl_RenderDrawData(SDL_Renderer* renderer, SDL_Texture* fontTexture, ImDrawData* data) {
  if (!renderer || !data) return;
  const ImVec2 origin = data->DisplayPos;
  for (int n = 0; n < data->CmdListsCount; n++) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vtx = list->VtxBuffer.Data;
    const ImDrawIdx* idx = list->IdxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        // ResetRenderState is a marker value, not a function to call, so it is skipped. Any other
        // callback runs in place of drawing.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      SDL_Rect clip{int(cmd.ClipRect.x - origin.x), int(cmd.ClipRect.y - origin.y),
                    int(cmd.ClipRect.z - cmd.ClipRect.x), int(cmd.ClipRect.w - cmd.ClipRect.y)};
      // A zero or inverted clip area shows nothing, so the command is skipped before the clip is
      // set.
      if (clip.w <= 0 || clip.h <= 0) continue;
      SDL_RenderSetClipRect(renderer, &clip);
      // The atlas pointer is the texture id that marks the font, so it maps to this renderer's
      // font texture. Every other id is treated as an SDL_Texture pointer.
      SDL_Texture* tex = cmd.GetTexID() == static_cast<ImTextureID>(ImGuiSdl_SharedFonts())
                             ? fontTexture
                             : static_cast<SDL_Texture*>(cmd.GetTexID());
      // The vertex count passed runs from VtxOffset to the end of the buffer, so the command's
      // indices, which count from v, stay within what SDL is given.
      const ImDrawVert* v = vtx + cmd.VtxOffset;
      // ImGui's packed colour is R, G, B, A in memory: SDL_Color's layout.
      SDL_RenderGeometryRaw(renderer, tex, &v->pos.x, int(sizeof(ImDrawVert)),
                            reinterpret_cast<const SDL_Color*>(&v->col), int(sizeof(ImDrawVert)), &v->uv.x,
                            int(sizeof(ImDrawVert)), list->VtxBuffer.Size - int(cmd.VtxOffset),
                            idx + cmd.IdxOffset, int(cmd.ElemCount), int(sizeof(ImDrawIdx)));
    }
  }
  // Clears the last command's clip so that later drawing on this renderer is not cut.
  SDL_RenderSetClipRect(renderer, nullptr);
}

// Uses SDL scancodes as ImGui key indices, the same numbering ProcessEvent uses for KeysDown. The
// letters are the ones ImGui's text-edit shortcuts need.
void ImGuiSdl_SetKeyMap() {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
  io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
  io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
  io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
  io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
  io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
  io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
  io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
  io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
  io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
  io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
  io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
  io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
  io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

void ImGuiSdl_ProcessEvent(const SDL_Event& e) {
  ImGuiIO& io = ImGui::GetIO();
  switch (e.type) {
    case SDL_MOUSEMOTION:
      io.MousePos = ImVec2(float(e.motion.x), float(e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // Buttons other than left, right and middle get -1 and are ignored.
      int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1
              : e.button.button == SDL_BUTTON_MIDDLE ? 2 : -1;
      // The position is also taken from button events, so a click with no motion before it lands
      // where the pointer is.
      io.MousePos = ImVec2(float(e.button.x), float(e.button.y));
      if (b >= 0) io.MouseDown[b] = e.type == SDL_MOUSEBUTTONDOWN;
      break;
    }
    case SDL_MOUSEWHEEL:
      // Adds rather than sets, so several wheel events in one frame all count.
      io.MouseWheel += float(e.wheel.y);
      io.MouseWheelH += float(e.wheel.x);
      break;
    case SDL_TEXTINPUT:
      io.AddInputCharactersUTF8(e.text.text);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int sc = e.key.keysym.scancode;
      // The bounds check keeps scancodes beyond KeysDown from writing out of the array.
      if (sc >= 0 && sc < int(IM_ARRAYSIZE(io.KeysDown))) io.KeysDown[sc] = e.type == SDL_KEYDOWN;
      // Modifiers come from SDL's current state on every key event, so Shift, Ctrl and Alt stay
      // current even when their own events are not seen.
      const SDL_Keymod mod = SDL_GetModState();
      io.KeyShift = (mod & KMOD_SHIFT) != 0;
      io.KeyCtrl = (mod & KMOD_CTRL) != 0;
      io.KeyAlt = (mod & KMOD_ALT) != 0;
      break;
    }
    case SDL_WINDOWEVENT:
      // -FLT_MAX is ImGui's "no mouse" position, so nothing stays hovered after the pointer
      // leaves.
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
      break;
    default:
      break;
  }
}
