// Music: MIDI, RMI and wave files through the library's music operations.
#include <gtest/gtest.h>

#include <filesystem>

#include "builders.h"
#include "kx.h"

using namespace soundtest;

namespace {

class MusicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           (std::string("kx_music_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    KX.Music_Release();
    Audio_ForceNoDevice(false);
    std::filesystem::remove_all(dir_);
  }
  std::string File(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    WriteFile(path, bytes);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(MusicTest, MidiAndRmiFilesRenderToSound) {
  for (const char* name : {"song.mid", "song.rmi"}) {
    SCOPED_TRACE(name);
    DiskOutput out;
    Bytes file = MidiFile();
    if (std::string(name).ends_with(".rmi")) file = Riff("RMID", {{"data", file}});
    const std::string path = File(name, file);
    KX.Music_Init();
    KX.Music_Play(path.c_str(), 1);
    ASSERT_EQ(KX.MusicPath, path);
    ASSERT_TRUE(KX.MusicSegment && KX.MusicSegment->IsPlaying());
    const uint64_t start = Audio_MixedFrames();
    ASSERT_TRUE(Audio_WaitMixedFrames(start + 22050, 20000));
    const uint64_t end = Audio_MixedFrames();
    KX.Music_Release();
    Stereo s = out.Read();   // nothing else plays
    ASSERT_GE(s.frames(), end - start);
    EXPECT_GT(s.Peak(false, 0, s.frames()), 500);
    EXPECT_GT(s.Peak(true, 0, s.frames()), 500);
  }
}

TEST_F(MusicTest, LoudMidiStaysBelowClipping) {
  // Twelve notes at full velocity on four channels, held for a second: at
  // six times the synthesizer's level this clips; at its own level it does not.
  Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  const uint8_t notes[] = {48, 52, 55, 60, 64, 67, 72, 76, 79, 84, 88, 91};
  for (int i = 0; i < 12; ++i) track.insert(track.end(), {0x00, uint8_t(0x90 | (i % 4)), notes[i], 127});
  track.insert(track.end(), {0x81, 0x40, 0x80, 48, 0});   // 192 ticks later, one note off
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
  file.insert(file.end(), track.begin(), track.end());
  DiskOutput out;
  KX.Music_Init();
  const std::string path = File("loud.mid", file);
  KX.Music_Play(path.c_str(), 0);
  ASSERT_EQ(KX.MusicPath, path);
  const uint64_t start = Audio_MixedFrames();
  ASSERT_TRUE(Audio_WaitMixedFrames(start + 33075, 20000));
  KX.Music_Release();
  Stereo s = out.Read();
  const int peak = std::max(s.Peak(false, 0, s.frames()), s.Peak(true, 0, s.frames()));
  EXPECT_GT(peak, 1000) << "it plays";
  EXPECT_LT(peak, 32000) << "and does not clip";
}

TEST_F(MusicTest, SamePathDoesNotRestartUntilStopped) {
  Audio_ForceNoDevice(true);   // the bookkeeping needs no sound card
  const std::string path = File("a.mid", MidiFile());
  KX.Music_Init();
  KX.Music_Stop();   // nothing playing: nothing happens
  EXPECT_TRUE(KX.MusicPath.empty());
  KX.Music_Play(path.c_str(), 1);
  CMusicSegment* first = KX.MusicSegment.get();
  ASSERT_NE(first, nullptr);
  KX.Music_Play(path.c_str(), 1);
  EXPECT_EQ(KX.MusicSegment.get(), first);   // not reloaded, not restarted
  EXPECT_TRUE(first->IsPlaying());

  KX.Music_Stop();
  EXPECT_TRUE(KX.MusicPath.empty());
  EXPECT_FALSE(first->IsPlaying());
  EXPECT_EQ(KX.MusicSegment.get(), first);   // stays loaded
  KX.Music_Play(path.c_str(), 1);
  EXPECT_EQ(KX.MusicPath, path);
  ASSERT_NE(KX.MusicSegment, nullptr);
  EXPECT_TRUE(KX.MusicSegment->IsPlaying());
}

TEST_F(MusicTest, LoopModeOneRepeatsAnythingElsePlaysOnce) {
  Audio_ForceNoDevice(true);
  const std::string a = File("a.mid", MidiFile()), b = File("b.mid", MidiFile()), c = File("c.mid", MidiFile());
  KX.Music_Init();
  const std::pair<const std::string*, int> plays[] = {{&a, 1}, {&b, 2}, {&c, 0}};
  for (auto [path, loop] : plays) {
    KX.Music_Play(path->c_str(), loop);
    DWORD repeats = 12345;
    ASSERT_NE(KX.MusicSegment, nullptr);
    KX.MusicSegment->Segment()->GetRepeats(&repeats);
    EXPECT_EQ(repeats, loop == 1 ? DWORD(DMUS_SEG_REPEAT_INFINITE) : 0u) << loop;
  }
}

TEST_F(MusicTest, ContentDecidesWhatAFileIs) {
  Audio_ForceNoDevice(true);
  KX.Music_Init();
  // ".mid" in a folder name marks the file as MIDI; the loader then goes by
  // the bytes, as DirectMusic's does, so a wave file under a MIDI name and a
  // MIDI file under no name both play.
  std::filesystem::create_directories(dir_ / "x.midi");
  const std::pair<std::string, Bytes> files[] = {
      {"x.midi/tune", MidiFile()},
      {"tune.wav", Wav(1, 16, 22050, Constant16(100, 1, 100))},
      {"wave.mid", Wav(1, 8, 8000, Bytes(100, 0x80))},
      {"tune.rmi", Riff("RMID", {{"data", MidiFile()}})},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = File(name, bytes);
    KX.Music_Play(path.c_str(), 0);
    EXPECT_EQ(KX.MusicPath, path);
    ASSERT_NE(KX.MusicSegment, nullptr) << name;
    EXPECT_EQ(KX.MusicSegment->Segment()->IsMidi(), bytes[0] != 'R' || bytes[8] == 'R') << name;
  }
}

TEST_F(MusicTest, FailedLoadCanBeRetriedAndDropsTheOldMusic) {
  Audio_ForceNoDevice(true);
  KX.Music_Init();
  const std::string good = File("good.mid", MidiFile());
  KX.Music_Play(good.c_str(), 1);
  ASSERT_EQ(KX.MusicPath, good);

  const std::string later = (dir_ / "later.mid").string();
  KX.Music_Play(later.c_str(), 1);   // not there yet
  EXPECT_TRUE(KX.MusicPath.empty());
  EXPECT_EQ(KX.MusicSegment, nullptr);
  File("later.mid", MidiFile());
  KX.Music_Play(later.c_str(), 1);   // the retry is not swallowed
  EXPECT_EQ(KX.MusicPath, later);
  ASSERT_NE(KX.MusicSegment, nullptr);
  EXPECT_TRUE(KX.MusicSegment->IsPlaying());

  // The old path is not current any more once a failed load dropped it.
  KX.Music_Play((dir_ / "missing.mid").string().c_str(), 1);
  KX.Music_Play(later.c_str(), 1);
  EXPECT_EQ(KX.MusicPath, later);
  ASSERT_NE(KX.MusicSegment, nullptr);
}

TEST_F(MusicTest, RefusedFilesPlayNothing) {
  KX.LogWindow_Create();
  DiskOutput out;
  KX.Music_Init();
  const Bytes refused[] = {
      {'n', 'o', 't', ' ', 'm', 'u', 's', 'i', 'c'},
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0, 96},      // a MIDI header with no tracks
      Riff("RMID", {{"LIST", {'I', 'N', 'F', 'O'}}}),            // an RMI file without its MIDI file
      Riff("WAVE", {{"fmt ", Fmt(0, 16, 8000)}, {"data", Bytes(8)}}),
      // What FluidSynth's player cannot read, and would play as silence:
      [] { Bytes b = MidiFile(); b[9] = 2; return b; }(),        // format 2
      [] { Bytes b = MidiFile(); b[12] = 0xE7; return b; }(),    // SMPTE time
      [] { Bytes b = MidiFile(); b[7] = 8; b.insert(b.begin() + 14, {0, 0}); return b; }(),   // an 8-byte header
      [] { Bytes b = MidiFile(); b[11] = 2; return b; }(),       // a second track that is not there
      [] { Bytes b = MidiFile(); b[25] = 0x40; return b; }(),    // a note before any status byte
      [] { Bytes b = MidiFile(); b.resize(b.size() - 6); b[21] = uint8_t(b.size() - 22); b.back() = 0x90; return b; }(),
  };
  int i = 0;
  for (const Bytes& bytes : refused) {
    const std::string path = File("bad" + std::to_string(i++) + ".mid", bytes);
    KX.Music_Play(path.c_str(), 1);
    EXPECT_TRUE(KX.MusicPath.empty()) << path;
    EXPECT_EQ(KX.MusicSegment, nullptr) << path;
    bool logged = false;
    for (const std::string& line : KX.LogLines()) logged = logged || line == "*** Load Error *** " + path + " は再生できません。";
    EXPECT_TRUE(logged) << path;
  }
  KX.Music_Release();
  Stereo s = out.Read();
  EXPECT_EQ(s.Peak(false, 0, s.frames()), 0);
}

TEST_F(MusicTest, WithoutInitNothingPlays) {
  const std::string path = File("a.mid", MidiFile());
  KX.Music_Play(path.c_str(), 1);
  EXPECT_TRUE(KX.MusicPath.empty());
  KX.Music_Stop();
}

TEST_F(MusicTest, UnusedLoadersDoTheLeast) {
  Audio_ForceNoDevice(true);
  KX.Music_Init();
  const std::string path = File("a.mid", MidiFile());
  C3DMusicSegment* seg3d = nullptr;
  ASSERT_GE(KX.MusicSystem->LoadSegment3D(&seg3d, path.c_str(), true, true), 0);
  ASSERT_NE(seg3d, nullptr);
  EXPECT_GE(seg3d->Play(DMUS_SEGF_BEAT), 0);
  EXPECT_TRUE(seg3d->IsPlaying());
  delete seg3d;
  CMusicSegment* fromResource = reinterpret_cast<CMusicSegment*>(1);
  EXPECT_LT(KX.MusicSystem->LoadSegmentFromResource(&fromResource, "BGM", "MIDI", true, true), 0);
  EXPECT_EQ(fromResource, nullptr);
  CMusicScript* script = reinterpret_cast<CMusicScript*>(1);
  EXPECT_LT(KX.MusicSystem->LoadScript(&script, path.c_str()), 0);
  EXPECT_EQ(script, nullptr);
}

}  // namespace
