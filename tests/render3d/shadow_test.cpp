// Model shadows: the three passes as pixels on the OpenGL device (a grey
// floor seen from above, the shadow of a cube or a blob on it), what they
// draw on the recorder, and shadow meshes loaded from files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "kx.h"
#include "model/model_math.h"
#include "support/presented_frame.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {

constexpr int kFloor = 200;

bool Start(bool recorder, bool stencil) {
  KX.StencilWanted = stencil;
  D3D9_UseRecorder(recorder);
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return false;
  if (!recorder) KX.AntiAliasSet(false);
  if (KX.HwLevel <= 0) KX.HwLevel = 1;   // llvmpipe has no vertex blending; the pass only asks for a stencil
  return true;
}

// A ready model: a 2 x 2 x 2 cube centred 3 above its origin (each face
// clockwise seen from outside) unless `empty`.
int Model(int shadowType, bool empty = false) {
  int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  if (!empty) {
    m->positions = {{-1, 2, -1}, {1, 2, -1}, {1, 2, 1}, {-1, 2, 1}, {-1, 4, -1}, {1, 4, -1}, {1, 4, 1}, {-1, 4, 1}};
    const int faces[6][4] = {{7, 6, 5, 4}, {0, 1, 2, 3}, {4, 5, 1, 0}, {6, 7, 3, 2}, {7, 4, 0, 3}, {5, 6, 2, 1}};
    for (auto& f : faces) {
      MODEL3_POLYGON p;
      p.cornerCount = 4;
      for (int k = 0; k < 4; ++k) p.corners[k].position = f[k];
      m->polygons.push_back(p);
    }
  }
  m->shadowType = shadowType;
  m->shadowHeight = 0.01f;
  m->loaded = 1;
  KX.Model3_TexSet(h)->ready[0] = KX.Model3_TexSet(h)->ready[1] = 1;
  KX.Loader_Poll();
  return h;
}

CHARA_OBJECT* Place(int model, float x = 0, float z = 0) {
  int i = KX.Chara_Create();
  CHARA_OBJECT* c = KX.Chara_Get(i);
  KX.Chara_ModelSet(c, model);
  KX.Chara_PosSet(c, x, 0, z);
  KX.Chara_WorldBuild(i);
  return c;
}

struct Frame {
  std::vector<uint32_t> bgra;
  UINT w = 0, h = 0;
  D3DXMATRIX viewProj;
  // The red channel where the world point lands.
  int At(float x, float y, float z) const {
    D3DXVECTOR4 p(x, y, z, 1), q;
    D3DXVec4Transform(&q, &p, &viewProj);
    const int sx = int((q.x / q.w + 1) * 0.5f * float(w)), sy = int((1 - q.y / q.w) * 0.5f * float(h));
    return int((bgra[size_t(sy) * w + size_t(sx)] >> 16) & 0xff);
  }
};

// The floor (grey, unlit, y = 0) seen from (0, 12, -4), then the passes.
Frame Draw(const std::function<void()>& passes) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (KX.StencilWanted ? D3DCLEAR_STENCIL : 0u), 0xFF000000, 1.0f, 0);
  dev->BeginScene();
  KX.Draw_DefaultStates();
  Frame f;
  D3DXVECTOR3 eye(0, 12, -4), at(0, 0, 0), up(0, 1, 0);
  D3DXMATRIX view, proj, identity;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&proj, 3.14159265f / 4, float(KX.WindowWidth) / float(KX.WindowHeight), 0.5f, 100.0f);
  D3DXMatrixIdentity(&identity);
  dev->SetTransform(D3DTS_VIEW, &view);
  dev->SetTransform(D3DTS_PROJECTION, &proj);
  dev->SetTransform(D3DTS_WORLD, &identity);
  f.viewProj = view * proj;
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetTexture(0, nullptr);
  const int g = kFloor;
  KX.Draw_Quad3D(-20, 0, 20, 0, 1, 0, g, g, g, 255, 0, 0, 20, 0, 20, 0, 1, 0, g, g, g, 255, 1, 0,
                 20, 0, -20, 0, 1, 0, g, g, g, 255, 1, 1, -20, 0, -20, 0, 1, 0, g, g, g, 255, 0, 1);
  passes();
  dev->EndScene();
  EXPECT_EQ(PresentAndRead(dev, f.bgra, f.w, f.h), D3D_OK);
  return f;
}

