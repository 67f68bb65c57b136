// The AVI writer and the compressors on their own: OpenDML parts with small
// frames, what FFmpeg decodes of each compressor, the temporary file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "support/temp_dir.h"
#include "video/avi_codec.h"
#include "video/avi_writer.h"
#include "video/video_support.h"

using namespace videotest;

namespace {

// A picture that tells its frame number and its orientation: the top half
// red, the bottom half blue, and a grey bar whose level is the frame number.
std::vector<uint32_t> TestPicture(int w, int h, int frame) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = y < h / 2 ? 0xffff0000u : 0xff0000ffu;
      if (x < w / 4) {
        const uint32_t g = uint32_t(frame * 20) & 255;
        c = 0xff000000u | g << 16 | g << 8 | g;
      }
      px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
  return px;
}

bool Record(AviCodec codec, const std::string& path, int w, int h, int fps, int frames) {
  std::string error;
  auto enc = AviEncoder::Create(codec, w, h, fps, &error);
  if (!enc) return false;
  AviStreamSettings s;
  s.width = w;
  s.height = h;
  s.rate = fps;
  enc->Describe(s);
  AviWriter writer;
  if (!writer.Open(path, s)) return false;
  std::vector<uint8_t> chunk;
  for (int i = 0; i < frames; ++i) {
    bool key = false;
    const auto pic = TestPicture(w, h, i);
    if (!enc->Encode(pic.data(), chunk, key) || !writer.WriteFrame(chunk.data(), chunk.size(), key)) return false;
  }
  return writer.Close();
}

// Caps the size of every file this process writes, as a full disk would
// (writes past it fail with EFBIG instead of killing the process).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap = old_;
    cap.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
};

class PartLimit {
 public:
  explicit PartLimit(uint64_t bytes) { AviWriter::SetPartLimitForTesting(bytes); }
  ~PartLimit() { AviWriter::SetPartLimitForTesting(0); }
};

}  // namespace

// Each compressor's file decodes, with FFmpeg as any player, to the frames
// we gave it: FFV1 and DIB exactly, MJPG and H.264 within what lossy codecs
// lose; the top of the picture comes out on top.
TEST(AviCodecs, FFmpegDecodesWhatWasRecorded) {
  if (!KX_WITH_FFMPEG) GTEST_SKIP() << "built without FFmpeg";
  struct Case {
    AviCodec codec;
    const char* decoder;
    int maxDiff;        // worst channel difference allowed
    double meanDiff;    // mean channel difference allowed
  };
  const Case cases[] = {{AviCodec::Dib, "rawvideo", 0, 0.0},
                        {AviCodec::Mjpg, "mjpeg", 120, 3.0},
                        {AviCodec::Ffv1, "ffv1", 0, 0.0},
                        {AviCodec::H264, "h264", 120, 3.0}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(AviCodec_Name(c.codec));
    const std::string path = dir / (std::string(AviCodec_Name(c.codec)) + ".avi");
    ASSERT_TRUE(Record(c.codec, path, 64, 48, 30, 5));
    std::vector<Picture> frames;
    double fps = 0;
    std::string decoder;
    ASSERT_TRUE(DecodeVideo(path, frames, &fps, &decoder));
    EXPECT_EQ(decoder, c.decoder);
    EXPECT_DOUBLE_EQ(fps, 30.0);
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(frames[size_t(i)].width, 64);
      ASSERT_EQ(frames[size_t(i)].height, 48);
      int worst = 0;
      double mean = 0;
      Compare(frames[size_t(i)].bgra, TestPicture(64, 48, i), &worst, &mean);
      EXPECT_LE(worst, c.maxDiff) << "frame " << i;
      EXPECT_LE(mean, c.meanDiff) << "frame " << i;
      // Orientation, away from the edges a lossy codec blurs.
      const uint32_t top = frames[size_t(i)].At(48, 8), bottom = frames[size_t(i)].At(48, 40);
      EXPECT_GT(int((top >> 16) & 255), 200);
      EXPECT_LT(int(top & 255), 60);
      EXPECT_GT(int(bottom & 255), 200);
      EXPECT_LT(int((bottom >> 16) & 255), 60);
    }
  }
}

