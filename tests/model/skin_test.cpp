// Skinning on the processor: the one- and two-bone rules with their
// corrections, the normal rebuild, the per-path buffer updates and the
// shadow mesh; each with the faults that bad indices or a changed model
// used to cause.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "kx.h"
#include "model/model_math.h"
#include "support/presented_frame.h"

using namespace KX_Lib;

namespace {

// A ready, animated model with three bones: 0 the root (identity), 1 moved
// by (10, 0, 0) about its rest place (0, 1, 0), 2 moved by (0, 0, 20) about
// (0, 0, 1). Chara_Skin is called directly, so the pose is set by hand.
struct Rig {
  int model = -1;
  int index = -1;
  MODEL3* m = nullptr;
  CHARA_OBJECT* c = nullptr;
  CHARA_POSE* pose = nullptr;

  explicit Rig(const std::function<void(MODEL3&)>& fill) {
    model = KX.Model3_Create();
    m = KX.Model3_Get(model);
    m->animated = 1;
    m->boneCount = 3;
    m->bones[1].bindMatrix = kxm::Translation(0, 1, 0);
    m->bones[2].bindMatrix = kxm::Translation(0, 0, 1);
    m->materials.assign(1, MODEL3_MATERIAL{});
    fill(*m);
    m->loaded = 1;
    KX.Model3_TexSet(model)->ready[0] = KX.Model3_TexSet(model)->ready[1] = 1;
    KX.Loader_Poll();
    index = KX.Chara_Create();
    c = KX.Chara_Get(index);
    KX.Chara_ModelSet(c, model);
    c->renderMode = 0;   // the path that draws straight from the skinned arrays
    pose = KX.Chara_PoseGet(index);
    pose->bones[1].matrix = kxm::Translation(10, 0, 0);
    pose->bones[2].matrix = kxm::Translation(0, 0, 20);
  }
};

void Near3(const float* got, std::array<float, 3> want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[size_t(i)], 1e-4f) << what << " component " << i;
}

// A triangle (0,0,0) (0,1,0) (1,0,0), clockwise seen from -z: its face
// normal points to -z.
void Triangle(MODEL3& m) {
  m.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  m.normals = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
  m.uvs = {{0, 0}, {0, 1}, {1, 0}};
  m.skin.assign(3, SKIN_BIND{});
  MODEL3_POLYGON p;
  p.cornerCount = 3;
  for (int k = 0; k < 3; ++k) p.corners[k] = {k, k, 0, k, 0};
  m.polygons = {p};
}

}  // namespace

// The point (1, 2, 3): S(P,1) = (11, 1, 3), S(P,2) = (1, 2, 22).
TEST(Skin, OneAndTwoBoneRulesCorrectTheBinding) {
  struct Case {
    SKIN_BIND in;
    std::array<float, 3> out;
    SKIN_BIND stored;
  } cases[] = {
      {{1, 2, 0.25f, 1}, {3.5f, 1.75f, 17.25f}, {1, 2, 0.25f, 1}},   // S1 + (S2 - S1) x 0.75
      {{1, 0, 1.5f, 1}, {11, 1, 3}, {1, 0, 1.0f, 1}},                // clamped to 1, b0 alone
      {{2, 1, -1.0f, 1}, {1, 2, 22}, {2, 1, 0.0f, 1}},               // clamped to 0, b0 alone
      {{40, 2, 0.5f, 1}, {1, 2, 12.5f}, {0, 2, 0.5f, 1}},            // missing bone 40 becomes the root
      {{40, 41, 1.0f, 1}, {1, 2, 3}, {0, 0, 1.0f, 1}},
      {{1, 2, NAN, 1}, {11, 1, 3}, {1, 2, 0.0f, 1}},                 // a NaN weight is no weight
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.in.b0) << "," << int(k.in.b1) << " w " << k.in.weight);
    Rig r([&](MODEL3& m) {
      m.positions = {{1, 2, 3}};
      m.skin = {k.in};
    });
    ASSERT_TRUE(KX.Chara_Skin(r.index));
    ASSERT_EQ(r.c->skinPositions.size(), 1u);
    Near3(r.c->skinPositions[0].data(), k.out, "position");
    EXPECT_EQ(r.m->skin[0], k.stored);
  }
}

