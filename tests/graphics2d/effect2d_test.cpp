// The screen effect of shader mode: every technique of HLSL_2D on known
// colours (OpenGL), and the technique, time and error rules (recorder).
#include <cmath>

#include "g2d_support.h"
#include "support/library_test.h"
#include "support/presented_frame.h"

namespace {

// Fills the scene target: red on the left half, blue on the right.
void FillScene(D3DCOLOR left, D3DCOLOR right) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  const LONG half = LONG(KX.ShaderTexSize / 2), size = LONG(KX.ShaderTexSize);
  RECT l{0, 0, half, size}, r{half, 0, size, size};
  ASSERT_EQ(dev->ColorFill(KX.ShaderSurface[5], &l, left), D3D_OK);
  ASSERT_EQ(dev->ColorFill(KX.ShaderSurface[5], &r, right), D3D_OK);
}

struct Frame {
  std::vector<uint32_t> bgra;
  UINT w = 0, h = 0;
  uint32_t At(int x, int y) const { return bgra[size_t(y) * w + size_t(x)] & 0xFFFFFFu; }
};

Frame RenderOnce() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  dev->BeginScene();
  KX.Draw_DefaultStates();
  EXPECT_TRUE(KX.Effect2D_Render());
  dev->EndScene();
  Frame f;
  PresentAndRead(dev, f.bgra, f.w, f.h);
  return f;
}

bool Near(uint32_t got, uint32_t want, int tol = 2) {
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((got >> s) & 0xff) - int((want >> s) & 0xff)) > tol) return false;
  return true;
}

class Effect2DTest : public LibraryTest {
 protected:
  void TearDown() override {
    D3D9_RecorderConfigReset();
    LibraryTest::TearDown();
  }
};

}  // namespace

TEST_F(Effect2DTest, EveryTechniqueOnKnownColours) {
  ASSERT_TRUE(g2d::Start(false));
  KX.Shader_Init();
  ASSERT_NE(KX.ShaderSurface[5], nullptr);
  const D3DCOLOR left = 0xFFC86432, right = 0xFF0000FF;   // (200, 100, 50) and blue
  FillScene(left, right);
  struct Case {
    int type;
    float op;
    int x, y;
    uint32_t want;   // RGB
  } cases[] = {
      {0, 0, 100, 100, 0xC86432},
      {0, 0, 1000, 100, 0x0000FF},
      {1, 0, 100, 100, 0x7C7C7C},    // 0.299*200 + 0.587*100 + 0.114*50 = 124
      {2, 0, 100, 100, 0xA59372},    // sepia: 165, 147, 114
      {3, 0, 100, 100, 0x379BCD},    // 255 - c: 55, 155, 205
      {4, 0.5f, 100, 100, 0x643219}, // halved: 100, 50, 25
      {4, 0, 100, 100, 0xC86432},
      {5, 0, 610, 100, 0xC86432},    // no mosaic: the left colour left of the middle
      {5, 100, 610, 100, 0x0000FF},  // block 600..699 takes the colour at 650: right half
      {6, 20, 645, 47, 0xC86432},    // row 47 sways 20 pixels left: reads the left half
      {6, 20, 635, 15, 0x0000FF},    // row 15 sways 20 pixels right
      {6, 0, 645, 47, 0x0000FF},
  };
  for (const Case& c : cases) {
    KX.ScreenEffect.Type = c.type;
    KX.ScreenEffect.Op[0] = c.op;
    KX.ScreenEffectTime = 0;   // the sway's phase as the rows above expect
    Frame f = RenderOnce();
    ASSERT_EQ(f.w, 1280u);
    EXPECT_TRUE(Near(f.At(c.x, c.y), c.want)) << "type " << c.type << " op " << c.op << std::hex << " got "
                                              << f.At(c.x, c.y) << " want " << c.want;
    // The quad covers the whole back buffer (nothing of the green clear left).
    EXPECT_NE(f.At(0, 0), 0x00FF00u);
    EXPECT_NE(f.At(1279, 719), 0x00FF00u);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(Effect2DTest, ATypeOutsideTheTableKeepsTheTechniqueChosenLast) {
  ASSERT_TRUE(g2d::Start(true));
  KX.Shader_Init();
  ID3DXEffect* fx = nullptr;
  auto current = [&] {
    fx = KX.EffectSlots[KX_Lib::EFFECT_SLOT_2D].effect;
    return fx ? std::string(fx->GetCurrentTechnique()) : std::string();
  };
  KX.ScreenEffect.Type = 9;
  ASSERT_TRUE(KX.Effect2D_Render());
  EXPECT_EQ(current(), "RenderSceneTechnique");   // the file's first
  for (int type : {3, 9, -1, 7, -2147483647 - 1}) {
    if (type == 3) KX.ScreenEffect.Type = 3;
    else KX.ScreenEffect.Type = type;
    KX.Effect2D_Render();
    EXPECT_EQ(current(), "RenderReverseTechnique") << type;
  }
  KX.ScreenEffect.Type = 6;
  KX.Effect2D_Render();
  EXPECT_EQ(current(), "RenderYuraYuraTechnique");
  // Every pass draws the scene target over the whole back buffer once, its
  // edges half a pixel outside the outer pixel centres.
  const D3D9RecordedDraw& d = g2d::Rec()->draws.back();
  EXPECT_EQ(d.state.texture[0], KX.ShaderTex[5]);
  EXPECT_EQ(d.state.userProgram, D3DX_EffectPassToken(fx, "RenderYuraYuraTechnique", 0));
  std::vector<VERTEX2D> v = g2d::Vertices(d);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0].x, -0.5f);
  EXPECT_EQ(v[0].y, -0.5f);
  EXPECT_EQ(v[2].x, 1279.5f);
  EXPECT_EQ(v[2].y, 719.5f);
  EXPECT_EQ(v[2].u, 1.0f);
}

