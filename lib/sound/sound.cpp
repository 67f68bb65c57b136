// Sound effects. See sound.h.
#include "sound/sound.h"

#include <cstring>
#include <vector>

#include "binary_reader.h"
#include "riff.h"
#include "diag/resolve.h"
#include "kx.h"

using KX_Lib::SOUND_DATA;
using KX_Lib::SOUND_DEVICE;

namespace {

// The buffer description the library has always used for its voices:
// global focus, volume, pan and frequency control, mixed in software.
constexpr DWORD kVoiceFlags =
    DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;
constexpr DWORD kPrimaryFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_STATIC | DSBCAPS_GLOBALFOCUS;
constexpr DWORD kBufferDescSize = 36;   // the record's size as Windows programs pass it

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A format the voices can play. DirectSound would refuse the others only
// when the sound is played, and silently; refusing them at load says why.
bool FormatPlayable(const WAVEFORMATEX& f) {
  return (f.nChannels == 1 || f.nChannels == 2) && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
         f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 && f.nSamplesPerSec >= DSBFREQUENCY_MIN &&
         f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

}  // namespace

KxSound::~KxSound() { Sound_Shutdown(); }

WaveParse KxSound::Wave_Parse(const uint8_t* image, size_t size, SOUND_DATA& record, WAVEFORMATEX* refused) {
  RiffChunks chunks(image, size, "WAVE");
  if (!chunks.IsForm()) return WaveParse::NotWave;

  WAVEFORMATEX format{};
  for (RiffChunk c; chunks.Next(c);) {
    const size_t body = c.body;
    // Any "fmt" chunk counts, whatever its fourth character; a later one
    // overrides an earlier one.
    if (c.Is("fmt", 3)) {
      if (c.size < 16) return WaveParse::BrokenFormat;
      BinaryReader f(image + body, 16);
      format.wFormatTag = f.u16();
      format.nChannels = f.u16();
      format.nSamplesPerSec = f.u32();
      format.nAvgBytesPerSec = f.u32();
      format.nBlockAlign = f.u16();
      format.wBitsPerSample = f.u16();
    } else if (c.Is("data")) {
      const bool asIs = format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels <= 2 &&
                        (format.wBitsPerSample == 8 || format.wBitsPerSample == 16);
      if (asIs && !FormatPlayable(format)) {
        if (refused) *refused = format;
        return WaveParse::Unplayable;
      }
      if (!asIs) {
        // Not samples a voice takes as they are (mu-law, ADPCM, 24 bits,
        // float, many channels...): SDL's wave reader decodes the image to
        // 16-bit PCM, or the format is refused by name.
        // SDL sizes its buffers from the chunk lengths: a data chunk that
        // claims more than the file holds (a truncated recording, or four
        // gigabytes in a few hundred bytes) is handed over cut to what is there.
        const uint8_t* whole = image;
        std::vector<uint8_t> cut;
        if (c.declared > c.size) {
          cut.assign(image, image + size);
          PutU32(cut.data() + 4, uint32_t(size - 8));
          PutU32(cut.data() + body - 4, uint32_t(c.size));
          whole = cut.data();
        }
        DecodedWave decoded;
        WAVEFORMATEX pcm{WAVE_FORMAT_PCM, WORD(decoded.channels), 0, 0, 0, 16, 0};
        if (format.nChannels && Audio_DecodeWave(whole, size, decoded)) {
          pcm.nChannels = WORD(decoded.channels);
          pcm.nSamplesPerSec = DWORD(decoded.frequency);
          pcm.nBlockAlign = WORD(pcm.nChannels * 2);
          pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
        }
        if (!FormatPlayable(pcm) || decoded.samples.size() > 0xffffffffu) {
          if (refused) *refused = format;
          return WaveParse::Unplayable;
        }
        auto samples = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[decoded.samples.size() + 1]);
        if (!samples) return WaveParse::NoData;
        std::memcpy(samples.get(), decoded.samples.data(), decoded.samples.size());
        record.Format = pcm;
        record.DataSize = DWORD(decoded.samples.size());
        record.Samples = std::move(samples);
        return WaveParse::Ok;
      }
      // A data chunk that claims more than the file holds (a truncated
      // recording) keeps the samples that are there.
      const size_t bytes = c.size;
      auto samples = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes ? bytes : 1]);
      if (!samples) return WaveParse::NoData;
      if (bytes) std::memcpy(samples.get(), image + body, bytes);
      record.Format = format;
      record.Format.wFormatTag = WAVE_FORMAT_PCM;
      record.Format.cbSize = 0;
      record.DataSize = DWORD(bytes);
      record.Samples = std::move(samples);
      return WaveParse::Ok;
    }
  }
  return WaveParse::NoData;
}

void KxSound::Sound_DeviceCreate(HWND window) {
  if (SoundDevice) Sound_DeviceRelease();
  SoundDevice = std::make_unique<SOUND_DEVICE>();
  SoundDevice->Window = window;
  if (DirectSoundCreate(nullptr, &DirectSound, nullptr) < 0) {
    DirectSound = nullptr;
    KX.LogPrint("*** Init Error *** サウンドデバイスを作成できませんでした。効果音は鳴りません。");
    return;
  }
  DirectSound->SetCooperativeLevel(window, DSSCL_NORMAL);
  DSBUFFERDESC desc{};
  desc.dwSize = kBufferDescSize;
  desc.dwFlags = kPrimaryFlags;
  if (DirectSound->CreateSoundBuffer(&desc, &SoundPrimaryBuffer, nullptr) >= 0) SoundDevice->Initialized = 1;

  // The output device opens with the first sound loaded (or music, or
  // media), and says then what it is. Without one everything above still
  // works and the sound table behaves as usual; only nothing is heard.
  Audio_SetOpenListener([](const AudioOutputInfo& out) {
    if (out.opened && out.driver == "dummy")
      KX.LogPrint("サウンド出力 dummy %dHz: 音は出ません (ヘッドレス)", out.frequency);
    else if (out.opened)
      KX.LogPrint("サウンド出力 %s %dHz", out.driver.c_str(), out.frequency);
    else
      KX.LogPrint("サウンド出力なし: 音は出ません (%s)", out.error.c_str());
  });
}

