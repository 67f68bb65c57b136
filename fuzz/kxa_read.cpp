// KXA reader: any bytes. A file that reads must write, read back to the
// same bytes, and play (cursors, poses, matrices) without leaving its
// records or producing a NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OBJ2_LOADED loaded;
  if (KXA_Read(data, size, loaded) != ReadStatus::Ok) return 0;
  OBJ2_OBJECT& o = *loaded.object;
  std::vector<uint8_t> a = KXA_Write(o, KXA_VERSION_2004050);
  OBJ2_LOADED again;
  if (KXA_Read(a.data(), a.size(), again) != ReadStatus::Ok) std::abort();
  if (KXA_Write(*again.object, KXA_VERSION_2004050) != a) std::abort();

  OBJ2_RENDER render;
  render.images[0] = std::make_unique<OBJ2_IMAGE>();
  const int32_t frames[] = {0, 1, 17, 59, 1000000, -5};
  for (int32_t f : frames) {
    o.frame = f;
    for (size_t m = 0; m < o.motions.size() && m < 3; ++m) {
      o.currentMotion = int32_t(m);
      KX.Obj2_Update(&o);
      KX.Obj2_MatricesBuild(&o, &render);
      for (int p = 0; p < o.partCount; ++p) {
        const OBJ2_PART& part = o.parts[size_t(p)];
        if (!std::isfinite(part.x) || !std::isfinite(part.y) || !std::isfinite(part.rotation) ||
            !std::isfinite(part.scaleX) || !std::isfinite(part.scaleY))
          std::abort();
        if (part.keyPosition != part.keyPosition) std::abort();
        (void)Obj2_ToInt(render.world[size_t(p)]._41);
      }
    }
  }
  return 0;
}
