// The media player of the library: the file, its loop and its volume here;
// decoding and sound in platform/video.
#include "kx.h"

#include <cstring>

#include "diag/resolve.h"

KxMediaPlayer::KxMediaPlayer() = default;
KxMediaPlayer::~KxMediaPlayer() {
  // The texture went with the device (or the device with the program).
  texture_ = nullptr;
}

namespace {

// Told by the text after the last dot, exactly as written: a video is an
// "ASX", "AVI", "MPG" or "WMV" file. Anything else, lower-case names
// included, plays its sound only and the frame loop goes on drawing.
bool IsVideoName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = path.substr(dot + 1);
  return ext == "ASX" || ext == "AVI" || ext == "MPG" || ext == "WMV";
}

}  // namespace

bool KxMediaPlayer::Play(const char* file, bool looped) {
  const std::string p = file ? file : "";
  // A non-empty name that is already the current path returns true without reopening or restarting
  // it. An empty name falls through to the failure path below.
  if (!p.empty() && p == path) return true;
  KX.LogPrint("Media.Play() %s", p.c_str());
  // The previous file is closed and its video texture released before the new one opens, so no two
  // files are ever open at once.
  if (player_.IsOpen() || !path.empty()) Stop();
  // The path is stored before opening. On failure, Stop clears it again, so a retry with the same
  // name is not caught by the early return above.
  path = p;
  const bool isVideo = IsVideoName(p);
  std::string error;
  if (p.empty() || !player_.Open(Path_Resolve(p), isVideo, &error)) {
    KX.LogPrint("Media.Play() *** Error ***");
    if (!error.empty()) KX.LogPrint("Media.Play() %s: %s", p.c_str(), error.c_str());
    Stop();
    return false;
  }
  player_.SetVolume(KX.MediaVolume);
  player_.SetNotifyWindow(KX.MainWindow);
  player_.Play();
  // A video-named file that turns out to have no picture track plays as sound only.
  video = isVideo && player_.HasVideo();
  playing = 1;
  loop = looped;
  KX.ClockRestartRequest();
  return true;
}

void KxMediaPlayer::Stop() {
  KX.LogPrint("Media.Stop()");
  player_.Close();
  playing = 0;
  video = false;
  path.clear();
  VideoRelease();
  KX.ClockRestartRequest();
}

void KxMediaPlayer::ModeNotify(WPARAM serial, LPARAM mode) {
  // Only a stop notice for the file open now counts. The serial check drops notices still queued
  // from a file that was closed since.
  if (mode != MCI_MODE_STOP || !player_.IsOpen() || serial != player_.Serial()) return;
  if (loop) {
    player_.Play();
  } else {
    // Stop clears the path, so the same file can be played again later.
    Stop();
  }
}

bool KxMediaPlayer::VideoPresent() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || !VideoPlaying() || KX.DeviceLost) return false;
  // The texture is refilled only when the player reports a picture with a new serial. Unchanged
  // frames are drawn from the texture as it is.
  const uint64_t before = pictureSerial_;
  const bool any = player_.CurrentFrame(picture_, pictureWidth_, pictureHeight_, pictureSerial_);
  if (any && pictureSerial_ != before) {
    // A change of picture size drops the old texture, so one of the new size is made below.
    if (texture_ && (textureWidth_ != pictureWidth_ || textureHeight_ != pictureHeight_)) VideoRelease();
    if (!texture_ && FAILED(dev->CreateTexture(UINT(pictureWidth_), UINT(pictureHeight_), 1, 0, D3DFMT_X8R8G8B8,
                                               D3DPOOL_MANAGED, &texture_, nullptr)))
      texture_ = nullptr;
    if (texture_) {
      textureWidth_ = pictureWidth_;
      textureHeight_ = pictureHeight_;
      D3DLOCKED_RECT lr{};
      if (SUCCEEDED(texture_->LockRect(0, &lr, nullptr, 0))) {
        // The copy goes row by row because the locked pitch can be wider than pictureWidth_ * 4
        // bytes.
        for (int y = 0; y < pictureHeight_; ++y)
          std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch),
                      picture_.data() + size_t(y) * size_t(pictureWidth_), size_t(pictureWidth_) * 4);
        texture_->UnlockRect(0);
      }
    }
  }
  // The media window covers the client area: the picture is stretched to it.
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
  if (FAILED(dev->BeginScene())) return false;
  // Without a picture yet, the frame is presented cleared to black.
  if (texture_ && any) {
    const float w = float(KX.WindowWidth), h = float(KX.WindowHeight);
    const D3DCOLOR white = D3DCOLOR_ARGB(255, 255, 255, 255);
    // The half-pixel offset lines D3D9 texel centres up with pixel centres. UV 0..1 across the
    // window stretches the whole picture.
    const VERTEX2D quad[4] = {{-0.5f, -0.5f, 0, 1, white, 0, 0},
                              {w - 0.5f, -0.5f, 0, 1, white, 1, 0},
                              {w - 0.5f, h - 0.5f, 0, 1, white, 1, 1},
                              {-0.5f, h - 0.5f, 0, 1, white, 0, 1}};
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    dev->SetTexture(0, texture_);
    dev->SetFVF(VERTEX2D_FVF);
    // Four fan vertices give the two triangles of the quad.
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(VERTEX2D));
    dev->SetTexture(0, nullptr);
    // Only the depth test is turned back on. The other states stay as set above.
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  }
  dev->EndScene();
  KX.Device_Present();
  return true;
}

void KxMediaPlayer::VideoRelease() {
  if (texture_) texture_->Release();
  texture_ = nullptr;
  textureWidth_ = textureHeight_ = 0;
  // Resetting the serial makes the next picture from the player count as new.
  pictureSerial_ = 0;
}
