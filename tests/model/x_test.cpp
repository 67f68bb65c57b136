// .x meshes: the file's own coordinates, winding and uvs, faces sorted by
// material, textures, welding and the polygon limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kx.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {
// Tests copy this fixture into a fresh temporary folder, so each load reads a private copy of the
// file.
const std::string kQuad = std::string(KX_SOURCE_DIR) + "/tests/fixtures/model/quad.x";

// Scans the process's memory map line by line and reports true as soon as any mapping names
// libassimp.so.
bool AssimpMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libassimp.so") != std::string::npos) return true;
  return false;
}
}  // namespace

// Assimp is opened by the first .x file, not at start-up: a game without
// .x meshes never loads it.
TEST(ModelX, AssimpIsOpenedByTheFirstMeshNotAtStartUp) {
  // If the library is already mapped before any mesh loads, a later mapping proves nothing about
  // loading on demand, so the test is skipped.
  if (AssimpMapped()) GTEST_SKIP() << "Assimp is linked in this build";
  D3D9_UseRecorder(true);
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  // One pass of the main loop completes start-up, so the check below sees whatever start-up itself
  // would have mapped.
  KX.LibMainLoop_Begin();
  KX.LibMainLoop_Pass();
  EXPECT_FALSE(AssimpMapped());
  TempDir dir;
  std::filesystem::copy_file(kQuad, dir / "quad.x");
  // Blocks until the load finishes; the handle is negative when the load fails.
  int h = KX.Model3_LoadWait(dir.path().c_str(), "quad.x");
  ASSERT_GE(h, 0);
  EXPECT_EQ(KX.Model3_Get(h)->polygonCount(), 2);
  EXPECT_TRUE(AssimpMapped());
}

TEST(ModelX, KeepsTheFilesCoordinatesWindingAndMaterials) {
  TempDir dir;
  std::filesystem::copy_file(kQuad, dir / "quad.x");
  int h = KX.Model3_LoadWait(dir.path().c_str(), "quad.x");
  ASSERT_GE(h, 0);
  MODEL3* m = KX.Model3_Get(h);
  ASSERT_TRUE(m->loaded);
  // Two triangles of a quad whose frame moves it by x + 10; welded to the
  // file's four corners.
  ASSERT_EQ(m->polygonCount(), 2);
  ASSERT_EQ(m->positionCount(), 4);
  // Looks up corner k of polygon p through the corner's own position index, so the checks see
  // welded positions rather than file indices.
  auto corner = [&](int p, int k) { return m->positions[size_t(m->polygons[size_t(p)].corners[k].position)]; };
  // Faces come sorted by material: the file's second face (material 0) first,
  // each with its corners in the file's order.
  EXPECT_EQ(m->polygons[0].material, 0);
  EXPECT_EQ(corner(0, 0), (Float3{10, 0, 1}));
  EXPECT_EQ(corner(0, 1), (Float3{11, 1, 3}));
  EXPECT_EQ(corner(0, 2), (Float3{10, 1, 4}));
  EXPECT_EQ(m->polygons[1].material, 1);
  EXPECT_EQ(corner(1, 1), (Float3{11, 0, 2}));
  EXPECT_EQ(m->uvs[size_t(m->polygons[0].corners[1].uv)], (Float2{1, 0.25f})) << "v is not flipped";
  EXPECT_EQ(m->normals[size_t(m->polygons[0].corners[0].normal)], (Float3{0, 0, -1}));
  // Vertex colours: alpha 0 in the file reads as white.
  EXPECT_EQ(m->colors[size_t(m->polygons[0].corners[0].color)], (Float4{255, 255, 255, 255}));
  EXPECT_EQ(m->colors[size_t(m->polygons[0].corners[1].color)], (Float4{51, 102, 153, 255}));
  ASSERT_EQ(m->materialCount(), 2);
  EXPECT_EQ(m->materials[0].textureSlot, 0) << "no texture file, no slot";
  EXPECT_EQ(m->materials[0].diffuse[0], 255.0f);
  EXPECT_EQ(m->materials[0].importByte, 10);
  EXPECT_EQ(m->materials[1].textureSlot, 1);
  EXPECT_STREQ(m->materials[1].name, "skin");
  EXPECT_EQ(m->materials[1].diffuse[3], 127.5f);
  ASSERT_EQ(m->textureCount(), 2);
  EXPECT_STREQ(m->textures[1].file, "skin.png");
  ASSERT_NE(KX.Model3_TexSet(h), nullptr);
  EXPECT_EQ(KX.Model3_TexSet(h)->textures.size(), 2u) << "the set has a place for the texture";
  EXPECT_EQ(m->boundsMin[0], 10.0f);
  EXPECT_EQ(m->boundsMax[2], 4.0f);
}

