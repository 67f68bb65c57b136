// MAP2 reader: any bytes. A map that reads must write and read back to the
// same bytes, and never hold more than 64 × 64 cells or 16 tiles.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto map = std::make_unique<MAP2_DATA>();
  if (MAP2_Read(data, size, *map) != ReadStatus::Ok) return 0;
  if (map->width < 0 || map->width > 64 || map->height < 0 || map->height > 64) std::abort();
  if (map->imageCount < 0 || map->imageCount > 16) std::abort();
  std::vector<uint8_t> a = MAP2_Write(*map, MAP2_VERSION_2008000);
  auto again = std::make_unique<MAP2_DATA>();
  if (MAP2_Read(a.data(), a.size(), *again) != ReadStatus::Ok) std::abort();
  if (MAP2_Write(*again, MAP2_VERSION_2008000) != a) std::abort();
  return 0;
}
