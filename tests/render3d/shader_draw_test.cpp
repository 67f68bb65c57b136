// Shader mode drawing the renderer's lists: a box's shadow-map shadow on a
// floor (pixels on the OpenGL device), the order and parameters of the
// material draws (a recording effect on the recorder), the passes' choice of
// materials, and the toon projection with the light at the origin.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "graphics2d/g2d_support.h"
#include "support/library_test.h"
#include "support/presented_frame.h"

using namespace KX_Lib;

namespace {

// A ready model: an axis-aligned box from lo to hi (faces clockwise seen from
// outside, with their own normals) in one material of colour rgb.
int BoxModel(const float lo[3], const float hi[3], float r, float g, float b) {
  const int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  MODEL3_MATERIAL mat;
  mat.diffuse[0] = r;
  mat.diffuse[1] = g;
  mat.diffuse[2] = b;
  m->materials = {mat};
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  const struct {
    float n[3];
    float c[4][3];
  } faces[6] = {
      {{0, 1, 0}, {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}},
      {{0, -1, 0}, {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}},
      {{0, 0, -1}, {{x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}}},
      {{0, 0, 1}, {{x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1}}},
      {{-1, 0, 0}, {{x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}}},
      {{1, 0, 0}, {{x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}}},
  };
  m->uvs = {{0, 0}};
  for (const auto& f : faces) {
    MODEL3_POLYGON p;
    p.cornerCount = 4;
    for (int k = 0; k < 4; ++k) {
      p.corners[k].position = p.corners[k].normal = int32_t(m->positions.size());
      m->positions.push_back({f.c[k][0], f.c[k][1], f.c[k][2]});
      m->normals.push_back({f.n[0], f.n[1], f.n[2]});
      m->skin.push_back(SKIN_BIND{});
    }
    m->polygons.push_back(p);
  }
  KX.Model3_Bounds(h);
  KX.Model3_SubMeshBuild(m);
  KX.Model3_TexSet(h)->ready[0] = KX.Model3_TexSet(h)->ready[1] = 1;
  m->loaded = 1;
  KX.Loader_Poll();
  return h;
}

int Place(int model, float x = 0, float z = 0, int path = -1) {
  const int i = KX.Chara_Create();
  CHARA_OBJECT* c = KX.Chara_Get(i);
  KX.Chara_ModelSet(c, model);
  if (path >= 0) KX.Chara_RenderModeSet(c, path);
  KX.Chara_PosSet(c, x, 0, z);
  return i;
}

const float kLo[3] = {-0.5f, 0, -0.5f}, kHi[3] = {0.5f, 1, 0.5f};

// An effect that draws nothing itself and writes down what the library
// hands it, with the number of device draws recorded at each call.
struct RecordingEffect : ID3DXEffect {
  struct Event {
    std::string what;
    float value = 0;     // a float, a bool, a vector's x (y for Diffuse: its g), a matrix's _41
    size_t draws = 0;
  };
  std::vector<Event> events;
  UINT passes = 1;
  std::map<std::string, D3DXVECTOR4> vectors;