TEST(ModelX, KeepsMaxPolygonsFacesAndSaysSoOnce) {
  TempDir dir;
  // A text mesh of three vertices and 70000 copies of one triangle: each face ends with a comma
  // except the last, which closes the list with a double semicolon.
  std::string x = "xof 0303txt 0032\nMesh Big {\n3;\n0.0;0.0;0.0;,\n1.0;0.0;0.0;,\n0.0;1.0;0.0;;\n70000;\n";
  for (int i = 0; i < 70000; ++i) x += i + 1 < 70000 ? "3;0,1,2;,\n" : "3;0,1,2;;\n";
  x += "}\n";
  dir.Write("big.x", x);
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  int h = KX.Model3_LoadWait(dir.path().c_str(), "big.x");
  ASSERT_GE(h, 0);
  // 70000 faces in the file are cut to 65000, the maximum the log message names.
  EXPECT_EQ(KX.Model3_Get(h)->polygonCount(), 65000);
  int said = 0;
  for (auto& line : KX.LogLines())
    if (line.find("ポリゴン数 70000 ( 最大65000を超えています )") != std::string::npos) ++said;
  EXPECT_EQ(said, 1);
}

TEST(ModelX, AFileThatIsNotAMeshIsNoModel) {
  TempDir dir;
  dir.Write("junk.x", "xof 0303txt 0032\nthis is not a mesh {\n");
  // Counts the models in use beforehand, so the failed load can be shown to leave no model slot
  // taken.
  const int inUse = KX.Model3_CountInUse();
  EXPECT_EQ(KX.Model3_LoadWait(dir.path().c_str(), "junk.x"), -1);
  EXPECT_EQ(KX.Model3_CountInUse(), inUse);
}

TEST(ModelX, TexturesLoadIntoTheSetAndWeldingNeedsNoFreeSlot) {
  D3D9_UseRecorder(true);
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  TempDir dir;
  std::filesystem::copy_file(kQuad, dir / "quad.x");
  // A 4 × 2 picture of a single colour, saved under the texture name that the fixture's second
  // material refers to.
  std::vector<uint32_t> pixels(4 * 2, 0xff00ff00u);
  ASSERT_TRUE(D3DX_SavePixelsPNG((dir / "skin.png").c_str(), pixels, 4, 2));
  // A table past 1024 slots: the weld must not depend on a spare slot.
  for (int i = 0; i < 1030; ++i) KX.Model3_Create();
  int h = KX.Model3_LoadWait(dir.path().c_str(), "quad.x");
  // A handle above 1023 shows the mesh was placed past the 1030 models just created.
  ASSERT_GT(h, 1023);
  MODEL3* m = KX.Model3_Get(h);
  EXPECT_EQ(m->positionCount(), 4);
  EXPECT_EQ(m->polygonCount(), 2);
  MODEL3_TEXSET* ts = KX.Model3_TexSet(h);
  ASSERT_EQ(ts->textures.size(), 2u);
  EXPECT_NE(ts->textures[1], nullptr) << "the texture named by the file is loaded";
  // The size is taken from the loaded picture, 4 × 2, not from the mesh file.
  EXPECT_EQ(m->textures[1].width, 4);
  EXPECT_EQ(m->textures[1].height, 2);
}

TEST(ModelX, PolygonsOfMoreCornersBecomeFansInTheFilesOrder) {
  TempDir dir;
  dir.Write("fan.x",
            "xof 0303txt 0032\nMesh Fan {\n5;\n0.0;0.0;0.0;,\n1.0;0.0;0.0;,\n2.0;1.0;0.0;,\n1.0;2.0;0.0;,\n0.0;1.0;0.0;;\n"
            "1;\n5;0,1,2,3,4;;\n}\n");
  int h = KX.Model3_LoadWait(dir.path().c_str(), "fan.x");
  ASSERT_GE(h, 0);
  MODEL3* m = KX.Model3_Get(h);
  // A five-corner polygon becomes 5 − 2 = 3 triangles.
  ASSERT_EQ(m->polygonCount(), 3);
  // Triangle i uses corners 0, i + 1 and i + 2, so every triangle shares the file's first corner
  // and keeps the file's winding.
  const int expected[3][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}};
  const Float3 file[5] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}};
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(m->positions[size_t(m->polygons[size_t(p)].corners[k].position)], file[expected[p][k]]) << p << k;
}
