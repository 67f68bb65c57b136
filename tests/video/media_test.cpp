// The media player: sound through SDL's disk driver, videos that our own
// writer made ending, looping and posting their notification through the
// window procedure, and the files it refuses. Waits are on events with a
// generous guard, never on how long something took.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>

#include "sound/builders.h"
#include "support/disk_audio.h"
#include "support/library_test.h"
#include "video/avi_codec.h"
#include "video/avi_writer.h"
#include "video/video_support.h"

using namespace videotest;
namespace fs = std::filesystem;

namespace {

const std::string kFixtures = std::string(KX_SOURCE_DIR) + "/tests/fixtures/video/";

// A short MJPG video: `frames` pictures of w x h at `fps`.
void MakeVideo(const std::string& path, int frames, int fps, int w = 64, int h = 36) {
  std::string error;
  auto enc = AviEncoder::Create(AviCodec::Mjpg, w, h, fps, &error);
  ASSERT_TRUE(enc) << error;
  AviStreamSettings s;
  s.width = w;
  s.height = h;
  s.rate = fps;
  enc->Describe(s);
  AviWriter writer;
  ASSERT_TRUE(writer.Open(path, s));
  std::vector<uint32_t> pic(size_t(w) * size_t(h));
  std::vector<uint8_t> chunk;
  for (int i = 0; i < frames; ++i) {
    std::fill(pic.begin(), pic.end(), 0xff000000u | uint32_t(i * 8 & 255) << 8 | 0xff0000u);
    bool key;
    ASSERT_TRUE(enc->Encode(pic.data(), chunk, key));
    ASSERT_TRUE(writer.WriteFrame(chunk.data(), chunk.size(), key));
  }
  ASSERT_TRUE(writer.Close());
}

// Runs the message pump and the frame loop until `done` or the guard runs out.
template <typename F>
bool RunUntil(F done, int guardMs = 30000) {
  const Uint64 start = SDL_GetTicks64();
  while (!done()) {
    if (SDL_GetTicks64() - start > Uint64(guardMs)) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) break;
    KX.LibMainLoop_Pass();
    SDL_Delay(1);
  }
  return true;
}

int CountLogged(const std::string& line) {
  int n = 0;
  for (const auto& l : KX.LogLines()) n += l == line;
  return n;
}

class Media : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    D3D9_UseRecorder(true);
  }
  void StartLibrary() {
    ASSERT_TRUE(KX.LibInit(nullptr));
    KX.Fade_Set(1.0f);
    KX.LibMainLoop_Begin();
    onDraw = [this] { ++draws; };
  }
  void TearDown() override {
    onDraw = nullptr;
    LibraryTest::TearDown();
  }
  int draws = 0;
};

}  // namespace

TEST_F(Media, MissingFileFailsWithItsLogLine) {
  EXPECT_FALSE(KX.Media.Play((dir / "nothere.wav").c_str(), false));
  EXPECT_TRUE(Logged("Media.Play() " + dir / "nothere.wav"));
  EXPECT_TRUE(Logged("Media.Play() *** Error ***"));
  EXPECT_TRUE(Logged("Media.Stop()"));
  EXPECT_EQ(KX.Media.playing, 0);
  EXPECT_TRUE(KX.Media.path.empty());
  EXPECT_FALSE(KX.Media_VideoPlaying());
}

// WAV, OGG and MIDI are heard through the disk driver, mixed after the
// mixer's own output, at the media volume set before the play.
TEST_F(Media, SoundHeardAtTheMediaVolume) {
  std::vector<std::string> files;
  if (KX_WITH_FFMPEG) {
    files.push_back(kFixtures + "tone.wav");   // made by sox
    files.push_back(kFixtures + "tone.ogg");
  }
  soundtest::WriteFile(dir / "song.mid", soundtest::MidiFile());
  files.push_back(dir / "song.mid");
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    int peaks[2] = {0, 0};
    for (int volume : {100, 50}) {
      disk_audio::DiskOutput disk;
      KX.Media_VolumeSet(volume);
      ASSERT_TRUE(KX.Media.Play(file.c_str(), false));
      EXPECT_EQ(KX.Media.playing, 1);
      EXPECT_FALSE(KX.Media_VideoPlaying());
      // Until the mixer has taken a third of a second of the media itself
      // (the decoder may start after the mixer has run for a while).
      const Uint64 start = SDL_GetTicks64();
      while (KX.Media.Player().Position() < 0.3 && !KX.Media.Player().Ended()) {
        ASSERT_LT(SDL_GetTicks64() - start, 30000u) << "the media never played";
        SDL_Delay(1);
      }
      KX.Media.Stop();   // the device closes: the output is complete
      const disk_audio::Stereo out = disk.Read();
      peaks[volume == 50] = std::max(out.Peak(false, 0, out.frames()), out.Peak(true, 0, out.frames()));
    }
    EXPECT_GT(peaks[0], 1000) << "not heard";
    EXPECT_NEAR(double(peaks[1]) / double(peaks[0]), 0.5, 0.1);
  }
}

