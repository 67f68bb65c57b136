// KXP files: every version from a hand-counted fixture, the writer's round
// trip, and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "bytes.h"
#include "messages.h"
#include "kx.h"
#include "support/kxtool_run.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {

// A small model written field by field as each version lays it out:
// a triangle with one normal, colour and uv, two texture slots (the second
// "tex.bmp"), one material, one motion "walk" of 30 frames and two bones.
std::string KxpFixture(int v) {
  Bytes b;
  b.raw("KXP").i32(v);
  // Counts are 16-bit before 2006000 and 32-bit from it. The four counts are positions, normals,
  // colours and uvs, matching the 3, 1, 1 and 1 entries written below.
  auto count = [&](int n) { v < 2006000 ? b.i16(int16_t(n)) : b.i32(n); };
  count(3); count(1); count(1); count(1);
  b.f({0, 0, 0, 1, 0, 0, 0, 2, 0});        // positions
  b.f({0, 0, -1});                          // normal
  b.f({10, 20, 30, 40});                    // colour
  b.f({0.5f, 0.25f});                       // uv
  for (int i = 0; i < 3; ++i) {             // bindings: bone 1 with weight 1
    // The boundary here is inclusive, unlike the counts: up to and including 2006000 a binding is
    // two 16-bit fields, a weight and a 32-bit flag. Later versions use two bytes, the weight and
    // a flag byte. The old flag 5 is expected to read back as 1.
    if (v <= 2006000) b.u16(1).u16(0).f32(1).i32(5);
    else b.u8(1).u8(0).f32(1).u8(1);
  }
  // The polygon count widens at yet another boundary: 16-bit through 2008000 and 32-bit after it.
  v <= 2008000 ? b.i16(1) : b.i32(1);       // one polygon
  // Files before 2006000 carry an extra 32-bit field ahead of the corner count.
  if (v < 2006000) b.i32(0);
  b.u8(3);
  // Three corners of four indices each. Only the first index, the position, is non-zero and equals
  // k, so the test can read corners[2].position as 2.
  for (int k = 0; k < 3; ++k)
    for (int f = 0; f < 4; ++f) {
      int value = f == 0 ? k : 0;
      v < 2006000 ? b.i16(int16_t(value)) : b.i32(value);
    }
  b.i32(0);                                 // material
  // Two texture slots. The test reads the second one back as "tex.bmp".
  b.i16(2).i32(0).i32(1).str("tex.bmp");    // textures
  // Only from 2006000 is the texture scale stored, here 2.5. For older files the test expects 1.0.
  if (v >= 2006000) b.i16(7).f32(2.5f);
  b.i32(1);                                 // one material
  // The test reads these back as textureSlot 1, diffuse (255,128,64,32), drawType 3 and importByte
  // 10.
  b.str("mat").i32(1).f({255, 128, 64, 32}).i32(3).u8(10);
  b.i32(0).i32(0).f32(1).f32(1).i32(1).i32(4).i32(0).i32(1).i32(64).i32(64).i32(64);
  if (v >= 2008000) {
    // The material switches exist from 2008000. The test expects textureOn 1 and blendMode 2 from
    // these versions, and 0 before.
    b.u8(1).i16(2).u8(0).i16(0).u8(0).f32(1).u8(0).f32(0);
    b.u8(0).i16(0).u8(0).i16(0).f32(1).u8(0).i16(0).u8(0).f32(1);
  }
  // From 2020000 the alpha-test fields (on, reference 77) sit inside the material. For 2008000 and
  // 2009000 the same values come after the bones instead.
  if (v >= 2020000) b.u8(1).i16(77).u8(0);
  // From 2009000 a material carries its sub-mesh, written here as two zero counts.
  if (v >= 2009000) b.i32(0).i32(0);        // empty sub-mesh
  // The scroll fields (on, 5, -3) sit here for 2020000. For 2009000 they are appended at the end
  // of the file.
  if (v >= 2020000) b.u8(1).i32(5).i32(-3);
  b.i32(1).i32(1).i32(0).f32(1);
  // From 2006000 a 16-bit value is written here, read as tessLevel 6. Older files are expected to
  // default to 4.
  if (v >= 2006000) b.i16(6);
  // Motions are stored only from 2005000. For older files the test expects a default motion named
  // モーション名 with 60 frames.
  if (v >= 2005000) {
    b.i32(1).i32(1);
    // From 2006000 a motion holds a material track. This one has a single key, so
    // materialTracks[0] has size 1.
    if (v >= 2006000) b.i32(1).i32(0).i16(0).i16(1).i32(0).i32(0).i32(0).i32(0);
    b.str("walk").i32(30);
    // From 2020000 a loop byte 0 and next index -1 follow. Before 2008000 the test expects loop 1.
    if (v >= 2020000) b.u8(0).i16(-1);
  }
  b.i32(2);
  if (v >= 2005000) {
    // From 2005000 bones are full records with names and keys. Before that (see the else branch)
    // only the per-bone key counts 3 and 2 are stored, and names are generated.
    b.str("root").i32(0).f({0, 0, 0}).f({0, 0, 0, 1}).f({1, 1, 1});
    b.i32(1).i32(0).f({0, 0, 0}).f({0, 0, 0, 1}).f({1, 1, 1});
    b.str("arm").i32(0).f({0, 1, 0}).f({0, 0, 0, 1}).f({1, 1, 1});
    b.i32(2).i32(0).f({0, 0, 0}).f({0, 0, 0, 1}).f({1, 1, 1});
    // Bone 1's second key is at frame 15 with scale (2,2,2), the values the test reads back.
    b.i32(15).f({1, 0, 0}).f({0, 0, 0, 1}).f({2, 2, 2});
  } else {
    b.i32(3).i32(2);
  }
  // The alpha-test and scroll fields of 2008000 and 2009000 live here, after the bones, unlike in
  // 2020000.
  if (v == 2008000 || v == 2009000) b.u8(1).i16(77).u8(0).i16(-1);
  if (v == 2009000) b.u8(1).i32(5).i32(-3).u8(0);
  return b.s;
}

