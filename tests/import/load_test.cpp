// The readers behind Model3_Load: dispatch by extension, the model's file
// name, textures, and a refused file leaving a default model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builders.h"
#include "support/temp_dir.h"

namespace {

// The texture path carries a Windows directory and an upper-case name; the texture test expects
// only "Wood.BMP" to be kept.
std::string GoodMqo() {
  return "Metasequoia Document\nFormat Text Ver 1.0\n"
         "Material 1 {\n\"wood\" col(1 1 1 1) tex(\"D:\\art\\Wood.BMP\")\n}\n"
         "Object \"o\" {\nvertex 3 {\n0 0 0\n10 0 0\n0 10 0\n}\nface 1 {\n3 V(0 1 2) M(0) UV(0 0 1 0 0 1)\n}\n}\nEof\n";
}
// Three points, one surface and one triangle on surface 1; the LWO tests refuse surface 0.
std::string GoodLwo() { return Lwo().pnts({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).srfs({"a"}).pols({3, 0, 1, 2, 1}).bytes(); }
std::string GoodDxf() {
  // Group codes with no leading blanks and no SECTION around the single face.
  return "0\n3DFACE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n1\n21\n0\n31\n0\n12\n1\n22\n1\n32\n0\n13\n0\n23\n1\n33\n0\n0\nEOF\n";
}
std::string GoodRok() {
  Rok r;
  // One triangle made of three edges, on palette entry 1.
  r.point(1, 0, 0, 0).point(2, 1, 0, 0).point(3, 1, 1, 0).edge(1, 2).edge(2, 3).edge(3, 1).face(1, 1, {1, 2, 3});
  r.grey13();
  return r.bytes();
}
std::string GoodMx() {
  MxFace f;
  f.position[1] = {1, 0, 0};
  f.position[2] = {1, 1, 0};
  f.position[3] = {0, 1, 0};
  // The one face uses texture 0 and the one name.
  f.texture = 0;
  return Mx({f}, {"skin"});
}

}  // namespace

TEST(ImportLoad, EachExtensionReachesItsReader) {
  TempDir dir;
  struct Case {
    const char* file;
    std::string bytes;
    int polygons;
  } cases[] = {
      {"a.mqo", GoodMqo(), 1}, {"b.LWO", GoodLwo(), 1}, {"c.dxf", GoodDxf(), 1},
      {"d.Rok", GoodRok(), 1}, {"e.mx", GoodMx(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dir.Write(c.file, c.bytes);
    // A handle of 0 or more; the refusal test shows -1 when the file is refused.
    const int h = KX.Model3_LoadWait(dir.path().c_str(), c.file);
    ASSERT_GE(h, 0);
    MODEL3* m = KX.Model3_Get(h);
    ASSERT_TRUE(m->loaded);
    EXPECT_EQ(m->polygonCount(), c.polygons);
    EXPECT_TRUE(SelfContained(*m));
    EXPECT_NE(std::strstr(m->file, c.file), nullptr) << m->file;
    ASSERT_NE(KX.Model3_TexSet(h), nullptr);
    // The texture set holds exactly one texture per entry of the model's table.
    EXPECT_EQ(KX.Model3_TexSet(h)->textures.size(), size_t(m->textureCount()));
  }
}

TEST(ImportLoad, TexturesAreNamedBesideTheModel) {
  TempDir dir;
  dir.Write("sub/a.mqo", GoodMqo());
  dir.Write("sub/wood.bmp", "not really a picture");
  const int h = KX.Model3_LoadWait(dir.path().c_str(), "sub/a.mqo");
  ASSERT_GE(h, 0);
  MODEL3* m = KX.Model3_Get(h);
  // Slot 0 plus the slot the one material names. File and path both keep only the base name with
  // its case, though "wood.bmp" is on disk.
  ASSERT_EQ(m->textureCount(), 2);
  EXPECT_STREQ(m->textures[1].file, "Wood.BMP");
  EXPECT_STREQ(m->textures[1].path, "Wood.BMP");
  EXPECT_EQ(KX.Model3_TexSet(h)->textures.size(), 2u);
}

TEST(ImportLoad, ARefusedFileIsNoModelAndGivesItsSlotBack) {
  TempDir dir;
  const int inUse = KX.Model3_CountInUse();
  for (const char* name : {"bad.lwo", "bad.dxf", "bad.rok"}) {
    SCOPED_TRACE(name);
    // MQO text under names whose extensions pick the other readers, each of which must refuse it.
    dir.Write(name, "Metasequoia Document\nnothing here\n");
    EXPECT_EQ(KX.Model3_LoadWait(dir.path().c_str(), name), -1);
    // The count is read straight after the failed load, so the slot must already be back.
    EXPECT_EQ(KX.Model3_CountInUse(), inUse) << "freed at once, not at the next frame";
  }
}
