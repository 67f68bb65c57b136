// A drawing path is a speed choice: for the same model, pose and materials
// the prepared paths (1, 2, 3, 4, 9) show what the immediate path (0) shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "model/model_math.h"
#include "render3d/render3d_support.h"
#include "win/win.h"

using namespace r3d;

namespace {

constexpr float S = 1.5f;
const Float3 kCorners[8] = {{-S, S, -S}, {S, S, -S}, {S, -S, -S}, {-S, -S, -S},
                            {-S, S, S},  {S, S, S},  {S, -S, S},  {-S, -S, S}};
// Faces clockwise from outside, with their normals.
const int kFaces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {4, 5, 1, 0}, {3, 2, 6, 7}};
const Float3 kNormals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};

// A cube whose eight corners are shared by the faces that meet there, each
// face with its own normal (and, untextured, one uv for every corner):
// welding by position and uv alone would give each corner one normal.
MODEL3_DATA Cube(bool textured, bool skinned) {
  MODEL3_DATA m;
  m.materials.assign(1, MODEL3_MATERIAL{});
  MODEL3_MATERIAL& mat = m.materials[0];
  if (textured) {
    mat.textureSlot = 1;
    mat.textureOn = 1;
    m.textures.resize(2);
  } else {
    mat.diffuse[1] = mat.diffuse[2] = 0;   // red
  }
  m.colors = {Float4{255, 255, 255, 255}};
  m.positions.assign(std::begin(kCorners), std::end(kCorners));
  m.normals.assign(std::begin(kNormals), std::end(kNormals));
  m.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Skinned: the top four corners follow bone 1, resting at the origin.
  for (const Float3& p : kCorners) m.skin.push_back(SKIN_BIND{uint8_t(skinned && p[1] > 0 ? 1 : 0), 0, 1.0f, 1});
  if (skinned) {
    m.animated = 1;
    m.boneCount = 2;
  }
  for (int f = 0; f < 6; ++f) {
    MODEL3_POLYGON p;
    p.cornerCount = 4;
    std::copy(kNormals[f].begin(), kNormals[f].end(), p.normal);
    for (int k = 0; k < 4; ++k) p.corners[k] = {kFaces[f][k], f, 0, textured ? k : 0, 0};
    m.polygons.push_back(p);
  }
  Model3_SubMeshBuild(m, 65000);
  Model3_BoundsData(m);
  return m;
}

// A mirrored, flat, double-sided model: a quad right of x = 0 on a mirror
// material (flat shaded, its corner normals bent outwards), and behind it a
// quad facing away on a double-sided material.
MODEL3_DATA Sides() {
  MODEL3_DATA m;
  m.materials.assign(2, MODEL3_MATERIAL{});
  m.materials[0].mirror = 1;
  m.materials[0].drawType = 3;
  m.materials[0].diffuse[2] = 0;   // yellow
  m.materials[1].doubleSided = 1;
  m.materials[1].diffuse[0] = 0;   // cyan
  m.colors = {Float4{255, 255, 255, 255}};
  AddQuad(m, 0, 1.0f, -0.5f, 1.5f);
  for (int k = 0; k < 4; ++k) m.normals[size_t(m.polygons[0].corners[k].normal)] = Float3{0.6f, 0, -0.8f};
  MODEL3_POLYGON back;   // the same square further back, wound to face +z
  AddQuad(m, 1, 2.5f, 1.0f);
  back = m.polygons[1];
  std::swap(back.corners[1], back.corners[3]);
  for (int k = 0; k < 4; ++k) m.normals[size_t(back.corners[k].normal)] = Float3{0, 0, 1};
  back.normal[2] = 1;
  m.polygons[1] = back;
  Model3_SubMeshBuild(m, 65000);
  Model3_BoundsData(m);
  return m;
}

