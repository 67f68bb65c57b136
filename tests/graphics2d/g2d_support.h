// Shared pieces of the 2D tests: starting the library on the recorder or
// the OpenGL device, picture builders (kxi, PSD), and reading recorded draws.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "binary_reader.h"
#include "kx.h"

namespace g2d {

// Starts the whole library headless. On the recorder, which keeps every
// draw, a scene is begun so that drawing calls count.
inline bool Start(bool recorder) {
  D3D9_UseRecorder(recorder);
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return false;
  if (recorder) KX.pd3dDevice->BeginScene();
  return true;
}

inline D3D9Recording* Rec() { return D3D9_Recording(KX.pd3dDevice); }

// A kxi file: two words the loader skips, width, height, BGRA pixels.
inline std::string Kxi(int32_t w, int32_t h, const std::function<uint32_t(int, int)>& bgra, size_t cutTo = SIZE_MAX) {
  BinaryWriter bw;
  bw.u32(0x4B584921);
  bw.u32(1);
  bw.i32(w);
  bw.i32(h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bw.u32(bgra(x, y));
  std::string s(bw.buffer().begin(), bw.buffer().end());
  if (cutTo < s.size()) s.resize(cutTo);
  return s;
}

// A PSD file (RGB, 8 bits) from planes of width × height samples each.
inline std::string Psd(int w, int h, const std::vector<std::vector<uint8_t>>& planes, bool packBits) {
  std::string s = "8BPS";
  auto u16 = [&](int v) { s += char(v >> 8); s += char(v & 0xff); };
  auto u32 = [&](uint32_t v) { u16(int(v >> 16)); u16(int(v & 0xffff)); };
  u16(1);
  u32(0);
  u16(0);
  u16(int(planes.size()));
  u32(uint32_t(h));
  u32(uint32_t(w));
  u16(8);
  u16(3);
  u32(0);                // colour mode data
  u32(4);                // image resources: four bytes of nothing
  s += std::string(4, '\0');
  u32(0);                // layers and masks
  u16(packBits ? 1 : 0);
  if (!packBits) {
    for (auto& p : planes) s.append(p.begin(), p.end());
    return s;
  }
  std::string data;
  std::vector<int> rowBytes;
  for (auto& p : planes) {
    for (int y = 0; y < h; ++y) {
      // Each row as literal runs of up to 128 bytes.
      size_t start = data.size();
      for (int x = 0; x < w; x += 128) {
        int n = std::min(128, w - x);
        data += char(n - 1);
        data.append(p.begin() + y * w + x, p.begin() + y * w + x + n);
      }
      rowBytes.push_back(int(data.size() - start));
    }
  }
  for (int n : rowBytes) u16(n);
  return s + data;
}

inline std::vector<VERTEX2D> Vertices(const D3D9RecordedDraw& d) {
  std::vector<VERTEX2D> v(d.vertices.size() / sizeof(VERTEX2D));
  if (!v.empty()) std::memcpy(v.data(), d.vertices.data(), v.size() * sizeof(VERTEX2D));
  return v;
}

// Level 0 of a texture as BGRA words, through a read-only lock.
inline std::vector<uint32_t> Texels(IDirect3DTexture9* tex, UINT* w, UINT* h) {
  D3DSURFACE_DESC desc{};
  tex->GetLevelDesc(0, &desc);
  *w = desc.Width;
  *h = desc.Height;
  std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
  D3DLOCKED_RECT lr{};
  if (SUCCEEDED(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) {
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(&out[size_t(y) * desc.Width], static_cast<uint8_t*>(lr.pBits) + size_t(lr.Pitch) * y,
                  desc.Width * 4);
    tex->UnlockRect(0);
  }
  return out;
}

}  // namespace g2d
