// D3DX textures: pictures decoded with stb_image (PNG, TGA, GIF, PSD, PNM),
// our own readers (BMP, DDS with DXT1/3/5 and the uncompressed masks) or
// libjpeg-turbo (JPEG), stretched to the texture size, colour-keyed, given a
// full mip chain (a DDS file's own levels where they fit) and written into a
// texture through LockRect; and surfaces saved as BMP, PNG, JPEG or TGA.
//
// Loading is most of the cost of starting a game, so the common road (32-bit
// texels, a stretch that picks texels) touches each texel once: stb_image's
// RGBA buffer becomes level 0 and is turned into BGRA where it lies (or
// stretched straight into the texture), level 1 is made from each pair of
// rows as they are written, the texture's levels are not cleared first, and
// no copy of a PNG file is kept beside the decoder's own buffers.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "d3dx/jpeg_guard.h"
#include "d3dx/picture_decode.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// stb_image's pixels may become a texture's CPU copy as they are
// (D3D9_CreateTextureUncleared), which takes std::malloc blocks.
#define STBI_MALLOC(size) std::malloc(size)
#define STBI_REALLOC(p, size) std::realloc(p, size)
#define STBI_FREE(p) std::free(p)
#define STBI_NO_HDR
#define STBI_NO_PIC
#define STBI_MAX_DIMENSIONS 16384
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "d3dx/d3dx9.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr UINT kMaxSide = 8192;   // the device's largest texture

D3DXIMAGE_FILEFORMAT Sniff(const uint8_t* d, size_t n) {
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return D3DXIFF_BMP;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return D3DXIFF_JPG;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return D3DXIFF_PNG;
  if (n >= 4 && std::memcmp(d, "DDS ", 4) == 0) return D3DXIFF_DDS;
  if (n >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '6')) return D3DXIFF_PPM;
  return D3DXIFF_TGA;   // GIF, PSD and TGA have no D3DX code of their own here
}

UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < kMaxSide) p <<= 1;
  return p;
}

// ---------------------------------------------------------------- texel kernels
// Every loop below runs over whole rows of uint32 texels with the decisions
// (format, colour key, stretch) taken once outside it: a 2048 x 2048 picture
// is 4 million texels, and its mip chain 1.4 million more. SSE2 (every
// x86-64) takes four texels at a time where the texels are contiguous.

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// stb_image's RGBA bytes, read as one little-endian word (A B G R from the
// top byte down), as a D3DCOLOR (A R G B): red and blue change places.
uint32_t RgbaToBgra(uint32_t v) { return (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16); }

// The 2x2 average of four D3DCOLORs, (sum + 2) / 4 per channel, two channels
// at a time in the 16-bit halves of a word (4 x 255 + 2 never leaves them).
uint32_t Average4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  constexpr uint32_t m = 0x00ff00ffu;
  const uint32_t lo = (a & m) + (b & m) + (c & m) + (d & m) + 0x00020002u;
  const uint32_t hi = ((a >> 8) & m) + ((b >> 8) & m) + ((c >> 8) & m) + ((d >> 8) & m) + 0x00020002u;
  return ((lo >> 2) & m) | (((hi >> 2) & m) << 8);
}

// Where a picture's texels come from: stb_image's RGBA bytes or BGRA words
// (our DDS reader), sw x sh, rows packed.
struct Source {
  const uint8_t* bytes;
  UINT sw, sh;
  bool rgba;
};

// One row of level 0 from one row of the picture: texel x of the row comes
// from picture texel xs[x] (x itself when kGather is false; then dst may be
// the source row itself). The colour key, alpha included, becomes
// transparent black; X8R8G8B8 forces alpha opaque.
template <bool kRgba, bool kGather, bool kKey, bool kOpaque>
void ConvertRow(uint32_t* dst, const uint8_t* src, const UINT* xs, UINT n, uint32_t key) {
  UINT x = 0;
#if defined(__SSE2__)
  if (!kGather) {
    const __m128i keep = _mm_set1_epi32(int(0xff00ff00u)), low = _mm_set1_epi32(0xff),
                  third = _mm_set1_epi32(0xff0000), k = _mm_set1_epi32(int(key)),
                  alpha = _mm_set1_epi32(int(0xff000000u));
    for (; x + 4 <= n; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 4));
      if (kRgba)
        v = _mm_or_si128(_mm_and_si128(v, keep), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                                              _mm_and_si128(_mm_slli_epi32(v, 16), third)));
      if (kKey) v = _mm_andnot_si128(_mm_cmpeq_epi32(v, k), v);
      if (kOpaque) v = _mm_or_si128(v, alpha);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
    }
  }
#endif
  for (; x < n; x++) {
    uint32_t v = Load32(src + size_t(kGather ? xs[x] : x) * 4);
    if (kRgba) v = RgbaToBgra(v);
    if (kKey) v = v == key ? 0u : v;
    if (kOpaque) v |= 0xff000000u;
    dst[x] = v;
  }
}

using RowFn = void (*)(uint32_t*, const uint8_t*, const UINT*, UINT, uint32_t);

template <bool kRgba, bool kGather>
RowFn PickRow(bool key, bool opaque) {
  if (key) return opaque ? ConvertRow<kRgba, kGather, true, true> : ConvertRow<kRgba, kGather, true, false>;
  return opaque ? ConvertRow<kRgba, kGather, false, true> : ConvertRow<kRgba, kGather, false, false>;
}

RowFn PickRow(bool rgba, bool gather, bool key, bool opaque) {
  if (rgba) return gather ? PickRow<true, true>(key, opaque) : PickRow<true, false>(key, opaque);
  return gather ? PickRow<false, true>(key, opaque) : PickRow<false, false>(key, opaque);
}

