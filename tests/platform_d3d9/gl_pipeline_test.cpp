// Blending, stencil, alpha test, fog, lighting, textures with a colour key,
// anti-aliasing, render targets and the merging of small draws, on the
// OpenGL device.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <epoxy/gl.h>

#include "gl_fixture.h"

namespace {
// Returns the 8-bit channel starting at bit `shift` of an ARGB D3DCOLOR: 0 is blue, 8 green, 16
// red and 24 alpha.
int Ch(uint32_t c, int shift) { return int((c >> shift) & 0xff); }
}  // namespace

// Each case draws one full-screen quad over a destination cleared to dst, then checks the centre
// pixel against a blend computed on the CPU, channel by channel, within 2 of 255.
TEST_F(GLDevice, EveryBlendOperation) {
  // Destination 0x406080, source colour 0x80c0ff20 (alpha 0x80).
  const uint32_t dst = 0xff406080, src = 0x80c0ff20;
  // The source alpha 0x80 as a fraction, about 0.502; it is the SRCALPHA factor, and 1 - a is the
  // INVSRCALPHA factor.
  const float a = 128.0f / 255.0f;
  // Reference blend of one channel in 0..1: s and d are the source and destination values, sf and
  // df their factors. MIN and MAX ignore the factors, as the Direct3D operations do.
  auto mix = [](float s, float d, float sf, float df, int op) {
    float r = op == D3DBLENDOP_ADD ? s * sf + d * df
              : op == D3DBLENDOP_SUBTRACT ? s * sf - d * df
              : op == D3DBLENDOP_REVSUBTRACT ? d * df - s * sf
              : op == D3DBLENDOP_MIN ? std::min(s, d) : std::max(s, d);
    // Clamps to 0..1 before scaling, as the frame buffer does. For example, SUBTRACT with ONE, ONE
    // on blue gives 0x20 - 0x80, which is below zero, so the result is 0.
    return int(std::lround(std::clamp(r, 0.0f, 1.0f) * 255.0f));
  };
  // sf and df are the numeric values that srcBlend and dstBlend stand for with this source. A df
  // of -1 marks a factor that is the source colour itself, which one number cannot hold.
  struct Case { DWORD op, srcBlend, dstBlend; float sf, df; };
  // Worked for the first case on blue: 32 * 0.502 + 128 * 0.498 is about 79.8, so 80 is expected.
  // REVSUBTRACT on blue gives 128 - 32 * 0.502, about 112.
  const Case cases[] = {
      {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, a, 1 - a},   // the library's mode 0
      {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE, a, 1},               // mode 1
      {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE, a, 1},       // mode 2
      {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE, 1, 1},                    // mode 3
      {D3DBLENDOP_SUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE, 1, 1},
      {D3DBLENDOP_MIN, D3DBLEND_ONE, D3DBLEND_ONE, 1, 1},
      {D3DBLENDOP_MAX, D3DBLEND_ONE, D3DBLEND_ONE, 1, 1},
      {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, 0, -1},
  };
  // Frame clears to dst on every pass, so each case blends onto the same destination. The render
  // states carry over between cases, but each case sets every state it depends on.
  for (const Case& c : cases) {
    auto px = Frame([&] {
      // Texture alpha times diffuse alpha, as the library's default states set it.
      dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      dev->SetRenderState(D3DRS_BLENDOP, c.op);
      dev->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
      dev->SetRenderState(D3DRS_DESTBLEND, c.dstBlend);
      Quad(0, 0, 64, 64, src);
    }, dst);
    // The centre lies far from the quad's edges, so coverage cannot affect the result.
    uint32_t got = At(px, 32, 32);
    // Only blue, green and red are compared. At forces alpha to 0xff, so the blended alpha is
    // never compared.
    for (int shift : {0, 8, 16}) {
      float s = Ch(src, shift) / 255.0f, d = Ch(dst, shift) / 255.0f;
      // For the SRCCOLOR case the destination factor is the source channel, so the blend becomes
      // ADD with factors 0 and s, giving d * s. On blue that is 128 * 32 / 255, about 16.
      int want = c.df < 0 ? mix(s, d, 0, s, D3DBLENDOP_ADD) : mix(s, d, c.sf, c.df, int(c.op));
      EXPECT_NEAR(Ch(got, shift), want, 2) << "op " << c.op << " src " << c.srcBlend << " dst " << c.dstBlend
                                           << " channel " << shift;
    }
  }
}

