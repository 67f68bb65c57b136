// The pad table's cost per update step: Pad_Update with four virtual pads
// plugged in (the hot-plug scan, every button and axis, the dead zones),
// beside the least a game could do with SDL itself: update the controllers
// and read the same buttons and axes of the same four pads.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <vector>

#include "bench_support.h"

namespace {

struct Pads {
  std::vector<SDL_GameController*> open;
  Pads() {
    KX.LogToStderr = false;
    KX.LogWindow_Create();
    KX.Pad_Count();   // starts the controllers
    for (int i = 0; i < KxPad::PadMax; ++i) {
      const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, PAD_AXES, PAD_BUTTONS, 0);
      open.push_back(SDL_GameControllerOpen(index));
    }
    KX.Pad_Update();
  }
};

Pads& Setup() {
  static Pads pads;
  return pads;
}

void BM_Pad_Update(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    KX.Pad_Update();
    benchmark::DoNotOptimize(KX.Pads[0].state[PAD_A]);
  }
}

void BM_SdlReadPads(benchmark::State& state) {
  Pads& pads = Setup();
  for (auto _ : state) {
    SDL_GameControllerUpdate();
    int sum = 0;
    for (SDL_GameController* c : pads.open) {
      for (int b = 0; b < PAD_BUTTONS; ++b) sum += SDL_GameControllerGetButton(c, SDL_GameControllerButton(b));
      for (int a = 0; a < PAD_AXES; ++a) sum += SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(a));
    }
    benchmark::DoNotOptimize(sum);
  }
}

BENCHMARK(BM_Pad_Update);
BENCHMARK(BM_SdlReadPads);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Pad_Update, four pads / SDL update and reads of the same pads", "BM_Pad_Update",
                      "BM_SdlReadPads");
  benchmark::Shutdown();
  return 0;
}