// The picture's texel for column x of a level dw texels wide, as D3DX's point
// filter takes it: the one under the centre of the level's texel.
UINT PointIndex(UINT x, UINT dw, UINT sw) {
  return std::min(sw - 1, UINT((uint64_t(x) * 2 + 1) * sw / (uint64_t(dw) * 2)));
}

// Rows of level 0 (dw x dh texels) straight from the picture, for the
// filters that pick texels rather than mix them: the same size, NONE (the
// picture at the top left over transparent black) or POINT. The colour key
// is taken per texel, which is the same as keying the picture first.
class Level0Rows {
 public:
  Level0Rows(const Source& s, DWORD kind, UINT dw, UINT dh, bool key, uint32_t keyValue, bool opaque)
      : s_(s), dw_(dw), keyValue_(keyValue), empty_(opaque ? 0xff000000u : 0u) {
    if (s.sw == dw && s.sh == dh) {
      mode_ = Same;
    } else if (kind == D3DX_FILTER_NONE) {
      mode_ = TopLeft;
    } else {
      mode_ = Point;
      xs_.reset(new UINT[dw]);
      for (UINT x = 0; x < dw; x++) xs_[x] = PointIndex(x, dw, s.sw);
      ys_.reset(new UINT[dh]);
      for (UINT y = 0; y < dh; y++) ys_[y] = PointIndex(y, dh, s.sh);
    }
    row_ = PickRow(s.rgba, mode_ == Point, key, opaque);
  }
  // Writes row y; `above` is row y - 1 as written (null for row 0).
  void Row(UINT y, uint32_t* dst, const uint32_t* above) const {
    const size_t srcPitch = size_t(s_.sw) * 4;
    switch (mode_) {
      case Same: row_(dst, s_.bytes + y * srcPitch, nullptr, dw_, keyValue_); return;
      case TopLeft: {
        UINT x = 0;
        if (y < s_.sh) {
          x = std::min(s_.sw, dw_);
          row_(dst, s_.bytes + y * srcPitch, nullptr, x, keyValue_);
        }
        std::fill(dst + x, dst + dw_, empty_);   // outside the picture
        return;
      }
      case Point:
        // An enlarged picture repeats rows: copy the one just made.
        if (above && ys_[y] == ys_[y - 1]) std::memcpy(dst, above, size_t(dw_) * 4);
        else row_(dst, s_.bytes + ys_[y] * srcPitch, xs_.get(), dw_, keyValue_);
        return;
    }
  }

 private:
  enum Mode { Same, TopLeft, Point };
  Source s_;
  UINT dw_;
  uint32_t keyValue_, empty_;
  Mode mode_;
  RowFn row_;
  std::unique_ptr<UINT[]> xs_, ys_;
};

// One row of the next mip level (dw = max(1, sw / 2) texels) from rows r0 and
// r1 of the level above (the same row when that level is one row high):
// texel 2x for POINT, the 2x2 box average otherwise. A row one texel wide
// reads its texel twice.
void HalfRow(const uint8_t* r0, const uint8_t* r1, UINT sw, uint32_t* d, UINT dw, bool point) {
  UINT x = 0;
  if (point) {
#if defined(__SSE2__)
    for (; x + 4 <= dw; x += 4) {
      const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(r0 + size_t(x) * 8));
      const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(r0 + size_t(x) * 8 + 16));
      _mm_storeu_ps(reinterpret_cast<float*>(d + x), _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    }
#endif
    for (; x < dw; x++) d[x] = Load32(r0 + size_t(x) * 8);
    return;
  }
  if (sw == 1) {
    d[0] = Average4(Load32(r0), Load32(r0), Load32(r1), Load32(r1));
    return;
  }
#if defined(__SSE2__)
  // Two texels out of four in each row: channels widened to 16 bits, the
  // four of each 2x2 block summed, (sum + 2) >> 2, narrowed back.
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (; x + 2 <= dw; x += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + size_t(x) * 8));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + size_t(x) * 8));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));   // texels 0, 1
    const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));   // texels 2, 3
    const __m128i sum = _mm_unpacklo_epi64(_mm_add_epi16(lo, _mm_srli_si128(lo, 8)), _mm_add_epi16(hi, _mm_srli_si128(hi, 8)));
    const __m128i avg = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(avg, avg));
  }
#endif
  for (; x < dw; x++) {
    const size_t a = size_t(x) * 8;
    d[x] = Average4(Load32(r0 + a), Load32(r0 + a + 4), Load32(r1 + a), Load32(r1 + a + 4));
  }
}

// The next mip level of 32-bit texels, dw = max(1, sw / 2) by dh likewise.
void HalfLevel(const uint8_t* src, size_t srcPitch, UINT sw, UINT sh, uint8_t* dst, size_t dstPitch, UINT dw, UINT dh,
               bool point) {
  const size_t dy = sh > 1 ? srcPitch : 0;
  for (UINT y = 0; y < dh; y++) {
    const uint8_t* r0 = src + size_t(y) * 2 * srcPitch;
    HalfRow(r0, r0 + dy, sw, reinterpret_cast<uint32_t*>(dst + y * dstPitch), dw, point);
  }
}

// Level 0 from the picture and, when `next` is given, level 1 along with it:
// each pair of rows goes down a level while it is still in the cache.
struct LevelOut {
  uint8_t* bits;
  size_t pitch;
  UINT w, h;
  uint32_t* row(UINT y) const { return reinterpret_cast<uint32_t*>(bits + y * pitch); }
};
void FillTopLevels(const Level0Rows& rows, const LevelOut& top, const LevelOut* next, bool point) {
  for (UINT y = 0; y < top.h; y++) {
    rows.Row(y, top.row(y), y ? top.row(y - 1) : nullptr);
    if (!next) continue;
    if (top.h == 1) {
      HalfRow(top.bits, top.bits, top.w, next->row(0), next->w, point);
    } else if ((y & 1) && y / 2 < next->h) {
      HalfRow(reinterpret_cast<const uint8_t*>(top.row(y - 1)), reinterpret_cast<const uint8_t*>(top.row(y)), top.w,
              next->row(y / 2), next->w, point);
    }
  }
}

