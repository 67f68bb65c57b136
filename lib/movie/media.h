// The media player: one music or video file at a time in the media window
// (`KX.Media.Play`, `KX.Media.Stop`), used by games and by movies for their
// background music.
#pragma once

#include <string>

class KxMediaPlayer {
 public:
  // Opens and plays `path` (looped when `loop`); true when it plays. The same
  // path again keeps it playing without a restart.
  bool Play(const char* path, bool loop);
  void Stop();

  std::string path;          // the open file, empty when closed
  int playing = 0;           // 1 between a successful Play and Stop
  bool video = false;        // the open file is a video
  bool loop = false;         // started again at its end
};

class KxMedia {
 public:
  KxMediaPlayer Media;
  int MediaVolume = 100;     // 0-100, used by the next Media.Play
  void Media_VolumeSet(int volume) { MediaVolume = volume; }
};
