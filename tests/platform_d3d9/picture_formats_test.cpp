// The picture files people ship: BMP in its header versions, bit fields,
// palettes and RLE; DDS with DXT blocks, mip levels and luminance; JPEG with
// stray bytes or a cut end; TGA stored right to left. Every fixture is made
// here, byte by byte, from one small picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "platform_d3d9/recorder_device.h"
#include "platform_d3d9/stb_write.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first; for example, 0x1234 becomes 34 12.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Appends v little-endian in two halves; for example, 0x11223344 becomes 44 33 22 11.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}
// Overwrites the four bytes at offset `at` with v, little-endian; `at + 3` must already lie inside
// b.
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The picture every BMP variant holds: 5 x 3, five colours whose channels
// are 0 or 255 (exact in 5-bit and 6-bit fields too), so that rows, columns
// and channel order all show.
constexpr int W = 5, H = 3;
// ARGB values, all fully opaque; RowPixels and MakeBmp's palette both read this table.
const uint32_t kPalette[5] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu, 0xff000000u};
// Each row starts two colours further on: row 0 is 0 1 2 3 4, row 1 is 2 3 4 0 1 and row 2 is 4 0
// 1 2 3. No row equals another, and no row reads the same reversed.
int IndexAt(int x, int y) { return (x + 2 * y) % 5; }
uint32_t Expected(int x, int y) { return kPalette[IndexAt(x, y)]; }

// One BMP variant. masks hold red, green, blue and alpha in that order, which is the order Pack
// reads them.
struct BmpSpec {
  const char* name;
  uint32_t headerSize;   // 12, 40, 108, 124
  int bpp;
  uint32_t compression;  // 0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS
  bool topDown;
  uint32_t masks[4];
  int paletteSize;       // entries written (0: none)
  int gap;               // bytes between palette and pixels
};

// Scales each 8-bit channel to its mask's width with rounding, then shifts it to the mask's lowest
// set bit. For mask 0xf800: shift 11, max 31, and 255 gives (255*31+127)/255 = 31, so the field is
// 0xf800; 0 gives 0. A zero mask adds nothing and skips the bit search, which would never end.
uint32_t Pack(uint32_t c, const uint32_t m[4]) {
  auto field = [](uint32_t v8, uint32_t mask) -> uint32_t {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    // For 0x07e0 the shift is 5 and max is 63, a 6-bit field.
    const uint32_t max = mask >> shift;
    return ((v8 * max + 127) / 255) << shift;
  };
  return field((c >> 16) & 255, m[0]) | field((c >> 8) & 255, m[1]) | field(c & 255, m[2]) | field(c >> 24, m[3]);
}

// Builds one stored row of picture row y and pads it to a multiple of 4 bytes. Five pixels give 3
// bytes at 4 bpp (padded to 4), 5 at 8 bpp (padded to 8), 10 at 16 bpp (to 12), 15 at 24 bpp (to
// 16) and 20 at 32 bpp.
Bytes RowPixels(const BmpSpec& s, int y) {
  Bytes row;
  if (s.bpp <= 8) {
    uint32_t acc = 0;
    int bits = 0;
    for (int x = 0; x < W; ++x) {
      // Earlier pixels move into the higher bits, so the leftmost pixel lands in the high nibble
      // of a 4-bit byte.
      acc = acc << s.bpp | uint32_t(IndexAt(x, y));
      bits += s.bpp;
      if (bits == 8) {
        row.push_back(uint8_t(acc));
        acc = 0;
        bits = 0;
      }
    }
    // A leftover pixel is shifted into the high bits. At 4 bpp the fifth index fills the top
    // nibble of the third byte.
    if (bits) row.push_back(uint8_t(acc << (8 - bits)));
  } else {
    for (int x = 0; x < W; ++x) {
      const uint32_t c = Expected(x, y);
      // 24-bit pixels are stored blue, green, red.
      if (s.bpp == 24) {
        row.push_back(uint8_t(c));
        row.push_back(uint8_t(c >> 8));
        row.push_back(uint8_t(c >> 16));
      } else {
        static const uint32_t k555[4] = {0x7c00, 0x3e0, 0x1f, 0};
        // BITFIELDS packs with the spec's masks; plain 16-bit uses the 5-5-5 layout; plain 32-bit
        // writes the ARGB value as is, so the fourth byte of each pixel is 0xff.
        const uint32_t v = s.compression == 3 ? Pack(c, s.masks) : s.bpp == 16 ? Pack(c, k555) : c;
        if (s.bpp == 16) Put16(row, v);
        else Put32(row, v);
      }
    }
  }
  while (row.size() % 4) row.push_back(0);
  return row;
}

