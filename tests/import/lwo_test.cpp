// LightWave LWOB objects: points, surfaces and their colours, polygons, and
// the files that must be refused without touching the model.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builders.h"

#ifdef KX_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace {

// Five points, a triangle and a quad on "red", a triangle on "same" (the
// same colour as red), a line on "grey" (no COLR) and a pentagon on "blue".
Lwo Sample() {
  Lwo l;
  l.pnts({{0.5f, 1, -2}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}});
  l.srfs({"red", "same", "grey", "blue"});
  l.pols({3, 0, 1, 2, 1,  4, 0, 1, 2, 3, 1,  3, 2, 3, 4, 2,  2, 0, 4, 3,  5, 0, 1, 2, 3, 4, 4});
  l.surf("red", 255, 0, 0).surf("same", 255, 0, 0).surf("blue", 0, 0, 255);
  return l;
}

}  // namespace

TEST(Lwo, ReadsPointsSurfacesAndPolygons) {
  const std::string file = Sample().bytes();
  MODEL3_DATA m;
  ASSERT_TRUE(LWO_Parse(m, U8(file), file.size()));
  EXPECT_TRUE(SelfContained(m));
  ASSERT_EQ(m.positionCount(), 5);
  EXPECT_EQ(m.positions[0], (Float3{5, 10, -20}));

  ASSERT_EQ(m.materialCount(), 4);
  EXPECT_EQ(m.materials[0].diffuse[0], 255.0f);
  EXPECT_EQ(m.materials[2].diffuse[0], 128.0f) << "a surface without COLR is grey";
  EXPECT_EQ(m.materials[2].diffuse[3], 255.0f);
  EXPECT_EQ(m.materials[3].diffuse[2], 255.0f);

  // The pentagon becomes three triangles over its five points.
  ASSERT_EQ(m.polygonCount(), 4 + 3);
  EXPECT_EQ(m.polygons[0].cornerCount, 3);
  EXPECT_EQ(m.polygons[1].cornerCount, 4);
  EXPECT_EQ(m.polygons[1].corners[3].position, 3);
  EXPECT_EQ(m.polygons[3].cornerCount, 2);
  std::set<int> used;
  for (int t = 4; t < 7; ++t) {
    EXPECT_EQ(m.polygons[size_t(t)].cornerCount, 3);
    for (int k = 0; k < 3; ++k) used.insert(m.polygons[size_t(t)].corners[k].position);
  }
  EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3, 4}));
  // Surfaces of one colour share the last material of that colour.
  EXPECT_EQ(m.polygons[0].material, 1);
  EXPECT_EQ(m.polygons[1].material, 1);
  EXPECT_EQ(m.polygons[2].material, 1);
  EXPECT_EQ(m.polygons[3].material, 2);
  EXPECT_EQ(m.polygons[4].material, 3);
  // One colour per polygon.
  ASSERT_EQ(m.colorCount(), m.polygonCount());
  EXPECT_EQ(m.polygons[3].corners[1].color, 3);
  EXPECT_EQ(m.colors[3], (Float4{128, 128, 128, 255}));
  EXPECT_EQ(m.colors[6], (Float4{0, 0, 255, 255}));
  EXPECT_EQ(m.color[0], 255.0f);
  EXPECT_EQ(m.normalCount(), 0);
  EXPECT_EQ(m.textureCount(), 1);
}

TEST(Lwo, SurfChunksFindTheirSurfaceByNameOrPlace) {
  // "mystery" names no surface: it colours the surface after the previous
  // SURF target. A long name (past any fixed field) still matches.
  const std::string longName(200, 'n');
  Lwo l;
  l.pnts({{0, 0, 0}}).srfs({"a", longName, "c"}).pols({1, 0, 1, 1, 0, 2, 1, 0, 3});
  l.surf(longName, 10, 20, 30).surf("mystery", 40, 50, 60).surf("extra", 1, 2, 3).surf("more", 4, 5, 6);
  const std::string file = l.bytes();
  MODEL3_DATA m;
  ASSERT_TRUE(LWO_Parse(m, U8(file), file.size()));
  EXPECT_EQ(m.materials[1].diffuse[0], 10.0f);
  EXPECT_EQ(m.materials[2].diffuse[0], 40.0f);
  EXPECT_EQ(m.materials[0].diffuse[0], 128.0f);
  EXPECT_TRUE(SelfContained(m)) << "SURF chunks past the last surface colour nothing";
}

TEST(Lwo, DetailPolygonsAreReadAsPolygons) {
  // Surface -1: a triangle followed by one detail polygon (on surface 2).
  Lwo l;
  l.pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).srfs({"base", "decal"});
  l.pols({3, 0, 1, 2, 0xFFFF, 1, 3, 2, 1, 0, 2});
  const std::string file = l.bytes();
  MODEL3_DATA m;
  ASSERT_TRUE(LWO_Parse(m, U8(file), file.size()));
  ASSERT_EQ(m.polygonCount(), 2);
  EXPECT_EQ(m.polygons[1].corners[0].position, 2);
}

