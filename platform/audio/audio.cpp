// DirectSound and DirectMusic stand-ins on SDL2_mixer. See audio.h.
#include "audio/audio.h"

#include "audio/sound_libraries.h"

#include "midi.h"
#include "riff.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The mixer always runs in one format, so mixed output (and SDL's disk
// driver file) has a known layout: 16-bit signed native-endian stereo.
constexpr int kMixFrequency = 44100;
constexpr int kMixChannels = 2;
constexpr int kMixChunkFrames = 1024;
constexpr int kFrameBytes = 2 * kMixChannels;
// Source frames of silence that push a sound's last samples through SDL's
// resampler (it keeps a filter's width back; 4096 covers every rate).
constexpr int kResamplerTail = 4096;

// Eight voices need eight channels; more are added only if more buffers
// play at once. The cap keeps the gain table fixed, so the mixer thread
// never reads a table that is being reallocated.
constexpr int kInitialChannels = 8;
constexpr int kMaxChannels = 64;

struct ChannelGain {
  std::atomic<float> left{1.0f};
  std::atomic<float> right{1.0f};
};

class SoundBuffer;
class MusicSegment;

struct DeviceState {
  int users = 0;
  bool tried = false;                      // the holders' device has been opened (or failed to)
  bool opened = false;
  const MixerApi* mix = nullptr;           // SDL_mixer, while the device is open
  bool audioSubsystem = false;
  bool forceNone = false;
  bool driverHintSet = false;
  std::string driver;
  std::string error;
  std::string soundFontSetting;
  int channels = 0;                        // mixer channels allocated
  SoundBuffer* owner[kMaxChannels] = {};   // buffer that holds each channel
  MusicSegment* music = nullptr;           // segment that Mix_PlayMusic last started
  void (*openListener)(const AudioOutputInfo&) = nullptr;
};

// Never destroyed: the library object releases its sounds during static
// destruction, which may come after this file's statics are gone.
DeviceState& g_device = *new DeviceState;
ChannelGain g_gain[kMaxChannels];
std::atomic<uint64_t> g_mixedFrames{0};

const char* const kSoundFontCandidates[] = {
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
};

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ChooseSoundFont() {
  const char* env = SDL_getenv("SDL_SOUNDFONTS");
  if (env && *env) return env;
  if (!g_device.soundFontSetting.empty()) return g_device.soundFontSetting;
  for (const char* c : kSoundFontCandidates)
    if (FileExists(c)) return c;
  const MixerApi* mix = Mixer();
  const char* sdlDefault = mix ? mix->GetSoundFonts() : nullptr;
  return sdlDefault ? sdlDefault : "";
}

// Hundredths of a decibel to a linear gain; the floor of the range is
// silence, not the -100 dB it would compute to.
float GainOf(LONG hundredthsDb) {
  if (hundredthsDb <= DSBVOLUME_MIN) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  return float(std::pow(10.0, double(hundredthsDb) / 2000.0));
}


void SDLCALL CountMixedFrames(int, void*, int len, void*) {
  g_mixedFrames.fetch_add(uint64_t(len / kFrameBytes), std::memory_order_relaxed);
}

// Volume and pan of one channel, on the channel's own samples before they
// are mixed. The gains are atomics so SetVolume/SetPan apply at once without
// taking the mixer's lock.
void SDLCALL ApplyChannelGain(int, void* stream, int len, void* udata) {
  auto* gain = static_cast<ChannelGain*>(udata);
  const float left = gain->left.load(std::memory_order_relaxed);
  const float right = gain->right.load(std::memory_order_relaxed);
  if (left == 1.0f && right == 1.0f) return;
  auto* s = static_cast<int16_t*>(stream);
  const int frames = len / kFrameBytes;
  for (int i = 0; i < frames; ++i) {
    s[2 * i] = int16_t(std::lrint(float(s[2 * i]) * left));
    s[2 * i + 1] = int16_t(std::lrint(float(s[2 * i + 1]) * right));
  }
}

