// kxtool record and kxtool play, run as a person runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"
#include "video/video_support.h"

using namespace videotest;

namespace {

int Kxtool(const TempDir& dir, const std::string& args, std::string* out = nullptr, const std::string& before = "") {
  const std::string cmd = "cd '" + dir.path() + "' && " + before + std::string(KX_BINARY_DIR) + "/kxtool " + args +
                          " > stdout.txt 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  if (out) *out = TempDir::Read(dir / "stdout.txt") + TempDir::Read(dir / "stderr.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

// A picture recorded for 12 frames at 30 fps: the file decodes to 12 frames
// showing the picture at the top left over the render background.
TEST(KxtoolVideo, RecordAPicture) {
  TempDir dir;
  std::filesystem::copy_file(std::string(KX_SOURCE_DIR) + "/Data/box.bmp", dir / "box.bmp");
  std::string out;
  ASSERT_EQ(Kxtool(dir, "record box.bmp clip.avi --frames 12 --fps 30 --codec dib", &out), 0) << out;
  EXPECT_NE(out.find("\"frames\": 12"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "clip.avi.render.png"));
  const std::string b = TempDir::Read(dir / "clip.avi");
  const auto chunks = Chunks(b);
  ASSERT_TRUE(Find(chunks, "RIFF:AVI /LIST:hdrl/avih"));
  EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/avih")->data + 16), 12u);
  if (!KX_WITH_FFMPEG) return;
  std::vector<Picture> frames;
  ASSERT_TRUE(DecodeVideo(dir / "clip.avi", frames));
  ASSERT_EQ(frames.size(), 12u);
  EXPECT_EQ(frames[11].At(1000, 600), 0xff404080u) << "the render background";
  EXPECT_NE(frames[11].At(10, 10), 0xff404080u) << "the picture at the top left";

  EXPECT_EQ(Kxtool(dir, "record box.bmp clip.avi --fps 0"), 2);
  EXPECT_EQ(Kxtool(dir, "record nothing.kxz clip.avi"), 1);
}

// A disk that fills up during a recording (here the shell's file size
// limit): kxtool says so and fails, and the file keeps the frames written
// before, as the library's one log line counts them.
TEST(KxtoolVideo, RecordOntoAFullDiskKeepsTheFramesWritten) {
  TempDir dir;
  std::filesystem::copy_file(std::string(KX_SOURCE_DIR) + "/Data/box.bmp", dir / "box.bmp");
  std::string out;
  // 1280x720 DIB frames are 2.7 MB: a 12 MB limit holds a few of them.
  EXPECT_EQ(Kxtool(dir, "record box.bmp clip.avi --frames 20 --codec dib", &out,
                   "ulimit -f 24000 && trap '' XFSZ && "),
            1)
      << out;
  const size_t at = out.find("recording stopped, ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("recording stopped, ", at + 1), std::string::npos) << "one line, not one per frame";
  const int kept = std::atoi(out.c_str() + at + std::strlen("recording stopped, "));
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 20);
  const std::string b = TempDir::Read(dir / "clip.avi");
  const auto chunks = Chunks(b);
  ASSERT_TRUE(Find(chunks, "RIFF:AVI /LIST:hdrl/avih"));
  EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/avih")->data + 16), uint32_t(kept));
  EXPECT_EQ(Count(chunks, "RIFF:AVI /LIST:movi/00db"), kept);
}

// kxtool play hands media files to the media player and returns at their end.
TEST(KxtoolVideo, PlayMediaToItsEnd) {
  if (!KX_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";
  TempDir dir;
  std::filesystem::copy_file(std::string(KX_SOURCE_DIR) + "/tests/fixtures/video/tone.ogg", dir / "tone.ogg");
  std::string out;
  ASSERT_EQ(Kxtool(dir, "play tone.ogg", &out), 0) << out;
  EXPECT_NE(out.find("\"kind\": \"media\""), std::string::npos) << out;
  EXPECT_NE(Kxtool(dir, "play missing.ogg", &out), 0);
}