TEST(Lwo, RefusedFilesLeaveTheModelAlone) {
  std::string manyNames;
  for (int i = 0; i < 257; ++i) manyNames += Be().name("s" + std::to_string(i)).s;
  std::string wrongType = Sample().bytes();
  wrongType.replace(8, 4, "LWO2");
  std::string shortForm = Sample().bytes();
  shortForm.resize(30);
  std::string shortPolygons = Lwo().pnts({{0, 0, 0}}).srfs({"a"}).pols({3, 0, 0, 0, 1}).bytes();
  shortPolygons.resize(shortPolygons.size() - 3);
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not LWOB", wrongType},
      {"only a header", Lwo().bytes()},
      {"no SRFS", Lwo().pnts({{0, 0, 0}}).pols({1, 0, 1}).bytes()},
      {"no PNTS", Lwo().srfs({"a"}).pols({}).bytes()},
      {"no POLS", Lwo().pnts({{0, 0, 0}}).srfs({"a"}).bytes()},
      {"point index past the points", Lwo().pnts({{0, 0, 0}}).srfs({"a"}).pols({3, 0, 0, 1, 1}).bytes()},
      {"surface 0", Lwo().pnts({{0, 0, 0}}).srfs({"a"}).pols({1, 0, 0}).bytes()},
      {"surface past the surfaces", Lwo().pnts({{0, 0, 0}}).srfs({"a"}).pols({1, 0, 2}).bytes()},
      {"negative surface past the surfaces", Lwo().pnts({{0, 0, 0}}).srfs({"a"}).pols({1, 0, 0xFFFE, 0}).bytes()},
      {"corners run past the chunk", Lwo().pnts({{0, 0, 0}}).srfs({"a"}).pols({1, 0, 1, 40, 0, 0}).bytes()},
      {"257 surfaces", Lwo().pnts({{0, 0, 0}}).chunk("SRFS", manyNames).pols({1, 0, 1}).bytes()},
      {"points chunk cut short", shortForm},
      {"polygons chunk cut short", shortPolygons},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MODEL3_DATA m = Marked();
    EXPECT_FALSE(LWO_Parse(m, U8(c.bytes), c.bytes.size()));
    EXPECT_TRUE(StillMarked(m));
  }
  // 256 surfaces are the most the material table takes.
  std::string names;
  for (int i = 0; i < 256; ++i) names += Be().name("s" + std::to_string(i)).s;
  std::string full = Lwo().pnts({{0, 0, 0}}).chunk("SRFS", names).pols({1, 0, 256}).bytes();
  MODEL3_DATA m;
  ASSERT_TRUE(LWO_Parse(m, U8(full), full.size()));
  EXPECT_EQ(m.materialCount(), 256);
}

TEST(Lwo, UnknownChunksAreSkippedByTheirSize) {
  Lwo l;
  l.chunk("TAGS", std::string(7, 'x'));   // an odd size: the next chunk starts right after it
  l.pnts({{0, 0, 0}, {1, 1, 1}}).srfs({"a"}).pols({2, 0, 1, 1});
  const std::string file = l.bytes();
  MODEL3_DATA m;
  ASSERT_TRUE(LWO_Parse(m, U8(file), file.size()));
  EXPECT_EQ(m.polygonCount(), 1);
}

#ifdef KX_HAVE_ASSIMP
// Assimp reads the same file as an independent reader: the same polygons
// over the same points.
TEST(Lwo, AgreesWithAssimpOnPointsAndPolygons) {
  Lwo l;
  l.pnts({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}});
  l.srfs({"one", "two"});
  l.pols({3, 0, 1, 2, 1,  4, 0, 1, 5, 4, 2,  3, 2, 3, 4, 1,  4, 1, 2, 3, 5, 2});
  l.surf("one", 200, 10, 10).surf("two", 10, 200, 10);
  const std::string file = l.bytes();
  MODEL3_DATA m;
  ASSERT_TRUE(LWO_Parse(m, U8(file), file.size()));

  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFileFromMemory(file.data(), file.size(), 0, "lwo");
  // Assimp 5.2 reads the LWOB chunks but cannot place the one layer an
  // LWOB file has ("Unable to build a valid node graph"): any LWOB file.
  if (!scene && std::string(importer.GetErrorString()).find("node graph") != std::string::npos)
    GTEST_SKIP() << "this Assimp cannot read LWOB files: " << importer.GetErrorString();
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  unsigned faces = 0;
  std::set<std::array<float, 3>> points;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    const aiMesh* mesh = scene->mMeshes[i];
    faces += mesh->mNumFaces;
    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
      points.insert({mesh->mVertices[v].x, mesh->mVertices[v].y, mesh->mVertices[v].z});
  }
  EXPECT_EQ(int(faces), m.polygonCount());
  EXPECT_EQ(int(points.size()), m.positionCount());
}
#endif
