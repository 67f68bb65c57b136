// The compressors of AVI recording, and the choice among them.
//
// On Windows the user picks any installed Video for Windows compressor. Here
// the choice is among four that every Linux build can decode again:
//   dib   uncompressed 24-bit bottom-up frames (the preset; always there)
//   mjpg  Motion JPEG through the project's JPEG writer (always there)
//   ffv1  FFV1, lossless (needs FFmpeg: KX_WITH_FFMPEG)
//   h264  H.264 through libavcodec's x264 (needs FFmpeg: KX_WITH_FFMPEG)
//
// The choice, first that applies: the environment variable
// KX_AVI_CODEC=dib|mjpg|ffv1|h264|cancel; the program's own choice
// (AviCodec_Choose's `preset` when the program set one); on a desktop a small
// box with one button per compressor plus Cancel; headless, at once, dib.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/avi_writer.h"

enum class AviCodec { Dib, Mjpg, Ffv1, H264, Cancel };

const char* AviCodec_Name(AviCodec codec);                  // "dib", "mjpg", "ffv1", "h264", "cancel"
bool AviCodec_Parse(const std::string& name, AviCodec* codec);   // case-insensitive
// Compiled into this build (FFV1 and H.264 need FFmpeg).
bool AviCodec_Available(AviCodec codec);

// The compressor for a recording, as described above. `programChoice` is
// the program's choice or nullptr when it made none; `headless` answers
// without asking. The answer may be Cancel.
AviCodec AviCodec_Choose(const AviCodec* programChoice, bool headless);

// One compressor at work: frames in (BGRA words, top row first, exactly
// width x height), chunks out.
class AviEncoder {
 public:
  virtual ~AviEncoder() = default;
  // Creates the compressor; null with `error` set when it cannot.
  static std::unique_ptr<AviEncoder> Create(AviCodec codec, int width, int height, int fps, std::string* error);
  // The stream's handler, format and codec data for the file's headers.
  virtual void Describe(AviStreamSettings& settings) const = 0;
  // One frame in, one chunk out (`key`: a key frame).
  virtual bool Encode(const uint32_t* bgra, std::vector<uint8_t>& chunk, bool& key) = 0;
};