TEST_F(GLDevice, StencilOperationsIncludingWrapAround) {
  // Each case: clear the stencil to `start`, draw once with the op, then
  // draw green only where the stencil equals `expect`.
  struct Case { DWORD op; DWORD start; DWORD expect; };
  // Worked values: INCR wraps 255 to 0 and DECR wraps 0 to 255, while the SAT forms stop at the
  // ends. REPLACE writes the reference 42, and INVERT flips every bit, turning 0x0f into 0xf0.
  const Case cases[] = {{D3DSTENCILOP_INCR, 255, 0},     {D3DSTENCILOP_DECR, 0, 255},   {D3DSTENCILOP_INCRSAT, 255, 255},
                        {D3DSTENCILOP_DECRSAT, 0, 0},    {D3DSTENCILOP_INCR, 7, 8},     {D3DSTENCILOP_REPLACE, 0, 42},
                        {D3DSTENCILOP_ZERO, 9, 0},       {D3DSTENCILOP_INVERT, 0x0f, 0xf0}, {D3DSTENCILOP_KEEP, 5, 5}};
  for (const Case& c : cases) {
    // Frame is not used here because it clears only colour and depth, while the stencil must start
    // at c.start.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xff000000, 1.0f, c.start);
    dev->BeginScene();
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILPASS, c.op);
    dev->SetRenderState(D3DRS_STENCILREF, 42);
    // With colour writes off, the first quad changes only the stencil; otherwise its white would
    // show.
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(0, 0, 32, 64, 0xffffffff);   // left half only
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
    // In the second pass the stencil is only tested, never changed, so green lands only where the
    // stored value equals expect.
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILREF, c.expect);
    Quad(0, 0, 64, 64, 0xff00ff00);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    dev->EndScene();
    auto px = Present();
    // (10, 10) is in the left half, which the op touched.
    EXPECT_EQ(At(px, 10, 10), 0xff00ff00u) << "op " << c.op << " from " << c.start;
    // The right half kept the start value.
    EXPECT_EQ(At(px, 50, 10) == 0xff00ff00u, c.start == c.expect) << "op " << c.op;
  }
}

TEST_F(GLDevice, AlphaTestComparesEightBitAlpha) {
  struct Case { DWORD func, ref; bool drawn; };
  // The diffuse alpha is 0x80 in every case, so each reference sits at the boundary: 0x80 >= 0x80
  // passes, 0x80 > 0x80 fails and 0x80 < 0x81 passes. Alpha or a reference scaled one step
  // differently would flip one of these results.
  for (Case c : {Case{D3DCMP_GREATEREQUAL, 0x80, true}, Case{D3DCMP_GREATER, 0x80, false},
                 Case{D3DCMP_LESS, 0x81, true}, Case{D3DCMP_EQUAL, 0x80, true}, Case{D3DCMP_NEVER, 0, false}}) {
    auto px = Frame([&] {
      // SELECTARG2 with DIFFUSE makes the pixel's alpha the vertex alpha alone, so no texture
      // enters the comparison.
      dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
      dev->SetRenderState(D3DRS_ALPHAFUNC, c.func);
      dev->SetRenderState(D3DRS_ALPHAREF, c.ref);
      Quad(0, 0, 64, 64, 0x80ff0000);
    });
    // A rejected pixel stays at Frame's default black clear, so it is never pure red.
    EXPECT_EQ(At(px, 32, 32) == 0xffff0000u, c.drawn) << "func " << c.func << " ref " << c.ref;
  }
}

// A camera at the origin looking down +z, 90 degree field of view.
class GLDevice3D : public GLDevice {
 protected:
  // World and view are identity, so positions go straight into the projection. With a 90-degree
  // field of view and aspect 1, depth 5 spans x from -5 to 5 across 64 pixels, which is 6.4 pixels
  // per unit; x = 3 therefore lands near pixel 51.
  void SetUp() override {
    GLDevice::SetUp();
    D3DXMATRIX id, proj;
    D3DXMatrixIdentity(&id);
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    dev->SetTransform(D3DTS_WORLD, &id);
    dev->SetTransform(D3DTS_VIEW, &id);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
  }
  // A quad at depth z facing the camera, half-size s, centred on x = cx.
  // Lighting is per vertex, so small quads show the light at their centre.
  void Wall(float z, float s, D3DCOLOR c, float cx = 0.0f) {
    // The corners go top-left, top-right, bottom-right, bottom-left. That is clockwise on screen,
    // which the default counterclockwise culling keeps. The normals point back at the camera along
    // -z.
    V3D v[4] = {{cx - s, s, z, 0, 0, -1, c, 0, 0, 0}, {cx + s, s, z, 0, 0, -1, c, 0, 1, 0},
                {cx + s, -s, z, 0, 0, -1, c, 0, 1, 1}, {cx - s, -s, z, 0, 0, -1, c, 0, 0, 1}};
    dev->SetFVF(kFVF3D);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V3D)), D3D_OK);
  }
  // Diffuse comes from the material rather than the vertex colour. The white ambient material
  // passes D3DRS_AMBIENT through unchanged, and specular and emissive stay zero.
  void WhiteMaterial() {
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    m.Ambient = {1, 1, 1, 1};
    dev->SetMaterial(&m);
    dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
  }
};