int Logged(const std::string& prefix) {
  int n = 0;
  for (auto& l : KX.LogLines()) n += l.rfind(prefix, 0) == 0;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- pixels

TEST(ShadowPixels, BlobUnderTheInstance) {
  ASSERT_TRUE(Start(false, false));
  KX.Model3_Get(Model(1, true))->shadowSize = 0.2f;   // a blob 2 across
  Place(0);
  Frame f = Draw([] { KX.Shadow_Passes(); });
  if (const char* out = std::getenv("KX_SHADOW_PNG")) D3DX_SavePixelsPNG(out, f.bgra, f.w, f.h);
  EXPECT_LT(f.At(0, 0, 0), kFloor / 2) << "the blob's dark middle";
  EXPECT_EQ(f.At(5, 0, 5), kFloor);
  EXPECT_EQ(f.At(1.5f, 0, 0), kFloor) << "nothing past the blob's size";
}

TEST(ShadowPixels, MissingBlobPictureDrawsNothingAndLogsOnce) {
  ASSERT_TRUE(Start(false, false));
  TempDir empty;
  KX.SystemFolder = empty.path() + "/System";
  Model(11, true);
  Place(0);
  for (int i = 0; i < 2; ++i) {
    Frame f = Draw([] { KX.Shadow_Passes(); });
    EXPECT_EQ(f.At(0, 0, 0), kFloor) << "no white or dark square";
  }
  EXPECT_EQ(Logged(empty.path() + "/System/shadow2d.png"), 1);
}

TEST(ShadowPixels, PlanarShadowIsTheModelFlattened) {
  ASSERT_TRUE(Start(false, false));
  Model(3);
  Place(0);
  Frame f = Draw([] { KX.Shadow_Passes(); });
  EXPECT_EQ(f.At(0, 0, 0), 0) << "opaque black under the cube";
  EXPECT_EQ(f.At(0.8f, 0, 0.8f), 0);
  EXPECT_EQ(f.At(1.5f, 0, 0), kFloor);
  EXPECT_EQ(f.At(5, 0, 5), kFloor);
}

// The stencil shadow keeps 80 % of the floor (shadow colour alpha 0.2). A
// blob drawn earlier in the frame must not leave its texture on the
// darkening quad.
TEST(ShadowPixels, StencilShadowDarkensByTheShadowColour) {
  ASSERT_TRUE(Start(false, true));
  ASSERT_GT(KX.HwLevel, 0);
  KX.Light_DirectionSet(0, -1, 0);
  Model(4);
  KX.Model3_Get(Model(1, true))->shadowSize = 0.2f;
  Place(0);
  Place(1, 6, 6);
  Frame f = Draw([] { KX.Shadow_Passes(); });
  if (const char* out = std::getenv("KX_SHADOW_PNG")) D3DX_SavePixelsPNG(out, f.bgra, f.w, f.h);
  EXPECT_NEAR(f.At(0, 0, 0), kFloor * 8 / 10, 2);
  EXPECT_NEAR(f.At(0.5f, 0, -0.5f), kFloor * 8 / 10, 2);
  EXPECT_EQ(f.At(3, 0, 0), kFloor);
  EXPECT_EQ(f.At(-3, 0, 3), kFloor);
  EXPECT_LT(f.At(6, 0, 6), kFloor / 2) << "the blob too";

  KX.ShadowColorSet(0, 0, 0, 0.5f);
  EXPECT_EQ(KX.ShadowColorGet().w, 0.5f);
  f = Draw([] { KX.Shadow_Passes(); });
  EXPECT_NEAR(f.At(0, 0, 0), kFloor / 2, 2);
}

// ---------------------------------------------------------------- recorder

// Only instances on screen cast shadows: deleted, disabled and culled ones
// do not, nor instances of a model still loading.
TEST(Shadow, OnlyShownInstancesCast) {
  ASSERT_TRUE(Start(true, true));
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  KX.pd3dDevice->BeginScene();
  struct Case {
    const char* name;
    std::function<void(CHARA_OBJECT*)> change;
    size_t draws;
  } cases[] = {
      {"shown", [](CHARA_OBJECT*) {}, 1},
      {"disabled", [](CHARA_OBJECT* c) { c->enabled = 0; }, 0},
      {"culled", [](CHARA_OBJECT* c) { c->culled = 1; }, 0},
      {"deleted", [](CHARA_OBJECT* c) { KX.Chara_Delete(c->index); }, 0},
      {"loading", [](CHARA_OBJECT* c) { KX.Model3_Get(c->model)->readyFlag = 0; }, 0},
  };
  for (int type : {1, 3, 4}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "type " << type << " " << k.name);
      KX.Chara_DeleteAll();
      CHARA_OBJECT* c = Place(Model(type));
      k.change(c);
      const size_t before = rec->draws.size();
      KX.Shadow_Passes();
      const size_t drawn = rec->draws.size() - before;
      if (k.draws) EXPECT_GE(drawn, 1u);
      else EXPECT_EQ(drawn, 0u);
    }
  }
}

