// Shared pieces of the renderer tests: the library started on the recorder
// or the OpenGL device, small models made in memory, and a frame driven
// through the renderer's own steps.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics2d/g2d_support.h"
#include "kx.h"

using namespace KX_Lib;

namespace r3d {

inline D3D9Recording* Rec() { return D3D9_Recording(KX.pd3dDevice); }

// A ready model slot holding `data`.
inline int Ready(const MODEL3_DATA& data) {
  int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  static_cast<MODEL3_DATA&>(*m) = data;
  m->loaded = 1;
  MODEL3_TEXSET* ts = KX.Model3_TexSet(h);
  ts->Resize(std::max<size_t>(1, data.textures.size()));
  ts->ready[0] = ts->ready[1] = 1;
  KX.Loader_Poll();
  return h;
}

inline void Corner(MODEL3_DATA& m, MODEL3_POLYGON& p, int k, Float3 pos, Float2 uv, Float3 n = {0, 0, -1}) {
  p.corners[k].position = int32_t(m.positions.size());
  p.corners[k].normal = int32_t(m.normals.size());
  p.corners[k].uv = int32_t(m.uvs.size());
  p.corners[k].color = 0;
  m.positions.push_back(pos);
  m.normals.push_back(n);
  m.uvs.push_back(uv);
  m.skin.push_back(SKIN_BIND{});
}

// A square of side 2s facing -z at depth z (clockwise from the front), on `material`.
inline void AddQuad(MODEL3_DATA& m, int material, float s = 1.0f, float z = 0.0f, float x = 0.0f) {
  MODEL3_POLYGON p;
  p.cornerCount = 4;
  p.material = material;
  p.normal[2] = -1;
  Corner(m, p, 0, {x - s, s, z}, {0, 0});
  Corner(m, p, 1, {x + s, s, z}, {1, 0});
  Corner(m, p, 2, {x + s, -s, z}, {1, 1});
  Corner(m, p, 3, {x - s, -s, z}, {0, 1});
  m.polygons.push_back(p);
}

inline void AddTriangle(MODEL3_DATA& m, int material, float s = 1.0f) {
  MODEL3_POLYGON p;
  p.cornerCount = 3;
  p.material = material;
  p.normal[2] = -1;
  Corner(m, p, 0, {-s, s, 0}, {0, 0});
  Corner(m, p, 1, {s, s, 0}, {1, 0});
  Corner(m, p, 2, {s, -s, 0}, {1, 1});
  m.polygons.push_back(p);
}

// A model of `materials` materials; material i holds quads[i] quads.
inline MODEL3_DATA Model(std::vector<int> quads) {
  MODEL3_DATA m;
  m.materials.assign(quads.size(), MODEL3_MATERIAL{});
  m.colors = {Float4{255, 255, 255, 255}};
  for (size_t i = 0; i < quads.size(); ++i)
    for (int q = 0; q < quads[i]; ++q) AddQuad(m, int(i), 1.0f, 0.0f, float(q) * 0.01f);
  Model3_SubMeshBuild(m, 65000);
  Model3_BoundsData(m);
  return m;
}

inline CHARA_OBJECT* Place(int model, int mode = -1) {
  CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
  KX.Chara_ModelSet(c, model);
  if (mode >= 0) KX.Chara_RenderModeSet(c, mode);
  return c;
}

// The renderer's part of one frame: poses (and path builds), lists, flush.
// Returns the draws it recorded.
inline std::vector<D3D9RecordedDraw> Frame() {
  D3D9Recording* rec = Rec();
  KX.Chara_PoseAll();
  KX.Render3D_BuildLists();
  const size_t before = rec ? rec->draws.size() : 0;
  KX.Render3D_Flush();
  if (!rec) return {};
  return std::vector<D3D9RecordedDraw>(rec->draws.begin() + std::ptrdiff_t(before), rec->draws.end());
}

inline std::vector<VERTEX3D> Vertices3D(const D3D9RecordedDraw& d) {
  std::vector<VERTEX3D> v(d.vertices.size() / sizeof(VERTEX3D));
  if (!v.empty()) std::memcpy(v.data(), d.vertices.data(), v.size() * sizeof(VERTEX3D));
  return v;
}

// A managed A8R8G8B8 texture filled by f(x, y) -> ARGB.
template <class F>
IDirect3DTexture9* Texture(int w, int h, F f) {
  IDirect3DTexture9* t = nullptr;
  if (FAILED(KX.pd3dDevice->CreateTexture(UINT(w), UINT(h), 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr)))
    return nullptr;
  D3DLOCKED_RECT lr{};
  t->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch))[x] = f(x, y);
  t->UnlockRect(0);
  return t;
}

// Puts a texture into slot `slot` of a model's texture set.
inline void SetTexture(int model, int slot, IDirect3DTexture9* t) {
  MODEL3_TEXSET* ts = KX.Model3_TexSet(model);
  if (ts->textures.size() <= size_t(slot)) ts->Resize(size_t(slot) + 1);
  ts->textures[size_t(slot)] = t;
}

// One presented frame read back.
struct Shot {
  std::vector<uint32_t> bgra;
  UINT w = 0, h = 0;
  int R(int x, int y) const { return int(bgra[size_t(y) * w + size_t(x)] >> 16 & 0xff); }
  int G(int x, int y) const { return int(bgra[size_t(y) * w + size_t(x)] >> 8 & 0xff); }
  int B(int x, int y) const { return int(bgra[size_t(y) * w + size_t(x)] & 0xff); }
};

// The library on the OpenGL device, anti-aliasing off, black background,
// the camera and the light at (0, 0, -15), frames driven by a fake clock.
class PixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock_SetFake(true);
    ASSERT_TRUE(g2d::Start(false));
    KX.AntiAliasSet(false);
    KX.Fade_Set(1.0f);
    KX.FadeSpeed = 0;
    KX.BackColorSet(0, 0, 0);
    KX.LibMainLoop_Begin();
    KX.ClockRestartRequest();
    KX.Camera_EyeSet(0, 0, -15);
    KX.LightPosition = D3DXVECTOR3(0, 0, -15);
  }
  // One frame of the library's loop, read back.
  Shot Frame() {
    Clock_Advance(1.0 / 60);
    KX.KeepPresentedFrames = true;
    KX.LibMainLoop_Pass();
    Shot s;
    EXPECT_EQ(D3D9_ReadPresentedFrame(KX.pd3dDevice, s.bgra, s.w, s.h), D3D_OK);
    return s;
  }
  int cx() const { return KX.WindowWidth / 2; }
  int cy() const { return KX.WindowHeight / 2; }
};

}  // namespace r3d