// The version is passed separately from the bytes, and KXP_Parse's result is reduced to bool.
bool Parse(MODEL3_DATA& m, int v, const std::string& bytes) {
  return bool(KXP_Parse(m, v, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

TEST(Kxp, EveryVersionReadsItsHandCountedFixture) {
  for (int v : {2004002, 2005000, 2006000, 2008000, 2009000, 2020000}) {
    SCOPED_TRACE(v);
    auto m = std::make_unique<MODEL3_DATA>();
    std::string file = KxpFixture(v);
    // Parse receives the same version that the fixture wrote into its header.
    ASSERT_TRUE(Parse(*m, v, file));
    EXPECT_EQ(m->version, v);
    ASSERT_EQ(m->positionCount(), 3);
    EXPECT_EQ(m->positions[2][1], 2.0f);
    EXPECT_EQ(m->colors[0][3], 40.0f);
    EXPECT_EQ(m->uvs[0][1], 0.25f);
    EXPECT_EQ(m->skin[1].b0, 1);
    EXPECT_EQ(m->skin[1].flag, 1) << "a non-zero flag is stored as 1";
    ASSERT_EQ(m->polygonCount(), 1);
    EXPECT_EQ(m->polygons[0].cornerCount, 3);
    EXPECT_EQ(m->polygons[0].corners[2].position, 2);
    ASSERT_EQ(m->textureCount(), 2);
    EXPECT_STREQ(m->textures[1].file, "tex.bmp");
    EXPECT_EQ(m->textureScale, v >= 2006000 ? 2.5f : 1.0f);
    ASSERT_EQ(m->materialCount(), 1);
    const MODEL3_MATERIAL& mat = m->materials[0];
    EXPECT_STREQ(mat.name, "mat");
    EXPECT_EQ(mat.textureSlot, 1);
    EXPECT_EQ(mat.diffuse[1], 128.0f);
    EXPECT_EQ(mat.drawType, 3);
    EXPECT_EQ(mat.importByte, 10);
    EXPECT_EQ(mat.doubleSided, 1);
    EXPECT_EQ(mat.specularOn, 1);
    EXPECT_EQ(mat.textureOn, v >= 2008000 ? 1 : 0);
    EXPECT_EQ(mat.blendMode, v >= 2008000 ? 2 : 0);
    EXPECT_EQ(mat.alphaTest, v >= 2008000 ? 1 : 0);
    EXPECT_EQ(mat.alphaRef, v >= 2008000 ? 77 : 0);
    // zWrite is expected to be 1 before 2009000 and 0 from it.
    EXPECT_EQ(mat.zWrite, v >= 2009000 ? 0 : 1);
    EXPECT_EQ(mat.scrollOn, v >= 2009000 ? 1 : 0);
    EXPECT_EQ(mat.scrollV, v >= 2009000 ? -3 : 0);
    EXPECT_EQ(m->colorSource, 1);
    EXPECT_EQ(m->tessLevel, v >= 2006000 ? 6 : 4);
    ASSERT_EQ(m->motionCount(), 1);
    EXPECT_STREQ(m->motions[0].name, v >= 2005000 ? "walk" : "モーション名");
    EXPECT_EQ(m->motions[0].frameCount, v >= 2005000 ? 30 : 60);
    EXPECT_EQ(m->motions[0].loop, v >= 2008000 ? 0 : 1);
    EXPECT_EQ(m->motions[0].materialTracks[0].keys.size(), v >= 2006000 ? 1u : 0u);
    EXPECT_EQ(m->boneCount, 2);
    if (v >= 2005000) {
      EXPECT_STREQ(m->bones[1].name, "arm");
      EXPECT_EQ(m->bones[1].restTranslation[1], 1.0f);
      ASSERT_EQ(m->bones[1].tracks[0].size(), 2u);
      EXPECT_EQ(m->bones[1].tracks[0][1].frame, 15);
      EXPECT_EQ(m->bones[1].tracks[0][1].scale[2], 2.0f);
    } else {
      EXPECT_STREQ(m->bones[1].name, "ボーン_01");
      EXPECT_EQ(m->bones[0].tracks[0].size(), 3u) << "the oldest files only give key counts";
      EXPECT_EQ(m->bones[1].tracks[0].size(), 2u);
    }
  }
}

TEST(Kxp, WriteReadWriteIsByteIdentical) {
  TempDir dir;
  auto m = std::make_unique<MODEL3_DATA>();
  ASSERT_TRUE(Parse(*m, 2020000, KxpFixture(2020000)));
  m->materials[0].mirror = 1;   // the sub-mesh build adds the mirrored copy
  int h = KX.Model3_Create();
  // Assigning through the MODEL3_DATA base copies the parsed data into a table slot, so that
  // KXP_Write gets a table model.
  static_cast<MODEL3_DATA&>(*KX.Model3_Get(h)) = *m;
  ASSERT_TRUE(KX.KXP_Write(KX.Model3_Get(h), (dir / "a.kxp").c_str()));
  std::string first = TempDir::Read(dir / "a.kxp");
  auto back = std::make_unique<MODEL3_DATA>();
  ASSERT_TRUE(Parse(*back, 2020000, first));
  // The three vertices become six and the one triangle becomes two once the mirrored copy is
  // added.
  EXPECT_EQ(back->materials[0].subPositions.size(), 6u) << "three vertices and their mirror copies";
  EXPECT_EQ(back->materials[0].subPolygons.size(), 2u);
  EXPECT_EQ(back->materials[0].subPositions[3][0], -0.0f);
  int h2 = KX.Model3_Create();
  static_cast<MODEL3_DATA&>(*KX.Model3_Get(h2)) = *back;
  ASSERT_TRUE(KX.KXP_Write(KX.Model3_Get(h2), (dir / "b.kxp").c_str()));
  // Writing the re-read model gives the same bytes, so building sub-meshes again from
  // already-built data adds no second mirror.
  EXPECT_EQ(first, TempDir::Read(dir / "b.kxp"));
  // The header is compared byte for byte against a fixed string, pinning both the magic and the
  // written version field.
  EXPECT_EQ(first.substr(0, 7), std::string("KXP\xa0\xd2\x1e\x00", 7));
}

TEST(Kxp, SubMeshBuildReadsNoNormalsOrUvsTheModelLacks) {
  auto m = std::make_unique<MODEL3_DATA>();
  m->positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  m->skin.resize(4);
  m->skin[3].b0 = 5;
  MODEL3_POLYGON quad;
  quad.cornerCount = 4;
  // Each corner points at normal 7, colour 9 and uv 11, but the model has none of them. The build
  // must not read these indices.
  for (int k = 0; k < 4; ++k) quad.corners[k] = {k, 7, 9, 11, 0};   // no normals, colours or uvs exist
  m->polygons = {quad};
  Model3_SubMeshBuild(*m, 65000);
  const auto& mat = m->materials[0];
  ASSERT_EQ(mat.subPolygons.size(), 2u) << "a quad is a fan of two triangles";
  // The fan splits the quad into (0,1,2) and (0,2,3). Corners 0 and 2 are shared, so four
  // positions come out rather than six.
  EXPECT_EQ(mat.subPositions.size(), 4u) << "shared corners are reused";
  // A missing normal becomes the zero vector.
  EXPECT_EQ(mat.subNormals[0], (Float3{0, 0, 0}));
  EXPECT_EQ(mat.subPolygons[1].corners[0].position, 0);
  EXPECT_EQ(mat.subPolygons[1].corners[2].position, 3);
  // The binding of position 3 follows it to sub-position 3.
  EXPECT_EQ(mat.subSkin[3].b0, 5);
}

TEST(Kxp, DamagedFilesLeaveTheRecordAsItWas) {
  const std::string good = KxpFixture(2020000);
  // Every cut of the file, and counts that claim more than the file holds.
  for (size_t cut = 7; cut < good.size(); cut += 3) {
    auto m = std::make_unique<MODEL3_DATA>();
    EXPECT_FALSE(Parse(*m, 2020000, good.substr(0, cut))) << cut;
    EXPECT_EQ(m->positionCount(), 0);
    EXPECT_EQ(m->materialCount(), 1);
    EXPECT_STREQ(m->materials[0].name, "グループ");
  }
  std::string huge = good;
  // Offset 7 is the first count, after 3 magic bytes and the 4-byte version. Bytes 7 and 10 are
  // its lowest and highest bytes, which gives the value in the comment below.
  huge[7] = '\xff';
  huge[10] = '\x7f';   // positionCount 0x7f0000ff
  auto m = std::make_unique<MODEL3_DATA>();
  EXPECT_FALSE(Parse(*m, 2020000, huge));
}

TEST(Kxp, IndicesFromTheFileStayInsideTheRecord) {
  Bytes b;
  // The single position's binding names bone 200, and the model has only three bones. The test
  // expects it reset to 0.
  b.raw("KXP").i32(2020000).i32(1).i32(0).i32(0).i32(0).f({1, 2, 3}).u8(200).u8(3).f32(0.5f).u8(1);
  b.i32(1).u8(6);   // six corners: four are kept
  // Corner 0 names position 99 and the others -4. Both are outside the one position, and both
  // corners the test reads come back as 0.
  for (int k = 0; k < 6; ++k) b.i32(k == 0 ? 99 : -4).i32(3).i32(3).i32(3);
  b.i32(42);        // material 42 of 1
  b.i16(1).i32(1).str(std::string(300, 'n'));   // a 300-byte texture name
  b.i16(0).f32(1).i32(1);
  b.str("m").i32(9).f({1, 1, 1, 1}).i32(4).u8(0);
  for (int i = 0; i < 11; ++i) b.i32(0);
  b.u8(0).i16(0).u8(0).i16(0).u8(0).f32(1).u8(0).f32(0).u8(0).i16(0).u8(0).i16(0).f32(1).u8(0).i16(0).u8(0).f32(1);
  b.u8(0).i16(0).u8(1).i32(0).i32(0).u8(0);
  b.i32(1).i32(0).i32(0).f32(1).i16(4);
  b.i32(1).i32(1).i32(0).str("m").i32(60).u8(1).i16(57);   // next motion 57 of 1
  b.i32(3);
  // Bones 0 and 2 are given parent 2 and bone 1 parent 1, so both a bone naming itself and a loop
  // through bone 2 occur.
  for (int i = 0; i < 3; ++i) b.str("b").i32(i == 1 ? 1 : 2).f({0, 0, 0}).f({0, 0, 0, 1}).f({1, 1, 1}).i32(0);
  auto m = std::make_unique<MODEL3_DATA>();
  ASSERT_TRUE(Parse(*m, 2020000, b.s));
  EXPECT_EQ(m->polygons[0].cornerCount, 4);
  EXPECT_EQ(m->polygons[0].corners[0].position, 0);
  EXPECT_EQ(m->polygons[0].corners[1].position, 0);
  EXPECT_EQ(m->polygons[0].material, 0);
  EXPECT_EQ(m->materials[0].textureSlot, 0);
  EXPECT_EQ(m->skin[0].b0, 0) << "bone 200 does not exist";
  // The 300-byte name is cut to 255 characters.
  EXPECT_EQ(std::strlen(m->textures[0].file), 255u);
  // Motion 57 does not exist among one motion, so next becomes -1.
  EXPECT_EQ(m->motions[0].next, -1);
  // Bone 1 names itself, bone 2 hangs from bone 2: links still end.
  Model3_LinkBonesData(*m);
  // After linking, both bad parents are reset to 0, and bones 1 and 2 are chained under the root
  // in index order.
  EXPECT_EQ(m->bones[1].parent, 0);
  EXPECT_EQ(m->bones[2].parent, 0);
  EXPECT_EQ(m->bones[0].firstChild, 1);
  EXPECT_EQ(m->bones[1].nextSibling, 2);
}

TEST(Kxp, VersionMessagesAndUnknownVersions) {
  TempDir dir;
  CollectMessages();
  auto load = [&](int v) {
    Bytes b;
    // The header is followed by 16 zero bytes, enough for the 2007000 case to load as an empty
    // model.
    b.raw("KXP").i32(v).zeros(16);
    std::string name = "v" + std::to_string(v) + ".kxp";
    dir.Write(name, b.s);
    // LoadWait takes the directory and the name separately. The messages join them with a
    // backslash.
    return KX.Model3_LoadWait(dir.path().c_str(), name.c_str());
  };
  int h = load(2007000);
  ASSERT_GE(h, 0) << "an unknown version in the range loads an empty model";
  EXPECT_TRUE(KX.Model3_IsLoaded(h));
  EXPECT_EQ(KX.Model3_Get(h)->positionCount(), 0);
  // 2004001 lies just below the lowest version the fixture test reads, and 2020001 just above the
  // highest. Each gives one message.
  load(2004001);
  load(2020001);
  ASSERT_EQ(ShownMessages().size(), 2u);
  EXPECT_EQ(ShownMessages()[0], "KXP 2004 以上に対応しています。\n\n" + dir.path() + "\\v2004001.kxp");
  // Only the start of the newer-version message is checked.
  EXPECT_TRUE(MessageShownStartingWith("KXP形式のバージョンが新しいので\n読み込むことができません。\n最新版へ"));
}

TEST(Kxp, LoadedThroughTheTableWithItsPostSteps) {
  TempDir dir;
  // Loading through the table rather than Parse runs the post-load steps that the assertions below
  // check.
  dir.Write("old.kxp", KxpFixture(2006000));
  int h = KX.Model3_LoadWait(dir.path().c_str(), "old.kxp");
  ASSERT_GE(h, 0);
  MODEL3* m = KX.Model3_Get(h);
  EXPECT_EQ(m->materials[0].textureOn, 1) << "files before 2008000 always texture";
  EXPECT_EQ(m->materials[0].castShadow, 1);
  EXPECT_EQ(m->viewMode, 2);
  // The bones are linked after loading: bone 1 has parent 0, so it is the root's first child.
  EXPECT_EQ(m->bones[0].firstChild, 1);
  // The bounds come from the positions. Position 2 is (0,2,0), giving y max 2, and every x is 0 or
  // 1, giving x min 0.
  EXPECT_EQ(m->boundsMax[1], 2.0f);
  EXPECT_EQ(m->boundsMin[0], 0.0f);
  EXPECT_EQ(std::string(m->path), dir.path() + "\\old.kxp");
  // The texture set is created with both of the file's slots.
  ASSERT_NE(KX.Model3_TexSet(h), nullptr);
  EXPECT_EQ(KX.Model3_TexSet(h)->textures.size(), 2u);
}

// Files before 2008000 carry no texture switch and always texture; a copy
// written by kxtool (as 2020000) must keep them texturing.
TEST(Kxp, KxtoolConvertKeepsTheTextureSwitchOfOldFiles) {
  TempDir dir;
  dir.Write("old.kxp", KxpFixture(2006000));
  std::string out;
  // Runs the tool with both paths quoted. It must exit with 0, and its output is printed on
  // failure.
  ASSERT_EQ(Kxtool("convert '" + (dir / "old.kxp") + "' '" + (dir / "new.kxp") + "'", &out), 0) << out;
  int h = KX.Model3_LoadWait(dir.path().c_str(), "new.kxp");
  ASSERT_GE(h, 0);
  // The tool writes the current version, so the new file no longer has the old-version defaults.
  EXPECT_EQ(KX.Model3_Get(h)->version, MODEL3_CURRENT_VERSION);
  EXPECT_EQ(KX.Model3_Get(h)->materials[0].textureOn, 1);
  KX.Model3_Release(h);
}
