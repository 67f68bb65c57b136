// DirectSound and DirectMusic as the library sees them, built on SDL2_mixer.
//
// Sound effects: `DirectSoundCreate` gives an IDirectSound whose secondary
// buffers hold PCM samples in their file form (8-bit unsigned or 16-bit
// signed, mono or stereo, any rate). A buffer that plays takes a mixer
// channel of its own; SDL converts its samples to the device format once per
// play. Volume and pan are hundredths of a decibel, applied as DirectSound
// applies them: gain 10^(v/2000) on both channels, and a pan attenuates only
// the opposite channel (-10000 silences it).
//
// Music: a performance plays one segment at a time, MIDI through FluidSynth
// (the SoundFont comes from SDL_SOUNDFONTS, else Debian's TimGM6mb) and wave
// files through SDL_mixer's own wave reader. RMI files are unwrapped to the
// standard MIDI file they carry.
//
// The mixer device is shared by both and opened by the first of them. When
// the run is headless (KX_HEADLESS=1) only SDL's "dummy" or "disk" driver is
// used, never a speaker. When no device can be opened at all, everything
// keeps working without output: buffers and segments are created, played and
// stopped as usual and simply make no sound, so a game behaves the same on a
// machine without a sound card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win/win.h"

// ---- formats and flags (documented values) ----

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes, as in the files");

enum : WORD { WAVE_FORMAT_PCM = 1 };

struct DSBUFFERDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  const WAVEFORMATEX* lpwfxFormat;
  uint8_t guid3DAlgorithm[16];   // no 3D processing here; kept for the record's shape
};

enum : DWORD {
  DSSCL_NORMAL = 1,
  DSBCAPS_PRIMARYBUFFER = 0x00000001,
  DSBCAPS_STATIC = 0x00000002,
  DSBCAPS_LOCSOFTWARE = 0x00000008,
  DSBCAPS_CTRLFREQUENCY = 0x00000020,
  DSBCAPS_CTRLPAN = 0x00000040,
  DSBCAPS_CTRLVOLUME = 0x00000080,
  DSBCAPS_GLOBALFOCUS = 0x00008000,
  DSBPLAY_LOOPING = 0x00000001,
  DSBLOCK_FROMWRITECURSOR = 0x00000001,
  DSBLOCK_ENTIREBUFFER = 0x00000002,
  DSBSTATUS_PLAYING = 0x00000001,
  DSBSTATUS_LOOPING = 0x00000004,
  DSBSIZE_MIN = 4,
  DSBSIZE_MAX = 0x0FFFFFFF,
  DSBFREQUENCY_MIN = 100,
  DSBFREQUENCY_MAX = 200000,
};
enum : LONG {
  DSBVOLUME_MIN = -10000, DSBVOLUME_MAX = 0,
  DSBPAN_LEFT = -10000, DSBPAN_CENTER = 0, DSBPAN_RIGHT = 10000,
};

// Results. Only names of these two interfaces are declared here; the codes
// that equal COM's generic E_FAIL and E_OUTOFMEMORY go by their DirectSound
// names so this header never collides with another stand-in's.
constexpr HRESULT DS_OK = 0;
constexpr HRESULT DS_FALSE = 1;                                 // S_FALSE: "no" without an error
constexpr HRESULT DSERR_GENERIC = HRESULT(0x80004005u);         // = E_FAIL
constexpr HRESULT DSERR_OUTOFMEMORY = HRESULT(0x8007000Eu);     // = E_OUTOFMEMORY
constexpr HRESULT DSERR_INVALIDPARAM = HRESULT(0x80070057u);
constexpr HRESULT DSERR_INVALIDCALL = HRESULT(0x88780032u);
constexpr HRESULT DSERR_BADFORMAT = HRESULT(0x88780064u);
constexpr HRESULT DSERR_NODRIVER = HRESULT(0x88780078u);
constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT(0x800401F0u);

// ---- DirectSound ----