// The device is held by everything that may sound (DirectSound, the music
// performance, sound buffers, music) and opened by the first holder that
// makes sound: a sound buffer, downloaded music, media, Audio_Output. The
// library holds it from start-up, and a program that has made no sound yet
// has not paid for SDL_mixer, FluidSynth and the output device.
void DeviceAcquire() { ++g_device.users; }

bool OpenNow() {
  g_device.driver.clear();
  g_device.error.clear();
  if (g_device.forceNone) {
    g_device.error = "audio output disabled";
    return false;
  }
  const MixerApi* mix = Mixer(&g_device.error);
  if (!mix) return false;

  // A headless run must never reach a speaker: only SDL's dummy driver
  // (output discarded) or disk driver (output written to a file) will do.
  const char* wanted = nullptr;
  if (Headless().headless) {
    const char* env = SDL_getenv("SDL_AUDIODRIVER");
    wanted = (env && (std::strcmp(env, "disk") == 0 || std::strcmp(env, "dummy") == 0)) ? env : "dummy";
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, wanted, SDL_HINT_OVERRIDE);
    g_device.driverHintSet = true;
  } else if (g_device.driverHintSet) {
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);   // an earlier headless open chose it, not the user
    g_device.driverHintSet = false;
  }
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    g_device.error = SDL_GetError();
    return false;
  }
  g_device.audioSubsystem = true;
  const char* current = SDL_GetCurrentAudioDriver();
  if (wanted && (!current || std::strcmp(current, wanted) != 0)) {
    // Someone initialised audio before us with another driver.
    if (SDL_AudioInit(wanted) != 0) {
      g_device.error = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      g_device.audioSubsystem = false;
      return false;
    }
  }

  std::string font = ChooseSoundFont();
  const char* env = SDL_getenv("SDL_SOUNDFONTS");
  if (!(env && *env) && !font.empty()) mix->SetSoundFonts(font.c_str());
  mix->Init(MIX_INIT_MID);

  if (mix->OpenAudioDevice(kMixFrequency, AUDIO_S16SYS, kMixChannels, kMixChunkFrames, nullptr, 0) != 0) {
    g_device.error = SDL_GetError();
    mix->Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_device.audioSubsystem = false;
    return false;
  }
  g_device.mix = mix;
  g_device.channels = mix->AllocateChannels(kInitialChannels);
  for (auto& o : g_device.owner) o = nullptr;
  g_mixedFrames.store(0);
  mix->RegisterEffect(MIX_CHANNEL_POST, CountMixedFrames, nullptr, nullptr);
  const char* name = SDL_GetCurrentAudioDriver();
  g_device.driver = name ? name : "";
  return true;
}

AudioOutputInfo OutputInfo() {
  return {g_device.opened, g_device.driver, g_device.error, g_device.opened ? kMixFrequency : 0};
}

// Opens the holders' device if no holder has tried yet; whether it is open.
bool DeviceOpen() {
  if (g_device.users == 0) return false;
  if (g_device.tried) return g_device.opened;
  g_device.tried = true;
  g_device.opened = OpenNow();
  if (g_device.openListener) g_device.openListener(OutputInfo());
  return g_device.opened;
}

