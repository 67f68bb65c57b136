// Music: one MIDI, RMI or wave file at a time, played once or repeated
// without end, through a small object model over the DirectMusic stand-in.
//
// CMusicSystem owns the loader and the performance; CMusicSegment is one
// loaded music; C3DMusicSegment and CMusicScript complete the model for
// games that use them, though the library's own operations use only the
// first two.
// Calls (through KX): core, diag.
#pragma once

#include <memory>
#include <string>

#include "audio/audio.h"

class CMusicSegment {
 public:
  CMusicSegment(IDirectMusicSegment8* segment, IDirectMusicLoader8* loader, IDirectMusicPerformance8* performance);
  virtual ~CMusicSegment();
  CMusicSegment(const CMusicSegment&) = delete;
  CMusicSegment& operator=(const CMusicSegment&) = delete;

  virtual HRESULT Play(DWORD flags, IDirectMusicAudioPath8* audioPath = nullptr);
  HRESULT Stop(DWORD flags);
  HRESULT SetRepeats(DWORD repeats);
  HRESULT Download(IDirectMusicAudioPath8* audioPath = nullptr);

  IDirectMusicSegment8* Segment() const { return segment_; }
  bool Downloaded() const { return downloaded_; }
  bool IsPlaying() const;

 protected:
  IDirectMusicSegment8* segment_ = nullptr;          // owned
  IDirectMusicLoader8* loader_ = nullptr;            // borrowed
  IDirectMusicPerformance8* performance_ = nullptr;  // borrowed
  IDirectMusicAudioPath8* embeddedAudioPath_ = nullptr;
  bool downloaded_ = false;
};

// A segment meant to play on its own 3D audio path. The stand-in has no 3D
// audio paths, so it plays like a plain segment on the stereo mix.
class C3DMusicSegment : public CMusicSegment {
 public:
  C3DMusicSegment(IDirectMusicSegment8* segment, IDirectMusicLoader8* loader, IDirectMusicPerformance8* performance,
                  IDirectMusicAudioPath8* audioPath);
  ~C3DMusicSegment() override;
  HRESULT Play(DWORD flags, IDirectMusicAudioPath8* audioPath = nullptr) override;

  IDirectMusicAudioPath8* AudioPath() const { return audioPath_; }

 private:
  IDirectMusicAudioPath8* audioPath_ = nullptr;   // the caller's; never owned, as none is made here
};

// DirectMusic scripts have no counterpart here; CMusicSystem::LoadScript
// refuses them, so no script object is ever made.
class CMusicScript {
 public:
  virtual ~CMusicScript() = default;
};

class CMusicSystem {
 public:
  CMusicSystem();
  ~CMusicSystem();
  CMusicSystem(const CMusicSystem&) = delete;
  CMusicSystem& operator=(const CMusicSystem&) = delete;

  HRESULT Initialize(HWND window, DWORD performanceChannels, DWORD defaultPathType,
                     IDirectSound* directSound = nullptr);
  // Reads the file through the library's path resolver.
  HRESULT LoadSegment(CMusicSegment** segment, const char* path, bool downloadNow, bool isMidi);
  HRESULT LoadSegmentFromResource(CMusicSegment** segment, const char* resourceName, const char* resourceType,
                                  bool downloadNow, bool isMidi);
  HRESULT LoadSegment3D(C3DMusicSegment** segment, const char* path, bool downloadNow, bool isMidi,
                        IDirectMusicAudioPath8* audioPath = nullptr);
  HRESULT LoadScript(CMusicScript** script, const char* path);
  void CollectGarbage();

  IDirectMusicLoader8* Loader() const { return loader_; }
  IDirectMusicPerformance8* Performance() const { return performance_; }

 private:
  HRESULT LoadSegmentObject(IDirectMusicSegment8** segment, const char* path);
  HRESULT Prepare(CMusicSegment* segment, bool downloadNow, bool isMidi);

  IDirectMusicLoader8* loader_ = nullptr;
  IDirectMusicPerformance8* performance_ = nullptr;
};

class KxMusic {
 public:
  // Plays the file, repeated forever when loop is 1, else once. A path equal
  // to the music already started does nothing.
  void Music_Play(const char* path, int loop);
  void Music_Stop();
  // Loads the file as the current segment: true on FAILURE, false on success.
  bool Music_Load(const char* path);

  // ---- Inside the library: start-up and shut-down.
  // Start-up (before the sound device).
  void Music_Init();
  // Shut-down (before the sound device).
  void Music_Release();
  // Stops the music and releases the music system. Called by the shut-down.
  void Music_Shutdown() { Music_Release(); }

  // ---------------------------------------------------------------- state
  std::unique_ptr<CMusicSystem> MusicSystem;
  std::unique_ptr<CMusicSegment> MusicSegment;   // the one loaded music
  std::string MusicPath;                   // path last started by Music_Play; empty when stopped

  KxMusic() = default;
  KxMusic(const KxMusic&) = delete;
  KxMusic& operator=(const KxMusic&) = delete;
  ~KxMusic() { Music_Release(); }
};
