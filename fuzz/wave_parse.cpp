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
  // The samples must be exactly the size they claim: touch their last byte.
  // Decoded formats grow (A-law and mu-law twice, ADPCM four times), but
  // never past what the file's bytes can hold.
  if (!record.Samples || record.DataSize > 16 * size) std::abort();
  if (record.DataSize) {
    volatile uint8_t last = record.Samples[record.DataSize - 1];
    (void)last;
  }
  return 0;
}
