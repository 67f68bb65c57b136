// AVI recording through the library: the frame loop on the OpenGL device
// (offscreen), a fake clock, and the file read back byte by byte and by
// FFmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/library_test.h"
#include "video/avi_writer.h"
#include "video/video_support.h"

using namespace videotest;
namespace fs = std::filesystem;

namespace {

class Recording : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    unsetenv("KX_AVI_CODEC");
    unsetenv("KX_FIXED_STEP");
    Headless_Reload();
  }
  // Starts the library with a window of the given client size.
  void Start(int width = 1280, int height = 720) {
    KX.WindowWidth = width;
    KX.WindowHeight = height;
    ASSERT_TRUE(KX.LibInit(nullptr));
    KX.ExeFolder = dir.path();
    KX.Fade_Set(1.0f);
    Clock_SetFake(true);
    KX.LibMainLoop_Begin();
    KX.ClockRestartRequest();
    onUpdate = [this] { ++updates; };
    // Red above, blue below: which way up the video is.
    onDraw = [] {
      FillRect(0, 0, 1280, 360, 255, 0, 0);
      FillRect(0, 360, 1280, 720, 0, 0, 255);
    };
  }
  void TearDown() override {
    onUpdate = nullptr;
    onDraw = nullptr;
    Clock_SetFake(false);
    LibraryTest::TearDown();
  }
  // One pass of the loop a sixtieth of a second later; the updates it ran.
  int Pass() {
    Clock_Advance(1.0 / 60.0);
    const int before = updates;
    KX.LibMainLoop_Pass();
    return updates - before;
  }
  // The names in the folder, sorted: no temporary file may be left.
  std::string Files() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto& n : names) out += n + " ";
    return out;
  }
  int updates = 0;
};

}  // namespace

// clip.dat at 30 fps: clip.avi in ExeFolder with the stream header, format,
// name and index of the recording, DIB rows bottom-up, two updates per
// recorded frame, and FFmpeg shows the red half on top.
TEST_F(Recording, HeadersIndexAndTwoUpdatesPerFrame) {
  Start();
  ASSERT_TRUE(KX.AVI_RecordStart("clip.dat", 30));
  EXPECT_EQ(KX.CaptureMode, 11);
  EXPECT_TRUE(Logged("KX.AVI_RecordStart() clip.dat"));
  Pass();   // the clock restart's pass
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Pass(), 2);
  KX.AVI_RecordEnd();
  EXPECT_EQ(KX.CaptureMode, 5);
  EXPECT_TRUE(Logged("KX.AVI_RecordEnd()"));
  EXPECT_EQ(Pass(), 1) << "back to real time";

  const std::string b = TempDir::Read(dir / "clip.avi");
  ASSERT_FALSE(b.empty());
  const auto chunks = Chunks(b);
  const Chunk* avih = Find(chunks, "RIFF:AVI /LIST:hdrl/avih");
  const Chunk* strh = Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:strl/strh");
  const Chunk* strf = Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:strl/strf");
  const Chunk* strn = Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:strl/strn");
  const Chunk* idx1 = Find(chunks, "RIFF:AVI /idx1");
  ASSERT_TRUE(avih && strh && strf && strn && idx1);
  EXPECT_EQ(U32(b, avih->data), 33333u);            // microseconds per frame
  EXPECT_EQ(U32(b, avih->data + 16), 5u);           // frames
  EXPECT_EQ(U32(b, avih->data + 32), 1280u);
  EXPECT_EQ(U32(b, avih->data + 36), 720u);
  EXPECT_EQ(b.substr(strh->data, 8), "vidsDIB ");
  EXPECT_EQ(U32(b, strh->data + 20), 1u);           // scale
  EXPECT_EQ(U32(b, strh->data + 24), 30u);          // rate
  EXPECT_EQ(U32(b, strh->data + 28), 0u);           // start
  EXPECT_EQ(U32(b, strh->data + 32), 5u);           // length
  EXPECT_EQ(U32(b, strh->data + 40), 0xffffffffu);  // quality -1
  EXPECT_EQ(U16(b, strh->data + 52), 1280u);        // rcFrame right
  EXPECT_EQ(U16(b, strh->data + 54), 720u);         // rcFrame bottom
  EXPECT_EQ(U32(b, strf->data), 40u);
  EXPECT_EQ(int32_t(U32(b, strf->data + 8)), 720) << "positive height: bottom-up rows";
  EXPECT_EQ(U16(b, strf->data + 14), 24u);
  EXPECT_EQ(U32(b, strf->data + 16), 0u);           // BI_RGB
  EXPECT_EQ(U32(b, strf->data + 20), 2764800u);
  EXPECT_EQ(b.substr(strn->data, strn->size), std::string("VA Doride AVI", 14));
  EXPECT_EQ(idx1->size, 5u * 16);
  EXPECT_EQ(Count(chunks, "RIFF:AVI /LIST:movi/00db"), 5);
  // The first row in the file is the bottom of the picture (blue), the last the top (red).
  const Chunk* f0 = Find(chunks, "RIFF:AVI /LIST:movi/00db");
  ASSERT_EQ(f0->size, 2764800u);
  EXPECT_EQ(uint8_t(b[f0->data + 3 * 640]), 255);               // blue byte, bottom row
  EXPECT_EQ(uint8_t(b[f0->data + 3 * 640 + 2]), 0);
  EXPECT_EQ(uint8_t(b[f0->data + 709 * 3840 + 3 * 640 + 2]), 255);   // red byte, near the top

  if (!KX_WITH_FFMPEG) return;
  std::vector<Picture> frames;
  ASSERT_TRUE(DecodeVideo(dir / "clip.avi", frames));
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].At(640, 10), 0xffff0000u);
  EXPECT_EQ(frames[0].At(640, 700), 0xff0000ffu);
}

