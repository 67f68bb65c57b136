// A movie of 1 000 picture items with 16 keys each, advanced (Movie_Update:
// key search, cues) and drawn (Movie_DrawPictures: interpolation, corners)
// once per frame, beside the same 1 000 pictures drawn one by one with
// Image_DrawRotate. Both run on the headless OpenGL device; the ratio is what
// the timeline costs on top of plain quads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "bench_support.h"

using namespace KX_Lib;

namespace {

constexpr int kItems = 1000;
constexpr int kKeys = 16;
constexpr int kSpan = 10;   // frames between keys

bool g_ready = false;

int ItemX(int k) { return 40 + (k * 37) % 1200; }
int ItemY(int k) { return 40 + (k * 53) % 640; }

// The movie goes through a file and MovieLoad, the road a game takes.
bool Setup() {
  if (g_ready) return true;
  if (!kxbench::StartHeadless()) return false;
  std::vector<uint32_t> pixels(32 * 32);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 32 + i % 32) % 2 ? 0xffff8000u : 0xff0080ffu;
  const std::string folder = "/tmp";
  if (!D3DX_SavePixelsPNG((folder + "/kx_bench_movie.png").c_str(), pixels, 32, 32)) return false;

  MOVIE_DATA m;
  m.frameCount = 1000000;
  for (int i = 0; i < kItems; ++i) {
    auto item = std::make_unique<MOVIE_ITEM>();
    item->type = MOVIE_PICTURE;
    item->keyCount = kKeys;
    std::snprintf(item->file, sizeof item->file, "kx_bench_movie.png");
    for (int k = 0; k < kKeys; ++k) {
      MOVIE_KEY& key = item->keys[k];
      key.frame = k * kSpan;
      key.flag = 1;
      key.position[0] = float(ItemX(i) + (k % 3) * 8);
      key.position[1] = float(ItemY(i) + (k % 2) * 6);
      key.rotation[2] = float(k * 23 + i);
      key.scale[0] = key.scale[1] = 1.0f + float(k % 4) * 0.25f;
      key.color[0] = key.color[1] = key.color[2] = 255;
      key.color[3] = 128;
    }
    m.items.push_back(std::move(item));
  }
  std::vector<uint8_t> bytes = KXV_Write(m);
  const std::string path = folder + "/kx_bench_movie.kxv";
  if (!File_WriteAtomic(path, bytes.data(), bytes.size())) return false;
  KX.DataFolder = folder;
  if (!KX.MovieLoad(path.c_str()) || KX.Movie_ItemCount() != kItems) return false;
  g_ready = true;
  return true;
}

void BM_Movie_UpdateDraw(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  int frame = 0;
  for (auto _ : state) {
    // Round the 16 keys again and again, so every frame interpolates.
    KX.Movie.currentFrame = frame++ % ((kKeys - 1) * kSpan);
    kxbench::DrawFrame([] {
      KX.Movie_Update();
      KX.Movie_DrawPictures();
    });
  }
  state.counters["quads"] = kItems;
}

void BM_ImageDrawRotate(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  int angle = 0;
  for (auto _ : state) {
    kxbench::DrawFrame([&] {
      for (int i = 0; i < kItems; ++i)
        KX.ImageHandles[i].Image_DrawRotate(ItemX(i), ItemY(i), double(angle + i), 255, 255, 255, 128);
    });
    ++angle;
  }
  state.counters["quads"] = kItems;
}

BENCHMARK(BM_Movie_UpdateDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDrawRotate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Movie frame (1000 items x 16 keys) / Image_DrawRotate of the same 1000 pictures",
                      "BM_Movie_UpdateDraw", "BM_ImageDrawRotate");
  benchmark::Shutdown();
  return 0;
}