// Encodes the picture bottom row first, as RLE8 or RLE4. The middle stored row is one absolute
// run, the other rows are single-pixel runs, each row ends with 00 00, and the data ends with 00
// 01.
Bytes RlePixels(const BmpSpec& s) {
  Bytes out;
  for (int fy = 0; fy < H; ++fy) {
    // fy counts stored rows, so stored row 0 is picture row 2.
    const int y = H - 1 - fy;
    if (fy == 1) {
      // One row as a literal run, padded to a 16-bit word.
      out.push_back(0);
      out.push_back(W);
      Bytes lit;
      if (s.compression == 1) {
        for (int x = 0; x < W; ++x) lit.push_back(uint8_t(IndexAt(x, y)));
      } else {
        // RLE4 packs two indexes per byte, so five pixels take 3 bytes and the last low nibble is
        // 0.
        for (int x = 0; x < W; x += 2) lit.push_back(uint8_t(IndexAt(x, y) << 4 | (x + 1 < W ? IndexAt(x + 1, y) : 0)));
      }
      // Absolute runs must end on a 16-bit boundary: 5 RLE8 bytes become 6, and 3 RLE4 bytes
      // become 4.
      if (lit.size() & 1) lit.push_back(0);
      out.insert(out.end(), lit.begin(), lit.end());
    } else {
      for (int x = 0; x < W; ++x) {
        out.push_back(1);
        // A run of one pixel. In RLE4 only the high nibble is used.
        out.push_back(uint8_t(s.compression == 1 ? IndexAt(x, y) : IndexAt(x, y) << 4));
      }
    }
    out.push_back(0);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(1);
  return out;
}

// info gathers everything between the 14-byte file header and the pixels: the header, any masks,
// the palette and the gap. Its size then gives the pixel offset.
Bytes MakeBmp(const BmpSpec& s) {
  Bytes info;
  // The 12-byte core header has 16-bit width and height and no compression field.
  if (s.headerSize == 12) {
    Put32(info, 12);
    Put16(info, W);
    Put16(info, H);
    Put16(info, 1);
    Put16(info, uint32_t(s.bpp));
  } else {
    Put32(info, s.headerSize);
    Put32(info, W);
    // A negative height marks a top-down file; -3 wraps to 0xfffffffd.
    Put32(info, uint32_t(s.topDown ? -H : H));
    Put16(info, 1);
    Put16(info, uint32_t(s.bpp));
    Put32(info, s.compression);
    Put32(info, 0);
    // Pixels per metre, horizontal then vertical.
    Put32(info, 2835);
    Put32(info, 2835);
    // Colours used: the count of palette entries actually written.
    Put32(info, uint32_t(s.paletteSize));
    Put32(info, 0);
    // V4 and V5 headers hold the four masks at offset 40, then zeros up to headerSize.
    if (s.headerSize >= 108)
      for (uint32_t m : s.masks) Put32(info, m);
    while (info.size() < s.headerSize) info.push_back(0);
    // An INFO header with BITFIELDS is followed by three masks (red, green, blue) before the
    // palette.
    if (s.headerSize == 40 && s.compression == 3)
      for (int i = 0; i < 3; ++i) Put32(info, s.masks[i]);   // the masks after an INFO header
  }
  for (int i = 0; i < s.paletteSize; ++i) {
    // Entries past the five picture colours are grey, so a decoder that ignored the indexes would
    // show it. With a four-entry palette, index 4 has no entry, and the test expects it to decode
    // as black.
    const uint32_t c = i < 5 ? kPalette[i] : 0xff808080u;
    info.push_back(uint8_t(c));
    info.push_back(uint8_t(c >> 8));
    info.push_back(uint8_t(c >> 16));
    // Core-header palettes use 3-byte entries; the others add a zero fourth byte.
    if (s.headerSize != 12) info.push_back(0);
  }
  // Filler bytes between the palette and the pixels, so only the header's pixel offset leads to
  // the pixels.
  for (int i = 0; i < s.gap; ++i) info.push_back(0xee);
  Bytes pixels;
  if (s.compression == 1 || s.compression == 2) {
    pixels = RlePixels(s);
  } else {
    for (int i = 0; i < H; ++i) {
      // Bottom-up files store picture row H-1 first; top-down files store row 0 first.
      const Bytes row = RowPixels(s, s.topDown ? i : H - 1 - i);
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }
  Bytes file = {'B', 'M'};
  // For the plain 24-bit case: info is 40 bytes and pixels 3 × 16 = 48, so the file is 102 bytes
  // and the pixels start at 54.
  Put32(file, uint32_t(14 + info.size() + pixels.size()));
  Put32(file, 0);
  Put32(file, uint32_t(14 + info.size()));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

// Thin wrapper so tests can pass a byte vector; info is optional.
bool Decode(const Bytes& b, std::vector<uint32_t>& px, UINT& w, UINT& h, D3DXIMAGE_INFO* info = nullptr) {
  return D3DX_DecodePicture(b.data(), b.size(), px, w, h, info);
}

// Function-local statics: the 8 × 8 recording device is made on the first call and reused by every
// later call in this program.
IDirect3DDevice9* Recorder() {
  static IDirect3D9* d3d = nullptr;
  static IDirect3DDevice9* dev = RecorderDevice(&d3d, 8, 8);
  return dev;
}

// Copies one level into a tightly packed Width × Height vector. Rows are copied one by one because
// Pitch may exceed Width × 4. Assumes 4 bytes per texel (the tests ask for A8R8G8B8) and returns
// an empty vector if the lock fails.
std::vector<uint32_t> Level(IDirect3DTexture9* tex, UINT level) {
  D3DSURFACE_DESC desc{};
  tex->GetLevelDesc(level, &desc);
  D3DLOCKED_RECT lr{};
  std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
  if (FAILED(tex->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return {};
  for (UINT y = 0; y < desc.Height; ++y)
    std::memcpy(&out[size_t(y) * desc.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, desc.Width * 4);
  tex->UnlockRect(level);
  return out;
}

}  // namespace

TEST(PictureFormats, EveryBmpVariantGivesThePicture) {
  const uint32_t rgb565[4] = {0xf800, 0x07e0, 0x001f, 0};
  const uint32_t argb[4] = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000u};
  // Red in bits 8–15, green in 16–23 and blue in 24–31, so Pack places each channel in a different
  // byte than plain 32-bit does.
  const uint32_t bgrx[4] = {0x0000ff00, 0x00ff0000, 0xff000000u, 0};   // channels in other bytes
  const BmpSpec cases[] = {
      {"24-bit", 40, 24, 0, false, {}, 0, 0},
      {"24-bit top-down", 40, 24, 0, true, {}, 0, 0},
      {"32-bit plain", 40, 32, 0, false, {}, 0, 0},
      {"32-bit fields after an INFO header", 40, 32, 3, false, {bgrx[0], bgrx[1], bgrx[2], 0}, 0, 0},
      {"32-bit fields in a V4 header", 108, 32, 3, false, {argb[0], argb[1], argb[2], argb[3]}, 0, 0},
      {"32-bit fields in a V5 header, top-down", 124, 32, 3, true, {argb[0], argb[1], argb[2], argb[3]}, 0, 0},
      {"16-bit 5-6-5", 40, 16, 3, false, {rgb565[0], rgb565[1], rgb565[2], 0}, 0, 0},
      {"16-bit 5-5-5", 40, 16, 0, false, {}, 0, 0},
      {"16-bit 5-6-5 in a V5 header", 124, 16, 3, false, {rgb565[0], rgb565[1], rgb565[2], 0}, 0, 0},
      {"8-bit, five-colour palette", 40, 8, 0, false, {}, 5, 0},
      {"8-bit, palette of four: index 4 is black", 40, 8, 0, false, {}, 4, 0},
      {"8-bit, 256-colour palette, gap before the pixels", 40, 8, 0, false, {}, 256, 10},
      {"4-bit", 40, 4, 0, false, {}, 16, 0},
      {"4-bit top-down, gap", 40, 4, 0, true, {}, 6, 3},
      {"8-bit, OS/2 core header", 12, 8, 0, false, {}, 256, 0},
      {"RLE8", 40, 8, 1, false, {}, 5, 0},
      {"RLE4", 40, 4, 2, false, {}, 16, 0},
  };
  for (const BmpSpec& s : cases) {
    SCOPED_TRACE(s.name);
    Bytes file = MakeBmp(s);
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    D3DXIMAGE_INFO info{};
    // ASSERT ends this test at the first variant that fails to decode, so px is never indexed
    // without pixels.
    ASSERT_TRUE(Decode(file, px, w, h, &info));
    ASSERT_EQ(w, UINT(W));
    ASSERT_EQ(h, UINT(H));
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_BMP);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) EXPECT_EQ(px[size_t(y) * W + x], Expected(x, y)) << x << "," << y;
  }
}

TEST(PictureFormats, BmpAlphaMaskAndRefusals) {
  // Alpha from a V5 mask; plain 32-bit pixels stay opaque whatever byte 4 holds.
  BmpSpec v5{"alpha", 124, 32, 3, false, {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000u}, 0, 0};
  Bytes file = MakeBmp(v5);
  // The pixels are the file's last 60 bytes, since 20-byte rows need no padding. Offset +3 is the
  // fourth byte of the first stored pixel, which is the bottom row's leftmost in a bottom-up file
  // and holds alpha under the 0xff000000 mask.
  const size_t pixels = file.size() - size_t(W) * H * 4;
  file[pixels + 3] = 0x40;   // first pixel of the bottom row
  std::vector<uint32_t> px;
  UINT w, h;
  ASSERT_TRUE(Decode(file, px, w, h));
  // Decoded rows run top-down, so the bottom row starts at index (H-1) × W.
  EXPECT_EQ(px[size_t(H - 1) * W] >> 24, 0x40u);
  BmpSpec plain{"plain", 40, 32, 0, false, {}, 0, 0};
  file = MakeBmp(plain);
  // The same byte in a plain 32-bit file, where the test expects alpha to stay 0xff.
  file[file.size() - size_t(W) * H * 4 + 3] = 0x40;
  ASSERT_TRUE(Decode(file, px, w, h));
  EXPECT_EQ(px[size_t(H - 1) * W] >> 24, 0xffu);

  // Cut pixels and an embedded PNG are refused; the refusal says what it was.
  file = MakeBmp(plain);
  // Removing 30 bytes drops one and a half rows of pixels.
  file.resize(file.size() - 30);
  EXPECT_FALSE(Decode(file, px, w, h));
  file = MakeBmp(plain);
  // Offset 30 is 14 bytes of file header plus 16 bytes of INFO header (size, width, height,
  // planes, bpp), which is the compression field.
  Set32(file, 30, 5);   // BI_PNG
  EXPECT_FALSE(Decode(file, px, w, h));
  EXPECT_NE(std::string(D3DX_LastRefusal()).find("compression 5"), std::string::npos) << D3DX_LastRefusal();
}

namespace {

// A DDS file: header, then the given levels' bytes.
Bytes MakeDds(UINT w, UINT h, UINT mips, uint32_t pfFlags, uint32_t fourCC, uint32_t bits, const uint32_t masks[4],
              const std::vector<Bytes>& levels) {
  // 4-byte magic, then a 124-byte header, so level 0 starts at offset 128.
  Bytes b = {'D', 'D', 'S', ' '};
  Put32(b, 124);
  // Caps, height, width and pixel-format flags, plus the mip-count flag when there is more than
  // one level.
  Put32(b, 0x1007 | (mips > 1 ? 0x20000 : 0));
  // The header stores height before width.
  Put32(b, h);
  Put32(b, w);
  // Pitch or linear size, then depth, both left at 0.
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, mips);
  for (int i = 0; i < 11; ++i) Put32(b, 0);
  // Pixel-format block: size 32, flags (0x4 FourCC, 0x40 RGB, 0x20000 luminance, 0x1 alpha),
  // FourCC, bit count, then red, green, blue and alpha masks.
  Put32(b, 32);
  Put32(b, pfFlags);
  Put32(b, fourCC);
  Put32(b, bits);
  for (int i = 0; i < 4; ++i) Put32(b, masks ? masks[i] : 0);
  // The texture caps bit, followed by three more caps words and one reserved word.
  Put32(b, 0x1000);
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  for (const Bytes& l : levels) b.insert(b.end(), l.begin(), l.end());
  return b;
}

// The first character goes in the lowest byte, so Put32 writes the code in string order.
uint32_t FourCC(const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

// A colour block: two end points, by default index i at texel i % 4 of
// every row.
Bytes ColourBlock(uint16_t c0, uint16_t c1, uint32_t indexes = 0xe4e4e4e4u) {
  // 8 bytes: two RGB565 end points, then 2-bit indexes with row 0 in the lowest byte and texel 0
  // in the lowest bits. 0xe4 is binary 11 10 01 00, so texels 0–3 get indexes 0, 1, 2 and 3.
  Bytes b;
  Put16(b, c0);
  Put16(b, c1);
  Put32(b, indexes);
  return b;
}

}  // namespace

TEST(PictureFormats, DxtBlocksAlphaAndTheFilesOwnMipLevels) {
  const uint16_t red = 0xf800, blue = 0x001f, green = 0x07e0;
  struct Case {
    const char* fourCC;
    Bytes alpha;          // the alpha half (DXT3/5)
    // DXT1 with red over blue: index 2 is (2 × 255)/3 = 0xaa red and 255/3 = 0x55 blue, so
    // 0xffaa0055. DXT3 rows read 0xf80f, giving 4-bit alphas f, 0, 8, f. DXT5 index 2 is 6 × 255/7
    // = 0xda and index 3 is 5 × 255/7 = 0xb6.
    uint32_t row[4];      // the expected texels of each row of the 4x4 level 0
  } cases[] = {
      // c0 > c1: four colours, opaque.
      {"DXT1", {}, {0xffff0000u, 0xff0000ffu, 0xffaa0055u, 0xff5500aau}},
      {"DXT3", {0x0f, 0xf8, 0x0f, 0xf8, 0x0f, 0xf8, 0x0f, 0xf8}, {0xffff0000u, 0x000000ffu, 0x88aa0055u, 0xff5500aau}},
      // DXT5: a0 = 255, a1 = 0, indexes 0,1,2,3 along each row (3 bits each).
      {"DXT5", {255, 0, 0x88, 0x86, 0x68, 0x88, 0x86, 0x68}, {0xffff0000u, 0x000000ffu, 0xdaaa0055u, 0xb65500aau}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fourCC);
    // Level 0 red-to-blue; level 1 (2x2) and 2 (1x1) plain green, which the
    // made chain (an average of level 0) could never be.
    auto block = [&](uint16_t c0, uint16_t c1) {
      // DXT3 and DXT5 blocks put the 8-byte alpha half before the colour half.
      Bytes b = k.alpha.empty() ? Bytes{} : k.alpha;
      // Green DXT5 blocks use a0 = a1 = 255 with all indexes 0, so they are opaque.
      if (k.fourCC[3] == '5' && !k.alpha.empty() && c0 == green) b = {255, 255, 0, 0, 0, 0, 0, 0};
      // All 4-bit alphas 0xf: green DXT3 blocks are opaque.
      if (k.fourCC[3] == '3' && c0 == green) b.assign(8, 0xff);
      // Green blocks use index 0 everywhere, so every texel is c0.
      Bytes c = ColourBlock(c0, c1, c0 == green ? 0u : 0xe4e4e4e4u);
      b.insert(b.end(), c.begin(), c.end());
      return b;
    };
    // Each of the three levels (4 × 4, 2 × 2, 1 × 1) takes one block, since a block covers up to 4
    // × 4 texels.
    Bytes dds = MakeDds(4, 4, 3, 0x4, FourCC(k.fourCC), 0, nullptr, {block(red, blue), block(green, green), block(green, green)});
    std::vector<uint32_t> px;
    UINT w, h;
    D3DXIMAGE_INFO info{};
    ASSERT_TRUE(Decode(dds, px, w, h, &info));
    ASSERT_EQ(w, 4u);
    EXPECT_EQ(info.MipLevels, 3u);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(px[size_t(y) * 4 + x], k.row[x]) << x << "," << y;

    IDirect3DTexture9* tex = nullptr;
    // Default size, MipLevels 0 (the whole chain) and point filters. The test then expects exactly
    // the file's three levels.
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(Recorder(), dds.data(), UINT(dds.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                                  0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_POINT,
                                                  D3DX_FILTER_POINT, 0, nullptr, nullptr, &tex),
              D3D_OK);
    ASSERT_EQ(tex->GetLevelCount(), 3u);
    EXPECT_EQ(Level(tex, 0), px);
    // Green 0x07e0 decodes to 0xff00ff00.
    EXPECT_EQ(Level(tex, 1), std::vector<uint32_t>(4, 0xff00ff00u)) << "level 1 is the file's";
    EXPECT_EQ(Level(tex, 2), std::vector<uint32_t>(1, 0xff00ff00u));
    tex->Release();
  }

  // DXT1 with c0 <= c1: three colours and transparent black.
  Bytes dds = MakeDds(4, 4, 1, 0x4, FourCC("DXT1"), 0, nullptr, {ColourBlock(blue, red)});
  std::vector<uint32_t> px;
  UINT w, h;
  ASSERT_TRUE(Decode(dds, px, w, h));
  EXPECT_EQ(px[2], 0xff7f007fu);
  EXPECT_EQ(px[3], 0x00000000u);

  // A picture that is not a multiple of four uses the top-left of its blocks.
  dds = MakeDds(3, 2, 1, 0x4, FourCC("DXT1"), 0, nullptr, {ColourBlock(red, blue)});
  ASSERT_TRUE(Decode(dds, px, w, h));
  ASSERT_EQ(px.size(), 6u);
  EXPECT_EQ(px[3], 0xffff0000u);
  // One byte short of the single 8-byte block.
  dds.resize(dds.size() - 1);
  EXPECT_FALSE(Decode(dds, px, w, h)) << "a cut level 0";
}

TEST(PictureFormats, DdsLuminanceMasksAndDx10) {
  const uint32_t l8[4] = {0xff, 0, 0, 0}, a8l8[4] = {0xff, 0, 0, 0xff00}, r565[4] = {0xf800, 0x7e0, 0x1f, 0};
  std::vector<uint32_t> px;
  UINT w, h;
  D3DXIMAGE_INFO info{};
  // Luminance (0x20000), 8 bits: each byte is copied to red, green and blue, with alpha 0xff.
  ASSERT_TRUE(Decode(MakeDds(2, 1, 1, 0x20000, 0, 8, l8, {{0x10, 0xf0}}), px, w, h, &info));
  EXPECT_EQ(px, (std::vector<uint32_t>{0xff101010u, 0xfff0f0f0u}));
  EXPECT_EQ(info.Format, D3DFMT_L8);
  // Luminance plus alpha pixels, with alpha mask 0xff00: bytes 10 80 give L = 0x10 and A = 0x80.
  ASSERT_TRUE(Decode(MakeDds(2, 1, 1, 0x20001, 0, 16, a8l8, {{0x10, 0x80, 0xf0, 0x00}}), px, w, h, &info));
  EXPECT_EQ(px, (std::vector<uint32_t>{0x80101010u, 0x00f0f0f0u}));
  EXPECT_EQ(info.Format, D3DFMT_A8L8);
  // RGB (0x40) 5-6-5: little-endian words 0xf800 and 0x001f are red and blue.
  ASSERT_TRUE(Decode(MakeDds(2, 1, 1, 0x40, 0, 16, r565, {{0x00, 0xf8, 0x1f, 0x00}}), px, w, h, &info));
  EXPECT_EQ(px, (std::vector<uint32_t>{0xffff0000u, 0xff0000ffu}));
  EXPECT_EQ(info.Format, D3DFMT_R5G6B5);
  // A Direct3D format number in place of a FourCC (A8L8 = 51).
  ASSERT_TRUE(Decode(MakeDds(2, 1, 1, 0x4, 51, 0, nullptr, {{0x10, 0x80, 0xf0, 0x00}}), px, w, h));
  EXPECT_EQ(px[0], 0x80101010u);

  // The DX10 header extension is 20 bytes, followed here by 16 zero bytes.
  Bytes dx10 = MakeDds(4, 4, 1, 0x4, FourCC("DX10"), 0, nullptr, {Bytes(20 + 16, 0)});
  EXPECT_FALSE(Decode(dx10, px, w, h));
  EXPECT_NE(std::string(D3DX_LastRefusal()).find("DX10"), std::string::npos);
  IDirect3DTexture9* tex = nullptr;
  EXPECT_NE(D3DXCreateTextureFromFileInMemory(Recorder(), dx10.data(), UINT(dx10.size()), &tex), D3D_OK);
  EXPECT_EQ(tex, nullptr);
}

namespace {

// stb write callback: appends each chunk to the Bytes passed as context.
void ToBytes(void* ctx, void* data, int size) {
  auto* v = static_cast<Bytes*>(ctx);
  v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

TEST(PictureFormats, JpegWithStrayBytesOrACutEndDecodesAsLibjpegDoes) {
  constexpr int S = 32;
  std::vector<uint8_t> rgb(S * S * 3);
  for (int i = 0; i < S * S; ++i) {
    // Red ramps across columns (0–248), green ramps down rows, blue stays 128.
    rgb[size_t(i) * 3] = uint8_t(i % S * 8);
    rgb[size_t(i) * 3 + 1] = uint8_t(i / S * 8);
    rgb[size_t(i) * 3 + 2] = 128;
  }
  Bytes jpeg;
  ASSERT_TRUE(stbi_write_jpg_to_func(ToBytes, &jpeg, S, S, 3, rgb.data(), 95));
  std::vector<uint32_t> clean, px;
  UINT w, h;
  // The undamaged decode is the reference for the damaged variants.
  ASSERT_TRUE(Decode(jpeg, clean, w, h));

  // Three stray bytes before the start-of-scan marker (exporters leave them).
  Bytes stray = jpeg;
  // The search starts after the 2-byte start-of-image marker and stops at FF DA.
  size_t sos = 2;
  while (sos + 1 < stray.size() && !(stray[sos] == 0xff && stray[sos + 1] == 0xda)) ++sos;
  ASSERT_LT(sos + 1, stray.size());
  stray.insert(stray.begin() + long(sos), {0x00, 0x11, 0x22});
  ASSERT_TRUE(Decode(stray, px, w, h));
  EXPECT_EQ(px, clean);

  // The last segment cut short: the picture keeps its size; its top rows are there.
  Bytes cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 3 / 4));
  ASSERT_TRUE(Decode(cut, px, w, h));
  ASSERT_EQ(w, UINT(S));
  ASSERT_EQ(h, UINT(S));
  EXPECT_EQ(px[0], clean[0]);

  // Start of image, then an APP0 marker whose length is cut off; the test expects a refusal.
  Bytes garbage = {0xff, 0xd8, 0xff, 0xe0, 0x00};
  EXPECT_FALSE(Decode(garbage, px, w, h));
}

TEST(PictureFormats, TgaStoredRightToLeft) {
  // 3 x 2, 24-bit, top-down and right-to-left (descriptor 0x30).
  Bytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x30};
  // Written in file order as 0xRRGGBB; the loop stores blue, green, red.
  const uint32_t file[6] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x808080, 0x000000};
  for (uint32_t c : file) {
    tga.push_back(uint8_t(c));
    tga.push_back(uint8_t(c >> 8));
    tga.push_back(uint8_t(c >> 16));
  }
  std::vector<uint32_t> px;
  UINT w, h;
  ASSERT_TRUE(Decode(tga, px, w, h));
  ASSERT_EQ(px.size(), 6u);
  // The top row is stored red, green, blue from the right, so red lands at px[2]. Row 1's last
  // stored texel, black, lands at px[3].
  EXPECT_EQ(px[0], 0xff0000ffu) << "the file's first texel is the top-right one";
  EXPECT_EQ(px[2], 0xffff0000u);
  EXPECT_EQ(px[3], 0xff000000u);
  // 0x20 keeps the top-down bit and clears right-to-left, so red returns to px[0].
  tga[17] = 0x20;   // left to right
  ASSERT_TRUE(Decode(tga, px, w, h));
  EXPECT_EQ(px[0], 0xffff0000u);
}
