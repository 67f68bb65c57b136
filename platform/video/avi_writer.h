// Video for Windows AVI writing, our own: one video stream in a RIFF AVI
// file with an 'idx1' index, extended with OpenDML ('AVIX' parts, an 'indx'
// super index and 'ix00' chunk indexes) so that a recording can grow past the
// 1 GB that a plain AVI allows. Readers that only know AVI 1.0 still play the
// first part; FFmpeg and every current player read the whole file.
//
// The file is written beside the target under a temporary name and renamed
// over the target by Close, so a recording that is cancelled or fails never
// destroys a file that was already there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Four-character codes as they lie in the file.
constexpr uint32_t Avi_FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;          // positive: rows bottom-up
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;    // BI_RGB or the codec's four-character code
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
constexpr uint32_t BI_RGB = 0;

struct AviStreamSettings {
  int width = 1280, height = 720;
  int rate = 30, scale = 1;                 // frames per second = rate / scale
  uint32_t handler = Avi_FourCC('D', 'I', 'B', ' ');   // strh fccHandler
  BITMAPINFOHEADER format{};                // strf; biSize is filled in
  std::vector<uint8_t> formatExtra;         // codec data after the header (strf)
  std::string name = "VA Doride AVI";       // strn
  int32_t quality = -1;                     // strh dwQuality: the codec's default
  bool compressed = false;                  // chunks '00dc' (else '00db')
};

class AviWriter {
 public:
  AviWriter() = default;
  ~AviWriter();   // an unclosed file is abandoned: the temporary goes, the target stays
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Creates the temporary file beside `target` and writes the headers.
  bool Open(const std::string& target, const AviStreamSettings& settings);
  // Appends one frame. False when it could not be written (the error says
  // why); a recording that reached its size limit stops taking frames.
  bool WriteFrame(const void* data, size_t size, bool keyFrame);
  // Completes the headers and indexes and renames the file over the target.
  // After a failed write (a full disk, say) the frames that reached the
  // file whole are kept: the file is completed with them, and WriteFailed
  // tells that it holds fewer frames than were given.
  bool Close();
  // Removes the temporary file; the target is untouched.
  void Abandon();

  bool IsOpen() const { return file_ != nullptr; }
  uint32_t Frames() const { return totalFrames_; }
  bool LimitReached() const { return limitReached_; }
  bool WriteFailed() const { return failed_ || writeFailed_; }
  const std::string& Error() const { return error_; }
  const std::string& TemporaryPath() const { return tempPath_; }

  // Size of one RIFF part (the first one is also what AVI 1.0 readers see).
  // Tests lower it to check the OpenDML structure with small frames.
  static void SetPartLimitForTesting(uint64_t bytes);
  static constexpr uint64_t kDefaultPartLimit = 1000ull * 1000 * 1000;
  // Parts that the super index has room for (each up to the part limit).
  static constexpr uint32_t kMaxParts = 256;

 private:
  struct Entry {
    uint64_t offset;   // file offset of the chunk's data
    uint32_t size;
    bool key;
  };
  bool Fail(const std::string& why);
  bool Put(const void* p, size_t n);
  bool Put32(uint32_t v) { return Put(&v, 4); }
  bool PutAt(uint64_t at, const void* p, size_t n);
  uint64_t Tell() const;
  bool BeginPart();          // RIFF 'AVIX' + LIST 'movi'
  bool EndPart();            // the part's 'ix00', then close its LIST and RIFF
  bool WriteHeaders();
  bool Finish();             // the last part's indexes and every header field
  bool Salvage();            // Finish after a failed write, with the whole frames
  bool KeepWholeFrames(size_t keep);
  struct PartState {
    int part;
    uint64_t riffSizeAt, moviSizeAt, moviStart;
    size_t superEntries;
    std::vector<Entry> entries;
  };

  FILE* file_ = nullptr;
  std::string target_, tempPath_, error_;
  AviStreamSettings s_;
  uint32_t chunkId_ = 0;
  uint64_t partLimit_ = kDefaultPartLimit;

  // Where the sizes go once known.
  uint64_t riffSizeAt_ = 0, moviSizeAt_ = 0, moviStart_ = 0;
  uint64_t avihFramesAt_ = 0, avihBufferAt_ = 0, avihMaxBytesAt_ = 0;
  uint64_t strhLengthAt_ = 0, strhBufferAt_ = 0, indxAt_ = 0, dmlhFramesAt_ = 0;

  int part_ = 0;                       // 0: the first RIFF 'AVI '
  std::vector<Entry> partEntries_;     // frames of the current part
  std::vector<Entry> firstPart_;       // frames of the first part, for 'idx1'
  struct SuperEntry {
    uint64_t offset;
    uint32_t size, duration;
  };
  std::vector<SuperEntry> super_;
  uint32_t totalFrames_ = 0, maxChunk_ = 0;
  bool limitReached_ = false, failed_ = false, writeFailed_ = false;
};