int Differing(const Shot& a, const Shot& b, int tolerance, int* covered) {
  int n = 0;
  *covered = 0;
  for (size_t i = 0; i < std::min(a.bgra.size(), b.bgra.size()); ++i) {
    const uint32_t x = a.bgra[i] & 0xFFFFFFu, y = b.bgra[i] & 0xFFFFFFu;
    if (x || y) ++*covered;
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int(x >> s & 0xff) - int(y >> s & 0xff)) > tolerance) {
        ++n;
        break;
      }
  }
  return n;
}

class PathParity : public PixelsTest {
 protected:
  void TearDown() override {
    KX.Chara_SkinHook = [](int i) { KX.Chara_Skin(i); };
    PixelsTest::TearDown();
  }
};

}  // namespace

TEST_F(PathParity, PreparedPathsShowWhatTheImmediatePathShows) {
  struct Case {
    const char* name;
    std::function<MODEL3_DATA()> model;
    bool textured, posed;
  };
  const Case cases[] = {
      {"untextured cube, per-face normals", [] { return Cube(false, false); }, false, false},
      {"textured cube, skinned, in a pose", [] { return Cube(true, true); }, true, true},
      {"mirrored, flat and double-sided materials", [] { return Sides(); }, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    KX.Chara_DeleteAll();
    const int h = Ready(k.model());
    if (k.textured)
      SetTexture(h, 1, Texture(8, 8, [](int x, int y) { return (x / 2 + y / 2) % 2 ? 0xFFFFFFFFu : 0xFF2080FFu; }));
    if (k.posed) {
      // Bone 1 leans the top of the cube over: its faces turn to the light.
      KX.Chara_SkinHook = [](int index) {
        CHARA_POSE* pose = KX.Chara_PoseGet(index);
        pose->bones[0].matrix = kxm::Identity();
        pose->bones[1].matrix = kxm::Mul(kxm::RotationZ(0.5f), kxm::Translation(0.4f, 0.3f, 0));
        KX.Chara_Skin(index);
      };
    } else {
      KX.Chara_SkinHook = [](int i) { KX.Chara_Skin(i); };
    }
    CHARA_OBJECT* c = Place(h, 0);
    if (k.model().materials.size() == 1) KX.Chara_AnglesSet(c, 30, 25, 0);   // three faces towards the eye
    Frame();
    const Shot reference = Frame();
    if (!k.textured && !k.posed && k.model().materials.size() == 1) {
      EXPECT_GT(reference.R(cx(), cy()), 150) << "the cube is lit";
    }
    for (int path : {1, 2, 3, 4, 9}) {
      SCOPED_TRACE(path);
      KX.Chara_RenderModeSet(c, path);
      Frame();
      const Shot s = Frame();
      int covered = 0;
      const int differing = Differing(reference, s, 24, &covered);
      EXPECT_GT(covered, 2000);
      // Only pixels on the edges may round differently.
      EXPECT_LT(differing, covered / 100) << differing << " of " << covered << " pixels differ";
    }
  }
}

// A model with no motion on the Bone.fx path draws in its rest pose, with a
// palette of its own: where path 0 draws it, not nowhere.
TEST_F(PathParity, AStaticBoneEffectInstanceDrawsInItsRestPose) {
  const int h = Ready(Cube(false, false));
  CHARA_OBJECT* c = Place(h, 0);
  KX.Chara_AnglesSet(c, 30, 25, 0);
  Frame();
  const Shot reference = Frame();
  KX.Chara_RenderModeSet(c, 5);
  Frame();
  const Shot bone = Frame();
  ASSERT_EQ(c->renderMode, 5);
  int covered = 0, drawn = 0, silhouette = 0;
  for (size_t i = 0; i < reference.bgra.size(); ++i) {
    const bool a = (reference.bgra[i] & 0xFFFFFFu) != 0, b = (bone.bgra[i] & 0xFFFFFFu) != 0;
    covered += a;
    drawn += b;
    silhouette += a != b;
  }
  EXPECT_GT(covered, 2000);
  EXPECT_GT(drawn, covered * 9 / 10);
  EXPECT_LT(silhouette, covered / 50);
}
