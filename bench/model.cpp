// Models: loading a large generated KXP file (read, parse, bone links,
// bounds) beside reading the same bytes from disk; and Chara_PoseAll for
// 100 instances of a 64-bone model beside building the same number of
// scale-rotation-translation matrices with D3DX. The ratios are the cost of
// the format over raw I/O and of the pose over bare matrix arithmetic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

// With kGrid = 180 that is 181^2 = 32761 positions and 2 * 32400 = 64800 triangles.
constexpr int kGrid = 180;        // (kGrid + 1)^2 positions, 2 * kGrid^2 triangles
constexpr int kBones = 64;
constexpr int kInstances = 100;
// Written once by WriteBigModel and removed at the end of main.
const char* kPath = "/tmp/kx_bench_model.kxp";

// A grid of triangles with normals, colours, uvs and bindings, 8 materials,
// 64 bones in a chain and 4 motions of 8 keys per bone.
std::unique_ptr<MODEL3_DATA> BigModel() {
  auto m = std::make_unique<MODEL3_DATA>();
  for (int y = 0; y <= kGrid; ++y)
    for (int x = 0; x <= kGrid; ++x) {
      // z stays within 0..6.
      m->positions.push_back({float(x), float(y), float((x * y) % 7)});
      m->normals.push_back({0, 0, -1});
      m->colors.push_back({255, float(x % 256), float(y % 256), 255});
      m->uvs.push_back({x / float(kGrid), y / float(kGrid)});
      SKIN_BIND s;
      // Each vertex binds two neighbouring bones, weighted half each. At x = 63 they are 63 and 0.
      s.b0 = uint8_t(x % kBones);
      s.b1 = uint8_t((x + 1) % kBones);
      s.weight = 0.5f;
      m->skin.push_back(s);
    }
  m->materials.assign(8, MODEL3_MATERIAL{});
  auto at = [](int x, int y) { return y * (kGrid + 1) + x; };
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x)
      for (int t = 0; t < 2; ++t) {
        MODEL3_POLYGON p;
        p.cornerCount = 3;
        // The material changes every 8 columns and cycles through all 8.
        p.material = (x / 8) % 8;
        // For t = 0 the triangle is (x,y), (x+1,y), (x+1,y+1); for t = 1 it is (x,y), (x+1,y+1),
        // (x,y+1).
        int c[3] = {at(x, y), t ? at(x + 1, y + 1) : at(x + 1, y), t ? at(x, y + 1) : at(x + 1, y + 1)};
        // The first four fields of every corner take the same vertex index.
        for (int k = 0; k < 3; ++k) p.corners[k] = {c[k], c[k], c[k], c[k], 0};
        m->polygons.push_back(p);
      }
  m->motions.assign(4, MODEL3_MOTION{});
  m->boneCount = kBones;
  for (int b = 0; b < kBones; ++b) {
    MODEL3_BONE& bone = m->bones[size_t(b)];
    // Bones form a chain: b's parent is b - 1, and bone 0 lists itself.
    bone.parent = b > 0 ? b - 1 : 0;
    bone.restTranslation[1] = 1;
    // Each bone gets 4 tracks of 8 keys at frames 0, 8, ..., 56. The rotation values are the ones
    // BM_D3DXMatrices feeds its quaternions.
    bone.tracks.assign(4, std::vector<BONE_KEY>(8));
    for (auto& track : bone.tracks)
      for (int k = 0; k < 8; ++k) {
        track[size_t(k)].frame = k * 8;
        track[size_t(k)].rotation[2] = 0.1f * float(k % 3);
        track[size_t(k)].rotation[3] = 1;
      }
  }
  m->TracksFit();
  return m;
}

// Caches the file size. 0 means not yet written or the write failed, so a failed write is tried
// again on the next call.
size_t WriteBigModel() {
  static size_t bytes = 0;
  if (bytes) return bytes;
  auto m = BigModel();
  Model3_SubMeshBuild(*m, 65000);
  std::vector<uint8_t> data = KXP_Serialize(*m);
  if (!File_WriteAtomic(kPath, data.data(), data.size())) return 0;
  bytes = data.size();
  return bytes;
}

