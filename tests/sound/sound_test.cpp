// Sound effects: the WAV reader, the sound table, the voices and what they
// put into the mix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "builders.h"
#include "kx.h"

using namespace soundtest;
using KX_Lib::SOUND_DATA;

namespace {

// ---------------------------------------------------------------------------
// Wave_Parse

TEST(WaveParse, ReadsWhatThePlayerNeedsAndStaysInsideTheFile) {
  const Bytes pcm = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes odd = {9, 9, 9};
  Bytes cut = Riff("WAVE", {{"fmt ", Fmt(1, 16, 22050)}, {"data", pcm}});
  // The data chunk is the last thing in the image, so dropping 3 bytes leaves 5 of its 8 sample
  // bytes.
  cut.resize(cut.size() - 3);                       // data claims 8, 5 remain
  Bytes fmtCut = Riff("WAVE", {{"fmt ", Fmt(1, 16, 22050)}});
  // The image is 12 bytes of RIFF header and form, 8 of chunk header, then 10 of the format's 16
  // bytes.
  fmtCut.resize(12 + 8 + 10);                       // format chunk ends inside its fields
  Bytes headerTail = Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}});
  // Three bytes are too few for an 8-byte chunk header. The RIFF size field, computed before this
  // insert, does not count them.
  headerTail.insert(headerTail.end(), {'d', 'a', 't'});   // a chunk header cut short

  struct Case {
    const char* what;
    Bytes image;
    WaveParse result;
    int channels = 0, bits = 0, rate = 0;
    Bytes samples = {};
  };
  // The cases that parse come first, with their expected fields and sample bytes; the refusals
  // follow with only a result.
  const Case cases[] = {
      {"plain", Wav(2, 16, 44100, pcm), WaveParse::Ok, 2, 16, 44100, pcm},
      {"fmt with any fourth character", Riff("WAVE", {{"fmtX", Fmt(1, 8, 11025)}, {"data", pcm}}), WaveParse::Ok,
       1, 8, 11025, pcm},
      {"LIST and fact skipped",
       Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}, {"LIST", {'I', 'N', 'F', 'O'}}, {"fact", {0, 1, 0, 0}}, {"data", pcm}}),
       WaveParse::Ok, 1, 8, 8000, pcm},
      {"later fmt overrides", Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}, {"fmt ", Fmt(2, 16, 48000)}, {"data", pcm}}),
       WaveParse::Ok, 2, 16, 48000, pcm},
      {"longer fmt (extensible size)", Riff("WAVE", {{"fmt ", [] { Bytes b = Fmt(1, 16, 8000); b.resize(18); return b; }()}, {"data", pcm}}),
       WaveParse::Ok, 1, 16, 8000, pcm},
      {"odd chunk with its pad byte", Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}, {"junk", odd}, {"data", pcm}}),
       WaveParse::Ok, 1, 8, 8000, pcm},
      {"odd chunk without a pad byte",
       Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}, {"junk", odd, false}, {"data", pcm}}), WaveParse::Ok, 1, 8, 8000, pcm},
      {"odd-sized data", Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}, {"data", odd}}), WaveParse::Ok, 1, 8, 8000, odd},
      {"data cut short: clamped", cut, WaveParse::Ok, 1, 16, 22050, {1, 2, 3, 4, 5}},
      {"empty data", Wav(1, 8, 8000, {}), WaveParse::Ok, 1, 8, 8000, {}},

      {"empty file", {}, WaveParse::NotWave},
      {"shorter than its header", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A'}, WaveParse::NotWave},
      {"not RIFF", [] { Bytes b = Wav(1, 8, 8000, {1}); b[3] = 'X'; return b; }(), WaveParse::NotWave},
      {"not WAVE", Riff("AVI ", {{"fmt ", Fmt(1, 8, 8000)}, {"data", pcm}}), WaveParse::NotWave},
      {"no data chunk", Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}, {"LIST", pcm}}), WaveParse::NoData},
      {"header only", Riff("WAVE", {}), WaveParse::NoData},
      {"chunk header cut short", headerTail, WaveParse::NoData},
      {"chunk larger than the file",
       Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}, {"LIST", pcm, true, 0xFFFFFFF0}, {"data", pcm}}), WaveParse::NoData},
      {"fmt shorter than its fields", Riff("WAVE", {{"fmt ", Bytes(14)}, {"data", pcm}}), WaveParse::BrokenFormat},
      {"fmt cut by the end of the file", fmtCut, WaveParse::BrokenFormat},
      {"MPEG Layer 3 tag: not samples", Riff("WAVE", {{"fmt ", Fmt(1, 16, 8000, 0x55)}, {"data", pcm}}),
       WaveParse::Unplayable},
      {"unknown tag", Riff("WAVE", {{"fmt ", Fmt(1, 16, 8000, 0x1234)}, {"data", pcm}}), WaveParse::Unplayable},
      {"block size mismatch", Riff("WAVE", {{"fmt ", Fmt(2, 16, 8000, 1, 2)}, {"data", pcm}}), WaveParse::Unplayable},
      {"rate 0", Wav(1, 8, 0, pcm), WaveParse::Unplayable},
      {"data before any fmt", Riff("WAVE", {{"data", pcm}, {"fmt ", Fmt(1, 8, 8000)}}), WaveParse::Unplayable},
  };
  // One SOUND_DATA per case, so nothing from an earlier case can leak into the checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SOUND_DATA record;
    record.DataSize = 777;   // must survive every failure
    const WaveParse result = KxSound::Wave_Parse(c.image.data(), c.image.size(), record);
    ASSERT_EQ(result, c.result);
    // A refusal leaves the record as it was: the size still holds its marker and no sample buffer
    // is attached.
    if (result != WaveParse::Ok) {
      EXPECT_EQ(record.DataSize, 777u);
      EXPECT_EQ(record.Samples, nullptr);
      continue;
    }
    // On success the record always reports plain PCM with no extra format bytes, even when the
    // file's fmt chunk was longer.
    EXPECT_EQ(record.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(record.Format.cbSize, 0);
    EXPECT_EQ(record.Format.nChannels, c.channels);
    EXPECT_EQ(record.Format.wBitsPerSample, c.bits);
    EXPECT_EQ(record.Format.nSamplesPerSec, DWORD(c.rate));
    // The block size is derived as channels × bits / 8, e.g. 2 × 16 / 8 = 4 for the "plain" case.
    EXPECT_EQ(record.Format.nBlockAlign, c.channels * c.bits / 8);
    ASSERT_EQ(record.DataSize, c.samples.size());
    ASSERT_NE(record.Samples, nullptr);
    // The parsed samples must equal the expected bytes exactly, including the 5 clamped bytes and
    // the odd-sized body.
    EXPECT_EQ(Bytes(record.Samples.get(), record.Samples.get() + record.DataSize), c.samples);
  }
}