// Blob heights step by 0.001 per instance and start again every 64
// instances, so a large instance number never lifts a blob off the floor.
TEST(Shadow, BlobHeightStepsRepeatEvery64) {
  ASSERT_TRUE(Start(true, false));
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  KX.pd3dDevice->BeginScene();
  int h = Model(1, true);
  for (int i = 0; i < 70; ++i) Place(h);
  const size_t before = rec->draws.size();
  KX.Shadow_BlobPass();
  ASSERT_EQ(rec->draws.size() - before, 140u);   // two triangles each
  auto heightOf = [&](int instance) {
    const auto& d = rec->draws[before + size_t(instance) * 2];
    float y;
    std::memcpy(&y, d.vertices.data() + 4, 4);
    EXPECT_EQ(d.state.texture[0] != nullptr, true);
    return y;
  };
  EXPECT_FLOAT_EQ(heightOf(1) - heightOf(0), 0.001f);
  EXPECT_FLOAT_EQ(heightOf(69), 0.01f + 0.001f * 5);
  EXPECT_EQ(rec->state->texture[0], nullptr) << "the blob texture is unbound afterwards";
}

// The planar projection keeps x and z and puts y on the shadow height.
TEST(Shadow, PlanarProjectionFlattensOntoTheShadowHeight) {
  ASSERT_TRUE(Start(true, false));
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  KX.pd3dDevice->BeginScene();
  int h = Model(21);
  KX.Model3_Get(h)->positions[6] = {1, 2, 3};
  Place(h);
  const size_t before = rec->draws.size();
  KX.Shadow_PlanarPass();
  ASSERT_EQ(rec->draws.size() - before, 1u);
  const auto& d = rec->draws[before];
  EXPECT_EQ(d.primitiveCount, 12u);
  EXPECT_EQ(d.stride, 40u);
  bool found = false;
  for (size_t v = 0; v < d.vertices.size() / 40; ++v) {
    VERTEX3D x;
    std::memcpy(&x, d.vertices.data() + v * 40, 40);
    EXPECT_FLOAT_EQ(x.y, 0.01f);
    EXPECT_EQ(x.diffuse, 0xFF000000u);
    found |= x.x == 1 && x.z == 3;
  }
  EXPECT_TRUE(found);
}

// Volumes: every edge of every triangle that faces away from the light,
// swept away from it. The light is a direction: moving the instance must
// not change its object-space volume.
TEST(Shadow, StencilVolumesFromTrianglesFacingAway) {
  ASSERT_TRUE(Start(true, true));
  KX.pd3dDevice->BeginScene();
  KX.Light_DirectionSet(0, -1, 0);
  int h = Model(4, true);
  MODEL3* m = KX.Model3_Get(h);
  // A quad facing down (two triangles sharing an edge) and a triangle facing up.
  m->positions = {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}, {0, 2, 0}, {0, 2, 1}, {1, 2, 0}};
  MODEL3_POLYGON down, up;
  down.cornerCount = 4;
  for (int k = 0; k < 4; ++k) down.corners[k].position = k;
  up.cornerCount = 3;
  up.corners[0].position = 4;
  up.corners[1].position = 5;
  up.corners[2].position = 6;
  m->polygons = {down, up};
  Place(h);
  Place(h, 100, -50);
  KX.Shadow_StencilPass();
  const auto& a = KX.ShadowVolumes[0];
  ASSERT_EQ(a.size(), 36u) << "six edges, the shared one twice, two triangles each";
  EXPECT_EQ(KX.ShadowVolumes[1], a);
  // The far end of each sweep lies 10 below its edge.
  EXPECT_FLOAT_EQ(a[2][1], a[0][1] - 10.0f);
}

