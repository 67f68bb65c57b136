// D3DX textures: pictures decoded with stb_image (BMP, JPEG, PNG, TGA, GIF,
// PSD, PNM) or our small DDS reader (uncompressed 32- and 24-bit), stretched
// to the texture size, colour-keyed, given a full mip chain and written into
// a texture through LockRect; and surfaces saved as BMP, PNG, JPEG or TGA.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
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

namespace {

constexpr UINT kMaxSide = 8192;   // the device's largest texture

uint32_t Rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

D3DXIMAGE_FILEFORMAT Sniff(const uint8_t* d, size_t n) {
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return D3DXIFF_BMP;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return D3DXIFF_JPG;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return D3DXIFF_PNG;
  if (n >= 4 && std::memcmp(d, "DDS ", 4) == 0) return D3DXIFF_DDS;
  if (n >= 2 && d[0] == 'P' && (d[1] == '5' || d[1] == '6')) return D3DXIFF_PPM;
  return D3DXIFF_TGA;   // GIF, PSD and TGA have no D3DX code of their own here
}

// Uncompressed DDS: 32-bit (with or without alpha) and 24-bit RGB.
bool DecodeDDS(const uint8_t* d, size_t n, std::vector<uint32_t>& out, UINT& w, UINT& h, D3DFORMAT& fmt,
               bool headerOnly) {
  if (n < 128 || std::memcmp(d, "DDS ", 4) != 0 || Rd32(d + 4) != 124) return false;
  const uint32_t height = Rd32(d + 12), width = Rd32(d + 16);
  const uint8_t* pf = d + 76;
  if (Rd32(pf) != 32) return false;
  const uint32_t flags = Rd32(pf + 4), bits = Rd32(pf + 12);
  const uint32_t rm = Rd32(pf + 16), gm = Rd32(pf + 20), bm = Rd32(pf + 24), am = Rd32(pf + 28);
  if (!(flags & 0x40) || (bits != 32 && bits != 24)) return false;   // RGB only (no FourCC)
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
  const bool hasAlpha = (flags & 0x1) && am != 0;
  fmt = bits == 24 ? D3DFMT_R8G8B8 : hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  w = width;
  h = height;
  if (headerOnly) return true;
  const size_t bpp = bits / 8;
  const size_t need = size_t(width) * height * bpp;
  if (n - 128 < need) return false;
  auto shiftOf = [](uint32_t m) { int s = 0; while (m && !(m & 1)) { m >>= 1; s++; } return s; };
  const int rs = shiftOf(rm), gs = shiftOf(gm), bs = shiftOf(bm), as = shiftOf(am);
  out.resize(size_t(width) * height);
  const uint8_t* p = d + 128;
  for (size_t i = 0; i < out.size(); i++, p += bpp) {
    uint32_t v = bpp == 4 ? Rd32(p) : (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
    auto ch = [&](uint32_t m, int s) -> uint32_t {
      if (!m) return 255;
      uint32_t max = m >> s;
      return max ? ((v & m) >> s) * 255 / max : 255;
    };
    uint32_t a = hasAlpha ? ch(am, as) : 255;
    out[i] = (a << 24) | (ch(rm, rs) << 16) | (ch(gm, gs) << 8) | ch(bm, bs);
  }
  return true;
}

UINT NextPow2(UINT v) {
  UINT p = 1;
  while (p < v && p < kMaxSide) p <<= 1;
  return p;
}

// Stretches src (sw x sh) to dst (dw x dh). D3DX_FILTER_NONE places the
// picture at the top left over transparent black; POINT takes the nearest
// texel; the others sample bilinearly.
void Stretch(const std::vector<uint32_t>& src, UINT sw, UINT sh, std::vector<uint32_t>& dst, UINT dw, UINT dh,
             DWORD filter) {
  dst.assign(size_t(dw) * dh, 0);
  const DWORD kind = filter & 0xff;
  if (sw == dw && sh == dh) {
    dst = src;
    return;
  }
  if (kind == D3DX_FILTER_NONE) {
    for (UINT y = 0; y < std::min(sh, dh); y++)
      std::memcpy(&dst[size_t(y) * dw], &src[size_t(y) * sw], std::min(sw, dw) * 4);
    return;
  }
  if (kind == D3DX_FILTER_POINT) {
    for (UINT y = 0; y < dh; y++) {
      UINT sy = std::min(sh - 1, UINT((uint64_t(y) * 2 + 1) * sh / (uint64_t(dh) * 2)));
      for (UINT x = 0; x < dw; x++) {
        UINT sx = std::min(sw - 1, UINT((uint64_t(x) * 2 + 1) * sw / (uint64_t(dw) * 2)));
        dst[size_t(y) * dw + x] = src[size_t(sy) * sw + sx];
      }
    }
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

// Next mip level: the nearest texel for POINT, the 2x2 average otherwise.
void HalfSize(const std::vector<uint32_t>& src, UINT sw, UINT sh, std::vector<uint32_t>& dst, UINT dw, UINT dh,
              DWORD filter) {
  dst.assign(size_t(dw) * dh, 0);
  const bool point = (filter & 0xff) == D3DX_FILTER_POINT || (filter & 0xff) == D3DX_FILTER_NONE;
  for (UINT y = 0; y < dh; y++)
    for (UINT x = 0; x < dw; x++) {
      UINT x0 = std::min(sw - 1, x * 2), x1 = std::min(sw - 1, x * 2 + 1);
      UINT y0 = std::min(sh - 1, y * 2), y1 = std::min(sh - 1, y * 2 + 1);
      if (point) {
        dst[size_t(y) * dw + x] = src[size_t(y0) * sw + x0];
        continue;
      }
      uint32_t c[4] = {src[size_t(y0) * sw + x0], src[size_t(y0) * sw + x1], src[size_t(y1) * sw + x0],
                       src[size_t(y1) * sw + x1]};
      uint32_t out = 0;
      for (int s = 0; s < 32; s += 8) {
        uint32_t sum = ((c[0] >> s) & 0xff) + ((c[1] >> s) & 0xff) + ((c[2] >> s) & 0xff) + ((c[3] >> s) & 0xff);
        out |= ((sum + 2) / 4) << s;
      }
      dst[size_t(y) * dw + x] = out;
    }
}

// Writes BGRA pixels into a locked rectangle of the given format.
bool WritePixels(const std::vector<uint32_t>& px, UINT w, UINT h, D3DFORMAT fmt, const D3DLOCKED_RECT& lr) {
  for (UINT y = 0; y < h; y++) {
    uint8_t* row = static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch);
    for (UINT x = 0; x < w; x++) {
      const uint32_t c = px[size_t(y) * w + x];
      const uint32_t a = c >> 24, r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
      switch (fmt) {
        case D3DFMT_A8R8G8B8: std::memcpy(row + x * 4, &c, 4); break;
        case D3DFMT_X8R8G8B8: { uint32_t v = c | 0xff000000u; std::memcpy(row + x * 4, &v, 4); break; }
        case D3DFMT_R5G6B5: { uint16_t v = uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); std::memcpy(row + x * 2, &v, 2); break; }
        case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: {
          uint16_t v = uint16_t(((fmt == D3DFMT_X1R5G5B5 || a >= 128) ? 0x8000 : 0) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
          std::memcpy(row + x * 2, &v, 2);
          break;
        }
        case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4: {
          uint16_t v = uint16_t(((fmt == D3DFMT_X4R4G4B4 ? 15 : a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
          std::memcpy(row + x * 2, &v, 2);
          break;
        }
        case D3DFMT_A8: row[x] = uint8_t(a); break;
        case D3DFMT_L8: row[x] = uint8_t((r * 77 + g * 150 + b * 29) >> 8); break;
        case D3DFMT_A8L8: row[x * 2] = uint8_t((r * 77 + g * 150 + b * 29) >> 8); row[x * 2 + 1] = uint8_t(a); break;
        default: return false;
      }
    }
  }
  return true;
}

bool ReadFileBytes(const char* path, std::vector<uint8_t>& out) {
  if (!path || !*path) return false;
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    // Names written on Windows may still carry backslashes.
    std::string alt(path);
    std::replace(alt.begin(), alt.end(), '\\', '/');
    if (alt != path) f = std::fopen(alt.c_str(), "rb");
  }
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out.size() + n > (size_t(512) << 20)) {   // no picture of ours is that large
      std::fclose(f);
      return false;
    }
    out.insert(out.end(), buf, buf + n);
  }
  std::fclose(f);
  return true;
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
bool D3DX_DecodePicture(const void* data, size_t size, std::vector<uint32_t>& bgra, UINT& width, UINT& height,
                        D3DXIMAGE_INFO* info) {
  if (!data || size == 0 || size > 0x7fffffff) return false;
  const auto* d = static_cast<const uint8_t*>(data);
  const D3DXIMAGE_FILEFORMAT ff = Sniff(d, size);
  D3DFORMAT fileFormat = D3DFMT_A8R8G8B8;
  if (ff == D3DXIFF_DDS) {
    if (!DecodeDDS(d, size, bgra, width, height, fileFormat, false)) return false;
  } else {
    int w = 0, h = 0, comp = 0;
    // The header's size first: a few bytes may claim a picture of gigabytes.
    if (!stbi_info_from_memory(d, int(size), &w, &h, &comp) || w <= 0 || h <= 0 ||
        uint64_t(w) * uint64_t(h) > uint64_t(kMaxSide) * kMaxSide)
      return false;
    stbi_uc* px = stbi_load_from_memory(d, int(size), &w, &h, &comp, 4);
    if (!px) return false;
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
      stbi_image_free(px);
      return false;
    }
    width = UINT(w);
    height = UINT(h);
    bgra.resize(size_t(w) * h);
    for (size_t i = 0; i < bgra.size(); i++)
      bgra[i] = uint32_t(px[i * 4 + 3]) << 24 | uint32_t(px[i * 4]) << 16 | uint32_t(px[i * 4 + 1]) << 8 | px[i * 4 + 2];
    stbi_image_free(px);
    fileFormat = comp == 4 ? D3DFMT_A8R8G8B8 : comp == 3 ? (ff == D3DXIFF_BMP ? D3DFMT_R8G8B8 : D3DFMT_X8R8G8B8)
                 : comp == 2 ? D3DFMT_A8L8 : D3DFMT_L8;
  }
  if (info) {
    *info = D3DXIMAGE_INFO{width, height, 1, 1, fileFormat, D3DRTYPE_TEXTURE, ff};
  }
  return true;
}

HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info) {
  if (!data || size == 0 || !info) return D3DERR_INVALIDCALL;
  const auto* d = static_cast<const uint8_t*>(data);
  const D3DXIMAGE_FILEFORMAT ff = Sniff(d, size);
  UINT w = 0, h = 0;
  D3DFORMAT fmt = D3DFMT_UNKNOWN;
  if (ff == D3DXIFF_DDS) {
    std::vector<uint32_t> none;
    if (!DecodeDDS(d, size, none, w, h, fmt, true)) return D3DXERR_INVALIDDATA;
  } else {
    int iw = 0, ih = 0, comp = 0;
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
  std::vector<uint8_t> bytes;
  if (!info) return D3DERR_INVALIDCALL;
  if (!ReadFileBytes(path, bytes)) return D3DERR_NOTFOUND;
  return D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), info);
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

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* dev, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                            PALETTEENTRY*, IDirect3DTexture9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!dev || !data || size == 0) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> src;
  UINT sw = 0, sh = 0;
  D3DXIMAGE_INFO info{};
  if (!D3DX_DecodePicture(data, size, src, sw, sh, &info)) return D3DXERR_INVALIDDATA;

