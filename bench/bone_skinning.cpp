// Skinning on the GPU against skinning on the processor: 100 instances of a
// 64-bone model (a 32 x 32 quad sheet, 1089 positions and 2048 triangles,
// every position blended between two bones) posed, skinned and drawn once per
// frame on the headless OpenGL device. Path 5 hands Bone.fx the bone palette
// and draws buffers that never change; paths 0 and 3 skin every position on
// the processor first (path 0 then builds its triangles each draw, path 3
// rewrites its welded vertex buffer). The pose moves every frame, so nothing
// can be kept from the previous one. The ratios are the processor's frame
// time over Bone.fx's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kx.h"
#include "model/model_math.h"

using namespace KX_Lib;

namespace {

constexpr int kSide = 32;
constexpr int kBones = 64;
constexpr int kInstances = 100;

int g_model = -1;
float g_phase = 0.0f;

bool Setup() {
  if (g_model >= 0) return true;
  if (!kxbench::StartHeadless()) return false;
  KX.AntiAliasSet(false);
  KX.Camera_EyeSet(0, 0, -30);
  KX.Camera_Apply();
  MODEL3_DATA d;
  d.animated = 1;
  d.boneCount = kBones;
  d.materials.assign(1, MODEL3_MATERIAL{});
  d.colors = {Float4{255, 255, 255, 255}};
  // Bone b rests at x = b / 64 of the sheet's width; a position blends the
  // two bones nearest to it.
  for (int b = 1; b < kBones; ++b) d.bones[size_t(b)].restTranslation[0] = float(b) / kBones;
  for (int y = 0; y <= kSide; ++y)
    for (int x = 0; x <= kSide; ++x) {
      const float u = float(x) / kSide;
      d.positions.push_back({u, float(y) / kSide, 0});
      d.normals.push_back({0, 0, -1});
      d.uvs.push_back({u, float(y) / kSide});
      const int b0 = std::min(kBones - 1, int(u * kBones)), b1 = std::min(kBones - 1, b0 + 1);
      d.skin.push_back(SKIN_BIND{uint8_t(b0), uint8_t(b1), 0.25f + 0.5f * float((x + y) % 2), 1});
    }
  auto at = [](int x, int y) { return int32_t(y * (kSide + 1) + x); };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      MODEL3_POLYGON p;
      p.cornerCount = 4;
      p.normal[2] = -1;
      const int32_t c[4] = {at(x, y + 1), at(x + 1, y + 1), at(x + 1, y), at(x, y)};
      for (int k = 0; k < 4; ++k) p.corners[k] = MODEL3_CORNER{c[k], c[k], 0, c[k], 0};
      d.polygons.push_back(p);
    }
  Model3_SubMeshBuild(d, 65000);
  Model3_BoundsData(d);
  g_model = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(g_model);
  static_cast<MODEL3_DATA&>(*m) = d;
  m->loaded = 1;
  KX.Model3_TexSet(g_model)->ready[0] = KX.Model3_TexSet(g_model)->ready[1] = 1;
  KX.Loader_Poll();
  // Every bone turns a little about its rest place, more each frame.
  KX.Chara_SkinHook = [](int index) {
    CHARA_POSE* pose = KX.Chara_PoseGet(index);
    for (int b = 0; b < kBones; ++b) {
      const float r = float(b) / kBones;
      pose->bones[size_t(b)].matrix =
          kxm::Mul(kxm::RotationZ(0.3f * std::sin(g_phase + r * 6.0f)), kxm::Translation(r, 0.1f * std::sin(g_phase + r), 0));
    }
    KX.Chara_Skin(index);
  };
  return true;
}

void Place(int path) {
  KX.Chara_DeleteAll();
  for (int i = 0; i < kInstances; ++i) {
    CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
    KX.Chara_ModelSet(c, g_model);
    KX.Chara_RenderModeSet(c, path);
    KX.Chara_PosSet(c, float(i % 10) * 2.0f - 10.0f, float(i / 10) * 1.6f - 8.0f, 0);
  }
  KX.Chara_PoseAll();   // builds every instance's path
}

// One frame of the 3D part: poses and skinning, the lists, the flush, with
// the GPU finished.
void Frame() {
  g_phase += 0.05f;
  KX.Chara_PoseAll();
  KX.Render3D_BuildLists();
  kxbench::DrawFrame([] { KX.Render3D_Flush(); });
}

void BM_Skinned(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("the library could not start");
    return;
  }
  const int path = int(state.range(0));
  Place(path);
  Frame();   // loads Bone.fx, uploads the buffers
  for (auto _ : state) Frame();
  state.counters["triangles"] = KX.Render3D.trianglesDrawn;
  state.SetLabel(path == 5 ? "Bone.fx (GPU)" : path == 0 ? "processor, path 0" : "processor, path 3");
  if (path == 5 && !KX.EffectSlots[EFFECT_SLOT_BONE].effect) state.SkipWithError("Bone.fx did not load");
}
BENCHMARK(BM_Skinned)->ArgName("path")->Arg(5)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string what = std::to_string(kInstances) + " instances of a " + std::to_string(kBones) +
                           "-bone model, frame time: processor skinning";
  reporter.PrintRatio((what + " (path 0) / Bone.fx").c_str(), "BM_Skinned/path:0/real_time", "BM_Skinned/path:5/real_time");
  reporter.PrintRatio((what + " (path 3) / Bone.fx").c_str(), "BM_Skinned/path:3/real_time", "BM_Skinned/path:5/real_time");
  benchmark::Shutdown();
  return 0;
}
