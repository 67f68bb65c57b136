// ROK: corners from edges, palette colours, the checks of every number.
// MX: face records, texture names, the name block past many faces, and
// indices outside the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builders.h"

namespace {

// Four points; a triangle over edges (1, 2), (2, 3), (3, 1) and a quad
// over edges (2, 1), (4, 1), (4, 3) and (3, 2).
Rok SampleRok() {
  // Points are numbered from 1 and scaled by 10 on import with y negated, so point 4 at (0, 1,
  // 0.5) becomes (0, -10, 5). Edges are numbered from 1 in the order added: edge 7 is (3, 1),
  // which closes the triangle, and edges 3 to 6 make the quad.
  Rok r;
  r.point(1, 0, 0, 0).point(2, 1, 0, 0).point(3, 1, 1, 0).point(4, 0, 1, 0.5f);
  r.edge(1, 2).edge(2, 3).edge(2, 1).edge(4, 1).edge(4, 3).edge(3, 2).edge(3, 1);
  r.face(2, 1, {1, 2, 7}).face(0, 2, {3, 4, 5, 6});
  // Fills the palette with the grey that every entry keeps unless it is overwritten. Entry 0, used
  // by the quad, stays grey.
  r.grey13();
  r.palette[1] = {"255", "0", "0", "255", "128", "0", "9"};   // entry 2
  return r;
}

MODEL3_DATA ParseRok(const std::string& text) {
  MODEL3_DATA m;
  // Both checks run inside the helper, so each test that uses it also gets a failure if the parse
  // fails or the result points outside its own arrays.
  EXPECT_TRUE(ROK_Parse(m, U8(text), text.size()));
  EXPECT_TRUE(SelfContained(m));
  return m;
}

}  // namespace

TEST(Rok, CornersFromEdgesAndColoursFromThePalette) {
  // Every face takes four position slots and four colour slots, whatever its corner count, so two
  // faces give 8 of each.
  MODEL3_DATA m = ParseRok(SampleRok().bytes());
  ASSERT_EQ(m.polygonCount(), 2);
  ASSERT_EQ(m.positionCount(), 8) << "four position slots per face";
  ASSERT_EQ(m.colorCount(), 8);
  // Triangle: corners 1, 2, 3 (counted from 1), points scaled by 10, y negated.
  EXPECT_EQ(m.polygons[0].cornerCount, 3);
  // Triangle edges (1, 2), (2, 3), (3, 1) give corners 1, 2, 3. Point 3 at (1, 1, 0) becomes (10,
  // -10, 0).
  EXPECT_EQ(m.positions[0], (Float3{0, 0, 0}));
  EXPECT_EQ(m.positions[1], (Float3{10, 0, 0}));
  EXPECT_EQ(m.positions[2], (Float3{10, -10, 0}));
  EXPECT_EQ(m.positions[3], (Float3{0, 0, 0})) << "a triangle's fourth slot is zero";
  EXPECT_EQ(m.colors[3], (Float4{0, 0, 0, 0}));
  // Edges (2, 1), (4, 1), (4, 3): corners 2, 1, 4, 3.
  EXPECT_EQ(m.polygons[1].cornerCount, 4);
  EXPECT_EQ(m.positions[4], (Float3{10, 0, 0}));
  EXPECT_EQ(m.positions[5], (Float3{0, 0, 0}));
  EXPECT_EQ(m.positions[6], (Float3{0, -10, 5}));
  EXPECT_EQ(m.positions[7], (Float3{10, -10, 0}));
  // Each quad corner has its own position and colour slot at 4 to 7, and every corner shares uv 0,
  // the only uv entry.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(m.polygons[1].corners[k].position, 4 + k);
    EXPECT_EQ(m.polygons[1].corners[k].color, 4 + k);
    EXPECT_EQ(m.polygons[1].corners[k].uv, 0);
  }
  // Palette entry 2: the average of its two shades; entry 0 is the built-in grey.
  EXPECT_EQ(m.colors[0], (Float4{255, 64, 0, 255}));
  EXPECT_EQ(m.colors[4], (Float4{128, 128, 128, 255}));
  ASSERT_EQ(m.uvCount(), 1);
  ASSERT_EQ(m.materialCount(), 1);
  EXPECT_EQ(m.materials[0].drawType, 3);
  EXPECT_EQ(m.materials[0].specularOn, 1);
  EXPECT_EQ(m.colorSource, 1) << "the palette is only in the colour array";
}

