// The cost of mixing eight looping voices: how long the mixer takes to make
// ten seconds of audio, as a fraction of those ten seconds (the share of
// one core that sound takes while a game runs). The voices are made as the
// library makes them (volume and pan set, different formats and rates, so
// every one is converted and has its gain applied); the baseline is plain
// SDL_mixer looping the same converted samples with its own volume and
// panning, in the same run. SDL's disk driver writes to /dev/null without
// waiting, so the mixer runs as fast as it can.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_mixer.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio.h"

namespace {

constexpr int kVoices = 8;
constexpr uint64_t kSeconds = 10;
constexpr uint64_t kFrames = 44100 * kSeconds;

struct Voice {
  WAVEFORMATEX format;
  std::vector<uint8_t> samples;
};

// Half a second of tone in eight different formats.
std::vector<Voice> MakeVoices() {
  const int rates[kVoices] = {11025, 22050, 44100, 48000, 8000, 32000, 44100, 22050};
  std::vector<Voice> voices;
  for (int v = 0; v < kVoices; ++v) {
    const int channels = 1 + (v & 1), bits = (v & 2) ? 8 : 16, rate = rates[v];
    WAVEFORMATEX f{WAVE_FORMAT_PCM, WORD(channels), DWORD(rate), 0, WORD(channels * bits / 8), WORD(bits), 0};
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    Voice voice{f, {}};
    const int frames = rate / 2;
    for (int i = 0; i < frames; ++i) {
      const double s = std::sin(2 * M_PI * (220.0 + 55 * v) * i / rate) * 0.2;
      for (int c = 0; c < channels; ++c) {
        if (bits == 8) {
          voice.samples.push_back(uint8_t(128 + std::lrint(s * 127)));
        } else {
          const int16_t x = int16_t(std::lrint(s * 32767));
          voice.samples.push_back(uint8_t(x));
          voice.samples.push_back(uint8_t(x >> 8));
        }
      }
    }
    voices.push_back(std::move(voice));
  }
  return voices;
}

// Seconds of real time the mixer took for kFrames frames.
double MixSeconds() {
  const uint64_t start = Audio_MixedFrames();
  const Uint64 t0 = SDL_GetPerformanceCounter();
  if (!Audio_WaitMixedFrames(start + kFrames, 600000)) return -1;
  return double(SDL_GetPerformanceCounter() - t0) / double(SDL_GetPerformanceFrequency());
}

void BM_MixEightLoopingVoices(benchmark::State& state) {
  setenv("KX_HEADLESS", "1", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  Headless_Reload();
  const std::vector<Voice> voices = MakeVoices();

  double library = 0, baseline = 0, idle = 0;
  for (auto _ : state) {
    IDirectSound* ds = nullptr;
    if (DirectSoundCreate(nullptr, &ds, nullptr) < 0 || !Audio_Output().opened) {
      state.SkipWithError("no audio device");
      return;
    }
    idle = MixSeconds();   // the device and the disk driver alone

    // The library's voices.
    std::vector<IDirectSoundBuffer*> buffers;
    for (int v = 0; v < kVoices; ++v) {
      DSBUFFERDESC desc{36, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN, DWORD(voices[v].samples.size()), 0,
                        &voices[v].format, {}};
      IDirectSoundBuffer* b = nullptr;
      ds->CreateSoundBuffer(&desc, &b, nullptr);
      void *p1, *p2;
      DWORD n1, n2;
      b->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0);
      std::memcpy(p1, voices[v].samples.data(), n1);
      b->Unlock(p1, n1, p2, n2);
      b->SetVolume(-600 * (v % 3));
      b->SetPan(-3000 + 1000 * v);
      b->Play(0, 0, DSBPLAY_LOOPING);
      buffers.push_back(b);
    }
    library = MixSeconds();
    for (auto* b : buffers) b->Release();

    // Baseline: SDL_mixer's own chunks, volume and panning on the same
    // converted samples (loaded as WAV images, so SDL converts them).
    std::vector<Mix_Chunk*> chunks;
    for (int v = 0; v < kVoices; ++v) {
      std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
      const auto* f = reinterpret_cast<const uint8_t*>(&voices[v].format);
      wav.insert(wav.end(), f, f + 16);
      const uint32_t n = uint32_t(voices[v].samples.size());
      wav.insert(wav.end(), {'d', 'a', 't', 'a', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
      wav.insert(wav.end(), voices[v].samples.begin(), voices[v].samples.end());
      const uint32_t riff = uint32_t(wav.size() - 8);
      std::memcpy(&wav[4], &riff, 4);
      Mix_Chunk* c = Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), int(wav.size())), 1);
      const int channel = 8 + v;
      Mix_AllocateChannels(16);
      Mix_Volume(channel, MIX_MAX_VOLUME - 20 * (v % 3));
      Mix_SetPanning(channel, uint8_t(255 - 20 * v), uint8_t(100 + 20 * v));
      Mix_PlayChannel(channel, c, -1);
      chunks.push_back(c);
    }
    baseline = MixSeconds();
    for (int v = 0; v < kVoices; ++v) Mix_HaltChannel(8 + v);
    for (auto* c : chunks) Mix_FreeChunk(c);
    ds->Release();
    state.SetIterationTime(library);
  }
  state.counters["library_cost"] = library / kSeconds;     // mix time / audio time
  state.counters["sdl_mixer_cost"] = baseline / kSeconds;
  state.counters["idle_cost"] = idle / kSeconds;
  state.counters["library_vs_sdl_mixer"] = baseline > 0 ? library / baseline : 0;
  state.SetLabel("10 s of audio, 8 looping voices");
}

BENCHMARK(BM_MixEightLoopingVoices)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