TEST(Shadow, StencilPassNeedsStencilBits) {
  ASSERT_TRUE(Start(true, false));
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  KX.pd3dDevice->BeginScene();
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(KX.pd3dDevice->GetDepthStencilSurface(&ds), D3D_OK);
  D3DSURFACE_DESC desc{};
  ds->GetDesc(&desc);
  ds->Release();
  ASSERT_NE(desc.Format, D3DFMT_D24S8);
  KX.StencilWanted = true;   // asked for too late: the device has none
  Place(Model(4));
  const size_t before = rec->draws.size();
  KX.Shadow_StencilPass();
  EXPECT_EQ(rec->draws.size(), before) << "never darken the whole window";
}

TEST(Shadow, InstancesPastTheVolumeTableCastNone) {
  ASSERT_TRUE(Start(true, true));
  KX.pd3dDevice->BeginScene();
  KX.Light_DirectionSet(0, -1, 0);
  int blob = Model(1, true), cube = Model(4);
  for (int i = 0; i < KX.ShadowVolumeSlots; ++i) Place(blob);
  Place(cube);
  KX.Shadow_StencilPass();
  for (auto& v : KX.ShadowVolumes) EXPECT_TRUE(v.empty());
  EXPECT_EQ(Logged("Shadow: stencil shadows only"), 1);
}

// ---------------------------------------------------------------- shadow meshes

TEST(Shadow, ShadowLoadAttachesANearestMappedMesh) {
  ASSERT_TRUE(Start(true, false));
  TempDir dir;
  int target = Model(4);
  // The mesh: two points near cube corners 0 and 6, one far from all.
  int src = KX.Model3_Create();
  MODEL3* s = KX.Model3_Get(src);
  s->positions = {{-1.1f, 2, -1}, {1, 4.2f, 1}, {1e6f, 0, 0}};
  MODEL3_POLYGON p;
  p.cornerCount = 3;
  p.corners[1].position = 1;
  p.corners[2].position = 2;
  s->polygons = {p};
  const std::string good = dir / "mesh.kxp";
  ASSERT_TRUE(KX.KXP_Write(s, good.c_str()));
  int empty = KX.Model3_Create();
  const std::string hollow = dir / "hollow.kxp";
  ASSERT_TRUE(KX.KXP_Write(KX.Model3_Get(empty), hollow.c_str()));
  KX.Model3_Release(src);
  KX.Model3_Release(empty);
  KX.Model3_FrameRelease();
  const int slots = KX.Model3_CountInUse();

  std::vector<std::string> boxes;
  static std::vector<std::string>* sink;
  sink = &boxes;
  MessageBox_SetHook([](const char* text, const char*, UINT) { sink->push_back(text); });
  EXPECT_FALSE(KX.Model3_ShadowLoad(target, ""));
  EXPECT_FALSE(KX.Model3_ShadowLoad(target, (dir / "missing.kxp").c_str()));
  EXPECT_FALSE(KX.Model3_ShadowLoad(target, hollow.c_str())) << "an empty mesh is no shadow";
  EXPECT_FALSE(KX.Model3_ShadowLoad(12345, good.c_str()));
  EXPECT_EQ(boxes, (std::vector<std::string>{"ファイル名が指定されていません。", "Model3 初期化されていません。"}));
  MessageBox_SetHook(nullptr);
  EXPECT_EQ(Logged((dir / "missing.kxp") + " を開くことができませんでした。"), 1);
  MODEL3* m = KX.Model3_Get(target);
  EXPECT_EQ(m->shadowFlag, 0) << "failed loads leave the model as it was";
  KX.Model3_FrameRelease();
  EXPECT_EQ(KX.Model3_CountInUse(), slots) << "no slot left behind";

  ASSERT_TRUE(KX.Model3_ShadowLoad(target, good.c_str()));
  KX.Model3_FrameRelease();
  EXPECT_EQ(KX.Model3_CountInUse(), slots);
  EXPECT_EQ(m->shadowFlag, 1);
  EXPECT_EQ(m->shadowVertexCount, 3);
  EXPECT_EQ(m->shadowPolygonCount, 1);
  EXPECT_EQ(m->shadowVertexMap, (std::vector<int32_t>{0, 6, 1})) << "even the far point finds a nearest vertex";
}