TEST(Skin, NothingToSkinWithoutAnAnimatedReadyModel) {
  Rig r([](MODEL3& m) { Triangle(m); });
  r.m->animated = 0;
  EXPECT_FALSE(KX.Chara_Skin(r.index));
  EXPECT_FALSE(KX.Chara_Skin(9999));
  KX.Chara_ModelSet(r.c, -1);
  EXPECT_FALSE(KX.Chara_Skin(r.index));
}

// Flat normals: a degenerate triangle gets (0, 0, 1); the face normals stay
// with the instance (the model's polygons, shared by every instance, keep
// theirs); the bone matrices are read, never changed.
TEST(Skin, NormalRebuildKeepsFaceNormalsPerInstanceAndBonesWhole) {
  Rig r([](MODEL3& m) {
    Triangle(m);
    m.positions.push_back({5, 5, 5});
    m.skin.push_back(SKIN_BIND{});
    MODEL3_POLYGON flat;
    flat.cornerCount = 3;
    flat.corners[0].position = flat.corners[1].position = flat.corners[2].position = 3;
    flat.normal[0] = 7;   // whatever the file said
    m.polygons.push_back(flat);
  });
  r.pose->bones[0].matrix = kxm::Mul(kxm::RotationY(kxm::Radians(90)), kxm::Translation(3, 4, 5));
  const D3DMATRIX before = r.pose->bones[0].matrix;
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  ASSERT_EQ(r.c->faceNormals.size(), 2u);
  // The skinned triangle's own normal: -z turned 90 degrees about y is -x.
  Near3(r.c->faceNormals[0].data(), {-1, 0, 0}, "turned face");
  Near3(r.c->faceNormals[1].data(), {0, 0, 1}, "degenerate face");
  Near3(r.c->skinNormals[0].data(), {-1, 0, 0}, "averaged normal");
  EXPECT_EQ(r.m->polygons[1].normal[0], 7.0f) << "the model's face normal is not the instance's";
  EXPECT_EQ(std::memcmp(&before, &r.pose->bones[0].matrix, sizeof before), 0);

  // Bone-rotated normals: the rotation without the translation.
  r.m->modelValue = 1;
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  Near3(r.c->skinNormals[0].data(), {-1, 0, 0}, "rotated normal");
  EXPECT_EQ(std::memcmp(&before, &r.pose->bones[0].matrix, sizeof before), 0) << "translation zeroed in place";
}

// Normals are indexed apart from positions: a model with fewer normals than
// positions must not be read past, and switchValue 0 leaves the model's own
// normals (seeded once), not zeros.
TEST(Skin, NormalsFromAShorterArrayAndWithoutRebuild) {
  Rig r([](MODEL3& m) {
    Triangle(m);
    m.normals = {{0, 1, 0}};
    for (auto& co : m.polygons[0].corners) co.normal = 0;
    m.switchValue = 0;
  });
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  for (int j = 0; j < 3; ++j) Near3(r.c->skinNormals[size_t(j)].data(), {0, 1, 0}, "seeded normal");
  r.c->skinNormals[0] = {9, 9, 9};
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  EXPECT_EQ(r.c->skinNormals[0][0], 9.0f) << "switchValue 0 leaves the normals alone";

  r.m->switchValue = 1;
  r.m->modelValue = 1;
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  for (int j = 0; j < 3; ++j) Near3(r.c->skinNormals[size_t(j)].data(), {0, 1, 0}, "rotated by the root");
}