  size_t Draws() const {
    D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
    return rec ? rec->draws.size() : 0;
  }
  void Note(const char* what, float v = 0) { events.push_back(Event{what ? what : "", v, Draws()}); }
  std::vector<Event> Named(const std::string& name) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.what == name) out.push_back(e);
    return out;
  }

  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetDesc(D3DXEFFECT_DESC*) override { return E_NOTIMPL; }
  HRESULT GetParameterDesc(D3DXHANDLE, D3DXPARAMETER_DESC*) override { return E_NOTIMPL; }
  HRESULT GetTechniqueDesc(D3DXHANDLE, D3DXTECHNIQUE_DESC*) override { return E_NOTIMPL; }
  HRESULT GetPassDesc(D3DXHANDLE, D3DXPASS_DESC*) override { return E_NOTIMPL; }
  D3DXHANDLE GetParameter(D3DXHANDLE, UINT) override { return nullptr; }
  D3DXHANDLE GetParameterByName(D3DXHANDLE, const char* n) override { return n; }
  D3DXHANDLE GetParameterElement(D3DXHANDLE, UINT) override { return nullptr; }
  D3DXHANDLE GetTechnique(UINT) override { return nullptr; }
  D3DXHANDLE GetTechniqueByName(const char* n) override { return n; }
  D3DXHANDLE GetPass(D3DXHANDLE, UINT) override { return nullptr; }
  D3DXHANDLE GetPassByName(D3DXHANDLE, const char*) override { return nullptr; }
  HRESULT SetValue(D3DXHANDLE h, const void*, UINT) override { Note(h); return D3D_OK; }
  HRESULT GetValue(D3DXHANDLE, void*, UINT) override { return E_NOTIMPL; }
  HRESULT SetBool(D3DXHANDLE h, BOOL b) override { Note(h, b ? 1.0f : 0.0f); return D3D_OK; }
  HRESULT GetBool(D3DXHANDLE, BOOL*) override { return E_NOTIMPL; }
  HRESULT SetInt(D3DXHANDLE h, INT n) override { Note(h, float(n)); return D3D_OK; }
  HRESULT GetInt(D3DXHANDLE, INT*) override { return E_NOTIMPL; }
  HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override { Note(h, f); return D3D_OK; }
  HRESULT GetFloat(D3DXHANDLE, FLOAT*) override { return E_NOTIMPL; }
  HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT*, UINT) override { Note(h); return D3D_OK; }
  HRESULT GetFloatArray(D3DXHANDLE, FLOAT*, UINT) override { return E_NOTIMPL; }
  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
    vectors[h] = *v;
    Note(h, std::string(h) == "Diffuse" ? v->y : v->x);
    return D3D_OK;
  }
  HRESULT GetVector(D3DXHANDLE, D3DXVECTOR4*) override { return E_NOTIMPL; }
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { Note(h, m->_41); return D3D_OK; }
  HRESULT GetMatrix(D3DXHANDLE, D3DXMATRIX*) override { return E_NOTIMPL; }
  HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX*, UINT) override { Note(h); return D3D_OK; }
  HRESULT GetMatrixArray(D3DXHANDLE, D3DXMATRIX*, UINT) override { return E_NOTIMPL; }
  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override { Note(h, t ? 1.0f : 0.0f); return D3D_OK; }
  HRESULT GetTexture(D3DXHANDLE, IDirect3DBaseTexture9**) override { return E_NOTIMPL; }
  HRESULT SetTechnique(D3DXHANDLE h) override { Note("SetTechnique"); (void)h; return D3D_OK; }
  D3DXHANDLE GetCurrentTechnique() override { return nullptr; }
  HRESULT ValidateTechnique(D3DXHANDLE) override { return D3D_OK; }
  HRESULT Begin(UINT* n, DWORD) override {
    Note("Begin");
    if (n) *n = passes;
    return D3D_OK;
  }
  HRESULT BeginPass(UINT i) override { Note("BeginPass", float(i)); return D3D_OK; }
  HRESULT CommitChanges() override { return D3D_OK; }
  HRESULT EndPass() override { Note("EndPass"); return D3D_OK; }
  HRESULT Pass(UINT i) override { return BeginPass(i); }
  HRESULT End() override { Note("End"); return D3D_OK; }
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }
};

class ShaderDrawTest : public LibraryTest {
 protected:
  // One frame of the library's own loop in shader mode (lists, the shader
  // passes, the screen effect), presented.
  void Frame() {
    KX.ShaderMode = true;
    KX.Chara_PoseAll();
    KX.Shader_Prepare();
    KX.Frame_PrepareScene();
    KX.pd3dDevice->BeginScene();
    KX.Shader_Draw3D();
    KX.pd3dDevice->EndScene();
  }
};

}  // namespace

