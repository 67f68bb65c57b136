// Pre-transformed draws that never minify sample level 0 only; every other
// draw keeps the mip chain. Each mip level of the texture has its own
// colour, so the pixels show which levels a draw used.
#include <cmath>
#include <cstring>

#include "gl_fixture.h"

namespace {

constexpr D3DCOLOR kLevelColor[3] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu};   // level 0, 1, 2 and beyond

class MipLevel : public GLDevice {
 protected:
  void SetUp() override {
    GLDevice::SetUp();
    ASSERT_EQ(dev->CreateTexture(16, 16, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    for (UINT level = 0; level < 5; ++level) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(tex->LockRect(level, &lr, nullptr, 0), D3D_OK);
      const UINT side = 16u >> level;
      for (UINT y = 0; y < side; ++y)
        for (UINT x = 0; x < side; ++x)
          std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * UINT(lr.Pitch) + x * 4, &kLevelColor[std::min(level, 2u)], 4);
      tex->UnlockRect(level);
    }
  }
  void TearDown() override {
    if (tex) tex->Release();
    tex = nullptr;
    GLDevice::TearDown();
  }
  void States(DWORD mip) {
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  }
  // A square of `side` pixels about (cx, cy) turned by `degrees`, the whole
  // texture on it.
  void Square(float cx, float cy, float side, float degrees) {
    const float c = std::cos(degrees * 3.14159265f / 180), s = std::sin(degrees * 3.14159265f / 180), h = side / 2;
    const float dx[4] = {-h, h, h, -h}, dy[4] = {-h, -h, h, h}, u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
    V2D q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = V2D{cx + dx[k] * c - dy[k] * s, cy + dx[k] * s + dy[k] * c, 0, 1, 0xffffffffu, u[k], v[k]};
    dev->SetFVF(kFVF2D);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V2D)), D3D_OK);
  }
  IDirect3DTexture9* tex = nullptr;
};

TEST_F(MipLevel, OnlyDrawsThatCannotMinifyKeepToLevelZero) {
  struct Case {
    const char* what;
    float side, degrees;
    bool level0;   // only level 0's red; otherwise coarser levels show
  } cases[] = {
      {"1:1", 16, 0, true},
      {"1:1 turned", 16, 30, true},
      {"enlarged", 32, 10, true},
      {"halved", 8, 0, false},
      {"a third smaller", 12, 0, false},
      {"slightly smaller, turned", 14, 45, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto px = Frame([&] {
      States(D3DTEXF_LINEAR);
      Square(32, 32, c.side, c.degrees);
    });
    const uint32_t centre = At(px, 32, 32);
    if (c.level0) {
      EXPECT_TRUE(ColorNear(centre, kLevelColor[0], 0));
    } else {
      EXPECT_GT(int((centre >> 8) & 0xff) + int(centre & 0xff), 20) << std::hex << centre;
    }
  }
}

TEST_F(MipLevel, AMinifyingQuadInTheSameBatchKeepsTheMipChain) {
  auto px = Frame([&] {
    States(D3DTEXF_LINEAR);
    Square(16, 16, 16, 0);   // 1:1
    Square(48, 48, 8, 0);    // halved, same states: gathered into the same batch
  });
  EXPECT_TRUE(ColorNear(At(px, 16, 16), kLevelColor[0], 0));
  EXPECT_TRUE(ColorNear(At(px, 48, 48), kLevelColor[1], 2));
}

TEST_F(MipLevel, LevelZeroDrawsMatchTheMipFilterOffPixelForPixel) {
  auto draw = [&](DWORD mip) {
    return Frame([&] {
      States(mip);
      Square(20, 20, 16, 0);
      Square(44, 40, 20, 25);
    });
  };
  EXPECT_EQ(draw(D3DTEXF_LINEAR), draw(D3DTEXF_NONE));
}

}  // namespace