TEST(WaveParse, RefusedFormatIsReported) {
  // Tag 0x55 makes the parse fail, and the optional fourth argument receives the refused format's
  // fields.
  const Bytes image = Riff("WAVE", {{"fmt ", Fmt(2, 16, 8000, 0x55)}, {"data", Bytes(12)}});
  SOUND_DATA record;
  WAVEFORMATEX refused{};
  ASSERT_EQ(KxSound::Wave_Parse(image.data(), image.size(), record, &refused), WaveParse::Unplayable);
  EXPECT_EQ(refused.wFormatTag, 0x55);
  EXPECT_EQ(refused.nChannels, 2);
  EXPECT_EQ(refused.wBitsPerSample, 16);
}

namespace {

// 400 Hz at 8000 Hz, half of full scale: 800 frames.
constexpr int kFrames = 800;
// At 8000 Hz a 400 Hz wave repeats every 20 samples, so 800 frames hold 40 whole cycles at half
// full scale.
double Sine(int i) { return 0.5 * std::sin(2 * M_PI * 400.0 * i / 8000.0); }

// Standard mu-law encoding. The magnitude is clamped to 32635 and biased by 0x84, the exponent is
// the highest set bit from bit 14 down to bit 7, and the four bits below it form the mantissa; the
// result is inverted. For 0: s = 132, exponent 0, mantissa (132 >> 3) & 15 = 0, giving ~0 = 0xFF.
uint8_t MuLaw(int16_t pcm) {
  int s = pcm;
  const int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  s = std::min(s, 32635) + 0x84;
  int exponent = 7;
  for (int mask = 0x4000; !(s & mask) && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0f;
  return uint8_t(~(sign | exponent << 4 | mantissa));
}

// The file in each format, built here (or by sox, when it is installed, for
// the formats whose encoders are not a few lines).
Bytes Encoded(const std::string& kind, const std::string& dir) {
  Bytes data;
  // Scales the half-scale sine to 16 bits, so samples peak near ±16384.
  auto pcm16 = [](int i) { return int16_t(std::lround(Sine(i) * 32767)); };
  if (kind == "mu-law") {
    for (int i = 0; i < kFrames; ++i) data.push_back(MuLaw(pcm16(i)));
    return Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000, 7)}, {"data", data}});
  }
  if (kind == "24-bit" || kind == "32-bit") {
    const int bytes = kind == "24-bit" ? 3 : 4;
    for (int i = 0; i < kFrames; ++i) {
      const int32_t v = int32_t(std::lround(Sine(i) * 2147483647.0));
      // Writes the value little-endian. For 24-bit, b runs 1 to 3, keeping the top three bytes and
      // dropping the lowest; 32-bit keeps all four.
      for (int b = 4 - bytes; b < 4; ++b) data.push_back(uint8_t(uint32_t(v) >> (8 * b)));
    }
    return Riff("WAVE", {{"fmt ", Fmt(1, bytes * 8, 8000)}, {"data", data}});
  }
  if (kind == "float") {
    for (int i = 0; i < kFrames; ++i) {
      const float f = float(Sine(i));
      uint32_t u;
      // memcpy copies the float's bit pattern into an integer so PutU32 can write it
      // little-endian.
      std::memcpy(&u, &f, 4);
      PutU32(data, u);
    }
    return Riff("WAVE", {{"fmt ", Fmt(1, 32, 8000, 3)}, {"data", data}});
  }
  if (kind == "64-bit float") {
    for (int i = 0; i < kFrames; ++i) {
      const double d = Sine(i);
      uint64_t u;
      std::memcpy(&u, &d, 8);
      // The low 32 bits go first, giving the double's eight bytes in little-endian order.
      PutU32(data, uint32_t(u));
      PutU32(data, uint32_t(u >> 32));
    }
    return Riff("WAVE", {{"fmt ", Fmt(1, 64, 8000, 3)}, {"data", data}});
  }
  if (kind == "20 channels") {
    for (int i = 0; i < kFrames; ++i)
      for (int c = 0; c < 20; ++c) PutU16(data, uint16_t(pcm16(i)));
    return Riff("WAVE", {{"fmt ", Fmt(20, 16, 8000)}, {"data", data}});
  }
  if (kind == "4 channels") {
    for (int i = 0; i < kFrames; ++i)
      for (int c = 0; c < 4; ++c) PutU16(data, uint16_t(pcm16(i)));
    return Riff("WAVE", {{"fmt ", Fmt(4, 16, 8000)}, {"data", data}});
  }
  // sox: A-law and the two ADPCMs from the 16-bit file.
  const std::string in = dir + "/sine.wav", out = dir + "/" + kind + ".wav";
  for (int i = 0; i < kFrames; ++i) PutU16(data, uint16_t(pcm16(i)));
  const Bytes src = Wav(1, 16, 8000, data);
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return {};
  std::fwrite(src.data(), 1, src.size(), f);
  std::fclose(f);
  const std::string cmd = "sox -q " + in + " -e " + kind + " " + out + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  FILE* g = std::fopen(out.c_str(), "rb");
  if (!g) return {};
  Bytes b;
  int c;
  while ((c = std::fgetc(g)) != EOF) b.push_back(uint8_t(c));
  std::fclose(g);
  return b;
}

}  // namespace

