// The renderer on the OpenGL device, through the library's own frame: the
// frame's point light, transparent materials over opaque ones, the alpha
// test and toon shading.
#include <gtest/gtest.h>

#include "render3d/render3d_support.h"
#include "support/temp_dir.h"
#include "win/win.h"

using namespace r3d;

using Render3DPixels = PixelsTest;

TEST_F(Render3DPixels, QuadIsLitByThePointLight) {
  MODEL3_DATA data = Model({1});
  data.materials[0].diffuse[1] = data.materials[0].diffuse[2] = 0;   // red
  Place(Ready(data));
  Shot facing = Frame();
  EXPECT_GT(facing.R(cx(), cy()), 240);
  EXPECT_NEAR(facing.G(cx(), cy()), 32, 6) << "the ambient eighth";
  EXPECT_EQ(facing.R(10, 10), 0) << "background";
  // The light behind the quad leaves only the ambient eighth.
  KX.LightPosition = D3DXVECTOR3(0, 0, 15);
  Shot behind = Frame();
  EXPECT_NEAR(behind.R(cx(), cy()), 32, 6);
  // Unlit models show their colour as it is.
  KX.Model3_Get(0)->lighting = 0;
  Shot unlit = Frame();
  EXPECT_GT(unlit.R(cx(), cy()), 250);
}

TEST_F(Render3DPixels, TransparentMaterialsBlendOverOpaqueOnes) {
  // The half-transparent blue square is nearer and queued first; it still
  // comes after the red one behind it and lets it through.
  MODEL3_DATA glass = Model({1});
  glass.materials[0].diffuse[0] = glass.materials[0].diffuse[1] = 0;
  glass.materials[0].diffuse[3] = 128;
  glass.lighting = 0;
  MODEL3_DATA wall = Model({1});
  wall.materials[0].diffuse[1] = wall.materials[0].diffuse[2] = 0;
  wall.lighting = 0;
  CHARA_OBJECT* g = Place(Ready(glass));
  CHARA_OBJECT* w = Place(Ready(wall));
  KX.Chara_PosSet(g, 0, 0, -1);
  KX.Chara_PosSet(w, 0, 0, 1);
  Shot s = Frame();
  EXPECT_NEAR(s.R(cx(), cy()), 127, 4);
  EXPECT_NEAR(s.B(cx(), cy()), 128, 4);
}

TEST_F(Render3DPixels, AlphaTestDropsLowAlphaTexels) {
  // Additive drawing ignores alpha: only the test keeps the left half out.
  MODEL3_DATA data = Model({1});
  data.materials[0].textureSlot = 1;
  data.materials[0].textureOn = 1;
  data.materials[0].blendMode = 3;
  data.materials[0].alphaTest = 1;
  data.materials[0].alphaRef = 128;
  data.textures.resize(2);
  data.lighting = 0;
  int h = Ready(data);
  SetTexture(h, 1, Texture(8, 8, [](int x, int) { return x < 4 ? 0x10FFFFFFu : 0xFFFFFFFFu; }));
  Place(h);
  Shot s = Frame();
  const int half = 25;   // the square spans 58 pixels each way from the centre
  EXPECT_EQ(s.G(cx() - half, cy()), 0);
  EXPECT_GT(s.G(cx() + half, cy()), 250);
  KX.Model3_Get(h)->materials[0].alphaTest = 0;
  s = Frame();
  EXPECT_GT(s.G(cx() - half, cy()), 250);
}

TEST_F(Render3DPixels, ToonRampModulatesUnlitColour) {
  // A grey ramp: every normal reads the same 50 % grey.
  TempDir dir;
  IDirect3DTexture9* ramp = Texture(8, 8, [](int, int) { return 0xFF808080u; });
  ASSERT_NE(ramp, nullptr);
  KX.ToonTexture = ramp;
  KX.ToonTextureLoaded = true;
  MODEL3_DATA data = Model({1});
  Place(Ready(data), 0);
  Shot s = Frame();
  EXPECT_NEAR(s.R(cx(), cy()), 128, 4);
  EXPECT_NEAR(s.G(cx(), cy()), 128, 4);
  // Without a ramp the same model is lit white.
  KX.Toon_Release();
  s = Frame();
  EXPECT_GT(s.R(cx(), cy()), 240);
}

TEST_F(Render3DPixels, ToonLoadCopesWithAMissingPicture) {
  TempDir dir;
  KX.SystemFolder = dir.path();
  EXPECT_FALSE(KX.Toon_Load());
  EXPECT_FALSE(KX.ToonTextureLoaded);
  EXPECT_EQ(KX.ToonWidth, 32);
  MODEL3_DATA data = Model({1});
  Place(Ready(data));
  Shot s = Frame();
  EXPECT_GT(s.R(cx(), cy()), 240);
}

