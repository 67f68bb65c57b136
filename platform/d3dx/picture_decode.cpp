// BMP, DDS and JPEG decoding, and TGA's right-to-left origin. See
// picture_decode.h.
//
// BMP and DDS are ours: stb_image refuses BMP files with V4/V5 headers and
// bit fields, RLE compression and several palette layouts that Windows
// programs write every day, and reads no compressed DDS at all. Headers are
// read through the bounded reader; pixel rows are checked against the file
// once per row and then read directly, which keeps a 2048 x 2048 picture at
// memory speed.
//
// JPEG goes through libjpeg-turbo: files with stray bytes between segments
// or a cut last segment are common (exporters and old cameras write them),
// and libjpeg's answer for those (skip the bytes, end the picture where the
// data ends) is the one every program that shows such files gives.
#include "d3dx/picture_decode.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "binary_reader.h"

namespace {

bool SizeOk(uint64_t w, uint64_t h) {
  return w > 0 && h > 0 && w <= kPictureMaxSide && h <= kPictureMaxSide && w * h <= kPictureMaxTexels;
}

// One channel described by a bit mask, widened to 8 bits.
struct MaskChannel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit MaskChannel(uint32_t m = 0) : mask(m) {
    if (!m) return;
    while (!(m & 1)) {
      m >>= 1;
      ++shift;
    }
    max = m;
  }
  uint32_t operator()(uint32_t v) const {
    if (!max) return 0;
    const uint64_t c = (v & mask) >> shift;
    return uint32_t((c * 255 + max / 2) / max);
  }
};

struct Masks {
  MaskChannel r, g, b, a;
  bool alpha = false;
  uint32_t Texel(uint32_t v) const { return (alpha ? a(v) : 255u) << 24 | r(v) << 16 | g(v) << 8 | b(v); }
};

