// KXL reader: any bytes. A layout that reads must write and read back to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KXL_LAYOUT layout;
  if (KXL_Read(data, size, layout) != ReadStatus::Ok) return 0;
  std::vector<uint8_t> a = KXL_Write(layout, KXL_VERSION_2012000);
  KXL_LAYOUT again;
  if (KXL_Read(a.data(), a.size(), again) != ReadStatus::Ok) std::abort();
  if (KXL_Write(again, KXL_VERSION_2012000) != a) std::abort();
  return 0;
}