void KxSound::Sound_DeviceRelease() {
  for (auto& voice : SoundVoices) {
    if (voice) voice->Release();
    voice = nullptr;
  }
  if (SoundPrimaryBuffer) SoundPrimaryBuffer->Release();
  SoundPrimaryBuffer = nullptr;
  if (DirectSound) DirectSound->Release();
  DirectSound = nullptr;
  if (SoundDevice) SoundDevice->Initialized = 0;
  SoundDevice.reset();
}

int KxSound::Sound_Load(const char* path) {
  if (!DirectSound || !path) return -1;
  std::vector<uint8_t> image;
  if (!File_ReadAll(path, image)) {
    KX.LogPrint("*** ERROR *** %s Loadできませんでした。", path);
    return -1;
  }
  auto record = std::make_unique<SOUND_DATA>();
  WAVEFORMATEX f{};
  const WaveParse result = Wave_Parse(image.data(), image.size(), *record, &f);
  if (result == WaveParse::Unplayable) {
    // Name the format, so that the file can be converted to one that plays.
    const char* name = Audio_WaveFormatName(f.wFormatTag);
    KX.LogPrint("*** Load Error *** %s は再生できない形式です (形式タグ 0x%04X %s, %dch %dbit ブロック%d %luHz)", path,
                unsigned(f.wFormatTag), name ? name : "不明", f.nChannels, f.wBitsPerSample, f.nBlockAlign,
                (unsigned long)f.nSamplesPerSec);
  }
  if (result != WaveParse::Ok) return -1;
  // The output device opens as the first sound loads rather than when it
  // first plays: opening takes a while, and a game loads before it plays.
  Audio_Output();

  for (size_t i = 0; i < SoundTable.size(); ++i) {
    if (!SoundTable[i]) {
      SoundTable[i] = std::move(record);
      return int(i);
    }
  }
  SoundTable.push_back(std::move(record));
  return int(SoundTable.size() - 1);
}

bool KxSound::Sound_Play(int handle, BYTE loop) {
  if (handle < 0 || size_t(handle) >= SoundTable.size() || !SoundTable[size_t(handle)]) return false;
  const SOUND_DATA& sound = *SoundTable[size_t(handle)];

  int voice = 0;
  if (!loop) {
    if (++SoundOneShotVoice >= SOUND_VOICES) SoundOneShotVoice = 1;
    voice = SoundOneShotVoice;
  }
  IDirectSoundBuffer*& buffer = SoundVoices[voice];
  if (buffer) {
    buffer->Stop();
    buffer->Release();
    buffer = nullptr;
  }
  if (!DirectSound) return true;

  DSBUFFERDESC desc{};
  desc.dwSize = kBufferDescSize;
  desc.dwFlags = kVoiceFlags;
  desc.dwBufferBytes = sound.DataSize;
  desc.lpwfxFormat = &sound.Format;
  // A buffer DirectSound will not make (a sound under four bytes) plays
  // nothing and reports nothing, as it always has.
  if (DirectSound->CreateSoundBuffer(&desc, &buffer, nullptr) < 0) {
    buffer = nullptr;
    return true;
  }
  void *part1 = nullptr, *part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  if (buffer->Lock(0, sound.DataSize, &part1, &bytes1, &part2, &bytes2, 0) >= 0) {
    std::memcpy(part1, sound.Samples.get(), bytes1);
    if (part2) std::memcpy(part2, sound.Samples.get() + bytes1, bytes2);
    buffer->Unlock(part1, bytes1, part2, bytes2);
  }
  buffer->SetPan(SoundPan);
  buffer->SetVolume(SoundVolume);
  buffer->Stop();
  buffer->SetCurrentPosition(0);
  buffer->Play(0, 0, loop ? DWORD(DSBPLAY_LOOPING) : DWORD(0));
  return true;
}

void KxSound::Sound_VolumeSet(int volume) {
  if (volume <= 0)
    SoundVolume = DSBVOLUME_MIN;
  else if (volume >= 100)
    SoundVolume = DSBVOLUME_MAX;
  else
    SoundVolume = (volume - 100) * 40;
}

void KxSound::Sound_PanSet(int pan) {
  if (pan < -100) pan = -100;
  if (pan > 100) pan = 100;
  SoundPan = pan * 100;
}

void KxSound::Sound_StopAll() {
  // The buffers stay until their voice is reused or the device goes.
  for (IDirectSoundBuffer* voice : SoundVoices)
    if (voice) voice->Stop();
}

void KxSound::Sound_Release(int handle) {
  if (handle < 0 || size_t(handle) >= SoundTable.size()) return;
  SoundTable[size_t(handle)].reset();   // the slot goes to the next load
}

void KxSound::Sound_ReleaseAll() {
  SoundTable.clear();
  SoundTable.shrink_to_fit();
}

void KxSound::Sound_Shutdown() {
  Sound_DeviceRelease();
  Sound_ReleaseAll();
}