TEST_F(GLDevice3D, FogMixesTowardsTheFogColour) {
  // Linear fog from 0 to 10 at depth 5: half fog.
  for (DWORD table : {0u, 1u}) {
    auto px = Frame([&] {
      dev->SetRenderState(D3DRS_LIGHTING, FALSE);
      dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
      dev->SetRenderState(D3DRS_FOGCOLOR, 0xffff0000);
      // table 0 selects per-vertex fog and table 1 per-pixel table fog; both must give the same
      // mix.
      dev->SetRenderState(table ? D3DRS_FOGTABLEMODE : D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
      // The linear factor is (end - depth) / (end - start) = (10 - 5) / 10 = 0.5 of the object
      // colour. White mixed half and half with red gives red 0xff and green and blue about 0x80,
      // which is the expected 0xffff8080.
      float start = 0.0f, end = 10.0f;
      DWORD ds, de;
      // FOGSTART and FOGEND take a float's bits inside a DWORD, so the values are copied bit for
      // bit rather than converted.
      std::memcpy(&ds, &start, 4);
      std::memcpy(&de, &end, 4);
      dev->SetRenderState(D3DRS_FOGSTART, ds);
      dev->SetRenderState(D3DRS_FOGEND, de);
      Wall(5.0f, 1.0f, 0xffffffff);
    });
    EXPECT_TRUE(ColorNear(At(px, 32, 32), 0xffff8080, 3)) << (table ? "table fog" : "vertex fog");
  }
}

TEST_F(GLDevice3D, LightingByEachLightType) {
  // Each call draws both walls under light 0 with the white material. ambient defaults to 0, so
  // only the light contributes.
  auto lit = [&](const D3DLIGHT9& l, DWORD ambient = 0) {
    return Frame([&] {
      WhiteMaterial();
      dev->SetRenderState(D3DRS_AMBIENT, ambient);
      dev->SetLight(0, &l);
      dev->LightEnable(0, TRUE);
      Wall(5.0f, 0.5f, 0xffffffff);          // around pixel (32, 32)
      Wall(5.0f, 0.5f, 0xffffffff, 3.0f);    // around pixel (51, 32), 31 degrees off the axis
    });
  };
  D3DLIGHT9 dir{};
  dir.Type = D3DLIGHT_DIRECTIONAL;
  // A direction of +z against normals of -z gives N·L of 1, so the colour is the light's diffuse:
  // 0.5, 0.25 and 1.0 times 255 give 0x80, 0x40 and 0xff.
  dir.Diffuse = {0.5f, 0.25f, 1.0f, 1};
  dir.Direction = {0, 0, 1};
  auto px = lit(dir);
  EXPECT_TRUE(ColorNear(At(px, 32, 32), 0xff8040ff, 2));
  EXPECT_TRUE(ColorNear(At(px, 51, 32), 0xff8040ff, 2));   // a directional light is the same everywhere

  // Position stays at the origin, where the camera is.
  D3DLIGHT9 point{};
  point.Type = D3DLIGHT_POINT;
  point.Diffuse = {1, 1, 1, 1};
  point.Range = 100;
  // With Attenuation1 and Attenuation2 at zero, the attenuation is 1 / 2 at any distance.
  point.Attenuation0 = 2.0f;   // half strength
  px = lit(point);
  EXPECT_TRUE(ColorNear(At(px, 32, 32), 0xff808080, 3));
  // Per-vertex N·L on the side wall averages about 0.85, so its red is about 109 against 128 at
  // the centre.
  EXPECT_LT(Ch(At(px, 51, 32), 0), Ch(At(px, 32, 32), 0) - 10);   // slanting light off the axis

  point.Attenuation0 = 0.0f;   // all three 0: lit as attenuation 1
  px = lit(point);
  EXPECT_TRUE(ColorNear(At(px, 32, 32), 0xffffffff, 3));

  // Every vertex of the walls at depth 5 is farther than 4 from the light.
  point.Range = 4.0f;          // out of range: no light
  px = lit(point);
  EXPECT_TRUE(ColorNear(At(px, 32, 32), 0xff000000, 2));

  D3DLIGHT9 spot{};
  spot.Type = D3DLIGHT_SPOT;
  spot.Diffuse = {1, 1, 1, 1};
  spot.Range = 100;
  spot.Attenuation0 = 1.0f;
  spot.Direction = {0, 0, 1};
  // Theta and Phi are full cone angles, so the half-angles are 0.2 and 0.4 radians. The centre
  // wall's corners are about 0.14 radians off the axis, which is inside; the side wall, at about
  // 0.54 radians, is outside.
  spot.Theta = 0.4f;
  spot.Phi = 0.8f;
  spot.Falloff = 1.0f;
  px = lit(spot);
  EXPECT_TRUE(ColorNear(At(px, 32, 32), 0xffffffff, 3));   // inside the inner cone
  EXPECT_TRUE(ColorNear(At(px, 51, 32), 0xff000000, 2));   // outside the outer cone

  D3DLIGHT9 none{};
  none.Type = D3DLIGHT_DIRECTIONAL;
  none.Direction = {0, 0, 1};
  // This light's diffuse and specular are zero, so 0x40 ambient times the white material ambient
  // gives 0x404040.
  px = lit(none, 0x00404040);   // ambient only
  EXPECT_TRUE(ColorNear(At(px, 32, 32), 0xff404040, 2));
}

TEST_F(GLDevice3D, SpecularNeedsSpecularEnable) {
  // The material and the light have only specular parts, so the specular term is the only possible
  // colour. With SPECULARENABLE off, the wall must stay black.
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Specular = {1, 1, 1, 1};
  l.Direction = {0, 0, 1};
  for (BOOL on : {FALSE, TRUE}) {
    auto px = Frame([&] {
      D3DMATERIAL9 m{};
      m.Specular = {0, 1, 0, 1};
      m.Power = 10;
      dev->SetMaterial(&m);
      dev->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
      dev->SetRenderState(D3DRS_SPECULARENABLE, on);
      dev->SetLight(0, &l);
      dev->LightEnable(0, TRUE);
      Wall(5.0f, 0.5f, 0xffffffff);
    });
    EXPECT_TRUE(ColorNear(At(px, 32, 32), on ? 0xff00ff00 : 0xff000000, 6)) << "SPECULARENABLE " << on;
  }
}

TEST_F(GLDevice, TextureFromAPictureWithAColourKey) {
  // A 3 x 2 picture: magenta (the key), red, green / blue, magenta, white.
  std::vector<uint32_t> pic = {0xffff00ff, 0xffff0000, 0xff00ff00, 0xff0000ff, 0xffff00ff, 0xffffffff};
  std::string path = std::string(::testing::TempDir()) + "/colour_key.bmp";
  ASSERT_TRUE(D3DX_SavePixelsBMP(path.c_str(), pic, 3, 2));
  IDirect3DTexture9* tex = nullptr;
  D3DXIMAGE_INFO info{};
  // The last colour argument is the key: texels of exactly that colour become 0. D3DX_DEFAULT lets
  // the size come from the file, and the checks below pin both sizes.
  ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0, D3DFMT_A8R8G8B8,
                                         D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0xffff00ff, &info,
                                         nullptr, &tex),
            D3D_OK);
  EXPECT_EQ(info.Width, 3u);   // the picture's size ...
  EXPECT_EQ(info.Height, 2u);
  D3DSURFACE_DESC d;
  tex->GetLevelDesc(0, &d);
  EXPECT_EQ(d.Width, 4u);      // ... and the texture's, a power of two
  EXPECT_EQ(d.Height, 2u);
  // The full chain for 4 x 2 has three levels: 4 x 2, 2 x 1 and 1 x 1.
  EXPECT_EQ(tex->GetLevelCount(), 3u);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY);
  // Texel (0, 0) came from a key pixel.
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0], 0u);   // key: transparent black
  tex->UnlockRect(0);

  auto px = Frame([&] {
    dev->SetTexture(0, tex);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    // The texture spans 0..1 across 64 x 64 pixels, so each of its 4 columns covers 16 pixels and
    // each of its 2 rows covers 32. That puts (4, 4) in column 0, row 0; (20, 4) in column 1, row
    // 0; and (20, 40) in column 1, row 1.
    Quad(0, 0, 64, 64, 0xffffffff);
    dev->SetTexture(0, nullptr);
  }, 0xff202020);
  EXPECT_EQ(At(px, 4, 4), 0xff202020u);    // the key shows the background
  EXPECT_EQ(At(px, 20, 4), 0xffff0000u);
  EXPECT_EQ(At(px, 20, 40), 0xff202020u);  // the second key texel
  tex->Release();
  std::remove(path.c_str());
}

