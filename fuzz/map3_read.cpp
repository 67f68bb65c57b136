// Map3 reader: any bytes, read without touching anything outside them.
#include <cstdint>
#include <cstdlib>

#include "map/map3.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = std::make_unique<MAP3>();
  if (MAP3_Read(data, size, *m) != Map3Result::Ok) return 0;
  if (m->sixCount < 0 || m->sixCount > MAP3_SIX_MAX || m->fiveCount < 0 || m->fiveCount > MAP3_FIVE_MAX) std::abort();
  return 0;
}
