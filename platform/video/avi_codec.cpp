// Uncompressed and Motion JPEG frames, the compressor choice. FFV1 and
// H.264 live in avi_codec_ffmpeg.cpp, built only with FFmpeg.
#include "video/avi_codec.h"

#include <SDL.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "d3dx/d3dx9.h"
#include "video/ffmpeg_api.h"

#if KX_WITH_FFMPEG
// Defined in avi_codec_ffmpeg.cpp; Create hands FFV1 and H.264 to it.
std::unique_ptr<AviEncoder> AviEncoder_CreateFFmpeg(AviCodec codec, int width, int height, int fps,
                                                    std::string* error);
#endif

// These names are also what AviCodec_Parse accepts; any value outside the four compressors, Cancel
// included, gives "cancel".
const char* AviCodec_Name(AviCodec codec) {
  switch (codec) {
    case AviCodec::Dib: return "dib";
    case AviCodec::Mjpg: return "mjpg";
    case AviCodec::Ffv1: return "ffv1";
    case AviCodec::H264: return "h264";
    default: return "cancel";
  }
}

bool AviCodec_Parse(const std::string& name, AviCodec* codec) {
  // Cancel is in the list, so "cancel" parses as well; the comparison ignores case, so "MJPG"
  // gives Mjpg. `codec` may be null to test a name only.
  for (AviCodec c : {AviCodec::Dib, AviCodec::Mjpg, AviCodec::Ffv1, AviCodec::H264, AviCodec::Cancel}) {
    if (strcasecmp(name.c_str(), AviCodec_Name(c)) == 0) {
      if (codec) *codec = c;
      return true;
    }
  }
  return false;
}

// Dib and Mjpg are always compiled in; FFV1 and H.264 also need FFmpeg to load at run time, so
// this can be false in an FFmpeg build.
bool AviCodec_Available(AviCodec codec) {
  switch (codec) {
    case AviCodec::Dib:
    case AviCodec::Mjpg: return true;
    case AviCodec::Ffv1:
    case AviCodec::H264:
#if KX_WITH_FFMPEG
      return FFmpeg() != nullptr;
#else
      return false;
#endif
    default: return false;
  }
}

namespace {

// A desktop needs a non-empty DISPLAY or WAYLAND_DISPLAY, and SDL must not be forced to the
// offscreen or dummy driver, where no box can appear.
bool DesktopPresent() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (!(d && *d) && !(w && *w)) return false;
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return !(driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0));
}

// The desktop chooser: one button per compressor of this build, and Cancel.
AviCodec AskPerson() {
  // At most four compressors plus Cancel.
  SDL_MessageBoxButtonData buttons[5];
  int n = 0;
  static const struct {
    AviCodec codec;
    const char* label;
  } kChoices[] = {{AviCodec::Dib, "Uncompressed (DIB)"},
                  {AviCodec::Mjpg, "Motion JPEG"},
                  {AviCodec::Ffv1, "FFV1 (lossless)"},
                  {AviCodec::H264, "H.264"}};
  for (const auto& c : kChoices) {
    if (!AviCodec_Available(c.codec)) continue;
    // The first available compressor, normally Dib, answers the Return key.
    const Uint32 flags = n == 0 ? Uint32(SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT) : 0u;
    buttons[n] = {flags, int(c.codec), c.label};
    ++n;
  }
  buttons[n++] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, int(AviCodec::Cancel), "Cancel"};
  const SDL_MessageBoxData data{SDL_MESSAGEBOX_INFORMATION, nullptr, "Video Compression",
                                "Compressor for the AVI recording:", n, buttons, nullptr};
  int id = int(AviCodec::Cancel);
  if (SDL_ShowMessageBox(&data, &id) != 0) return AviCodec::Dib;   // no box possible: the preset
  // A negative id means the box closed without a button being pressed, which counts as Cancel.
  return id < 0 ? AviCodec::Cancel : AviCodec(id);
}

}  // namespace

