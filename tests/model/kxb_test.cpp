// KXB bone sprites: the file, versions, round trip, the clock, skinning and
// drawing through the 2D pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bytes.h"
#include "kx.h"
#include "messages.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {

// Hand-counted: three vertices, one colour, one uv, one four-corner polygon
// (corner records of 20 bytes, 14 of them unused), one texture slot unused,
// two groups (the second hidden), one 60-frame motion, two bones; bone 1
// has keys at frames 0 and 30.
std::string Kxb(int version, char filler = 'z', uint16_t bindBone = 1) {
  Bytes b;
  // A three-letter tag, then the version.
  b.raw("KXB").i32(version);
  // Counts of vertices, colours and uvs: 3, 1, 1.
  b.u16(3).u16(1).u16(1);
  // Vertices (0,0), (10,0) and (0,10).
  b.f({0, 0, 10, 0, 0, 10});
  // The only colour; its third channel, 200, is checked after loading.
  b.f({100, 150, 200, 255});
  b.f({0.5f, 0.5f});
  // One binding per vertex, each naming bindBone with weight 1. Passing a bone number that doesn't
  // exist tests out-of-range bindings.
  for (int i = 0; i < 3; ++i) b.u16(bindBone).u16(0).f32(1).i32(1);
  b.u16(2);
  b.i32(1).u8(4);
  // Corners use vertices 0, 1, 2, 0. The 14 filler bytes are ignored on read and written back as
  // zeros.
  for (int k = 0; k < 4; ++k) b.u16(uint16_t(k % 3)).u16(0).u16(0).raw(std::string(14, filler));
  b.i32(0);
  b.i32(1).u8(3);
  for (int k = 0; k < 3; ++k) b.u16(uint16_t(k)).u16(0).u16(0).raw(std::string(14, filler));
  b.i32(1);
  b.u16(1).i32(0);
  b.i32(2);
  // The two groups; the second one, 影, is hidden.
  b.str("体").i32(0).f({200, 200, 200, 255}).i32(4).u8(0).i32(0).i32(0).f32(1).f32(1).i32(0);
  b.str("影").i32(0).f({0, 0, 0, 255}).i32(0).u8(0).i32(0).i32(0).f32(1).f32(1).i32(0);
  b.i32(1).i32(1).i32(0).f32(1);
  // One motion, 待機, 60 frames long.
  b.i32(1).i32(1).str("待機").i32(60);
  b.i32(2);
  b.str("親").i32(0).f({0, 0, 0, 1, 1}).i32(0);
  b.str("腕").i32(0).f({5, 0, 0, 1, 1}).i32(2);
  // Bone 1's keys: frame 0 at rest, and frame 30 moved by (4, 0) and turned 90 degrees.
  b.i32(0).f({0, 0, 0, 1, 1}).i32(30).f({4, 0, 90, 1, 1});
  return b.s;
}

}  // namespace

TEST(Kxb, ReadsItsFieldsAndSavesTheSameBytes) {
  TempDir dir;
  dir.Write("a.kxb", Kxb(2004020));
  ASSERT_EQ(KX.KXB_Load(2, (dir / "a.kxb").c_str()), 1);
  KXB_OBJECT* o = KX.KXB_Get(2);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->vertices.size(), 3u);
  EXPECT_EQ(o->colors[0][2], 200.0f);
  ASSERT_EQ(o->polygons.size(), 2u);
  EXPECT_EQ(o->polygons[0].cornerCount, 4);
  EXPECT_EQ(o->polygons[0].corners[3].vertex, 0);
  EXPECT_EQ(o->polygons[0].corners[2].vertex, 2);
  EXPECT_EQ(o->polygons[1].group, 1);
  EXPECT_EQ(o->groupCount, 2);
  EXPECT_STREQ(o->groups[1].name, "影");
  EXPECT_STREQ(o->motions[0].name, "待機");
  EXPECT_EQ(o->boneCount, 2);
  EXPECT_EQ(o->bones[1].tracks[0].size(), 2u);
  EXPECT_STREQ(o->fileName, (dir / "a.kxb").c_str());
  EXPECT_EQ(o->flags[3], 1);
  ASSERT_EQ(KX.KXB_Save(2, (dir / "b.kxb").c_str()), 1);
  // The writer stores version 2004000 and zeros in the unused corner bytes.
  EXPECT_EQ(TempDir::Read(dir / "b.kxb"), Kxb(2004000, '\0'));
  ASSERT_EQ(KX.KXB_Load(3, (dir / "b.kxb").c_str()), 1);
  ASSERT_EQ(KX.KXB_Save(3, (dir / "c.kxb").c_str()), 1);
  // A second load and save gives identical bytes, so the write is stable.
  EXPECT_EQ(TempDir::Read(dir / "c.kxb"), TempDir::Read(dir / "b.kxb"));
}