// A box floating over a floor, the light straight above it: the floor
// under the box is darker than the floor beside it, by the shadow colour.
TEST_F(ShaderDrawTest, ABoxCastsItsShadowMapShadowOnTheFloor) {
  ASSERT_TRUE(g2d::Start(false));
  KX.AntiAliasSet(false);
  const float floorLo[3] = {-10, -0.1f, -10}, floorHi[3] = {10, 0, 10};
  const float boxLo[3] = {-1, 2, -1}, boxHi[3] = {1, 4, 1};
  Place(BoxModel(floorLo, floorHi, 200, 200, 200));
  Place(BoxModel(boxLo, boxHi, 200, 60, 60));
  KX.Camera_EyeSet(0, 12, -6);
  KX.Camera_AtSet(0, 0, 0);
  KX.Camera_Apply();
  KX.LightPosition = D3DXVECTOR3(0.5f, 20, 0.5f);
  KX.LightTargetSet(0, 0, 0);
  KX.ShadowColorSet(0, 0, 0, 0.5f);
  Frame();
  IDirect3DDevice9* dev = KX.pd3dDevice;
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_EQ(PresentAndRead(dev, px, w, h), D3D_OK);
  if (const char* out = std::getenv("KX_SHADER_PNG")) D3DX_SavePixelsPNG(out, px, w, h);
  const D3DXMATRIX viewProj = KX.ViewGet() * KX.ProjectionGet();
  auto green = [&](float x, float z) {
    D3DXVECTOR4 p(x, 0, z, 1), q;
    D3DXVec4Transform(&q, &p, &viewProj);
    const int sx = int((q.x / q.w + 1) * 0.5f * float(w)), sy = int((1 - q.y / q.w) * 0.5f * float(h));
    return int((px[size_t(sy) * w + size_t(sx)] >> 8) & 0xff);
  };
  // Beside the box the floor is lit; under it, half of that (colour 0, 0, 0, 0.5).
  const int lit = green(5, 0), shadowed = green(0, -0.6f);
  EXPECT_GT(lit, 150);
  EXPECT_LT(shadowed, lit * 3 / 4) << "lit " << lit;
  EXPECT_GT(shadowed, lit / 4) << "lit " << lit;
}

// A red box lit and seen from the front: its front face is plainly red (not
// in its own shadow), and the full-screen passes cover every pixel (the first
// and last rows and columns of the background equal the inside).
TEST_F(ShaderDrawTest, AFrontLitBoxIsRedAndTheFrameHasNoEdgeSeam) {
  ASSERT_TRUE(g2d::Start(false));
  KX.AntiAliasSet(false);
  const float lo[3] = {-2, -2, -2}, hi[3] = {2, 2, 2};
  Place(BoxModel(lo, hi, 255, 0, 0));
  KX.Camera_EyeSet(0, 0, -15);
  KX.Camera_AtSet(0, 0, 0);
  KX.Camera_Apply();
  KX.LightPosition = D3DXVECTOR3(0, 0, -15);
  KX.LightTargetSet(0, 0, 0);
  KX.ShadowColorSet(0, 0, 0, 0.5f);
  Frame();
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_EQ(PresentAndRead(KX.pd3dDevice, px, w, h), D3D_OK);
  auto at = [&](UINT x, UINT y) { return px[size_t(y) * w + x] & 0xFFFFFFu; };
  // Across the front face: bright red everywhere, no shadowed half.
  for (UINT x : {w / 2 - w / 16, w / 2, w / 2 + w / 16}) {
    EXPECT_GT(int(at(x, h / 2) >> 16 & 0xff), 200) << x;
    EXPECT_LT(int(at(x, h / 2) >> 8 & 0xff), 60) << x;
  }
  const uint32_t inside = at(4, 4);
  EXPECT_EQ(at(0, 0), inside);
  EXPECT_EQ(at(w / 4, 0), inside);
  EXPECT_EQ(at(0, 4), inside);
  EXPECT_EQ(at(w - 1, 4), inside);
  EXPECT_EQ(at(w / 4, h - 1), at(w / 4, h - 5));
}

// ---------------------------------------------------------------- the recorder

class ShaderListsTest : public ShaderDrawTest {
 protected:
  void SetUp() override {
    ShaderDrawTest::SetUp();
    ASSERT_TRUE(g2d::Start(true));
    KX.ShaderMode = true;
    KX.Camera_EyeSet(0, 0, -15);
    KX.Camera_AtSet(0, 0, 0);
    KX.Camera_Apply();
  }
  void Lists() {
    KX.Chara_PoseAll();
    KX.Render3D_BuildLists();
  }
};

