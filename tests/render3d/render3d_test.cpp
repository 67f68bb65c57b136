// The renderer on the recording device: which materials are queued where and
// in what order, what each drawing path sends to the device, and the faults
// it must not have (per-material animation, scratch overflow, empty arrays,
// unchecked texture slots, count guards, shared-model writes).
#include <gtest/gtest.h>

#include <cmath>

#include "render3d/render3d_support.h"
#include "support/library_test.h"

using namespace r3d;

namespace {

class Render3DTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_TRUE(g2d::Start(true));
    KX.Camera_Apply();
  }
};

}  // namespace

TEST_F(Render3DTest, TransparentMaterialsGoLastFarthestFirst) {
  MODEL3_DATA data = Model({1, 1, 1, 1, 1});
  data.materials[1].diffuse[3] = 254;   // alpha below 255
  data.materials[2].alphaTest = 1;
  data.materials[3].textureSlot = 1;    // an A8R8G8B8 picture
  data.materials[4].drawn = 0;          // never queued
  data.textures.resize(2);
  int h = Ready(data);
  SetTexture(h, 1, Texture(2, 2, [](int, int) { return 0xFFFFFFFFu; }));
  Place(h);
  KX.Render3D_BuildLists();
  ASSERT_EQ(KX.Render3D.opaque.size(), 1u);
  EXPECT_EQ(KX.Render3D.opaque[0].material, 0);
  ASSERT_EQ(KX.Render3D.transparent.size(), 3u);

  // Three transparent instances at 5, 9 and 7 from the eye (and a tie) are
  // drawn 9, 7, 5 with the tie in queue order.
  KX.Chara_DeleteAll();
  MODEL3_DATA one = Model({1});
  one.materials[0].diffuse[3] = 128;
  int t = Ready(one);
  const float z[] = {-10, -6, -8, -6};
  for (float zz : z) KX.Chara_PosSet(Place(t), 0, 0, zz);
  KX.Render3D_BuildLists();
  ASSERT_EQ(KX.Render3D.transparent.size(), 4u);
  std::vector<int> order;
  for (auto& it : KX.Render3D.transparent) order.push_back(it.instance);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));
  EXPECT_FLOAT_EQ(KX.Render3D.transparent[0].distance, 9.0f);

  // Culled, disabled and model-less instances are not queued; a missing
  // texture in the slot is not transparent.
  KX.Chara_DeleteAll();
  MODEL3_DATA e = Model({1});
  e.materials[0].textureSlot = 1;
  e.textures.resize(2);
  int eh = Ready(e);
  CHARA_OBJECT* a = Place(eh);
  CHARA_OBJECT* b = Place(eh);
  CHARA_OBJECT* c = Place(eh);
  Place(-1);
  b->culled = 1;
  c->enabled = 0;
  KX.Render3D_BuildLists();
  EXPECT_EQ(KX.Render3D.opaque.size(), 1u);
  EXPECT_EQ(KX.Render3D.opaque[0].instance, a->index);
  EXPECT_TRUE(KX.Render3D.transparent.empty());
}

TEST_F(Render3DTest, VisibilityTestCullsWhatIsOffScreen) {
  int h = Ready(Model({1}));
  CHARA_OBJECT* near = Place(h);
  CHARA_OBJECT* side = Place(h);
  CHARA_OBJECT* behind = Place(h);
  CHARA_OBJECT* below = Place(h);
  KX.Chara_PosSet(side, 200, 0, 0);
  KX.Chara_PosSet(behind, 0, 0, -600);
  KX.Chara_PosSet(below, 0, -60, 0);
  KX.Chara_VisibilityTest();
  EXPECT_EQ(near->culled, 0);
  EXPECT_EQ(side->culled, 1);
  EXPECT_EQ(behind->culled, 1);
  EXPECT_EQ(below->culled, 1);
  // While a movie plays, only the objects the movie owns are shown.
  near->sceneFlag = 0;
  side->sceneFlag = 1;
  KX.Chara_PosSet(side, 0, 0, 0);
  KX.Movie.playState = 1;
  KX.Chara_VisibilityTest();
  EXPECT_EQ(near->culled, 1);
  EXPECT_EQ(side->culled, 0);
  KX.Movie.playState = 2;
  KX.Chara_VisibilityTest();
  EXPECT_EQ(near->culled, 0);
}