TEST_F(GLDevice, AntiAliasedFramesAreResolved) {
  // The single-sample device from SetUp is released before a 4-sample one is made, and Destroy
  // expects the last reference to go.
  Destroy();
  Create(D3DMULTISAMPLE_4_SAMPLES, D3DFMT_D24S8);
  // The triangle covers the points with x + y <= 64, the top-left half of the frame.
  V2D tri[3] = {{0, 0, 0, 1, 0xffffffff, 0, 0}, {64, 0, 0, 1, 0xffffffff, 0, 0}, {0, 64, 0, 1, 0xffffffff, 0, 0}};
  auto px = Frame([&] {
    dev->SetFVF(kFVF2D);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V2D));
  });
  // (5, 5) lies deep inside the triangle and (60, 60) far outside it.
  EXPECT_EQ(At(px, 5, 5), 0xffffffffu);
  EXPECT_EQ(At(px, 60, 60), 0xff000000u);
  int partial = 0;   // pixels on the diagonal edge come out grey
  for (int x = 1; x < 64; x++) {
    // Pretransformed Direct3D 9 pixels have their centres at whole coordinates, so pixel (x, 64 -
    // x) is centred exactly on the edge x + y = 64 and about half its samples are covered. A value
    // between 20 and 235 counts as partial, and more than 20 of the 63 pixels must be partial.
    int v = Ch(At(px, x, 64 - x), 0);   // pixel centres on the edge
    if (v > 20 && v < 235) partial++;
  }
  EXPECT_GT(partial, 20);
}

