// The Direct3D 9 conventions every picture depends on, checked on the
// OpenGL device pixel by pixel.
#include <cstring>
#include <thread>
#include <vector>

#include "gl_fixture.h"

TEST_F(GLDevice, PixelCentresAreOnIntegerCoordinates) {
  // Edges at half pixels: Direct3D 9 covers pixels 11..20 (centres 11.0..20.0);
  // without the half-pixel rule OpenGL would cover 10..19.
  auto px = Frame([&] { Quad(10.5f, 10.5f, 20.5f, 20.5f, 0xffff0000); }, 0xff204080);
  // Each pair checks the pixel just outside and then just inside one edge, in the order left,
  // right, top, bottom, so a one-pixel shift along either axis fails.
  EXPECT_TRUE(ColorNear(At(px, 10, 15), 0xff204080));
  EXPECT_TRUE(ColorNear(At(px, 11, 15), 0xffff0000));
  EXPECT_TRUE(ColorNear(At(px, 20, 15), 0xffff0000));
  EXPECT_TRUE(ColorNear(At(px, 21, 15), 0xff204080));
  EXPECT_TRUE(ColorNear(At(px, 15, 10), 0xff204080));
  EXPECT_TRUE(ColorNear(At(px, 15, 11), 0xffff0000));
  EXPECT_TRUE(ColorNear(At(px, 15, 20), 0xffff0000));
  EXPECT_TRUE(ColorNear(At(px, 15, 21), 0xff204080));
}

TEST_F(GLDevice, YGrowsDownwardsAndColoursAreBGRA) {
  // Red 0x11 sits in bits 16..23 and blue 0x33 in bits 0..7. If the channels were swapped the read
  // would be 0xff332211, so an exact EXPECT_EQ is used rather than ColorNear.
  auto px = Frame([&] { Quad(0, 0, 64, 8, 0xff112233); });
  EXPECT_EQ(At(px, 5, 2), 0xff112233u);   // the top rows, exactly these bytes
  // Row 60 is far below the 8-row quad. The quad lands on rows 0..7 only when y counts down from
  // the top; if y grew upwards, the colour would show up here instead.
  EXPECT_EQ(At(px, 5, 60), 0xff000000u);
}

TEST_F(GLDevice, DepthRunsFromZeroToOne) {
  // Only depth is cleared, to 0.5, so both quads are tested against the same value. The default
  // LESSEQUAL comparison keeps 0.25 and rejects 0.75.
  dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
  EXPECT_EQ(dev->BeginScene(), D3D_OK);
  Quad(0, 0, 32, 64, 0xff00ff00, 0.25f);   // in front of the cleared 0.5
  Quad(32, 0, 64, 64, 0xffff0000, 0.75f);  // behind it
  EXPECT_EQ(dev->EndScene(), D3D_OK);
  auto px = Present();
  EXPECT_TRUE(ColorNear(At(px, 10, 10), 0xff00ff00));
  // The right quad fails the depth test, so its area is expected to stay black.
  EXPECT_TRUE(ColorNear(At(px, 50, 10), 0xff000000));

  // A projected point at the near plane has depth 0, at the far plane 1.
  D3DXMATRIX proj;
  // This is a left-handed projection with a 90 degree field of view, aspect 1, near plane 1 and
  // far plane 100.
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  D3DXVECTOR3 nearP(0, 0, 1), farP(0, 0, 100), out;
  D3DXVec3TransformCoord(&out, &nearP, &proj);
  // The transformed depth is z' = far * (z - near) / ((far - near) * z). For z = 1 this gives 0,
  // and for z = 100 it gives 100 * 99 / (99 * 100) = 1.
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
  D3DXVec3TransformCoord(&out, &farP, &proj);
  EXPECT_NEAR(out.z, 1.0f, 1e-6f);
}

