// Present shows the whole back buffer in the window's drawable, whatever its
// real size: a window manager that does not give full screen its size, or a
// HiDPI drawable, still sees the whole frame.
#include "gl_fixture.h"

#include <SDL.h>

namespace {

// Four quadrants of the back buffer in four colours.
void Quadrants(IDirect3DDevice9* dev, UINT w, UINT h) {
  const D3DCOLOR colours[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
  for (int q = 0; q < 4; ++q) {
    const LONG x = q % 2 ? LONG(w / 2) : 0, y = q / 2 ? LONG(h / 2) : 0;
    D3DRECT r{x, y, x + LONG(w / 2), y + LONG(h / 2)};
    ASSERT_EQ(dev->Clear(1, &r, D3DCLEAR_TARGET, colours[q], 1.0f, 0), D3D_OK);
  }
}

}  // namespace

TEST_F(GLDevice, PresentStretchesTheFrameToTheDrawablesRealSize) {
  // The window (and its drawable) is 128 x 96; back buffers of other sizes
  // come from Reset, as after a mode change the window manager ignored.
  Destroy();
  Create(D3DMULTISAMPLE_NONE, D3DFMT_D24S8, 128, 96);
  D3D9_KeepWindowPixels(dev, true);
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(D3D9_DeviceWindow(dev), &dw, &dh);
  ASSERT_EQ(dw, 128);
  ASSERT_EQ(dh, 96);
  for (UINT bw : {64u, 256u}) {   // a larger drawable than the frame, then a smaller one
    SCOPED_TRACE(bw);
    D3DPRESENT_PARAMETERS p = pp;
    p.BackBufferWidth = bw;
    p.BackBufferHeight = bw * 3 / 4;
    ASSERT_EQ(dev->Reset(&p), D3D_OK);
    Quadrants(dev, p.BackBufferWidth, p.BackBufferHeight);
    ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_EQ(D3D9_ReadWindowPixels(dev, px, w, h), D3D_OK);
    ASSERT_EQ(w, 128);
    ASSERT_EQ(h, 96);
    // Each quadrant of the frame fills the same quadrant of the drawable.
    auto at = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)] | 0xff000000u; };
    EXPECT_EQ(at(2, 2), 0xffff0000u);
    EXPECT_EQ(at(125, 2), 0xff00ff00u);
    EXPECT_EQ(at(2, 93), 0xff0000ffu);
    EXPECT_EQ(at(125, 93), 0xffffffffu);
    EXPECT_EQ(at(60, 44), 0xffff0000u);
    EXPECT_EQ(at(67, 51), 0xffffffffu);
  }
}