TEST_F(Render3DTest, EachPathSendsItsOwnDraw) {
  // Material 0: two quads; material 1: nothing (the count guards); material
  // 2: one triangle.
  MODEL3_DATA data = Model({2, 0});
  data.materials.push_back(MODEL3_MATERIAL{});
  AddTriangle(data, 2);
  data.version = 2020000;
  Model3_SubMeshBuild(data, 65000);
  int h = Ready(data);
  struct Case {
    int path;
    D3D9RecordedDraw::Kind kind;
    UINT stride;
    DWORD fvf;
    UINT prims0, prims2;
  } cases[] = {
      {0, D3D9RecordedDraw::PrimitiveUP, 40, 0x1D2, 4, 1},
      {1, D3D9RecordedDraw::PrimitiveUP, 44, 0x152, 4, 1},
      {2, D3D9RecordedDraw::Primitive, 36, 0x152, 4, 1},
      {3, D3D9RecordedDraw::IndexedPrimitive, 36, 0x152, 4, 1},
      {4, D3D9RecordedDraw::IndexedPrimitive, 36, 0x152, 4, 1},
      {9, D3D9RecordedDraw::IndexedPrimitiveUP, 36, 0x152, 4, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    KX.Chara_DeleteAll();
    Place(h, k.path);
    std::vector<D3D9RecordedDraw> draws = Frame();
    ASSERT_EQ(draws.size(), 2u) << "the empty material draws nothing";
    EXPECT_EQ(draws[0].kind, k.kind);
    EXPECT_EQ(draws[0].stride, k.stride);
    EXPECT_EQ(draws[0].state.fvf, k.fvf);
    EXPECT_EQ(draws[0].primitiveCount, k.prims0);
    EXPECT_EQ(draws[1].primitiveCount, k.prims2);
    EXPECT_EQ(draws[0].state.renderState[D3DRS_ZWRITEENABLE], TRUE);
    EXPECT_EQ(draws[0].state.renderState[D3DRS_LIGHTING], TRUE);
  }
}

TEST_F(Render3DTest, WeldedPathsShareCornersPerMaterial) {
  // Corners alike in position, uv and normal share a vertex; a corner with
  // another normal keeps its own, so a hard edge stays hard. The second quad
  // repeats the first; the third shares its positions and uvs but not its
  // normals: 4 + 0 + 4 vertices.
  MODEL3_DATA data = Model({0});
  AddQuad(data, 0);
  data.polygons.push_back(data.polygons[0]);
  MODEL3_POLYGON p = data.polygons[0];
  for (int k = 0; k < 4; ++k) p.corners[k].normal = int32_t(data.normals.size());
  data.normals.push_back({1, 0, 0});
  data.polygons.push_back(p);
  int h = Ready(data);
  for (int path : {3, 9}) {
    SCOPED_TRACE(path);
    KX.Chara_DeleteAll();
    CHARA_OBJECT* c = Place(h, path);
    std::vector<D3D9RecordedDraw> draws = Frame();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].primitiveCount, 6u);
    EXPECT_EQ(draws[0].vertices.size() / 36, 8u);
    PATH_RECORD* rec = KX.Render3D_PathRecord(c->index);
    ASSERT_NE(rec, nullptr);
    if (path == 3) {
      const PATH3_MATERIAL& pm = (*rec->path3)[0];
      EXPECT_EQ(pm.vertexCount, 8);
      EXPECT_EQ(pm.normals[0], (Float3{0, 0, -1}));
      EXPECT_EQ(pm.normals[4], (Float3{1, 0, 0}));
    } else {
      const PATH9_MATERIAL& pm = (*rec->path9)[0];
      EXPECT_EQ(pm.vertices.size(), 8u);
      EXPECT_EQ(pm.indexCount, 18);
    }
  }
}

