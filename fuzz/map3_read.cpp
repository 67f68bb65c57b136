// Map3 reader and loader: any bytes, read without touching anything outside
// them; a file that reads is then loaded as a game loads it (models,
// placements, effects, all named relative to a folder of its own) and
// released. Under the memory limits of make fuzz-smoke, a file whose lists
// cost far more than their bytes fails the run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kx.h"
#include "map/map3.h"

using namespace KX_Lib;

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }

namespace {

std::string g_dir;

bool Start() {
  setenv("KX_HEADLESS", "1", 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Headless_Reload();
  D3D9_UseRecorder(true);
  MessageBox_SetHook([](const char*, const char*, UINT) {});
  if (!KX.LibInit(nullptr)) std::abort();
  char tmpl[] = "/tmp/kxfuzz-map3-XXXXXX";
  g_dir = mkdtemp(tmpl);
  KX.DataFolder = g_dir;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = std::make_unique<MAP3>();
  if (MAP3_Read(data, size, *m) != ReadStatus::Ok) return 0;
  if (m->sixCount < 0 || m->sixCount > MAP3_SIX_MAX || m->fiveCount < 0 || m->fiveCount > MAP3_FIVE_MAX) std::abort();
  m.reset();

  static bool started = Start();
  (void)started;
  const std::string file = g_dir + "/fuzz.map3";
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  KX.Dir_Set(g_dir.c_str());
  KX.Map3_Load(file.c_str());
  KX.Map3_ReleaseAll();
  KX.Effect_ReleaseAll();
  KX.Chara_DeleteAll();
  KX.Model3_ReleaseAll();
  return 0;
}