// The opaque list, then the transparent one far to near, each item one
// Begin/pass/End around its own draw, with its world matrix and colour.
TEST_F(ShaderListsTest, RenderHLSL_3DDrawsTheListsInFlushOrder) {
  const int opaque = BoxModel(kLo, kHi, 200, 100, 50);
  const int glass = BoxModel(kLo, kHi, 50, 150, 250);
  KX.Model3_Get(glass)->materials[0].diffuse[3] = 128;
  KX.Model3_Get(glass)->materials[0].zWrite = 0;
  Place(glass, 2, 0);
  Place(opaque, 1, 0);
  Place(glass, 3, 40);
  Lists();
  ASSERT_EQ(KX.Render3D.opaque.size(), 1u);
  ASSERT_EQ(KX.Render3D.transparent.size(), 2u);
  D3D9Recording* rec = g2d::Rec();
  rec->draws.clear();
  RecordingEffect fx;
  const float before = KX.ShaderTime3D;
  KX.RenderHLSL_3D(&fx);

  std::vector<float> worlds;
  for (const auto& e : fx.Named("World")) worlds.push_back(e.value);
  EXPECT_EQ(worlds, (std::vector<float>{1, 3, 2}));
  std::vector<float> greens;
  for (const auto& e : fx.Named("Diffuse")) greens.push_back(std::round(e.value * 255));
  EXPECT_EQ(greens, (std::vector<float>{100, 150, 150}));
  EXPECT_NEAR(fx.vectors["Diffuse"].w, 128 / 255.0f, 1e-6f);
  for (const char* name : {"TexFlag", "ModelLightFlag", "uv_offset_u", "uv_offset_v", "g_txScene", "Skinned"})
    EXPECT_EQ(fx.Named(name).size(), 3u) << name;
  for (const auto& e : fx.Named("TexFlag")) EXPECT_EQ(e.value, 0.0f);
  for (const auto& e : fx.Named("ModelLightFlag")) EXPECT_EQ(e.value, 1.0f);
  ASSERT_EQ(fx.Named("g_fTime").size(), 1u);
  EXPECT_NEAR(fx.Named("g_fTime")[0].value, before + 0.01f, 1e-6f);

  // Every item draws inside its pass, and only there.
  const auto begins = fx.Named("BeginPass"), ends = fx.Named("EndPass");
  ASSERT_EQ(begins.size(), 3u);
  ASSERT_EQ(ends.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GT(ends[i].draws, begins[i].draws) << i;
    if (i > 0) {
      EXPECT_EQ(begins[i].draws, ends[i - 1].draws) << i;
    }
  }
  ASSERT_EQ(rec->draws.size(), ends.back().draws);
  // The glass wrote no depth while it drew; afterwards depth writes are on.
  EXPECT_EQ(rec->draws.back().state.renderState[D3DRS_ZWRITEENABLE], DWORD(FALSE));
  EXPECT_EQ(rec->state->renderState[D3DRS_ZWRITEENABLE], DWORD(TRUE));
}

// The shadow pass draws only lit materials that cast shadows; with 3D
// drawing off nothing is drawn; without an effect only the log line.
TEST_F(ShaderListsTest, WhatEachPassDraws) {
  const int caster = BoxModel(kLo, kHi, 200, 200, 200);
  const int noCast = BoxModel(kLo, kHi, 200, 200, 200);
  const int unlit = BoxModel(kLo, kHi, 200, 200, 200);
  KX.Model3_Get(noCast)->materials[0].castShadow = 0;
  KX.Model3_Get(unlit)->lighting = 0;
  Place(caster, 1);
  Place(noCast, 2);
  Place(unlit, 3);
  Lists();
  struct Case {
    int passKind;
    bool draw3D;
    size_t items;
  } cases[] = {{0, true, 3}, {2, true, 1}, {0, false, 0}};
  for (const Case& c : cases) {
    RecordingEffect fx;
    KX.Render3D.passKind = c.passKind;
    KX.Draw3DEnabled = c.draw3D;
    KX.RenderHLSL_3D(&fx);
    EXPECT_EQ(fx.Named("Begin").size(), c.items) << c.passKind << " " << c.draw3D;
    EXPECT_EQ(fx.Named("g_fTime").size(), 1u);
  }
  KX.Render3D.passKind = 0;
  KX.Draw3DEnabled = true;
  D3D9Recording* rec = g2d::Rec();
  rec->draws.clear();
  KX.RenderHLSL_3D(nullptr);
  EXPECT_TRUE(Logged("*** Error *** RenderHLSL_3D() fx == NULL"));
  EXPECT_TRUE(rec->draws.empty());
}

