// Metasequoia text models: scale and axes, objects' vertex bases,
// materials and textures, faces and uvs, and what a damaged file cannot do.
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <vector>
#include <string>

#include "builders.h"

namespace {

// The two header lines and a blank line, all with Windows line ends.
const char* kHeader = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";

// The return value must match expectOk, and the record must hold only indices inside it, even when
// parsing fails.
MODEL3_DATA Parse(const std::string& text, bool expectOk = true) {
  MODEL3_DATA m;
  EXPECT_EQ(MQO_Parse(m, U8(text), text.size()), expectOk);
  EXPECT_TRUE(SelfContained(m));
  return m;
}

std::string Vertices(int n, int offset = 0) {
  std::string s = "\tvertex " + std::to_string(n) + " {\r\n";
  // Vertex i reads (10 * (i + offset), 20, 30); the reader divides by 10 and flips z, so vertex 1
  // becomes (1, 2, -3).
  for (int i = 0; i < n; ++i) s += "\t\t" + std::to_string(10 * (i + offset)) + ".000 20.000 30.000\r\n";
  return s + "\t}\r\n";
}

}  // namespace

TEST(Mqo, ReadsObjectsMaterialsFacesAndUvs) {
  std::string text = kHeader;
  // A Scene chunk with nested blocks that must be passed over whole.
  text += "Scene {\r\n\tpos 0.0000 0.0000 1500.0000\r\n\tdirlights 1 {\r\n\t\tlight {\r\n\t\t}\r\n\t}\r\n}\r\n";
  text +=
      "Material 2 {\r\n"
      "\t\"plain\" shader(3) col(0.500 0.250 1.000 1.000) dif(0.800) amb(0.600)\r\n"
      "\t\"wood\" shader(3) vcol(1) dbls(0) col(1.000 1.000 1.000 0.500) dif(0.800) amb(0.600) emi(0.000) "
      "spc(0.000) power(5.00) reflect(0.000) refract(1.000) alpha(1) uid(2) aplane(0) bump(0) proj_type(0) "
      "proj_pos(0 0 0) tex(\"C:\\img\\wood.bmp\")\r\n"
      "}\r\n";
  text += "Object \"first\" {\r\n\tdepth 0\r\n\tmirror 1\r\n" + Vertices(8) +
          "\tface 1 {\r\n\t\t3 V(0 1 7) M(0) UV(0 0 1 0 1 1)\r\n\t}\r\n}\r\n";
  // With offset 100 the second object's x values start at 1000; its vertices follow the first
  // object's eight as positions 8 to 11.
  text += "Object \"second\" {\r\n" + Vertices(4, 100) +
          "\tvertexattr {\r\n\t\tuid {\r\n\t\t\t1\r\n\t\t}\r\n\t}\r\n"  // a chunk the reader does not know
          "\tface 3 {\r\n"
          "\t\t3 V(0 1 2) M(1) UV(0 0 1 0 1 1)\r\n"
          "\t\t4 V(0 1 2 3) M(1) UV(0 0 0.5 0 0.5 0.5 0 0.5) COL(4294967295 4294967295 4294967295 4294967295)\r\n"
          "\t\t2 V(3 0)\r\n"
          "\t}\r\n}\r\nEof\r\n";
  MODEL3_DATA m = Parse(text);

  // 8 vertices from the first object plus 4 from the second.
  ASSERT_EQ(m.positionCount(), 12);
  EXPECT_FLOAT_EQ(m.positions[0][0], 0.0f);
  EXPECT_FLOAT_EQ(m.positions[1][0], 1.0f);
  EXPECT_FLOAT_EQ(m.positions[1][1], 2.0f);
  EXPECT_FLOAT_EQ(m.positions[1][2], -3.0f) << "z is flipped";
  ASSERT_EQ(m.polygonCount(), 4);
  // The second object's V(0 1 2) are positions 8, 9 and 10.
  EXPECT_EQ(m.polygons[0].corners[2].position, 7);
  EXPECT_EQ(m.polygons[1].corners[0].position, 8);
  EXPECT_EQ(m.polygons[1].corners[2].position, 10);
  EXPECT_EQ(m.polygons[1].material, 1);
  EXPECT_EQ(m.polygons[2].cornerCount, 4);
  EXPECT_EQ(m.polygons[3].cornerCount, 2);
  EXPECT_EQ(m.polygons[3].material, 0) << "no M(): material 0";
  // Every corner appends a uv of its own after the built-in (0, 0).
  ASSERT_EQ(m.uvCount(), 1 + 3 + 3 + 4 + 2);
  // Polygon 1's uvs follow the built-in one and polygon 0's three, starting at 4, so its corner 1
  // has uv 5, which reads (1, 0).
  EXPECT_EQ(m.polygons[1].corners[1].uv, 5);
  EXPECT_EQ(m.uvs[5], (Float2{1, 0}));
  EXPECT_EQ(m.uvs[m.polygons[2].corners[2].uv], (Float2{0.5f, 0.5f}));
  EXPECT_EQ(m.uvs[m.polygons[3].corners[1].uv], (Float2{0, 0})) << "a face without UV() reads (0, 0)";
  // One colour entry only, full white, though the quad lists its own COL values.
  ASSERT_EQ(m.colorCount(), 1);
  EXPECT_EQ(m.colors[0], (Float4{255, 255, 255, 255}));

  ASSERT_EQ(m.materialCount(), 2);
  EXPECT_STREQ(m.materials[0].name, "plain");
  // col components times 255: 0.5 gives 127.5 and 0.25 gives 63.75.
  EXPECT_EQ(m.materials[0].diffuse[0], 127.5f);
  EXPECT_EQ(m.materials[0].diffuse[1], 63.75f);
  EXPECT_EQ(m.materials[0].diffuse[2], 255.0f);
  EXPECT_EQ(m.materials[0].textureSlot, 0);
  EXPECT_EQ(m.materials[0].textureOn, 0);
  EXPECT_EQ(m.materials[0].mirror, 1) << "the first object has a mirror line";
  EXPECT_EQ(m.materials[1].mirror, 0);
  // The second material's alpha of 0.5 becomes 127.5.
  EXPECT_EQ(m.materials[1].diffuse[3], 127.5f);
  EXPECT_EQ(m.materials[1].textureSlot, 2) << "slot = material + 1";
  EXPECT_EQ(m.materials[1].textureOn, 1);
  for (auto& mat : m.materials) EXPECT_EQ(mat.importByte, 10);
  // Slot 0 plus slots up to 2, the highest a material names.
  ASSERT_EQ(m.textureCount(), 3) << "every slot a material names is inside the table";
  // Slot 1 belongs to the first material, which has no tex(), so it is marked unused.
  EXPECT_EQ(m.textures[1].use, 0);
  EXPECT_EQ(m.textures[2].use, 1);
  // The directory part of the tex() path is dropped.
  EXPECT_STREQ(m.textures[2].file, "wood.bmp");
}