bool PointMips(DWORD filter) { return (filter & 0xff) == D3DX_FILTER_POINT || (filter & 0xff) == D3DX_FILTER_NONE; }

// Stretches src (sw x sh) to dst (dw x dh): NONE and POINT pick texels as
// Level0Rows does, the other filters sample bilinearly.
void Stretch(const std::vector<uint32_t>& src, UINT sw, UINT sh, std::vector<uint32_t>& dst, UINT dw, UINT dh,
             DWORD filter) {
  const DWORD kind = filter & 0xff;
  if (sw == dw && sh == dh) {
    dst = src;
    return;
  }
  dst.resize(size_t(dw) * dh);
  if (kind == D3DX_FILTER_NONE || kind == D3DX_FILTER_POINT) {
    const Level0Rows rows(Source{reinterpret_cast<const uint8_t*>(src.data()), sw, sh, false}, kind, dw, dh, false, 0,
                          false);
    FillTopLevels(rows, LevelOut{reinterpret_cast<uint8_t*>(dst.data()), size_t(dw) * 4, dw, dh}, nullptr, false);
    return;
  }
  for (UINT y = 0; y < dh; y++) {
    float fy = (float(y) + 0.5f) * float(sh) / float(dh) - 0.5f;
    int y0 = std::clamp(int(std::floor(fy)), 0, int(sh) - 1), y1 = std::min(y0 + 1, int(sh) - 1);
    float ty = std::clamp(fy - float(y0), 0.0f, 1.0f);
    for (UINT x = 0; x < dw; x++) {
      float fx = (float(x) + 0.5f) * float(sw) / float(dw) - 0.5f;
      int x0 = std::clamp(int(std::floor(fx)), 0, int(sw) - 1), x1 = std::min(x0 + 1, int(sw) - 1);
      float tx = std::clamp(fx - float(x0), 0.0f, 1.0f);
      uint32_t c00 = src[size_t(y0) * sw + x0], c10 = src[size_t(y0) * sw + x1];
      uint32_t c01 = src[size_t(y1) * sw + x0], c11 = src[size_t(y1) * sw + x1];
      uint32_t out = 0;
      for (int s = 0; s < 32; s += 8) {
        float a = float((c00 >> s) & 0xff) * (1 - tx) + float((c10 >> s) & 0xff) * tx;
        float b = float((c01 >> s) & 0xff) * (1 - tx) + float((c11 >> s) & 0xff) * tx;
        out |= uint32_t(std::clamp(a * (1 - ty) + b * ty + 0.5f, 0.0f, 255.0f)) << s;
      }
      dst[size_t(y) * dw + x] = out;
    }
  }
}

// Next mip level of BGRA words (see HalfLevel).
void HalfSize(const std::vector<uint32_t>& src, UINT sw, UINT sh, std::vector<uint32_t>& dst, UINT dw, UINT dh,
              DWORD filter) {
  dst.resize(size_t(dw) * dh);
  HalfLevel(reinterpret_cast<const uint8_t*>(src.data()), size_t(sw) * 4, sw, sh,
            reinterpret_cast<uint8_t*>(dst.data()), size_t(dw) * 4, dw, dh, PointMips(filter));
}

// Writes BGRA words into a locked rectangle of the given format, one loop per
// format.
template <class T, class F>
void ConvertRect(const std::vector<uint32_t>& px, UINT w, UINT h, const D3DLOCKED_RECT& lr, F convert) {
  for (UINT y = 0; y < h; y++) {
    uint8_t* row = static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch);
    const uint32_t* s = px.data() + size_t(y) * w;
    for (UINT x = 0; x < w; x++) {
      const T v = convert(s[x]);
      std::memcpy(row + size_t(x) * sizeof(T), &v, sizeof(T));
    }
  }
}

uint32_t Luma(uint32_t c) { return (((c >> 16) & 0xff) * 77 + ((c >> 8) & 0xff) * 150 + (c & 0xff) * 29) >> 8; }

bool WritePixels(const std::vector<uint32_t>& px, UINT w, UINT h, D3DFORMAT fmt, const D3DLOCKED_RECT& lr) {
  switch (fmt) {
    case D3DFMT_A8R8G8B8:
      for (UINT y = 0; y < h; y++)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch), px.data() + size_t(y) * w,
                    size_t(w) * 4);
      return true;
    case D3DFMT_X8R8G8B8:
      ConvertRect<uint32_t>(px, w, h, lr, [](uint32_t c) { return c | 0xff000000u; });
      return true;
    case D3DFMT_R5G6B5:
      ConvertRect<uint16_t>(px, w, h, lr, [](uint32_t c) {
        return uint16_t((((c >> 19) & 0x1f) << 11) | (((c >> 10) & 0x3f) << 5) | ((c >> 3) & 0x1f));
      });
      return true;
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: {
      const bool opaque = fmt == D3DFMT_X1R5G5B5;
      ConvertRect<uint16_t>(px, w, h, lr, [opaque](uint32_t c) {
        return uint16_t(((opaque || (c >> 24) >= 128) ? 0x8000 : 0) | (((c >> 19) & 0x1f) << 10) |
                        (((c >> 11) & 0x1f) << 5) | ((c >> 3) & 0x1f));
      });
      return true;
    }
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: {
      const bool opaque = fmt == D3DFMT_X4R4G4B4;
      ConvertRect<uint16_t>(px, w, h, lr, [opaque](uint32_t c) {
        return uint16_t(((opaque ? 15u : c >> 28) << 12) | (((c >> 20) & 0xf) << 8) | (((c >> 12) & 0xf) << 4) |
                        ((c >> 4) & 0xf));
      });
      return true;
    }
    case D3DFMT_A8: ConvertRect<uint8_t>(px, w, h, lr, [](uint32_t c) { return uint8_t(c >> 24); }); return true;
    case D3DFMT_L8: ConvertRect<uint8_t>(px, w, h, lr, [](uint32_t c) { return uint8_t(Luma(c)); }); return true;
    case D3DFMT_A8L8:
      ConvertRect<uint16_t>(px, w, h, lr, [](uint32_t c) { return uint16_t(Luma(c) | ((c >> 24) << 8)); });
      return true;
    default: return false;
  }
}

