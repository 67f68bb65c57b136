// KXB reader: any bytes. An object that reads writes, reads back and writes
// the same bytes, and its clock, bone matrices and skinning run without
// leaving its arrays or the library's tables.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto o = std::make_unique<KXB_OBJECT>();
  if (!KXB_Parse(*o, data, size)) return 0;
  std::vector<uint8_t> a = KXB_Serialize(*o);
  auto back = std::make_unique<KXB_OBJECT>();
  if (!KXB_Parse(*back, a.data(), a.size())) std::abort();
  if (KXB_Serialize(*back) != a) std::abort();
  KX.KxbObjects[0] = std::move(o);
  KX.KxbInUse[0] = true;
  for (int i = 0; i < 65; ++i) {
    KX.KXB_AnimateAll();
    if (i % 16 == 0) KX.KXB_FrameAll();
  }
  if (KX.KxbObjects[0]->skinned.size() != KX.KxbObjects[0]->vertices.size()) std::abort();
  KX.KXB_Release(0);
  return 0;
}