class IDirectSoundBuffer {
 public:
  // Static buffers only: the region wraps to the start when it runs past
  // the end (second pointer), as DirectSound's ring buffers do.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                       DWORD flags) = 0;
  virtual HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;   // DSBVOLUME_MIN..DSBVOLUME_MAX; takes effect at once
  virtual HRESULT GetVolume(LONG* volume) = 0;
  virtual HRESULT SetPan(LONG pan) = 0;         // DSBPAN_LEFT..DSBPAN_RIGHT; takes effect at once
  virtual HRESULT GetPan(LONG* pan) = 0;
  // Playback starts at the current position. A looping buffer then repeats
  // the whole buffer.
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT GetStatus(DWORD* status) = 0;
  virtual DWORD AddRef() = 0;
  virtual DWORD Release() = 0;

  // The mixer channel this buffer plays on, -1 when it has none (tests).
  virtual int Channel() const = 0;

 protected:
  virtual ~IDirectSoundBuffer() = default;
};

class IDirectSound {
 public:
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) = 0;
  virtual DWORD AddRef() = 0;
  virtual DWORD Release() = 0;

 protected:
  virtual ~IDirectSound() = default;
};

// Only the default device exists (deviceGuid must be null).
HRESULT DirectSoundCreate(const void* deviceGuid, IDirectSound** directSound, void* outer);

// ---- DirectMusic ----

enum : DWORD {
  DMUS_APATH_DYNAMIC_3D = 6,
  DMUS_APATH_DYNAMIC_STEREO = 8,
  DMUS_AUDIOF_ALL = 0x3F,
  DMUS_SEGF_BEAT = 0x1000,
  DMUS_SEG_REPEAT_INFINITE = 0xFFFFFFFF,
};

class IDirectMusicPerformance8;

// DirectMusic routes segments through audio paths (3D buffers, effects).
// Here all music plays on the one stereo mix, so no audio path is ever
// made: the type exists for the signatures, and pointers to it are null.
class IDirectMusicAudioPath8;

// One loaded music: a standard MIDI file or a wave file.
class IDirectMusicSegment8 {
 public:
  virtual HRESULT SetRepeats(DWORD repeats) = 0;   // extra plays after the first; DMUS_SEG_REPEAT_INFINITE
  virtual HRESULT GetRepeats(DWORD* repeats) = 0;
  // Marks the segment as a General MIDI file (the library's SetParam with
  // GUID_StandardMIDIFile). FluidSynth always plays MIDI with GM rules, so
  // this only records the request.
  virtual HRESULT SetStandardMIDIFile() = 0;
  // Prepares the segment for the performance's synthesizer: the MIDI file or
  // wave is decoded here, so a file that cannot be played fails here.
  virtual HRESULT Download(IDirectMusicPerformance8* performance) = 0;
  virtual HRESULT Unload(IDirectMusicPerformance8* performance) = 0;
  virtual bool IsMidi() const = 0;
  virtual DWORD AddRef() = 0;
  virtual DWORD Release() = 0;

 protected:
  virtual ~IDirectMusicSegment8() = default;
};

class IDirectMusicPerformance8 {
 public:
  virtual HRESULT InitAudio(HWND window, DWORD defaultPathType, DWORD performanceChannels, DWORD flags) = 0;
  // Plays a downloaded segment as the primary segment, replacing the one
  // playing. Music starts at once (there is no beat grid to wait for).
  virtual HRESULT PlaySegmentEx(IDirectMusicSegment8* segment, DWORD flags) = 0;
  // Stops the segment (null: everything). Music stops at once.
  virtual HRESULT Stop(IDirectMusicSegment8* segment, DWORD flags) = 0;
  // DS_OK while the segment sounds, DS_FALSE otherwise.
  virtual HRESULT IsPlaying(IDirectMusicSegment8* segment) = 0;
  virtual HRESULT CloseDown() = 0;
  virtual DWORD AddRef() = 0;
  virtual DWORD Release() = 0;

