// Frames drawn straight in the window's framebuffer (rows from the bottom,
// clip origin at the upper left) must be the frames drawn in the device's own
// framebuffers, pixel for pixel, whatever the frame does: sub-viewports,
// scissor rectangles, cleared rectangles, culling both ways, depth and
// stencil, lines, points, filtered textures, and a copy of the back buffer in
// the middle of the frame (which moves the frame out of the window).
#include <cstring>

#include "gl_fixture.h"

namespace {

struct Tex3D {   // D3DFVF_XYZ | D3DFVF_DIFFUSE
  float x, y, z;
  D3DCOLOR c;
};

class WindowFrame : public GLDevice {
 protected:
  static constexpr UINT kW = 96, kH = 80;
  void SetUp() override { Start(D3DFMT_D24S8); }
  void Start(D3DFORMAT depth) {
    Create(D3DMULTISAMPLE_NONE, depth, kW, kH);
    // A 4 x 4 checker, bilinear-filtered and stretched: any row turned over shows.
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint32_t c = (x + y) % 2 ? 0xffff8000u : 0xff2040c0u + uint32_t(y * 0x30);
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
      }
    tex->UnlockRect(0);
  }
  void TearDown() override { Stop(); }
  void Stop() {
    if (tex) tex->Release();
    tex = nullptr;
    Destroy();
  }

  // Everything the frame draws; `midCopy` copies the back buffer into a
  // render target half-way and draws the copy back in.
  void Scene(bool midCopy) {
    const DWORD stencil = pp.AutoDepthStencilFormat == D3DFMT_D24S8 ? D3DCLEAR_STENCIL : 0;
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | stencil, 0xff101010, 1.0f, 0), D3D_OK);
    D3DRECT rects[2] = {{3, 5, 40, 17}, {50, 60, 95, 79}};
    ASSERT_EQ(dev->Clear(2, rects, D3DCLEAR_TARGET, 0xff804020, 1.0f, 0), D3D_OK);
    // Depth nearest in a band across the 3D triangles (drawn later): they
    // leave a gap there, whichever way the whole clear above was carried out.
    D3DRECT band{0, 36, LONG(kW), 42};
    ASSERT_EQ(dev->Clear(1, &band, D3DCLEAR_ZBUFFER, 0, 0.0f, 0), D3D_OK);
    ASSERT_EQ(dev->BeginScene(), D3D_OK);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);

    // A stretched texture in a sub-viewport.
    D3DVIEWPORT9 vp{7, 9, 60, 50, 0.0f, 1.0f};
    dev->SetViewport(&vp);
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Quad(8.5f, 10.25f, 50.0f, 47.0f, 0xffffffff);
    dev->SetTexture(0, nullptr);

    // 3D triangles, one each way round, culled clockwise, with depth.
    D3DVIEWPORT9 full{0, 0, kW, kH, 0.0f, 1.0f};
    dev->SetViewport(&full);
    D3DXMATRIX proj, view, world;
    D3DXMatrixPerspectiveFovLH(&proj, 1.0f, float(kW) / float(kH), 0.1f, 100.0f);
    D3DXMatrixIdentity(&view);
    D3DXMatrixIdentity(&world);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    const Tex3D tris[6] = {
        {-1.0f, 1.0f, 4.0f, 0xff00ff00}, {0.5f, 0.8f, 4.0f, 0xff00ff00}, {-0.5f, -1.0f, 4.0f, 0xff0000ff},   // clockwise
        {0.0f, 1.0f, 3.0f, 0xffff0000}, {0.0f, -1.0f, 3.0f, 0xffff0000}, {1.5f, 0.0f, 3.0f, 0xffffff00},    // the other way
    };
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tris, sizeof(Tex3D)), D3D_OK);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    const Tex3D behind[3] = {{-1.2f, -0.2f, 5.0f, 0xffff00ff}, {1.2f, -0.2f, 5.0f, 0xffff00ff}, {0.0f, -1.2f, 2.5f, 0xff00ffff}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, behind, sizeof(Tex3D)), D3D_OK);
    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);

    if (midCopy) {
      IDirect3DSurface9* back = nullptr;
      IDirect3DTexture9* copy = nullptr;
      IDirect3DSurface9* copySurface = nullptr;
      ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
      ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &copy, nullptr), D3D_OK);
      copy->GetSurfaceLevel(0, &copySurface);
      ASSERT_EQ(dev->StretchRect(back, nullptr, copySurface, nullptr, D3DTEXF_NONE), D3D_OK);
      EXPECT_FALSE(D3D9_DrawsInWindow(dev));
      // The copy, shrunk into the bottom-right corner.
      dev->SetTexture(0, copy);
      Quad(60.0f, 50.0f, 92.0f, 76.0f, 0xffffffff);
      dev->SetTexture(0, nullptr);
      copySurface->Release();
      copy->Release();
      back->Release();
    }

    // Stencil: a quad marks, a second draws only where marked (everywhere
    // when the depth surface has no stencil).
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILREF, 1);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(70.0f, 4.0f, 90.0f, 30.0f, 0xffffffff);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    Quad(60.0f, 20.0f, 95.0f, 40.0f, 0xff40ff40);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);

    // A scissored, blended quad, lines and points.
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    RECT sc{20, 30, 70, 55};
    dev->SetScissorRect(&sc);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    Quad(10.0f, 25.0f, 80.0f, 65.0f, 0x80ffffff);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    const V2D lines[4] = {{2, 70, 0, 1, 0xffffffff, 0, 0}, {45, 62, 0, 1, 0xffff0000, 0, 0},
                          {5, 2, 0, 1, 0xff00ffff, 0, 0}, {5, 40, 0, 1, 0xff00ffff, 0, 0}};
    dev->SetFVF(kFVF2D);
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_LINELIST, 2, lines, sizeof(V2D)), D3D_OK);
    dev->SetRenderState(D3DRS_POINTSIZE, 0x40400000);   // 3.0f
    const V2D points[2] = {{30, 72, 0, 1, 0xffffff00, 0, 0}, {88, 45, 0, 1, 0xffff00ff, 0, 0}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_POINTLIST, 2, points, sizeof(V2D)), D3D_OK);
    ASSERT_EQ(dev->EndScene(), D3D_OK);
  }

  std::vector<uint32_t> Draw(bool inWindow, bool midCopy) {
    D3D9_DrawInWindow(dev, inWindow);
    Present();   // the setting takes effect from the next frame
    EXPECT_EQ(D3D9_DrawsInWindow(dev), inWindow);
    Scene(midCopy);
    return Present();
  }

  IDirect3DTexture9* tex = nullptr;
};

}  // namespace