// Each encoding must parse to 16-bit PCM at 8000 Hz and match the source sine within the given RMS
// tolerance. Sources with more than two channels must come back as two.
TEST(WaveParse, EveryFormatDecodesToTheSamplesAVoicePlays) {
  const std::string dir = ::testing::TempDir() + "/kx_wave_formats_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  struct Case {
    const char* kind;
    double tolerance;   // RMS error, as a part of full scale
    int channels;
  } cases[] = {
      {"mu-law", 0.01, 1}, {"24-bit", 0.0001, 1}, {"32-bit", 0.0001, 1}, {"float", 0.0001, 1},
      {"64-bit float", 0.0001, 1}, {"4 channels", 0.0001, 2}, {"20 channels", 0.0001, 2}, {"a-law", 0.01, 1}, {"ima-adpcm", 0.03, 1}, {"ms-adpcm", 0.03, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const Bytes image = Encoded(c.kind, dir);
    if (image.empty()) {
      std::printf("sox is not installed: %s not tried\n", c.kind);
      continue;
    }
    SOUND_DATA record;
    ASSERT_EQ(KxSound::Wave_Parse(image.data(), image.size(), record), WaveParse::Ok);
    EXPECT_EQ(record.Format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(record.Format.wBitsPerSample, 16);
    EXPECT_EQ(record.Format.nChannels, c.channels);
    EXPECT_EQ(record.Format.nSamplesPerSec, 8000u);
    // Each frame is 2 bytes per channel.
    const int frames = int(record.DataSize) / (2 * c.channels);
    // ADPCM blocks may round the length up to whole blocks.
    ASSERT_GE(frames, kFrames - 64);
    const int16_t* s = reinterpret_cast<const int16_t*>(record.Samples.get());
    // More channels mix down to two at SDL's gain: compare the shape.
    double gain = 1, peak = 0;
    if (c.channels == 2) {
      // Measures the left channel's peak over the frames that are compared.
      for (int i = 0; i < std::min(frames, kFrames); ++i) peak = std::max(peak, std::abs(double(s[i * 2])));
      ASSERT_GT(peak, 1000);
      // The mixdown's gain is not fixed here, so the output is rescaled to put its peak at half
      // full scale, like the source. For example, a peak of 8192 gives a gain of 2.
      gain = 0.5 * 32767 / peak;
    }
    double err = 0;
    const int n = std::min(frames, kFrames);
    for (int i = 0; i < n; ++i) {
      // Takes the first channel of each frame, scaled to the range −1 to 1.
      const double got = s[i * c.channels] * gain / 32767.0;
      err += (got - Sine(i)) * (got - Sine(i));
    }
    // The RMS difference from the source sine, over n frames, as a fraction of full scale.
    EXPECT_LT(std::sqrt(err / n), c.tolerance);
  }
  std::filesystem::remove_all(dir);
}

TEST(WaveParse, DecodedFormatWhoseDataClaimsGigabytesKeepsWhatIsThere) {
  Bytes data;
  for (int i = 0; i < 160; ++i) data.push_back(MuLaw(int16_t(std::lround(Sine(i) * 32767))));
  // 160 mu-law bytes sit under a data chunk that claims 0xFE0000A0 bytes.
  const Bytes image = Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000, 7)}, {"data", data, true, 0xFE0000A0}});
  SOUND_DATA record;
  ASSERT_EQ(KxSound::Wave_Parse(image.data(), image.size(), record), WaveParse::Ok);
  // Each mu-law byte decodes to one 2-byte sample, so 160 bytes present give 320 bytes.
  EXPECT_EQ(record.DataSize, 2u * 160u) << "one 16-bit sample per byte that is there";
}

