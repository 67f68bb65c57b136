// 1 000 Obj2 objects of 32 parts each, advanced, posed and drawn once per
// frame, beside the same number of quads (32 000) drawn one by one with
// Image_DrawRotate. Both draw the same 32 × 32 picture on the headless
// OpenGL device; the ratio is what the part tree and the splines cost on
// top of plain quads. The objects load the same picture files, as many
// objects of one KXA file do, and so share their textures. A second pair
// puts each object's parts on four pictures in turn, so that every quad
// switches texture on both sides.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

#include "kx.h"
#include "bench_support.h"

using namespace KX_Lib;

namespace {

constexpr int kObjects = 1000;
constexpr int kParts = 32;

bool g_ready = false;
int g_image = -1;
std::vector<int> g_images;   // one image per object: a texture switch per 32 quads
int g_four[4] = {-1, -1, -1, -1};   // four pictures, for parts that switch at every quad

// Where object k stands, and the quads of the baselines: each object's 32
// quads gather around its place, as an object's parts do, so that both
// sides give the rasterizer the same kind of work.
int ObjectX(int k) { return 40 + (k * 37) % 1200; }
int ObjectY(int k) { return 40 + (k * 53) % 640; }
int QuadX(int i) { return ObjectX(i / kParts) + (i % kParts) * 7 % 48 - 24; }
int QuadY(int i) { return ObjectY(i / kParts) + (i % kParts) * 5 % 32 - 16; }

bool Setup() {
  if (g_ready) return true;
  if (!kxbench::StartHeadless()) return false;
  std::vector<uint32_t> pixels(32 * 32);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 32 + i % 32) % 2 ? 0xffff8000u : 0xff0080ffu;
  std::string png = "/tmp/kx_bench_obj2.png";
  if (!D3DX_SavePixelsPNG(png.c_str(), pixels, 32, 32)) return false;
  g_image = KX.Image_Load(png.c_str());
  for (int i = 0; i < kObjects; ++i) g_images.push_back(KX.Image_Load(png.c_str()));
  // Four more pictures of other colours (image 0 of the objects is the first).
  std::string four[4] = {png};
  for (int k = 1; k < 4; ++k) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i / 32 + i % 32) % 2 ? 0xff00ff00u + uint32_t(k) : 0xff8080ffu;
    four[k] = "/tmp/kx_bench_obj2_" + std::to_string(k) + ".png";
    if (!D3DX_SavePixelsPNG(four[k].c_str(), pixels, 32, 32)) return false;
  }
  for (int k = 0; k < 4; ++k) g_four[k] = KX.Image_Load(four[k].c_str());
  for (int i = 0; i < kObjects; ++i) {
    int h = KX.Obj2_Create();
    OBJ2_OBJECT* o = KX.Obj2_Get(h);
    for (int k = 0; k < 4; ++k) {
      KX.Obj2_ImageLoad(h, k, four[k].c_str());
      KX.Obj2_PivotCenter(h, k);
    }
    o->imageCount = 4;
    o->partCount = kParts + 1;
    for (int p = 1; p <= kParts; ++p) {
      o->parent[p] = p / 2;   // a tree four levels deep
      auto& keys = o->parts[size_t(p)].tracks[0].keys;
      keys.assign(3, OBJ2_KEY{});
      keys[1].frame = 20;
      keys[2].frame = 40;
      keys[1].x = 12;
      keys[1].rotation = float(p * 11);
      keys[2].y = 9;
      keys[2].alpha = 128;
    }
    KX.Obj2_PositionSet(o, ObjectX(i), ObjectY(i));
    o->frame = i % 60;
  }
  g_ready = true;
  return true;
}

// Every part of every object shows picture p % `pictures`.
void PicturesUse(int pictures) {
  for (int i = 0; i < kObjects; ++i)
    for (int p = 1; p <= kParts; ++p)
      for (OBJ2_KEY& k : KX.Obj2_Get(i)->parts[size_t(p)].tracks[0].keys) k.image = p % pictures;
}

