// Queued text drawn with the D3DX font, and the font texture.
#include "graphics2d/text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/resolve.h"
#include "kx.h"

// ---------------------------------------------------------------- queued text

KxText::KxText() { TextQueue.reserve(64); }

KxText::~KxText() = default;

// Formats into a 1024-byte buffer, so longer output is cut by vsnprintf. The result is converted
// to UTF-8, cut to 255 bytes, and queued with the current colour and size. The position is scaled
// to the screen now, so a later scale change does not move lines already queued.
void KxText::Text_Print(int x, int y, const char* format, ...) {
  // While output is paused nothing is queued, and the format is not even evaluated.
  if (OutputPause) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // A null format prints as an empty line instead of reaching vsnprintf.
  int n = std::vsnprintf(buf, sizeof buf, format ? format : "", ap);
  va_end(ap);
  // On an encoding error vsnprintf returns a negative count, and an empty line is queued instead
  // of the buffer's contents.
  if (n < 0) buf[0] = 0;
  // At most 255 bytes, never a character cut in two.
  std::string text = Text_CutUtf8(Text_ToUtf8(buf), 255);
  KX_Lib::TEXT_LINE line{};
  // The terminator goes right after the copied bytes; the 255-byte cut above bounds both.
  std::memcpy(line.text, text.data(), text.size());
  line.text[text.size()] = 0;
  // Design coordinates become screen pixels here, truncated toward zero: x = 101 at a scale of 1.5
  // gives 151.
  line.x = int32_t(float(x) * KX.ScreenScaleX);
  line.y = int32_t(float(y) * KX.ScreenScaleY);
  line.r = TextColor[0];
  line.g = TextColor[1];
  line.b = TextColor[2];
  line.a = TextColor[3];
  // The size in force is stored per line; Text_Flush recreates the font whenever a line's size
  // differs from the current one.
  line.size = TextSize;
  TextQueue.push_back(line);
}

// Values are stored as given and apply only to lines queued after the call.
void KxText::Text_ColorSet(int r, int g, int b, int a) {
  TextColor[0] = r;
  TextColor[1] = g;
  TextColor[2] = b;
  TextColor[3] = a;
}

// Takes effect on later Text_Print calls; the font itself is rebuilt only at flush time.
void KxText::Text_SizeSet(float size) { TextSize = size; }

// Leaves TextFont null, so a second call does nothing and Text_Flush knows to recreate the font.
void KxText::Text_FontRelease() {
  if (TextFont) {
    TextFont->Release();
    TextFont = nullptr;
  }
}

// Records the size first, so Text_Flush's size comparison sees the new size even when no device
// exists and no font is made.
void KxText::Text_FontCreate(float size) {
  FontSize = size;
  // The screen scale of every 2D primitive follows the font's making.
  KX.Draw_ScaleUpdate();
  // The cell height follows scale x alone, as the font always has.
  LOGFONTA lf{};
  // A positive lfHeight asks for the cell height, truncated: scale 1.5 and size 1.0 give 31 (31.5
  // cut).
  lf.lfHeight = LONG(double(KX.ScreenScaleX) * 21.0 * double(size));
  lf.lfWidth = 0;
  lf.lfEscapement = 0;
  lf.lfOrientation = 0;
  lf.lfWeight = FW_NORMAL;
  lf.lfItalic = 0;
  lf.lfUnderline = 0;
  lf.lfStrikeOut = 0;
  lf.lfCharSet = SHIFTJIS_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = PROOF_QUALITY;
  lf.lfPitchAndFamily = FF_MODERN | FIXED_PITCH;
  // snprintf cuts the face name to fit lfFaceName and always terminates it.
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "ＭＳ 明朝");
  TextLogFont = lf;
  // The old font goes before the new one is made; without a device TextFont stays null, and
  // Text_Flush retries the creation at its next call.
  Text_FontRelease();
  // Counts every attempt, including those made without a device.
  ++TextFontCreations;
  if (IDirect3DDevice9* dev = KX.pd3dDevice) D3DXCreateFontIndirect(dev, &TextLogFont, &TextFont);
}

