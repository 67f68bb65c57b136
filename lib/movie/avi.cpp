// AVI screen recording over our AVI writer and compressors (platform/video).
#include "kx.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "diag/resolve.h"
#include "video/avi_codec.h"
#include "video/avi_writer.h"

using KX_Lib::AVI_RECORDER;

AVI_RECORDER::AVI_RECORDER() = default;
AVI_RECORDER::~AVI_RECORDER() = default;

KxAVI::KxAVI() = default;
KxAVI::~KxAVI() = default;

namespace {

// ExeFolder + name with ".avi" in place of any extension. Absolute names
// stand as they are.
std::string RecordingPath(const std::string& name) {
  std::string full = name[0] == '/' ? name : KX.ExeFolder + "/" + name;
  full = Path_Resolve(full);
  const size_t slash = full.rfind('/');
  const size_t dot = full.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) full.erase(dot);
  return full + ".avi";
}

}  // namespace

bool KxAVI::AVI_CodecSet(const char* codec) {
  const std::string name = codec ? codec : "";
  if (name.empty()) {
    AviCodecChoice.clear();
    return true;
  }
  AviCodec c;
  if (!AviCodec_Parse(name, &c) || c == AviCodec::Cancel || !AviCodec_Available(c)) {
    KX.LogPrint("*** ERROR *** KX.AVI_CodecSet() %s", name.c_str());
    return false;
  }
  AviCodecChoice = AviCodec_Name(c);
  return true;
}

bool KxAVI::AVI_RecordStart(const char* name, int fps) {
  const std::string file = name ? name : "";
  KX.LogPrint("KX.AVI_RecordStart() %s", file.c_str());
  if (fps <= 0) {
    // 60 / fps is the capture step of every frame: there is no such step.
    KX.LogPrint("*** ERROR *** KX.AVI_RecordStart() fps %d", fps);
    return false;
  }
  if (file.empty()) {
    KX.LogPrint("*** ERROR *** KX.AVI_RecordStart() ファイル名が指定されていません。");
    return false;
  }
  // A second start ends the first recording: its file is completed, and
  // the capture mode it saved is the one to come back to.
  if (AviRecorder) AVI_RecordEnd();

  auto rec = std::make_unique<AVI_RECORDER>();
  rec->width = 1280;
  rec->height = 720;
  rec->frameBytes = (((rec->width * 3 * 8) + 31) & ~31) / 8 * rec->height;
  rec->framesPerSecond = fps;
  rec->path = RecordingPath(file);

  AviCodec programChoice = AviCodec::Dib;
  const bool programChose = !AviCodecChoice.empty() && AviCodec_Parse(AviCodecChoice, &programChoice);
  const AviCodec codec = AviCodec_Choose(programChose ? &programChoice : nullptr, Headless().headless);
  std::string error;
  if (codec == AviCodec::Cancel) {
    error = "cancelled";
  } else {
    rec->encoder = AviEncoder::Create(codec, rec->width, rec->height, fps, &error);
    if (rec->encoder) {
      AviStreamSettings settings;
      settings.width = rec->width;
      settings.height = rec->height;
      settings.rate = fps;
      settings.scale = 1;
      rec->encoder->Describe(settings);
      rec->writer = std::make_unique<AviWriter>();
      if (!rec->writer->Open(rec->path, settings)) {
        error = rec->writer->Error();
        rec->writer.reset();
      }
    }
  }
  if (!rec->writer) {
    KX.LogPrint("*** ERROR *** KX.AVI_RecordStart() %s: %s", rec->path.c_str(), error.c_str());
    KX.LogPrint("Error:AVI->hMemDC == NULL");
    return false;
  }
  rec->codec = AviCodec_Name(codec);
  rec->bits.assign(size_t(rec->width) * size_t(rec->height), 0xff000000u);

  // Relative names resolve in the recording's folder from now on, as they
  // always have for games that record.
  const size_t slash = rec->path.rfind('/');
  if (slash != std::string::npos && chdir(slash == 0 ? "/" : rec->path.substr(0, slash).c_str()) != 0)
    KX.LogPrint("*** ERROR *** KX.AVI_RecordStart() chdir %s", rec->path.substr(0, slash).c_str());

  rec->savedCaptureMode = KX.CaptureMode;
  KX.CaptureMode = 11;
  AviRecorder = std::move(rec);
  AviRecordFailed = false;
  return true;
}

