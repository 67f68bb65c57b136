// What the benchmarks of the frame share: the library started headless, one
// frame of drawing on its device, and a reporter for the ratios each
// benchmark prints beside a baseline timed in the same run.
#pragma once

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binary_reader.h"
#include "kx.h"

namespace kxbench {

// Starts the library as a game does, headless and quiet; false when it
// cannot start.
inline bool StartHeadless() {
  setenv("KX_HEADLESS", "1", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  KX.LogToStderr = false;
  return KX.LibInit(nullptr);
}

// One frame of `draw` on the device, finished on the GPU so its cost counts.
inline void DrawFrame(const std::function<void()>& draw) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  dev->BeginScene();
  draw();
  dev->EndScene();
  D3D9_Flush(dev);
}

// A side x side picture of a red-green gradient over `blue`, written as a
// KXI file and loaded through Image_Load as a game loads one; its handle, or
// -1.
inline int GradientImageLoad(int side, uint32_t blue) {
  BinaryWriter w;
  w.u32(0);
  w.u32(0);
  w.i32(side);
  w.i32(side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      w.u32(0xFF000000u | uint32_t(x * 255 / side) << 16 | uint32_t(y * 255 / side) << 8 | blue);
  const std::string path =
      "/tmp/kx_bench_" + std::to_string(getpid()) + "_" + std::to_string(side) + ".kxi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  std::fwrite(w.buffer().data(), 1, w.buffer().size(), f);
  std::fclose(f);
  const int id = KX.Image_Load(path.c_str());
  std::remove(path.c_str());
  return id;
}

// Waits until the rasterizer has drawn everything handed to the device
// (llvmpipe draws in threads of its own), so that a frame's cost counts.
inline void FinishFrame(IDirect3DDevice9* dev) {
  D3D9_Flush(dev);
  if (D3D9_MakeCurrent(dev)) glFinish();
}

// Keeps each run's time per iteration (real and CPU) for the ratios.

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        times[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "what: R real, C CPU" for the time of `a` over the time of `b`;
  // nothing when either did not run. Real time includes the rasterizer's own
  // threads; CPU time is this thread's work.
  void PrintRatio(const char* what, const std::string& a, const std::string& b) const {
    auto x = times.find(a), y = times.find(b);
    if (x == times.end() || y == times.end() || y->second.first <= 0 || y->second.second <= 0) return;
    std::printf("%s: %.2f real, %.2f CPU\n", what, x->second.first / y->second.first,
                x->second.second / y->second.second);
  }

  std::map<std::string, std::pair<double, double>> times;   // real, CPU
};

}  // namespace kxbench