// Faces of more than four corners are cut into triangles inside their
// outline, however concave (one public file has 49 concave faces among its
// 81 large ones); a concave quad starts at its reflex corner, so that the
// renderer's fan (0, 1, 2), (0, 2, 3) stays inside it too. The triangles of
// a face keep its winding and cover exactly its area.
TEST(Mqo, FacesAreCutInsideTheirOutline) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 2>> outline;   // clockwise seen from -z, as faces are
  };
  const Case cases[] = {
      {"convex hexagon", {{0, 2}, {2, 3}, {4, 2}, {4, 0}, {2, -1}, {0, 0}}},
      {"L shape", {{0, 4}, {2, 4}, {2, 2}, {4, 2}, {4, 0}, {0, 0}}},
      {"U shape", {{0, 4}, {1, 4}, {1, 1}, {3, 1}, {3, 4}, {4, 4}, {4, 0}, {0, 0}}},
      {"dart quad", {{0, 4}, {1, 1}, {4, 0}, {0, 0}}},
      {"dart quad, reflex corner last", {{1, 1}, {4, 0}, {0, 0}, {0, 4}}},
  };
  // Twice the signed area in the xy plane; it is negative when a, b, c run clockwise.
  auto area2 = [](const Float3& a, const Float3& b, const Float3& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int n = int(k.outline.size());
    std::string text = kHeader;
    text += "Object \"face\" {\r\n\tvertex " + std::to_string(n) + " {\r\n";
    // Coordinates are written times 10, so after the reader's division by 10 the positions equal
    // the outline points, and z = 0 stays 0 when flipped.
    for (const auto& p : k.outline) text += "\t\t" + std::to_string(p[0] * 10) + " " + std::to_string(p[1] * 10) + " 0\r\n";
    text += "\t}\r\n\tface 1 {\r\n\t\t" + std::to_string(n) + " V(";
    std::string uv;
    for (int i = 0; i < n; ++i) {
      text += std::to_string(i) + (i + 1 < n ? " " : ")");
      // Each corner's u is its vertex number, so after cutting, a corner's uv can be matched
      // against its position.
      uv += std::to_string(i) + " 0" + (i + 1 < n ? " " : ")");
    }
    text += " M(0) UV(" + uv + "\r\n\t}\r\n}\r\nEof\r\n";
    MODEL3_DATA m = Parse(text);
    // The triangles the renderer draws: each polygon's fan.
    double outlineArea = 0, covered = 0;
    for (int i = 0; i < n; ++i) {
      const auto& a = k.outline[size_t(i)];
      const auto& b = k.outline[size_t((i + 1) % n)];
      // Shoelace sum over the clockwise outline, which comes out negative: the L shape gives -24 /
      // 2 = -12, its area of 16 - 4.
      outlineArea += 0.5 * (double(a[0]) * b[1] - double(b[0]) * a[1]);
    }
    int triangles = 0;
    for (const MODEL3_POLYGON& p : m.polygons) {
      // Corners (0, t + 1, t + 2), the fan the renderer draws from each polygon.
      for (int t = 0; t + 2 < p.cornerCount; ++t) {
        const Float3& a = m.positions[size_t(p.corners[0].position)];
        const Float3& b = m.positions[size_t(p.corners[t + 1].position)];
        const Float3& c = m.positions[size_t(p.corners[t + 2].position)];
        const double twice = area2(a, b, c);
        EXPECT_LT(twice, 0) << "clockwise like the face, so nothing folds outside it";
        covered += 0.5 * twice;
        ++triangles;
      }
      // Positions here equal vertex numbers because there is one object whose vertices start at
      // position 0.
      for (int c = 0; c < p.cornerCount; ++c)
        EXPECT_EQ(m.uvs[size_t(p.corners[c].uv)][0], float(p.corners[c].position)) << "each corner keeps its uv";
    }
    // Any cut of an n-corner face into triangles gives n - 2 of them: 4 for the hexagon, 6 for the
    // U shape.
    EXPECT_EQ(triangles, n - 2);
    EXPECT_NEAR(covered, outlineArea, 1e-4);
  }
}