// A whole file in one buffer sized from the file system (grown for files
// that do not tell their size), not cleared first: a picture file is read
// once, straight into it.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

constexpr size_t kMaxFileBytes = size_t(512) << 20;   // no picture of ours is that large

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File OpenFile(const char* path) {
  if (!path || !*path) return nullptr;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    // Names written on Windows may still carry backslashes.
    std::string alt(path);
    std::replace(alt.begin(), alt.end(), '\\', '/');
    if (alt != path) f = std::fopen(alt.c_str(), "rb");
  }
  return File(f);
}

// The rest of an open file.
bool ReadAll(FILE* f, FileBytes& out) {
  struct stat st {};
  size_t cap = 65536;
  // One byte more than the file says, so that its end shows without a second buffer.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    cap = std::min(size_t(st.st_size), kMaxFileBytes) + 1;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[cap]);
  size_t n = 0;
  bool ok = buf != nullptr;
  while (ok) {
    if (n == cap) {
      if (cap > kMaxFileBytes) {
        ok = false;
        break;
      }
      const size_t bigger = std::min(cap * 2, kMaxFileBytes + 1);
      std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bigger]);
      if (!grown) {
        ok = false;
        break;
      }
      std::memcpy(grown.get(), buf.get(), n);
      buf = std::move(grown);
      cap = bigger;
    }
    const size_t got = std::fread(buf.get() + n, 1, cap - n, f);
    if (got == 0) break;
    n += got;
  }
  if (std::ferror(f) || n > kMaxFileBytes) ok = false;
  if (!ok) return false;
  out.data = std::move(buf);
  out.size = n;
  return true;
}

bool ReadFileBytes(const char* path, FileBytes& out) {
  File f = OpenFile(path);
  return f && ReadAll(f.get(), out);
}

// Writes through a temporary file beside the target, renamed over it.
bool WriteAtomic(const char* path, const std::vector<uint8_t>& data) {
  if (!path || !*path) return false;
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok || std::rename(tmp.c_str(), path) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

void ToVector(void* ctx, void* data, int size) {
  auto* v = static_cast<std::vector<uint8_t>*>(ctx);
  v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> EncodeBMP(const std::vector<uint32_t>& px, UINT w, UINT h, bool alpha) {
  const UINT bpp = alpha ? 4 : 3;
  const UINT rowBytes = (w * bpp + 3) & ~3u;
  const uint32_t imageSize = rowBytes * h, fileSize = 54 + imageSize;
  std::vector<uint8_t> out(fileSize, 0);
  auto put16 = [&](size_t at, uint16_t v) { out[at] = uint8_t(v); out[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (8 * i)); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, fileSize);
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);            // bottom-up rows
  put16(26, 1);
  put16(28, uint16_t(bpp * 8));
  put32(34, imageSize);
  put32(38, 2835);
  put32(42, 2835);
  for (UINT y = 0; y < h; y++) {
    uint8_t* row = out.data() + 54 + size_t(h - 1 - y) * rowBytes;
    for (UINT x = 0; x < w; x++) {
      uint32_t c = px[size_t(y) * w + x];
      row[x * bpp] = uint8_t(c);
      row[x * bpp + 1] = uint8_t(c >> 8);
      row[x * bpp + 2] = uint8_t(c >> 16);
      if (alpha) row[x * bpp + 3] = uint8_t(c >> 24);
    }
  }
  return out;
}

HRESULT SavePixels(const char* path, D3DXIMAGE_FILEFORMAT fmt, const std::vector<uint32_t>& px, UINT w, UINT h,
                   bool alpha) {
  std::vector<uint8_t> out;
  if (fmt == D3DXIFF_BMP || fmt == D3DXIFF_DIB) {
    out = EncodeBMP(px, w, h, alpha);
  } else {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; i++) {
      rgba[i * 4] = uint8_t(px[i] >> 16);
      rgba[i * 4 + 1] = uint8_t(px[i] >> 8);
      rgba[i * 4 + 2] = uint8_t(px[i]);
      rgba[i * 4 + 3] = alpha ? uint8_t(px[i] >> 24) : 255;
    }
    int ok = 0;
    if (fmt == D3DXIFF_PNG) ok = stbi_write_png_to_func(ToVector, &out, int(w), int(h), 4, rgba.data(), int(w * 4));
    else if (fmt == D3DXIFF_JPG) ok = stbi_write_jpg_to_func(ToVector, &out, int(w), int(h), 4, rgba.data(), 90);
    else if (fmt == D3DXIFF_TGA) ok = stbi_write_tga_to_func(ToVector, &out, int(w), int(h), 4, rgba.data());
    else return D3DERR_INVALIDCALL;
    if (!ok) return E_FAIL;
  }
  return WriteAtomic(path, out) ? D3D_OK : E_FAIL;
}

}  // namespace