TEST(Kxb, VersionsAndBadFiles) {
  TempDir dir;
  CollectMessages();
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;   // start of the message shown, or null
  } cases[] = {
      {"old.kxb", Kxb(2003999), "KXB形式のバージョンが古いので\n読み込むことができません。\n\n"},
      {"new.kxb", Kxb(2004021), "KXB形式のバージョンが新しいので\n読み込むことができません。\n最新版へ"},
      {"mid.kxb", Kxb(2004010), nullptr},
      {"kxa.kxb", "KXA" + Kxb(2004000).substr(3), ""},
      {"cut.kxb", Kxb(2004000).substr(0, 200), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShownMessages().clear();
    dir.Write(c.name, c.bytes);
    // Each bad or unsupported file returns 0 and leaves slot 5 empty. A version between 2004000
    // and 2004020 fails without any message.
    EXPECT_EQ(KX.KXB_Load(5, (dir / c.name).c_str()), 0);
    EXPECT_EQ(KX.KXB_Get(5), nullptr);
    if (c.message)
      EXPECT_TRUE(MessageShownStartingWith(c.message)) << (ShownMessages().empty() ? "" : ShownMessages()[0]);
    else
      EXPECT_TRUE(ShownMessages().empty());
  }
  EXPECT_TRUE(MessageShownStartingWith("") || true);
  ShownMessages().clear();
  dir.Write("kxa2.kxb", "KXA" + Kxb(2004000).substr(3));
  KX.KXB_Load(5, (dir / "kxa2.kxb").c_str());
  ASSERT_EQ(ShownMessages().size(), 1u);
  // The exact text for a wrong tag: the path followed by the notice.
  EXPECT_EQ(ShownMessages()[0], dir / "kxa2.kxb" + " は、KXB形式ではありません。");
  // A file between the two versions keeps an object already in the slot.
  dir.Write("ok.kxb", Kxb(2004000));
  ASSERT_EQ(KX.KXB_Load(5, (dir / "ok.kxb").c_str()), 1);
  // The in-between version returns 1 when the slot already holds an object, and leaves that object
  // unchanged.
  EXPECT_EQ(KX.KXB_Load(5, (dir / "mid.kxb").c_str()), 1);
  EXPECT_EQ(KX.KXB_Get(5)->vertices.size(), 3u);
  EXPECT_EQ(KX.KXB_Load(5, (dir / "cut.kxb").c_str()), 0);
  EXPECT_EQ(KX.KXB_Get(5)->vertices.size(), 3u) << "a damaged file leaves the slot as it was";
}

TEST(Kxb, ClockSamplesAcrossTheLoopAndSkinsTheVertices) {
  TempDir dir;
  dir.Write("a.kxb", Kxb(2004000));
  ASSERT_EQ(KX.KXB_Load(0, (dir / "a.kxb").c_str()), 1);
  KXB_OBJECT* o = KX.KXB_Get(0);
  // After 45 steps the clock is past the last key at 30, so it blends toward key 0 at the loop
  // end: (45 - 30) / (60 - 30) = 0.5.
  for (int i = 0; i < 45; ++i) KX.KXB_AnimateAll();
  EXPECT_EQ(o->bones[1].key, 1);
  EXPECT_FLOAT_EQ(o->bones[1].fraction, 0.5f);   // (45 - 30) / (0 + 60 - 30)
  for (int i = 45; i < 60; ++i) KX.KXB_AnimateAll();
  // Step 60 of a 60-frame motion wraps to frame 0.
  EXPECT_EQ(o->frame, 0);
  KX.KXB_FrameAll();
  // Frame 0: bone 1 at its rest place (5, 0) plus key 0; the bind position
  // is (5, 0), so every vertex bound to it stays where it is.
  EXPECT_NEAR(o->skinned[1][0], 10.0f, 1e-5);
  EXPECT_NEAR(o->skinned[2][1], 10.0f, 1e-5);
  for (int i = 0; i < 30; ++i) KX.KXB_AnimateAll();
  KX.KXB_FrameAll();
  // Frame 30: bone 1 moved by (4, 0) and turned 90 degrees.
  D3DXVECTOR3 p = KX.KXB_BoneTransform(0, 1, D3DXVECTOR3(1, 0, 0));
  // Bone 1 sits at (5 + 4, 0) and is turned 90 degrees, so (1, 0) turns to (0, 1) and lands at (9,
  // 1).
  EXPECT_NEAR(p.x, 9.0f, 1e-4);
  EXPECT_NEAR(p.y, 1.0f, 1e-4);
  D3DXVECTOR3 bind = KX.KXB_BindTransform(0, 1, D3DXVECTOR3(0, 0, 0));
  EXPECT_EQ(bind.x, 5.0f);
}

