// Music: MIDI, RMI and WAV music.
#pragma once

class KxMusic {
 public:
  // Stops the music and releases the music system. Called by the shut-down.
  void Music_Shutdown() {}
};
