// The library's side of the start-up comparison, in its own executable: the
// least game there is (LibInit and one frame of its loop, faded in as a
// game's scene is shown), linked with the library only, as a game would be.
// The benchmark's own binary would also load and initialise the benchmark
// library and every benchmark in it.
//
//   vs_gl_lib_child --child lib|lib-noaa <parent's CLOCK_MONOTONIC ns>
//
// lib-noaa turns anti-aliasing off before the frame. The parent sets the
// headless environment (KX_HEADLESS, SDL_VIDEODRIVER, ...).
#include <epoxy/gl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "kx.h"
#include "startup_report.h"

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], "--child") != 0) return 2;
  const long long t0 = std::atoll(argv[3]);
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  if (std::strcmp(argv[2], "lib-noaa") == 0) KX.AntiAliasSet(false);
  KX.Fade_Set(1.0f);
  KX.LibMainLoop_Begin();
  KX.LibMainLoop_Pass();
  D3D9_MakeCurrent(KX.pd3dDevice);
  glFinish();
  startup_report::Print(t0);
  _exit(0);   // the figures are taken; tearing down is not part of them
}
