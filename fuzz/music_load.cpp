// libFuzzer target: the music loader's recognition of MIDI, RMI and wave
// files (no device, so only this library's own checks run).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "audio/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IDirectMusicLoader8* loader = [] {
    Audio_ForceNoDevice(true);
    IDirectMusicLoader8* l = nullptr;
    DirectMusicLoaderCreate(&l);
    return l;
  }();
  size_t offset = 0, length = 0;
  if (Audio_UnwrapRmi(data, size, &offset, &length) && (offset > size || length > size - offset)) std::abort();
  IDirectMusicSegment8* segment = nullptr;
  if (loader->LoadSegmentFromMemory(data, size, &segment) >= 0) segment->Release();
  return 0;
}