void KxText::Text_Flush() {
  // A font that was never made, or was released, is rebuilt at the current size before the queue
  // is drawn.
  if (!TextFont) Text_FontCreate(FontSize);
  for (const KX_Lib::TEXT_LINE& line : TextQueue) {
    // The font is rebuilt at every change of size along the queue: sizes 1, 2, 1 cost three
    // creations, each also redoing Draw_ScaleUpdate.
    if (line.size != FontSize) Text_FontCreate(line.size);
    // A zero or negative size draws nothing but still uses up its line.
    if (FontSize > 0 && TextFont) {
      // Right and bottom of zero are enough because DT_NOCLIP draws beyond the rectangle.
      RECT rc{line.x, line.y, 0, 0};
      TextFont->Begin();
      // Length -1 has DrawText measure the null-terminated string; DT_NOPREFIX keeps '&' as a
      // literal character.
      TextFont->DrawTextA(line.text, -1, &rc, DT_NOCLIP | DT_NOPREFIX,
                          KX.Draw_ColorPack(line.r, line.g, line.b, line.a));
      TextFont->End();
    }
  }
  // Movie captions are drawn after the queued text.
  KX.Frame_DrawMovieCaptions();
  // The queue is emptied only after drawing, so each queued line is drawn once, at the next flush.
  TextQueue.clear();
}

// White and opaque.
void KxText::Text_Draw(int x, int y, const char* text) { Text_DrawColor(x, y, text, 255, 255, 255, 255); }

// Draws at once instead of queuing: x and y are used as given, without the screen scale Text_Print
// applies, and nothing is drawn until a font exists.
void KxText::Text_DrawColor(int x, int y, const char* text, int r, int g, int b, int a) {
  if (!TextFont || !text) return;
  std::string utf8 = Text_ToUtf8(text);
  RECT rc{x, y, 0, 0};
  TextFont->Begin();
  TextFont->DrawTextA(utf8.c_str(), -1, &rc, DT_NOCLIP | DT_NOPREFIX, KX.Draw_ColorPack(r, g, b, a));
  TextFont->End();
}

// ---------------------------------------------------------------- font texture

namespace {
// DrawQuads and the 3D path lock at most 300 vertices at a time to stay within it.
constexpr UINT kVertexBufferBytes = 9600;   // 300 vertices of up to 32 bytes: 50 characters
constexpr DWORD kFont2DFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kFont3DFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
// Logical pixels per inch assumed when turning points into pixels.
constexpr int kLogPixelsY = 96;

// Rounds to nearest instead of truncating, and gives -1 for a zero divisor: MulDiv(12, 96, 72) =
// 16.
int MulDiv(int a, int b, int c) { return c ? int(std::lround(double(a) * double(b) / double(c))) : -1; }
}  // namespace

// A null face becomes an empty name; longer names are cut to the member's size.
FONT_TEXTURE::FONT_TEXTURE(const char* face, DWORD sz, DWORD fl) : size(sz), flags(fl) {
  std::snprintf(faceName, sizeof faceName, "%s", face ? face : "");
}

FONT_TEXTURE::~FONT_TEXTURE() {
  // The library releases these in its shut-down order; this only catches a
  // font texture that a game made and forgot.
  FontTexture_ReleaseBuffers();
  // ReleaseTexture also clears device and built_, so the object ends as if never created.
  FontTexture_ReleaseTexture();
}

// Builds the GDI description from size, flags and textScale; a null result means the face could
// not be opened, which Build treats as failure.
std::unique_ptr<D3DX_FontFace> FONT_TEXTURE::OpenFace() const {
  LOGFONTA lf{};
  // A negative height asks for the character height, not the cell: size 12 at textScale 1 gives
  // -16 pixels, and at textScale 0.5 the density is 48 and the height -8.
  lf.lfHeight = -MulDiv(int(size), int(float(kLogPixelsY) * textScale), 72);
  lf.lfWeight = (flags & BOLD) ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = (flags & ITALIC) ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = ANTIALIASED_QUALITY;
  lf.lfPitchAndFamily = VARIABLE_PITCH;
  // The face name fits LF_FACESIZE as GDI cuts it.
  std::memcpy(lf.lfFaceName, faceName, std::min(std::strlen(faceName), sizeof lf.lfFaceName - 1));
  return D3DX_FontFace::Open(lf);
}

