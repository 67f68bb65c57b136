// KXO reader: any bytes. An object that reads writes, reads back and writes
// the same bytes, and its clock and part matrices run without leaving the
// object.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto o = std::make_unique<KXO_OBJECT>();
  bool used[KXO_MAX_PARTS] = {};
  if (!KXO_Parse(*o, used, data, size)) return 0;
  std::vector<uint8_t> a = KXO_Serialize(*o, used);
  auto back = std::make_unique<KXO_OBJECT>();
  bool usedBack[KXO_MAX_PARTS] = {};
  if (!KXO_Parse(*back, usedBack, a.data(), a.size())) std::abort();
  if (KXO_Serialize(*back, usedBack) != a) std::abort();
  KX.KxoObjects[0] = std::move(o);
  KX.KxoInUse[0] = true;
  for (int i = 0; i < 70; ++i) {
    KX.KXO_AnimateAll();
    if (i % 17 == 0) KX.KXO_FrameAll();
  }
  KX.KXO_Release(0);
  return 0;
}