// Frames of every object updated and drawn, its parts on `pictures` pictures in turn.
void Obj2Frames(benchmark::State& state, int pictures) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  PicturesUse(pictures);
  for (auto _ : state) {
    kxbench::DrawFrame([] {
      KX.Obj2_Tick();
      KX.Obj2_UpdateAll();
      KX.Obj2_DrawAll();
    });
  }
  PicturesUse(1);
  state.counters["quads"] = kObjects * kParts;
}

// Frames of as many Image_DrawRotate quads as the objects have parts, quad i
// from the image imageOf(i).
template <class ImageOf>
void DrawRotateFrames(benchmark::State& state, ImageOf imageOf) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  int angle = 0;
  for (auto _ : state) {
    kxbench::DrawFrame([&] {
      for (int i = 0; i < kObjects * kParts; ++i)
        KX.ImageHandles[imageOf(i)].Image_DrawRotate(QuadX(i), QuadY(i), double(angle + i), 255, 255, 255, 128);
    });
    ++angle;
  }
  state.counters["quads"] = kObjects * kParts;
}

void BM_Obj2_UpdateDraw(benchmark::State& state) { Obj2Frames(state, 1); }
void BM_ImageDrawRotate(benchmark::State& state) {
  DrawRotateFrames(state, [](int) { return g_image; });
}

// The parts of each object on four pictures in turn: a texture switch at
// every quad, beside as many quads from the same four pictures in turn.
void BM_Obj2_UpdateDrawFourPictures(benchmark::State& state) { Obj2Frames(state, 4); }
void BM_ImageDrawRotateFourPictures(benchmark::State& state) {
  DrawRotateFrames(state, [](int i) { return g_four[(i % kParts + 1) % 4]; });
}

// The same frame without the device: clocks, cursors, poses and matrices.
void BM_Obj2_UpdateOnly(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  for (auto _ : state) {
    KX.Obj2_Tick();
    KX.Obj2_UpdateAll();
    for (int i = 0; i < kObjects; ++i) KX.Obj2_MatricesBuild(KX.Obj2_Get(i), KX.Obj2Renders[size_t(i)].get());
  }
}

// The same quads, each run of 32 from its own image: the texture changes an
// Obj2 frame makes (every object draws from its own textures) without the
// part tree.
void BM_ImageDrawRotatePerObjectImage(benchmark::State& state) {
  DrawRotateFrames(state, [](int i) { return g_images[size_t(i / kParts)]; });
}

// The frames of a texture switch per quad come first: on llvmpipe, the
// first frames of many small batches after frames of one large batch run
// tens of times slower (the device, not Obj2), which would swamp them.
BENCHMARK(BM_Obj2_UpdateDrawFourPictures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDrawRotateFourPictures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Obj2_UpdateDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Obj2_UpdateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDrawRotate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDrawRotatePerObjectImage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Obj2 frame (1000 objects x 32 parts) / Image_DrawRotate (32000 quads)", "BM_Obj2_UpdateDraw",
                      "BM_ImageDrawRotate");
  reporter.PrintRatio("Obj2 frame / Image_DrawRotate from 1000 images (32 quads each)", "BM_Obj2_UpdateDraw",
                      "BM_ImageDrawRotatePerObjectImage");
  reporter.PrintRatio("Obj2 frame, parts on four pictures / Image_DrawRotate from four pictures in turn",
                      "BM_Obj2_UpdateDrawFourPictures", "BM_ImageDrawRotateFourPictures");
  reporter.PrintRatio("Obj2 frame, parts on four pictures / Image_DrawRotate (32000 quads, one picture)",
                      "BM_Obj2_UpdateDrawFourPictures", "BM_ImageDrawRotate");
  benchmark::Shutdown();
  return 0;
}