TEST(Rok, LineEndsAndTheNineteenCharacterLimit) {
  // Each of the four line-end forms must give the same result as the default sample.
  for (const char* eol : {"\n", "\r", "\r\n", "\n\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(eol)));
    Rok r = SampleRok();
    r.eol = eol;
    // Only 19 characters of a line count: past them, junk does not spoil
    // the section's end mark.
    std::string text = r.bytes();
    const std::string mark = std::string("LINE0") + eol;
    // "LINE0" plus 14 spaces is 19 characters, so "junk" starts at character 20 and is ignored.
    // The line still reads as the end mark.
    text.replace(text.find(mark), mark.size(), std::string("LINE0") + std::string(14, ' ') + "junk" + eol);
    MODEL3_DATA m = ParseRok(text);
    ASSERT_EQ(m.polygonCount(), 2);
    EXPECT_EQ(m.positions[1], (Float3{10, 0, 0}));
  }
}

TEST(Rok, EveryCheckFailsTheWholeFile) {
  struct Case {
    const char* name;
    void (*change)(Rok&);
  } cases[] = {
      {"no points", [](Rok& r) { r.points.clear(); }},
      {"point 5 after point 3", [](Rok& r) { r.points[3][0] = "5"; }},
      {"point number 0", [](Rok& r) { r.points[0][0] = "0"; }},
      {"edge point 0", [](Rok& r) { r.edges[0][0] = "0"; }},
      {"edge point -1", [](Rok& r) { r.edges[0][1] = "-1"; }},
      {"edge point past the points", [](Rok& r) { r.edges[0][1] = "5"; }},
      {"five corners", [](Rok& r) { r.faces[0][0] = "5"; }},
      {"palette entry 14", [](Rok& r) { r.faces[0][1] = "14"; }},
      {"palette entry -1", [](Rok& r) { r.faces[0][1] = "-1"; }},
      {"face number out of order", [](Rok& r) { r.faces[1][2] = "3"; }},
      {"edge number 0", [](Rok& r) { r.faces[0][3] = "0"; }},
      {"edge number past the edges", [](Rok& r) { r.faces[1][6] = "8"; }},
      {"12 palette entries", [](Rok& r) { r.palette.pop_back(); }},
      {"14 palette entries", [](Rok& r) { r.palette.push_back(r.palette[0]); }},
      {"palette declared as 12", [](Rok& r) { r.declared = "12"; }},
      {"file ends inside a point", [](Rok& r) { r.points[3].resize(6); r.edges.clear(); r.faces.clear(); }},
  };
  // Every case starts from the valid sample and breaks one thing. Any one of these changes alone
  // must fail the whole file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rok r = SampleRok();
    c.change(r);
    std::string text = r.bytes();
    // The truncated point row alone is not enough for this case. The text is also cut just before
    // the first "LINE0", so the file ends inside the point section.
    if (std::string(c.name) == "file ends inside a point") text.resize(text.find("LINE0"));
    MODEL3_DATA m = Marked();
    // A rejected file must return false and leave the output as StillMarked expects from Marked(),
    // with nothing partly written.
    EXPECT_FALSE(ROK_Parse(m, U8(text), text.size()));
    EXPECT_TRUE(StillMarked(m));
  }
}

