// kxtool render's road for any bytes: the first byte picks the model format
// and the drawing path, the rest is the file. The file is loaded as a game
// loads it, placed, and one frame of the library's loop draws it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kx.h"

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }

namespace {

const char* const kExtensions[8] = {"kxp", "x", "mqo", "lwo", "dxf", "rok", "mx", "kxo"};
std::string g_dir;

bool Start() {
  setenv("KX_HEADLESS", "1", 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Headless_Reload();
  D3D9_UseRecorder(true);
  MessageBox_SetHook([](const char*, const char*, UINT) {});
  Clock_SetFake(true);
  if (!KX.LibInit(nullptr)) std::abort();
  char tmpl[] = "/tmp/kxfuzz-render-XXXXXX";
  g_dir = mkdtemp(tmpl);
  KX.LibMainLoop_Begin();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  (void)started;
  if (size < 1) return 0;
  const int format = data[0] & 7;
  const int path = (data[0] >> 3) % 10;
  const std::string file = g_dir + "/model." + kExtensions[format];
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  if (format == 7) {
    KX.KXO_Load(0, file.c_str());
  } else {
    const int h = KX.Model3_LoadWait(file.c_str());
    if (h >= 0) {
      KX_Lib::CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
      KX.Chara_ModelSet(c, h);
      KX.Chara_RenderModeSet(c, path);
      if (KX_Lib::MODEL3* m = KX.Model3_Get(h)) c->drawAnimate = m->motionCount() > 0 && (data[0] & 0x80);
    }
  }
  Clock_Advance(1.0 / 60);
  KX.LibMainLoop_Pass();
  KX.KXO_ReleaseAll();
  KX.Chara_DeleteAll();
  KX.Model3_ReleaseAll();
  if (D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice)) {
    rec->draws.clear();
    rec->calls.clear();
  }
  return 0;
}