// A valid KX_AVI_CODEC overrides even the program's choice; an unparsable value is ignored and the
// next rule applies.
AviCodec AviCodec_Choose(const AviCodec* programChoice, bool headless) {
  const char* env = std::getenv("KX_AVI_CODEC");
  AviCodec c = AviCodec::Dib;
  if (env && *env && AviCodec_Parse(env, &c)) return c;
  if (programChoice) return *programChoice;
  if (headless || !DesktopPresent()) return AviCodec::Dib;
  return AskPerson();
}

namespace {

// 24-bit BI_RGB rows, bottom row first, each padded to 4 bytes: what a
// Windows DIB holds and what every AVI reader expects of 'DIB '.
class DibEncoder final : public AviEncoder {
 public:
  // Rows are rounded up to 4 bytes: width 5 gives 15 + 3 = 18, masked down to 16.
  DibEncoder(int w, int h) : w_(w), h_(h), stride_((w * 3 + 3) & ~3) {}
  void Describe(AviStreamSettings& s) const override {
    s.handler = Avi_FourCC('D', 'I', 'B', ' ');
    // The positive height marks bottom-up rows, the order Encode writes.
    s.format = BITMAPINFOHEADER{40, w_, h_, 1, 24, BI_RGB, uint32_t(stride_ * h_), 0, 0, 0, 0};
    s.compressed = false;
  }
  bool Encode(const uint32_t* bgra, std::vector<uint8_t>& out, bool& key) override {
    // Zero-filled, so the padding at the end of each row is zero.
    out.assign(size_t(stride_) * size_t(h_), 0);
    for (int y = 0; y < h_; ++y) {
      // Output row 0 is read from the last source row, h - 1.
      const uint32_t* src = bgra + size_t(h_ - 1 - y) * size_t(w_);
      uint8_t* dst = out.data() + size_t(y) * size_t(stride_);
      for (int x = 0; x < w_; ++x) {
        const uint32_t c = src[x];
        // The low byte of a D3DCOLOR word is blue, so the bytes go out B, G, R and alpha is
        // dropped.
        dst[3 * x] = uint8_t(c);
        dst[3 * x + 1] = uint8_t(c >> 8);
        dst[3 * x + 2] = uint8_t(c >> 16);
      }
    }
    // Each frame stands alone, so every frame is a key frame.
    key = true;
    return true;
  }

 private:
  int w_, h_, stride_;
};

class MjpgEncoder final : public AviEncoder {
 public:
  MjpgEncoder(int w, int h) : w_(w), h_(h) {}
  void Describe(AviStreamSettings& s) const override {
    s.handler = Avi_FourCC('M', 'J', 'P', 'G');
    // biSizeImage is given as the size of an uncompressed 24-bit frame.
    s.format = BITMAPINFOHEADER{40, w_, h_, 1, 24, Avi_FourCC('M', 'J', 'P', 'G'), uint32_t(w_ * h_ * 3), 0, 0, 0, 0};
    s.compressed = true;
  }
  bool Encode(const uint32_t* bgra, std::vector<uint8_t>& out, bool& key) override {
    key = true;
    // Quality 90; every JPEG decodes on its own, so every frame is a key frame.
    return D3DX_EncodePixelsJPEG(bgra, UINT(w_), UINT(h_), 90, out);
  }

 private:
  int w_, h_;
};

}  // namespace

std::unique_ptr<AviEncoder> AviEncoder::Create(AviCodec codec, int w, int h, int fps, std::string* error) {
  // Checked before the codec switch, so every compressor rejects a bad size or rate the same way.
  if (w <= 0 || h <= 0 || fps <= 0) {
    if (error) *error = "bad frame size or rate";
    return nullptr;
  }
  switch (codec) {
    case AviCodec::Dib: return std::make_unique<DibEncoder>(w, h);
    case AviCodec::Mjpg: return std::make_unique<MjpgEncoder>(w, h);
    case AviCodec::Ffv1:
    case AviCodec::H264:
#if KX_WITH_FFMPEG
      return AviEncoder_CreateFFmpeg(codec, w, h, fps, error);
#else
      if (error) *error = std::string(AviCodec_Name(codec)) + " needs a build with FFmpeg (KX_WITH_FFMPEG)";
      return nullptr;
#endif
    // Cancel ends up here.
    default:
      if (error) *error = "no compressor chosen";
      return nullptr;
  }
}