void DeviceRelease() {
  if (g_device.users <= 0) return;
  if (--g_device.users > 0) return;
  if (g_device.opened) {
    const MixerApi* mix = g_device.mix;
    mix->HaltMusic();
    mix->HaltChannel(-1);
    mix->UnregisterAllEffects(MIX_CHANNEL_POST);
    mix->CloseAudio();
    mix->Quit();
  }
  if (g_device.audioSubsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_device.audioSubsystem = false;
  g_device.tried = false;
  g_device.opened = false;
  g_device.mix = nullptr;
  g_device.channels = 0;
  g_device.music = nullptr;
}

int ChannelTake(SoundBuffer* buffer) {
  for (int i = 0; i < kMaxChannels; ++i) {
    if (g_device.owner[i]) continue;
    if (i >= g_device.channels) {
      int want = (i / kInitialChannels + 1) * kInitialChannels;
      g_device.channels = g_device.mix->AllocateChannels(want < kMaxChannels ? want : kMaxChannels);
      if (i >= g_device.channels) return -1;
    }
    g_device.owner[i] = buffer;
    return i;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// DirectSound

bool FormatPlayable(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
         f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

class SoundBuffer final : public IDirectSoundBuffer {
 public:
  SoundBuffer(bool primary, const WAVEFORMATEX& format, DWORD bytes)
      : primary_(primary), format_(format), data_(bytes, primary ? 0 : (format.wBitsPerSample == 8 ? 0x80 : 0)) {
    DeviceAcquire();
    if (!primary) DeviceOpen();   // while sounds load, not at their first play
  }

  HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
               DWORD flags) override {
    if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
    if (primary_ || locked_) return DSERR_INVALIDCALL;
    const DWORD size = DWORD(data_.size());
    if (flags & DSBLOCK_ENTIREBUFFER) {
      offset = 0;
      bytes = size;
    }
    if (bytes == 0 || bytes > size || offset >= size) return DSERR_INVALIDPARAM;
    const DWORD first = bytes < size - offset ? bytes : size - offset;
    *part1 = data_.data() + offset;
    *bytes1 = first;
    if (part2) *part2 = bytes > first ? data_.data() : nullptr;
    if (bytes2) *bytes2 = bytes - first;
    if (bytes > first && !(part2 && bytes2)) return DSERR_INVALIDPARAM;
    locked_ = true;
    return DS_OK;
  }
  HRESULT Unlock(void*, DWORD, void*, DWORD) override {
    if (!locked_) return DSERR_INVALIDCALL;
    locked_ = false;
    converted_ = false;   // the samples may have changed: convert again at the next play
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    volume_ = volume;
    UpdateGain();
    return DS_OK;
  }
  HRESULT GetVolume(LONG* volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    *volume = volume_;
    return DS_OK;
  }
  HRESULT SetPan(LONG pan) override {
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    pan_ = pan;
    UpdateGain();
    return DS_OK;
  }
  HRESULT GetPan(LONG* pan) override {
    if (!pan) return DSERR_INVALIDPARAM;
    *pan = pan_;
    return DS_OK;
  }
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    if (locked_) return DSERR_INVALIDCALL;
    const bool loop = (flags & DSBPLAY_LOOPING) != 0;
    if (primary_) return DS_OK;   // the primary buffer mixes by itself here
    if (IsSounding() && loop == looping_) return DS_OK;
    looping_ = loop;
    started_ = true;
    if (!g_device.opened) return DS_OK;
    if (channel_ >= 0) g_device.mix->HaltChannel(channel_);
    if (!converted_ && !Convert()) return DSERR_GENERIC;
    if (pcm_.empty()) return DS_OK;   // shorter than one output frame
    if (channel_ < 0 && (channel_ = ChannelTake(this)) < 0) return DSERR_GENERIC;
    UpdateGain();
    // Finishing or halting a channel drops its effects, so they are put
    // back for every play.
    g_device.mix->UnregisterAllEffects(channel_);
    g_device.mix->RegisterEffect(channel_, ApplyChannelGain, nullptr, &g_gain[channel_]);
    g_device.mix->Volume(channel_, MIX_MAX_VOLUME);
    chunk_.allocated = 0;
    chunk_.abuf = pcm_.data();
    chunk_.alen = Uint32(pcm_.size());
    chunk_.volume = MIX_MAX_VOLUME;
    if (g_device.mix->PlayChannel(channel_, &chunk_, loop ? -1 : 0) < 0) return DSERR_GENERIC;
    return DS_OK;
  }
  HRESULT Stop() override {
    started_ = false;
    if (g_device.opened && channel_ >= 0) g_device.mix->HaltChannel(channel_);
    return DS_OK;
  }
  // Only the start is supported: the library rewinds before every play.
  // Play therefore always starts at the beginning, also after a Stop.
  HRESULT SetCurrentPosition(DWORD position) override {
    return position == 0 ? DS_OK : DSERR_INVALIDPARAM;
  }
  HRESULT GetStatus(DWORD* status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = IsSounding() ? DWORD(DSBSTATUS_PLAYING) | (looping_ ? DWORD(DSBSTATUS_LOOPING) : 0u) : 0u;
    return DS_OK;
  }
  DWORD AddRef() override { return ++refs_; }
  DWORD Release() override {
    DWORD left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  int Channel() const override { return channel_; }

 private:
  ~SoundBuffer() override {
    if (channel_ >= 0) {
      if (g_device.opened) {
        g_device.mix->HaltChannel(channel_);
        g_device.mix->UnregisterAllEffects(channel_);
      }
      g_device.owner[channel_] = nullptr;
    }
    DeviceRelease();
  }

  // Without a device a started buffer counts as playing until stopped, as
  // there is no clock that would tell when it ended.
  bool IsSounding() const {
    if (!started_) return false;
    if (!g_device.opened) return true;
    return channel_ >= 0 && g_device.mix->Playing(channel_) && g_device.mix->GetChunk(channel_) == &chunk_;
  }

  void UpdateGain() {
    const float volume = GainOf(volume_);
    const float left = volume * (pan_ > 0 ? GainOf(-pan_) : 1.0f);
    const float right = volume * (pan_ < 0 ? GainOf(pan_) : 1.0f);
    if (channel_ >= 0) {
      g_gain[channel_].left.store(left, std::memory_order_relaxed);
      g_gain[channel_].right.store(right, std::memory_order_relaxed);
    }
  }

  // The buffer's samples in the mixer's format. A trailing partial block
  // carries no whole sample frame and is left out.
  bool Convert() {
    pcm_.clear();
    const SDL_AudioFormat from = format_.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    SDL_AudioStream* stream = SDL_NewAudioStream(from, Uint8(format_.nChannels), int(format_.nSamplesPerSec),
                                                 AUDIO_S16SYS, kMixChannels, kMixFrequency);
    if (!stream) return false;
    const size_t frames = data_.size() / format_.nBlockAlign;
    const size_t outFrames = size_t(uint64_t(frames) * kMixFrequency / format_.nSamplesPerSec);
    // SDL's resampler holds back the last few hundred frames even when
    // flushed, so silence goes in after the samples and the output is cut
    // to the length the samples last.
    const std::vector<uint8_t> silence(size_t(kResamplerTail) * format_.nBlockAlign,
                                       format_.wBitsPerSample == 8 ? 0x80 : 0);
    bool ok = SDL_AudioStreamPut(stream, data_.data(), int(frames * format_.nBlockAlign)) == 0 &&
              SDL_AudioStreamPut(stream, silence.data(), int(silence.size())) == 0 &&
              SDL_AudioStreamFlush(stream) == 0;
    if (ok) {
      const int available = SDL_AudioStreamAvailable(stream);
      const int wanted = int(outFrames * kFrameBytes) < available ? int(outFrames * kFrameBytes) : available;
      pcm_.resize(size_t(wanted));
      ok = wanted == 0 || SDL_AudioStreamGet(stream, pcm_.data(), wanted) == wanted;
    }
    SDL_FreeAudioStream(stream);
    if (!ok) pcm_.clear();
    converted_ = ok;
    return ok;
  }

  DWORD refs_ = 1;
  bool primary_;
  WAVEFORMATEX format_;
  std::vector<uint8_t> data_;
  bool locked_ = false;
  std::vector<uint8_t> pcm_;
  bool converted_ = false;
  Mix_Chunk chunk_{};
  LONG volume_ = DSBVOLUME_MAX;
  LONG pan_ = DSBPAN_CENTER;
  int channel_ = -1;
  bool started_ = false;
  bool looping_ = false;
};

class DirectSound final : public IDirectSound {
 public:
  DirectSound() { DeviceAcquire(); }

  HRESULT SetCooperativeLevel(HWND, DWORD) override { return DS_OK; }
  HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, void* outer) override {
    if (!desc || !buffer || outer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      WAVEFORMATEX mix{WAVE_FORMAT_PCM, kMixChannels, kMixFrequency, kMixFrequency * kFrameBytes, kFrameBytes, 16, 0};
      *buffer = new (std::nothrow) SoundBuffer(true, mix, 0);
      return *buffer ? DS_OK : DSERR_OUTOFMEMORY;
    }
    if (!desc->lpwfxFormat || desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
      return DSERR_INVALIDPARAM;
    if (!FormatPlayable(*desc->lpwfxFormat)) return DSERR_BADFORMAT;
    *buffer = new (std::nothrow) SoundBuffer(false, *desc->lpwfxFormat, desc->dwBufferBytes);
    return *buffer ? DS_OK : DSERR_OUTOFMEMORY;
  }
  DWORD AddRef() override { return ++refs_; }
  DWORD Release() override {
    DWORD left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~DirectSound() override { DeviceRelease(); }
  DWORD refs_ = 1;
};

// ---------------------------------------------------------------------------
// Music files

// The first chunk `id` of a RIFF image of form `form`.
bool RiffFindChunk(const uint8_t* image, size_t imageSize, const char* form, const char* id, size_t* offset,
                   size_t* size) {
  RiffChunks chunks(image, imageSize, form);
  RiffChunk c;
  if (!chunks.Find(id, c)) return false;
  // A chunk cut short by a truncated file keeps what is there.
  if (offset) *offset = c.body;
  if (size) *size = c.size;
  return true;
}

// SDL_mixer's wave reader trusts the format chunk (a zero channel count
// divides by zero), so wave music is checked here first: PCM of 8 to 32 bits
// or 32-bit float, one or two channels, a block size that matches, a rate
// that is not absurd, and a data chunk.
bool WaveMusicPlayable(const uint8_t* image, size_t imageSize) {
  size_t at = 0, n = 0;
  if (!RiffFindChunk(image, imageSize, "WAVE", "fmt ", &at, &n) || n < 16) return false;
  const uint8_t* f = image + at;
  const unsigned tag = Le16(f), channels = Le16(f + 2), align = Le16(f + 12), bits = Le16(f + 14);
  const uint32_t rate = Le32(f + 4);
  const bool pcm = tag == WAVE_FORMAT_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool flt = tag == 3 && bits == 32;
  if (!(pcm || flt) || (channels != 1 && channels != 2) || align != channels * bits / 8) return false;
  if (rate < DSBFREQUENCY_MIN || rate > DSBFREQUENCY_MAX) return false;
  return RiffFindChunk(image, imageSize, "WAVE", "data", nullptr, nullptr);
}

// SDL_mixer's music volume that gives FluidSynth its default gain of 0.2.
constexpr int kMidiVolume = (MIX_MAX_VOLUME + 3) / 6;

// ---------------------------------------------------------------------------
// DirectMusic

class MusicSegment final : public IDirectMusicSegment8 {
 public:
  MusicSegment(std::vector<uint8_t> bytes, bool midi) : bytes_(std::move(bytes)), midi_(midi) {}

  HRESULT SetRepeats(DWORD repeats) override {
    repeats_ = repeats;
    return DS_OK;
  }
  HRESULT GetRepeats(DWORD* repeats) override {
    if (!repeats) return DSERR_INVALIDPARAM;
    *repeats = repeats_;
    return DS_OK;
  }
  HRESULT SetStandardMIDIFile() override {
    standardMidi_ = true;
    return DS_OK;
  }
  HRESULT Download(IDirectMusicPerformance8* performance) override {
    if (!performance) return DSERR_INVALIDPARAM;
    if (downloaded_) return DS_OK;
    // The segment holds the device while it has decoder state in the mixer.
    DeviceAcquire();
    if (DeviceOpen()) {
      // The wave decoder streams from the bytes, which stay with the
      // segment for as long as the music exists.
      SDL_RWops* rw = SDL_RWFromConstMem(bytes_.data(), int(bytes_.size()));
      music_ = rw ? g_device.mix->LoadMUSType_RW(rw, midi_ ? MUS_MID : MUS_WAV, 1) : nullptr;
      if (!music_) {
        DeviceRelease();
        return DSERR_GENERIC;
      }
    }
    downloaded_ = true;
    return DS_OK;
  }
  HRESULT Unload(IDirectMusicPerformance8*) override {
    if (!downloaded_) return DS_OK;
    if (g_device.music == this) g_device.music = nullptr;
    if (music_) g_device.mix->FreeMusic(music_);   // halts it first when it is the one playing
    music_ = nullptr;
    downloaded_ = false;
    DeviceRelease();
    return DS_OK;
  }
  bool IsMidi() const override { return midi_; }
  DWORD AddRef() override { return ++refs_; }
  DWORD Release() override {
    DWORD left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  bool downloaded() const { return downloaded_; }
  Mix_Music* music() const { return music_; }
  DWORD repeats() const { return repeats_; }

 private:
  ~MusicSegment() override { Unload(nullptr); }

  DWORD refs_ = 1;
  std::vector<uint8_t> bytes_;
  bool midi_;
  bool standardMidi_ = false;
  DWORD repeats_ = 0;
  bool downloaded_ = false;
  Mix_Music* music_ = nullptr;
};

class Performance final : public IDirectMusicPerformance8 {
 public:
  HRESULT InitAudio(HWND, DWORD, DWORD, DWORD) override {
    if (initialised_) return DSERR_INVALIDCALL;
    DeviceAcquire();
    initialised_ = true;
    return DS_OK;
  }
  HRESULT PlaySegmentEx(IDirectMusicSegment8* segment, DWORD) override {
    if (!initialised_) return CO_E_NOTINITIALIZED;
    auto* s = static_cast<MusicSegment*>(segment);
    if (!s || !s->downloaded()) return DSERR_INVALIDPARAM;
    if (s->music()) {
      // DirectMusic counts repeats after the first play, SDL_mixer counts plays.
      const DWORD r = s->repeats();
      const int plays = r == DMUS_SEG_REPEAT_INFINITE ? -1 : (r >= 0x7FFFFFFE ? 0x7FFFFFFF : int(r) + 1);
      // SDL_mixer scales FluidSynth's gain to 1.2 at full volume, six times
      // the synthesizer's own level (0.2), at which MIDI files are written
      // and where loud ones clip: MIDI plays at the synthesizer's level.
      g_device.mix->VolumeMusic(s->IsMidi() ? kMidiVolume : MIX_MAX_VOLUME);
      if (g_device.mix->PlayMusic(s->music(), plays) != 0) return DSERR_GENERIC;
    }
    g_device.music = s;
    return DS_OK;
  }
  HRESULT Stop(IDirectMusicSegment8* segment, DWORD) override {
    if (!initialised_) return CO_E_NOTINITIALIZED;
    if (!segment || segment == g_device.music) {
      if (g_device.opened) g_device.mix->HaltMusic();
      g_device.music = nullptr;
    }
    return DS_OK;
  }
  HRESULT IsPlaying(IDirectMusicSegment8* segment) override {
    if (!initialised_) return CO_E_NOTINITIALIZED;
    if (!segment || segment != g_device.music) return DS_FALSE;
    if (!g_device.opened) return DS_OK;
    return g_device.mix->PlayingMusic() ? DS_OK : DS_FALSE;
  }
  HRESULT CloseDown() override {
    if (!initialised_) return DS_OK;
    Stop(nullptr, 0);
    initialised_ = false;
    DeviceRelease();
    return DS_OK;
  }
  DWORD AddRef() override { return ++refs_; }
  DWORD Release() override {
    DWORD left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~Performance() override { CloseDown(); }
  DWORD refs_ = 1;
  bool initialised_ = false;
};

class Loader final : public IDirectMusicLoader8 {
 public:
  HRESULT LoadSegmentFromMemory(const void* data, size_t size, IDirectMusicSegment8** segment) override {
    if (!segment || (!data && size)) return DSERR_INVALIDPARAM;
    *segment = nullptr;
    const auto* b = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> bytes;
    bool midi = false;
    size_t offset = 0, length = 0;
    if (Midi_IsMidi(b, size)) {
      if (!Midi_Playable(b, size)) return DSERR_BADFORMAT;
      bytes.assign(b, b + size);
      midi = true;
    } else if (Audio_UnwrapRmi(b, size, &offset, &length)) {
      if (!Midi_Playable(b + offset, length)) return DSERR_BADFORMAT;
      bytes.assign(b + offset, b + offset + length);
      midi = true;
    } else if (RiffChunks(b, size, "WAVE").IsForm()) {
      if (!WaveMusicPlayable(b, size)) return DSERR_BADFORMAT;
      bytes.assign(b, b + size);
    } else {
      return DSERR_BADFORMAT;
    }
    *segment = new (std::nothrow) MusicSegment(std::move(bytes), midi);
    return *segment ? DS_OK : DSERR_OUTOFMEMORY;
  }
  HRESULT ReleaseObjectByUnknown(IDirectMusicSegment8*) override { return DS_OK; }
  void CollectGarbage() override {}
  DWORD AddRef() override { return ++refs_; }
  DWORD Release() override {
    DWORD left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~Loader() override = default;
  DWORD refs_ = 1;
};

}  // namespace

HRESULT DirectSoundCreate(const void* deviceGuid, IDirectSound** directSound, void* outer) {
  if (!directSound || outer || deviceGuid) return DSERR_INVALIDPARAM;
  *directSound = new (std::nothrow) DirectSound();
  return *directSound ? DS_OK : DSERR_OUTOFMEMORY;
}

HRESULT DirectMusicLoaderCreate(IDirectMusicLoader8** loader) {
  if (!loader) return DSERR_INVALIDPARAM;
  *loader = new (std::nothrow) Loader();
  return *loader ? DS_OK : DSERR_OUTOFMEMORY;
}

HRESULT DirectMusicPerformanceCreate(IDirectMusicPerformance8** performance) {
  if (!performance) return DSERR_INVALIDPARAM;
  *performance = new (std::nothrow) Performance();
  return *performance ? DS_OK : DSERR_OUTOFMEMORY;
}

bool Audio_UnwrapRmi(const uint8_t* image, size_t imageSize, size_t* offset, size_t* size) {
  return RiffFindChunk(image, imageSize, "RMID", "data", offset, size);
}

AudioOutputInfo Audio_Output() {
  // Nobody holds the device: open it just to report, then close it.
  const bool held = g_device.users > 0;
  if (!held) DeviceAcquire();
  DeviceOpen();
  const AudioOutputInfo info = OutputInfo();
  if (!held) DeviceRelease();
  return info;
}

void Audio_SetOpenListener(void (*listener)(const AudioOutputInfo& output)) { g_device.openListener = listener; }

void Audio_SetSoundFont(const std::string& path) { g_device.soundFontSetting = path; }
std::string Audio_SoundFont() { return ChooseSoundFont(); }

uint64_t Audio_MixedFrames() { return g_mixedFrames.load(); }

bool Audio_WaitMixedFrames(uint64_t frames, int timeoutMs) {
  if (!g_device.opened) return false;
  const Uint64 start = SDL_GetTicks64();
  while (g_mixedFrames.load() < frames) {
    if (SDL_GetTicks64() - start > Uint64(timeoutMs)) return false;
    SDL_Delay(1);
  }
  return true;
}

void Audio_ForceNoDevice(bool on) { g_device.forceNone = on; }
int Audio_DeviceUsers() { return g_device.users; }

// ---------------------------------------------------------------- wave decoding

namespace {

// Linear PCM that SDL's reader refuses: 64-bit float samples, and more
// channels than it mixes (it stops at eight). Every sample becomes a
// float, the channels fold down to stereo (even channels to the left, odd
// to the right, each side the mean of its own) and the result is 16-bit.
bool DecodeLinearWave(const uint8_t* image, size_t size, DecodedWave& out) {
  uint16_t tag = 0, channels = 0, block = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  size_t dataBytes = 0;
  RiffChunks chunks(image, size, "WAVE");
  for (RiffChunk c; chunks.Next(c);) {
    const uint8_t* body = image + c.body;
    if (c.Is("fmt ") && c.size >= 16) {
      tag = Le16(body);
      channels = Le16(body + 2);
      rate = Le32(body + 4);
      block = Le16(body + 12);
      bits = Le16(body + 14);
      // WAVE_FORMAT_EXTENSIBLE names the real format in its sub-format.
      if (tag == 0xFFFE && c.size >= 40) tag = Le16(body + 24);
    } else if (c.Is("data")) {
      data = body;
      dataBytes = c.size;
      break;
    }
  }
  const bool integer = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool floating = tag == 3 && (bits == 32 || bits == 64);
  if (!data || !channels || !rate || (!integer && !floating) || block != size_t(channels) * (bits / 8)) return false;
  const int outChannels = channels >= 2 ? 2 : 1;
  const size_t frames = dataBytes / block;
  const size_t bytesPerSample = bits / 8;
  auto sample = [&](const uint8_t* p) -> double {
    switch (bits) {
      case 8: return (int(p[0]) - 128) / 128.0;
      case 16: return int16_t(Le16(p)) / 32768.0;
      case 24: return double(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24)) / 2147483648.0;
      case 32:
        if (floating) {
          float f;
          std::memcpy(&f, p, 4);
          return f;
        }
        return double(int32_t(Le32(p))) / 2147483648.0;
      default: {
        double d;
        std::memcpy(&d, p, 8);
        return d;
      }
    }
  };
  try {
    out.samples.resize(frames * size_t(outChannels) * 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int perSide[2] = {(channels + 1) / 2, channels / 2};
  for (size_t f = 0; f < frames; ++f) {
    double side[2] = {0, 0};
    const uint8_t* frame = data + f * block;
    for (int c = 0; c < channels; ++c) side[outChannels == 2 ? c & 1 : 0] += sample(frame + size_t(c) * bytesPerSample);
    for (int o = 0; o < outChannels; ++o) {
      double v = side[o] / (outChannels == 2 ? perSide[o] : channels);
      if (!(v > -1.0)) v = -1.0;   // NaN too
      if (v > 1.0) v = 1.0;
      const int16_t s16 = int16_t(std::lround(v * 32767.0));
      std::memcpy(out.samples.data() + (f * size_t(outChannels) + size_t(o)) * 2, &s16, 2);
    }
  }
  out.channels = outChannels;
  out.frequency = int(rate);
  return true;
}

}  // namespace

bool Audio_DecodeWave(const uint8_t* image, size_t imageSize, DecodedWave& out, std::string* error) {
  if (!image || imageSize == 0 || imageSize > 0x7fffffff) return false;
  SDL_RWops* rw = SDL_RWFromConstMem(image, int(imageSize));
  if (!rw) return false;
  SDL_AudioSpec source{};
  Uint8* buffer = nullptr;
  Uint32 length = 0;
  // What SDL refuses (64-bit float, more channels than it mixes down) may
  // still be plain linear samples.
  auto ourselves = [&] {
    const std::string why = SDL_GetError();
    if (DecodeLinearWave(image, imageSize, out)) return true;
    if (error) *error = why;
    return false;
  };
  if (!SDL_LoadWAV_RW(rw, 1, &source, &buffer, &length)) return ourselves();
  struct Free {
    Uint8* p;
    ~Free() { SDL_FreeWAV(p); }
  } holder{buffer};
  const int channels = source.channels > 2 ? 2 : source.channels;
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, source.format, source.channels, source.freq, AUDIO_S16LSB, Uint8(channels), source.freq) < 0)
    return ourselves();
  try {
    if (!cvt.needed) {
      out.samples.assign(buffer, buffer + length);
    } else {
      std::vector<uint8_t> work(size_t(length) * size_t(cvt.len_mult));
      std::memcpy(work.data(), buffer, length);
      cvt.buf = work.data();
      cvt.len = int(length);
      if (SDL_ConvertAudio(&cvt) < 0) {
        if (error) *error = SDL_GetError();
        return false;
      }
      work.resize(size_t(cvt.len_cvt));
      out.samples = std::move(work);
    }
  } catch (const std::bad_alloc&) {
    if (error) *error = "out of memory";
    return false;
  }
  out.samples.resize(out.samples.size() / size_t(2 * channels) * size_t(2 * channels));
  out.channels = channels;
  out.frequency = source.freq;
  return true;
}

const char* Audio_WaveFormatName(uint16_t tag) {
  switch (tag) {
    case 0x0001: return "PCM";
    case 0x0002: return "MS ADPCM";
    case 0x0003: return "IEEE float";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG";
    case 0x0055: return "MPEG Layer 3";
    case 0xFFFE: return "extensible";
    default: return nullptr;
  }
}