uint32_t Opaque(uint8_t r, uint8_t g, uint8_t b) { return 0xff000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// ======================================================================= BMP

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// Pixels decoded by RLE: a buffer of palette indexes, rows from the bottom as
// the file gives them. Pixels the file skips (delta codes, early line ends)
// keep index 0.
void DecodeRle(const uint8_t* d, size_t n, size_t at, bool four, UINT w, UINT h, std::vector<uint8_t>& idx) {
  idx.assign(size_t(w) * h, 0);
  size_t x = 0, y = 0;
  auto put = [&](uint8_t v) {
    if (x < w && y < h) idx[y * w + x] = v;
    ++x;
  };
  while (at + 1 < n && y < h) {
    const uint8_t count = d[at], value = d[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i) put(four ? uint8_t(i & 1 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {   // end of line
      x = 0;
      ++y;
    } else if (value == 1) {   // end of picture
      break;
    } else if (value == 2) {   // delta
      if (at + 1 >= n) break;
      x += d[at];
      y += d[at + 1];
      at += 2;
    } else {   // a run of literal pixels, padded to a whole 16-bit word
      const size_t bytes = four ? (size_t(value) + 1) / 2 : value;
      if (at + bytes > n) break;
      for (int i = 0; i < value; ++i) put(four ? uint8_t(i & 1 ? d[at + i / 2] & 15 : d[at + i / 2] >> 4) : d[at + i]);
      at += bytes + (bytes & 1);
    }
  }
}

}  // namespace

bool Bmp_Decode(const uint8_t* d, size_t n, DecodedPicture& out, bool headerOnly, std::string* why) {
  if (n < 26 || d[0] != 'B' || d[1] != 'M') return false;
  BinaryReader r(d, n);
  r.skip(10);
  const uint32_t offBits = r.u32();
  const uint32_t headerSize = r.u32();
  int64_t w = 0, h = 0;
  uint32_t bpp = 0, compression = BI_RGB, colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  const bool core = headerSize == 12;
  if (core) {
    w = r.u16();
    h = r.i16();
    r.u16();
    bpp = r.u16();
  } else if (headerSize >= 16 && headerSize <= 1024) {
    w = r.i32();
    h = r.i32();
    r.u16();
    bpp = r.u16();
    if (headerSize >= 40) {
      compression = r.u32();
      r.skip(12);   // image size, resolution
      colorsUsed = r.u32();
      r.u32();
    }
    if (headerSize >= 52) {   // V2 and later carry the masks inside the header
      masks[0] = r.u32();
      masks[1] = r.u32();
      masks[2] = r.u32();
    }
    if (headerSize >= 56) masks[3] = r.u32();
  } else {
    return false;
  }
  if (!r.ok()) return false;
  if (headerSize == 64 && compression >= 3 && compression <= 4) {
    if (why) *why = "OS/2 BMP compression";
    return false;
  }
  const bool topDown = h < 0;
  if (h < 0) h = -h;
  if (!SizeOk(uint64_t(std::max<int64_t>(w, 0)), uint64_t(h))) return false;
  const UINT width = UINT(w), height = UINT(h);

  // Where the palette starts: after the header, and after the three or four
  // masks that an INFO header (40 bytes) keeps outside itself.
  size_t palette = 14 + size_t(headerSize);
  if (headerSize == 40 && (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS)) {
    const size_t count = compression == BI_ALPHABITFIELDS ? 4 : 3;
    if (palette + count * 4 > n) return false;
    for (size_t i = 0; i < count; ++i) masks[i] = Le32(d + palette + i * 4);
    palette += count * 4;
  }

  bool supported = false;
  switch (compression) {
    case BI_RGB: supported = bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; break;
    case BI_RLE8: supported = bpp == 8; break;
    case BI_RLE4: supported = bpp == 4; break;
    case BI_BITFIELDS: case BI_ALPHABITFIELDS: supported = bpp == 16 || bpp == 32; break;
    default: break;
  }
  if (!supported) {
    if (why) *why = "BMP compression " + std::to_string(compression) + " at " + std::to_string(bpp) + " bits";
    return false;
  }

  // Masks: the header's for bit fields; 5-5-5 and 8-8-8 otherwise. Plain
  // 32-bit pixels carry no alpha (X8R8G8B8), whatever the fourth byte holds.
  Masks m;
  if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
    if (!masks[0] && !masks[1] && !masks[2]) return false;
    m.r = MaskChannel(masks[0]);
    m.g = MaskChannel(masks[1]);
    m.b = MaskChannel(masks[2]);
    m.a = MaskChannel(masks[3]);
    m.alpha = masks[3] != 0;
  } else if (bpp == 16) {
    m.r = MaskChannel(0x7c00);
    m.g = MaskChannel(0x03e0);
    m.b = MaskChannel(0x001f);
  }
  if (bpp <= 8) out.fileFormat = D3DFMT_P8;
  else if (bpp == 16) out.fileFormat = m.alpha ? (masks[3] == 0x8000 ? D3DFMT_A1R5G5B5 : D3DFMT_A4R4G4B4)
                                       : masks[1] == 0x07e0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
  else if (bpp == 24) out.fileFormat = D3DFMT_R8G8B8;
  else out.fileFormat = m.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  out.width = width;
  out.height = height;

  // The palette: as many entries as the header says (any number up to 256),
  // else as many as the pixel size can index, but never past the pixels'
  // own offset when that offset is given.
  uint32_t colors[256];
  std::fill(std::begin(colors), std::end(colors), 0xff000000u);
  size_t paletteCount = 0;
  const size_t entry = core ? 3 : 4;
  if (bpp <= 8) {
    paletteCount = colorsUsed ? std::min<size_t>(colorsUsed, 256) : size_t(1) << bpp;
    if (offBits >= palette && offBits <= n) paletteCount = std::min(paletteCount, (offBits - palette) / entry);
    paletteCount = std::min(paletteCount, (n - std::min(n, palette)) / entry);
    for (size_t i = 0; i < paletteCount; ++i) {
      const uint8_t* e = d + palette + i * entry;
      colors[i] = Opaque(e[2], e[1], e[0]);
    }
  }
  // The pixels start at the file's offset when it points past the palette
  // (a gap there is allowed); a zero or short offset means right after it.
  size_t pixels = palette + paletteCount * entry;
  if (offBits >= pixels && offBits < n) pixels = offBits;
  if (pixels >= n) return false;
  if (headerOnly) return true;

  const uint8_t* src = d + pixels;
  const size_t left = n - pixels;
  out.bgra.resize(size_t(width) * height);
  auto dstRow = [&](UINT fileRow) { return out.bgra.data() + size_t(topDown ? fileRow : height - 1 - fileRow) * width; };

  if (compression == BI_RLE8 || compression == BI_RLE4) {
    // A few bytes can describe a huge empty picture; a real RLE file holds
    // at most a few hundred pixels per byte.
    if (uint64_t(width) * height > uint64_t(left) * 512 + 65536) return false;
    std::vector<uint8_t> idx;
    DecodeRle(d, n, pixels, compression == BI_RLE4, width, height, idx);
    for (UINT y = 0; y < height; ++y) {
      uint32_t* row = dstRow(y);
      const uint8_t* ir = idx.data() + size_t(y) * width;
      for (UINT x = 0; x < width; ++x) row[x] = colors[ir[x]];
    }
    return true;
  }

  const size_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
  const size_t rowBytes = (uint64_t(width) * bpp + 7) / 8;
  // The last row need not carry its padding.
  if (stride * (height - 1) + rowBytes > left) return false;
  for (UINT y = 0; y < height; ++y) {
    const uint8_t* s = src + size_t(y) * stride;
    uint32_t* row = dstRow(y);
    switch (bpp) {
      case 1: case 2: case 4: case 8: {
        const unsigned perByte = 8 / bpp, mask = (1u << bpp) - 1;
        for (UINT x = 0; x < width; ++x) {
          const unsigned shift = 8 - bpp * (x % perByte + 1);
          row[x] = colors[(s[x / perByte] >> shift) & mask];
        }
        break;
      }
      case 16:
        for (UINT x = 0; x < width; ++x) row[x] = m.Texel(Le16(s + size_t(x) * 2));
        break;
      case 24:
        for (UINT x = 0; x < width; ++x, s += 3) row[x] = Opaque(s[2], s[1], s[0]);
        break;
      case 32:
        if (compression == BI_RGB) {
          for (UINT x = 0; x < width; ++x, s += 4) row[x] = Le32(s) | 0xff000000u;
        } else {
          for (UINT x = 0; x < width; ++x, s += 4) row[x] = m.Texel(Le32(s));
        }
        break;
    }
  }
  return true;
}

// ======================================================================= DDS

namespace {

enum : uint32_t {
  DDSD_MIPMAPCOUNT = 0x20000,
  DDPF_ALPHAPIXELS = 0x1,
  DDPF_ALPHA = 0x2,
  DDPF_FOURCC = 0x4,
  DDPF_RGB = 0x40,
  DDPF_LUMINANCE = 0x20000,
  DDSCAPS2_VOLUME = 0x200000,
};

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

uint32_t Expand565(uint32_t c) {
  const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  return 0xff000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
}

// The colour half of a block: two 5-6-5 end points and sixteen 2-bit
// indexes. DXT1 with c0 <= c1 has three colours and transparent black.
void ColourBlock(const uint8_t* b, bool dxt1, uint32_t out[16]) {
  const uint32_t c0 = Le16(b), c1 = Le16(b + 2), bits = Le32(b + 4);
  uint32_t p[4];
  p[0] = Expand565(c0);
  p[1] = Expand565(c1);
  auto mix = [&](int w0, int w1, int div) {
    uint32_t v = 0xff000000u;
    for (int s = 0; s < 24; s += 8)
      v |= ((((p[0] >> s) & 0xff) * w0 + ((p[1] >> s) & 0xff) * w1) / div) << s;
    return v;
  };
  if (!dxt1 || c0 > c1) {
    p[2] = mix(2, 1, 3);
    p[3] = mix(1, 2, 3);
  } else {
    p[2] = mix(1, 1, 2);
    p[3] = 0;
  }
  for (int i = 0; i < 16; ++i) out[i] = p[(bits >> (2 * i)) & 3];
}

void DecodeBlock(const uint8_t* b, int kind, uint32_t out[16]) {
  if (kind == 1) {
    ColourBlock(b, true, out);
    return;
  }
  ColourBlock(b + 8, false, out);
  uint32_t alpha[16];
  if (kind == 3) {
    for (int i = 0; i < 16; ++i) alpha[i] = ((b[i / 2] >> (4 * (i & 1))) & 15) * 17;
  } else {
    const uint32_t a0 = b[0], a1 = b[1];
    uint32_t a[8] = {a0, a1};
    if (a0 > a1) {
      for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
      for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a0 + i * a1) / 5;
      a[6] = 0;
      a[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) alpha[i] = a[(bits >> (3 * i)) & 7];
  }
  for (int i = 0; i < 16; ++i) out[i] = (out[i] & 0xffffffu) | alpha[i] << 24;
}

struct DdsLayout {
  int block = 0;         // 1, 3 or 5 for DXT; 0 for uncompressed
  uint32_t bits = 0;     // bits per texel, uncompressed
  Masks masks;
  bool luminance = false;
  D3DFORMAT format = D3DFMT_UNKNOWN;
};

size_t LevelBytes(const DdsLayout& l, UINT w, UINT h) {
  if (l.block) return size_t(std::max(1u, (w + 3) / 4)) * std::max(1u, (h + 3) / 4) * (l.block == 1 ? 8 : 16);
  return size_t((uint64_t(w) * l.bits + 7) / 8) * h;
}

void DecodeLevel(const uint8_t* s, const DdsLayout& l, UINT w, UINT h, std::vector<uint32_t>& out) {
  out.resize(size_t(w) * h);
  if (l.block) {
    const size_t bytes = l.block == 1 ? 8 : 16;
    const UINT bw = std::max(1u, (w + 3) / 4), bh = std::max(1u, (h + 3) / 4);
    uint32_t texels[16];
    for (UINT by = 0; by < bh; ++by)
      for (UINT bx = 0; bx < bw; ++bx, s += bytes) {
        DecodeBlock(s, l.block, texels);
        for (UINT y = 0; y < 4 && by * 4 + y < h; ++y) {
          const UINT n = std::min(4u, w - bx * 4);
          std::memcpy(&out[size_t(by * 4 + y) * w + bx * 4], texels + y * 4, n * 4);
        }
      }
    return;
  }
  const size_t pitch = (uint64_t(w) * l.bits + 7) / 8;
  const size_t bpp = l.bits / 8;
  for (UINT y = 0; y < h; ++y) {
    const uint8_t* row = s + size_t(y) * pitch;
    uint32_t* dst = out.data() + size_t(y) * w;
    for (UINT x = 0; x < w; ++x, row += bpp) {
      uint32_t v = 0;
      for (size_t i = 0; i < bpp; ++i) v |= uint32_t(row[i]) << (8 * i);
      if (l.luminance) {
        const uint32_t lum = l.masks.r(v);
        dst[x] = (l.masks.alpha ? l.masks.a(v) : 255u) << 24 | lum << 16 | lum << 8 | lum;
      } else {
        dst[x] = l.masks.Texel(v);
      }
    }
  }
}

// Direct3D format numbers that some writers put in the FourCC field in place
// of masks.
bool LayoutFromD3DFormat(uint32_t f, DdsLayout& l) {
  struct Entry {
    uint32_t format, bits, r, g, b, a;
    bool luminance;
  };
  static const Entry table[] = {
      {D3DFMT_R8G8B8, 24, 0xff0000, 0xff00, 0xff, 0, false},
      {D3DFMT_A8R8G8B8, 32, 0xff0000, 0xff00, 0xff, 0xff000000u, false},
      {D3DFMT_X8R8G8B8, 32, 0xff0000, 0xff00, 0xff, 0, false},
      {D3DFMT_R5G6B5, 16, 0xf800, 0x07e0, 0x001f, 0, false},
      {D3DFMT_X1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0, false},
      {D3DFMT_A1R5G5B5, 16, 0x7c00, 0x03e0, 0x001f, 0x8000, false},
      {D3DFMT_A4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0xf000, false},
      {D3DFMT_X4R4G4B4, 16, 0x0f00, 0x00f0, 0x000f, 0, false},
      {D3DFMT_A8, 8, 0, 0, 0, 0xff, false},
      {D3DFMT_A8B8G8R8, 32, 0xff, 0xff00, 0xff0000, 0xff000000u, false},
      {D3DFMT_X8B8G8R8, 32, 0xff, 0xff00, 0xff0000, 0, false},
      {D3DFMT_L8, 8, 0xff, 0, 0, 0, true},
      {D3DFMT_A8L8, 16, 0xff, 0, 0, 0xff00, true},
  };
  for (const Entry& e : table) {
    if (e.format != f) continue;
    l.bits = e.bits;
    l.masks.r = MaskChannel(e.r);
    l.masks.g = MaskChannel(e.g);
    l.masks.b = MaskChannel(e.b);
    l.masks.a = MaskChannel(e.a);
    l.masks.alpha = e.a != 0;
    l.luminance = e.luminance;
    l.format = D3DFORMAT(f);
    return true;
  }
  return false;
}

}  // namespace

bool Dds_Decode(const uint8_t* d, size_t n, DecodedPicture& out, bool headerOnly, std::string* why) {
  if (n < 128 || std::memcmp(d, "DDS ", 4) != 0 || Le32(d + 4) != 124) return false;
  const uint32_t flags = Le32(d + 8), height = Le32(d + 12), width = Le32(d + 16), mipCount = Le32(d + 28);
  const uint8_t* pf = d + 76;
  const uint32_t pfFlags = Le32(pf + 4), fourCC = Le32(pf + 8), bits = Le32(pf + 12);
  const uint32_t caps2 = Le32(d + 112);
  if (!SizeOk(width, height)) return false;

  DdsLayout l;
  if (pfFlags & DDPF_FOURCC) {
    if (fourCC == FourCC("DXT1")) {
      l.block = 1;
      l.format = D3DFMT_DXT1;
    } else if (fourCC == FourCC("DXT2") || fourCC == FourCC("DXT3")) {
      l.block = 3;
      l.format = fourCC == FourCC("DXT2") ? D3DFMT_DXT2 : D3DFMT_DXT3;
    } else if (fourCC == FourCC("DXT4") || fourCC == FourCC("DXT5")) {
      l.block = 5;
      l.format = fourCC == FourCC("DXT4") ? D3DFMT_DXT4 : D3DFMT_DXT5;
    } else if (fourCC == FourCC("DX10")) {
      if (why) *why = "DDS with a DX10 header (a Direct3D 10 format)";
      return false;
    } else if (!LayoutFromD3DFormat(fourCC, l)) {
      if (why) {
        char name[5] = {char(fourCC), char(fourCC >> 8), char(fourCC >> 16), char(fourCC >> 24), 0};
        bool printable = true;
        for (int i = 0; i < 4; ++i) printable = printable && name[i] >= 0x20 && name[i] < 0x7f;
        *why = "DDS format " + (printable ? std::string(name) : std::to_string(fourCC));
      }
      return false;
    }
  } else if (pfFlags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA)) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const uint32_t rm = Le32(pf + 16), gm = Le32(pf + 20), bm = Le32(pf + 24), am = Le32(pf + 28);
    l.bits = bits;
    l.luminance = (pfFlags & DDPF_LUMINANCE) != 0;
    l.masks.r = MaskChannel(rm);
    l.masks.g = MaskChannel(gm);
    l.masks.b = MaskChannel(bm);
    l.masks.alpha = (pfFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) && am != 0;
    l.masks.a = MaskChannel(l.masks.alpha ? am : 0);
    if (l.luminance) l.format = l.masks.alpha ? D3DFMT_A8L8 : D3DFMT_L8;
    else if (!(pfFlags & DDPF_RGB)) l.format = D3DFMT_A8;
    else if (bits == 24) l.format = D3DFMT_R8G8B8;
    else if (bits == 16) l.format = l.masks.alpha ? D3DFMT_A1R5G5B5 : gm == 0x07e0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    else if (bits == 8) l.format = D3DFMT_L8;
    else l.format = l.masks.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  } else {
    if (why) *why = "DDS pixel format without colour data";
    return false;
  }
  if (caps2 & DDSCAPS2_VOLUME) {
    if (why) *why = "volume DDS";
    return false;
  }
  out.width = width;
  out.height = height;
  out.fileFormat = l.format;

  // Levels the file carries, as far as its bytes go (a cube map's first face
  // comes first, so it reads as a plain texture).
  UINT levels = 1;
  if ((flags & DDSD_MIPMAPCOUNT) && mipCount > 1) {
    UINT full = 1;
    for (UINT s = std::max(width, height); s > 1; s /= 2) ++full;
    levels = std::min<UINT>(mipCount, full);
  }
  size_t at = 128;
  const size_t top = LevelBytes(l, width, height);
  if (top > n - at) return false;
  if (headerOnly) return true;
  DecodeLevel(d + at, l, width, height, out.bgra);
  at += top;
  UINT w = width, h = height;
  for (UINT i = 1; i < levels; ++i) {
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
    const size_t bytes = LevelBytes(l, w, h);
    if (bytes > n - at) break;   // a cut chain: the texture makes the rest
    out.mips.emplace_back();
    DecodeLevel(d + at, l, w, h, out.mips.back());
    at += bytes;
  }
  return true;
}