// With pixels null it only tests whether the 95 printable ASCII glyphs fit the current texture
// size; with pixels it also paints them and records their coordinates, so both passes must place
// glyphs identically.
bool FONT_TEXTURE::Layout(D3DX_FontFace& face, std::vector<uint8_t>* pixels) {
  const int height = face.CellHeight();
  // Each glyph gets this margin on both sides: a 16-pixel cell gives ceil(4.8) = 5.
  spacing = int(std::ceil(double(height) * 0.3));
  int x = spacing, y = 0;
  for (int c = 32; c < 127; ++c) {
    const int width = face.Advance(uint32_t(c));
    // Wraps to a new row when the glyph and its right margin would pass the edge; rows are one
    // pixel apart.
    if (x + width + spacing > int(textureWidth)) {
      x = spacing;
      y += height + 1;
    }
    // Fails as soon as a row runs off the bottom; Build then doubles the texture.
    if (y + height > int(textureHeight)) return false;
    if (pixels) {
      D3DX_FontFace::Glyph g;
      if (face.Render(uint32_t(c), g)) {
        // The baseline sits Ascent below the row top, and the bitmap is offset from the pen and
        // baseline by g.left and g.top.
        const int ox = x + g.left, oy = y + face.Ascent() - g.top;
        for (int gy = 0; gy < g.height; ++gy) {
          const int py = oy + gy;
          if (py < 0 || py >= int(textureHeight)) continue;
          for (int gx = 0; gx < g.width; ++gx) {
            const int px = ox + gx;
            if (px < 0 || px >= int(textureWidth)) continue;
            uint8_t& dst = (*pixels)[size_t(py) * textureWidth + size_t(px)];
            // Overlapping pixels keep the larger coverage, so a glyph reaching into a neighbour's
            // margin never lowers what is already painted.
            dst = std::max(dst, g.coverage[size_t(gy) * size_t(g.width) + size_t(gx)]);
          }
        }
      }
      // Left, top, right, bottom as fractions of the texture, margins included; the drawing code
      // subtracts the margins again when advancing.
      float* tc = glyphCoords[c - 32];
      tc[0] = float(x - spacing) / float(textureWidth);
      tc[1] = float(y) / float(textureHeight);
      tc[2] = float(x + width + spacing) / float(textureWidth);
      tc[3] = float(y + height) / float(textureHeight);
    }
    // The pen moves past the glyph and both its margins.
    x += width + 2 * spacing;
  }
  return true;
}

HRESULT FONT_TEXTURE::FontTexture_Create(IDirect3DDevice9* dev) {
  // The glyphs are laid out and painted when the font first draws or
  // measures text (Built): finding and reading the face starts fontconfig
  // and FreeType, which a program that never shows this font need not pay
  // for at start-up.
  if (texture) {
    texture->Release();
    texture = nullptr;
  }
  // Only records the device and marks the glyphs unbuilt; the vertex buffer and state blocks come
  // from FontTexture_Restore.
  device = dev;
  built_ = false;
  return dev ? D3D_OK : E_FAIL;
}

// Each draw and measure calls this; it reports whether a texture exists. Only FontTexture_Create
// and FontTexture_ReleaseTexture reset built_, so a failed Build stays failed until one of them
// runs.
bool FONT_TEXTURE::Built() {
  if (!built_ && device) {
    built_ = true;   // once: a face that cannot be found is not looked for at every draw
    Build();
  }
  return texture != nullptr;
}