TEST_F(GLDevice, CounterClockwiseTrianglesAreCulledByDefault) {
  // Clockwise on screen (y down): kept. Counter-clockwise: culled.
  V2D cw[3] = {{2, 2, 0, 1, 0xffff0000, 0, 0}, {30, 2, 0, 1, 0xffff0000, 0, 0}, {2, 30, 0, 1, 0xffff0000, 0, 0}};
  // The vertices go down from (34,2) to (34,30) and then up-right to (62,2). With y pointing down,
  // that turns counter-clockwise on screen.
  V2D ccw[3] = {{34, 2, 0, 1, 0xff00ff00, 0, 0}, {34, 30, 0, 1, 0xff00ff00, 0, 0}, {62, 2, 0, 1, 0xff00ff00, 0, 0}};
  struct Case { DWORD cull; bool cwShown, ccwShown; };
  // Each case names a cull mode and says which of the two triangles should survive it.
  for (Case c : {Case{D3DCULL_CCW, true, false}, Case{D3DCULL_CW, false, true}, Case{D3DCULL_NONE, true, true}}) {
    auto px = Frame([&] {
      // The CCW case runs first and sets nothing, so it checks the device's own default rather
      // than an explicit setting.
      if (c.cull != D3DCULL_CCW) dev->SetRenderState(D3DRS_CULLMODE, c.cull);
      dev->SetFVF(kFVF2D);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(V2D));
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(V2D));
    });
    // (6,6) lies inside the left triangle and (38,6) inside the right one. Each pixel must match
    // its triangle's colour exactly when that triangle is expected to be shown, and must differ
    // from it when it is expected to be culled.
    EXPECT_EQ(At(px, 6, 6) == 0xffff0000u, c.cwShown) << "cull " << c.cull;
    EXPECT_EQ(At(px, 38, 6) == 0xff00ff00u, c.ccwShown) << "cull " << c.cull;
  }
}

TEST_F(GLDevice, FlatShadingTakesTheFirstVertex) {
  // Gouraud mixes the three colours; flat takes the first vertex's, for
  // lists and for both triangles of a strip.
  V2D tri[3] = {{0, 0, 0, 1, 0xffff0000, 0, 0}, {64, 0, 0, 1, 0xff00ff00, 0, 0}, {0, 64, 0, 1, 0xff0000ff, 0, 0}};
  auto smooth = Frame([&] {
    dev->SetFVF(kFVF2D);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V2D));
  });
  // At (20,20) the weights are about 24/64 red, 20/64 green and 20/64 blue, so the blended colour
  // cannot be pure red.
  EXPECT_NE(At(smooth, 20, 20), 0xffff0000u);
  auto flat = Frame([&] {
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    dev->SetFVF(kFVF2D);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V2D));
  });
  EXPECT_EQ(At(flat, 20, 20), 0xffff0000u);
  // (2,50) lies near the blue vertex, about 50/64 blue under Gouraud shading, yet flat shading
  // must still give the first vertex's red.
  EXPECT_EQ(At(flat, 2, 50), 0xffff0000u);

  V2D strip[4] = {{0, 0, 0, 1, 0xffff0000, 0, 0}, {64, 0, 0, 1, 0xff00ff00, 0, 0},
                  {0, 64, 0, 1, 0xff0000ff, 0, 0}, {64, 64, 0, 1, 0xffffffff, 0, 0}};
  // The second strip triangle is checked against vertex 1. It must be neither vertex 3's white nor
  // the last vertex, which is OpenGL's default provoking vertex.
  auto px = Frame([&] {
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // Culling is switched off so that both strip triangles are drawn whatever their on-screen
    // winding.
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetFVF(kFVF2D);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(V2D));
  });
  EXPECT_EQ(At(px, 10, 10), 0xffff0000u);   // triangle (0, 1, 2)
  EXPECT_EQ(At(px, 54, 54), 0xff00ff00u);   // triangle (1, 2, 3) starts at vertex 1
}

TEST_F(GLDevice, NoTextureReadsWhiteAndTexturesSampleNearestForFilterNone) {
  // No texture is bound in this frame, so the diffuse colour must come through with its exact
  // bytes.
  auto plain = Frame([&] { Quad(0, 0, 64, 64, 0xff40c080); });
  EXPECT_EQ(At(plain, 32, 32), 0xff40c080u);   // MODULATE with white

  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const uint32_t texels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
  // Each 8-byte row of two texels is copied to its own row offset, because Pitch may be larger
  // than 8. The texture ends up with red and green on top, blue and white below.
  for (int y = 0; y < 2; y++) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, texels + y * 2, 8);
  tex->UnlockRect(0);
  auto nearest = Frame([&] {
    dev->SetTexture(0, tex);
    // NONE is expected to behave like point sampling here. The 64-pixel quad stretches each of the
    // 2x2 texels over a 32x32 block.
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE);
    Quad(0, 0, 64, 64, 0xffffffff);
  });
  EXPECT_EQ(At(nearest, 31, 31), 0xffff0000u);   // top left texel, up to the middle
  EXPECT_EQ(At(nearest, 32, 31), 0xff00ff00u);
  EXPECT_EQ(At(nearest, 31, 32), 0xff0000ffu);
  EXPECT_EQ(At(nearest, 63, 63), 0xffffffffu);
  // Linear filtering of the same quad must blend texels near the centre. That shows the nearest
  // result above did not come from filtering by chance.
  auto linear = Frame([&] {
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Quad(0, 0, 64, 64, 0xffffffff);
  });
  EXPECT_NE(At(linear, 31, 31), 0xffff0000u);   // mixed near the middle
  // The texture is unbound before it is released, so later frames draw without it.
  dev->SetTexture(0, nullptr);
  tex->Release();
}