TEST_F(GLDevice, ConsecutiveSmallDrawsBecomeOneDraw) {
  IDirect3DTexture9* tex = nullptr;
  // A real texture, so binding it differs from the null binding and ends the held batch.
  ASSERT_EQ(dev->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1, 0);
  dev->BeginScene();
  // The counter runs for the device's lifetime, so only differences from `before` are compared.
  uint64_t before = D3D9_GLDrawCount(dev);
  // Sixty-four one-pixel strips at x = i with green 4 * i: at x = 40 that is 160 (0xa0), and at x
  // = 63 it is 252 (0xfc).
  for (int i = 0; i < 64; i++) {
    // As the library draws every image: blend states set before and after each quad.
    dev->SetTexture(0, nullptr);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    Quad(float(i), 0, float(i + 1), 64, 0xff000000 | uint32_t(i * 4) << 8);
  }
  dev->SetTexture(0, tex);   // a real change draws what was held back
  EXPECT_EQ(D3D9_GLDrawCount(dev) - before, 1u);
  // This quad starts a second batch, which the following SetTexture change draws.
  Quad(0, 0, 1, 1, 0xffffffff);
  dev->SetTexture(0, nullptr);
  EXPECT_EQ(D3D9_GLDrawCount(dev) - before, 2u);
  dev->EndScene();
  auto px = Present();
  EXPECT_EQ(At(px, 40, 32), 0xff00a000u);   // every quad in its place, in order
  EXPECT_EQ(At(px, 63, 32), 0xff00fc00u);
  tex->Release();
}

TEST_F(GLDevice, RenderTargetTexturesKeepTheTopRowOnTop) {
  IDirect3DTexture9* rt = nullptr;
  ASSERT_EQ(dev->CreateTexture(32, 32, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr), D3D_OK);
  IDirect3DSurface9* rtSurface = nullptr;
  IDirect3DSurface9* back = nullptr;
  rt->GetSurfaceLevel(0, &rtSurface);
  // GetRenderTarget adds a reference, which is released at the end.
  dev->GetRenderTarget(0, &back);
  dev->BeginScene();
  // Set inside the scene; the Clear and the quad below go to the 32 x 32 texture.
  dev->SetRenderTarget(0, rtSurface);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1, 0);
  Quad(0, 0, 32, 8, 0xffff0000);   // red band at the top of the texture
  dev->SetRenderTarget(0, back);
  dev->SetTexture(0, rt);
  // The texture is stretched 2x, so screen rows 0..15 are red and the rest blue, which gives the
  // checks at (32, 4) and (32, 40).
  Quad(0, 0, 64, 64, 0xffffffff);
  dev->SetTexture(0, nullptr);
  dev->EndScene();
  auto px = Present();
  EXPECT_EQ(At(px, 32, 4), 0xffff0000u);
  EXPECT_EQ(At(px, 32, 40), 0xff0000ffu);

  // And read back into system memory the same way up.
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(dev->CreateOffscreenPlainSurface(32, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(dev->GetRenderTargetData(rtSurface, sys), D3D_OK);
  D3DLOCKED_RECT lr;
  sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0], 0xffff0000u);
  // Row 20 starts at 20 * Pitch bytes, below the 8 red rows. Pitch is in bytes, hence the
  // byte-pointer arithmetic.
  EXPECT_EQ(*reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + 20 * lr.Pitch), 0xff0000ffu);
  sys->UnlockRect();
  sys->Release();
  back->Release();
  rtSurface->Release();
  rt->Release();
}

TEST_F(GLDevice, TexturesFilledOnAnotherThreadAreUploadedAtFirstUse) {
  IDirect3DTexture9* tex = nullptr;
  // Created, locked and filled entirely on the other thread.
  std::thread loader([&] {
    // The background loader has no OpenGL context.
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    tex->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++) reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xff00c0c0;
    tex->UnlockRect(0);
  });
  // join completes the writes before the main thread binds tex.
  loader.join();
  // First use, on the thread that owns the device.
  auto px = Frame([&] { dev->SetTexture(0, tex); Quad(0, 0, 64, 64, 0xffffffff); dev->SetTexture(0, nullptr); });
  EXPECT_EQ(At(px, 10, 10), 0xff00c0c0u);
  // The last reference is dropped off the device's thread.
  std::thread releaser([&] { tex->Release(); });   // released there too
  releaser.join();
  // The result is not checked; this frame only has to complete.
  Frame([&] { Quad(0, 0, 8, 8, 0xffffffff); });    // the deferred delete runs here
}

TEST_F(GLDevice, StateBlocksCaptureAndApply) {
  IDirect3DStateBlock9* sb = nullptr;
  ASSERT_EQ(dev->BeginStateBlock(), D3D_OK);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_ALPHAREF, 8);
  // The block records only CULLMODE and ALPHAREF.
  ASSERT_EQ(dev->EndStateBlock(&sb), D3D_OK);
  DWORD v;
  dev->GetRenderState(D3DRS_CULLMODE, &v);
  // D3DCULL_CCW is the device default.
  EXPECT_EQ(v, DWORD(D3DCULL_CCW));   // recording does not apply
  sb->Apply();
  dev->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_NONE));
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  dev->SetRenderState(D3DRS_ALPHAREF, 99);
  // Capture copies the current values of the recorded states into the block: CW and 99.
  sb->Capture();   // only the recorded states
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  // LIGHTING is outside the block, so the Apply below must leave it FALSE.
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  sb->Apply();
  dev->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_CW));
  dev->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(v, 99u);
  dev->GetRenderState(D3DRS_LIGHTING, &v);
  EXPECT_EQ(v, DWORD(FALSE));
  sb->Release();
}