 protected:
  virtual ~IDirectMusicPerformance8() = default;
};

// DirectMusic's loader reads files itself; here the library reads them (its
// path resolver knows Windows names) and hands the bytes over.
class IDirectMusicLoader8 {
 public:
  // Recognises a standard MIDI file ("MThd"), an RMI file (RIFF "RMID",
  // whose "data" chunk is the MIDI file) and a wave file (RIFF "WAVE").
  // Anything else fails with DSERR_BADFORMAT. The bytes are copied.
  virtual HRESULT LoadSegmentFromMemory(const void* data, size_t size, IDirectMusicSegment8** segment) = 0;
  // The loader keeps no cache, so these have nothing to forget.
  virtual HRESULT ReleaseObjectByUnknown(IDirectMusicSegment8* segment) = 0;
  virtual void CollectGarbage() = 0;
  virtual DWORD AddRef() = 0;
  virtual DWORD Release() = 0;

 protected:
  virtual ~IDirectMusicLoader8() = default;
};

// Stand-ins for CoCreateInstance of the loader and the performance.
HRESULT DirectMusicLoaderCreate(IDirectMusicLoader8** loader);
HRESULT DirectMusicPerformanceCreate(IDirectMusicPerformance8** performance);

// The standard MIDI file inside an RMI image: on success `offset` and
// `size` locate the body of its "data" chunk, which lies wholly inside the
// image. False when the image is not RIFF "RMID" or has no such chunk.
bool Audio_UnwrapRmi(const uint8_t* image, size_t imageSize, size_t* offset, size_t* size);

// Wave files in the formats a voice cannot take as they are: mu-law, A-law,
// IMA and Microsoft ADPCM, 24- and 32-bit integer, 32-bit float, more than
// two channels, WAVE_FORMAT_EXTENSIBLE. SDL's own wave reader decodes the
// image; the result is 16-bit signed PCM at the file's rate, mono or stereo
// (more channels are mixed down to two). False, with SDL's reason in
// `error`, for a file it cannot decode.
struct DecodedWave {
  std::vector<uint8_t> samples;
  int channels = 0;
  int frequency = 0;
};
bool Audio_DecodeWave(const uint8_t* image, size_t imageSize, DecodedWave& out, std::string* error = nullptr);

// The name of a wave format tag ("mu-law", "IMA ADPCM", ...), or null.
const char* Audio_WaveFormatName(uint16_t tag);

// ---- the device ----

struct AudioOutputInfo {
  bool opened = false;     // a mixer device is open (a real, "dummy" or "disk" one)
  std::string driver;      // SDL's driver name, empty when none
  std::string error;       // why no device could be opened
  int frequency = 0;       // the mixer's format: 16-bit signed stereo at this rate
};
// The output device. The device is held from DirectSoundCreate (and the
// music performance) on, but opened only when the first sound buffer is
// made or music is downloaded; this opens it now if that has not happened.
AudioOutputInfo Audio_Output();
// Called whenever the device is opened, or fails to open, with the result.
void Audio_SetOpenListener(void (*listener)(const AudioOutputInfo& output));

// The SoundFont that MIDI music uses: SDL_SOUNDFONTS when set, else the
// path given here, else Debian's TimGM6mb, else SDL_mixer's own default.
void Audio_SetSoundFont(const std::string& path);
std::string Audio_SoundFont();

// Test support. Frames mixed since the device opened (counted after each
// mix pass), and a wait for that count to reach `frames` that gives up after
// `timeoutMs` of real time (false). The wait is a guard against a stuck
// device, not a timing check.
uint64_t Audio_MixedFrames();
bool Audio_WaitMixedFrames(uint64_t frames, int timeoutMs);
// Test support: pretend that no device can be opened (takes effect at the
// next open).
void Audio_ForceNoDevice(bool on);
// Test support: number of device users (DirectSound and performance objects
// alive); the device closes when it falls to 0.
int Audio_DeviceUsers();
