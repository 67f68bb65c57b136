// The D3DX font: text drawn at a pixel rectangle in a colour, from a GDI
// font description (LOGFONTA). Glyphs are rasterised with FreeType into an
// atlas texture made through the device, so the font draws the same on the
// OpenGL device and on the recorder. Faces are found through fontconfig;
// the Windows faces games ask for map to the free faces of the same kind
// ("ＭＳ 明朝" to IPAMincho, "Arial" to Liberation Sans, ...).
//
// Text is UTF-8 (the library's inside text). Glyphs a face lacks come from
// a fallback face that has them, so Japanese and Latin mix on one line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"

// ---------------------------------------------------------------- GDI font description
#ifndef KX_LOGFONT_DEFINED
#define KX_LOGFONT_DEFINED
#define LF_FACESIZE 32
struct LOGFONTA {
  LONG lfHeight;        // > 0: cell height in pixels; < 0: character (em) height; 0: a default
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];   // UTF-8
};
#endif

#ifndef KX_SIZE_DEFINED
#define KX_SIZE_DEFINED
struct SIZE {
  LONG cx, cy;
};
#endif

#ifndef FW_NORMAL
#define FW_DONTCARE 0
#define FW_NORMAL 400
#define FW_BOLD 700
#endif
#ifndef DEFAULT_CHARSET
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#endif
#ifndef OUT_DEFAULT_PRECIS
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define PROOF_QUALITY 2
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#endif
#ifndef DT_NOCLIP
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#endif

// ---------------------------------------------------------------- one face at one size
// A FreeType face opened at a GDI height, for the D3DX font and the font
// texture. Metrics follow GDI: the cell is ascent + descent, the ascent
// from the top of the cell to the baseline.
class D3DX_FontFace {
 public:
  struct Glyph {
    int left = 0, top = 0;          // bitmap offset from the pen on the baseline (top: up)
    int width = 0, height = 0;
    int advance = 0;                // pixels to the next pen position
    std::vector<uint8_t> coverage;  // width × height, 0..255
  };
  // Null when no face could be found or opened.
  static std::unique_ptr<D3DX_FontFace> Open(const LOGFONTA& lf);
  ~D3DX_FontFace();

  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }
  int CellHeight() const { return ascent_ + descent_; }
  const std::string& FilePath() const { return file_; }
  // Advance of one character in whole pixels, as GDI measures it (fallback
  // faces included).
  int Advance(uint32_t codepoint);
  // The unrounded advance in 1/64 pixel: laying a line out with it keeps a
  // fixed-pitch face's columns, two Latin characters to one Japanese.
  int Advance64(uint32_t codepoint);
  bool Render(uint32_t codepoint, Glyph& out);

 private:
  struct Impl;
  explicit D3DX_FontFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  int ascent_ = 0, descent_ = 0;
  std::string file_;
};

// The font file fontconfig chooses for a (Windows) face name; empty when none.
std::string D3DX_FontFile(const char* faceName, bool bold, bool italic);
// Decodes one UTF-8 character at *p (advancing it); invalid bytes give U+FFFD.
uint32_t D3DX_NextCodepoint(const char*& p, const char* end);

// ---------------------------------------------------------------- the font interface
struct ID3DXFont : IUnknown {
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual HRESULT GetLogFont(LOGFONTA* pLogFont) = 0;
  // Begin/End bracket a run of DrawTextA calls: the device states the font
  // needs are set once and the caller's states come back at End.
  virtual HRESULT Begin() = 0;
  // Draws UTF-8 text (count bytes, or -1 for up to the terminator) with the
  // top-left of its first cell at the rectangle's left and top. Returns the
  // height of the text in pixels (0 on failure). DT_CALCRECT measures only.
  virtual INT DrawTextA(const char* pString, INT Count, RECT* pRect, DWORD Format, D3DCOLOR Color) = 0;
  virtual HRESULT End() = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};

// The face is looked up when the font first draws or measures text; when no
// installed face will do, DrawTextA returns 0 (and says so once on stderr).
HRESULT D3DXCreateFontIndirect(IDirect3DDevice9* pDevice, const LOGFONTA* pLogFont, ID3DXFont** ppFont);
