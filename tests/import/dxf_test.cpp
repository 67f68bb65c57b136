// DXF 3DFACE drawings: corners and their order, group codes however they
// are written, and the faces that fail the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders.h"

#ifdef KX_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

namespace {

// One 3DFACE with corners (x, y, z) in DXF order 1-4, as AutoCAD writes it
// (group codes right-aligned in three columns, handle and layer first).
std::string Face(const std::vector<Float3>& c, const std::string& handle = "2F", const std::string& eol = "\n") {
  // Group 0 opens the entity, 5 carries the handle and 8 the layer "0", each code right-aligned in
  // three columns.
  std::string s = "  0" + eol + "3DFACE" + eol + "  5" + eol + handle + eol + "  8" + eol + "0" + eol;
  for (int k = 0; k < 4; ++k)
    for (int axis = 0; axis < 3; ++axis) {
      char value[64];
      std::snprintf(value, sizeof value, "%g", c[size_t(k)][size_t(axis)]);
      // Code 10 * (axis + 1) + k, so corner 2's y is code 22 and corner 3's z is 33; with one
      // leading blank the column is three wide.
      s += " " + std::to_string(10 * (axis + 1) + k) + eol + value + eol;
    }
  return s;
}

// An ENTITIES section and EOF wrapped around the given entities; no HEADER section is written.
std::string Drawing(const std::string& entities, const std::string& eol = "\n") {
  return "  0" + eol + "SECTION" + eol + "  2" + eol + "ENTITIES" + eol + entities + "  0" + eol + "ENDSEC" + eol +
         "  0" + eol + "EOF" + eol;
}

const std::vector<Float3> kQuad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// The fourth corner repeats the third, as a triangle does in a 3DFACE.
const std::vector<Float3> kTriangle = {{5, 5, 5}, {6, 5, 5}, {6, 6, 5}, {6, 6, 5}};

}  // namespace

TEST(Dxf, EveryFaceIsAQuadOfItsOwnPositions) {
  // The second face's handle reads "10", like the first corner's code.
  const std::string file = Drawing(Face(kQuad) + "  0\nLINE\n  8\n0\n 10\n9\n 20\n9\n 30\n9\n" + Face(kTriangle, "10"));
  MODEL3_DATA m;
  ASSERT_TRUE(DXF_Parse(m, U8(file), file.size()));
  EXPECT_TRUE(SelfContained(m));
  ASSERT_EQ(m.polygonCount(), 2);
  // Four positions per face and none shared: 2 faces give 8.
  ASSERT_EQ(m.positionCount(), 8);
  // Polygon corners are the face's corners 3, 2, 1, 4.
  EXPECT_EQ(m.positions[0], kQuad[2]);
  EXPECT_EQ(m.positions[1], kQuad[1]);
  EXPECT_EQ(m.positions[2], kQuad[0]);
  EXPECT_EQ(m.positions[3], kQuad[3]);
  // The second face takes positions 4 to 7 in corner order 3, 2, 1, 4, so positions[4] is
  // kTriangle[2] and positions[7] is kTriangle[3].
  const MODEL3_POLYGON& p = m.polygons[1];
  EXPECT_EQ(p.cornerCount, 4) << "a triangle stays a four-corner polygon";
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.corners[k].position, 4 + k);
    EXPECT_EQ(p.corners[k].color, 0);
    EXPECT_EQ(p.corners[k].uv, 0);
  }
  EXPECT_EQ(m.positions[4], kTriangle[2]);
  EXPECT_EQ(m.positions[7], kTriangle[3]);
  // All faces share one colour, one uv and one material.
  ASSERT_EQ(m.colorCount(), 1);
  ASSERT_EQ(m.uvCount(), 1);
  ASSERT_EQ(m.materialCount(), 1);
  const MODEL3_MATERIAL& mat = m.materials[0];
  EXPECT_EQ(mat.diffuse[0], 200.0f);
  EXPECT_EQ(mat.diffuse[3], 255.0f);
  EXPECT_EQ(mat.drawType, 3);
  EXPECT_EQ(mat.specularOn, 1);
}