TEST_F(WindowFrame, DrawnInTheWindowOrInOurOwnFramebufferTheFrameIsTheSame) {
  for (D3DFORMAT depth : {D3DFMT_D24S8, D3DFMT_D24X8})
  for (bool midCopy : {false, true}) {
    SCOPED_TRACE(depth == D3DFMT_D24S8 ? "D24S8" : "D24X8");
    SCOPED_TRACE(midCopy ? "with a copy of the back buffer half-way" : "straight");
    if (pp.AutoDepthStencilFormat != depth) {
      Stop();
      Start(depth);
    }
    const std::vector<uint32_t> own = Draw(false, midCopy);
    const std::vector<uint32_t> window = Draw(true, midCopy);
    ASSERT_EQ(own.size(), window.size());
    size_t differ = 0, first = own.size();
    for (size_t i = 0; i < own.size(); ++i)
      if ((own[i] | 0xff000000u) != (window[i] | 0xff000000u) && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at x " << first % kW << " y " << first / kW;
    // The scene is not one colour: the comparison means something.
    EXPECT_NE(At(own, 20, 20), At(own, 80, 25));
    EXPECT_NE(At(own, 45, 34), At(own, 45, 38));   // a triangle, then the band of near depth
  }
}

TEST_F(WindowFrame, AFrameDrawnInTheWindowIsReadBackOnlyWhenKept) {
  D3D9_KeepPresentedFrames(dev, false);
  ASSERT_TRUE(D3D9_DrawsInWindow(dev));
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff336699, 1.0f, 0), D3D_OK);
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  EXPECT_EQ(D3D9_ReadPresentedFrame(dev, px, w, h), D3DERR_INVALIDCALL);
  D3D9_KeepPresentedFrames(dev, true);
  const std::vector<uint32_t> kept = Frame([] {}, 0xff336699);
  EXPECT_EQ(At(kept, 10, 70), 0xff336699u);
}

// Multisampled, the back buffer's storage is made by the first draw: frames
// that are only cleared show their clear colour, and a draw after a clear
// lands on it.
TEST_F(GLDevice, MultisampledFramesBeforeAnyDrawShowTheirClearColour) {
  Destroy();
  Create(D3DMULTISAMPLE_4_SAMPLES, D3DFMT_D24S8);
  EXPECT_FALSE(D3D9_DrawsInWindow(dev));
  const std::vector<uint32_t> cleared = Frame([] {}, 0xff336699);
  EXPECT_EQ(At(cleared, 5, 60), 0xff336699u);
  const std::vector<uint32_t> drawn = Frame([&] { Quad(10, 10, 30, 30, 0xffff0000); }, 0xff204060);
  EXPECT_EQ(At(drawn, 20, 20), 0xffff0000u);
  EXPECT_EQ(At(drawn, 5, 60), 0xff204060u);
  // A frame cleared but not drawn, read as a surface before Present.
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff102030, 1.0f, 0), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_EQ(D3D9_ReadSurfacePixels(back, px, w, h), D3D_OK);
  back->Release();
  EXPECT_EQ(px[size_t(40) * w + 40] | 0xff000000u, 0xff102030u);
}