// ================================================================ decoding
namespace {

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// A decoded picture as its decoder left it: stb_image's RGBA bytes, or BGRA
// words from our DDS reader. Texture creation converts it straight into the
// texture, without a BGRA copy in between.
struct Picture {
  UINT width = 0, height = 0;
  std::unique_ptr<stbi_uc, StbFree> rgba;
  std::vector<uint32_t> bgra;
  std::vector<std::vector<uint32_t>> mips;   // levels 1.. of a DDS file
  D3DXIMAGE_INFO info{};
  Source source() const {
    return rgba ? Source{rgba.get(), width, height, true}
                : Source{reinterpret_cast<const uint8_t*>(bgra.data()), width, height, false};
  }
};

D3DFORMAT StbFileFormat(int comp, D3DXIMAGE_FILEFORMAT ff) {
  return comp == 4 ? D3DFMT_A8R8G8B8 : comp == 3 ? (ff == D3DXIFF_BMP ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8)
         : comp == 2 ? D3DFMT_A8L8 : D3DFMT_L8;
}

// The header's size before the pixels: a few bytes may claim a picture of gigabytes.
bool SizeAcceptable(int w, int h) { return w > 0 && h > 0 && uint64_t(w) * uint64_t(h) <= uint64_t(kMaxSide) * kMaxSide; }

// What stb_image returned, as a Picture.
bool TakeStb(stbi_uc* px, int w, int h, int comp, D3DXIMAGE_FILEFORMAT ff, Picture& pic) {
  pic.rgba.reset(px);
  if (!px || w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
  pic.width = UINT(w);
  pic.height = UINT(h);
  pic.info = D3DXIMAGE_INFO{pic.width, pic.height, 1, 1, StbFileFormat(comp, ff), D3DRTYPE_TEXTURE, ff};
  return true;
}

// Why the last decode on this thread failed, when the file was of a kind we
// do not read (not when it was merely damaged).
thread_local std::string g_lastRefusal;

// Our own readers' result as a Picture.
bool TakeDecoded(DecodedPicture& d, D3DXIMAGE_FILEFORMAT ff, Picture& pic) {
  pic.width = d.width;
  pic.height = d.height;
  pic.bgra = std::move(d.bgra);
  pic.mips = std::move(d.mips);
  pic.info = D3DXIMAGE_INFO{pic.width, pic.height, 1, UINT(1 + pic.mips.size()), d.fileFormat, D3DRTYPE_TEXTURE, ff};
  return pic.width && pic.height && pic.bgra.size() == size_t(pic.width) * pic.height;
}

bool Decode(const void* data, size_t size, Picture& pic) {
  g_lastRefusal.clear();
  if (!data || size == 0 || size > 0x7fffffff) return false;
  const auto* d = static_cast<const uint8_t*>(data);
  const D3DXIMAGE_FILEFORMAT ff = Sniff(d, size);
  if (ff == D3DXIFF_DDS || ff == D3DXIFF_BMP || ff == D3DXIFF_JPG) {
    DecodedPicture dec;
    const bool ok = ff == D3DXIFF_DDS   ? Dds_Decode(d, size, dec, false, &g_lastRefusal)
                    : ff == D3DXIFF_BMP ? Bmp_Decode(d, size, dec, false, &g_lastRefusal)
                                        : Jpeg_Decode(d, size, dec, false, &g_lastRefusal);
    return ok && TakeDecoded(dec, ff, pic);
  }
  if (!Jpeg_HuffmanTablesSafe(d, size)) return false;   // stb reads JPEG whatever the name says
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(d, int(size), &w, &h, &comp) || !SizeAcceptable(w, h)) return false;
  stbi_uc* px = stbi_load_from_memory(d, int(size), &w, &h, &comp, 4);
  if (!TakeStb(px, w, h, comp, ff, pic)) return false;
  if (ff == D3DXIFF_TGA) Tga_ApplyRightToLeft(d, size, pic.rgba.get(), pic.width, pic.height);
  return true;
}

// A picture file. PNG is read by stb_image through stdio, as its own file
// loader does: the data comes in blocks, and no copy of the file sits beside
// the decoder's several buffers of the whole picture. (With one, a large
// load grows the heap past what the allocator keeps, and every load pays
// page faults for it.) The others are read whole first and decoded from
// memory (Decode): stb_image takes BMP pixels byte by byte, much faster from
// memory, and a JPEG file is small beside its picture.
HRESULT DecodeFile(const char* path, Picture& pic) {
  File f = OpenFile(path);
  if (!f) return D3DERR_NOTFOUND;
  uint8_t head[8];
  const size_t n = std::fread(head, 1, sizeof head, f.get());
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return D3DXERR_INVALIDDATA;
  if (n == 0) return D3DXERR_INVALIDDATA;
  const D3DXIMAGE_FILEFORMAT ff = Sniff(head, n);
  g_lastRefusal.clear();
  if (ff == D3DXIFF_PNG) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_file(f.get(), &w, &h, &comp) || !SizeAcceptable(w, h)) return D3DXERR_INVALIDDATA;
    stbi_uc* px = stbi_load_from_file(f.get(), &w, &h, &comp, 4);
    return TakeStb(px, w, h, comp, ff, pic) ? D3D_OK : D3DXERR_INVALIDDATA;
  }
  FileBytes bytes;
  if (!ReadAll(f.get(), bytes)) return D3DERR_NOTFOUND;
  f.reset();
  // The file's bytes go as soon as they are decoded, before the texture's
  // levels are made: the memory is then free for those.
  return bytes.size > 0 && Decode(bytes.data.get(), bytes.size, pic) ? D3D_OK : D3DXERR_INVALIDDATA;
}

// The picture as BGRA words, the colour key (when not 0) turned into
// transparent black.
void ToBGRA(Picture& pic, std::vector<uint32_t>& out, uint32_t colorKey) {
  const size_t n = size_t(pic.width) * pic.height;
  if (pic.rgba) {
    out.resize(n);
    const RowFn row = PickRow(true, false, colorKey != 0, false);
    row(out.data(), pic.rgba.get(), nullptr, UINT(n), colorKey);
    return;
  }
  out = std::move(pic.bgra);
  if (colorKey != 0) {
    const RowFn row = PickRow(false, false, true, false);
    row(out.data(), reinterpret_cast<const uint8_t*>(out.data()), nullptr, UINT(n), colorKey);
  }
}

}  // namespace

