// Skinning: Chara_Skin of one instance of a 64-bone model (a grid of about
// 33000 positions, every position blended between two bones) on the path
// that draws straight from the skinned arrays, in vertices per second;
// beside the plain arithmetic over the same positions: two point-by-matrix
// products and a blend per vertex in a straight loop. The ratio is what
// the library's checks, corrections and normal rebuild cost over bare
// skinning arithmetic.
#include <benchmark/benchmark.h>

#include <vector>

#include "kx.h"
#include "model/model_math.h"

using namespace KX_Lib;

namespace {

constexpr int kGrid = 180;   // (kGrid + 1)^2 positions, 2 * kGrid^2 triangles
constexpr int kBones = 64;

struct Scene {
  int model = -1;
  int instance = -1;
};

// A ready animated grid model and one instance whose 64 bone matrices are
// all different turns and shifts.
Scene& Build() {
  static Scene s = [] {
    Scene r;
    r.model = KX.Model3_Create();
    MODEL3* m = KX.Model3_Get(r.model);
    for (int y = 0; y <= kGrid; ++y)
      for (int x = 0; x <= kGrid; ++x) {
        m->positions.push_back({float(x), float(y), float((x * y) % 7)});
        m->normals.push_back({0, 0, -1});
        m->uvs.push_back({x / float(kGrid), y / float(kGrid)});
        m->skin.push_back(SKIN_BIND{uint8_t(x % kBones), uint8_t((x + 1) % kBones), 0.5f, 1});
      }
    auto at = [](int x, int y) { return y * (kGrid + 1) + x; };
    for (int y = 0; y < kGrid; ++y)
      for (int x = 0; x < kGrid; ++x)
        for (int t = 0; t < 2; ++t) {
          MODEL3_POLYGON p;
          p.cornerCount = 3;
          const int c[3] = {at(x, y), t ? at(x + 1, y + 1) : at(x + 1, y), t ? at(x, y + 1) : at(x + 1, y + 1)};
          for (int k = 0; k < 3; ++k) p.corners[k] = {c[k], c[k], 0, c[k], 0};
          m->polygons.push_back(p);
        }
    m->materials.assign(1, MODEL3_MATERIAL{});
    m->boneCount = kBones;
    for (int b = 0; b < kBones; ++b) m->bones[size_t(b)].bindMatrix = kxm::Translation(float(b), 0, 0);
    m->animated = 1;
    m->loaded = 1;
    KX.Model3_TexSet(r.model)->ready[0] = KX.Model3_TexSet(r.model)->ready[1] = 1;
    KX.Loader_Poll();
    r.instance = KX.Chara_Create();
    CHARA_OBJECT* c = KX.Chara_Get(r.instance);
    KX.Chara_ModelSet(c, r.model);
    c->renderMode = 0;
    CHARA_POSE* pose = KX.Chara_PoseGet(r.instance);
    for (int b = 0; b < kBones; ++b)
      pose->bones[size_t(b)].matrix = kxm::Mul(kxm::RotationZ(0.01f * float(b)), kxm::Translation(0, 0.1f * float(b), 0));
    return r;
  }();
  return s;
}

void BM_CharaSkin(benchmark::State& state) {
  Scene& s = Build();
  KX.Model3_Get(s.model)->switchValue = int32_t(state.range(0));
  const int64_t n = KX.Model3_Get(s.model)->positionCount();
  for (auto _ : state) benchmark::DoNotOptimize(KX.Chara_Skin(s.instance));
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(state.range(0) ? "positions and rebuilt normals" : "positions only");
}
BENCHMARK(BM_CharaSkin)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The baseline: the same blends written as a bare loop, no checks.
void BM_PlainBlendLoop(benchmark::State& state) {
  Scene& s = Build();
  MODEL3* m = KX.Model3_Get(s.model);
  CHARA_POSE* pose = KX.Chara_PoseGet(s.instance);
  std::vector<D3DMATRIX> bones(kBones);
  std::vector<Float3> rest(kBones);
  for (int b = 0; b < kBones; ++b) {
    bones[size_t(b)] = pose->bones[size_t(b)].matrix;
    rest[size_t(b)] = {float(b), 0, 0};
  }
  std::vector<Float3> out(m->positions.size());
  const size_t n = m->positions.size();
  for (auto _ : state) {
    for (size_t j = 0; j < n; ++j) {
      const SKIN_BIND& k = m->skin[j];
      const Float3& p = m->positions[j];
      float d0[3] = {p[0] - rest[k.b0][0], p[1] - rest[k.b0][1], p[2] - rest[k.b0][2]};
      float d1[3] = {p[0] - rest[k.b1][0], p[1] - rest[k.b1][1], p[2] - rest[k.b1][2]};
      float s0[3], s1[3];
      kxm::TransformPoint(bones[k.b0], d0, s0);
      kxm::TransformPoint(bones[k.b1], d1, s1);
      const float w = 1.0f - k.weight;
      for (int i = 0; i < 3; ++i) out[j][size_t(i)] = s0[i] + (s1[i] - s0[i]) * w;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_PlainBlendLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
