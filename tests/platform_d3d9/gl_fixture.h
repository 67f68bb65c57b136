// A small OpenGL device for pixel tests: a hidden window of its own, a
// single-sample back buffer, and helpers to draw and read a frame back.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"

struct V2D {   // D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
  float x, y, z, rhw;
  D3DCOLOR c;
  float u, v;
};
constexpr DWORD kFVF2D = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct V3D {   // D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1
  float x, y, z, nx, ny, nz;
  D3DCOLOR diffuse, specular;
  float u, v;
};
constexpr DWORD kFVF3D = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

class GLDevice : public ::testing::Test {
 protected:
  static constexpr UINT W = 64, H = 64;
  void SetUp() override { Create(D3DMULTISAMPLE_NONE, D3DFMT_D24S8); }
  void TearDown() override { Destroy(); }

  void Create(D3DMULTISAMPLE_TYPE ms, D3DFORMAT depth, UINT w = W, UINT h = H) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    D3D9_UseRecorder(false);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    pp = D3DPRESENT_PARAMETERS{};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.MultiSampleType = ms;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN;
    pp.AutoDepthStencilFormat = depth;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                   D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &dev);
    ASSERT_EQ(hr, D3D_OK);
    ASSERT_NE(dev, nullptr);
    D3D9_KeepPresentedFrames(dev, true);   // every frame is read back
  }
  void Destroy() {
    if (dev) {
      EXPECT_EQ(dev->Release(), 0u);   // nothing else holds the device
    }
    if (d3d) d3d->Release();
    dev = nullptr;
    d3d = nullptr;
  }

  // Clears, runs the drawing between BeginScene and EndScene, presents and reads back.
  template <class F>
  std::vector<uint32_t> Frame(F draw, D3DCOLOR clear = 0xff000000) {
    EXPECT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | (pp.EnableAutoDepthStencil ? D3DCLEAR_ZBUFFER : 0u), clear, 1.0f, 0), D3D_OK);
    EXPECT_EQ(dev->BeginScene(), D3D_OK);
    draw();
    EXPECT_EQ(dev->EndScene(), D3D_OK);
    return Present();
  }
  std::vector<uint32_t> Present() {
    EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    EXPECT_EQ(D3D9_ReadPresentedFrame(dev, px, w, h), D3D_OK);
    EXPECT_EQ(w, pp.BackBufferWidth);
    EXPECT_EQ(h, pp.BackBufferHeight);
    width_ = w;
    return px;
  }
  uint32_t At(const std::vector<uint32_t>& px, int x, int y) const { return px[size_t(y) * width_ + size_t(x)] | 0xff000000u; }

  // A pre-transformed quad (two-triangle fan) from (x0, y0) to (x1, y1).
  void Quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float z = 0.0f) {
    V2D v[4] = {{x0, y0, z, 1, c, 0, 0}, {x1, y0, z, 1, c, 1, 0}, {x1, y1, z, 1, c, 1, 1}, {x0, y1, z, 1, c, 0, 1}};
    dev->SetFVF(kFVF2D);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V2D)), D3D_OK);
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  D3DPRESENT_PARAMETERS pp{};
  UINT width_ = W;
};

// Channels of a D3DCOLOR within a tolerance.
inline ::testing::AssertionResult ColorNear(uint32_t got, uint32_t want, int tol = 2) {
  for (int s = 0; s < 32; s += 8) {
    int a = int((got >> s) & 0xff), b = int((want >> s) & 0xff);
    if (std::abs(a - b) > tol)
      return ::testing::AssertionFailure() << std::hex << "got 0x" << got << " want 0x" << want;
  }
  return ::testing::AssertionSuccess();
}
