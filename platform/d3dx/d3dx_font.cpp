// The D3DX font on FreeType and fontconfig.
#include "d3dx/d3dx_font.h"

#include "d3dx/font_libraries.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace {

// ---------------------------------------------------------------- face lookup

// Windows faces that games name, and the free face of the same kind that
// stands in for each. Names are compared without regard to case; full-width
// Latin letters in Japanese face names are kept as they are written.
struct FaceAlias {
  // windows is the name as a program passes it; family is the fontconfig family searched instead.
  const char* windows;
  const char* family;
};
// Only whole names match; a longer name that starts with one of these is left as it is.
constexpr FaceAlias kAliases[] = {
    {"ＭＳ 明朝", "IPAMincho"},      {"MS Mincho", "IPAMincho"},
    {"ＭＳ Ｐ明朝", "IPAPMincho"},   {"MS PMincho", "IPAPMincho"},
    {"ＭＳ ゴシック", "IPAGothic"},  {"MS Gothic", "IPAGothic"},
    {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"MS PGothic", "IPAPGothic"},
    {"Arial", "Liberation Sans"},    {"Helvetica", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"}, {"Courier New", "Liberation Mono"},
};

// Lower-cases each byte with std::tolower, and the names are equal only if both end together:
// "arial" matches "Arial", but "Arial Black" does not.
bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// One mutex serialises every fontconfig call in this file and guards FindFace's cache.
std::mutex& FcLock() {
  static std::mutex m;
  return m;
}

// fontconfig, loaded and started once; null when it cannot be.
const FontconfigApi* Fc() {
  // A function-local static is initialised once, even when threads race to it. A load or FcInit
  // failure is kept as null and never retried.
  static const FontconfigApi* const fc = []() -> const FontconfigApi* {
    std::string why;
    const FontconfigApi* f = Fontconfig(&why);
    if (!f) std::fprintf(stderr, "d3dx: no fonts: %s\n", why.c_str());
    return f && f->FcInit() == FcTrue ? f : nullptr;
  }();
  return fc;
}

// Runs a fontconfig match for a pattern; the file and face index of the best
// face, or an empty file.
std::pair<std::string, int> MatchPattern(const FontconfigApi& fc, FcPattern* pat) {
  std::pair<std::string, int> out{"", 0};
  // The configuration and default substitutions must run on the pattern before FcFontMatch, so the
  // match sees the system's rules and defaults; both change pat in place.
  fc.FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  fc.FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc.FcFontMatch(nullptr, pat, &result);
  if (match) {
    FcChar8* file = nullptr;
    int index = 0;
    // The string belongs to match, so it is copied into out.first before match is destroyed.
    if (fc.FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) out.first = reinterpret_cast<char*>(file);
    if (fc.FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out.second = index;
    fc.FcPatternDestroy(match);
  }
  return out;
}

// A null or empty name becomes Liberation Sans, and aliased Windows names become their free
// family. The cache key joins family and style: Arial bold gives "Liberation Sans|b", bold italic
// "|bi", neither "|". Results, empty ones included, are cached for the life of the process, so a
// face that is not found is not searched again.
std::pair<std::string, int> FindFace(const char* faceName, bool bold, bool italic) {
  static std::map<std::string, std::pair<std::string, int>> cache;
  std::string name = faceName && *faceName ? faceName : "Liberation Sans";
  for (const FaceAlias& a : kAliases)
    if (SameName(name.c_str(), a.windows)) name = a.family;
  std::string key = name + (bold ? "|b" : "|") + (italic ? "i" : "");
  // The lock is taken before the cache lookup because the cache is a shared static map.
  std::lock_guard<std::mutex> lock(FcLock());
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  std::pair<std::string, int> found{"", 0};
  if (const FontconfigApi* fc = Fc()) {
    FcPattern* pat = fc->FcPatternCreate();
    fc->FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    fc->FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    fc->FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    fc->FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    found = MatchPattern(*fc, pat);
    fc->FcPatternDestroy(pat);
  }
  cache[key] = found;
  return found;
}

// A face that has a character the primary face lacks.
std::pair<std::string, int> FindFaceFor(uint32_t codepoint) {
  // Not cached: it asks for any scalable face whose character set holds the codepoint, and FaceFor
  // keeps its own list of what it has opened.
  std::lock_guard<std::mutex> lock(FcLock());
  std::pair<std::string, int> found{"", 0};
  const FontconfigApi* fc = Fc();
  if (!fc) return found;
  FcPattern* pat = fc->FcPatternCreate();
  FcCharSet* cs = fc->FcCharSetCreate();
  fc->FcCharSetAddChar(cs, codepoint);
  fc->FcPatternAddCharSet(pat, FC_CHARSET, cs);
  fc->FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  found = MatchPattern(*fc, pat);
  fc->FcCharSetDestroy(cs);
  fc->FcPatternDestroy(pat);
  return found;
}

}  // namespace

std::string D3DX_FontFile(const char* faceName, bool bold, bool italic) {
  // Only the file path is returned; it is empty when no face matched.
  return FindFace(faceName, bold, italic).first;
}

// Requires p < end. For the bytes C3 A9, extra is 1 and cp = C3 & 1F = 3, then (3 << 6) | 29 = E9,
// and p advances by two. A truncated sequence or bad continuation byte returns U+FFFD with only
// the lead byte consumed, so the next call starts at the following byte.
uint32_t D3DX_NextCodepoint(const char*& p, const char* end) {
  const unsigned char c = static_cast<unsigned char>(*p++);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
  if (extra < 0 || end - p < extra) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
  // bytes.
  uint32_t cp = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    unsigned char d = static_cast<unsigned char>(p[i]);
    if ((d & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (d & 0x3F);
  }
  p += extra;
  return cp;
}

// ---------------------------------------------------------------- D3DX_FontFace

struct D3DX_FontFace::Impl {
  const FreeTypeApi* ft = nullptr;
  FT_Library lib = nullptr;
  FT_Face face = nullptr;                     // the primary face
  std::vector<FT_Face> fallbacks;             // opened as characters ask for them
  // Every file tried is recorded here, even one that fails to open, so each file is asked of
  // FreeType at most once.
  std::vector<std::string> fallbackFiles;
  // Whole pixels per em, set by Open and given to each fallback, so all faces draw at one size.
  double emPixels = 16;
  bool emboldenSynthetic = false;
  bool italic = false;
  int ascent = 0;

  // Faces are freed before the library that owns them. With nothing opened, ft is not touched, so
  // an Impl given up before FreeType loaded can still be destroyed.
  ~Impl() {
    for (FT_Face f : fallbacks) ft->FT_Done_Face(f);
    if (face) ft->FT_Done_Face(face);
    if (lib) ft->FT_Done_FreeType(lib);
  }

  FT_Face Open(const std::string& file, int index) {
    FT_Face f = nullptr;
    if (ft->FT_New_Face(lib, file.c_str(), index, &f) != 0) return nullptr;
    // The size is in 26.6 fixed point at 72 dpi, where a point is a pixel: 16 pixels is passed as
    // 1024.
    ft->FT_Set_Char_Size(f, 0, FT_F26Dot6(std::lround(emPixels * 64.0)), 72, 72);
    return f;
  }

  // The face that draws a character: the primary one, else a fallback.
  FT_Face FaceFor(uint32_t cp) {
    // Tries the primary face, then the fallbacks already open, then asks fontconfig for a new one
    // while fewer than 8 are open. A new fallback is returned only if it really maps the
    // codepoint; otherwise the primary face is used.
    if (ft->FT_Get_Char_Index(face, cp)) return face;
    for (FT_Face f : fallbacks)
      if (ft->FT_Get_Char_Index(f, cp)) return f;
    if (fallbacks.size() < 8) {
      auto [file, index] = FindFaceFor(cp);
      if (!file.empty() && std::find(fallbackFiles.begin(), fallbackFiles.end(), file) == fallbackFiles.end()) {
        fallbackFiles.push_back(file);
        if (FT_Face f = Open(file, index)) {
          fallbacks.push_back(f);
          if (ft->FT_Get_Char_Index(f, cp)) return f;
        }
      }
    }
    return face;   // its missing-glyph box
  }
};

D3DX_FontFace::D3DX_FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
D3DX_FontFace::~D3DX_FontFace() = default;

std::unique_ptr<D3DX_FontFace> D3DX_FontFace::Open(const LOGFONTA& lf) {
  const bool bold = lf.lfWeight >= 600;
  const bool italic = lf.lfItalic != 0;
  // lfFaceName may fill all LF_FACESIZE bytes with no terminator; the extra zero byte ends the
  // string.
  char face[LF_FACESIZE + 1] = {};
  std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
  auto [file, index] = FindFace(face, bold, italic);
  if (file.empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  std::string why;
  if (!(impl->ft = FreeType(&why))) {
    std::fprintf(stderr, "d3dx: no fonts: %s\n", why.c_str());
    return nullptr;
  }
  if (impl->ft->FT_Init_FreeType(&impl->lib) != 0) return nullptr;
  if (impl->ft->FT_New_Face(impl->lib, file.c_str(), index, &impl->face) != 0) return nullptr;
  FT_Face f = impl->face;
  // GDI heights: positive is the cell (ascent + descent, from the Windows
  // metrics of the OS/2 table), negative the em.
  double winAscent = f->ascender, winDescent = -f->descender;
  // The OS/2 Windows ascent and descent are used when the table is there and their sum is nonzero;
  // otherwise the face's ascender and descender in font units are used.
  if (auto* os2 = static_cast<TT_OS2*>(impl->ft->FT_Get_Sfnt_Table(f, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      winAscent = os2->usWinAscent;
      winDescent = os2->usWinDescent;
    }
  }
  const double upem = f->units_per_EM ? f->units_per_EM : 1000;
  const double cellUnits = std::max(1.0, winAscent + winDescent);
  LONG height = lf.lfHeight;
  if (height == 0) height = -16;
  // Whole pixels per em, as GDI picks them.
  impl->emPixels = std::round(height > 0 ? double(height) * upem / cellUnits : double(-height));
  if (impl->emPixels < 1) impl->emPixels = 1;
  impl->ft->FT_Set_Char_Size(f, 0, FT_F26Dot6(std::lround(impl->emPixels * 64.0)), 72, 72);
  // Bold is synthesised only when it was asked for and the face does not carry the bold style
  // flag.
  impl->emboldenSynthetic = bold && !(f->style_flags & FT_STYLE_FLAG_BOLD);
  impl->italic = italic;
  const double scale = impl->emPixels / upem;
  int ascent = int(std::lround(winAscent * scale));
  int descent = int(std::lround(winDescent * scale));
  // Continuing the example: ascent = round(1854 × 18 / 2048) = 16 and descent = 20 - 16 = 4, so
  // the cell is 20. With a negative height, descent stays round(434 × 18 / 2048) = 4.
  if (height > 0) descent = std::max(0, int(height) - ascent);   // the cell is exactly the asked height
  impl->ascent = ascent;
  std::unique_ptr<D3DX_FontFace> out(new D3DX_FontFace(std::move(impl)));
  out->ascent_ = ascent;
  out->descent_ = descent;
  out->file_ = file;
  return out;
}

int D3DX_FontFace::Advance(uint32_t codepoint) {
  // Rounds the hinted 26.6 advance to whole pixels: 672 (10.5 px) plus 32, shifted by 6, gives 11.
  // Synthetic bold adds one pixel, and a glyph that fails to load gives 0.
  FT_Face f = impl_->FaceFor(codepoint);
  if (impl_->ft->FT_Load_Char(f, codepoint, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return 0;
  int adv = int((f->glyph->advance.x + 32) >> 6);
  if (impl_->emboldenSynthetic) adv += 1;
  return adv;
}

int D3DX_FontFace::Advance64(uint32_t codepoint) {
  // linearHoriAdvance is the unhinted advance in 16.16 pixels; shifting right by 10 with +512
  // rounds it to 26.6, so 10.5 px (688128) becomes 672. Synthetic bold adds a whole pixel (64).
  FT_Face f = impl_->FaceFor(codepoint);
  if (impl_->ft->FT_Load_Char(f, codepoint, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return 0;
  int adv = int((f->glyph->linearHoriAdvance + 512) >> 10);   // 16.16 to 26.6
  if (impl_->emboldenSynthetic) adv += 64;
  return adv;
}

bool D3DX_FontFace::Render(uint32_t codepoint, Glyph& out) {
  // The outline is emboldened and slanted before it is rasterised, and slanted only when the face
  // itself is not italic. coverage is row-major width × height with values 0 to 255; left and top
  // are offsets from the pen and from the baseline, with top measured upwards.
  FT_Face f = impl_->FaceFor(codepoint);
  if (impl_->ft->FT_Load_Char(f, codepoint, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = f->glyph;
  if (impl_->emboldenSynthetic) impl_->ft->FT_GlyphSlot_Embolden(slot);
  if (impl_->italic && !(f->style_flags & FT_STYLE_FLAG_ITALIC)) impl_->ft->FT_GlyphSlot_Oblique(slot);
  out.advance = int((slot->advance.x + 32) >> 6);
  if (impl_->ft->FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bm = slot->bitmap;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  out.width = int(bm.width);
  out.height = int(bm.rows);
  out.coverage.assign(size_t(out.width) * size_t(out.height), 0);
  for (int y = 0; y < out.height; ++y) {
    // Rows are read by pitch, which can be wider than width.
    const unsigned char* row = bm.buffer + ptrdiff_t(y) * bm.pitch;
    for (int x = 0; x < out.width; ++x) out.coverage[size_t(y) * size_t(out.width) + size_t(x)] = row[x];
  }
  return true;
}

// ---------------------------------------------------------------- the D3DX font

namespace {

// The field order follows the XYZRHW, DIFFUSE, TEX1 layout of kFontFVF; positions are already in
// pixels of the target.
struct FontVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
constexpr DWORD kFontFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr UINT kAtlasSide = 512;

// Renders each character once and caches it, packs the glyph coverages into one 512 × 512 texture,
// and draws each DrawTextA call as a single triangle list.
class Font final : public ID3DXFont {
 public:
  Font(IDirect3DDevice9* dev, const LOGFONTA& lf) : dev_(dev), lf_(lf) {
    // The font holds a device reference for its whole life; the destructor releases it.
    dev_->AddRef();
  }
  ~Font() override {
    ReleaseAtlas();
    dev_->Release();
  }

  // The count starts at 1 for the creator, and the object deletes itself when it reaches zero.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetDevice(IDirect3DDevice9** pp) override {
    if (!pp) return D3DERR_INVALIDCALL;
    // The caller receives its own reference.
    dev_->AddRef();
    *pp = dev_;
    return D3D_OK;
  }
  HRESULT GetLogFont(LOGFONTA* p) override {
    if (!p) return D3DERR_INVALIDCALL;
    *p = lf_;
    return D3D_OK;
  }

  HRESULT Begin() override {
    // A second Begin is a no-op; End restores only the states this Begin saved.
    if (begun_) return D3D_OK;
    SaveAndSetStates();
    begun_ = true;
    return D3D_OK;
  }
  HRESULT End() override {
    if (!begun_) return D3D_OK;
    RestoreStates();
    begun_ = false;
    return D3D_OK;
  }

  INT DrawTextA(const char* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) override {
    if (!text) return 0;
    const char* p = text;
    // A negative count means the text ends at its NUL; decoding also stops at a NUL inside count.
    const char* end = count < 0 ? text + std::strlen(text) : text + count;
    std::vector<uint32_t> cps;
    while (p < end && *p) cps.push_back(D3DX_NextCodepoint(p, end));
    D3DX_FontFace* face = Face();
    // Without a face, nothing is drawn or measured and the result is 0.
    if (!face) return 0;
    const int cell = face->CellHeight();
    const LONG left = rect ? rect->left : 0, top = rect ? rect->top : 0;

    // Lay the text out: pen positions per character, lines per line feed.
    struct Placed {
      uint32_t cp;
      int penX, lineTop;   // pen in whole pixels from the rectangle's left
    };
    std::vector<Placed> placed;
    placed.reserve(cps.size());
    int pen64 = 0, line = 0, widest = 0;   // the pen in 1/64 pixel
    const bool single = (format & DT_SINGLELINE) != 0;
    for (uint32_t cp : cps) {
      // Carriage returns are dropped, so CRLF breaks a line once. With DT_SINGLELINE, a line feed
      // neither breaks the line nor draws anything.
      if (cp == '\r') continue;
      if (cp == '\n') {
        if (!single) {
          widest = std::max(widest, (pen64 + 63) >> 6);
          pen64 = 0;
          ++line;
        }
        continue;
      }
      // Glyph renders and caches every character during layout, so AtlasAll's glyphs_.at finds
      // each one.
      const GlyphEntry* g = Glyph(cp);
      placed.push_back({cp, (pen64 + 32) >> 6, line * cell});
      pen64 += g ? g->advance64 : 0;
    }
    // The pen position rounds to the nearest pixel and the width rounds up. For "AB" with advances
    // of 672 each: B sits at (672 + 32) >> 6 = 11, the pen ends at 1344, and widest is (1344 + 63)
    // >> 6 = 21. With a 20-pixel cell the height is 20.
    widest = std::max(widest, (pen64 + 63) >> 6);
    const int textHeight = (line + 1) * cell;
    // DT_CALCRECT only measures: it sets right and bottom, keeps left and top, and draws nothing.
    if (format & DT_CALCRECT) {
      if (rect) {
        rect->right = rect->left + widest;
        rect->bottom = rect->top + textHeight;
      }
      return textHeight;
    }
    if (!EnsureAtlas()) return 0;
    // Every glyph of the string is in the atlas before any is drawn: the
    // atlas is never changed under draws the device still holds back.
    if (!AtlasAll(placed)) return 0;

    std::vector<FontVertex> v;
    v.reserve(placed.size() * 6);
    const float inv = 1.0f / float(kAtlasSide);
    for (const Placed& pl : placed) {
      const GlyphEntry* g = Glyph(pl.cp);
      if (!g || g->w == 0 || g->h == 0) continue;
      // Pixel centres sit at integer coordinates: the half-pixel shift maps
      // each atlas texel onto one pixel.
      const float x0 = float(left + pl.penX + g->left) - 0.5f;
      // The baseline lies at lineTop + ascent; the bitmap's top is measured upwards from it, so it
      // is subtracted.
      const float y0 = float(top + pl.lineTop + face->Ascent() - g->top) - 0.5f;
      const float x1 = x0 + float(g->w), y1 = y0 + float(g->h);
      const float u0 = float(g->ax) * inv, v0 = float(g->ay) * inv;
      const float u1 = float(g->ax + g->w) * inv, v1 = float(g->ay + g->h) * inv;
      const FontVertex a{x0, y0, 0, 1, color, u0, v0}, b{x1, y0, 0, 1, color, u1, v0};
      const FontVertex c{x1, y1, 0, 1, color, u1, v1}, d{x0, y1, 0, 1, color, u0, v1};
      // Each glyph is two triangles, a-b-c and a-c-d, sharing one quad.
      v.insert(v.end(), {a, b, c, a, c, d});
    }
    if (!v.empty()) {
      // Outside Begin/End the draw sets its own states and restores the caller's straight after.
      const bool wasBegun = begun_;
      if (!wasBegun) Begin();
      dev_->SetTexture(0, atlas_);
      dev_->SetFVF(kFontFVF);
      dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(v.size() / 3), v.data(), sizeof(FontVertex));
      if (!wasBegun) End();
    }
    return textHeight;
  }

  HRESULT OnLostDevice() override { return D3D_OK; }   // the atlas is managed: it survives a reset
  HRESULT OnResetDevice() override { return D3D_OK; }

 private:
  struct GlyphEntry {
    int left = 0, top = 0, w = 0, h = 0, advance64 = 0;
    // w and h are clamped to kAtlasSide - 2 (510), so a glyph plus its one-texel gaps fits the
    // atlas.
    int ax = -1, ay = -1;              // place in the atlas, -1 while not in it
    std::vector<uint8_t> coverage;     // kept, so a full atlas can be refilled
  };

  // The face is opened when text is first drawn or measured, not when the
  // font is made: finding it starts fontconfig (its configuration and
  // caches) and FreeType, which a program that draws no text this way need
  // not pay for at start-up.
  D3DX_FontFace* Face() {
    if (!faceTried_) {
      // Set before the attempt, so a face that cannot be opened is tried and reported only once.
      faceTried_ = true;
      face_ = D3DX_FontFace::Open(lf_);
      if (!face_) std::fprintf(stderr, "d3dx: no font face for \"%s\"\n", lf_.lfFaceName);
    }
    return face_.get();
  }

  // Only after Face() has given a face.
  const GlyphEntry* Glyph(uint32_t cp) {
    // face_ must be set. A failed render is still cached, as a zero-size entry with advance 0, so
    // it takes no atlas space, draws nothing and is not rendered again.
    auto it = glyphs_.find(cp);
    if (it != glyphs_.end()) return &it->second;
    D3DX_FontFace::Glyph g;
    GlyphEntry e;
    if (face_->Render(cp, g)) {
      e.left = g.left;
      e.top = g.top;
      // A glyph larger than the atlas allows keeps its top-left part; each copied row takes e.w
      // bytes from a source row of g.width bytes.
      e.w = std::min(g.width, int(kAtlasSide) - 2);
      e.h = std::min(g.height, int(kAtlasSide) - 2);
      e.advance64 = face_->Advance64(cp);
      e.coverage.resize(size_t(e.w) * size_t(e.h));
      for (int y = 0; y < e.h; ++y)
        std::memcpy(e.coverage.data() + size_t(y) * size_t(e.w), g.coverage.data() + size_t(y) * size_t(g.width),
                    size_t(e.w));
    }
    return &glyphs_.emplace(cp, std::move(e)).first->second;
  }

  bool EnsureAtlas() {
    if (atlas_) return true;
    // The atlas is cleared to zero, which is fully transparent. Starting the shelves at 1 leaves a
    // one-texel margin at the top and left.
    if (FAILED(dev_->CreateTexture(kAtlasSide, kAtlasSide, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &atlas_, nullptr)) ||
        !atlas_)
      return false;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(atlas_->LockRect(0, &lr, nullptr, 0))) {
      for (UINT y = 0; y < kAtlasSide; ++y) std::memset(static_cast<uint8_t*>(lr.pBits) + size_t(lr.Pitch) * y, 0, kAtlasSide * 4);
      atlas_->UnlockRect(0);
    }
    shelfX_ = 1;
    shelfY_ = 1;
    shelfH_ = 0;
    return true;
  }

  void ReleaseAtlas() {
    if (atlas_) {
      atlas_->Release();
      atlas_ = nullptr;
    }
  }

  // Places a glyph on the shelves of the atlas; false when the atlas is full.
  bool Place(GlyphEntry& g) {
    // Glyphs go left to right with a one-texel gap. When a row is full, a new shelf opens below
    // the tallest glyph of the current one: with shelfX_ 500 and w 20, 521 > 512, so the new shelf
    // starts at shelfY_ + shelfH_ + 1. Returns false when the glyph would pass the bottom edge.
    if (shelfX_ + g.w + 1 > int(kAtlasSide)) {
      shelfX_ = 1;
      shelfY_ += shelfH_ + 1;
      shelfH_ = 0;
    }
    if (shelfY_ + g.h + 1 > int(kAtlasSide)) return false;
    g.ax = shelfX_;
    g.ay = shelfY_;
    shelfX_ += g.w + 1;
    shelfH_ = std::max(shelfH_, g.h);
    return true;
  }

  template <class List>
  bool AtlasAll(const List& placed) {
    std::vector<GlyphEntry*> missing;
    for (const auto& pl : placed) {
      GlyphEntry& g = glyphs_.at(pl.cp);
      // Only glyphs that are visible and not yet placed are collected, each once even when the
      // string repeats it.
      if (g.w > 0 && g.h > 0 && g.ax < 0 && std::find(missing.begin(), missing.end(), &g) == missing.end())
        missing.push_back(&g);
    }
    if (missing.empty()) return true;
    // Draws already handed to the device may still read the atlas.
    D3D9_Flush(dev_);
    bool fits = true;
    for (GlyphEntry* g : missing)
      if (!Place(*g)) fits = false;
    // After the reset every old position is forgotten, so glyphs of earlier strings are placed
    // again from their kept coverage when next drawn. If this string alone still does not fit, the
    // result is false and DrawTextA draws nothing.
    if (!fits) {
      // Full: start the atlas again with this string's glyphs only.
      for (auto& [cp, g] : glyphs_) g.ax = g.ay = -1;
      shelfX_ = shelfY_ = 1;
      shelfH_ = 0;
      missing.clear();
      for (const auto& pl : placed) {
        GlyphEntry& g = glyphs_.at(pl.cp);
        if (g.w > 0 && g.h > 0 && g.ax < 0) {
          if (!Place(g)) return false;
          missing.push_back(&g);
        }
      }
    }
    D3DLOCKED_RECT lr{};
    if (FAILED(atlas_->LockRect(0, &lr, nullptr, 0)) || !lr.pBits) return false;
    for (GlyphEntry* g : missing) {
      for (int y = 0; y < g->h; ++y) {
        // Rows are Pitch bytes apart, and ax counts 32-bit texels within a row.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(lr.Pitch) * size_t(g->ay + y)) + g->ax;
        for (int x = 0; x < g->w; ++x) {
          const uint8_t a = g->coverage.empty() ? 0 : g->coverage[size_t(y) * size_t(g->w) + size_t(x)];
          // With MODULATE at stage 0, white times the diffuse colour gives the text colour, and
          // coverage times the diffuse alpha gives its opacity.
          row[x] = a ? (uint32_t(a) << 24 | 0x00FFFFFFu) : 0u;   // white, coverage as alpha
        }
      }
    }
    atlas_->UnlockRect(0);
    return true;
  }

  // The states the font draws with; the caller's come back at End.
  struct SavedState {
    // Each list holds the caller's values, in the order they were set.
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> rs;
    std::vector<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>> tss;
    std::vector<std::pair<D3DSAMPLERSTATETYPE, DWORD>> ss;
    std::vector<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>> tss1;
    DWORD fvf = 0;
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
  } saved_;

  // Each state is read and then set. Stage 1 is disabled so only stage 0 contributes, and clearing
  // both shaders selects the fixed-function path. The Get calls for texture and shaders add
  // references, which RestoreStates gives back.
  void SaveAndSetStates() {
    static const std::pair<D3DRENDERSTATETYPE, DWORD> rs[] = {
        {D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_ALPHATESTENABLE, FALSE}, {D3DRS_ZENABLE, FALSE},
        {D3DRS_ZWRITEENABLE, FALSE}, {D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_FOGENABLE, FALSE}, {D3DRS_LIGHTING, FALSE}, {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}};
    static const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD> tss[] = {
        {D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG1, D3DTA_TEXTURE}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE},
        {D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
        {D3DTSS_TEXCOORDINDEX, 0}, {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE}};
    static const std::pair<D3DSAMPLERSTATETYPE, DWORD> ss[] = {
        {D3DSAMP_MINFILTER, D3DTEXF_POINT}, {D3DSAMP_MAGFILTER, D3DTEXF_POINT}, {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP}};
    static const std::pair<D3DTEXTURESTAGESTATETYPE, DWORD> tss1[] = {{D3DTSS_COLOROP, D3DTOP_DISABLE},
                                                                      {D3DTSS_ALPHAOP, D3DTOP_DISABLE}};
    // Starting from an empty record means each list holds exactly one entry per state set here.
    saved_ = SavedState{};
    for (auto [s, v] : rs) {
      DWORD old = 0;
      dev_->GetRenderState(s, &old);
      saved_.rs.push_back({s, old});
      dev_->SetRenderState(s, v);
    }
    for (auto [s, v] : tss) {
      DWORD old = 0;
      dev_->GetTextureStageState(0, s, &old);
      saved_.tss.push_back({s, old});
      dev_->SetTextureStageState(0, s, v);
    }
    for (auto [s, v] : tss1) {
      DWORD old = 0;
      dev_->GetTextureStageState(1, s, &old);
      saved_.tss1.push_back({s, old});
      dev_->SetTextureStageState(1, s, v);
    }
    for (auto [s, v] : ss) {
      DWORD old = 0;
      dev_->GetSamplerState(0, s, &old);
      saved_.ss.push_back({s, old});
      dev_->SetSamplerState(0, s, v);
    }
    dev_->GetFVF(&saved_.fvf);
    dev_->GetTexture(0, &saved_.texture);
    dev_->GetVertexShader(&saved_.vs);
    dev_->GetPixelShader(&saved_.ps);
    dev_->SetVertexShader(nullptr);
    dev_->SetPixelShader(nullptr);
  }

  // Everything is set back first and the references from the Get calls are released afterwards, so
  // each object stays alive while it is rebound.
  void RestoreStates() {
    for (auto [s, v] : saved_.rs) dev_->SetRenderState(s, v);
    for (auto [s, v] : saved_.tss) dev_->SetTextureStageState(0, s, v);
    for (auto [s, v] : saved_.tss1) dev_->SetTextureStageState(1, s, v);
    for (auto [s, v] : saved_.ss) dev_->SetSamplerState(0, s, v);
    dev_->SetFVF(saved_.fvf);
    dev_->SetTexture(0, saved_.texture);
    dev_->SetVertexShader(saved_.vs);
    dev_->SetPixelShader(saved_.ps);
    if (saved_.texture) saved_.texture->Release();
    if (saved_.vs) saved_.vs->Release();
    if (saved_.ps) saved_.ps->Release();
    saved_ = SavedState{};
  }

  // An atomic count keeps AddRef and Release on different threads from losing updates.
  std::atomic<ULONG> refs_{1};
  IDirect3DDevice9* dev_;
  LOGFONTA lf_;
  std::unique_ptr<D3DX_FontFace> face_;
  bool faceTried_ = false;
  std::unordered_map<uint32_t, GlyphEntry> glyphs_;
  IDirect3DTexture9* atlas_ = nullptr;
  // The next free x on the current shelf, the shelf's top, and the height of its tallest glyph.
  int shelfX_ = 1, shelfY_ = 1, shelfH_ = 0;
  bool begun_ = false;
};

}  // namespace

HRESULT D3DXCreateFontIndirect(IDirect3DDevice9* pDevice, const LOGFONTA* pLogFont, ID3DXFont** ppFont) {
  // *ppFont is cleared before the other checks, so a caller sees null on any failure. The LOGFONT
  // is copied, and the face and atlas are only made on first use, so creation succeeds whatever
  // face is named.
  if (!ppFont) return D3DERR_INVALIDCALL;
  *ppFont = nullptr;
  if (!pDevice || !pLogFont) return D3DERR_INVALIDCALL;
  *ppFont = new Font(pDevice, *pLogFont);
  return D3D_OK;
}