// A picture drawn at integer positions samples every pixel exactly on a texel
// corner (u = k / width). Direct3D resolves the corner to the texel right and
// below, at u = 0 too, where a hair less would wrap to the far edge. A frame
// of the library's size with many quads in one merged draw, as images are
// drawn: that is where a rasterizer's interpolation strays.
TEST_F(GLDevice, PointSamplingOnTexelCornersTakesTheTexelRightAndBelow) {
  // The device is recreated at 1280x720 without multisampling, so that quads can sit far from the
  // origin.
  Destroy();
  Create(D3DMULTISAMPLE_NONE, D3DFMT_D24S8, 1280, 720);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  // Every texel gets a distinct colour built from x, y and x^y. For example, texel(1,2) is red
  // 100, green 160, blue 150, so a pixel showing a neighbouring texel is caught.
  auto texel = [](int x, int y) { return 0xff000000u | uint32_t(40 + x * 60) << 16 | uint32_t(40 + y * 60) << 8 | uint32_t(x ^ y) * 50; };
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const uint32_t c = texel(x, y);
      std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
    }
  tex->UnlockRect(0);
  struct Placed {
    int x, y, scale;
  };
  // These fixed placements cover the origin, odd offsets, the centre and the bottom-right corner
  // (1276 + 4 = 1280, 716 + 4 = 720). Scales 2 and 3 magnify each texel into a block.
  std::vector<Placed> quads = {{0, 0, 1}, {13, 7, 1}, {641, 350, 1}, {1276, 716, 1}, {20, 30, 2}, {905, 611, 3}};
  // Forty more quads are spread over the frame. For example, i = 7 gives x = 1477 % 1270 = 207, y
  // = 679 and scale 2.
  for (int i = 1; i <= 40; i++) quads.push_back({(i * 211) % 1270, (i * 97) % 710, 1 + i % 2});
  // Both NONE and POINT must follow the same right-and-below rule.
  for (D3DTEXTUREFILTERTYPE filter : {D3DTEXF_NONE, D3DTEXF_POINT}) {
    auto px = Frame([&] {
      dev->SetTexture(0, tex);
      dev->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
      dev->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
      for (const Placed& q : quads) {
        // A side of 4 * scale pixels makes each texel exactly scale pixels wide, so pixel x maps
        // to texel x / scale.
        const float side = float(4 * q.scale);
        Quad(float(q.x), float(q.y), float(q.x) + side, float(q.y) + side, 0xffffffff);
      }
    });
    // Every pixel of every quad is compared exactly. ASSERT stops at the first mismatch, so a bad
    // frame reports one pixel instead of thousands.
    for (const Placed& q : quads)
      for (int y = 0; y < 4 * q.scale; y++)
        for (int x = 0; x < 4 * q.scale; x++)
          ASSERT_EQ(At(px, q.x + x, q.y + y), texel(x / q.scale, y / q.scale))
              << "filter " << filter << ", quad at " << q.x << "," << q.y << " scale " << q.scale << ", pixel " << x
              << "," << y;
  }
  dev->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(GLDevice, DefaultStatesAfterCreationAndReset) {
  struct S { D3DRENDERSTATETYPE rs; DWORD value; };
  // This table gives the expected value of each render state, read back both after creation and
  // after Reset.
  const S defaults[] = {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_FILLMODE, D3DFILL_SOLID}, {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
                        {D3DRS_ZWRITEENABLE, TRUE}, {D3DRS_ALPHATESTENABLE, FALSE}, {D3DRS_SRCBLEND, D3DBLEND_ONE},
                        {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_CULLMODE, D3DCULL_CCW}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS}, {D3DRS_ALPHABLENDENABLE, FALSE}, {D3DRS_LIGHTING, TRUE},
                        {D3DRS_STENCILMASK, 0xffffffff}, {D3DRS_COLORWRITEENABLE, 0xf}, {D3DRS_BLENDOP, D3DBLENDOP_ADD},
                        {D3DRS_TEXTUREFACTOR, 0xffffffff}, {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}};
  auto check = [&](const char* when) {
    for (const S& s : defaults) {
      // v starts at 0, so if the call leaves it unwritten it shows up as a mismatch rather than as
      // an arbitrary value.
      DWORD v = 0;
      dev->GetRenderState(s.rs, &v);
      EXPECT_EQ(v, s.value) << when << " state " << s.rs;
    }
    DWORD v;
    dev->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_MODULATE)) << when;
    dev->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_DISABLE)) << when;
    dev->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(v, DWORD(D3DTOP_SELECTARG1)) << when;
    // Each stage's TEXCOORDINDEX is expected to default to its own stage number, so stage 3 reads
    // 3.
    dev->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u) << when;
    dev->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
    EXPECT_EQ(v, DWORD(D3DTEXF_POINT)) << when;
    dev->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, DWORD(D3DTADDRESS_WRAP)) << when;
    D3DVIEWPORT9 vp;
    dev->GetViewport(&vp);
    // The default viewport must span the whole back buffer, with its depth range ending at 1.
    EXPECT_EQ(vp.Width, pp.BackBufferWidth) << when;
    EXPECT_EQ(vp.MaxZ, 1.0f) << when;
  };
  check("after creation");
  // Each call below moves one state away from its default, the viewport included. The second check
  // therefore proves that Reset restores them rather than leaving them as they were.
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  D3DVIEWPORT9 small{0, 0, 10, 10, 0, 1};
  dev->SetViewport(&small);
  ASSERT_EQ(dev->Reset(&pp), D3D_OK);
  check("after Reset");
}

