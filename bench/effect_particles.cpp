// About 10 000 live particles (an emitter of 111 a frame, each living 90
// frames: 9 990) updated and drawn once per frame, beside the same number
// of quads drawn one by one with Image_DrawRotate from the same 8 × 8
// picture, on the headless OpenGL device. The ratio is what emission,
// motion and the per-particle look-ups cost on top of plain quads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kx.h"
#include "bench_support.h"

using namespace KX_Lib;

namespace {

constexpr int kPerFrame = 111;
constexpr int kLive = kPerFrame * 90;

bool g_ready = false;
int g_image = -1;

bool Setup() {
  if (g_ready) return true;
  if (!kxbench::StartHeadless()) return false;
  std::vector<uint32_t> pixels(8 * 8, 0xffffc060u);
  std::string png = "/tmp/kx_bench_particle.png";
  if (!D3DX_SavePixelsPNG(png.c_str(), pixels, 8, 8)) return false;
  g_image = KX.Image_Load(png.c_str());

  // An effect built through the table's own operations: one looping
  // emitter layer spraying from the middle of the screen with spread
  // velocities and a little gravity.
  int fx = KX.Effect_SlotNew();
  KXE_EFFECT* e = KX.Effect_Get(fx);
  e->length = 1000;
  e->loop = 1;
  KXE_ASSET image;
  image.handle = g_image;
  e->images.push_back(image);
  KXE_LAYER& l = e->layers[size_t(KX.Effect_LayerAdd(e))];
  l.type = KXE_LAYER_EMITTER;
  KXE_KEY& k = l.keys[0];
  k.interval = 1;
  k.count = kPerFrame;
  k.particle[0][KXE_VELOCITY_SPREAD][0] = 4;
  k.particle[0][KXE_VELOCITY_SPREAD][1] = 4;
  k.particle[0][KXE_ACCELERATION][1] = 0.05f;
  k.particle[1][KXE_VELOCITY][2] = 3;
  k.particle[3][KXE_VELOCITY][3] = -1;
  int inst = KX.Effect_InstanceCreate(fx, 0);
  KX.Effect_InstancePosSet(inst, 640, 360, 0);
  // Fill the list to its steady size.
  for (int i = 0; i < 90; ++i) {
    KX.Effect_InstanceAdvanceAll(1.0f);
    KX.Particle_UpdateAll();
  }
  g_ready = KX.Particle_Count() == kLive;
  return g_ready;
}

void BM_Particles_UpdateDraw(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  for (auto _ : state) {
    KX.Effect_InstanceAdvanceAll(1.0f);
    KX.Particle_UpdateAll();
    kxbench::DrawFrame([] {
      KX.Effect_DrawAll();
      KX.Particle_DrawAll();
    });
  }
  state.counters["particles"] = KX.Particle_Count();
}

void BM_ImageDrawRotate(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  // Where the particles are, so the rasterizer sees the same spread.
  std::vector<std::pair<int, int>> at;
  for (const PARTICLE& p : KX.Particles) at.emplace_back(int(p.position.value[0]), int(p.position.value[1]));
  int angle = 0;
  for (auto _ : state) {
    kxbench::DrawFrame([&] {
      for (size_t i = 0; i < at.size(); ++i)
        KX.ImageHandles[g_image].Image_DrawRotate(at[i].first, at[i].second, double(angle + int(i)), 255, 255, 255,
                                                  200);
    });
    ++angle;
  }
  state.counters["quads"] = double(at.size());
}

BENCHMARK(BM_Particles_UpdateDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageDrawRotate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string what = "Particle frame (" + std::to_string(kLive) + " particles updated and drawn) / Image_DrawRotate (" +
                           std::to_string(kLive) + " quads)";
  reporter.PrintRatio(what.c_str(), "BM_Particles_UpdateDraw", "BM_ImageDrawRotate");
  benchmark::Shutdown();
  return 0;
}