// Finds the smallest square power-of-two texture from 128 up that holds all glyphs, shrinks the
// font if that passes the device limit, then paints the glyphs into an A4R4G4B4 texture.
HRESULT FONT_TEXTURE::Build() {
  IDirect3DDevice9* dev = device;
  // Reset so each build starts at full size.
  textScale = 1.0f;
  std::unique_ptr<D3DX_FontFace> face = OpenFace();
  if (!face) return E_FAIL;
  textureWidth = textureHeight = 128;
  while (!Layout(*face, nullptr) && textureWidth < (1u << 16)) textureWidth = textureHeight = textureWidth * 2;
  D3DCAPS9 caps{};
  dev->GetDeviceCaps(&caps);
  // A limit of zero counts as none. Otherwise the texture is clamped to the limit and the font
  // shrunk: a 4096 texture on a 2048 device starts at textScale 0.5 and loses a tenth per failed
  // layout, reopening the face each time.
  if (caps.MaxTextureWidth && textureWidth > caps.MaxTextureWidth) {
    textScale = float(caps.MaxTextureWidth) / float(textureWidth);
    textureWidth = textureHeight = caps.MaxTextureWidth;
    for (face = OpenFace(); face && !Layout(*face, nullptr); face = OpenFace()) textScale *= 0.9f;
    if (!face) return E_FAIL;
  }
  // The managed pool keeps the texture across device resets; only the default-pool vertex buffer
  // from FontTexture_Restore is lost.
  HRESULT hr = dev->CreateTexture(textureWidth, textureHeight, 1, 0, D3DFMT_A4R4G4B4, D3DPOOL_MANAGED, &texture,
                                  nullptr);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> pixels(size_t(textureWidth) * textureHeight, 0);
  // Second pass: same layout, now painting and recording coordinates.
  Layout(*face, &pixels);
  D3DLOCKED_RECT lr{};
  if (SUCCEEDED(texture->LockRect(0, &lr, nullptr, 0)) && lr.pBits) {
    for (DWORD y = 0; y < textureHeight; ++y) {
      // Rows are addressed by the lock's pitch, which can exceed the width in bytes.
      uint16_t* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(lr.Pitch) * y);
      for (DWORD x = 0; x < textureWidth; ++x) {
        // Coverage keeps its top four bits, and any nonzero alpha sets all colour bits: coverage
        // 200 gives alpha 12 and texel 0xCFFF, while coverage under 16 gives 0.
        const uint16_t a = uint16_t(pixels[size_t(y) * textureWidth + x] >> 4);
        row[x] = a ? uint16_t(a * 4096 + 4095) : 0;   // white with a 4-bit alpha
      }
    }
    texture->UnlockRect(0);
  }
  return D3D_OK;
}

// Creates what a device reset destroys: the dynamic vertex buffer and two state blocks. Call it
// after FontTexture_Create and after each reset, once FontTexture_ReleaseBuffers has released the
// old ones.
HRESULT FONT_TEXTURE::FontTexture_Restore() {
  if (!device) return E_FAIL;
  // A write-only dynamic buffer in the default pool suits the discarding lock of each batch, and
  // is lost on device reset.
  HRESULT hr = device->CreateVertexBuffer(kVertexBufferBytes, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                          D3DPOOL_DEFAULT, &vertexBuffer, nullptr);
  if (FAILED(hr)) return hr;
  // Blending counts as available unless the device says it is not.
  bool blending = true;
  IDirect3D9* d3d = nullptr;
  if (SUCCEEDED(device->GetDirect3D(&d3d)) && d3d) {
    D3DCAPS9 caps{};
    D3DDISPLAYMODE mode{};
    IDirect3DSurface9* rt = nullptr;
    D3DSURFACE_DESC desc{};
    // Checks post-pixel-shader blending for the render target's format on the adapter's display
    // mode; any failing query leaves blending assumed on.
    if (SUCCEEDED(device->GetDeviceCaps(&caps)) && SUCCEEDED(d3d->GetAdapterDisplayMode(caps.AdapterOrdinal, &mode)) &&
        SUCCEEDED(device->GetRenderTarget(0, &rt)) && rt) {
      if (SUCCEEDED(rt->GetDesc(&desc)))
        blending = SUCCEEDED(d3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, mode.Format,
                                                    D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                                    D3DRTYPE_SURFACE, desc.Format));
    }
    if (rt) rt->Release();
    d3d->Release();
  }
  // Both blocks record the same states: drawStateBlock is applied before drawing, while
  // savedStateBlock is later filled by Capture with the caller's values of those states so they
  // can be put back.
  for (int which = 0; which < 2; ++which) {
    device->BeginStateBlock();
    // This may be null if Build has not yet run; ApplyDrawStates rebinds the texture.
    device->SetTexture(0, texture);
    device->SetRenderState(D3DRS_ZENABLE, (flags & ZENABLE) ? TRUE : FALSE);
    if (blending) {
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
      device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    } else {
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    }
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // Fully transparent texels fail this test and are never written, even when blending is off.
    device->SetRenderState(D3DRS_ALPHAREF, 0x08);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // Counter-clockwise triangles are culled; the 3D path turns culling off for TWOSIDED.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    device->SetRenderState(D3DRS_CLIPPING, TRUE);
    device->SetRenderState(D3DRS_CLIPPLANEENABLE, FALSE);
    device->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
    device->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // Point sampling by default; DrawQuads switches to linear for FILTERED after the draw block is
    // applied.
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->EndStateBlock(which == 0 ? &savedStateBlock : &drawStateBlock);
  }
  return D3D_OK;
}

