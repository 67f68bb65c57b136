// The DirectSound and DirectMusic stand-ins, heard through SDL's disk
// driver: the mixed output is written to a file and examined sample by
// sample. The mixer runs as fast as it can (SDL_DISKAUDIODELAY=0) and the
// tests wait on the count of mixed frames, never on the clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "audio/audio.h"
#include "support/disk_audio.h"

namespace {

// Mixer rate and the rate of the Constant16 buffers, so those pass through unresampled; also used
// as one second's worth of frames when waiting.
constexpr int kRate = 44100;

using disk_audio::DiskOutput;
using disk_audio::Stereo;

// Mixes at least `frames` more frames.
void MixFor(uint64_t frames) { ASSERT_TRUE(Audio_WaitMixedFrames(Audio_MixedFrames() + frames, 20000)); }

// Builds a PCM format where block align is channels * bits / 8 and the byte rate is rate * block
// align; for example, stereo 16-bit at 44100 gives 4 bytes per frame and 176400 bytes per second.
// With 0 bits, block align and byte rate both come out 0.
WAVEFORMATEX Format(int channels, int bits, int rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = WORD(channels);
  f.wBitsPerSample = WORD(bits);
  f.nSamplesPerSec = DWORD(rate);
  f.nBlockAlign = WORD(channels * bits / 8);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  return f;
}

// A buffer filled through Lock/Unlock, as the library fills its voices.
IDirectSoundBuffer* MakeBuffer(IDirectSound* ds, const WAVEFORMATEX& f, const std::vector<uint8_t>& samples) {
  // The buffer is exactly as large as the samples, so one Lock from offset 0 covers all of it.
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_LOCSOFTWARE;
  desc.dwBufferBytes = DWORD(samples.size());
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  // Returns nullptr when creation fails; every caller asserts on that before using the buffer.
  if (ds->CreateSoundBuffer(&desc, &b, nullptr) != DS_OK) return nullptr;
  void *p1, *p2;
  DWORD n1, n2;
  // Only the first locked region is filled, since a lock from offset 0 over the whole buffer has
  // nothing to wrap into the second region.
  EXPECT_EQ(b->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  std::memcpy(p1, samples.data(), n1);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  return b;
}

// 16-bit mono samples of one constant value: no resampling at 44100 Hz, so
// the mixed output shows the applied gain exactly.
std::vector<uint8_t> Constant16(int frames, int16_t value) {
  // Two bytes per frame, copied in the machine's byte order.
  std::vector<uint8_t> v(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) std::memcpy(&v[size_t(i) * 2], &value, 2);
  return v;
}

// 8-bit unsigned mono sine.
std::vector<uint8_t> Sine8(int frames, int rate, double hz) {
  std::vector<uint8_t> v(static_cast<size_t>(frames));
  // Centred on 128 with amplitude 100, so values run from 28 to 228 and stay inside the unsigned
  // 8-bit range.
  for (int i = 0; i < frames; ++i) v[size_t(i)] = uint8_t(128 + std::lrint(100 * std::sin(2 * M_PI * hz * i / rate)));
  return v;
}

// A standard MIDI file: one track, tempo 120, piano, middle C and E held
// for one beat (half a second) each.
std::vector<uint8_t> MidiFile() {
  std::vector<uint8_t> track = {
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // tempo 500000 us per beat
      0x00, 0xC0, 0x00,                           // piano
      0x00, 0x90, 60, 110, 0x60, 0x80, 60, 0,     // C, one beat
      0x00, 0x90, 64, 110, 0x60, 0x80, 64, 0,     // E, one beat
      0x00, 0xFF, 0x2F, 0x00};
  // Header chunk of length 6: format 0, one track, 96 ticks per beat, which is why each note's
  // 0x60 delta lasts one beat.
  std::vector<uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  const uint32_t n = uint32_t(track.size());
  // Standard MIDI files store the track length big-endian, high byte first.
  f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  f.insert(f.end(), track.begin(), track.end());
  return f;
}

// Appends little-endian, as RIFF sizes are stored.
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Each chunk is id, size, data, plus a pad byte after odd-sized data; the pad is not counted in
// the chunk size but is counted in the RIFF size. For example, chunk "abcd" with one byte takes 4
// + 4 + 1 + 1 = 10 bytes.
std::vector<uint8_t> Riff(const char* form, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> body(form, form + 4);
  for (const auto& [id, data] : chunks) {
    body.insert(body.end(), id.begin(), id.end());
    PutU32(body, uint32_t(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    if (data.size() & 1) body.push_back(0);
  }
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
  PutU32(f, uint32_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

std::vector<uint8_t> WaveFile(const WAVEFORMATEX& fmt, const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> f(16);
  // Only the first 16 bytes of WAVEFORMATEX go into the fmt chunk: tag, channels, rate, byte rate,
  // block align and bits, in the struct's memory order.
  std::memcpy(f.data(), &fmt, 16);
  return Riff("WAVE", {{"fmt ", f}, {"data", samples}});
}

// ---------------------------------------------------------------------------

TEST(AudioVolumePan, GainFollowsDirectSoundLaw) {
  // (volume, pan) -> expected left and right of a constant 10000 sample.
  struct Case { LONG volume, pan; int left, right; };
  // Volume and pan are in hundredths of a dB. -600 is -6 dB, giving 10000 * 10^(-0.3) = 5012 on
  // the left. Pan -2000 cuts the right a further 20 dB, giving 10000 * 10^(-1.3) = 501. Pan 1000
  // cuts only the left, by 10 dB, giving 3162.
  const Case cases[] = {
      {0, 0, 10000, 10000},
      {-2000, 0, 1000, 1000},                 // -20 dB
      {0, -10000, 10000, 0},                  // hard left: right silent
      {0, 10000, 0, 10000},
      {0, 1000, 3162, 10000},                 // pan right 10 dB: only the left drops
      {-600, -2000, 5012, 501},
      {-10000, 0, 0, 0},                      // the floor is silence
  };
  DiskOutput out;
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_TRUE(Audio_Output().opened) << Audio_Output().error;
  ASSERT_EQ(Audio_Output().driver, "disk");
  // One case at a time, each in its own stretch of output.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  // Frames mixed while the first Play call ran; they widen every wait and let Aligned line the
  // output up with the mixer's count.
  uint64_t firstBefore = 0, firstAfter = 0;
  for (const Case& c : cases) {
    IDirectSoundBuffer* b = MakeBuffer(ds, Format(1, 16, kRate), Constant16(kRate, 10000));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    const uint64_t before = Audio_MixedFrames();
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const uint64_t start = Audio_MixedFrames();
    if (spans.empty()) firstBefore = before, firstAfter = start;
    // 8192 frames plus 1024 plus the first Play's latency, so enough settled output remains after
    // the alignment slack is skipped.
    MixFor(8192 + 1024 + firstAfter - firstBefore);
    const uint64_t end = Audio_MixedFrames();
    b->Stop();
    b->Release();
    // A stretch of output after each stop separates this case from the next one's span.
    MixFor(2048);
    spans.push_back({start, end});
  }
  ds->Release();
  // Releasing the last DirectSound object must bring the device user count back to zero.
  ASSERT_EQ(Audio_DeviceUsers(), 0);
  uint64_t slack = 0;
  // slack is how far the alignment may be off, so each span is checked only from start + slack.
  Stereo s = out.Aligned(firstBefore, firstAfter, &slack);
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_LT(spans[i].second, s.frames());
    ASSERT_LT(spans[i].first + slack, spans[i].second);
    // Sampling every 97th frame still covers the whole span; the tolerance of 1 allows for
    // rounding of the gain.
    for (size_t f = spans[i].first + slack; f < spans[i].second; f += 97) {
      ASSERT_NEAR(s.left[f], cases[i].left, 1) << "frame " << f;
      ASSERT_NEAR(s.right[f], cases[i].right, 1) << "frame " << f;
    }
  }
}

TEST(AudioVoices, LoopKeepsSoundingOneShotEndsStopSilences) {
  DiskOutput out;
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  // A twentieth of a second at 11025 Hz, 8-bit: converted and resampled.
  const auto tone = Sine8(551, 11025, 440);
  IDirectSoundBuffer* loop = MakeBuffer(ds, Format(1, 8, 11025), tone);
  IDirectSoundBuffer* once = MakeBuffer(ds, Format(1, 8, 11025), tone);
  ASSERT_TRUE(loop && once);

  ASSERT_EQ(once->SetPan(DSBPAN_RIGHT), DS_OK);   // the one-shot only on the right
  ASSERT_EQ(loop->SetPan(DSBPAN_LEFT), DS_OK);    // the loop only on the left
  const uint64_t before = Audio_MixedFrames();
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  const uint64_t started = Audio_MixedFrames();
  // Frames mixed during the two Play calls, plus 1024 frames of margin.
  const uint64_t late = started - before + 1024;   // how late the output may be lined up
  // The two voices must be mixed on separate channels, or the per-side checks below would mix them
  // up.
  ASSERT_NE(loop->Channel(), once->Channel());
  MixFor(kRate + late);   // a second and more: twenty passes of the loop
  DWORD status = 0;
  ASSERT_EQ(loop->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  ASSERT_EQ(once->GetStatus(&status), DS_OK);
  // A status of 0 means the one-shot reached its end by itself.
  EXPECT_EQ(status, 0u);
  const uint64_t stopped = Audio_MixedFrames();
  ASSERT_EQ(loop->Stop(), DS_OK);
  const uint64_t afterStop = Audio_MixedFrames();
  MixFor(8192 + late);
  ASSERT_EQ(loop->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  loop->Release();
  once->Release();
  ds->Release();

  uint64_t slack = 0;
  Stereo s = out.Aligned(before, started, &slack);
  ASSERT_GE(s.frames(), afterStop + slack + 8192);
  // The one-shot sounded once on the right and was over long before the end.
  EXPECT_GT(s.Peak(true, 0, started + 4096), 5000);
  EXPECT_EQ(s.Peak(true, started + 4096 + slack, s.frames()), 0);
  // The loop still sounds in every stretch of its last half second...
  for (uint64_t f = stopped - kRate / 2; f + 1024 < stopped; f += 1024) EXPECT_GT(s.Peak(false, f, f + 1024), 5000) << f;
  // ...and nothing after the stop.
  EXPECT_EQ(s.Peak(false, afterStop + slack, s.frames()), 0);
}

TEST(AudioVoices, StereoAndEightBitFormatsAndDuration) {
  DiskOutput out;
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  // Stereo 16-bit at 22050 Hz: left +8000, right -8000 for 2205 frames
  // (a tenth of a second), which lasts 4410 frames at the mixer's rate.
  std::vector<uint8_t> st;
  // Each frame is written as explicit little-endian bytes: left, then right.
  for (int i = 0; i < 2205; ++i) {
    int16_t l = 8000, r = -8000;
    st.insert(st.end(), {uint8_t(l), uint8_t(l >> 8), uint8_t(r), uint8_t(r >> 8)});
  }
  IDirectSoundBuffer* b = MakeBuffer(ds, Format(2, 16, 22050), st);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  // Waits three times the expected 4410 frames, so the sound has fully ended.
  MixFor(3 * 4410);
  b->Release();
  ds->Release();
  Stereo s = out.Read();
  size_t loud = 0;
  // Every frame is checked: the left side may never go negative and the right never positive, even
  // at the resampled edges.
  for (size_t f = 0; f < s.frames(); ++f) {   // nothing else plays
    if (s.left[f] > 7900 && s.right[f] < -7900) ++loud;
    ASSERT_GE(s.left[f], 0);
    ASSERT_LE(s.right[f], 0);
  }
  // The loud stretch must last about 4410 frames; a 20-frame tolerance allows for the resampler's
  // ramp at each end.
  EXPECT_NEAR(double(loud), 4410.0, 20.0);
}

TEST(AudioVoices, UnplayableFormatsAreRefused) {
  // The format checks below run with no output device forced on.
  Audio_ForceNoDevice(true);
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  struct Case { WAVEFORMATEX f; DWORD bytes; HRESULT want; };
  WAVEFORMATEX badAlign = Format(2, 16, kRate);
  // Stereo 16-bit needs 4 bytes per frame; 2 does not match.
  badAlign.nBlockAlign = 2;
  WAVEFORMATEX notPcm = Format(1, 16, kRate);
  notPcm.wFormatTag = 3;
  // The 4-byte case passes with the same format that is refused at 3 bytes, so only the size
  // differs.
  const Case cases[] = {
      {Format(1, 16, kRate), 4, DS_OK},
      {Format(3, 16, kRate), 600, DSERR_BADFORMAT},
      {Format(1, 24, kRate), 600, DSERR_BADFORMAT},
      {Format(1, 0, kRate), 600, DSERR_BADFORMAT},
      {badAlign, 600, DSERR_BADFORMAT},
      {notPcm, 600, DSERR_BADFORMAT},
      {Format(1, 16, 0), 600, DSERR_BADFORMAT},
      {Format(1, 16, kRate), 3, DSERR_INVALIDPARAM},   // below the smallest buffer
  };
  for (const Case& c : cases) {
    // The fields are set in order: size, flags, byte count, the reserved field, format, then an
    // empty GUID.
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, c.bytes, 0, &c.f, {}};
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds->CreateSoundBuffer(&desc, &b, nullptr), c.want) << c.f.nChannels << "ch " << c.f.wBitsPerSample;
    if (b) b->Release();
  }
  ds->Release();
  Audio_ForceNoDevice(false);
}

TEST(AudioDevice, WithoutDeviceEverythingWorksSilently) {
  // With no device forced, every call must still succeed and keep its state, only silently.
  Audio_ForceNoDevice(true);
  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  EXPECT_FALSE(Audio_Output().opened);
  IDirectSoundBuffer* b = MakeBuffer(ds, Format(1, 16, kRate), Constant16(100, 1));
  ASSERT_NE(b, nullptr);
  // Starts at 1 so the test can tell that GetStatus really wrote 0.
  DWORD status = 1;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  ASSERT_EQ(b->Stop(), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ(status, 0u);
  b->Release();

  IDirectMusicLoader8* loader = nullptr;
  IDirectMusicPerformance8* perf = nullptr;
  ASSERT_EQ(DirectMusicLoaderCreate(&loader), DS_OK);
  ASSERT_EQ(DirectMusicPerformanceCreate(&perf), DS_OK);
  ASSERT_EQ(perf->InitAudio(nullptr, DMUS_APATH_DYNAMIC_STEREO, 128, DMUS_AUDIOF_ALL), DS_OK);
  const auto midi = MidiFile();
  IDirectMusicSegment8* seg = nullptr;
  ASSERT_EQ(loader->LoadSegmentFromMemory(midi.data(), midi.size(), &seg), DS_OK);
  ASSERT_EQ(seg->Download(perf), DS_OK);
  ASSERT_EQ(perf->PlaySegmentEx(seg, DMUS_SEGF_BEAT), DS_OK);
  // Play state is tracked without a device: DS_OK while playing, DS_FALSE once stopped.
  EXPECT_EQ(perf->IsPlaying(seg), DS_OK);
  ASSERT_EQ(perf->Stop(seg, DMUS_SEGF_BEAT), DS_OK);
  EXPECT_EQ(perf->IsPlaying(seg), DS_FALSE);
  seg->Release();
  perf->Release();
  loader->Release();
  ds->Release();
  EXPECT_EQ(Audio_DeviceUsers(), 0);
  Audio_ForceNoDevice(false);
}

TEST(AudioDevice, HeadlessNeverOpensARealDriver) {
  // Set before Headless_Reload so the reload sees them; the pulseaudio request must be overridden
  // by headless mode.
  setenv("KX_HEADLESS", "1", 1);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  Headless_Reload();
  AudioOutputInfo info = Audio_Output();
  ASSERT_TRUE(info.opened) << info.error;
  EXPECT_EQ(info.driver, "dummy");
  EXPECT_EQ(Audio_DeviceUsers(), 0);
}

// ---------------------------------------------------------------------------
// Music

struct MusicRun {
  // Created and initialised in the constructor; the destructor closes the performance down before
  // releasing it and the loader.
  IDirectMusicLoader8* loader = nullptr;
  IDirectMusicPerformance8* perf = nullptr;
  MusicRun() {
    EXPECT_EQ(DirectMusicLoaderCreate(&loader), DS_OK);
    EXPECT_EQ(DirectMusicPerformanceCreate(&perf), DS_OK);
    EXPECT_EQ(perf->InitAudio(nullptr, DMUS_APATH_DYNAMIC_STEREO, 128, DMUS_AUDIOF_ALL), DS_OK);
  }
  ~MusicRun() {
    perf->CloseDown();
    perf->Release();
    loader->Release();
  }
  // Returns the segment downloaded to this performance with its repeat count set, or nullptr if
  // loading failed. Callers release it before the MusicRun goes out of scope.
  IDirectMusicSegment8* Load(const std::vector<uint8_t>& file, DWORD repeats) {
    IDirectMusicSegment8* seg = nullptr;
    EXPECT_EQ(loader->LoadSegmentFromMemory(file.data(), file.size(), &seg), DS_OK);
    if (!seg) return nullptr;
    EXPECT_EQ(seg->Download(perf), DS_OK);
    EXPECT_EQ(seg->SetRepeats(repeats), DS_OK);
    return seg;
  }
};

TEST(AudioMusic, MidiAndRmiRenderThroughTheSoundFont) {
  // MIDI is rendered through a SoundFont, so one must be configured.
  ASSERT_FALSE(Audio_SoundFont().empty());
  for (bool rmi : {false, true}) {
    SCOPED_TRACE(rmi ? "rmi" : "mid");
    DiskOutput out;
    uint64_t start, end;
    {
      MusicRun run;
      auto file = MidiFile();
      // The RMI form wraps the MIDI file in a data chunk, followed by a LIST INFO chunk.
      if (rmi) file = Riff("RMID", {{"data", file}, {"LIST", {'I', 'N', 'F', 'O'}}});
      IDirectMusicSegment8* seg = run.Load(file, 0);
      ASSERT_NE(seg, nullptr);
      EXPECT_TRUE(seg->IsMidi());
      ASSERT_EQ(run.perf->PlaySegmentEx(seg, DMUS_SEGF_BEAT), DS_OK);
      start = Audio_MixedFrames();
      EXPECT_EQ(run.perf->IsPlaying(seg), DS_OK);
      MixFor(kRate / 2);
      end = Audio_MixedFrames();
      seg->Release();
    }
    // Read without alignment is enough here, since only this music feeds the output.
    Stereo s = out.Read();   // nothing else plays
    ASSERT_GE(s.frames(), end - start);
    // Both sides must carry sound above 500.
    EXPECT_GT(s.Peak(false, 0, s.frames()), 500);
    EXPECT_GT(s.Peak(true, 0, s.frames()), 500);
  }
}

TEST(AudioMusic, WaveMusicRepeatsForeverOrPlaysOnce) {
  // A tenth of a second of tone as a wave file.
  const auto file = WaveFile(Format(1, 8, 11025), Sine8(1102, 11025, 330));
  for (DWORD repeats : {DWORD(DMUS_SEG_REPEAT_INFINITE), DWORD(0)}) {
    SCOPED_TRACE(repeats);
    DiskOutput out;
    uint64_t before, after, late, stopped;
    {
      MusicRun run;
      IDirectMusicSegment8* seg = run.Load(file, repeats);
      ASSERT_NE(seg, nullptr);
      EXPECT_FALSE(seg->IsMidi());
      before = Audio_MixedFrames();
      ASSERT_EQ(run.perf->PlaySegmentEx(seg, 0), DS_OK);
      after = Audio_MixedFrames();
      // One second is ten times the tone's length, plus the frames mixed during PlaySegmentEx and
      // 1024 of margin.
      MixFor(kRate + after - before + 1024);   // ten times its length, and the slack
      late = Audio_MixedFrames();
      MixFor(4096);
      // By now a segment that plays once has ended, while an infinitely repeating one is still
      // playing.
      EXPECT_EQ(run.perf->IsPlaying(seg), repeats ? DS_OK : DS_FALSE);
      ASSERT_EQ(run.perf->Stop(seg, DMUS_SEGF_BEAT), DS_OK);
      stopped = Audio_MixedFrames();
      MixFor(4096 + after - before + 1024);
      seg->Release();
    }
    uint64_t slack = 0;
    Stereo s = out.Aligned(before, after, &slack);
    ASSERT_GE(s.frames(), stopped + slack + 4096);
    if (repeats)
      EXPECT_GT(s.Peak(false, late, late + 4096), 5000);
    else
      EXPECT_EQ(s.Peak(false, late - kRate / 2, late + 4096), 0);
    // Silence must follow the stop in both cases.
    EXPECT_EQ(s.Peak(false, stopped + slack, s.frames()), 0);
  }
}

TEST(AudioMusic, LoaderRefusesWhatItCannotPlay) {
  Audio_ForceNoDevice(true);
  IDirectMusicLoader8* loader = nullptr;
  ASSERT_EQ(DirectMusicLoaderCreate(&loader), DS_OK);
  std::vector<std::vector<uint8_t>> bad = {
      {},
      {'M', 'T', 'h'},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'J', 'U', 'N', 'K', 0, 0, 0, 0},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0},   // no tracks
      {'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'},
      {'O', 'g', 'g', 'S', 0, 0, 0, 0},
      Riff("RMID", {{"LIST", {'I', 'N', 'F', 'O'}}}),   // RMI without its MIDI file
      Riff("AVI ", {{"data", {1, 2, 3, 4}}}),
  };
  WAVEFORMATEX noChannels = Format(1, 16, kRate);
  noChannels.nChannels = 0;   // SDL_mixer's own wave reader would divide by this
  bad.push_back(WaveFile(noChannels, Constant16(100, 1)));
  WAVEFORMATEX adpcm = Format(1, 16, kRate);
  adpcm.wFormatTag = 2;
  bad.push_back(WaveFile(adpcm, Constant16(100, 1)));
  // A fmt chunk of 14 bytes is shorter than the 16 PCM bytes WaveFile writes.
  bad.push_back(Riff("WAVE", {{"fmt ", std::vector<uint8_t>(14)}, {"data", {0, 0}}}));
  for (const auto& b : bad) {
    // Preset to a non-null value, so the check below proves a failed load clears the out pointer.
    IDirectMusicSegment8* seg = reinterpret_cast<IDirectMusicSegment8*>(1);
    EXPECT_EQ(loader->LoadSegmentFromMemory(b.data(), b.size(), &seg), DSERR_BADFORMAT) << b.size();
    EXPECT_EQ(seg, nullptr);
  }
  loader->Release();
  Audio_ForceNoDevice(false);
}

TEST(AudioRmi, UnwrapStaysInsideTheImage) {
  const std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 1, 2, 3};
  struct Case { const char* what; std::vector<uint8_t> image; bool ok; size_t offset, size; };
  // The file is 28 bytes: 12 for the RIFF header, 8 for the data chunk header, 7 of data and 1
  // pad. Cutting 3 leaves 5 bytes of data after offset 20.
  std::vector<uint8_t> truncated = Riff("RMID", {{"data", midi}});
  truncated.resize(truncated.size() - 3);   // the data chunk claims more than is left
  // The data follows directly after the 1-byte chunk at 21, so its contents start at 29.
  std::vector<uint8_t> unpadded = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D',
                                   'a', 'b', 'c', 'd', 1, 0, 0, 0, 'x',          // odd chunk, no pad byte
                                   'd', 'a', 't', 'a', 2, 0, 0, 0, 'M', 'T'};
  // A LIST chunk claiming 0xFFFFFFFF bytes runs past the end of the 24-byte image.
  std::vector<uint8_t> huge = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D',
                               'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 'd', 'a', 't', 'a'};
  // Offsets: plain is 12 + 8 = 20; after a padded one-byte chunk it is 12 + 10 + 8 = 30. A
  // truncated data chunk is cut to what remains rather than refused.
  const Case cases[] = {
      {"plain", Riff("RMID", {{"data", midi}}), true, 20, 7},
      {"after an odd padded chunk", Riff("RMID", {{"abcd", {1}}, {"data", midi}}), true, 30, 7},
      {"after an odd unpadded chunk", unpadded, true, 29, 2},
      {"truncated data", truncated, true, 20, 5},
      {"chunk larger than the file", huge, false, 0, 0},
      {"no data chunk", Riff("RMID", {{"LIST", {1, 2}}}), false, 0, 0},
      {"header cut", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M'}, false, 0, 0},
      {"a wave file", Riff("WAVE", {{"data", midi}}), false, 0, 0},
  };
  for (const Case& c : cases) {
    size_t offset = 0, size = 0;
    EXPECT_EQ(Audio_UnwrapRmi(c.image.data(), c.image.size(), &offset, &size), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(offset, c.offset) << c.what;
      EXPECT_EQ(size, c.size) << c.what;
      // Whatever the chunk sizes claim, the returned range must lie inside the image.
      EXPECT_LE(offset + size, c.image.size()) << c.what;
    }
  }
}

}  // namespace
