// Texture_LoadFile of large BMP, PNG and JPEG pictures (a managed texture
// with its full mip chain, as the library asks D3DX for) beside decoding the
// same files with stb_image alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "kx.h"

namespace {

// Side of the square test picture in pixels; the raw RGB buffer is 2048 x 2048 x 3 = 12,582,912
// bytes.
constexpr int kSide = 2048;
// Indexed by state.range(0), which DenseRange(0, 2) keeps to 0, 1 or 2.
const char* const kFormats[] = {"bmp", "png", "jpg"};

// Starts the library headless and writes the three files that both benchmarks read.
struct Setup {
  bool ok = false;
  Setup() {
    setenv("KX_HEADLESS", "1", 1);
    setenv("KX_LOG_QUIET", "1", 1);
    Headless_Reload();
    KX.LogWindow_Create();
    // If LibInit fails, ok stays false and no files are written, so every case skips.
    if (!KX.LibInit(nullptr)) return;
    // A picture with detail everywhere, so that PNG and JPEG work for it.
    std::vector<uint8_t> rgb(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        // Pixels are three bytes each, row by row: pixel x = 1, y = 2 starts at (2 * 2048 + 1) * 3
        // = 12291.
        uint8_t* p = &rgb[(size_t(y) * kSide + size_t(x)) * 3];
        p[0] = uint8_t(x ^ y);
        p[1] = uint8_t((x * 3 + y * 7) >> 2);
        p[2] = uint8_t((x * y) >> 5);
      }
    // The && chain stops at the first writer that returns 0, which leaves ok false.
    ok = stbi_write_bmp(Path("bmp").c_str(), kSide, kSide, 3, rgb.data()) &&
         stbi_write_png(Path("png").c_str(), kSide, kSide, 3, rgb.data(), kSide * 3) &&
         stbi_write_jpg(Path("jpg").c_str(), kSide, kSide, 3, rgb.data(), 90);
  }
  static std::string Path(const char* ext) { return std::string("/tmp/kx_bench_large.") + ext; }
};

// A function-local static, so setup runs once, at the first benchmark that calls it.
Setup& S() {
  static Setup s;
  return s;
}

void BM_Library_TextureLoadFile(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("setup failed");
  const std::string path = Setup::Path(kFormats[state.range(0)]);
  state.SetLabel(kFormats[state.range(0)]);
  for (auto _ : state) {
    IDirect3DTexture9* tex = nullptr;
    D3DXIMAGE_INFO info{};
    KX.Texture_LoadFile(&tex, path.c_str(), &info);
    // A failed load ends the whole case, not just one iteration.
    if (!tex) return state.SkipWithError("load failed");
    tex->Release();
  }
}

void BM_Stb_Decode(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("setup failed");
  const std::string path = Setup::Path(kFormats[state.range(0)]);
  state.SetLabel(kFormats[state.range(0)]);
  for (auto _ : state) {
    int w, h, n;
    // Asking for 4 channels makes stb_image expand the 3-channel files to RGBA while decoding.
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
  }
}

BENCHMARK(BM_Library_TextureLoadFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stb_Decode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