TEST_F(GLDevice, EffectProgramsDrawTheDevicesGeometry) {
  // Makes the device's GL context current, so the gl calls below create their objects in it.
  D3D9_MakeCurrent(dev);
  // Positions arrive in pixels, and kx_viewport holds the viewport x, y, width and height. With a
  // 64-wide viewport, x = 0 maps to -1 and x = 64 to +1. Then y is negated, and both axes shift by
  // 1 / size, which is half a pixel in clip space, where a pixel is 2 / 64 wide.
  const char* vs =
      "#version 330 core\nlayout(location=0) in vec4 a_pos; layout(location=5) in vec4 a_color;\n"
      "uniform vec4 kx_viewport; out vec4 c;\n"
      "void main(){ vec2 ndc = vec2((a_pos.x - kx_viewport.x) / kx_viewport.z * 2.0 - 1.0,\n"
      "                             1.0 - (a_pos.y - kx_viewport.y) / kx_viewport.w * 2.0);\n"
      "  vec4 p = vec4(ndc, 0.0, 1.0);\n"
      "  p.y = -p.y; p.xy += vec2(1.0 / kx_viewport.z, 1.0 / kx_viewport.w) * p.w;\n"
      "  gl_Position = p; c = a_color.bgra; }\n";   // swaps red and blue: visibly not the fixed pipeline
  const char* fs = "#version 330 core\nin vec4 c; out vec4 o; void main(){ o = c; }\n";
  auto compile = [](GLenum type, const char* src) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    return s;
  };
  GLuint prog = glCreateProgram();
  glAttachShader(prog, compile(GL_VERTEX_SHADER, vs));
  glAttachShader(prog, compile(GL_FRAGMENT_SHADER, fs));
  glLinkProgram(prog);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  // A failed link ends the test before any drawing.
  ASSERT_TRUE(ok);
  auto px = Frame([&] {
    // The program applies to the first quad only; the second quad uses the fixed pipeline with the
    // same red.
    D3D9_SetUserProgram(dev, prog);
    Quad(0, 0, 32, 64, 0xffff0000);
    D3D9_SetUserProgram(dev, 0);
    Quad(32, 0, 64, 64, 0xffff0000);
  });
  // The .bgra swizzle turns red 0xffff0000 into blue.
  EXPECT_EQ(At(px, 10, 10), 0xff0000ffu);   // the program's colour
  // (31, 63) is the quad's bottom-right pixel, so the half-pixel shift covers the same pixels as
  // the fixed pipeline.
  EXPECT_EQ(At(px, 31, 63), 0xff0000ffu);   // covering the same pixels as the fixed pipeline
  EXPECT_EQ(At(px, 50, 10), 0xffff0000u);   // and the fixed pipeline afterwards
  // Makes the device's context current again, so the delete reaches the context that holds prog.
  D3D9_MakeCurrent(dev);
  glDeleteProgram(prog);
}

TEST_F(GLDevice, TheBackBufferSavedAfterPresentIsThePresentedFrame) {
  // The frame capture saves the back buffer right after Present.
  for (D3DCOLOR c : {0xff00ff00u, 0xff0000ffu}) {
    // The clear is dark red, and the quad covers the top-left 32 x 32 pixels.
    Frame([&] { Quad(0, 0, 32, 32, c); }, 0xff400000);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    std::string path = std::string(::testing::TempDir()) + "/back.bmp";
    ASSERT_EQ(D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, back, nullptr, nullptr), D3D_OK);
    back->Release();
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // A 64 KiB buffer: 64 x 64 pixels at 4 bytes is 16384 bytes plus the header. resize trims the
    // buffer to the bytes actually read.
    std::vector<uint8_t> bytes(1 << 16);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    ASSERT_TRUE(D3DX_DecodePicture(bytes.data(), bytes.size(), px, w, h, nullptr));
    ASSERT_EQ(w, 64u);
    EXPECT_EQ(px[5 * 64 + 5], c);             // this frame's quad, top left
    EXPECT_EQ(px[50 * 64 + 50], 0xff400000u);
    std::remove(path.c_str());
  }
}