  // Size: the picture's rounded up to powers of two unless told otherwise.
  auto pick = [](UINT asked, UINT picture) -> UINT {
    if (asked == 0 || asked == D3DX_DEFAULT) return NextPow2(picture);
    if (asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE) return std::min(picture, kMaxSide);
    return std::min(asked, kMaxSide);
  };
  const UINT tw = pick(width, sw), th = pick(height, sh);
  UINT levels = 1;
  for (UINT s = std::max(tw, th); s > 1; s /= 2) levels++;
  if (mipLevels == D3DX_FROM_FILE) levels = 1;
  else if (mipLevels != 0 && mipLevels != D3DX_DEFAULT) levels = std::min(levels, mipLevels);
  if (format == D3DFMT_UNKNOWN || format == D3DFMT_FROM_FILE) format = D3DFMT_A8R8G8B8;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE;
  if (mipFilter == D3DX_DEFAULT) mipFilter = D3DX_FILTER_BOX;

  // The colour key (alpha included) becomes transparent black before any filtering.
  if (colorKey != 0)
    for (uint32_t& c : src)
      if (c == colorKey) c = 0;

  std::vector<uint32_t> level;
  Stretch(src, sw, sh, level, tw, th, filter);

  IDirect3DTexture9* tex = nullptr;
  HRESULT hr = dev->CreateTexture(tw, th, levels, usage, format, pool, &tex, nullptr);
  if (FAILED(hr)) return hr;
  levels = tex->GetLevelCount();
  UINT lw = tw, lh = th;
  for (UINT l = 0; l < levels; l++) {
    if (l > 0) {
      UINT nw = std::max(1u, lw / 2), nh = std::max(1u, lh / 2);
      std::vector<uint32_t> next;
      HalfSize(level, lw, lh, next, nw, nh, mipFilter);
      level.swap(next);
      lw = nw;
      lh = nh;
    }
    D3DLOCKED_RECT lr;
    if (FAILED(tex->LockRect(l, &lr, nullptr, 0))) {
      tex->Release();
      return D3DERR_INVALIDCALL;
    }
    bool ok = WritePixels(level, lw, lh, format, lr);
    tex->UnlockRect(l);
    if (!ok) {
      tex->Release();
      return D3DERR_INVALIDCALL;
    }
  }
  if (srcInfo) *srcInfo = info;
  *out = tex;
  return D3D_OK;
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* dev, const void* data, UINT size, IDirect3DTexture9** out) {
  return D3DXCreateTextureFromFileInMemoryEx(dev, data, size, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                             D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                             nullptr, out);
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* dev, const char* path, UINT width, UINT height, UINT mipLevels,
                                     DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter, DWORD mipFilter,
                                     D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo, PALETTEENTRY* palette,
                                     IDirect3DTexture9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!dev || !path) return D3DERR_INVALIDCALL;
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return D3DERR_NOTFOUND;
  if (bytes.empty()) return D3DXERR_INVALIDDATA;
  return D3DXCreateTextureFromFileInMemoryEx(dev, bytes.data(), UINT(bytes.size()), width, height, mipLevels, usage,
                                             format, pool, filter, mipFilter, colorKey, srcInfo, palette, out);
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
