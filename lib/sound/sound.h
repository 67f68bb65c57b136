// Sound effects (WAV) on eight voices.
#pragma once

class KxSound {
 public:
  // Releases the sound table and the sound device. Called by the shut-down.
  void Sound_Shutdown() {}
};