// MIDI files go by the same rule as music: what FluidSynth's player would
// sound as silence is refused when it is opened.
TEST_F(Media, MidiTheSynthCannotPlayIsRefused) {
  using soundtest::Bytes;
  const struct {
    const char* what;
    Bytes file;
  } refused[] = {
      {"format 2", [] { Bytes b = soundtest::MidiFile(); b[9] = 2; return b; }()},
      {"SMPTE time", [] { Bytes b = soundtest::MidiFile(); b[12] = 0xE7; return b; }()},
      {"an 8-byte header", [] { Bytes b = soundtest::MidiFile(); b[7] = 8; b.insert(b.begin() + 14, {0, 0}); return b; }()},
      {"a track that is not there", [] { Bytes b = soundtest::MidiFile(); b[11] = 2; return b; }()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    soundtest::WriteFile(dir / "bad.mid", c.file);
    EXPECT_FALSE(KX.Media.Play((dir / "bad.mid").c_str(), false));
    EXPECT_EQ(KX.Media.playing, 0);
  }
}

// A video (upper-case AVI) takes over the frame: the game's drawing stops,
// the video's pictures are presented and counted, and at its end the
// notification reaches the window procedure, which stops the media.
TEST_F(Media, VideoEndsAndPostsItsNotification) {
  if (!KX_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";
  StartLibrary();
  MakeVideo(dir / "CLIP.AVI", 6, 30);
  KX.LibMainLoop_Pass();
  ASSERT_GT(draws, 0);
  const int drawsBefore = draws;
  const long framesBefore = KX.FramesRendered;
  ASSERT_TRUE(KX.Media.Play((dir / "CLIP.AVI").c_str(), false));
  EXPECT_TRUE(KX.Media.video);
  EXPECT_TRUE(KX.Media_VideoPlaying());
  ASSERT_TRUE(RunUntil([] { return KX.Media.playing == 0; }));
  EXPECT_EQ(draws, drawsBefore) << "the game drew while the video played";
  EXPECT_GT(KX.FramesRendered, framesBefore) << "no video frame was presented";
  EXPECT_TRUE(Logged("Media.Stop()"));
  EXPECT_FALSE(KX.Media_VideoPlaying());
  KX.LibMainLoop_Pass();
  EXPECT_GT(draws, drawsBefore) << "the game draws again";
}

// Looped media starts again at its end; playing the same path again keeps
// it playing without a restart; a notification of an earlier play is ignored.
TEST_F(Media, LoopSamePathAndStaleNotifications) {
  if (!KX_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";
  StartLibrary();
  MakeVideo(dir / "LOOP.AVI", 4, 30);
  const std::string path = dir / "LOOP.AVI";
  ASSERT_TRUE(KX.Media.Play(path.c_str(), true));
  const WPARAM first = KX.Media.Player().Serial();
  EXPECT_TRUE(KX.Media.Play(path.c_str(), true));
  EXPECT_EQ(KX.Media.Player().Serial(), first) << "restarted";
  EXPECT_EQ(CountLogged("Media.Play() " + path), 1);

  PostMessageA(KX.MainWindow, MCIWNDM_NOTIFYMODE, first - 1, MCI_MODE_STOP);
  ASSERT_TRUE(RunUntil([&] { return KX.Media.Player().Serial() != first || KX.Media.playing == 0; }));
  EXPECT_EQ(KX.Media.playing, 1);
  EXPECT_EQ(KX.Media.Player().Serial(), first + 1) << "replayed once at its end";
  ASSERT_TRUE(RunUntil([&] { return KX.Media.Player().Serial() == first + 2 || KX.Media.playing == 0; }));
  EXPECT_EQ(KX.Media.playing, 1) << "a loop goes on";
  KX.Media.Stop();
  EXPECT_FALSE(KX.Media_VideoPlaying());
}

// A lower-case extension is not a video: its sound plays and the game's
// frame goes on.
TEST_F(Media, LowerCaseVideoNameKeepsTheFrame) {
  if (!KX_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";
  StartLibrary();
  MakeVideo(dir / "clip.avi", 30, 30);
  ASSERT_TRUE(KX.Media.Play((dir / "clip.avi").c_str(), false));
  EXPECT_FALSE(KX.Media.video);
  const int before = draws;
  KX.LibMainLoop_Pass();
  EXPECT_EQ(draws, before + 1);
  KX.Media.Stop();
}

// Only local files of the formats the player knows: a FLAC file under a
// WAV name is refused, as is a playlist that points at the network; a
// playlist's first local entry plays.
TEST_F(Media, OnlyLocalFilesOfKnownFormats) {
  if (!KX_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";
  fs::copy_file(kFixtures + "tone.flac", dir / "flac.wav");
  EXPECT_FALSE(KX.Media.Play((dir / "flac.wav").c_str(), false));
  dir.Write("net.asx", "<asx version=\"3.0\"><entry><ref href=\"http://example.com/a.wmv\"/></entry></asx>");
  EXPECT_FALSE(KX.Media.Play((dir / "net.asx").c_str(), false));
  fs::copy_file(kFixtures + "tone.wav", dir / "tone.wav");
  dir.Write("local.asx", "<ASX><Entry><Ref HREF='tone.wav'/></Entry><Entry><Ref href='http://x/y'/></Entry></ASX>");
  EXPECT_TRUE(KX.Media.Play((dir / "local.asx").c_str(), false));
  KX.Media.Stop();
}

// A headless run with KX_FRAMES ends while a video plays: its frames count.
TEST_F(Media, FrameLimitEndsARunDuringAVideo) {
  if (!KX_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";
  StartLibrary();
  MakeVideo(dir / "LONG.AVI", 900, 30);   // half a minute: the run must end first
  setenv("KX_FRAMES", std::to_string(KX.FramesRendered + 5).c_str(), 1);
  Headless_Reload();
  ASSERT_TRUE(KX.Media.Play((dir / "LONG.AVI").c_str(), false));
  ASSERT_TRUE(KX.Active);
  KX.LibMainLoop();
  unsetenv("KX_FRAMES");
  Headless_Reload();
  EXPECT_EQ(KX.Media.playing, 0) << "the window's close stops the media";
  EXPECT_FALSE(KX.Media.IsOpen());
}