TEST_F(GLDevice3D, CameraSpaceNormalsThroughATextureMatrix) {
  // Stage 1 reads a 2 x 1 texture (red | green) at u = 0.5 + 0.25 * normal.z.
  IDirect3DTexture9* ramp = nullptr;
  ASSERT_EQ(dev->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ramp, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ramp->LockRect(0, &lr, nullptr, 0);
  static_cast<uint32_t*>(lr.pBits)[0] = 0xffff0000;
  static_cast<uint32_t*>(lr.pBits)[1] = 0xff00ff00;
  ramp->UnlockRect(0);
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  // Texture coordinates are a row vector times m: u = nx * _11 + ny * _21 + nz * _31 + _41. With
  // the diagonal zeroed, this leaves u = 0.25 * nz + 0.5 and v = 0.5.
  m._11 = m._22 = m._33 = 0;
  m._31 = 0.25f;   // u += 0.25 * nz
  // The front normal, z = -1, gives u = 0.25, the centre of texel 0 (red). The back normal, z =
  // +1, gives u = 0.75, texel 1 (green).
  m._41 = 0.5f;
  m._42 = 0.5f;
  auto px = Frame([&] {
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    // Culling is off, so both quads draw whatever their winding.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetTexture(1, ramp);
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Stage 1 takes the camera-space normal instead of stored coordinates. World and view are
    // identity, so that is the normal as given.
    dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    // COUNT2 passes only u and v on to the sampler.
    dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    dev->SetTransform(D3DTS_TEXTURE1, &m);
    Wall(5.0f, 1.0f, 0xffffffff);            // normal (0, 0, -1): red
    // Spans x 2..4 at depth 5, about pixels 45 to 58, so (50, 32) falls inside.
    V3D back[4] = {{2, 1, 5, 0, 0, 1, 0xffffffff, 0, 0, 0}, {4, 1, 5, 0, 0, 1, 0xffffffff, 0, 0, 0},
                   {4, -1, 5, 0, 0, 1, 0xffffffff, 0, 0, 0}, {2, -1, 5, 0, 0, 1, 0xffffffff, 0, 0, 0}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, back, sizeof(V3D));   // normal (0, 0, 1): green
    dev->SetTexture(1, nullptr);
  });
  EXPECT_EQ(At(px, 32, 32), 0xffff0000u);
  EXPECT_EQ(At(px, 50, 32), 0xff00ff00u);
  ramp->Release();
}

TEST_F(GLDevice3D, EveryVertexSourceAndPrimitiveType) {
  struct VRhw { float x, y, z, rhw; DWORD c; };                      // FVF 0x44
  struct V152 { float x, y, z, nx, ny, nz; DWORD c; float u, v; };  // FVF 0x152
  struct V1158 { float x, y, z, w; BYTE idx[4]; float nx, ny, nz; DWORD c; float u, v; };   // FVF 0x1158
  struct VDecl { float x, y, z; DWORD c; float tx, ty, tz; };
  // Makes a managed vertex buffer of `bytes` and fills it once from data.
  auto vb = [&](const void* data, UINT bytes, DWORD fvf) {
    IDirect3DVertexBuffer9* b = nullptr;
    EXPECT_EQ(dev->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &b, nullptr), D3D_OK);
    void* p = nullptr;
    b->Lock(0, 0, &p, 0);
    std::memcpy(p, data, bytes);
    b->Unlock();
    return b;
  };
  const VRhw strip[4] = {{0, 0, 0, 1, 0xffff0000}, {16, 0, 0, 1, 0xffff0000}, {0, 16, 0, 1, 0xffff0000}, {16, 16, 0, 1, 0xffff0000}};
  // quad[0] is never drawn: with base vertex 1, index 0 means quad[1].
  const VRhw quad[5] = {{0, 0, 0, 1, 0}, {16, 48, 0, 1, 0xff00ff00}, {32, 48, 0, 1, 0xff00ff00}, {32, 64, 0, 1, 0xff00ff00}, {16, 64, 0, 1, 0xff00ff00}};
  const WORD quadIdx[6] = {0, 1, 2, 0, 2, 3};   // drawn with base vertex 1
  const float s = 0.5f;
  // Centred on x = -3 at depth 5, around pixel 13.
  const V152 fan[4] = {{-3 - s, s, 5, 0, 0, -1, 0xffffff00, 0, 0}, {-3 + s, s, 5, 0, 0, -1, 0xffffff00, 0, 0},
                       {-3 + s, -s, 5, 0, 0, -1, 0xffffff00, 0, 0}, {-3 - s, -s, 5, 0, 0, -1, 0xffffff00, 0, 0}};
  const VDecl decl[4] = {{-s, s, 5, 0xff00ffff, 1, 0, 0}, {s, s, 5, 0xff00ffff, 1, 0, 0}, {s, -s, 5, 0xff00ffff, 1, 0, 0},
                         {-s, -s, 5, 0xff00ffff, 1, 0, 0}};
  // w is the weight the 1WEIGHTS blend gives the first world matrix. At 0 the second matrix alone
  // places the vertex, moving x from -0.5..0.5 to 2.5..3.5, around pixel 51.
  const V1158 blended[4] = {{-s, s, 5, 0, {0}, 0, 0, -1, 0xffff00ff, 0, 0}, {s, s, 5, 0, {0}, 0, 0, -1, 0xffff00ff, 0, 0},
                            {s, -s, 5, 0, {0}, 0, 0, -1, 0xffff00ff, 0, 0}, {-s, -s, 5, 0, {0}, 0, 0, -1, 0xffff00ff, 0, 0}};
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                                        {0, 16, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
                                        D3DDECL_END()};
  IDirect3DVertexBuffer9* vbStrip = vb(strip, sizeof strip, 0x44);
  IDirect3DVertexBuffer9* vbQuad = vb(quad, sizeof quad, 0x44);
  IDirect3DVertexBuffer9* vbFan = vb(fan, sizeof fan, 0x152);
  // Created with FVF 0; its layout comes from the declaration instead.
  IDirect3DVertexBuffer9* vbDecl = vb(decl, sizeof decl, 0);
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(dev->CreateIndexBuffer(sizeof quadIdx, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  void* p = nullptr;
  ib->Lock(0, 0, &p, 0);
  std::memcpy(p, quadIdx, sizeof quadIdx);
  ib->Unlock();
  IDirect3DVertexDeclaration9* vdecl = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &vdecl), D3D_OK);

  auto px = Frame([&] {
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetFVF(0x44);
    dev->SetStreamSource(0, vbStrip, 0, sizeof(VRhw));
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    dev->SetStreamSource(0, vbQuad, 0, sizeof(VRhw));
    dev->SetIndices(ib);
    // Base vertex 1, minimum index 0, 4 vertices, start index 0 and two triangles: quad[1..4]
    // covers x 16..32 and y 48..64, so (24, 56) is green.
    EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), D3D_OK);
    VRhw point = {40, 4, 0, 1, 0xffffffff};
    // A one-pixel point, so the pixel to its right stays black.
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof point), D3D_OK);
    VRhw line[2] = {{34, 10, 0, 1, 0xff0000ff}, {60, 10, 0, 1, 0xff0000ff}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(VRhw)), D3D_OK);
    dev->SetFVF(0x152);
    dev->SetStreamSource(0, vbFan, 0, sizeof(V152));
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    // The declaration replaces FVF 0x152, and the SetFVF below replaces the declaration in turn.
    dev->SetVertexDeclaration(vdecl);
    dev->SetStreamSource(0, vbDecl, 0, sizeof(VDecl));
    EXPECT_EQ(dev->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    // Two world matrices, weight 0 on the first: the second (moved 3 to the right) places it.
    D3DXMATRIX right;
    D3DXMatrixTranslation(&right, 3, 0, 0);
    dev->SetTransform(D3DTS_WORLDMATRIX(1), &right);
    dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
    dev->SetFVF(0x1158);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, blended, sizeof(V1158)), D3D_OK);
    dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
    // Unbinds the stream and the indices before the buffers are released after the frame.
    dev->SetStreamSource(0, nullptr, 0, 0);
    dev->SetIndices(nullptr);
  });
  EXPECT_EQ(At(px, 8, 8), 0xffff0000u);     // strip from a vertex buffer
  EXPECT_EQ(At(px, 24, 56), 0xff00ff00u);   // indexed, base vertex 1
  EXPECT_EQ(At(px, 40, 4), 0xffffffffu);    // a point on its pixel
  EXPECT_EQ(At(px, 41, 4), 0xff000000u);
  EXPECT_EQ(At(px, 45, 10), 0xff0000ffu);   // a line
  EXPECT_EQ(At(px, 13, 32), 0xffffff00u);   // FVF 0x152 fan
  EXPECT_EQ(At(px, 32, 32), 0xff00ffffu);   // a declaration (its tangent unused)
  EXPECT_EQ(At(px, 51, 32), 0xffff00ffu);   // FVF 0x1158, blended onto the second matrix
  vdecl->Release();
  ib->Release();
  for (auto* b : {vbStrip, vbQuad, vbFan, vbDecl}) b->Release();
}