TEST(Dxf, GroupCodesAndLineEnds) {
  // Codes with leading blanks or tabs, blank lines, every kind of line end,
  // and a number longer than 19 characters.
  for (const char* eol : {"\n", "\r\n", "\r", "\n\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    std::string face = Face(kQuad, "2F", eol);
    const std::string one = std::string(eol) + "1" + eol;
    // The first value line equal to "1" is corner 1's x (after code 11). It is swapped for a
    // 26-character number with a blank-and-tab line after it, and lands in positions[1] because
    // polygon corners run 3, 2, 1, 4.
    face.replace(face.find(one), one.size(), std::string(eol) + "1.000000000000000000000000" + eol + "  \t" + eol);
    // A line of only tabs and blanks ahead of the face's code 0.
    face.insert(0, std::string("\t \t") + eol);
    const std::string file = Drawing(face, eol);
    MODEL3_DATA m;
    ASSERT_TRUE(DXF_Parse(m, U8(file), file.size()));
    ASSERT_EQ(m.polygonCount(), 1);
    EXPECT_EQ(m.positions[1], kQuad[1]);
  }
}

TEST(Dxf, GroupCodesInAnyOrderInsideTheFace) {
  // LightWave writes the fourth corner first; others put the z values last.
  // 288 such faces used to fail the whole file.
  auto reordered = [](const std::vector<Float3>& c, const std::vector<int>& order) {
    std::string s = "  0\n3DFACE\n  8\nLW\n";
    for (int code : order) {
      // The last digit is the corner and the tens digit less one the axis: 23 is corner 3's y.
      const int k = code % 10, axis = code / 10 - 1;
      char value[64];
      std::snprintf(value, sizeof value, "%g", c[size_t(k)][size_t(axis)]);
      s += " " + std::to_string(code) + "\n" + value + "\n";
    }
    return s;
  };
  // The first face gives its fourth corner first; the second gives no fourth corner and all x
  // values before the y and z values.
  const std::string file = Drawing(reordered(kQuad, {13, 23, 33, 10, 20, 30, 11, 21, 31, 12, 22, 32}) +
                                   reordered(kTriangle, {10, 11, 12, 20, 21, 22, 30, 31, 32}));
  MODEL3_DATA m;
  ASSERT_TRUE(DXF_Parse(m, U8(file), file.size()));
  ASSERT_EQ(m.polygonCount(), 2);
  EXPECT_EQ(m.positions[0], kQuad[2]);
  EXPECT_EQ(m.positions[2], kQuad[0]);
  EXPECT_EQ(m.positions[3], kQuad[3]);
  EXPECT_EQ(m.positions[7], kTriangle[2]) << "a face without its fourth corner repeats the third";
}

TEST(Dxf, FailedFilesLeaveTheModelAlone) {
  std::string missing20 = Face(kQuad);
  // Removes the six characters " 20\n0\n", that is corner 0's y code and value.
  missing20.erase(missing20.find(" 20\n"), 6);   // " 20\n0\n"
  // A 3DFACE with only a layer, followed straight away by the next face's code 0.
  std::string noCorner = "  0\n3DFACE\n  8\n0\n" + Face(kQuad);
  std::string partFourth = Face(kQuad);
  // Drops only the fourth corner's y, leaving its x and z.
  partFourth.erase(partFourth.find(" 23\n"), 6);
  std::string cut = Face(kQuad);
  // Ends the bytes at code 23, with no ENDSEC or EOF after it.
  cut.resize(cut.find(" 23\n"));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no 3DFACE", Drawing("  0\nLINE\n 10\n1\n")},
      {"group 20 missing", Drawing(missing20)},
      {"a face ends before its code 10", Drawing(noCorner)},
      {"the file ends inside a face", cut},
      {"part of the fourth corner", Drawing(partFourth)},
      {"the file ends before a face's code 10", "0\n3DFACE\n8\n0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MODEL3_DATA m = Marked();
    EXPECT_FALSE(DXF_Parse(m, U8(c.bytes), c.bytes.size()));
    EXPECT_TRUE(StillMarked(m));
  }
}

#ifdef KX_HAVE_ASSIMP
TEST(Dxf, AgreesWithAssimpOnPositionsAndPolygons) {
  const std::vector<Float3> other = {{0, 0, 2}, {2, 0, 2}, {2, 2, 3}, {0, 2, 3}};
  // Three faces with no positions in common; the parser gives four positions to each, 12 in all.
  const std::string file = Drawing(Face(kQuad) + Face(other) + Face({{4, 0, 0}, {5, 0, 0}, {5, 1, 1}, {4, 1, 1}}));
  MODEL3_DATA m;
  ASSERT_TRUE(DXF_Parse(m, U8(file), file.size()));

  Assimp::Importer importer;
  // Flags 0 ask for no post-processing; "dxf" names the format, since memory has no file name.
  const aiScene* scene = importer.ReadFileFromMemory(file.data(), file.size(), 0, "dxf");
  ASSERT_NE(scene, nullptr) << importer.GetErrorString();
  // Assimp may spread the faces over several meshes, so both counts are summed over all of them.
  unsigned faces = 0, vertices = 0;
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) {
    faces += scene->mMeshes[i]->mNumFaces;
    vertices += scene->mMeshes[i]->mNumVertices;
  }
  EXPECT_EQ(int(faces), m.polygonCount());
  EXPECT_EQ(int(vertices), m.positionCount());
}
#endif
