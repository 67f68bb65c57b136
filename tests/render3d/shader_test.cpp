// Shader mode without the 3D passes: targets and their fallbacks, the
// release before a reset, the frame when an effect is missing, the light
// view and the copy a pass reads instead of its own target.
#include <cmath>
#include <filesystem>

#include "graphics2d/g2d_support.h"
#include "support/library_test.h"
#include "support/presented_frame.h"

namespace {

class ShaderTest : public LibraryTest {
 protected:
  void TearDown() override {
    D3D9_RecorderConfigReset();
    LibraryTest::TearDown();
  }
  void Without(std::initializer_list<D3DFORMAT> formats) {
    auto& list = D3D9_RecorderConfig().textureFormats;
    for (D3DFORMAT f : formats) list.erase(std::remove(list.begin(), list.end(), f), list.end());
  }
  // One frame of the library's own loop on the recorder.
  void ShaderFrame() {
    KX.ShaderMode = true;
    KX.Shader_Prepare();
    KX.pd3dDevice->BeginScene();
    KX.Shader_Draw3D();
    KX.pd3dDevice->EndScene();
  }
};

D3DSURFACE_DESC Desc(IDirect3DTexture9* t) {
  D3DSURFACE_DESC d{};
  if (t) t->GetLevelDesc(0, &d);
  return d;
}

}  // namespace

TEST_F(ShaderTest, TheShadowMapFallsBackToHalfFloatsThenShaderModeTurnsOff) {
  Without({D3DFMT_R32F});
  ASSERT_TRUE(g2d::Start(true));
  KX.pd3dDevice->EndScene();
  KX.Shader_Init();
  EXPECT_TRUE(Logged("ShadowMap D3DFMT_R32F"));
  EXPECT_TRUE(Logged("ShadowMap D3DFMT_R16F"));
  EXPECT_EQ(Desc(KX.ShadowMap).Format, D3DFMT_R16F);
  EXPECT_EQ(Desc(KX.ShaderTex[5]).Width, 1024u);
  EXPECT_TRUE(Logged("Shader TexSize 1024×1024"));

  Without({D3DFMT_R16F});
  KX.Effects_Release();
  ShaderFrame();
  EXPECT_TRUE(Logged("ShadowMap 未対応"));
  EXPECT_FALSE(KX.ShaderMode);
  EXPECT_TRUE(Logged("ShadowMap 未対応のため、シェーダーモードを使用できません。"));
}

TEST_F(ShaderTest, AFailedTargetCountsAsAMissingShadowMap) {
  ASSERT_TRUE(g2d::Start(true));
  KX.pd3dDevice->EndScene();
  const int before = g2d::Rec()->liveDefaultPoolResources;
  Without({D3DFMT_A8R8G8B8});   // no colour target can be made
  ShaderFrame();
  EXPECT_TRUE(KX.ShaderMade);
  for (IDirect3DTexture9* t : KX.ShaderTex) EXPECT_EQ(t, nullptr);
  EXPECT_EQ(KX.ShadowMap, nullptr);
  EXPECT_EQ(KX.ShadowMapSurface, nullptr);
  EXPECT_FALSE(KX.ShaderMode);
  // Nothing half-made is left to keep the device from resetting.
  EXPECT_EQ(g2d::Rec()->liveDefaultPoolResources, before);
}

TEST_F(ShaderTest, EveryResetReleasesTheTargetsAndEffectsFirst) {
  ASSERT_TRUE(g2d::Start(true));
  KX.pd3dDevice->EndScene();
  ShaderFrame();
  ASSERT_NE(KX.ShaderTex[0], nullptr);
  ASSERT_NE(KX.EffectSlots[KX_Lib::EFFECT_SLOT_2D].effect, nullptr);
  ASSERT_NE(KX.EffectSlots[KX_Lib::EFFECT_SLOT_3D].effect, nullptr);
  EXPECT_EQ(KX.Device_Reset(), S_OK);   // the recorder refuses while default-pool targets live
  for (const KX_Lib::EFFECT_SLOT& s : KX.EffectSlots) {
    EXPECT_EQ(s.effect, nullptr);
    EXPECT_EQ(s.reload, 1);
  }
  EXPECT_FALSE(KX.ShaderMade);
  // The next shader frame makes everything again.
  ShaderFrame();
  EXPECT_TRUE(KX.ShaderMode);
  EXPECT_NE(KX.ShaderTex[5], nullptr);
  EXPECT_NE(KX.EffectSlots[KX_Lib::EFFECT_SLOT_3D].effect, nullptr);
  const std::vector<std::string> lines = KX.LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Shader 初期化")), 2);
}

