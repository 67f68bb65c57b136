// Text: printf-style lines queued during the frame and drawn in the 2D pass
// with the D3DX font (a Japanese fixed-pitch Mincho face), and the older
// font texture (FONT_TEXTURE, the library's DebugFont) that holds the
// printable ASCII characters of a face in one texture.
// Calls (through KX): device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx_font.h"

namespace KX_Lib {

// One queued line: position already scaled to the back buffer, colour and
// size as they were when the line was queued.
struct TEXT_LINE {
  char text[256];
  int32_t x, y;
  int32_t r, g, b, a;
  float size;
};

}  // namespace KX_Lib

// Printable ASCII of one face in a texture, drawn as textured quads. The
// texture and the glyph table are made when the font first draws or
// measures text, not by FontTexture_Create.
class FONT_TEXTURE {
 public:
  FONT_TEXTURE(const char* faceName, DWORD size, DWORD flags);
  ~FONT_TEXTURE();
  FONT_TEXTURE(const FONT_TEXTURE&) = delete;
  FONT_TEXTURE& operator=(const FONT_TEXTURE&) = delete;

  enum : DWORD { BOLD = 1, ITALIC = 2, ZENABLE = 4 };
  // Drawing flags.
  enum : DWORD { CENTERED_X = 1, CENTERED_Y = 2, TWOSIDED = 4, FILTERED = 8 };

  HRESULT FontTexture_Create(IDirect3DDevice9* device);
  HRESULT FontTexture_Restore();
  void FontTexture_ReleaseTexture();
  void FontTexture_ReleaseBuffers();
  HRESULT FontTexture_GetExtent(const char* text, SIZE* size);
  HRESULT FontTexture_DrawText(float x, float y, D3DCOLOR color, const char* text, DWORD flags = 0);
  HRESULT FontTexture_DrawTextScaled(float x, float y, float z, float xScale, float yScale, D3DCOLOR color,
                                     const char* text, DWORD flags = 0);
  HRESULT FontTexture_Render3DText(const char* text, DWORD flags = 0);

  char faceName[80] = {};
  DWORD size = 0;
  DWORD flags = 0;
  IDirect3DDevice9* device = nullptr;
  IDirect3DTexture9* texture = nullptr;
  DWORD textureWidth = 0, textureHeight = 0;
  float textScale = 1.0f;
  int spacing = 0;
  float glyphCoords[128 - 32][4] = {};   // left, top, right, bottom as fractions of the texture
  IDirect3DVertexBuffer9* vertexBuffer = nullptr;
  IDirect3DStateBlock9* savedStateBlock = nullptr;
  IDirect3DStateBlock9* drawStateBlock = nullptr;

 private:
  // Lays the alphabet out (and paints it when pixels is given); false when
  // it does not fit the texture size.
  bool Layout(D3DX_FontFace& face, std::vector<uint8_t>* pixels);
  // Makes the texture and the glyph table the first time it is called
  // after FontTexture_Create; whether there is a texture to draw with.
  bool Built();
  HRESULT Build();
  void ApplyDrawStates();
  bool built_ = false;
  std::unique_ptr<D3DX_FontFace> OpenFace() const;
  HRESULT DrawQuads(const std::vector<float>& vertices, DWORD fvf, UINT stride, DWORD flags);
};

class KxText {
 public:
  KxText();
  ~KxText();

  // The GDI font the D3DX font was made from, and the D3DX font itself (null:
  // make it before the next draw).
  LOGFONTA TextLogFont{};
  ID3DXFont* TextFont = nullptr;
  float FontSize = 1.0f;
  float TextSize = 1.0f;
  int TextColor[4] = {255, 255, 255, 255};
  int OutputPause = 0;
  std::vector<KX_Lib::TEXT_LINE> TextQueue;
  // Fonts made since start (tests see re-creation per size through it).
  int TextFontCreations = 0;

  FONT_TEXTURE DebugFont{"Arial", 12, FONT_TEXTURE::BOLD};

  // Queues a printf-style line at (x, y) in design pixels (scaled to the
  // window when the design scale is on), in the colour (0-255) and size (1:
  // 21-pixel cells) set last; it is drawn in this frame's 2D pass. CP932 or
  // UTF-8; at most 255 bytes a line. While output is paused (flag not 0)
  // lines are dropped.
  void Text_Print(int x, int y, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void Text_ColorSet(int r, int g, int b, int a);
  void Text_SizeSet(float size);
  void Output_PauseSet(int flag) { OutputPause = flag; }
  int Output_IsPaused() const { return OutputPause; }
  // Draws and empties the queue (the 2D pass calls it), making the font
  // again whenever a line's size differs from the last.
  void Text_Flush();
  // Makes the font for a size (the cell height follows the screen scale).
  void Text_FontCreate(float size);
  // Draws text at once at back-buffer pixel (x, y) with the current font
  // (white for Text_Draw), inside the frame's 2D pass; nothing before the
  // first flush has made the font.
  void Text_Draw(int x, int y, const char* text);
  void Text_DrawColor(int x, int y, const char* text, int r, int g, int b, int a);

  // ---- Inside the library: the device's reset and clean-up.
  // The D3DX font goes with the device: released at every reset and at
  // clean-up, made again by the next flush.
  void Text_FontRelease();
};