// Past the part limit the file goes on in 'AVIX' parts, each with its own
// chunk index listed in the super index; idx1 covers the first part only.
// FFmpeg reads every frame back in order.
TEST(AviWriter, OpenDmlPartsPastTheLimit) {
  PartLimit limit(16 * 1024);
  TempDir dir;
  const std::string path = dir / "long.avi";
  ASSERT_TRUE(Record(AviCodec::Dib, path, 32, 16, 25, 60));   // 1536-byte frames: ~9 per part
  const std::string b = TempDir::Read(path);
  const auto chunks = Chunks(b);
  const int parts = Count(chunks, "RIFF:AVIX");
  EXPECT_GE(parts, 5);
  ASSERT_TRUE(Find(chunks, "RIFF:AVI /idx1"));
  const uint32_t firstPartFrames = Find(chunks, "RIFF:AVI /idx1")->size / 16;
  EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/avih")->data + 16), firstPartFrames);
  EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:strl/strh")->data + 32), 60u);
  EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:odml/dmlh")->data), 60u);
  // Super index: one entry per part, durations adding up to every frame.
  const Chunk* indx = Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:strl/indx");
  ASSERT_TRUE(indx);
  const uint32_t inUse = U32(b, indx->data + 4);
  EXPECT_EQ(int(inUse), parts + 1);
  uint32_t total = 0;
  for (uint32_t i = 0; i < inUse; ++i) {
    const uint64_t at = U32(b, indx->data + 24 + 16 * i);
    EXPECT_EQ(b.substr(at, 4), "ix00");
    total += U32(b, indx->data + 24 + 16 * i + 12);
  }
  EXPECT_EQ(total, 60u);
  for (const Chunk& c : chunks) {
    if (c.path.rfind("RIFF:", 0) == 0) {
      EXPECT_LE(c.size + 8, 16u * 1024) << "a part over the limit";
    }
  }

  if (!KX_WITH_FFMPEG) return;
  std::vector<Picture> frames;
  ASSERT_TRUE(DecodeVideo(path, frames));
  ASSERT_EQ(frames.size(), 60u);
  for (int i = 0; i < 60; i += 7) EXPECT_EQ(frames[size_t(i)].bgra, TestPicture(32, 16, i)) << "frame " << i;
}

// When even the super index is full, the recording stops cleanly: the
// frames so far make a complete file, and the writer says why.
TEST(AviWriter, FullSuperIndexStopsCleanly) {
  PartLimit limit(2048);   // one 1536-byte frame per part
  TempDir dir;
  const std::string path = dir / "full.avi";
  std::string error;
  auto enc = AviEncoder::Create(AviCodec::Dib, 32, 16, 30, &error);
  AviStreamSettings s;
  s.width = 32;
  s.height = 16;
  enc->Describe(s);
  AviWriter w;
  ASSERT_TRUE(w.Open(path, s));
  std::vector<uint8_t> chunk;
  bool key;
  int written = 0;
  for (int i = 0; i < int(AviWriter::kMaxParts) + 10; ++i) {
    const auto pic = TestPicture(32, 16, i);
    enc->Encode(pic.data(), chunk, key);
    if (!w.WriteFrame(chunk.data(), chunk.size(), key)) break;
    ++written;
  }
  EXPECT_TRUE(w.LimitReached());
  EXPECT_NE(w.Error().find("limit"), std::string::npos);
  EXPECT_LT(written, int(AviWriter::kMaxParts) + 10);
  ASSERT_TRUE(w.Close());
  if (!KX_WITH_FFMPEG) return;
  std::vector<Picture> frames;
  ASSERT_TRUE(DecodeVideo(path, frames));
  EXPECT_EQ(int(frames.size()), written);
}

