// PSD decoder: any bytes. A picture that decodes has four planes of exactly
// width × height samples, whatever channel count or run lengths the file
// claims; every sample is read (so sanitizers see any stray write).
#include <cstdint>
#include <cstdlib>

#include "graphics2d/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PSD_PICTURE pic;
  if (!PSD_Decode(data, size, pic)) {
    if (!pic.planes.empty()) std::abort();
    return 0;
  }
  if (pic.width <= 0 || pic.height <= 0 || pic.channels <= 0 || pic.channels > 16) std::abort();
  if (pic.planes.size() != size_t(pic.width) * size_t(pic.height) * 4) std::abort();
  unsigned sum = 0;
  for (uint8_t v : pic.planes) sum += v;
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