// ---------------------------------------------------------------------------
// The library's operations

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log window is created first so Logged can search what the library writes.
    KX.LogWindow_Create();
    // The folder is named after the test and the process id, so parallel runs and separate tests
    // do not share files.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           (std::string("kx_sound_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  // KX is shared by every test in this program. This releases music, the device and all sounds,
  // and resets the one-shot voice, pan and volume to the values the other tests start from.
  void TearDown() override {
    KX.Music_Release();
    KX.Sound_DeviceRelease();
    KX.Sound_ReleaseAll();
    KX.SoundOneShotVoice = 1;
    KX.SoundPan = 0;
    KX.SoundVolume = 0;
    Audio_ForceNoDevice(false);
    std::filesystem::remove_all(dir_);
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    WriteFile(path, bytes);
    return path;
  }
  // Matches a substring anywhere in any log line.
  static bool Logged(const std::string& text) {
    for (const std::string& line : KX.LogLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::filesystem::path dir_;
};

TEST_F(SoundTest, VolumeAndPanConversions) {
  // For 1 to 99 the expected value is (v − 100) × 40, e.g. 50 gives −2000. Zero and below give
  // −10000, and 100 and above give 0.
  const std::pair<int, int32_t> volumes[] = {{-5, -10000}, {0, -10000}, {1, -3960}, {50, -2000},
                                             {99, -40},    {100, 0},     {150, 0}};
  for (auto [in, out] : volumes) {
    KX.Sound_VolumeSet(in);
    EXPECT_EQ(KX.SoundVolume, out) << in;
  }
  // The expected pan is p × 100, clamped to ±10000: 37 gives 3700, and −250 stops at −10000.
  const std::pair<int, int32_t> pans[] = {{-250, -10000}, {-100, -10000}, {-1, -100}, {0, 0}, {37, 3700},
                                          {100, 10000},   {101, 10000}};
  for (auto [in, out] : pans) {
    KX.Sound_PanSet(in);
    EXPECT_EQ(KX.SoundPan, out) << in;
  }
}

TEST_F(SoundTest, HandlesAreReusedAndCheckedWithoutADevice) {
  Audio_ForceNoDevice(true);   // the table works the same with no sound card
  // Creating the device opens nothing yet; the first Load opens it and names it in the log.
  KX.Sound_DeviceCreate(nullptr);
  // The output device is opened, and named in the log, with the first sound.
  EXPECT_FALSE(Logged("サウンド出力"));
  const std::string wav = File("a.wav", Wav(1, 8, 8000, Bytes(100, 0x80)));
  EXPECT_EQ(KX.Sound_Load(wav.c_str()), 0);
  EXPECT_TRUE(Logged("サウンド出力なし"));
  // Each load takes the lowest free handle, even for the same file.
  EXPECT_EQ(KX.Sound_Load(wav.c_str()), 1);   // the same file twice: two handles
  EXPECT_EQ(KX.Sound_Load(wav.c_str()), 2);
  KX.Sound_Release(1);
  // Out-of-range handles are ignored by Release.
  KX.Sound_Release(-1);
  KX.Sound_Release(99);
  EXPECT_FALSE(KX.Sound_Play(1, 0));
  // Freed handle 1 is reused before the table grows to 3.
  EXPECT_EQ(KX.Sound_Load(wav.c_str()), 1);
  EXPECT_EQ(KX.Sound_Load(wav.c_str()), 3);
  EXPECT_TRUE(KX.Sound_Play(3, 0));
  EXPECT_FALSE(KX.Sound_Play(-1, 0));
  // No handle 4 exists, so the play fails.
  EXPECT_FALSE(KX.Sound_Play(4, 1));
  // The only valid play was a one-shot, which leaves voice 0 unused.
  EXPECT_EQ(KX.SoundVoices[0], nullptr);   // invalid plays take no voice
}

TEST_F(SoundTest, RefusedFilesLeaveTheTableAsItWas) {
  KX.Sound_DeviceCreate(nullptr);
  const std::string good = File("good.wav", Wav(1, 16, 8000, Bytes(8)));
  ASSERT_EQ(KX.Sound_Load(good.c_str()), 0);
  const std::string missing = (dir_ / "missing.wav").string();
  // A missing file gives −1 and an error line naming the path.
  EXPECT_EQ(KX.Sound_Load(missing.c_str()), -1);
  EXPECT_TRUE(Logged("*** ERROR *** " + missing + " Loadできませんでした。"));
  const std::string mp3 = File("mp3.wav", Riff("WAVE", {{"fmt ", Fmt(2, 16, 8000, 0x55)}, {"data", Bytes(12)}}));
  EXPECT_EQ(KX.Sound_Load(mp3.c_str()), -1);
  // The log names the refused format's tag as four hex digits.
  EXPECT_TRUE(Logged(mp3 + " は再生できない形式です (形式タグ 0x0055 MPEG Layer 3"));
  EXPECT_EQ(KX.Sound_Load(File("text.wav", {'h', 'e', 'l', 'l', 'o'}).c_str()), -1);
  EXPECT_EQ(KX.Sound_Load(File("nodata.wav", Riff("WAVE", {{"fmt ", Fmt(1, 8, 8000)}})).c_str()), -1);
  // Only good.wav made an entry. The failures added none, so the next good load gets handle 1.
  EXPECT_EQ(KX.SoundTable.size(), 1u);
  EXPECT_EQ(KX.Sound_Load(good.c_str()), 1);
}

TEST_F(SoundTest, WindowsNamesFindTheirFiles) {
  KX.Sound_DeviceCreate(nullptr);
  File("Se.WAV", Wav(1, 8, 8000, Bytes(8, 0x80)));
  // The name uses a backslash and a different case than "Se.WAV"; the load must still find the
  // file.
  const std::string windowsName = dir_.string() + "\\se.wav";
  EXPECT_EQ(KX.Sound_Load(windowsName.c_str()), 0);
}

// Voice 0 holds the looped sound. One-shots start after SoundOneShotVoice's initial 1, so the
// first uses voice 2. After 7 they wrap to 1, never 0.
TEST_F(SoundTest, OneShotsRotateThroughVoicesTwoToSevenThenOne) {
  Audio_ForceNoDevice(true);
  KX.Sound_DeviceCreate(nullptr);
  const int h = KX.Sound_Load(File("s.wav", Wav(1, 8, 8000, Bytes(100, 0x80))).c_str());
  ASSERT_EQ(h, 0);
  ASSERT_TRUE(KX.Sound_Play(h, 1));
  IDirectSoundBuffer* looped = KX.SoundVoices[0];
  ASSERT_NE(looped, nullptr);

  const int expected[] = {2, 3, 4, 5, 6, 7, 1, 2, 3};
  for (int voice : expected) {
    ASSERT_TRUE(KX.Sound_Play(h, 0));
    EXPECT_EQ(KX.SoundOneShotVoice, voice);
    DWORD status = 0;
    ASSERT_NE(KX.SoundVoices[voice], nullptr);
    KX.SoundVoices[voice]->GetStatus(&status);
    // Each one-shot voice is already playing when Sound_Play returns.
    EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING)) << voice;
  }
  // The one-shots never took the looped voice.
  EXPECT_EQ(KX.SoundVoices[0], looped);
  DWORD status = 0;
  looped->GetStatus(&status);
  EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));

  KX.Sound_StopAll();
  for (IDirectSoundBuffer* voice : KX.SoundVoices) {
    ASSERT_NE(voice, nullptr);   // stopped, but kept until reused
    voice->GetStatus(&status);
    // A status of 0 means neither playing nor looping.
    EXPECT_EQ(status, 0u);
  }
}