TEST_F(Effect2DTest, TimeAndParametersReachTheEffectAndSurviveAReset) {
  ASSERT_TRUE(g2d::Start(true));
  KX.Shader_Init();
  KX.ScreenEffect.Op[0] = 3;
  KX.ScreenEffect.Op[2] = -1;
  for (int i = 0; i < 1000; ++i) KX.Effect2D_Render();
  ID3DXEffect* fx = KX.EffectSlots[KX_Lib::EFFECT_SLOT_2D].effect;
  float t = 0, op[3] = {};
  fx->GetFloat("g_fTime", &t);
  EXPECT_NEAR(t, 1.0f, 1e-3f);
  fx->GetFloatArray("op", op, 3);
  EXPECT_EQ(op[0], 3.0f);
  EXPECT_EQ(op[2], -1.0f);

  // A reset releases the effect (the device refuses to reset while default-
  // pool targets live); the next frame loads it again and hands it the same
  // settings, the time going on where it was.
  KX.pd3dDevice->EndScene();
  ASSERT_EQ(KX.Device_Reset(), S_OK);
  EXPECT_EQ(KX.EffectSlots[KX_Lib::EFFECT_SLOT_2D].effect, nullptr);
  EXPECT_EQ(KX.ShaderTex[5], nullptr);
  EXPECT_FALSE(KX.ShaderMade);
  KX.pd3dDevice->BeginScene();
  KX.Shader_Init();
  KX.ScreenEffect.Type = 2;
  ASSERT_TRUE(KX.Effect2D_Render());
  fx = KX.EffectSlots[KX_Lib::EFFECT_SLOT_2D].effect;
  fx->GetFloat("g_fTime", &t);
  EXPECT_NEAR(t, 1.001f, 1e-3f);
  fx->GetFloatArray("op", op, 3);
  EXPECT_EQ(op[0], 3.0f);
  EXPECT_STREQ(fx->GetCurrentTechnique(), "RenderSepiaTechnique");

  // The time wraps at its period instead of growing past what a float counts.
  KX.ScreenEffectTime = KX.ScreenEffectTimePeriod - 0.0005f;
  KX.Effect2D_Render();
  fx->GetFloat("g_fTime", &t);
  EXPECT_NEAR(t, 0.0005f, 1e-4f);
}

// A game's file that does not compile, or none at all: the library's own
// HLSL_2D draws, and one log line per load says why; no box waits for anyone.
TEST_F(Effect2DTest, ABrokenOrMissingFileFallsBackToTheLibrarysOwnWithALogLine) {
  ASSERT_TRUE(g2d::Start(true));
  KX.Shader_Init();
  KX.SystemFolder = dir.path() + "/System";
  dir.Write("System/HLSL/HLSL_2D.fx", "parameter float g_fTime\n\ntechnique T\n  pass P\n  vertex Nowhere\n");
  EXPECT_TRUE(KX.Effect2D_Render());
  EXPECT_TRUE(KX.Effect2D_Render());
  EXPECT_TRUE(boxes().empty());
  // The text form's error, not the missing compiled form's path.
  auto logged = [&](const std::string& text) {
    int n = 0;
    for (const std::string& l : KX.LogLines()) n += l.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(logged("HLSL_2D.fx(5): error: no glsl block 'Nowhere' above; the library's own HLSL_2D is used"), 1);
  EXPECT_NE(KX.EffectSlots[KX_Lib::EFFECT_SLOT_2D].effect->GetTechniqueByName("RenderSepiaTechnique"), nullptr);
  KX.Effects_Release();   // as a device reset does
  EXPECT_TRUE(KX.Effect2D_Render());
  EXPECT_EQ(logged("HLSL_2D.fx(5): error: no glsl block 'Nowhere'"), 2);
  std::filesystem::remove(dir / "System/HLSL/HLSL_2D.fx");
  KX.Effects_Release();
  EXPECT_TRUE(KX.Effect2D_Render());
  EXPECT_EQ(logged("HLSL_2D.fx/.fxo: not found; the library's own HLSL_2D is used"), 1);
  EXPECT_TRUE(boxes().empty());
}