TEST_F(GLDevice, ResetLosesDefaultPoolResourcesAndKeepsManagedOnes) {
  IDirect3DTexture9* managed = nullptr;
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(dev->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  // This render target lives in the default pool. While it stays alive, it is what makes the first
  // Reset fail.
  ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  managed->LockRect(0, &lr, nullptr, 0);
  *static_cast<uint32_t*>(lr.pBits) = 0xff336699;
  managed->UnlockRect(0);
  // The managed texture is drawn once before Reset, so the device has used it by the time Reset
  // runs.
  Frame([&] { dev->SetTexture(0, managed); Quad(0, 0, 8, 8, 0xffffffff); dev->SetTexture(0, nullptr); });

  // As on Windows: a default-pool resource left alive makes Reset fail,
  // and the device waits for a good Reset.
  EXPECT_EQ(dev->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Releasing the only default-pool resource lets the second Reset succeed.
  target->Release();
  ASSERT_EQ(dev->Reset(&pp), D3D_OK);
  EXPECT_EQ(dev->TestCooperativeLevel(), D3D_OK);

  auto px = Frame([&] { dev->SetTexture(0, managed); Quad(0, 0, 64, 64, 0xffffffff); dev->SetTexture(0, nullptr); });
  // The managed texel 0xff336699 still covers the quad after Reset, although the test never
  // refilled the texture.
  EXPECT_EQ(At(px, 32, 32), 0xff336699u);
  managed->Release();
}

TEST_F(GLDevice, ResizingResetChangesTheBackBuffer) {
  // The same pp struct carries the new 40x30 size into Reset.
  pp.BackBufferWidth = 40;
  pp.BackBufferHeight = 30;
  ASSERT_EQ(dev->Reset(&pp), D3D_OK);
  auto px = Frame([&] { Quad(0, 0, 40, 30, 0xff00ff00); });
  // The frame returns one value per pixel of the new size, 40 * 30 = 1200.
  ASSERT_EQ(px.size(), 40u * 30u);
  // Index 29 * 40 + 39 = 1199 is the bottom-right pixel. Alpha is forced to 0xff so that only the
  // colour channels are compared, and the quad must reach the new buffer's corner.
  EXPECT_EQ(px[29 * 40 + 39] | 0xff000000u, 0xff00ff00u);
}