// Path 2 rewrites the pose record's buffer. A buffer made before the model
// grew is written only as far as both the buffer and its count go.
TEST(Skin, Path2StaysInsideItsBuffer) {
  D3D9_UseRecorder(true);
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  Rig r([](MODEL3& m) {
    Triangle(m);
    m.polygons.push_back(m.polygons[0]);   // six fan vertices now
    m.skin.assign(3, SKIN_BIND{1, 0, 1.0f, 1});
    m.materials[0].scrollOn = 1;
    m.materials[0].offsetU = 0.5;
  });
  r.c->renderMode = 2;
  struct Case {
    UINT vertices;
    int count;
    size_t written;
  } cases[] = {{3, 6, 3}, {6, 3, 3}, {6, 6, 6}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.vertices);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(KX.pd3dDevice->CreateVertexBuffer(k.vertices * 36, D3DUSAGE_WRITEONLY, 0x152, D3DPOOL_MANAGED, &vb, nullptr),
              D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    std::memset(p, 0xAB, k.vertices * 36);
    vb->Unlock();
    r.pose->slots[0] = RENDER_SLOT{vb, nullptr, k.count};
    ASSERT_TRUE(KX.Chara_Skin(r.index));
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t v = 0; v < k.vertices; ++v) {
      float pos[3], uv[2];
      std::memcpy(pos, b + v * 36, 12);
      std::memcpy(uv, b + v * 36 + 28, 8);
      if (v < k.written) {
        // Vertex v is corner v % 3 of a fan; bone 1 moves it by (10, -1, 0).
        const Float3& rest = r.m->positions[v % 3];
        Near3(pos, {rest[0] + 10, rest[1] - 1, rest[2]}, "skinned");
        EXPECT_FLOAT_EQ(uv[0], 0.5f + r.m->uvs[v % 3][0]);
      } else {
        uint32_t word;
        std::memcpy(&word, b + v * 36, 4);
        EXPECT_EQ(word, 0xABABABABu) << "vertex " << v << " is past the count";
      }
    }
    vb->Unlock();
    vb->Release();
    r.pose->slots[0] = RENDER_SLOT{};
  }
}

