// AVI screen recording: every presented frame goes into an AVI file, and the
// frame loop advances the game by exactly one video frame per presented
// frame, so the video plays at true game speed whatever the rendering cost.
//
//   KX.AVI_CodecSet("mjpg");          // optional: dib (default), mjpg, ffv1, h264
//   KX.AVI_RecordStart("clip", 30);   // ExeFolder/clip.avi, 30 frames per second
//   ...                               // two updates per recorded frame
//   KX.AVI_RecordEnd();               // the file appears under its name here
//
// The compressor: KX_AVI_CODEC in the environment overrides everything;
// then the program's AVI_CodecSet; else, on a desktop, a box asks, and a
// headless run records uncompressed DIB frames.
// Calls (through KX): core, device, diag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AviEncoder;
class AviWriter;

namespace KX_Lib {

// The recorder while a recording runs.
struct AVI_RECORDER {
  int width = 1280, height = 720;
  int frameBytes = 0;                  // one uncompressed 24-bit frame
  int savedCaptureMode = 5;
  int framesPerSecond = 0;
  int frameCounter = 0;                // index of the next frame to write
  int unreadFrames = 0;                // frames the device could not give back
  std::string path;                    // the target file
  std::string codec;                   // "dib", "mjpg", "ffv1", "h264"
  std::vector<uint32_t> bits;          // the frame to write: BGRA, top row first
  std::vector<uint8_t> chunk;          // the compressor's output
  std::unique_ptr<AviEncoder> encoder;
  std::unique_ptr<AviWriter> writer;
  AVI_RECORDER();
  ~AVI_RECORDER();
};

}  // namespace KX_Lib

class KxAVI {
 public:
  KxAVI();
  ~KxAVI();

  // Starts recording into `name` (relative to ExeFolder; the extension
  // becomes .avi) at `fps` frames per second. A recording already running
  // is ended first. False when the compressor choice was cancelled or the
  // file cannot be written; the recording state is then unchanged.
  bool AVI_RecordStart(const char* name, int fps);
  // Completes the file and renames it over the target. Nothing without a
  // recording.
  void AVI_RecordEnd();
  // The program's compressor: "dib", "mjpg", "ffv1", "h264"; empty or null
  // for the default choice. False (and no change) for a name this build
  // cannot record with.
  bool AVI_CodecSet(const char* codec);
  bool AVI_IsRecording() const { return AviRecorder != nullptr; }

  // ---- Inside the library: the frame loop's capture.
  // Appends the recorder's frame.
  bool AVI_FrameWrite();

  std::unique_ptr<KX_Lib::AVI_RECORDER> AviRecorder;
  std::string AviCodecChoice;          // empty: the default choice
  // Set when the last recording lost frames to a failed write (the file
  // keeps those written before) or could not be completed.
  bool AviRecordFailed = false;

 protected:
  // The presented frame into the recorder's frame and on to the file.
  void AVI_Capture();
};