TEST(Mqo, HeaderAndEofOnlyGiveAnEmptyModel) {
  MODEL3_DATA m = Parse(std::string(kHeader) + "Eof\n");
  EXPECT_EQ(m.polygonCount(), 0);
  EXPECT_EQ(m.positionCount(), 0);
  EXPECT_EQ(m.materialCount(), 0);
  // Even an empty model keeps texture slot 0.
  EXPECT_EQ(m.textureCount(), 1);
}

// Damaged or unusual files: each must end, and leave only indices that
// point inside the record (checked by Parse).
TEST(Mqo, DamagedFilesStayInsideTheRecord) {
  struct Case {
    const char* name;
    std::string body;
    int polygons;
    int materials;
  };
  std::string many = "Material 300 {\n";
  // All 300 entries share one name and one texture.
  for (int i = 0; i < 300; ++i) many += "\"m\" col(1 1 1 1) tex(\"t.bmp\")\n";
  many += "}\n";
  std::string objects;
  // 300 objects and no Material chunk; the expected count of 256 is the table's limit.
  for (int i = 0; i < 300; ++i) objects += "Object \"o\" {\nmirror 1\n}\n";
  const std::string longName(300, 'a');
  // Where a case expects no polygons, its faces are dropped and the file is still read to its end.
  const Case cases[] = {
      {"no Eof: the file's end ends it", "Object \"o\" {\n" + Vertices(3) + "face 1 {\n3 V(0 1 2)\n}\n}\n", 1, 1},
      {"no Eof inside an object", "Object \"o\" {\n" + Vertices(3) + "face 5 {\n3 V(0 1 2)\n", 1, 1},
      {"V() past the object's vertices", "Object \"o\" {\n" + Vertices(3) + "face 3 {\n3 V(0 1 3)\n3 V(0 -1 2)\n3 V(0 1)\n}\n}\nEof\n", 0, 1},
      {"V() names the first object's vertices from the second",
       "Object \"a\" {\n" + Vertices(3) + "}\nObject \"b\" {\n" + Vertices(1) + "face 1 {\n3 V(0 1 2)\n}\n}\nEof\n", 0, 2},
      {"counts larger than the lines", "Object \"o\" {\n" + Vertices(3) + "face 99999999 {\n3 V(0 1 2)\n}\n}\nEof\n", 1, 1},
      {"vertex count over the chunk limit ends the object",
       "Object \"o\" {\nvertex 160001 {\n1 2 3\n}\nface 1 {\n3 V(0 0 0)\n}\n}\nEof\n", 0, 1},
      {"300 materials keep 256", many + "Eof\n", 0, 256},
      {"300 objects with mirror lines", objects + "Eof\n", 0, 256},
      {"M() outside the materials", "Object \"o\" {\n" + Vertices(3) + "face 2 {\n3 V(0 1 2) M(7)\n3 V(0 1 2) M(-3)\n}\n}\nEof\n", 2, 1},
      {"short and empty col", "Material 2 {\n\"a\" col(1)\n\"b\" col\n}\nEof\n", 0, 2},
      {"texture name longer than the record", "Material 1 {\n\"a\" tex(\"" + longName + "\")\n}\nEof\n", 0, 1},
      {"unterminated quote and parenthesis", "Material 1 {\n\"a col(1 1\n}\nObject \"o {\n" + Vertices(3) + "face 1 {\n3 V(0 1 2) UV(0 0\n}\n}\n", 1, 1},
      {"Material count missing", "Material\n\"a\"\n}\nEof\n", 0, 0},
      {"binary vertices end the object", "Object \"o\" {\nBVertex 3 {\n}\nface 1 {\n3 V(0 1 2)\n}\n}\nEof\n", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A damaged body gives no parse failure: Parse still expects success.
    MODEL3_DATA m = Parse(kHeader + c.body);
    EXPECT_EQ(m.polygonCount(), c.polygons);
    EXPECT_EQ(m.materialCount(), c.materials);
  }
}

TEST(Mqo, TableLimitsOnMaterialsAndTextures) {
  std::string many = std::string(kHeader) + "Material 300 {\n";
  // Names and texture files are numbered so the entries at the table's edge can be told apart.
  for (int i = 0; i < 300; ++i) many += "\"m" + std::to_string(i) + "\" col(1 1 1 1) tex(\"t" + std::to_string(i) + ".bmp\")\n";
  many += "}\nEof\n";
  MODEL3_DATA m = Parse(many);
  ASSERT_EQ(m.materialCount(), 256);
  ASSERT_EQ(m.textureCount(), 256);
  EXPECT_STREQ(m.materials[254].name, "m254");
  // Material 254 takes slot 255, the last the 256-entry texture table has.
  EXPECT_EQ(m.materials[254].textureSlot, 255);
  EXPECT_STREQ(m.textures[255].file, "t254.bmp");
  EXPECT_EQ(m.materials[255].textureSlot, 0) << "slot 256 is past the table";
  EXPECT_EQ(m.materials[255].textureOn, 0);

  // A texture name past the record's field is not cut into another name.
  MODEL3_DATA longer = Parse(std::string(kHeader) + "Material 1 {\n\"a\" tex(\"" + std::string(256, 'x') + "\")\n}\nEof\n");
  EXPECT_EQ(longer.materials[0].textureSlot, 0);
  EXPECT_EQ(longer.textureCount(), 1);
}

TEST(Mqo, LineEndsAndLocale) {
  // Unix, old Mac and Windows line ends read alike; numbers are read in the
  // C locale whatever the process's locale is.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  for (const char* eol : {"\n", "\r", "\r\n", "\n\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    std::string text = std::string("Metasequoia Document") + eol + "Format Text Ver 1.0" + eol + "Object \"o\" {" + eol +
                       "vertex 3 {" + eol + "1.5 2.5 -3.5" + eol + "0 0 0" + eol + "1 1 1" + eol + "}" + eol +
                       "face 1 {" + eol + "3 V(0 1 2) UV(0.25 0.5 0 0 0 0)" + eol + "}" + eol + "}" + eol + "Eof" + eol;
    MODEL3_DATA m = Parse(text);
    ASSERT_EQ(m.polygonCount(), 1);
    // 1.5 / 10 = 0.15, and z = -3.5 becomes 0.35 once divided and flipped.
    EXPECT_FLOAT_EQ(m.positions[0][0], 0.15f);
    EXPECT_FLOAT_EQ(m.positions[0][2], 0.35f);
    // uvs[1] is the first corner's uv, right after the built-in (0, 0).
    EXPECT_EQ(m.uvs[1], (Float2{0.25f, 0.5f}));
  }
  // Puts the C locale back so that later tests read numbers as before.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(Mqo, MaterialNamesBecomeUtf8) {
  // "木" in CP932 is 0x96 0xD8.
  MODEL3_DATA m = Parse(std::string(kHeader) + "Material 1 {\n\"\x96\xd8\" col(1 1 1 1)\n}\nEof\n");
  ASSERT_EQ(m.materialCount(), 1);
  // The CP932 bytes come back as the UTF-8 encoding of the same character.
  EXPECT_STREQ(m.materials[0].name, "木");
}