// The whole road from file to speaker: a looped sound panned hard left,
// then a one-shot at half volume in the centre, then Sound_StopAll.
TEST_F(SoundTest, MixedOutputFollowsVolumePanLoopAndStop) {
  DiskOutput out;
  KX.Sound_DeviceCreate(nullptr);
  // A twentieth of a second, looped: the loop must join without a gap.
  const int loop = KX.Sound_Load(File("loop.wav", Wav(1, 16, 44100, Constant16(2205, 1, 10000))).c_str());
  ASSERT_GE(loop, 0);
  ASSERT_TRUE(Logged("サウンド出力 disk"));

  KX.Sound_PanSet(-100);
  const uint64_t beforeLoop = Audio_MixedFrames();
  ASSERT_TRUE(KX.Sound_Play(loop, 1));
  const uint64_t loopStart = Audio_MixedFrames();
  // Lateness is the frames mixed while Sound_Play ran, plus a 1024-frame margin.
  const uint64_t late = loopStart - beforeLoop + 1024;   // how late the output may be lined up
  // Waits for a full second of loop-only output past that lateness.
  ASSERT_TRUE(Audio_WaitMixedFrames(loopStart + late + 44100, 20000));
  const uint64_t loopOnly = Audio_MixedFrames();

  // The mixer runs as fast as it can: on a busy machine it may have mixed
  // tens of thousands of frames while this thread waited for the processor.
  // The one-shot outlasts that lateness and the wait, and its check stops
  // where it ends however far the mixer ran on.
  const uint64_t onceFrames = 44100 + 2 * late;
  // The one-shot is stereo, with 10000 on both sides.
  const int once = KX.Sound_Load(File("once.wav", Wav(2, 16, 44100, Constant16(int(onceFrames), 2, 10000))).c_str());
  ASSERT_GE(once, 0);
  KX.Sound_PanSet(0);
  KX.Sound_VolumeSet(50);
  const uint64_t beforeOnce = Audio_MixedFrames();
  ASSERT_TRUE(KX.Sound_Play(once, 0));
  const uint64_t bothStart = Audio_MixedFrames();
  ASSERT_TRUE(Audio_WaitMixedFrames(bothStart + late + 8192, 20000));
  // The check window ends where the one-shot ends, or at the last mixed frame if that comes first.
  const uint64_t bothEnd = std::min(Audio_MixedFrames(), beforeOnce + onceFrames);

  KX.Sound_StopAll();
  const uint64_t stopped = Audio_MixedFrames();
  ASSERT_TRUE(Audio_WaitMixedFrames(stopped + late + 8192, 20000));
  KX.Sound_DeviceRelease();

  uint64_t slack = 0;
  // Aligned lines the captured output up with the mixer's frame count and reports an offset in
  // slack. Each check below starts slack frames after its marker.
  Stereo s = out.Aligned(beforeLoop, loopStart, &slack);
  // The capture must reach past the stop by the 8192 frames waited.
  ASSERT_GE(s.frames(), stopped + slack + 8192);
  for (uint64_t f = loopStart + slack; f < loopOnly; ++f) {
    ASSERT_NEAR(s.left[f], 10000, 1) << f;   // sounds on, seamlessly (SDL's conversion may round down)
    ASSERT_EQ(s.right[f], 0) << f;      // hard left leaves the right silent
  }
  for (uint64_t f = bothStart + slack; f < bothEnd; ++f) {
    // −20 dB is a factor of 0.1, so the one-shot adds 1000 to each side. The left is the loop's
    // 10000 plus 1000 = 11000, and the right is 1000 alone.
    ASSERT_NEAR(s.left[f], 11000, 1) << f;   // the loop kept its settings; the one-shot at -20 dB
    ASSERT_NEAR(s.right[f], 1000, 1) << f;
  }
  // After the stop, both channels must be silent to the end of the capture.
  EXPECT_EQ(s.Peak(false, stopped + slack, s.frames()), 0);
  EXPECT_EQ(s.Peak(true, stopped + slack, s.frames()), 0);
}

TEST_F(SoundTest, ZeroVolumeIsSilent) {
  DiskOutput out;
  KX.Sound_DeviceCreate(nullptr);
  const int h = KX.Sound_Load(File("s.wav", Wav(1, 16, 44100, Constant16(4410, 1, 20000))).c_str());
  // Volume 0 maps to −10000, which must mix to exact zeros even for a sample value of 20000.
  KX.Sound_VolumeSet(0);
  ASSERT_TRUE(KX.Sound_Play(h, 1));
  ASSERT_TRUE(Audio_WaitMixedFrames(Audio_MixedFrames() + 8192, 20000));
  KX.Sound_DeviceRelease();
  Stereo s = out.Read();
  // At least the 8192 waited frames must have been captured for the silence check to mean
  // anything.
  ASSERT_GE(s.frames(), 8192u);
  EXPECT_EQ(s.Peak(false, 0, s.frames()), 0);
  EXPECT_EQ(s.Peak(true, 0, s.frames()), 0);
}

}  // namespace
