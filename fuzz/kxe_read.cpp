// KXE reader: any bytes. A file that reads must write, read back to the
// same bytes, and play (instances, key cursors, emission, particles, the
// 3D transforms and 2D drawing) without leaving its records.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXE_EFFECT e;
  if (KXE_Read(data, size, e) != ReadStatus::Ok) return 0;
  std::vector<uint8_t> a = KXE_Write(e, KXE_VERSION_2009110);
  KXE_EFFECT again;
  if (KXE_Read(a.data(), a.size(), again) != ReadStatus::Ok) std::abort();
  if (KXE_Write(again, KXE_VERSION_2009110) != a) std::abort();

  // Play it as a loaded effect whose pictures and models are missing. A
  // lower particle cap keeps the cap's path reachable while an input that
  // emits at every update costs little.
  KX.ParticleLimit = 1024;
  e.inUse = 1;
  KX.Effects.assign(1, e);
  KX.Effect_InstanceCreate(0, 0);
  KX.Effect_InstanceCreate(0, 1);
  KX.Effect_InstanceFrameSet(1, e.length - 1);
  for (int frame = 0; frame < 3; ++frame) {
    KX.Effect_InstanceAdvanceAll(1.0f);
    KX.Particle_UpdateAll();
    KX.Effect_TransformAll();
    KX.Effect_DrawAll();
    KX.Particle_DrawAll();
  }
  KX.Effect_InstanceDeleteAll();
  KX.Particle_Clear();
  KX.Effects.clear();
  KX.Chara_DeleteAll();
  return 0;
}