TEST_F(GLDevice3D, MaterialSourcesAndNormalizedNormals) {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {0.5f, 0.5f, 0.5f, 1};
  l.Direction = {0, 0, 1};
  // source picks where the diffuse colour comes from, normalLength scales the normal, and
  // normalize sets NORMALIZENORMALS.
  auto draw = [&](DWORD source, float normalLength, BOOL normalize) {
    return Frame([&] {
      D3DMATERIAL9 m{};
      m.Diffuse = {1, 0, 0, 1};   // red material
      dev->SetMaterial(&m);
      dev->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, source);
      dev->SetRenderState(D3DRS_NORMALIZENORMALS, normalize);
      dev->SetLight(0, &l);
      dev->LightEnable(0, TRUE);
      // The normal (0, 0, -normalLength) against light direction +z gives N·L equal to
      // normalLength unless normalised.
      const float s = 0.5f, n = -normalLength;
      V3D v[4] = {{-s, s, 5, 0, 0, n, 0xff00ff00, 0, 0, 0}, {s, s, 5, 0, 0, n, 0xff00ff00, 0, 0, 0},
                  {s, -s, 5, 0, 0, n, 0xff00ff00, 0, 0, 0}, {-s, -s, 5, 0, 0, n, 0xff00ff00, 0, 0, 0}};
      dev->SetFVF(kFVF3D);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(V3D));
    });
  };
  // The 0.5 light diffuse times the green vertex colour gives 0x80 green. In the third case, 2 *
  // 0.5 makes red reach 1.0, which is 0xff.
  EXPECT_TRUE(ColorNear(At(draw(D3DMCS_COLOR1, 1, FALSE), 32, 32), 0xff008000, 2));    // the vertex's green
  EXPECT_TRUE(ColorNear(At(draw(D3DMCS_MATERIAL, 1, FALSE), 32, 32), 0xff800000, 2));  // the material's red
  EXPECT_TRUE(ColorNear(At(draw(D3DMCS_MATERIAL, 2, FALSE), 32, 32), 0xffff0000, 2));  // a long normal lights twice
  EXPECT_TRUE(ColorNear(At(draw(D3DMCS_MATERIAL, 2, TRUE), 32, 32), 0xff800000, 2));   // unless normalised
}