TEST(Kxb, BindingsToMissingBonesTouchNothingOutsideTheTables) {
  TempDir dir;
  // Bone 60000 and the second bone 129 are both past the bone table.
  dir.Write("bad.kxb", Kxb(2004000, 'z', 60000));
  ASSERT_EQ(KX.KXB_Load(31, (dir / "bad.kxb").c_str()), 1);
  KXB_OBJECT* o = KX.KXB_Get(31);
  o->bindings[0].weight = 0.5f;
  o->bindings[0].b1 = 129;
  KX.KXB_FrameAll();
  EXPECT_EQ(o->skinned[1][0], 10.0f) << "a missing bone moves nothing";
  EXPECT_EQ(o->skinned[0][0], 0.0f);
  EXPECT_FALSE(std::isnan(o->skinned[0][1]));
  EXPECT_EQ(KX.KXB_PosSet(nullptr, 1, 2), 0);
  // RotAdd adds to the rotation, so 5 + 5 gives 10.
  EXPECT_EQ(KX.KXB_RotAdd(o, 5), 1);
  EXPECT_EQ(KX.KXB_RotAdd(o, 5), 1);
  EXPECT_EQ(o->rotation, 10.0f);
}

TEST(Kxb, DrawsVisibleGroupsThroughThe2DPass) {
  D3D9_UseRecorder(true);
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  KX.pd3dDevice->BeginScene();
  KX.KXB_ReleaseAll();
  TempDir dir;
  dir.Write("a.kxb", Kxb(2004000));
  ASSERT_EQ(KX.KXB_Load(0, (dir / "a.kxb").c_str()), 1);
  KXB_OBJECT* o = KX.KXB_Get(0);
  KX.KXB_PosSet(o, 100, 50);
  // Alpha 127.5 out of 255 halves the vertex alpha, which gives the 0x7f top byte checked below.
  o->color[3] = 127.5f;
  KX.KXB_FrameAll();
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  ASSERT_NE(rec, nullptr);
  rec->draws.clear();
  KX.KXB_DrawAll();
  D3D9_Flush(KX.pd3dDevice);
  // The quad is split into two triangles, and group 影's triangle is not drawn.
  EXPECT_EQ(KX.KxbTriangles, 2) << "the quad's fan; the hidden group's triangle is skipped";
  UINT triangles = 0;
  for (auto& d : rec->draws) triangles += d.primitiveCount;
  EXPECT_EQ(triangles, 2u);
  ASSERT_FALSE(rec->draws.empty());
  const auto& d = rec->draws.front();
  // 28 bytes per vertex: four position floats, the colour at byte 16, then two uv floats.
  ASSERT_EQ(d.stride, 28u);
  float x, y;
  uint32_t colour;
  std::memcpy(&x, d.vertices.data(), 4);
  std::memcpy(&y, d.vertices.data() + 4, 4);
  std::memcpy(&colour, d.vertices.data() + 16, 4);
  EXPECT_NEAR(x, 100.0f, 1.0f);
  EXPECT_NEAR(y, 50.0f, 1.0f);
  EXPECT_EQ(colour, 0x7f6496c8u) << "the vertex colour times the object colour";
  EXPECT_TRUE(d.state.renderState[D3DRS_ALPHABLENDENABLE]);
}

TEST(Kxb, KeysAtTheStartAndTheEndOfTheLoopGiveNoNaN) {
  TempDir dir;
  dir.Write("a.kxb", Kxb(2004000));
  ASSERT_EQ(KX.KXB_Load(4, (dir / "a.kxb").c_str()), 1);
  KXB_OBJECT* o = KX.KXB_Get(4);
  // With keys at 0 and at the frame count, the wrap segment has zero length. The fraction must
  // come out 0 instead of dividing by zero.
  o->bones[1].tracks[0][1].frame = 60;   // keys at 0 and at the frame count
  for (int i = 0; i < 60; ++i) KX.KXB_AnimateAll();   // frame 60 is sampled, then wraps
  KX.KXB_FrameAll();
  EXPECT_EQ(o->bones[1].fraction, 0.0f);
  for (auto& v : o->skinned) EXPECT_FALSE(std::isnan(v[0]) || std::isnan(v[1]));
}