// Path 3 skins the path's own welded copy, writes it to the buffer and takes
// scrolled uvs from the copy (the sub-mesh's uvs belong to other vertices).
TEST(Skin, Path3SkinsTheCopyAndScrollsItsOwnUvs) {
  D3D9_UseRecorder(true);
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  Rig r([](MODEL3& m) {
    Triangle(m);
    m.materials[0].scrollOn = 1;
    m.materials[0].offsetV = 0.25;
    m.materials[0].subUvs = {{9, 9}};   // a decoy of another length
  });
  std::vector<Float3> pos = {{1, 2, 3}, {0, 0, 0}};
  std::vector<Float3> nrm = {{0, 0, -1}, {0, 0, -1}};
  std::vector<Float2> uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}};
  std::vector<SKIN_BIND> binds = {{1, 2, 0.25f, 1}, {40, 0, 1.0f, 1}};
  std::vector<Float3> out(2);
  KX.Chara_SkinPathData = [&](int, int material, SKIN_PATH_DATA& d) {
    if (material != 0) return false;
    d.copyPositions = pos.data();
    d.copyNormals = nrm.data();
    d.copyUvs = uvs.data();
    d.copyBinds = binds.data();
    d.copyOutput = out.data();
    d.copyCount = 2;
    return true;
  };
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(KX.pd3dDevice->CreateVertexBuffer(2 * 36, D3DUSAGE_WRITEONLY, 0x152, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  r.pose->slots[0] = RENDER_SLOT{vb, nullptr, 3};
  r.c->renderMode = 3;
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  Near3(out[0].data(), {3.5f, 1.75f, 17.25f}, "copy output");
  EXPECT_EQ(binds[1].b0, 0) << "the copy's binding is corrected too";
  void* p = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  float v0[9];
  std::memcpy(v0, p, 36);
  Near3(v0, {3.5f, 1.75f, 17.25f}, "buffer position");
  EXPECT_FLOAT_EQ(v0[7], 0.1f) << "u";
  float vv;
  std::memcpy(&vv, static_cast<uint8_t*>(p) + 32, 4);
  EXPECT_FLOAT_EQ(vv, 0.25f + 0.2f);
  vb->Unlock();
  r.pose->slots[0] = RENDER_SLOT{};
  vb->Release();
  KX.Chara_SkinPathData = nullptr;
}

// Path 4 skins each material's sub-mesh and names a missing bone in the log
// once: the binding is corrected, so the next frame is quiet.
TEST(Skin, Path4LogsAMissingBoneOnce) {
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  Rig r([](MODEL3& m) {
    Triangle(m);
    m.materials[0].subPositions = {{1, 2, 3}};
    m.materials[0].subSkin = {{40, 0, 1.0f, 1}};
  });
  r.c->renderMode = 4;
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  int logged = 0;
  for (auto& l : KX.LogLines()) logged += l == "*b0 40  BoneNum 3";
  EXPECT_EQ(logged, 1);
  Near3(r.m->materials[0].workPositions[0].data(), {1, 2, 3}, "root");
}

// The shadow mesh follows the binding of its nearest model position; an
// index outside the model falls back to the root.
TEST(Skin, ShadowMeshFollowsItsNearestPosition) {
  Rig r([](MODEL3& m) {
    Triangle(m);
    m.skin[1] = SKIN_BIND{1, 0, 1.0f, 1};
    m.shadowFlag = 1;
    m.shadowVertexCount = 3;
    m.shadowWork1 = {{0, 1, 0}, {2, 2, 2}, {4, 4, 4}};
    m.shadowVertexMap = {1, 999, -5};
  });
  ASSERT_TRUE(KX.Chara_Skin(r.index));
  ASSERT_EQ(r.c->shadowPositions.size(), 3u);
  Near3(r.c->shadowPositions[0].data(), {10, 0, 0}, "bone 1");
  Near3(r.c->shadowPositions[1].data(), {2, 2, 2}, "root");
  Near3(r.c->shadowPositions[2].data(), {4, 4, 4}, "root");
}

// Through the frame: the pose pass skins every instance after its pose, so
// a bone key moves the skinned vertex.
TEST(Skin, ThePosePassSkins) {
  int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  Triangle(*m);
  m->motions.assign(1, MODEL3_MOTION{});
  m->TracksFit();
  m->boneCount = 2;
  m->bones[1].restTranslation[1] = 1;
  m->bones[1].tracks[0].assign(1, BONE_KEY{});
  m->bones[1].tracks[0][0].translation[0] = 2;
  m->skin.assign(3, SKIN_BIND{1, 0, 1.0f, 1});
  m->animated = 1;
  m->loaded = 1;
  KX.Model3_TexSet(h)->ready[0] = KX.Model3_TexSet(h)->ready[1] = 1;
  KX.Loader_Poll();
  CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
  KX.Chara_ModelSet(c, h);
  c->renderMode = 0;
  KX.Frame_PoseAll();
  ASSERT_EQ(c->skinPositions.size(), 3u);
  Near3(c->skinPositions[0].data(), {2, 0, 0}, "moved by its bone's key");
}

// On the OpenGL device: a small triangle skinned into a path-2 buffer is
// drawn where its bones put it. Bone 1 moves by (-6, 0, 0), bone 2 by
// (+6, 0, 0); the view is orthographic, 20 units across the window.
TEST(SkinPixels, SkinnedTriangleLandsWhereItsBonesPutIt) {
  D3D9_UseRecorder(false);
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  KX.AntiAliasSet(false);
  IDirect3DDevice9* dev = KX.pd3dDevice;
  struct Case {
    SKIN_BIND bind;
    float x;
  } cases[] = {
      {{1, 2, 0.25f, 1}, 3.0f},    // -6 + 12 x 0.75
      {{1, 2, 0.5f, 1}, 0.0f},
      {{1, 2, 1.5f, 1}, -6.0f},    // clamped to 1: bone 1 alone
      {{1, 2, -1.0f, 1}, -6.0f},   // clamped to 0: still bone 1 alone
      {{40, 2, 1.0f, 1}, 0.0f},    // a missing bone: the root
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    Rig r([&](MODEL3& m) {
      m.positions = {{-0.5f, -0.5f, 0}, {0, 0.6f, 0}, {0.5f, -0.5f, 0}};
      m.uvs = {{0, 0}};
      m.skin.assign(3, k.bind);
      MODEL3_POLYGON p;
      p.cornerCount = 3;
      for (int c = 0; c < 3; ++c) p.corners[c].position = c;
      m.polygons = {p};
      m.bones[1].bindMatrix = m.bones[2].bindMatrix = kxm::Identity();
    });
    r.pose->bones[1].matrix = kxm::Translation(-6, 0, 0);
    r.pose->bones[2].matrix = kxm::Translation(6, 0, 0);
    r.c->renderMode = 2;
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(dev->CreateVertexBuffer(3 * 36, D3DUSAGE_WRITEONLY, 0x152, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memset(data, 0, 3 * 36);
    for (int v = 0; v < 3; ++v) {
      const uint32_t red = 0xFFFF0000u;
      std::memcpy(static_cast<uint8_t*>(data) + v * 36 + 24, &red, 4);
    }
    vb->Unlock();
    r.pose->slots[0] = RENDER_SLOT{vb, nullptr, 3};
    ASSERT_TRUE(KX.Chara_Skin(r.index));

    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    dev->BeginScene();
    KX.Draw_DefaultStates();
    D3DXMATRIX view, proj, world;
    D3DXMatrixTranslation(&view, 0, 0, 5);
    D3DXMatrixOrthoLH(&proj, 20.0f, 20.0f * float(KX.WindowHeight) / float(KX.WindowWidth), 0.1f, 100.0f);
    D3DXMatrixIdentity(&world);
    dev->SetTransform(D3DTS_VIEW, &view);
    dev->SetTransform(D3DTS_PROJECTION, &proj);
    dev->SetTransform(D3DTS_WORLD, &world);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetTexture(0, nullptr);
    dev->SetFVF(0x152);
    dev->SetStreamSource(0, vb, 0, 36);
    dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1);
    dev->EndScene();
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    ASSERT_EQ(PresentAndRead(dev, px, w, h), D3D_OK);
    auto red = [&](float x) {
      const int sx = int((x / 10.0f + 1.0f) * 0.5f * float(w)), sy = int(h / 2);
      return int((px[size_t(sy) * w + size_t(sx)] >> 16) & 0xff);
    };
    for (float x : {-6.0f, 0.0f, 3.0f, 6.0f}) EXPECT_EQ(red(x), x == k.x ? 255 : 0) << "at x " << x;
    r.pose->slots[0] = RENDER_SLOT{};
    vb->Release();
  }
}

// Every prepared path draws the skinned model: after the pose pass the data
// each path draws from holds positions moved by the bone (+10 in x).
TEST(Skin, EveryPreparedPathDrawsTheSkinnedModel) {
  D3D9_UseRecorder(true);
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  Triangle(*m);
  m->materials.assign(1, MODEL3_MATERIAL{});
  m->motions.assign(1, MODEL3_MOTION{});
  m->TracksFit();
  m->boneCount = 2;
  m->bones[1].restTranslation[1] = 1;
  m->bones[1].tracks[0].assign(1, BONE_KEY{});
  m->bones[1].tracks[0][0].translation[0] = 10;
  m->skin.assign(3, SKIN_BIND{1, 0, 1.0f, 1});
  m->animated = 1;
  Model3_SubMeshBuild(*m, KX.MaxPolygons);
  m->loaded = 1;
  KX.Model3_TexSet(h)->ready[0] = KX.Model3_TexSet(h)->ready[1] = 1;
  KX.Loader_Poll();
  for (int mode : {1, 2, 3, 4, 9}) {
    SCOPED_TRACE(mode);
    KX.Chara_DeleteAll();
    int i = KX.Chara_Create();
    CHARA_OBJECT* c = KX.Chara_Get(i);
    KX.Chara_ModelSet(c, h);
    KX.Chara_RenderModeSet(c, mode);
    KX.Frame_PoseAll();
    ASSERT_EQ(c->renderMode, mode);
    std::vector<Float3> drawn;
    PATH_RECORD* rec = KX.Render3D_PathRecord(i);
    if (mode == 1) {
      ASSERT_TRUE(rec && rec->path1);
      for (auto& v : (*rec->path1)[0].vertices) drawn.push_back({v.vertex.x, v.vertex.y, v.vertex.z});
    } else if (mode == 9) {
      ASSERT_TRUE(rec && rec->path9);
      for (auto& v : (*rec->path9)[0].vertices) drawn.push_back({v.x, v.y, v.z});
    } else {
      IDirect3DVertexBuffer9* vb = KX.Chara_PoseGet(i)->slots[0].vertexBuffer;
      ASSERT_NE(vb, nullptr);
      D3DVERTEXBUFFER_DESC desc{};
      vb->GetDesc(&desc);
      void* p = nullptr;
      ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
      for (UINT v = 0; v < desc.Size / 36; ++v) {
        Float3 x;
        std::memcpy(x.data(), static_cast<uint8_t*>(p) + v * 36, 12);
        drawn.push_back(x);
      }
      vb->Unlock();
    }
    ASSERT_GE(drawn.size(), 3u);
    for (const Float3& x : drawn) {
      bool moved = false;
      for (const Float3& rest : m->positions)
        moved |= std::fabs(x[0] - rest[0] - 10) < 1e-4f && std::fabs(x[1] - rest[1]) < 1e-4f && x[2] == rest[2];
      EXPECT_TRUE(moved) << x[0] << "," << x[1] << "," << x[2];
    }
  }
}