// The program's compressor and the environment's: MJPG from AVI_CodecSet,
// H.264 from KX_AVI_CODEC over it; both decode to the picture drawn.
TEST_F(Recording, CompressorFromTheProgramAndTheEnvironment) {
  Start();
  ASSERT_TRUE(KX.AVI_CodecSet("mjpg"));
  EXPECT_FALSE(KX.AVI_CodecSet("divx"));
  ASSERT_TRUE(KX.AVI_RecordStart("a", 30));
  Pass();
  Pass();
  KX.AVI_RecordEnd();
  std::string b = TempDir::Read(dir / "a.avi");
  EXPECT_EQ(b.substr(Find(Chunks(b), "RIFF:AVI /LIST:hdrl/LIST:strl/strh")->data, 8), "vidsMJPG");
  if (!KX_WITH_FFMPEG) return;
  setenv("KX_AVI_CODEC", "h264", 1);
  ASSERT_TRUE(KX.AVI_RecordStart("b", 30));
  Pass();
  Pass();
  KX.AVI_RecordEnd();
  unsetenv("KX_AVI_CODEC");
  b = TempDir::Read(dir / "b.avi");
  EXPECT_EQ(b.substr(Find(Chunks(b), "RIFF:AVI /LIST:hdrl/LIST:strl/strh")->data, 8), "vidsH264");
  for (const char* name : {"a.avi", "b.avi"}) {
    std::vector<Picture> frames;
    ASSERT_TRUE(DecodeVideo(dir / name, frames)) << name;
    ASSERT_EQ(frames.size(), 2u) << name;
    const uint32_t top = frames[1].At(640, 100), bottom = frames[1].At(640, 600);
    EXPECT_GT(int((top >> 16) & 255), 230) << name;
    EXPECT_GT(int(bottom & 255), 230) << name;
  }
}

// A cancelled choice leaves everything as it was: the earlier recording of
// that name, the capture mode, no temporary file. A recording replaces the
// earlier file only when it ends.
TEST_F(Recording, CancelKeepsTheEarlierFileAndAnEndReplacesIt) {
  Start();
  dir.Write("clip.avi", "earlier");
  setenv("KX_AVI_CODEC", "cancel", 1);
  EXPECT_FALSE(KX.AVI_RecordStart("clip.avi", 30));
  unsetenv("KX_AVI_CODEC");
  EXPECT_TRUE(Logged("Error:AVI->hMemDC == NULL"));
  EXPECT_EQ(KX.CaptureMode, 5);
  EXPECT_EQ(TempDir::Read(dir / "clip.avi"), "earlier");
  EXPECT_EQ(Files(), "_Log.txt clip.avi ");

  ASSERT_TRUE(KX.AVI_RecordStart("clip.avi", 30));
  Pass();
  EXPECT_EQ(TempDir::Read(dir / "clip.avi"), "earlier") << "replaced only at the end";
  KX.AVI_RecordEnd();
  EXPECT_EQ(TempDir::Read(dir / "clip.avi").substr(0, 4), "RIFF");
  EXPECT_EQ(Files(), "_Log.txt clip.avi ");
}

