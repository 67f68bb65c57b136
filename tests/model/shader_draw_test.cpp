// Shader mode drawing the renderer's lists: a box's shadow-map shadow on a
// floor (pixels on the OpenGL device), the order and parameters of the
// material draws (a recording effect on the recorder), the passes' choice of
// materials, and the toon projection with the light at the origin.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "graphics2d/g2d_support.h"
#include "support/library_test.h"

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

int Place(int model, int path = -1) {
  const int i = KX.Chara_Create();
  CHARA_OBJECT* c = KX.Chara_Get(i);
  KX.Chara_ModelSet(c, model);
  if (path >= 0) KX.Chara_RenderModeSet(c, path);
  KX.Chara_PosSet(c, 0, 0, 0);
  return i;
}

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
  ASSERT_EQ(dev->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_EQ(D3D9_ReadPresentedFrame(dev, px, w, h), D3D_OK);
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
