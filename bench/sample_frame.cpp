// The sample's whole frame (one update, its App_Draw with every picture,
// primitive and the text, the fade, present) beside an empty frame (clear
// and present) on the same device. Peak memory of the sample as a process
// is measured outside, with /usr/bin/time -v on kx_sample.
#include <benchmark/benchmark.h>

#include <cstdlib>

#define KX_SAMPLE_NO_MAIN
#include "../app/main.cpp"
#include "bench_support.h"

namespace {

struct Setup {
  bool ok = false;
  Setup() {
    setenv("KX_HEADLESS", "1", 1);
    setenv("KX_LOG_QUIET", "1", 1);
    setenv("KX_SEED", "1", 1);
    setenv("KX_FIXED_STEP", "1", 1);
    Headless_Reload();
    KX.LogWindow_Create();
    if (!KX.LibInit(nullptr)) return;
    App_Init();
    KX.LibMainLoop_Begin();
    ok = true;
  }
};

Setup& S() {
  static Setup s;
  return s;
}

void Finish(IDirect3DDevice9* dev) {
  kxbench::FinishFrame(dev);
}

void BM_Library_SampleFrame(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("library did not start");
  for (auto _ : state) {
    KX.LibMainLoop_Pass();
    Finish(KX.pd3dDevice);
  }
}

void BM_EmptyFrame(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("library did not start");
  IDirect3DDevice9* dev = KX.pd3dDevice;
  for (auto _ : state) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF404080, 1.0f, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    Finish(dev);
  }
}

BENCHMARK(BM_Library_SampleFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