TEST_F(Render3DTest, DrawAnimateAdvancesOncePerFrameForEveryMaterial) {
  MODEL3_DATA data = Model({1, 1, 1});
  data.motions.assign(1, MODEL3_MOTION{});
  data.motions[0].frameCount = 10;
  data.TracksFit();
  int h = Ready(data);
  CHARA_OBJECT* c = Place(h, 0);
  c->drawAnimate = 1;
  Frame();
  EXPECT_EQ(c->work[3], 1);
  Frame();
  EXPECT_EQ(c->work[3], 2);
  EXPECT_EQ(c->frame, 1);
}

TEST_F(Render3DTest, ScratchHoldsMirroredDoubleSidedMaterials) {
  // More quads than the scratch was made for, each emitting 4 triangles
  // front, back and mirrored: 16 vertices a quad.
  KX.VertexScratch.clear();
  KX.VertexScratch.shrink_to_fit();
  KX.Render3D_ScratchInit(10);
  MODEL3_DATA data = Model({200});
  data.materials[0].mirror = 1;
  data.materials[0].doubleSided = 1;
  Place(Ready(data), 0);
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].primitiveCount, 200u * 8);
  std::vector<VERTEX3D> v = Vertices3D(draws[0]);
  // Front, its mirror (reversed, x negated), ...
  EXPECT_FLOAT_EQ(v[3].x, -v[2].x);
  EXPECT_FLOAT_EQ(v[3].nx, -v[2].nx);
  // ... then the back faces with negated normals and no specular.
  EXPECT_FLOAT_EQ(v[12].nz, 1.0f);
  EXPECT_EQ(v[12].specular, 0u);
}

TEST_F(Render3DTest, MissingArraysAndBadSlotsDrawWithDefaults) {
  MODEL3_DATA data = Model({1});
  data.colors.clear();
  data.uvs.clear();
  data.normals.clear();
  data.colorSource = 1;
  data.materials[0].diffuse[0] = 100;
  data.materials[0].textureOn = 1;
  data.materials[0].textureSlot = 7;   // beyond the texture set
  data.materials[0].doubleSided = 1;
  data.motions.assign(1, MODEL3_MOTION{});
  data.motions[0].materialTracks[0].keys.assign(1, MATERIAL_KEY{});
  data.motions[0].materialTracks[0].keys[0].textureSlot = 300;
  data.motions[0].materialTracks[0].key = 5;   // past its keys
  data.TracksFit();
  data.viewMode = 3;
  int h = Ready(data);
  Place(h, 0);
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].state.texture[0], nullptr);
  std::vector<VERTEX3D> v = Vertices3D(draws[0]);
  EXPECT_EQ(v[0].nz, -1.0f) << "face normal stands in";
  EXPECT_EQ(v[0].u, 0.0f);
  EXPECT_EQ(v[6].diffuse, 0xFFFF0000u) << "back face of a vertex bound to bone 0, bone view";

  // Material colours with no vertex colours at all.
  KX.Chara_DeleteAll();
  MODEL3* m = KX.Model3_Get(h);
  m->viewMode = 2;
  Place(h, 0);
  draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(Vertices3D(draws[0])[0].diffuse, 0xFF64FFFFu);
  for (int path : {1, 2, 3, 4, 9}) {
    SCOPED_TRACE(path);
    KX.Chara_DeleteAll();
    Place(h, path);
    EXPECT_FALSE(Frame().empty());
  }
}

TEST_F(Render3DTest, SkinnedPositionsAreUsedOnlyWhenTheyCoverTheModel) {
  MODEL3_DATA data = Model({1});
  data.animated = 1;
  data.boneCount = 1;
  data.TracksFit();
  int h = Ready(data);
  CHARA_OBJECT* c = Place(h, 0);
  KX.Chara_SkinHook = [](int) {};   // the test writes the skinned arrays itself
  c->skinPositions.assign(2, Float3{9, 9, 9});   // shorter than the model's 4
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(Vertices3D(draws[0])[0].x, -1.0f);
  c->skinPositions.assign(4, Float3{9, 9, 9});
  draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(Vertices3D(draws[0])[0].x, 9.0f);
}

