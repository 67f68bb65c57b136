// FFmpeg is loaded when the media player first needs it, not at start-up:
// a game that never plays media never loads it, one that does still plays.
// (This test program does not link FFmpeg itself, so what is mapped in the
// process is what the library loaded.)
#include <gtest/gtest.h>

#include <string>

#include "support/on_demand.h"
#include "video/ffmpeg_api.h"

#if KX_WITH_FFMPEG
namespace {
class FFmpegOnDemand : public OnDemandTest {};
}  // namespace

TEST_F(FFmpegOnDemand, StartUpLeavesItUnloadedTheFirstMediaLoadsIt) {
  const char* avcodec = FFmpeg_LibraryNames()[3];
  ASSERT_TRUE(KX.LibInit(nullptr));
  KX.LibMainLoop_Begin();
  KX.LibMainLoop_Pass();
  EXPECT_FALSE(SharedLibraryLoaded(avcodec)) << "FFmpeg was loaded at start-up";
  // Stopping media that never played touches nothing of FFmpeg's.
  KX.Media.Stop();
  EXPECT_FALSE(SharedLibraryLoaded(avcodec));

  const std::string ogg = std::string(KX_SOURCE_DIR) + "/tests/fixtures/video/tone.ogg";
  ASSERT_TRUE(KX.Media.Play(ogg.c_str(), false));
  EXPECT_TRUE(SharedLibraryLoaded(avcodec));
  EXPECT_EQ(KX.Media.playing, 1);
  KX.Media.Stop();
}

TEST(FFmpegLoad, EveryFunctionFromTheRealLibrariesAndAClearErrorWithoutThem) {
  FFmpegApi api;
  std::string error;
  ASSERT_TRUE(FFmpeg_Load(FFmpeg_LibraryNames(), api, &error)) << error;
#define KX_FFMPEG_CHECK(name) EXPECT_NE(api.name, nullptr) << #name;
  KX_FFMPEG_FUNCTIONS(KX_FFMPEG_CHECK)
#undef KX_FFMPEG_CHECK

  // An FFmpeg that is not installed: nothing half-filled, and the message
  // names what is missing.
  const char* names[kFFmpegLibraryCount];
  for (int i = 0; i < kFFmpegLibraryCount; ++i) names[i] = FFmpeg_LibraryNames()[i];
  names[3] = "libavcodec.so.0-not-installed";
  ASSERT_FALSE(FFmpeg_Load(names, api, &error));
  EXPECT_NE(error.find("libavcodec.so.0-not-installed"), std::string::npos) << error;
  EXPECT_EQ(api.avcodec_open2, nullptr);
  EXPECT_EQ(api.av_frame_alloc, nullptr);
}
#endif