TEST_F(ShaderTest, WithTheEffectFilesMissingTheLibrarysOwnEffectsDrawAndOneLineSaysSo) {
  ASSERT_TRUE(g2d::Start(true));
  KX.pd3dDevice->EndScene();
  KX.SystemFolder = dir.path() + "/System";   // neither HLSL_2D nor HLSL_3D
  KX.BackColorSet(10, 20, 30);
  D3D9Recording* rec = g2d::Rec();
  rec->clears.clear();
  rec->draws.clear();
  ShaderFrame();
  EXPECT_TRUE(KX.ShaderMode);
  EXPECT_TRUE(boxes().empty());   // no box: the built-in effects stand in
  EXPECT_NE(KX.EffectSlots[KX_Lib::EFFECT_SLOT_3D].effect, nullptr);
  const std::vector<std::string> lines = KX.LogLines();
  for (const char* name : {"HLSL_3D", "HLSL_2D"}) {
    const std::string line = std::string(name) + ".fx/.fxo: not found; the library's own " + name + " is used";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
  bool backBufferCleared = false;
  for (const D3D9RecordedClear& c : rec->clears) backBufferCleared |= c.color == 0xFF0A141Eu;
  EXPECT_TRUE(backBufferCleared);
  ASSERT_FALSE(rec->draws.empty());
  EXPECT_NE(rec->draws.back().state.userProgram, 0u);   // the screen effect's pass
  bool drewScene = false;
  for (const D3D9RecordedDraw& r : rec->draws) drewScene |= r.state.texture[0] == KX.ShaderTex[5];
  EXPECT_TRUE(drewScene);
  // A second frame says nothing more.
  ShaderFrame();
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(KX.LogLines().size(), lines.size());
}

TEST_F(ShaderTest, TheLightViewHandlesALightStraightAboveAndOneAtItsTarget) {
  D3DXMATRIX view;
  // Straight above: (0, 1, 0) as up would make the view degenerate.
  ASSERT_TRUE(KxShader::Shader_LightView(D3DXVECTOR3(0, 50, 0), D3DXVECTOR3(0, 0, 0), &view));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&view._11)[i])) << i;
  D3DXVECTOR3 target(0, 0, 0), p;
  D3DXVec3TransformCoord(&p, &target, &view);
  EXPECT_NEAR(p.x, 0.0f, 1e-4f);
  EXPECT_NEAR(p.y, 0.0f, 1e-4f);
  EXPECT_NEAR(p.z, 250.0f, 1e-3f);   // 200 behind the light, which is 50 above
  ASSERT_TRUE(KxShader::Shader_LightView(D3DXVECTOR3(0, -5, 0), D3DXVECTOR3(0, 0, 0), &view));
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&view._11)[i])) << i;
  // An ordinary light keeps the usual up: the target's up stays up.
  ASSERT_TRUE(KxShader::Shader_LightView(D3DXVECTOR3(10, 10, -10), D3DXVECTOR3(0, 0, 0), &view));
  D3DXVECTOR3 above(0, 1, 0);
  D3DXVec3TransformCoord(&p, &above, &view);
  EXPECT_GT(p.y, 0.0f);
  // The light at its target has no direction: no view.
  D3DXMatrixIdentity(&view);
  view._41 = 7;
  EXPECT_FALSE(KxShader::Shader_LightView(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(1, 2, 3), &view));
  EXPECT_EQ(view._41, 7.0f);
}

TEST_F(ShaderTest, APassReadsACopyOfTheTargetItDrawsInto) {
  ASSERT_TRUE(g2d::Start(false));
  KX.Shader_Init();
  IDirect3DDevice9* dev = KX.pd3dDevice;
  ASSERT_EQ(dev->ColorFill(KX.ShaderSurface[4], nullptr, 0xFF336699), D3D_OK);
  {
    std::vector<uint32_t> src;
    UINT sw = 0, sh = 0;
    ASSERT_EQ(D3D9_ReadSurfacePixels(KX.ShaderSurface[4], src, sw, sh), D3D_OK);
    ASSERT_EQ(src[0] & 0xFFFFFFu, 0x336699u);
  }
  IDirect3DTexture9* copy = KX.Shader_TargetCopy(4);
  ASSERT_EQ(copy, KX.ShaderSpare);
  ASSERT_NE(copy, KX.ShaderTex[4]);
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_EQ(D3D9_ReadSurfacePixels(KX.ShaderSpareSurface, px, w, h), D3D_OK);
  ASSERT_EQ(w, 1024u);
  EXPECT_EQ(px[0] & 0xFFFFFFu, 0x336699u);
  EXPECT_EQ(px[size_t(1023) * 1024 + 1023] & 0xFFFFFFu, 0x336699u);
  EXPECT_EQ(KX.Shader_TargetCopy(6), nullptr);
}

// A whole shader-mode frame on the OpenGL device: the 3D passes fill the
// scene with the back colour and the screen effect shows it (here as its
// negative); with no effect files in the game's folder the library's own
// effects draw the same frame.
TEST_F(ShaderTest, AShaderFrameShowsTheSceneThroughTheScreenEffect) {
  ASSERT_TRUE(g2d::Start(false));
  IDirect3DDevice9* dev = KX.pd3dDevice;
  KX.BackColorSet(10, 20, 30);
  KX.ScreenEffect.Type = 3;
  struct Case {
    bool effects;
    uint32_t want;
  } cases[] = {{true, 0xF5EBE1u}, {false, 0xF5EBE1u}};
  const std::string system = KX.SystemFolder;
  for (const Case& c : cases) {
    KX.SystemFolder = c.effects ? system : dir.path() + "/System";
    KX.Effects_Release();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF00FFu, 1.0f, 0);   // what an earlier frame left
    ShaderFrame();
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    ASSERT_EQ(PresentAndRead(dev, px, w, h), D3D_OK);
    for (auto [x, y] : {std::pair{640, 360}, std::pair{20, 20}, std::pair{1270, 710}}) {
      const uint32_t got = px[size_t(y) * w + size_t(x)] & 0xFFFFFFu;
      for (int s = 0; s < 24; s += 8)
        EXPECT_NEAR(int((got >> s) & 0xff), int((c.want >> s) & 0xff), 2)
            << std::hex << got << " at " << std::dec << x << "," << y << " effects " << c.effects;
    }
  }
  EXPECT_TRUE(KX.ShaderMode);
}
