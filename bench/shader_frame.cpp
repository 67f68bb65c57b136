// One whole frame of the library's loop at 1280 x 720 with 100 instances of
// a 760-triangle sphere standing on a floor, drawn in shader mode (shadow
// map, shadowed scene, depth of field, blend and the screen effect: the
// scene goes through the 3D effect three times) beside the same frame on
// the fixed-function path, in the same run on the same device.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

constexpr int kInstances = 100;
constexpr int kRings = 20, kSegments = 20;   // 2 x 20 x 19 = 760 triangles

int FinishModel(int h) {
  MODEL3* m = KX.Model3_Get(h);
  KX.Model3_Bounds(h);
  KX.Model3_SubMeshBuild(m);
  KX.Model3_TexSet(h)->ready[0] = KX.Model3_TexSet(h)->ready[1] = 1;
  m->loaded = 1;
  return h;
}

int Sphere() {
  const int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  MODEL3_MATERIAL mat;
  mat.diffuse[0] = 230;
  mat.diffuse[1] = 140;
  mat.diffuse[2] = 60;
  m->materials = {mat};
  m->uvs = {{0, 0}};
  for (int r = 0; r <= kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      const float a = 3.14159265f * float(r) / kRings, b = 6.2831853f * float(s) / kSegments;
      const Float3 n{std::sin(a) * std::cos(b), std::cos(a), std::sin(a) * std::sin(b)};
      m->positions.push_back({n[0], n[1] + 1.0f, n[2]});
      m->normals.push_back(n);
      m->skin.push_back(SKIN_BIND{});
    }
  auto at = [](int r, int s) { return int32_t(r * kSegments + (s % kSegments)); };
  for (int r = 0; r < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) {
      const int32_t c[4] = {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)};
      MODEL3_POLYGON p;
      p.cornerCount = 3;
      for (int tri = 0; tri < 2; ++tri) {
        const int k[3] = {0, tri == 0 ? 1 : 2, tri == 0 ? 2 : 3};
        if ((r == 0 && tri == 0) || (r == kRings - 1 && tri == 1)) continue;   // the poles' empty triangles
        for (int i = 0; i < 3; ++i) p.corners[i].position = p.corners[i].normal = c[k[i]];
        m->polygons.push_back(p);
      }
    }
  return FinishModel(h);
}

int Floor() {
  const int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  MODEL3_MATERIAL mat;
  mat.diffuse[0] = mat.diffuse[1] = mat.diffuse[2] = 190;
  m->materials = {mat};
  m->positions = {{-30, 0, 30}, {30, 0, 30}, {30, 0, -30}, {-30, 0, -30}};
  m->normals.assign(4, {0, 1, 0});
  m->uvs = {{0, 0}};
  m->skin.assign(4, SKIN_BIND{});
  MODEL3_POLYGON p;
  p.cornerCount = 4;
  for (int k = 0; k < 4; ++k) p.corners[k].position = p.corners[k].normal = k;
  m->polygons = {p};
  return FinishModel(h);
}

struct Scene {
  bool ok = false;
  Scene() {
    setenv("KX_FIXED_STEP", "1", 0);
    KX.WindowWidth = 1280;
    KX.WindowHeight = 720;
    if (!kxbench::StartHeadless()) return;
    KX.AntiAliasSet(false);
    KX.Fade_Set(1.0f);
    KX.FadeSpeed = 0;
    Clock_SetFake(true);
    KX.LibMainLoop_Begin();
    KX.Camera_EyeSet(0, 28, -40);
    KX.Camera_AtSet(0, 0, 0);
    KX.LightPosition = D3DXVECTOR3(-20, 40, -15);
    KX.LightTargetSet(0, 0, 0);
    KX.Light_DirectionSet(20, -40, 15);
    const int sphere = Sphere(), floor = Floor();
    KX.Loader_Poll();
    KX.Chara_ModelSet(KX.Chara_Get(KX.Chara_Create()), floor);
    for (int i = 0; i < kInstances; ++i) {
      CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
      KX.Chara_ModelSet(c, sphere);
      KX.Chara_PosSet(c, float(i % 10) * 5.0f - 22.5f, 0, float(i / 10) * 5.0f - 22.5f);
    }
    KX.Chara_PoseAll();
    ok = true;
  }
};

Scene& TheScene() {
  static Scene s;
  return s;
}

void Frame() {
  Clock_Advance(1.0 / 60);
  KX.LibMainLoop_Pass();
  kxbench::FinishFrame(KX.pd3dDevice);
}

void Run(benchmark::State& state, bool shader) {
  if (!TheScene().ok) {
    state.SkipWithError("the library could not start");
    return;
  }
  // Instance 0 is the floor; the spheres follow. 0 spheres shows what the
  // passes cost by themselves.
  const int spheres = int(state.range(0));
  for (int i = 1; i <= kInstances; ++i) KX.Chara_Get(i)->enabled = i <= spheres ? 1 : 0;
  KX.ShaderMode = shader;
  Frame();   // uploads, and in shader mode the targets and effects
  for (auto _ : state) Frame();
  state.counters["tris"] = KX.Render3D.trianglesDrawn;
  state.counters["shader"] = KX.ShaderMode ? 1 : 0;   // 0: shader mode turned itself off
}

void BM_ShaderModeFrame(benchmark::State& state) { Run(state, true); }
void BM_FixedPathFrame(benchmark::State& state) { Run(state, false); }

BENCHMARK(BM_ShaderModeFrame)->ArgName("spheres")->Arg(kInstances)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedPathFrame)->ArgName("spheres")->Arg(kInstances)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Shader-mode frame / fixed-path frame (1280x720, 100 instances)", "BM_ShaderModeFrame/spheres:100",
                      "BM_FixedPathFrame/spheres:100");
  reporter.PrintRatio("Shader-mode frame / fixed-path frame (1280x720, floor only)", "BM_ShaderModeFrame/spheres:0",
                      "BM_FixedPathFrame/spheres:0");
  benchmark::Shutdown();
  return 0;
}
