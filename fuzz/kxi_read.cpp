// kxi decoder: any bytes. A picture that decodes holds exactly
// width × height × 4 bytes and a positive size.
#include <cstdint>
#include <cstdlib>

#include "graphics2d/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KxiPicture pic;
  if (!KXI_Decode(data, size, pic)) {
    if (!pic.bgra.empty()) std::abort();   // a refused file leaves the picture as it was
    return 0;
  }
  if (pic.width <= 0 || pic.height <= 0) std::abort();
  if (pic.bgra.size() != size_t(pic.width) * size_t(pic.height) * 4) std::abort();
  if (pic.bgra.size() + 16 > size) std::abort();
  return 0;
}
