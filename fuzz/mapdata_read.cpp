// MapData reader: any bytes. A file that reads must write and read back to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "map/map3.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MAPDATA d;
  if (MAPDATA_Read(data, size, d) != ReadStatus::Ok) return 0;
  std::vector<uint8_t> a = MAPDATA_Write(d, MAPDATA_VERSION_2021000);
  MAPDATA again;
  if (MAPDATA_Read(a.data(), a.size(), again) != ReadStatus::Ok) std::abort();
  if (MAPDATA_Write(again, MAPDATA_VERSION_2021000) != a) std::abort();
  return 0;
}
