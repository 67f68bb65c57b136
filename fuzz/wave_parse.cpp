// libFuzzer target: the WAV reader over arbitrary bytes. Any result is fine;
// reading outside the image, or a record filled on failure, is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KX_Lib::SOUND_DATA record;
  WAVEFORMATEX refused{};
  const WaveParse result = KxSound::Wave_Parse(data, size, record, &refused);
  if (result != WaveParse::Ok) {
    if (record.Samples || record.DataSize) std::abort();
    return 0;
  }
  // The copy must be exactly the size it claims: touch its last byte.
  if (!record.Samples || record.DataSize > size) std::abort();
  if (record.DataSize) {
    volatile uint8_t last = record.Samples[record.DataSize - 1];
    (void)last;
  }
  return 0;
}
