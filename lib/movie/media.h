// The media player: one music or video file at a time in the media window
// (`KX.Media.Play`, `KX.Media.Stop`), used by games and by movies for their
// background music. MIDI and RMI play through FluidSynth; AVI, MPEG, WMV/ASF,
// WAV, MP3 and OGG through FFmpeg (KX_WITH_FFMPEG builds). While a video
// plays, the frame loop neither updates the animations nor draws: the video
// fills the window instead.
// Calls (through KX): core, device, diag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/media_player.h"

struct IDirect3DTexture9;

class KxMediaPlayer {
 public:
  KxMediaPlayer();
  ~KxMediaPlayer();

  // Opens and plays `path` (looped when `loop`); true when it plays. The same
  // path again keeps it playing without a restart.
  bool Play(const char* path, bool loop);
  void Stop();

  std::string path;          // the open file, empty when closed
  int playing = 0;           // 1 between a successful Play and Stop
  bool video = false;        // the open file is a video
  bool loop = false;         // started again at its end

  // The window procedure's answer to the media window's mode notification:
  // at the end, play again when looped, else stop. Notifications of an
  // earlier play (another serial) are ignored.
  void ModeNotify(WPARAM serial, LPARAM mode);
  bool IsOpen() const { return player_.IsOpen(); }
  // A video is playing: the frame loop shows it instead of its own frame.
  bool VideoPlaying() const { return video && player_.IsOpen(); }
  // Draws the current video picture over the whole window and presents it.
  // True when a frame was presented.
  bool VideoPresent();
  // Device objects of the video picture, gone with the device.
  void VideoRelease();
  MediaPlayer& Player() { return player_; }

 private:
  MediaPlayer player_;
  IDirect3DTexture9* texture_ = nullptr;
  int textureWidth_ = 0, textureHeight_ = 0;
  uint64_t pictureSerial_ = 0;
  std::vector<uint32_t> picture_;
  int pictureWidth_ = 0, pictureHeight_ = 0;
};

class KxMedia {
 public:
  KxMediaPlayer Media;
  int MediaVolume = 100;     // 0-100, used by the next Media.Play
  // The volume (0-100) of the next file played in the media window.
  void Media_VolumeSet(int volume) { MediaVolume = volume; }
};