TEST_F(Render3DTest, BillboardWithoutAnInverseKeepsTheInstanceMatrix) {
  MODEL3_DATA data = Model({1});
  data.billboard = 1;
  CHARA_OBJECT* c = Place(Ready(data), 0);
  KX.Chara_PosSet(c, 1, 2, 3);
  KX.CameraEye = KX.CameraAt;   // a view that cannot be inverted
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_FLOAT_EQ(draws[0].state.world[0]._41, 1.0f);
  EXPECT_FLOAT_EQ(draws[0].state.world[0]._42, 2.0f);
  EXPECT_TRUE(std::isfinite(draws[0].state.world[0]._11));
}

TEST_F(Render3DTest, PointsLinesAndTheirMirrors) {
  MODEL3_DATA data = Model({0});
  data.positions = {{1, 0, 0}, {2, 0, 0}, {3, 1, 0}};
  data.skin.assign(3, SKIN_BIND{});
  data.uvs = {{0, 0}};
  data.normals.clear();
  MODEL3_POLYGON pt, ln;
  pt.cornerCount = 1;
  pt.corners[0].position = 0;
  ln.cornerCount = 2;
  ln.corners[0].position = 1;
  ln.corners[1].position = 2;
  data.polygons = {pt, ln};
  data.materials[0].mirror = 1;
  Place(Ready(data), 0);
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[0].type, D3DPT_POINTLIST);
  EXPECT_EQ(Vertices3D(draws[1])[0].x, -1.0f);
  EXPECT_EQ(draws[2].type, D3DPT_LINELIST);
  EXPECT_EQ(Vertices3D(draws[3])[1].x, -3.0f);
}

TEST_F(Render3DTest, Instance1020IsAMagentaShellUnlessSwitchedOff) {
  int h = Ready(Model({1}));
  for (int i = 0; i <= 1020; ++i) Place(h, 0)->enabled = i == 1020;
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  std::vector<VERTEX3D> v = Vertices3D(draws[0]);
  EXPECT_EQ(v[0].diffuse, 0x00FF00FFu);
  EXPECT_FLOAT_EQ(v[0].z, -0.1f);
  KX.Render3D_HighlightShellSet(false);
  draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(Vertices3D(draws[0])[0].diffuse, 0xFFFFFFFFu);
}

TEST_F(Render3DTest, CurvedTrianglesFollowTheTessLevel) {
  // tessLevel 0 draws level 1 (4 small triangles), 12 draws level 8 (81).
  for (auto [tess, triangles] : {std::pair{0, 4u}, {12, 81u}, {3, 16u}}) {
    SCOPED_TRACE(tess);
    KX.Chara_DeleteAll();
    MODEL3_DATA data = Model({0});
    AddTriangle(data, 0);
    data.materials[0].drawType = 5;
    data.tessLevel = int16_t(tess);
    Place(Ready(data), 0);
    std::vector<D3D9RecordedDraw> draws = Frame();
    UINT total = 0;
    for (auto& d : draws) total += d.primitiveCount;
    EXPECT_EQ(total, triangles);
  }
  // The edge midpoint of a triangle whose normals lean outwards bulges by
  // the cubic patch: level 1, corner normals tilted away from the centre.
  KX.Chara_DeleteAll();
  VERTEX3D v[3] = {};
  v[0] = VERTEX3D{0, 0, 0, -0.6f, 0, -0.8f, 0xFF000000, 0, 0, 0};
  v[1] = VERTEX3D{2, 0, 0, 0.6f, 0, -0.8f, 0xFFFFFFFF, 0, 1, 0};
  v[2] = VERTEX3D{0, 2, 0, 0, 0, -1, 0xFF000000, 0, 0, 1};
  const size_t before = Rec()->draws.size();
  KX.PN_Tessellate(v, 1);
  ASSERT_EQ(Rec()->draws.size() - before, 4u);
  // Edge 1-2 midpoint: (P1 + P2)/8 + 3/8 (b210 + b120); both edge points
  // sit at z = -0.32 (the edge projected off each corner's tangent plane).
  bool found = false;
  for (size_t i = before; i < Rec()->draws.size(); ++i)
    for (const VERTEX3D& p : Vertices3D(Rec()->draws[i]))
      if (std::fabs(p.x - 1.0f) < 1e-5f && std::fabs(p.y) < 1e-5f) {
        found = true;
        EXPECT_NEAR(p.z, -0.24f, 1e-5f);
        EXPECT_EQ(p.diffuse, 0xFF7F7F7Fu) << "colours interpolate linearly";
        EXPECT_FLOAT_EQ(p.u, 0.5f);
      }
  EXPECT_TRUE(found);
}