const char* D3DX_LastRefusal() { return g_lastRefusal.c_str(); }

bool D3DX_DecodePicture(const void* data, size_t size, std::vector<uint32_t>& bgra, UINT& width, UINT& height,
                        D3DXIMAGE_INFO* info) {
  try {
    Picture pic;
    if (!Decode(data, size, pic)) return false;
    ToBGRA(pic, bgra, 0);
    width = pic.width;
    height = pic.height;
    if (info) *info = pic.info;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info) {
  if (!data || size == 0 || !info) return D3DERR_INVALIDCALL;
  const auto* d = static_cast<const uint8_t*>(data);
  const D3DXIMAGE_FILEFORMAT ff = Sniff(d, size);
  UINT w = 0, h = 0;
  D3DFORMAT fmt = D3DFMT_UNKNOWN;
  if (ff == D3DXIFF_DDS || ff == D3DXIFF_BMP || ff == D3DXIFF_JPG) {
    DecodedPicture dec;
    const bool ok = ff == D3DXIFF_DDS   ? Dds_Decode(d, size, dec, true)
                    : ff == D3DXIFF_BMP ? Bmp_Decode(d, size, dec, true)
                                        : Jpeg_Decode(d, size, dec, true);
    if (!ok) return D3DXERR_INVALIDDATA;
    w = dec.width;
    h = dec.height;
    fmt = dec.fileFormat;
  } else {
    int iw = 0, ih = 0, comp = 0;
    if (!Jpeg_HuffmanTablesSafe(d, size)) return D3DXERR_INVALIDDATA;
    if (!stbi_info_from_memory(d, int(size), &iw, &ih, &comp) || iw <= 0 || ih <= 0) return D3DXERR_INVALIDDATA;
    w = UINT(iw);
    h = UINT(ih);
    fmt = comp == 4 ? D3DFMT_A8R8G8B8 : comp == 3 ? (ff == D3DXIFF_BMP ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8)
          : comp == 2 ? D3DFMT_A8L8 : D3DFMT_L8;
  }
  *info = D3DXIMAGE_INFO{w, h, 1, 1, fmt, D3DRTYPE_TEXTURE, ff};
  return D3D_OK;
}

HRESULT D3DXGetImageInfoFromFileA(const char* path, D3DXIMAGE_INFO* info) {
  FileBytes bytes;
  if (!info) return D3DERR_INVALIDCALL;
  if (!ReadFileBytes(path, bytes)) return D3DERR_NOTFOUND;
  return D3DXGetImageInfoFromFileInMemory(bytes.data.get(), UINT(bytes.size), info);
}

// ================================================================ creation
HRESULT D3DXCreateTexture(IDirect3DDevice9* dev, UINT w, UINT h, UINT mips, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                          IDirect3DTexture9** out) {
  if (!dev || !out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (w == 0 || w == D3DX_DEFAULT) w = 256;
  if (h == 0 || h == D3DX_DEFAULT) h = 256;
  w = std::min(w, kMaxSide);
  h = std::min(h, kMaxSide);
  if (mips == D3DX_DEFAULT) mips = 0;
  if (fmt == D3DFMT_UNKNOWN) fmt = D3DFMT_A8R8G8B8;
  return dev->CreateTexture(w, h, mips, usage, fmt, pool, out, nullptr);
}

namespace {

// Whether level 0 is made by picking texels of the picture (no filter that
// mixes them) into 32-bit texels: then it comes straight from the decoder's
// pixels, level 1 along with it.
bool DirectFill(const Picture& pic, UINT tw, UINT th, D3DFORMAT format, DWORD filter) {
  const DWORD kind = filter & 0xff;
  return (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8) &&
         ((pic.width == tw && pic.height == th) || kind == D3DX_FILTER_NONE || kind == D3DX_FILTER_POINT);
}

// Writes every level of `tex` from the picture. `inPlace`: level 0's CPU copy
// is stb_image's own buffer (D3D9_CreateTextureUncleared took it), converted
// where it lies. Each further level comes from the one above it, level 1
// along with level 0; formats other than 32-bit texels, and stretches that
// mix texels, go through BGRA words and a conversion per level.
bool FillTexture(IDirect3DTexture9* tex, Picture& pic, D3DFORMAT format, DWORD filter, DWORD mipFilter,
                 D3DCOLOR colorKey, bool inPlace) {
  const UINT levels = tex->GetLevelCount();
  D3DSURFACE_DESC desc{};
  if (FAILED(tex->GetLevelDesc(0, &desc))) return false;
  const UINT tw = desc.Width, th = desc.Height;
  if (DirectFill(pic, tw, th, format, filter)) {
    const bool point = PointMips(mipFilter);
    D3DLOCKED_RECT lr{};
    if (FAILED(tex->LockRect(0, &lr, nullptr, 0))) return false;
    const LevelOut top{static_cast<uint8_t*>(lr.pBits), size_t(lr.Pitch), tw, th};
    const Source src = inPlace ? Source{top.bits, tw, th, true} : pic.source();
    const Level0Rows rows(src, filter & 0xff, tw, th, colorKey != 0, colorKey, format == D3DFMT_X8R8G8B8);
    LevelOut above{};
    if (levels > 1) {
      if (FAILED(tex->GetLevelDesc(1, &desc)) || FAILED(tex->LockRect(1, &lr, nullptr, 0))) {
        tex->UnlockRect(0);
        return false;
      }
      above = LevelOut{static_cast<uint8_t*>(lr.pBits), size_t(lr.Pitch), desc.Width, desc.Height};
    }
    FillTopLevels(rows, top, levels > 1 ? &above : nullptr, point);
    tex->UnlockRect(0);
    for (UINT l = 2; l < levels; l++) {
      if (FAILED(tex->GetLevelDesc(l, &desc)) || FAILED(tex->LockRect(l, &lr, nullptr, 0))) {
        tex->UnlockRect(l - 1);
        return false;
      }
      const LevelOut cur{static_cast<uint8_t*>(lr.pBits), size_t(lr.Pitch), desc.Width, desc.Height};
      HalfLevel(above.bits, above.pitch, above.w, above.h, cur.bits, cur.pitch, cur.w, cur.h, point);
      tex->UnlockRect(l - 1);
      above = cur;
    }
    if (levels > 1) tex->UnlockRect(levels - 1);
    return true;
  }

  // The colour key (alpha included) becomes transparent black before any filtering.
  std::vector<uint32_t> src, level, next;
  ToBGRA(pic, src, colorKey);
  Stretch(src, pic.width, pic.height, level, tw, th, filter);
  UINT lw = tw, lh = th;
  for (UINT l = 0; l < levels; l++) {
    if (l > 0) {
      const UINT nw = std::max(1u, lw / 2), nh = std::max(1u, lh / 2);
      HalfSize(level, lw, lh, next, nw, nh, mipFilter);
      level.swap(next);
      lw = nw;
      lh = nh;
    }
    D3DLOCKED_RECT lr;
    if (FAILED(tex->LockRect(l, &lr, nullptr, 0))) return false;
    const bool ok = WritePixels(level, lw, lh, format, lr);
    tex->UnlockRect(l);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

namespace {

// A DDS file's own mip levels replace the made ones when the texture has the
// file's size (no stretch, so level n of both is the same size); levels
// below the file's last are made from it.
bool FileMipLevels(IDirect3DTexture9* tex, const Picture& pic, D3DFORMAT format, DWORD mipFilter, D3DCOLOR colorKey) {
  const UINT levels = tex->GetLevelCount();
  if (pic.mips.empty() || levels < 2) return true;
  D3DSURFACE_DESC desc{};
  if (FAILED(tex->GetLevelDesc(0, &desc)) || desc.Width != pic.width || desc.Height != pic.height) return true;
  UINT l = 1;
  for (; l < levels && l <= pic.mips.size(); ++l) {
    if (FAILED(tex->GetLevelDesc(l, &desc))) return false;
    std::vector<uint32_t> level = pic.mips[l - 1];
    if (level.size() != size_t(desc.Width) * desc.Height) return false;
    if (colorKey != 0)
      for (uint32_t& t : level) t = t == colorKey ? 0u : t;
    D3DLOCKED_RECT lr{};
    if (FAILED(tex->LockRect(l, &lr, nullptr, 0))) return false;
    const bool ok = WritePixels(level, desc.Width, desc.Height, format, lr);
    tex->UnlockRect(l);
    if (!ok) return false;
  }
  if (l < levels && l >= 2) return SUCCEEDED(D3DXFilterTexture(tex, nullptr, l - 1, mipFilter));
  return true;
}

// A texture made from a decoded picture, with the arguments of
// D3DXCreateTextureFromFileInMemoryEx.
HRESULT TextureFromPicture(IDirect3DDevice9* dev, Picture& pic, UINT width, UINT height, UINT mipLevels, DWORD usage,
                           D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                           D3DXIMAGE_INFO* srcInfo, IDirect3DTexture9** out) {
  // Size: the picture's rounded up to powers of two unless told otherwise.
  auto pick = [](UINT asked, UINT picture) -> UINT {
    if (asked == 0 || asked == D3DX_DEFAULT) return NextPow2(picture);
    if (asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE) return std::min(picture, kMaxSide);
    return std::min(asked, kMaxSide);
  };
  const UINT tw = pick(width, pic.width), th = pick(height, pic.height);
  UINT levels = 1;
  for (UINT s = std::max(tw, th); s > 1; s /= 2) levels++;
  if (mipLevels == D3DX_FROM_FILE) levels = 1;
  else if (mipLevels != 0 && mipLevels != D3DX_DEFAULT) levels = std::min(levels, mipLevels);
  if (format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE) format = D3DFMT_A8R8G8B8;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE;
  if (mipFilter == D3DX_DEFAULT) mipFilter = D3DX_FILTER_BOX;

  IDirect3DTexture9* tex = nullptr;
  try {
    // Every texel of every level is written below: the texture need not be
    // cleared first. A picture of the texture's own size lends stb_image's
    // buffer as level 0, converted in place: no copy of 16 MB for 2048 x 2048.
    bool inPlace = pic.rgba && pic.width == tw && pic.height == th && DirectFill(pic, tw, th, format, filter);
    HRESULT hr = D3D9_CreateTextureUncleared(dev, tw, th, levels, usage, format, pool, &tex,
                                             inPlace ? pic.rgba.get() : nullptr);
    if (SUCCEEDED(hr) && inPlace) {
      pic.rgba.release();   // the texture's now
    } else if (FAILED(hr) && inPlace) {
      inPlace = false;      // a texture without a CPU copy: the ordinary road (and its failure)
      hr = D3D9_CreateTextureUncleared(dev, tw, th, levels, usage, format, pool, &tex);
    }
    if (FAILED(hr)) return hr;
    if (!FillTexture(tex, pic, format, filter, mipFilter, colorKey, inPlace) ||
        !FileMipLevels(tex, pic, format, mipFilter, colorKey)) {
      tex->Release();
      return D3DERR_INVALIDCALL;
    }
  } catch (const std::bad_alloc&) {
    if (tex) tex->Release();
    return E_OUTOFMEMORY;
  }
  if (srcInfo) *srcInfo = pic.info;
  *out = tex;
  return D3D_OK;
}

}  // namespace

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* dev, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                            PALETTEENTRY*, IDirect3DTexture9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!dev || !data || size == 0) return D3DERR_INVALIDCALL;
  Picture pic;
  try {
    if (!Decode(data, size, pic)) return D3DXERR_INVALIDDATA;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return TextureFromPicture(dev, pic, width, height, mipLevels, usage, format, pool, filter, mipFilter, colorKey,
                            srcInfo, out);
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* dev, const void* data, UINT size, IDirect3DTexture9** out) {
  return D3DXCreateTextureFromFileInMemoryEx(dev, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                             nullptr, out);
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* dev, const char* path, UINT width, UINT height, UINT mipLevels,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                     D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY*,
                                     IDirect3DTexture9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!dev || !path) return D3DERR_INVALIDCALL;
  Picture pic;
  try {
    const HRESULT hr = DecodeFile(path, pic);
    if (FAILED(hr)) return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return TextureFromPicture(dev, pic, width, height, mipLevels, usage, format, pool, filter, mipFilter, colorKey,
                            srcInfo, out);
}

HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* dev, const char* path, IDirect3DTexture9** out) {
  return D3DXCreateTextureFromFileExA(dev, path, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_UNKNOWN,
                                      D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, out);
}

HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* base, const PALETTEENTRY*, UINT srcLevel, DWORD filter) {
  if (!base || base->GetType() != D3DRTYPE_TEXTURE) return D3DERR_INVALIDCALL;
  auto* tex = static_cast<IDirect3DTexture9*>(base);
  if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_BOX;
  const UINT levels = tex->GetLevelCount();
  if (srcLevel >= levels) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC desc;
  tex->GetLevelDesc(srcLevel, &desc);
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> cur(size_t(desc.Width) * desc.Height);
  D3DLOCKED_RECT lr;
  if (FAILED(tex->LockRect(srcLevel, &lr, nullptr, D3DLOCK_READONLY))) return D3DERR_INVALIDCALL;
  for (UINT y = 0; y < desc.Height; y++)
    std::memcpy(&cur[size_t(y) * desc.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, desc.Width * 4);
  tex->UnlockRect(srcLevel);
  UINT w = desc.Width, h = desc.Height;
  for (UINT l = srcLevel + 1; l < levels; l++) {
    UINT nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
    std::vector<uint32_t> next;
    HalfSize(cur, w, h, next, nw, nh, filter);
    cur.swap(next);
    w = nw;
    h = nh;
    if (FAILED(tex->LockRect(l, &lr, nullptr, 0))) return D3DERR_INVALIDCALL;
    WritePixels(cur, w, h, desc.Format, lr);
    tex->UnlockRect(l);
  }
  return D3D_OK;
}

// ================================================================ saving
HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT fmt, IDirect3DSurface9* surface,
                               const PALETTEENTRY*, const RECT* rect) {
  if (!path || !surface) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  HRESULT hr = D3D9_ReadSurfacePixels(surface, px, w, h);
  if (FAILED(hr)) return hr;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > LONG(w) || rect->bottom > LONG(h) ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    UINT cw = UINT(rect->right - rect->left), ch = UINT(rect->bottom - rect->top);
    std::vector<uint32_t> crop(size_t(cw) * ch);
    for (UINT y = 0; y < ch; y++)
      std::memcpy(&crop[size_t(y) * cw], &px[size_t(rect->top + LONG(y)) * w + size_t(rect->left)], cw * 4);
    px.swap(crop);
    w = cw;
    h = ch;
  }
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  return SavePixels(path, fmt, px, w, h, D3D9_FormatAlphaBits(desc.Format) > 0);
}

HRESULT D3DXSaveTextureToFileA(const char* path, D3DXIMAGE_FILEFORMAT fmt, IDirect3DBaseTexture9* base,
                               const PALETTEENTRY* palette) {
  if (!path || !base) return D3DERR_INVALIDCALL;
  IDirect3DSurface9* s = nullptr;
  HRESULT hr;
  if (base->GetType() == D3DRTYPE_TEXTURE)
    hr = static_cast<IDirect3DTexture9*>(base)->GetSurfaceLevel(0, &s);
  else if (base->GetType() == D3DRTYPE_CUBETEXTURE)
    hr = static_cast<IDirect3DCubeTexture9*>(base)->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &s);
  else
    return D3DERR_INVALIDCALL;
  if (FAILED(hr) || !s) return D3DERR_INVALIDCALL;
  hr = D3DXSaveSurfaceToFileA(path, fmt, s, palette, nullptr);
  s->Release();
  return hr;
}