// Each iteration times reading, parsing, bone linking and bounds on a fresh model.
void BM_KxpLoad(benchmark::State& state) {
  const size_t bytes = WriteBigModel();
  for (auto _ : state) {
    std::vector<uint8_t> data;
    File_ReadAll(kPath, data);
    auto m = std::make_unique<MODEL3_DATA>();
    if (!KXP_Parse(*m, 2020000, data.data(), data.size())) state.SkipWithError("parse");
    Model3_LinkBonesData(*m);
    Model3_BoundsData(*m);
    benchmark::DoNotOptimize(m->boundsMax[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Baseline: opens the file and reads exactly its byte count into a new buffer each iteration.
void BM_ReadBytes(benchmark::State& state) {
  const size_t bytes = WriteBigModel();
  for (auto _ : state) {
    std::ifstream in(kPath, std::ios::binary);
    std::vector<char> data(bytes);
    in.read(data.data(), std::streamsize(bytes));
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Puts the big model into a library model slot and marks it animated and loaded, with both texture
// slots ready. It then creates kInstances characters on it.
struct PoseSetup {
  bool ok = false;
  PoseSetup() {
    int h = KX.Model3_Create();
    MODEL3* m = KX.Model3_Get(h);
    auto big = BigModel();
    // Casting to the base assigns only the MODEL3_DATA part, keeping MODEL3's own fields.
    static_cast<MODEL3_DATA&>(*m) = *big;
    Model3_LinkBonesData(*m);
    m->animated = 1;
    m->loaded = 1;
    KX.Model3_TexSet(h)->ready[0] = KX.Model3_TexSet(h)->ready[1] = 1;
    KX.Loader_Poll();
    for (int i = 0; i < kInstances; ++i) {
      CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
      KX.Chara_ModelSet(c, h);
      // Frames 0..59 stagger the instances along their motion.
      c->frame = i % 60;
    }
    ok = true;
  }
};

void BM_CharaPoseAll(benchmark::State& state) {
  // Built once, on the first run.
  static PoseSetup setup;
  for (auto _ : state) {
    // Both the animation step and the pose are timed each iteration.
    KX.Chara_AnimateAll();
    KX.Chara_PoseAll();
  }
  // kIsIterationInvariantRate multiplies 100 * 64 = 6400 by the iteration count and divides by
  // time, giving matrices per second.
  state.counters["bone matrices/s"] =
      benchmark::Counter(double(kInstances) * kBones, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_D3DXMatrices(benchmark::State& state) {
  // The same 6400 matrices that the pose benchmark counts.
  std::vector<D3DXMATRIX> out(size_t(kInstances) * kBones);
  for (auto _ : state) {
    for (size_t i = 0; i < out.size(); ++i) {
      D3DXMATRIX s, r, t;
      D3DXQUATERNION q(0, 0, 0.1f * float(i % 3), 1);
      D3DXQuaternionNormalize(&q, &q);
      D3DXMatrixScaling(&s, 1, 1, 1);
      D3DXMatrixRotationQuaternion(&r, &q);
      D3DXMatrixTranslation(&t, 0, float(i % kBones), 0);
      // Row-vector order: S * R first, then * T.
      D3DXMatrixMultiply(&out[i], &s, &r);
      D3DXMatrixMultiply(&out[i], &out[i], &t);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bone matrices/s"] =
      benchmark::Counter(double(kInstances) * kBones, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_KxpLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CharaPoseAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_D3DXMatrices)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Set before any benchmark runs, so PoseSetup's first library call already sees it.
  setenv("KX_HEADLESS", "1", 1);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b, const char* what) {
    auto x = reporter.times.find(a), y = reporter.times.find(b);
    // A ratio is printed only when both names were run and the denominator is positive.
    if (x != reporter.times.end() && y != reporter.times.end() && y->second > 0)
      std::printf("%s: %.2f\n", what, x->second / y->second);
  };
  ratio("BM_KxpLoad", "BM_ReadBytes", "KXP load / reading the same bytes");
  ratio("BM_CharaPoseAll", "BM_D3DXMatrices", "Chara_PoseAll (100 x 64 bones, clock included) / D3DX S*R*T matrices");
  benchmark::Shutdown();
  // Removes the model file after every run has finished.
  std::remove(kPath);
  return 0;
}