// Clears device and built_ as well, so Built does nothing until FontTexture_Create runs again.
void FONT_TEXTURE::FontTexture_ReleaseTexture() {
  if (texture) {
    texture->Release();
    texture = nullptr;
  }
  device = nullptr;
  built_ = false;
}

// Releases only what FontTexture_Restore makes; the texture and glyph coordinates stay.
void FONT_TEXTURE::FontTexture_ReleaseBuffers() {
  if (vertexBuffer) {
    vertexBuffer->Release();
    vertexBuffer = nullptr;
  }
  if (savedStateBlock) {
    savedStateBlock->Release();
    savedStateBlock = nullptr;
  }
  if (drawStateBlock) {
    drawStateBlock->Release();
    drawStateBlock = nullptr;
  }
}

// Measures in texture pixels: each glyph's width without its two margins, the widest row, and one
// row height per line. Bytes outside 32..126 other than newline are skipped, as when drawing.
HRESULT FONT_TEXTURE::FontTexture_GetExtent(const char* text, SIZE* out) {
  if (!text || !out) return E_FAIL;
  Built();
  // All glyphs share the row height, so the space glyph gives it.
  const float rowHeight = (glyphCoords[0][3] - glyphCoords[0][1]) * float(textureHeight);
  float rowWidth = 0, width = 0, height = rowHeight;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      rowWidth = 0;
      height += rowHeight;
      continue;
    }
    if (c < 32 || c > 126) continue;
    const float* tc = glyphCoords[c - 32];
    // A glyph 10 pixels wide with spacing 5 spans 20 texture pixels and adds 20 - 10 = 10.
    rowWidth += (tc[2] - tc[0]) * float(textureWidth) - float(2 * spacing);
    width = std::max(width, rowWidth);
  }
  // Truncated toward zero.
  out->cx = LONG(width);
  out->cy = LONG(height);
  return D3D_OK;
}

// Saves the caller's states, applies the drawing block, copies the vertices in batches into the
// discarded buffer, draws each as a triangle list, then restores the caller's states. v holds
// whole glyphs of six vertices, so batches split only between glyphs.
HRESULT FONT_TEXTURE::DrawQuads(const std::vector<float>& v, DWORD fvf, UINT stride, DWORD drawFlags) {
  if (!device || !vertexBuffer || !savedStateBlock || !drawStateBlock) return E_FAIL;
  // Capture must come before ApplyDrawStates, or the saved block would hold the font's states
  // instead of the caller's.
  savedStateBlock->Capture();
  ApplyDrawStates();
  device->SetFVF(fvf);
  device->SetPixelShader(nullptr);
  device->SetStreamSource(0, vertexBuffer, 0, stride);
  // Set after the block is applied so it is not overwritten; savedStateBlock restores the filters
  // afterwards.
  if (drawFlags & FILTERED) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  }
  // Stride 28 gives 7 floats, 32 gives 8.
  const size_t floatsPerVertex = stride / 4;
  const size_t perBatch = 300;   // drawn once three times the triangles pass 294: 50 characters
  const size_t vertices = v.size() / floatsPerVertex;
  for (size_t first = 0; first < vertices; first += perBatch) {
    const size_t n = std::min(perBatch, vertices - first);
    void* dst = nullptr;
    // A failed lock stops the remaining batches, but the caller's states are still restored.
    if (FAILED(vertexBuffer->Lock(0, UINT(n * stride), &dst, D3DLOCK_DISCARD)) || !dst) break;
    std::memcpy(dst, v.data() + first * floatsPerVertex, n * stride);
    vertexBuffer->Unlock();
    // 300 vertices draw 100 triangles; a last batch of 54 draws 18.
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(n / 3));
  }
  savedStateBlock->Apply();
  return D3D_OK;
}

void FONT_TEXTURE::ApplyDrawStates() {
  drawStateBlock->Apply();
  device->SetTexture(0, texture);   // the blocks may have been recorded before the texture was made
}

namespace {
// Stores the packed colour's bits in a float slot so the vertex array can be one float vector;
// seven floats match the 28-byte position, diffuse and texture layout.
void PushVertex2D(std::vector<float>& v, float x, float y, float z, D3DCOLOR color, float u, float tv) {
  float c;
  std::memcpy(&c, &color, 4);
  v.insert(v.end(), {x, y, z, 1.0f, c, u, tv});
}
}  // namespace