TEST_F(Render3DTest, PnTablesHoldEveryLevel) {
  EXPECT_FALSE(KX.PN_TablesBuild()) << "LibInit built them";
  for (int k = 1; k <= 12; ++k) {
    const int s = k + 1;
    EXPECT_EQ(KX.PN_Levels[k].triangles.size(), size_t(s * s));
    EXPECT_EQ(KX.PN_Levels[k].points.size(), size_t((s + 1) * (s + 2) / 2 - 3));
    for (auto& p : KX.PN_Levels[k].points) {
      float sum = 0;
      for (int i = 0; i < 10; ++i) sum += p[size_t(i)];
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
  }
}

TEST_F(Render3DTest, SubdivisionSplitsQuadsWithinCapacity) {
  MODEL3 m;
  static_cast<MODEL3_DATA&>(m) = Model({1});
  AddTriangle(m, 0);
  m.normals.clear();   // imported models may have none
  const size_t positions = m.positions.size();
  ASSERT_TRUE(KX.Model3_Subdivide(&m));
  EXPECT_EQ(m.polygons.size(), 5u);
  EXPECT_EQ(m.polygons[0].cornerCount, 3) << "triangles stay, first";
  EXPECT_EQ(m.positions.size(), positions + 16);
  EXPECT_EQ(m.positions[size_t(m.polygons[1].corners[2].position)], (Float3{0, 0, 0})) << "centre";
  EXPECT_EQ(m.positions[size_t(m.polygons[1].corners[1].position)], (Float3{0, 1, 0})) << "M01";
  ASSERT_TRUE(KX.Model3_Subdivide(&m));
  EXPECT_EQ(m.polygons.size(), 17u);
  EXPECT_EQ(m.positions.size(), positions + 80);
  EXPECT_FALSE(KX.Model3_Subdivide(nullptr));

  // At the library's capacity the splitting stops.
  KX.MaxPolygons = 20;
  ASSERT_TRUE(KX.Model3_Subdivide(&m));
  EXPECT_LE(m.polygons.size(), 20u);
}

TEST_F(Render3DTest, DisplacementChangesOnlyTheInstancesCopy) {
  // Material 1 asks for displacement with the picture in slot 2; its blue
  // channel is 200 in column 0 and 100 elsewhere.
  MODEL3_DATA data = Model({1, 1});
  data.materials[1].displaceOn = 1;
  data.materials[1].displaceTexture = 2;
  data.materials[1].displaceScale = 10.0f;
  data.tessLevel = 0;
  data.uvs[0] = {1.25f, -0.5f};
  data.uvs[1] = {INFINITY, 0.0f};
  data.textures.resize(3);
  data.materials[0].textureOn = 1;
  data.materials[0].textureSlot = 1;
  int h = Ready(data);
  SetTexture(h, 2, Texture(4, 2, [](int x, int) { return x == 0 ? 0xFF0000C8u : 0xFF000064u; }));
  IDirect3DTexture9* skin = Texture(2, 2, [](int, int) { return 0xFFFFFFFFu; });
  SetTexture(h, 1, skin);
  CHARA_OBJECT* c = Place(h);
  KX.Chara_PoseAll();
  ASSERT_EQ(c->renderMode, 8);
  PATH_RECORD* rec = KX.Render3D_PathRecord(c->index);
  MODEL3* copy = KX.Model3_Get(rec->path8Model);
  ASSERT_NE(copy, nullptr);
  MODEL3* m = KX.Model3_Get(h);
  EXPECT_EQ(m->uvs[0], (Float2{1.25f, -0.5f})) << "the shared model is untouched";
  EXPECT_EQ(m->positions[0], (Float3{-1, 1, 0}));
  EXPECT_EQ(copy->uvs[0], (Float2{0.25f, 0.5f}));
  EXPECT_EQ(copy->uvs[1], (Float2{0.0f, 0.0f}));
  // (0.25, 0.5) reads row 1, column 0: 200 × 0.01 along the face normal (0, 0, -1).
  EXPECT_NEAR(copy->positions[0][2], -2.0f, 1e-5f);
  EXPECT_EQ(copy->materials[0].drawType, 4);
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_NEAR(Vertices3D(draws[0])[0].z, -2.0f, 1e-5f);
  EXPECT_EQ(draws[1].state.texture[0], skin) << "the copy draws with the source model's pictures (transparent, so last)";

  // Baking gives the instance's model the copy's geometry.
  EXPECT_TRUE(KX.Displace_Bake(c->index));
  EXPECT_NEAR(m->positions[0][2], -2.0f, 1e-5f);
  EXPECT_EQ(m->materials[1].displaceOn, 0);
  EXPECT_EQ(m->skin.size(), m->positions.size());

  // Without the picture: the log line and path 0.
  KX.Chara_DeleteAll();
  m->materials[1].displaceOn = 1;
  SetTexture(h, 2, nullptr);
  CHARA_OBJECT* d = Place(h);
  KX.Chara_PoseAll();
  EXPECT_EQ(d->renderMode, 0);
  EXPECT_TRUE(Logged("Displacement用Tex == NULL"));
}

TEST_F(Render3DTest, FaceNormalsStayWithTheInstance) {
  MODEL3_DATA data = Model({1});
  data.polygons[0].normal[2] = 0;
  data.polygons[0].normal[0] = 5;   // a stale normal in the file
  int h = Ready(data);
  CHARA_OBJECT* c = Place(h, 0);
  Frame();
  KX.Model3_FaceNormals(c->index);
  EXPECT_EQ(KX.Model3_Get(h)->polygons[0].normal[0], 5.0f);
  PATH_RECORD* rec = KX.Render3D_PathRecord(c->index);
  ASSERT_EQ(rec->faceNormals.size(), 1u);
  EXPECT_EQ(rec->faceNormals[0], (Float3{0, 0, -1}));
  ASSERT_EQ(c->skinNormals.size(), 4u);
  EXPECT_EQ(c->skinNormals[0], (Float3{0, 0, -1}));
  KX.Model3_Get(h)->materials[0].drawType = 3;
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(Vertices3D(draws[0])[0].nz, -1.0f);
}

TEST_F(Render3DTest, ReleaseClearsBuffersAndCounts) {
  int h = Ready(Model({1, 1}));
  CHARA_OBJECT* c = Place(h, 3);
  Frame();
  CHARA_POSE* pose = KX.Chara_PoseGet(c->index);
  ASSERT_NE(pose->slots[0].vertexBuffer, nullptr);
  ASSERT_NE(pose->slots[1].indexBuffer, nullptr);
  KX.pd3dDevice->SetStreamSource(0, nullptr, 0, 0);   // the device holds what it last drew
  KX.pd3dDevice->SetIndices(nullptr);
  const int live = Rec()->liveResources;
  KX.Render3D_PathRelease(c->index);
  EXPECT_EQ(pose->slots[0].vertexBuffer, nullptr);
  EXPECT_EQ(pose->slots[0].count, 0);
  EXPECT_EQ(Rec()->liveResources, live - 4);
  EXPECT_EQ(KX.Render3D_PathRecord(c->index)->path3, nullptr);
  // Deleting an instance releases what its path made.
  c->rebuild = 1;
  Frame();
  const int before = Rec()->liveResources;
  KX.Chara_Delete(c->index);
  EXPECT_LT(Rec()->liveResources, before);
}

TEST_F(Render3DTest, LightDirectionDefaultAndSetter) {
  EXPECT_EQ(KX.LightDirection, D3DXVECTOR3(1, -1, 1));
  EXPECT_EQ(KX.LightDirectionW, 1.0f);
  KX.Light_DirectionSet(0, -1, 0, 0.5f);
  EXPECT_EQ(KX.LightDirection, D3DXVECTOR3(0, -1, 0));
  EXPECT_EQ(KX.LightDirectionW, 0.5f);
}