bool D3DX_SavePixelsPNG(const char* path, const std::vector<uint32_t>& bgra, UINT w, UINT h) {
  if (w == 0 || h == 0 || bgra.size() < size_t(w) * h) return false;
  return SUCCEEDED(SavePixels(path, D3DXIFF_PNG, bgra, w, h, false));
}

bool D3DX_SavePixelsBMP(const char* path, const std::vector<uint32_t>& bgra, UINT w, UINT h) {
  if (w == 0 || h == 0 || bgra.size() < size_t(w) * h) return false;
  return SUCCEEDED(SavePixels(path, D3DXIFF_BMP, bgra, w, h, false));
}

bool D3DX_EncodePixelsJPEG(const uint32_t* bgra, UINT w, UINT h, int quality, std::vector<uint8_t>& out) {
  out.clear();
  if (!bgra || w == 0 || h == 0) return false;
  // stb's JPEG writer takes RGB bytes; alpha has no place in a JPEG.
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < size_t(w) * h; i++) {
    rgb[i * 3] = uint8_t(bgra[i] >> 16);
    rgb[i * 3 + 1] = uint8_t(bgra[i] >> 8);
    rgb[i * 3 + 2] = uint8_t(bgra[i]);
  }
  return stbi_write_jpg_to_func(ToVector, &out, int(w), int(h), 3, rgb.data(), quality) != 0 && !out.empty();
}