// ====================================================================== JPEG

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool tooManyScans;
  jpeg_progress_mgr progress;
};

void JpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// A damaged progressive file can hold thousands of tiny scans, each of
// which costs a pass over the whole picture: no real file needs more than a
// few dozen.
void JpegProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (c->is_decompressor && d->input_scan_number > 256) {
    auto* e = reinterpret_cast<JpegError*>(c->err);
    e->tooManyScans = true;
    longjmp(e->jump, 1);
  }
}

// Everything here is plain data: longjmp must not skip a destructor.
bool JpegRun(jpeg_decompress_struct* c, JpegError* err, const uint8_t* data, size_t size, DecodedPicture* out,
             bool headerOnly) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(c);
  c->progress = &err->progress;   // creation clears every field but the error manager
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  jpeg_read_header(c, TRUE);
  if (!SizeOk(c->image_width, c->image_height)) return false;
  out->width = c->image_width;
  out->height = c->image_height;
  out->fileFormat = c->num_components == 1 ? D3DFMT_L8 : D3DFMT_X8R8G8B8;
  if (headerOnly) return true;
  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(c);
  if (c->output_width != out->width || c->output_height != out->height || c->output_components != 4) return false;
  // The caller sized the buffer from the header.
  uint32_t* pixels = out->bgra.data();
  while (c->output_scanline < c->output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(pixels + size_t(c->output_scanline) * out->width);
    jpeg_read_scanlines(c, &row, 1);
  }
  if (cmyk) {
    // Adobe writes CMYK inverted, as almost every CMYK JPEG is.
    const bool inverted = c->saw_Adobe_marker;
    for (size_t i = 0; i < size_t(out->width) * out->height; ++i) {
      uint8_t* p = reinterpret_cast<uint8_t*>(pixels + i);
      uint32_t C = p[0], M = p[1], Y = p[2], K = p[3];
      if (!inverted) {
        C = 255 - C;
        M = 255 - M;
        Y = 255 - Y;
        K = 255 - K;
      }
      pixels[i] = Opaque(uint8_t(C * K / 255), uint8_t(M * K / 255), uint8_t(Y * K / 255));
    }
  }
  jpeg_finish_decompress(c);
  return true;
}

}  // namespace