// Draws in screen pixels; sizes are divided by textScale, so a shrunk texture still gives text at
// the requested font size.
HRESULT FONT_TEXTURE::FontTexture_DrawText(float x, float y, D3DCOLOR color, const char* text, DWORD drawFlags) {
  if (!device || !text || !Built()) return E_FAIL;
  if (drawFlags & (CENTERED_X | CENTERED_Y)) {
    D3DVIEWPORT9 vp{};
    device->GetViewport(&vp);
    SIZE sz{};
    FontTexture_GetExtent(text, &sz);
    // Centring replaces x or y entirely: text 200 pixels wide in a 640-wide viewport starts at
    // 220.
    if (drawFlags & CENTERED_X) x = (float(vp.Width) - float(sz.cx)) / 2.0f;
    if (drawFlags & CENTERED_Y) y = (float(vp.Height) - float(sz.cy)) / 2.0f;
  }
  // Half a pixel back aligns texel centres with pixel centres under Direct3D 9 rasterisation.
  x -= 0.5f;
  y -= 0.5f;
  const float startX = x;
  std::vector<float> v;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const float* tc = glyphCoords[0];
    const float lineH = (tc[3] - tc[1]) * float(textureHeight) / textScale;
    if (c == '\n') {
      x = startX;
      y += lineH;
      continue;
    }
    if (c < 32 || c > 126) continue;
    tc = glyphCoords[c - 32];
    const float w = (tc[2] - tc[0]) * float(textureWidth) / textScale;
    const float h = (tc[3] - tc[1]) * float(textureHeight) / textScale;
    // Spaces emit no triangles but still advance the pen.
    if (c != ' ') {
      PushVertex2D(v, x, y + h, 0.9f, color, tc[0], tc[3]);
      PushVertex2D(v, x, y, 0.9f, color, tc[0], tc[1]);
      PushVertex2D(v, x + w, y + h, 0.9f, color, tc[2], tc[3]);
      PushVertex2D(v, x + w, y, 0.9f, color, tc[2], tc[1]);
      PushVertex2D(v, x + w, y + h, 0.9f, color, tc[2], tc[3]);
      PushVertex2D(v, x, y, 0.9f, color, tc[0], tc[1]);
    }
    // The advance drops the margins, so neighbouring quads overlap by two margins and glyphs sit
    // at their natural spacing.
    x += w - float(2 * spacing) / textScale;
  }
  return DrawQuads(v, kFont2DFVF, 28, drawFlags);
}

// xScale and yScale are row heights as fractions of the viewport height: k turns texture pixels
// into screen pixels so that a scale of 1 makes one row fill the viewport, and a newline moves
// down by that same height.
HRESULT FONT_TEXTURE::FontTexture_DrawTextScaled(float x, float y, float z, float xScale, float yScale,
                                                 D3DCOLOR color, const char* text, DWORD drawFlags) {
  if (!device || !text || !Built()) return E_FAIL;
  D3DVIEWPORT9 vp{};
  device->GetViewport(&vp);
  const float lineHeight = (glyphCoords[0][3] - glyphCoords[0][1]) * float(textureHeight);
  // A zero row height would divide by zero in k, so nothing is drawn.
  if (lineHeight <= 0) return E_FAIL;
  // Viewport units: -1..1 across the viewport, sizes relative to its height.
  float sx = (x + 1.0f) * float(vp.Width) / 2.0f;
  float sy = (y + 1.0f) * float(vp.Height) / 2.0f;
  const float k = float(vp.Height) / lineHeight;
  if (drawFlags & (CENTERED_X | CENTERED_Y)) {
    SIZE sz{};
    FontTexture_GetExtent(text, &sz);
    if (drawFlags & CENTERED_X) sx -= float(sz.cx) * xScale * k / 2.0f;
    if (drawFlags & CENTERED_Y) sy -= float(sz.cy) * yScale * k / 2.0f;
  }
  sx -= 0.5f;
  sy -= 0.5f;
  const float startX = sx;
  std::vector<float> v;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      sx = startX;
      sy += yScale * float(vp.Height);
      continue;
    }
    if (c < 32 || c > 126) continue;
    const float* tc = glyphCoords[c - 32];
    const float w = (tc[2] - tc[0]) * float(textureWidth) * xScale * k;
    const float h = (tc[3] - tc[1]) * float(textureHeight) * yScale * k;
    if (c != ' ') {
      PushVertex2D(v, sx, sy + h, z, color, tc[0], tc[3]);
      PushVertex2D(v, sx, sy, z, color, tc[0], tc[1]);
      PushVertex2D(v, sx + w, sy + h, z, color, tc[2], tc[3]);
      PushVertex2D(v, sx + w, sy, z, color, tc[2], tc[1]);
      PushVertex2D(v, sx + w, sy + h, z, color, tc[2], tc[3]);
      PushVertex2D(v, sx, sy, z, color, tc[0], tc[1]);
    }
    sx += w - float(2 * spacing) * xScale * k;
  }
  return DrawQuads(v, kFont2DFVF, 28, drawFlags);
}

