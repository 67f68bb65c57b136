// Our picture decoders beside stb_image on pictures of the same size, in one
// run: DXT1/DXT5 (MB/s of texels made) and BMP (24-bit, 8-bit RLE, V5 bit
// fields) through D3DX_DecodePicture, the loader's own decode; stb_image
// decoding a PNG and the 24-bit BMP of the same 1024 x 1024 picture is the
// baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "d3dx/d3dx9.h"

namespace {

// Every picture is this many pixels on a side, and each decode's throughput counts kSide * kSide *
// 4 output bytes (4 MiB), so formats of different file size compare on the texels made.
constexpr int kSide = 1024;
using Bytes = std::vector<uint8_t>;

// Little-endian, low byte first: 124 becomes 7C 00 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// Built once; the PNG, the 24-bit BMP and the V5 BMP carry the same RGB pattern, while the DXT
// files hold pseudo-random blocks and the RLE file its own bands.
struct Pictures {
  Bytes dxt1, dxt5, bmp24, bmpRle8, bmpV5, png;
  Pictures() {
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        uint8_t* p = &rgb[(size_t(y) * kSide + size_t(x)) * 3];
        p[0] = uint8_t(x ^ y);
        p[1] = uint8_t((x * 3 + y * 7) >> 2);
        p[2] = uint8_t((x * y) >> 5);
      }
    // The PNG is encoded to memory: the callback appends each chunk stb hands it to `png`.
    stbi_write_png_to_func([](void* c, void* d, int n) { auto* v = static_cast<Bytes*>(c); v->insert(v->end(), (uint8_t*)d, (uint8_t*)d + n); },
                           &png, kSide, kSide, 3, rgb.data(), kSide * 3);
    // DDS: blocks of varied end points and indexes.
    for (int kind : {1, 5}) {
      Bytes& d = kind == 1 ? dxt1 : dxt5;
      d = {'D', 'D', 'S', ' '};
      Put32(d, 124);
      Put32(d, 0x1007);
      Put32(d, kSide);
      Put32(d, kSide);
      for (int i = 0; i < 3; ++i) Put32(d, 0);
      for (int i = 0; i < 11; ++i) Put32(d, 0);
      Put32(d, 32);
      Put32(d, 4);
      d.insert(d.end(), {'D', 'X', 'T', uint8_t('0' + kind)});
      for (int i = 0; i < 5; ++i) Put32(d, 0);
      Put32(d, 0x1000);
      for (int i = 0; i < 4; ++i) Put32(d, 0);
      uint32_t seed = 1;
      // 256 x 256 blocks of 4 x 4 texels at 8 bytes (DXT1) or 16 bytes (DXT5): 524288 or 1048576
      // bytes of block data.
      const size_t blocks = size_t(kSide / 4) * (kSide / 4) * (kind == 1 ? 8 : 16);
      for (size_t i = 0; i < blocks; ++i) {
        // The seed always starts at 1, so every run decodes the same bytes; only the top byte of
        // each step is kept.
        seed = seed * 1664525u + 1013904223u;
        d.push_back(uint8_t(seed >> 24));
      }
    }
    // BMP: 24-bit bottom-up, 8-bit RLE of the same shapes, 32-bit V5 bit fields.
    auto header = [](Bytes& b, uint32_t headerSize, int bpp, uint32_t compression, size_t paletteBytes, size_t pixels) {
      // The size field adds the 14-byte file header, the info header, the palette and the pixels:
      // for bmp24, 14 + 40 + 0 + 3145728 = 3145782.
      b = {'B', 'M'};
      Put32(b, uint32_t(14 + headerSize + paletteBytes + pixels));
      Put32(b, 0);
      Put32(b, uint32_t(14 + headerSize + paletteBytes));
      Put32(b, headerSize);
      Put32(b, kSide);
      Put32(b, kSide);
      Put16(b, 1);
      Put16(b, uint32_t(bpp));
      Put32(b, compression);
      for (int i = 0; i < 5; ++i) Put32(b, 0);
      // For the 124-byte header, the red, green, blue and alpha masks follow the five zero fields,
      // then zeros pad the header out to byte 138.
      if (headerSize == 124) {
        Put32(b, 0x00ff0000);
        Put32(b, 0x0000ff00);
        Put32(b, 0x000000ff);
        Put32(b, 0xff000000u);
        while (b.size() < 14 + headerSize) b.push_back(0);
      }
    };
    header(bmp24, 40, 24, 0, 0, rgb.size());
    // The height is positive, so rows go bottom row first; each row is 3072 bytes, a multiple of
    // 4, so no row padding is needed.
    for (int y = kSide - 1; y >= 0; --y)
      for (int x = 0; x < kSide; ++x) {
        const uint8_t* p = &rgb[(size_t(y) * kSide + size_t(x)) * 3];
        bmp24.insert(bmp24.end(), {p[2], p[1], p[0]});
      }
    Bytes rle;
    for (int y = 0; y < kSide; ++y) {
      // Each row is 64 runs of 16 pixels whose index is (x ^ y) >> 4 (0 to 63), closed by the 0,0
      // end-of-line pair; 0,1 ends the bitmap.
      for (int x = 0; x < kSide; x += 16) rle.insert(rle.end(), {16, uint8_t((x ^ y) >> 4)});
      rle.insert(rle.end(), {0, 0});
    }
    rle.insert(rle.end(), {0, 1});
    header(bmpRle8, 40, 8, 1, 1024, rle.size());
    // 256 four-byte entries make the 1024 palette bytes that the header was given.
    for (int i = 0; i < 256; ++i) bmpRle8.insert(bmpRle8.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0});
    bmpRle8.insert(bmpRle8.end(), rle.begin(), rle.end());
    header(bmpV5, 124, 32, 3, 0, size_t(kSide) * kSide * 4);
    // Bytes B, G, R, 255 read as a little-endian 32-bit word give the masks set in the header.
    for (size_t i = 0; i < rgb.size() / 3; ++i) bmpV5.insert(bmpV5.end(), {rgb[i * 3 + 2], rgb[i * 3 + 1], rgb[i * 3], 255});
  }
};