bool Jpeg_Decode(const uint8_t* d, size_t n, DecodedPicture& out, bool headerOnly, std::string* why) {
  if (n < 4 || d[0] != 0xff || d[1] != 0xd8) return false;
  // Two passes over the header: one for the size (to size the buffer outside
  // the jumping code), one to decode.
  for (int pass = 0; pass < 2; ++pass) {
    jpeg_decompress_struct c;
    JpegError err;
    std::memset(&c, 0, sizeof c);
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    err.mgr.emit_message = JpegQuiet;   // warnings (stray bytes, early end) are how such files are read
    err.mgr.output_message = JpegNoOutput;
    err.tooManyScans = false;
    err.progress = jpeg_progress_mgr{};
    err.progress.progress_monitor = JpegProgress;
    const bool header = headerOnly || pass == 0;
    const bool ok = JpegRun(&c, &err, d, n, &out, header);
    jpeg_destroy_decompress(&c);
    if (!ok) {
      if (why && err.tooManyScans) *why = "JPEG with more than 256 scans";
      out.bgra.clear();
      return false;
    }
    if (header && headerOnly) return true;
    if (pass == 0) out.bgra.resize(size_t(out.width) * out.height);
  }
  return true;
}

// ======================================================================= TGA

void Tga_ApplyRightToLeft(const uint8_t* d, size_t n, uint8_t* rgba, UINT w, UINT h) {
  if (n < 18 || !rgba) return;
  const uint8_t colorMapType = d[1], type = d[2];
  if (colorMapType > 1) return;
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return;
  if (Le16(d + 12) != w || Le16(d + 14) != h) return;
  if (!(d[17] & 0x10)) return;
  auto* px = reinterpret_cast<uint32_t*>(rgba);
  for (UINT y = 0; y < h; ++y) std::reverse(px + size_t(y) * w, px + size_t(y + 1) * w);
}