// The file is written beside the target and replaces it only at Close; an
// abandoned recording leaves the earlier file as it was and no litter.
TEST(AviWriter, TemporaryFileUntilClose) {
  TempDir dir;
  const std::string path = dir.Write("clip.avi", "an earlier recording");
  AviStreamSettings s;
  s.width = 8;
  s.height = 8;
  s.format = BITMAPINFOHEADER{40, 8, 8, 1, 24, BI_RGB, 192, 0, 0, 0, 0};
  {
    AviWriter w;
    ASSERT_TRUE(w.Open(path, s));
    EXPECT_EQ(std::filesystem::path(w.TemporaryPath()).parent_path(), std::filesystem::path(path).parent_path());
    std::vector<uint8_t> frame(192, 7);
    ASSERT_TRUE(w.WriteFrame(frame.data(), frame.size(), true));
    EXPECT_EQ(TempDir::Read(path), "an earlier recording");
  }   // destroyed unclosed
  EXPECT_EQ(TempDir::Read(path), "an earlier recording");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  AviWriter w;
  ASSERT_TRUE(w.Open(path, s));
  std::vector<uint8_t> frame(192, 7);
  ASSERT_TRUE(w.WriteFrame(frame.data(), frame.size(), true));
  ASSERT_TRUE(w.Close());
  EXPECT_EQ(TempDir::Read(path).substr(0, 4), "RIFF");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AviCodecs, ChoiceFromTheEnvironmentThenTheProgram) {
  const AviCodec program = AviCodec::Mjpg;
  unsetenv("KX_AVI_CODEC");
  EXPECT_EQ(AviCodec_Choose(nullptr, true), AviCodec::Dib) << "headless default, answered at once";
  EXPECT_EQ(AviCodec_Choose(&program, true), AviCodec::Mjpg);
  setenv("KX_AVI_CODEC", "CANCEL", 1);
  EXPECT_EQ(AviCodec_Choose(&program, true), AviCodec::Cancel);
  setenv("KX_AVI_CODEC", "ffv1", 1);
  EXPECT_EQ(AviCodec_Choose(nullptr, true), AviCodec::Ffv1);
  setenv("KX_AVI_CODEC", "nonsense", 1);
  EXPECT_EQ(AviCodec_Choose(nullptr, true), AviCodec::Dib);
  unsetenv("KX_AVI_CODEC");
}

// A write that fails part-way (here at the file size limit, as on a full
// disk) stops the recording, and Close completes the file with the frames
// that reached it whole: consistent counts and indexes, every frame
// decodable. Small frames fail only when the buffer is flushed at Close;
// large ones fail in WriteFrame itself.
TEST(AviWriter, AFailedWriteKeepsTheFramesWritten) {
  struct Case {
    int w, h;
    rlim_t limit;
  } cases[] = {{32, 16, 64 * 1024}, {640, 480, 6 * 1024 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    TempDir dir;
    const std::string path = dir.Write("clip.avi", "an earlier recording");
    std::string error;
    auto enc = AviEncoder::Create(AviCodec::Dib, c.w, c.h, 30, &error);
    AviStreamSettings s;
    s.width = c.w;
    s.height = c.h;
    enc->Describe(s);
    int given = 0;
    bool closed = false;
    uint32_t kept = 0;
    {
      FileSizeLimit limit(c.limit);
      AviWriter w;
      ASSERT_TRUE(w.Open(path, s));
      std::vector<uint8_t> chunk;
      bool key;
      for (; given < 200; ++given) {
        const auto pic = TestPicture(c.w, c.h, given);
        enc->Encode(pic.data(), chunk, key);
        if (!w.WriteFrame(chunk.data(), chunk.size(), key)) break;
      }
      closed = w.Close();
      kept = w.Frames();
      EXPECT_TRUE(w.WriteFailed());
      EXPECT_NE(w.Error().find("write failed"), std::string::npos) << w.Error();
    }
    ASSERT_TRUE(closed);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 200u);
    const std::string b = TempDir::Read(path);
    EXPECT_LE(b.size(), c.limit);
    const auto chunks = Chunks(b);
    ASSERT_TRUE(Find(chunks, "RIFF:AVI /idx1"));
    EXPECT_EQ(Find(chunks, "RIFF:AVI /idx1")->size / 16, kept);
    EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/avih")->data + 16), kept);
    EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:strl/strh")->data + 32), kept);
    EXPECT_EQ(U32(b, Find(chunks, "RIFF:AVI /LIST:hdrl/LIST:odml/dmlh")->data), kept);
    EXPECT_EQ(Count(chunks, "RIFF:AVI /LIST:movi/00db"), int(kept));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
    if (!KX_WITH_FFMPEG) continue;
    std::vector<Picture> frames;
    ASSERT_TRUE(DecodeVideo(path, frames));
    ASSERT_EQ(frames.size(), size_t(kept));
    EXPECT_EQ(frames.back().bgra, TestPicture(c.w, c.h, int(kept) - 1));
  }
}
