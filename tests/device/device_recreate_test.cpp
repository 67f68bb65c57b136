// A device re-created under the game (the settings dialog's OK releases the
// device and makes a new one) while the game still holds managed textures:
// they draw on the new device, and on the one after it, from their own
// pictures rather than from whatever OpenGL name the old context had.
// Also: a headless run that asks for the settings dialog finishes its frames.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kx.h"
#include "platform_d3d9/gl_fixture.h"
#include "support/presented_frame.h"

namespace {

IDirect3DDevice9* MakeDevice(IDirect3D9* d3d) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 16;
  pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* dev = nullptr;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  return dev;
}

IDirect3DTexture9* SolidTexture(IDirect3DDevice9* dev, D3DCOLOR c) {
  IDirect3DTexture9* t = nullptr;
  EXPECT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) static_cast<D3DCOLOR*>(lr.pBits)[y * lr.Pitch / 4 + x] = c;
  t->UnlockRect(0);
  return t;
}

// The colour at the middle of a frame that draws `t` over the whole target.
D3DCOLOR DrawWith(IDirect3DDevice9* dev, IDirect3DTexture9* t) {
  const V2D quad[4] = {{0, 0, 0, 1, 0xffffffff, 0, 0},
                       {16, 0, 0, 1, 0xffffffff, 1, 0},
                       {0, 16, 0, 1, 0xffffffff, 0, 1},
                       {16, 16, 0, 1, 0xffffffff, 1, 1}};
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
  dev->BeginScene();
  dev->SetFVF(kFVF2D);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetTexture(0, t);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V2D));
  dev->SetTexture(0, nullptr);
  dev->EndScene();
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  if (FAILED(PresentAndRead(dev, px, w, h)) || px.empty()) return 0;
  return px[8 * w + 8];
}

}  // namespace

TEST(DeviceRecreate, ManagedTexturesDrawOnEveryLaterDevice) {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  D3D9_UseRecorder(false);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  IDirect3DDevice9* first = MakeDevice(d3d);
  ASSERT_NE(first, nullptr);
  IDirect3DTexture9* red = SolidTexture(first, 0xffff0000);
  EXPECT_EQ(DrawWith(first, red), 0xffff0000u);
  first->Release();   // the game still holds the texture

  IDirect3DDevice9* second = MakeDevice(d3d);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(DrawWith(second, red), 0xffff0000u);
  IDirect3DDevice9* owner = nullptr;
  ASSERT_EQ(red->GetDevice(&owner), D3D_OK);   // it belongs to the new device now
  EXPECT_EQ(owner, second);
  owner->Release();
  second->Release();

  // A third device whose own textures take the first OpenGL names: the red
  // texture must not draw through a name of the dead context.
  IDirect3DDevice9* third = MakeDevice(d3d);
  ASSERT_NE(third, nullptr);
  IDirect3DTexture9* green = SolidTexture(third, 0xff00ff00);
  IDirect3DTexture9* blue = SolidTexture(third, 0xff0000ff);
  EXPECT_EQ(DrawWith(third, green), 0xff00ff00u);
  EXPECT_EQ(DrawWith(third, blue), 0xff0000ffu);
  EXPECT_EQ(DrawWith(third, red), 0xffff0000u);
  EXPECT_EQ(DrawWith(third, green), 0xff00ff00u);
  green->Release();
  blue->Release();
  red->Release();
  EXPECT_EQ(third->Release(), 0u);
  d3d->Release();
}

TEST(DeviceRecreate, HeadlessRunAskingForTheDialogFinishesItsFrames) {
  setenv("KX_HEADLESS", "1", 1);
  setenv("KX_FRAMES", "5", 1);
  setenv("KX_D3D", "record", 1);
  Headless_Reload();
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  const D3DPRESENT_PARAMETERS before = KX.d3dpp;
  static IDirect3DDevice9* device;
  static int sameDevice;
  device = KX.pd3dDevice;
  sameDevice = 0;
  KX.OnPresented = [](long) { sameDevice += KX.pd3dDevice == device ? 1 : 0; };
  PostMessageA(KX.MainWindow, WM_COMMAND, 40002, 0);
  KX.LibMainLoop();
  KX.OnPresented = nullptr;
  EXPECT_EQ(KX.FramesRendered, 5);
  EXPECT_EQ(KX.MainWindow, nullptr);   // closed by the frame count, not by the dialog
  bool logged = false;
  for (auto& l : KX.LogLines()) logged |= l.rfind("Direct3D Settings: ", 0) == 0;
  EXPECT_TRUE(logged);
  // The dialog answered Cancel: every frame ran on the device made at start.
  EXPECT_EQ(sameDevice, 5);
  EXPECT_EQ(before.BackBufferWidth, KX.d3dpp.BackBufferWidth);
  EXPECT_EQ(before.PresentationInterval, KX.d3dpp.PresentationInterval);
  EXPECT_EQ(before.Windowed, KX.d3dpp.Windowed);
}