// Built on the first call, which each benchmark makes before its timed loop, so building the
// pictures is never timed.
const Pictures& P() {
  static Pictures p;
  return p;
}

// `px`, `w` and `h` live across iterations, so the decoder may reuse the vector's storage from the
// previous pass.
void Decode(benchmark::State& state, const Bytes& file) {
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  for (auto _ : state) {
    if (!D3DX_DecodePicture(file.data(), file.size(), px, w, h, nullptr)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(px.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void Stb(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    int w, h, n;
    // Four channels are asked for so stb's output matches the RGBA bytes counted; allocation and
    // free fall inside the timed loop.
    stbi_uc* px = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 4);
    if (!px) state.SkipWithError("refused");
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}

void BM_Ours_Dxt1(benchmark::State& s) { Decode(s, P().dxt1); }
void BM_Ours_Dxt5(benchmark::State& s) { Decode(s, P().dxt5); }
void BM_Ours_Bmp24(benchmark::State& s) { Decode(s, P().bmp24); }
void BM_Ours_BmpRle8(benchmark::State& s) { Decode(s, P().bmpRle8); }
void BM_Ours_BmpV5Bitfields(benchmark::State& s) { Decode(s, P().bmpV5); }
// Uses the same 24-bit file as BM_Ours_Bmp24, so the two differ only in the decoder.
void BM_Stb_Bmp24(benchmark::State& s) { Stb(s, P().bmp24); }
void BM_Stb_Png(benchmark::State& s) { Stb(s, P().png); }

BENCHMARK(BM_Ours_Dxt1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Dxt5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_BmpRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_BmpV5Bitfields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stb_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stb_Png)->Unit(benchmark::kMillisecond);

}  // namespace