TEST(Mx, FaceRecordsBecomeWeldedCorners) {
  MxFace a;
  for (int k = 0; k < 4; ++k) {
    // Positions become (x, -y, -z), so (0, 10, 20) becomes (0, -10, -20). UVs are divided by 256,
    // so (64, 128) becomes (0.25, 0.5).
    a.position[k] = {float(k), float(k + 10), float(k + 20)};
    a.normal[k] = {0, 1, 0};
    a.uv[k] = {float(64 * k), 128};
  }
  // 16744448 is 0xFF8000. The high byte is read as red, which gives colour (255, 128, 0, 255).
  a.color = 16744448;
  a.texture = 0;
  a.material = 1;
  MxFace b = a;   // the same corners: welded onto a's
  b.texture = 5;   // past the texture set
  b.material = 7;  // past the materials
  // Texture slots are the texture index plus 1. "wood" fills slot 1 as "wood.bmp" and the empty
  // name leaves slot 2 unused, so there are three slots in all.
  const std::string file = Mx({a, b}, {"wood", ""});
  MODEL3_DATA m;
  ASSERT_TRUE(MX_Parse(m, U8(file), file.size()));
  EXPECT_TRUE(SelfContained(m));
  ASSERT_EQ(m.polygonCount(), 2);
  EXPECT_EQ(m.positionCount(), 4) << "welded";
  EXPECT_EQ(m.colorCount(), 1);
  const MODEL3_POLYGON& p = m.polygons[0];
  EXPECT_EQ(m.positions[size_t(p.corners[0].position)], (Float3{0, -10, -20}));
  EXPECT_EQ(m.positions[size_t(p.corners[3].position)], (Float3{3, -13, -23}));
  EXPECT_EQ(m.normals[size_t(p.corners[2].normal)], (Float3{0, -1, 0}));
  EXPECT_EQ(m.uvs[size_t(p.corners[1].uv)], (Float2{0.25f, 0.5f}));
  EXPECT_EQ(m.colors[0], (Float4{255, 128, 0, 255}));
  EXPECT_EQ(m.polygons[0].material, 1);
  // Material 7 is outside the table and falls back to 0. Texture 5 is outside the names and gives
  // material 0 texture slot 0.
  EXPECT_EQ(m.polygons[1].material, 0);
  ASSERT_EQ(m.materialCount(), 2);
  EXPECT_EQ(m.materials[1].textureSlot, 1);
  EXPECT_EQ(m.materials[0].textureSlot, 0);
  for (auto& mat : m.materials) {
    EXPECT_EQ(mat.textureOn, 1);
    EXPECT_EQ(mat.importByte, 10);
  }
  ASSERT_EQ(m.textureCount(), 3);
  EXPECT_EQ(m.textures[1].use, 1);
  EXPECT_STREQ(m.textures[1].file, "wood.bmp");
  EXPECT_EQ(m.textures[2].use, 0);
  EXPECT_EQ(m.switchValue, 1);
}

TEST(Mx, NamesKeepTheirPlaceAndAreFoundPastManyFaces) {
  MxFace f;
  f.texture = 1;
  // There are 2100 faces, but only the first 2000 are kept. The name block still has to be found
  // after all 2100 records.
  std::vector<MxFace> faces(2100, f);
  const std::string file = Mx(faces, {"", "rock", "sixteen_chars_xy"}, 3);
  MODEL3_DATA m;
  ASSERT_TRUE(MX_Parse(m, U8(file), file.size()));
  EXPECT_EQ(m.polygonCount(), 2000) << "at most 2000 faces are kept";
  ASSERT_EQ(m.textureCount(), 4);
  EXPECT_EQ(m.textures[1].use, 0);
  // The empty first name leaves slot 1 unused, and "rock" keeps its place at slot 2. The
  // 16-character name gets ".bmp" added in full.
  EXPECT_STREQ(m.textures[2].file, "rock.bmp") << "the slot that texture index 1 names";
  EXPECT_STREQ(m.textures[3].file, "sixteen_chars_xy.bmp");
  EXPECT_EQ(m.materials[0].textureSlot, 2);
}

TEST(Mx, ShortAndOversizedFilesStayInsideTheRecord) {
  MxFace f;
  f.color = 0xFFFFFF;
  std::string full = Mx({f, f}, {"a"});
  // The face count still says two, and the cut record is still counted as a polygon. The name
  // block past it is absent, so the "a" slot stays unused.
  std::string cut = full.substr(0, 32 + 60 + 168 + 100);   // the second face is cut short
  MODEL3_DATA m;
  ASSERT_TRUE(MX_Parse(m, U8(cut), cut.size()));
  EXPECT_TRUE(SelfContained(m));
  EXPECT_EQ(m.polygonCount(), 2);
  EXPECT_EQ(m.textureCount(), 2);
  EXPECT_EQ(m.textures[1].use, 0) << "the name block is not in the file";

  // Sizes far past the file: no more faces than the file has, no more
  // names than the texture table takes.
  std::string huge = Mx({f}, {});
  // Overwrites the two header counts with huge values. The face count is limited by the bytes
  // present, here 1 face, and the texture table by its 256 slots.
  const int32_t big = 0x7FFFFFF0;
  std::memcpy(&huge[16], &big, 4);
  std::memcpy(&huge[24], &big, 4);
  MODEL3_DATA h;
  ASSERT_TRUE(MX_Parse(h, U8(huge), huge.size()));
  EXPECT_TRUE(SelfContained(h));
  EXPECT_EQ(h.polygonCount(), 1);
  EXPECT_EQ(h.textureCount(), 256);

  // An empty file and ten 0xFF bytes both parse as an empty model instead of failing.
  for (const std::string& bytes : {std::string(), std::string(10, '\xff')}) {
    MODEL3_DATA e;
    ASSERT_TRUE(MX_Parse(e, U8(bytes), bytes.size())) << "only an unreadable file fails";
    EXPECT_TRUE(SelfContained(e));
    EXPECT_EQ(e.polygonCount(), 0);
  }
}
