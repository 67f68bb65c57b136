// The recording device: what tests of the library read from it.
#include <gtest/gtest.h>

#include <cstring>

#include "d3d9/d3d9.h"

namespace {
// Pre-transformed vertex laid out for XYZRHW | DIFFUSE, 20 bytes.
struct V {
  float x, y, z, rhw;
  DWORD c;
};
}  // namespace

TEST(Recorder, KeepsEveryDrawWithItsVerticesAndState) {
  // The same order as RecorderDevice: turn recording on and reset its configuration before
  // creating the device.
  D3D9_UseRecorder(true);
  D3D9_RecorderConfigReset();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 32;
  pp.BackBufferHeight = 16;
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* dev = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  D3D9Recording* rec = D3D9_Recording(dev);
  ASSERT_NE(rec, nullptr);

  V tri[3] = {{0, 0, 0, 1, 0xffff0000}, {8, 0, 0, 1, 0xff00ff00}, {0, 8, 0, 1, 0xff0000ff}};
  // A draw before BeginScene is refused and, as the count of two below shows, not recorded.
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3DERR_INVALIDCALL);   // outside a scene
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff102030, 1.0f, 0);
  dev->BeginScene();
  dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
  EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
  const WORD idx[3] = {2, 1, 0};
  EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, idx, D3DFMT_INDEX16, tri, sizeof(V)), D3D_OK);
  const WORD bad[3] = {0, 1, 7};   // past the vertices given
  // An index of 7 with three vertices is refused and not recorded either.
  EXPECT_EQ(dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, bad, D3DFMT_INDEX16, tri, sizeof(V)), D3DERR_INVALIDCALL);
  dev->EndScene();
  dev->Present(nullptr, nullptr, nullptr, nullptr);

  ASSERT_EQ(rec->draws.size(), 2u);
  const D3D9RecordedDraw& d = rec->draws[0];
  EXPECT_EQ(d.type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(d.stride, sizeof(V));
  // Vertices are kept as the raw bytes passed in.
  ASSERT_EQ(d.vertices.size(), sizeof tri);
  EXPECT_EQ(std::memcmp(d.vertices.data(), tri, sizeof tri), 0);
  EXPECT_EQ(d.state.fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
  EXPECT_EQ(d.state.renderState[D3DRS_BLENDOP], DWORD(D3DBLENDOP_REVSUBTRACT));
  // 16-bit indices are stored widened to 32 bits.
  EXPECT_EQ(rec->draws[1].indices, (std::vector<uint32_t>{2, 1, 0}));
  ASSERT_EQ(rec->clears.size(), 1u);
  EXPECT_EQ(rec->clears[0].color, 0xff102030u);
  EXPECT_EQ(rec->presents, 1);
  // rec->state holds the device's current state after the frame, apart from each draw's own copy.
  EXPECT_EQ(rec->state->renderState[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));

  // Scripted answers.
  rec->presentResult = D3DERR_DEVICELOST;
  // presentResult scripts what the next Present returns.
  EXPECT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // Zero means this was the last reference to the device.
  EXPECT_EQ(dev->Release(), 0u);
  d3d->Release();
  // Turns recording off again for whatever runs next in the same program.
  D3D9_UseRecorder(false);
}
