// The MCI media window as the library sees it: one music or video file at a
// time, played from a local file.
//
//  - MIDI and RMI files play through FluidSynth with the SoundFont the
//    music facility uses (Audio_SoundFont).
//  - Everything else (AVI, MPEG, WMV/ASF, WAV, MP3, OGG) is demuxed and
//    decoded by FFmpeg on a thread of its own (KX_WITH_FFMPEG builds only).
//    Only local files are opened (FFmpeg's "file" protocol, and only the
//    demuxers of those formats); an ASX playlist plays its first local entry.
//  - The sound is mixed after SDL_mixer's own output, so sound effects and
//    the music channel are untouched. Without an audio device the media
//    still plays, in silence, paced by the clock.
//  - Video frames are converted to BGRA; the caller shows the frame due now.
//  - At the end of the media the notification window receives
//    MCIWNDM_NOTIFYMODE with lParam MCI_MODE_STOP, as the MCI window sends
//    it; wParam is the play's serial number (MediaPlayer::Serial).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "win/win.h"

enum : UINT { MCIWNDM_NOTIFYMODE = WM_USER + 200 };
enum : LPARAM { MCI_MODE_NOT_READY = 524, MCI_MODE_STOP = 525, MCI_MODE_PLAY = 526 };

class MediaPlayer {
 public:
  MediaPlayer();
  ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  // Opens a local file; `video` asks for its pictures too (without it a
  // video file plays its sound only). False with `error` set when the file
  // cannot be played; nothing is left open then.
  bool Open(const std::string& path, bool video, std::string* error);
  // Plays from the start (again, after the end).
  bool Play();
  void Close();

  bool IsOpen() const;
  bool HasVideo() const;
  // Gain of the sound, 0-100 (percent of full volume).
  void SetVolume(int percent);
  // Where the end-of-media notification goes (null: nowhere).
  void SetNotifyWindow(HWND window);
  // Changes with every Play; notifications carry it, so one that arrives
  // after the media was stopped or restarted can be told apart.
  WPARAM Serial() const;
  // True once the media has played to its end (until the next Play).
  bool Ended() const;

  // The picture due now, BGRA words with the top row first. `serial`
  // changes whenever the picture does. False until the first picture.
  bool CurrentFrame(std::vector<uint32_t>& bgra, int& width, int& height, uint64_t& serial);

  // Seconds played since the last Play.
  double Position() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// FFmpeg is in this build (video, WAV, MP3, OGG); MIDI plays either way.
bool MediaPlayer_HasFFmpeg();