// Faults that used to lose or corrupt recordings.
TEST_F(Recording, RefusedRatesAndASecondStart) {
  Start();
  for (int fps : {0, -30}) {
    EXPECT_FALSE(KX.AVI_RecordStart("x", fps));
    EXPECT_TRUE(Logged("*** ERROR *** KX.AVI_RecordStart() fps " + std::to_string(fps)));
    EXPECT_EQ(KX.CaptureMode, 5);
  }
  EXPECT_EQ(Pass(), 1);

  // A second start completes the first file; the end then restores 5, not 11.
  ASSERT_TRUE(KX.AVI_RecordStart("first", 30));
  Pass();
  Pass();
  ASSERT_TRUE(KX.AVI_RecordStart("second", 60));
  EXPECT_EQ(KX.CaptureMode, 11);
  EXPECT_EQ(Pass(), 1) << "60 fps: one update per frame";
  KX.AVI_RecordEnd();
  EXPECT_EQ(KX.CaptureMode, 5);
  KX.AVI_RecordEnd();   // nothing to end: nothing happens
  const std::string first = TempDir::Read(dir / "first.avi");
  EXPECT_EQ(U32(first, Find(Chunks(first), "RIFF:AVI /LIST:hdrl/avih")->data + 16), 2u);
  const std::string second = TempDir::Read(dir / "second.avi");
  EXPECT_EQ(U32(second, Find(Chunks(second), "RIFF:AVI /LIST:hdrl/avih")->data + 16), 1u);
}

// Frames come from the device: no "avi.bmp" is made, and one that was
// there is left alone. A window smaller than the video fills the top-left
// and leaves the rest black.
TEST_F(Recording, FramesFromTheDeviceAndASmallWindow) {
  dir.Write("avi.bmp", "not ours");
  Start(640, 360);
  ASSERT_EQ(KX.WindowWidth, 640);
  ASSERT_TRUE(KX.AVI_RecordStart("small", 30));
  onDraw = [] { FillRect(0, 0, 1280, 720, 0, 255, 0); };
  Pass();
  KX.AVI_RecordEnd();
  EXPECT_EQ(TempDir::Read(dir / "avi.bmp"), "not ours");
  const std::string b = TempDir::Read(dir / "small.avi");
  const auto chunks = Chunks(b);
  const Chunk* f0 = Find(chunks, "RIFF:AVI /LIST:movi/00db");
  ASSERT_TRUE(f0);
  auto pixel = [&](int x, int y) {   // top-down coordinates
    const size_t at = f0->data + size_t(719 - y) * 3840 + size_t(x) * 3;
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16;
  };
  EXPECT_EQ(pixel(10, 10), 0x00ff00u);
  EXPECT_EQ(pixel(639, 359), 0x00ff00u);
  EXPECT_EQ(pixel(640, 10), 0u);
  EXPECT_EQ(pixel(10, 360), 0u);
  EXPECT_EQ(pixel(1279, 719), 0u);
}

// Closing the window completes the file (KX_FRAMES ends runs this way).
TEST_F(Recording, WindowCloseCompletesTheFile) {
  Start();
  ASSERT_TRUE(KX.AVI_RecordStart("closed", 30));
  Pass();
  Pass();
  Pass();
  SendMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
  EXPECT_FALSE(KX.AVI_IsRecording());
  EXPECT_EQ(KX.CaptureMode, 5);
  const std::string b = TempDir::Read(dir / "closed.avi");
  ASSERT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(U32(b, Find(Chunks(b), "RIFF:AVI /LIST:hdrl/avih")->data + 16), 3u);
}

// KX_FIXED_STEP keeps one update per frame, except while recording: then
// the recording's step (two at 30 fps), so the video keeps game speed.
TEST_F(Recording, FixedStepHonoursTheCaptureStep) {
  Start();
  setenv("KX_FIXED_STEP", "1", 1);
  Headless_Reload();
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(Pass(), 1);
  ASSERT_TRUE(KX.AVI_RecordStart("fixed", 30));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pass(), 2);
  KX.AVI_RecordEnd();
  EXPECT_EQ(Pass(), 1);
  unsetenv("KX_FIXED_STEP");
  Headless_Reload();
}

// A frame the device cannot give back keeps the video's timing with the
// previous picture, and the end of the recording says how many there were
// instead of reporting a clean success.
TEST_F(Recording, UnreadFramesAreReported) {
  KX.ExeFolder = dir.path();   // no library started: no device to read from
  ASSERT_TRUE(KX.AVI_RecordStart("nodevice", 30));
  KX.AVI_CaptureFrame();
  KX.AVI_CaptureFrame();
  KX.AVI_RecordEnd();
  EXPECT_TRUE(Logged("*** ERROR *** AVI frame 0: the presented frame could not be read back"));
  EXPECT_TRUE(Logged("*** ERROR *** KX.AVI_RecordEnd() 2 of 2 frames could not be read back"));
  const std::string b = TempDir::Read(dir / "nodevice.avi");
  EXPECT_EQ(U32(b, Find(Chunks(b), "RIFF:AVI /LIST:hdrl/avih")->data + 16), 2u);
}