// Each drawing path hands its own geometry to the pass: the skinned path
// its 44-byte blend vertices, the prepared paths their buffers, the
// immediate ones their fans; the bump path without buffers draws like 0.
TEST_F(ShaderListsTest, EachPathDrawsItsGeometryInsideThePass) {
  struct Case {
    int path;
    D3D9RecordedDraw::Kind kind;
    UINT stride;
    DWORD fvf;
  } cases[] = {
      {0, D3D9RecordedDraw::PrimitiveUP, 40, 0x1D2},        {1, D3D9RecordedDraw::PrimitiveUP, 44, 0x152},
      {2, D3D9RecordedDraw::Primitive, 36, 0x152},          {3, D3D9RecordedDraw::IndexedPrimitive, 36, 0x152},
      {4, D3D9RecordedDraw::IndexedPrimitive, 36, 0x152},   {5, D3D9RecordedDraw::IndexedPrimitive, 44, 0x1158},
      {6, D3D9RecordedDraw::PrimitiveUP, 40, 0x1D2},        {9, D3D9RecordedDraw::IndexedPrimitiveUP, 36, 0x152},
  };
  const int model = BoxModel(kLo, kHi, 200, 200, 200);
  D3D9Recording* rec = g2d::Rec();
  for (const Case& c : cases) {
    KX.Chara_DeleteAll();
    Place(model, 0, 0, c.path);
    Lists();
    ASSERT_EQ(KX.Chara_Get(0)->renderMode, c.path);
    rec->draws.clear();
    RecordingEffect fx;
    KX.RenderHLSL_3D(&fx);
    ASSERT_EQ(rec->draws.size(), 1u) << "path " << c.path;
    const D3D9RecordedDraw& d = rec->draws[0];
    EXPECT_EQ(d.kind, c.kind) << "path " << c.path;
    EXPECT_EQ(d.stride, c.stride) << "path " << c.path;
    EXPECT_EQ(d.state.fvf, c.fvf) << "path " << c.path;
    EXPECT_EQ(d.primitiveCount, 12u) << "path " << c.path;
    EXPECT_EQ(fx.Named("Skinned").size(), 1u) << "path " << c.path;   // the palette call, on every path
    EXPECT_EQ(fx.Named("EndPass")[0].draws, 1u);
  }
}

// Reflective materials stay out of the lists in shader mode and are drawn
// by the reflection pass with their reflectivity.
TEST_F(ShaderListsTest, TheReflectionPassDrawsTheReflectiveMaterials) {
  const int model = BoxModel(kLo, kHi, 200, 200, 200);
  MODEL3* m = KX.Model3_Get(model);
  m->materials.push_back(m->materials[0]);
  m->materials[1].reflective = 1;
  m->materials[1].reflectivity = 0.25f;
  for (size_t p = 3; p < m->polygons.size(); ++p) m->polygons[p].material = 1;
  KX.Model3_SubMeshBuild(m);
  Place(model, 4, 0);
  Lists();
  ASSERT_EQ(KX.Render3D.opaque.size(), 1u);
  EXPECT_EQ(KX.Render3D.opaque[0].material, 0);
  D3D9Recording* rec = g2d::Rec();
  rec->draws.clear();
  RecordingEffect fx;
  KX.Shader_DrawReflections(&fx);
  ASSERT_EQ(fx.Named("Reflectivity").size(), 1u);
  EXPECT_EQ(fx.Named("Reflectivity")[0].value, 0.25f);
  EXPECT_EQ(fx.Named("World").back().value, 4.0f);
  ASSERT_EQ(rec->draws.size(), 1u);
  EXPECT_EQ(rec->draws[0].primitiveCount, 6u);   // the three faces of material 1
}

// Toon projection looks from the light at the origin: a light there has no
// direction, and the projection is skipped; on the y axis it turns its up.
TEST_F(ShaderListsTest, ToonProjectionIsSkippedWithTheLightAtTheOrigin) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  KX.ToonTextureLoaded = true;
  struct Case {
    D3DXVECTOR3 light;
    DWORD flags;
  } cases[] = {{{0, 10, 0}, D3DTTFF_COUNT2}, {{0, 0, 0}, D3DTTFF_DISABLE}, {{5, 5, 5}, D3DTTFF_COUNT2}};
  for (const Case& c : cases) {
    KX.LightPosition = c.light;
    KX.Toon_Project();
    DWORD flags = 99;
    dev->GetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, &flags);
    EXPECT_EQ(flags, c.flags) << c.light.x << "," << c.light.y;
    D3DMATRIX m{};
    dev->GetTransform(D3DTS_TEXTURE1, &m);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite((&m._11)[i])) << i;
  }
  KX.ToonTextureLoaded = false;
}