bool KxAVI::AVI_FrameWrite() {
  AVI_RECORDER* rec = AviRecorder.get();
  if (!rec || !rec->writer || !rec->writer->IsOpen() || rec->bits.empty()) return false;
  bool key = true;
  if (!rec->encoder->Encode(rec->bits.data(), rec->chunk, key)) {
    KX.LogPrint("*** ERROR *** AVI frame %d: the compressor failed", rec->frameCounter);
    return false;
  }
  const bool limit = rec->writer->LimitReached();
  if (!rec->writer->WriteFrame(rec->chunk.data(), rec->chunk.size(), key)) {
    if (rec->writer->LimitReached()) {
      if (!limit)
        KX.LogPrint("*** ERROR *** KX.AVI_RecordStart() %s: %s; later frames are not recorded", rec->path.c_str(),
                    rec->writer->Error().c_str());
      return false;
    }
    // A write failed (most often a full disk): the recording stops here and
    // the file keeps the frames that reached it whole.
    AviRecordFailed = true;
    const std::string why = rec->writer->Error();
    if (rec->writer->Close())
      KX.LogPrint("*** ERROR *** AVI frame %d: %s; recording stopped, %u frames kept in %s", rec->frameCounter,
                  why.c_str(), rec->writer->Frames(), rec->path.c_str());
    else
      KX.LogPrint("*** ERROR *** AVI frame %d: %s; recording stopped, nothing could be kept", rec->frameCounter,
                  why.c_str());
    rec->writer.reset();
    return false;
  }
  ++rec->frameCounter;
  return true;
}

void KxAVI::AVI_Capture() {
  AVI_RECORDER* rec = AviRecorder.get();
  if (KX.CaptureMode != 11 || !rec || !rec->writer) return;
  // The presented picture straight from the device. A frame that cannot be
  // read back keeps the previous picture so the video keeps its timing,
  // and the recording says so when it ends.
  std::vector<uint32_t> frame;
  UINT w = 0, h = 0;
  if (KX.pd3dDevice && SUCCEEDED(D3D9_ReadPresentedFrame(KX.pd3dDevice, frame, w, h)) && w && h &&
      frame.size() >= size_t(w) * h) {
    // The top-left 1280x720 of the window; a smaller window leaves black.
    const UINT cw = std::min<UINT>(w, UINT(rec->width)), ch = std::min<UINT>(h, UINT(rec->height));
    if (cw < UINT(rec->width) || ch < UINT(rec->height)) std::fill(rec->bits.begin(), rec->bits.end(), 0xff000000u);
    for (UINT y = 0; y < ch; ++y)
      std::memcpy(rec->bits.data() + size_t(y) * size_t(rec->width), frame.data() + size_t(y) * w, cw * 4);
  } else {
    if (rec->unreadFrames++ == 0)
      KX.LogPrint("*** ERROR *** AVI frame %d: the presented frame could not be read back", rec->frameCounter);
  }
  AVI_FrameWrite();
}

void KxAVI::AVI_RecordEnd() {
  if (!AviRecorder) return;
  std::unique_ptr<AVI_RECORDER> rec = std::move(AviRecorder);
  if (KX.CaptureMode == 11) KX.CaptureMode = rec->savedCaptureMode == 11 ? 5 : rec->savedCaptureMode;
  if (rec->unreadFrames)
    KX.LogPrint("*** ERROR *** KX.AVI_RecordEnd() %d of %d frames could not be read back", rec->unreadFrames,
                rec->frameCounter);
  if (rec->writer && !rec->writer->Close()) {
    AviRecordFailed = true;
    KX.LogPrint("*** ERROR *** KX.AVI_RecordEnd() %s: %s", rec->path.c_str(), rec->writer->Error().c_str());
  } else if (rec->writer && rec->writer->WriteFailed()) {
    // The last writes failed: the file was completed with what it held.
    AviRecordFailed = true;
    KX.LogPrint("*** ERROR *** KX.AVI_RecordEnd() %s: %s; %u frames kept", rec->path.c_str(),
                rec->writer->Error().c_str(), rec->writer->Frames());
  }
  KX.LogPrint("KX.AVI_RecordEnd()");
}
