// Sound effects: WAV files read into memory and played on eight voices.
//
// Voice 0 carries the one looped sound; voices 1 to 7 take one-shot plays in
// turn, so the eighth one-shot in a row cuts off the oldest. Every play
// builds a fresh buffer from the sound's samples, so one sound can sound on
// several voices at once. Volume and pan are library-wide and taken by every
// later play.
// Calls (through KX): diag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio.h"

namespace KX_Lib {

struct SOUND_DEVICE {
  int32_t Initialized = 0;   // 1 once the primary buffer exists
  HWND Window = nullptr;     // owner window
};

// One loaded sound: its format as DirectSound takes it, and the samples of
// the file's "data" chunk as they stand in the file.
struct SOUND_DATA {
  WAVEFORMATEX Format{};     // format tag always PCM, extra size always 0
  DWORD DataSize = 0;
  std::unique_ptr<uint8_t[]> Samples;
};

}  // namespace KX_Lib

// What Wave_Parse made of a file image.
enum class WaveParse {
  Ok,
  NotWave,        // not "RIFF" .... "WAVE", or shorter than that
  NoData,         // no "data" chunk before the end
  BrokenFormat,   // a format chunk too short for its fields
  Unplayable,     // channels, bits, block size or rate that no voice can play
};

class KxSound {
 public:
  static constexpr int SOUND_VOICES = 8;

  // Handle of the loaded WAV file, or -1.
  int Sound_Load(const char* path);
  // True when the handle names a loaded sound (whether or not it could sound).
  bool Sound_Play(int handle, BYTE loop);
  void Sound_VolumeSet(int volume);   // 0 (silent) to 100 (full)
  void Sound_PanSet(int pan);         // -100 (left) to 100 (right)
  void Sound_StopAll();
  void Sound_Release(int handle);
  void Sound_ReleaseAll();

  // ---- Inside the library: start-up, shut-down, movies and tools.
  // Start-up (after Music_Init) and shut-down (after the music).
  void Sound_DeviceCreate(HWND window);
  void Sound_DeviceRelease();
  // Releases the sound device, then the sound table. Called by the shut-down.
  void Sound_Shutdown();

  // Reads a whole WAV file image. `record` is filled only when the result
  // is Ok; it is left as it was otherwise. For Unplayable, `refused` (when
  // given) receives the format that was refused. Never reads outside the image.
  static WaveParse Wave_Parse(const uint8_t* image, size_t size, KX_Lib::SOUND_DATA& record,
                              WAVEFORMATEX* refused = nullptr);

  // ---------------------------------------------------------------- state
  std::unique_ptr<KX_Lib::SOUND_DEVICE> SoundDevice;
  IDirectSound* DirectSound = nullptr;
  IDirectSoundBuffer* SoundPrimaryBuffer = nullptr;
  IDirectSoundBuffer* SoundVoices[SOUND_VOICES] = {};
  int32_t SoundOneShotVoice = 1;   // the one-shot voice used last
  int32_t SoundPan = 0;            // DirectSound units, -10000..10000
  int32_t SoundVolume = 0;         // hundredths of a decibel, -10000..0
  std::vector<std::unique_ptr<KX_Lib::SOUND_DATA>> SoundTable;

  KxSound() = default;
  KxSound(const KxSound&) = delete;
  KxSound& operator=(const KxSound&) = delete;
  ~KxSound();
};