// Builds quads in the plane z = 0 with normal -z and y growing upward, so lines step down by
// decreasing y; the caller's transforms place the text.
HRESULT FONT_TEXTURE::FontTexture_Render3DText(const char* text, DWORD drawFlags) {
  if (!device || !text || !Built()) return E_FAIL;
  // One unit of the 3D space per ten texture pixels.
  float x = 0, y = 0;
  if (drawFlags & (CENTERED_X | CENTERED_Y)) {
    SIZE sz{};
    FontTexture_GetExtent(text, &sz);
    // Half the measured size in units: text 200 pixels wide starts at x = -10, centred on the
    // origin.
    if (drawFlags & CENTERED_X) x = -float(sz.cx) / 20.0f;
    if (drawFlags & CENTERED_Y) y = float(sz.cy) / 20.0f;
  }
  const float startX = x;
  std::vector<float> v;
  auto push = [&](float px, float py, float u, float tv) { v.insert(v.end(), {px, py, 0.0f, 0.0f, 0.0f, -1.0f, u, tv}); };
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const float lineH = (glyphCoords[0][3] - glyphCoords[0][1]) * float(textureHeight) / 10.0f;
    if (c == '\n') {
      x = startX;
      y -= lineH;
      continue;
    }
    if (c < 32 || c > 126) continue;
    const float* tc = glyphCoords[c - 32];
    const float w = (tc[2] - tc[0]) * float(textureWidth) / (10.0f * textScale);
    const float h = (tc[3] - tc[1]) * float(textureHeight) / (10.0f * textScale);
    if (c != ' ') {
      // With y upward, each glyph hangs below the pen line.
      push(x, y - h, tc[0], tc[3]);
      push(x, y, tc[0], tc[1]);
      push(x + w, y - h, tc[2], tc[3]);
      push(x + w, y, tc[2], tc[1]);
      push(x + w, y - h, tc[2], tc[3]);
      push(x, y, tc[0], tc[1]);
    }
    x += w - float(2 * spacing) / (10.0f * textScale);
  }
  // Without the buffers from FontTexture_Restore nothing is drawn.
  if (!device || !vertexBuffer || !savedStateBlock || !drawStateBlock) return E_FAIL;
  // Repeats DrawQuads' steps with 32-byte vertices and culling off, keeping point sampling
  // whatever FILTERED says; savedStateBlock puts the caller's culling back.
  if (drawFlags & TWOSIDED) {
    // The culling switch must outlive the drawing block's apply.
    savedStateBlock->Capture();
    ApplyDrawStates();
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetFVF(kFont3DFVF);
    device->SetPixelShader(nullptr);
    device->SetStreamSource(0, vertexBuffer, 0, 32);
    // Batches of 300 vertices of 32 bytes fill the 9600-byte buffer exactly.
    for (size_t first = 0; first < v.size() / 8; first += 300) {
      const size_t n = std::min<size_t>(300, v.size() / 8 - first);
      void* dst = nullptr;
      if (FAILED(vertexBuffer->Lock(0, UINT(n * 32), &dst, D3DLOCK_DISCARD)) || !dst) break;
      std::memcpy(dst, v.data() + first * 8, n * 32);
      vertexBuffer->Unlock();
      device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(n / 3));
    }
    savedStateBlock->Apply();
    return D3D_OK;
  }
  // One-sided text goes through DrawQuads, where counter-clockwise culling applies.
  return DrawQuads(v, kFont3DFVF, 32, drawFlags);
}
