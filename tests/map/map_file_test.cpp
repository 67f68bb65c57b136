// MAP2 and KXL files without a device: hand-counted fixtures, round trips,
// version messages and malformed files.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "anim/byte_builder.h"
#include "kx.h"
#include "support/library_test.h"

using namespace KX_Lib;

namespace {

// The fixture's dir holds the files, boxes() gathers the message-box texts that tests clear and
// inspect, and Logged() checks for a log line.
class MapFiles : public LibraryTest {};

// A 3 × 2 map with two tile images.
std::string Map2Fixture(int32_t version) {
  // The trailing numbers are running byte totals. u8 takes 1 byte and str a 4-byte length plus its
  // characters, so u8(1).str("a.png") adds 1 + 4 + 5 = 10 and moves the total from 12 to 22.
  ByteBuilder b;
  b.raw("MAP2").i32(version);                  //  8
  b.i32(2);                                    // 12
  // The byte before each name becomes that tile's attribute, which is why attributes[0] reads 1.
  b.u8(1).str("a.png");                        // 22
  b.u8(0).str("b.p");                          // 30
  // Width 3, height 2, then width × height cell values in row order.
  b.i32(3).i32(2);                             // 38
  // 6 values × 4 bytes take the total from 38 to 62.
  for (int v : {1, 0, 1, 0, 1, 0}) b.i32(v);   // 62
  return b.bytes();
}

// Three items and two images.
std::string KxlFixture(int32_t version) {
  ByteBuilder b;
  // The layout starts with an 8-byte header and an item count. Each item is four i32 values:
  // image, x, y and value (12 + 3 × 16 = 60). Then come the image count and the names: 60 + 4 + 9
  // + 10 = 83.
  b.raw("KXL ").i32(version);                  //  8
  b.i32(3);                                    // 12
  b.i32(0).i32(5).i32(5).i32(7);               // 28
  b.i32(-1).i32(1).i32(2).i32(3);              // 44
  b.i32(1).i32(-10).i32(20).i32(0);            // 60
  b.i32(2).str("a.png").str("bb.png");         // 83
  return b.bytes();
}

}  // namespace

TEST_F(MapFiles, Map2RoundTrip) {
  std::string file = Map2Fixture(2008000);
  // Checks the hand count above, so a fixture edit that shifts the offsets fails here first.
  ASSERT_EQ(file.size(), 62u);
  std::string in = dir.Write("m.map2", file);
  ASSERT_NE(KX.Map2_Create(), nullptr);
  ASSERT_TRUE(KX.Map2_Load(in.c_str()));
  const MAP2_DATA& m = *KX.Map2Data;
  EXPECT_EQ(m.version, 2008000);
  EXPECT_EQ(m.imageCount, 2);
  EXPECT_STREQ(m.imageNames[1], "b.p");
  EXPECT_EQ(m.attributes[0], 1);
  EXPECT_EQ(m.width, 3);
  EXPECT_EQ(m.height, 2);
  // Row r, column c at r × 64 + c.
  const int want[6] = {1, 0, 1, 0, 1, 0}, at[6] = {0, 1, 2, 64, 65, 66};
  // Rows are stored 64 cells apart whatever the width, so the file's fourth value (row 1, column
  // 0) lands at 64.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.cells[at[i]], want[i]) << at[i];
  // A cell past the map's width is left 0.
  EXPECT_EQ(m.cells[3], 0);
  std::string out = dir / "out.map2";
  ASSERT_TRUE(KX.Map2_Save(out.c_str()));
  // Saving writes back exactly the bytes that were read.
  EXPECT_EQ(TempDir::Read(out), file);

  // A 2005000 file reads the same and saves as 2008000; any tag loads.
  std::string old = Map2Fixture(2005000);
  // The tag is replaced with other letters and the load still succeeds, so the four tag bytes are
  // not checked.
  old.replace(0, 4, "ABCD");
  KX.Map2_Create();
  ASSERT_TRUE(KX.Map2_Load(dir.Write("old.map2", old).c_str()));
  EXPECT_EQ(KX.Map2Data->version, 2005000);
  ASSERT_TRUE(KX.Map2_Save(out.c_str()));
  // The old-version map saves byte for byte like the 2008000 fixture, so the writer always stores
  // 2008000.
  EXPECT_EQ(TempDir::Read(out), file);
}

TEST_F(MapFiles, Map2Messages) {
  struct Case {
    int32_t version;
    bool result;
    std::string box;
  } cases[] = {
      {2004999, false, "ＭＡＰ２形式のバージョンが古いので\n読み込むことができません。\n\n%s"},
      {2008001, false, "ＭＡＰ２形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s"},
      {2006000, true, ""},   // between the known versions: nothing more is read
  };
  // A width that no fixture has shows whether a load changed the map: every case, even the one
  // that returns true, must leave it at 5.
  KX.Map2_Create()->width = 5;
  for (auto& c : cases) {
    boxes().clear();
    std::string path = dir.Write("v.map2", Map2Fixture(c.version));
    EXPECT_EQ(KX.Map2_Load(path.c_str()), c.result) << c.version;
    EXPECT_EQ(KX.Map2Data->width, 5);
    if (c.box.empty()) {
      EXPECT_TRUE(boxes().empty());
    } else {
      ASSERT_EQ(boxes().size(), 1u);
      // replace edits c.box in place, putting the file's path where %s was before the comparison.
      EXPECT_EQ(boxes()[0], c.box.replace(c.box.find("%s"), 2, path));
    }
  }
  boxes().clear();
  EXPECT_FALSE(KX.Map2_Load(""));
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], "ファイル名が指定されていません。");
  std::string missing = dir / "missing.map2";
  EXPECT_FALSE(KX.Map2_Load(missing.c_str()));
  // A missing file goes to the log, not to a message box.
  EXPECT_TRUE(Logged(missing + " を開くことができませんでした。"));
  // No map to read into, or to save.
  KX.Map2_Release();
  EXPECT_FALSE(KX.Map2_Load(dir.Write("ok.map2", Map2Fixture(2008000)).c_str()));
  EXPECT_FALSE(KX.Map2_Save((dir / "x.map2").c_str()));
}

TEST_F(MapFiles, Map2MalformedFiles) {
  auto header = [] { return ByteBuilder().raw("MAP2").i32(2008000); };
  KX.Map2_Create();
  {
    // 70 columns, 20 images: the surplus is read and dropped.
    ByteBuilder b = header();
    // 20 image entries: only the first 16 are kept, and the rest are still read so the cell data
    // after them lines up.
    b.i32(20);
    for (int i = 0; i < 20; ++i) b.u8(uint8_t(i)).str("t");
    // 70 columns: each row's last 6 values are read and dropped. Row 1 therefore starts at value
    // 70, and cell (1, 63) holds 70 + 63 = 133.
    b.i32(70).i32(2);
    for (int i = 0; i < 140; ++i) b.i32(i);
    ASSERT_TRUE(KX.Map2_Load(dir.Write("wide.map2", b.bytes()).c_str()));
    const MAP2_DATA& m = *KX.Map2Data;
    EXPECT_EQ(m.imageCount, 16);
    EXPECT_EQ(m.attributes[15], 15);
    EXPECT_EQ(m.width, 64);
    EXPECT_EQ(m.height, 2);
    EXPECT_EQ(m.cells[63], 63);
    EXPECT_EQ(m.cells[64], 70);    // row 1 starts at the file's 71st value
    EXPECT_EQ(m.cells[64 + 63], 133);
  }
  // Damaged files leave the map as it was.
  for (ByteBuilder b : {header().i32(INT_MAX), header().i32(0).i32(100).i32(100).i32(1),
                        header().i32(0).i32(INT_MAX).i32(INT_MAX), header().i32(1).u8(0).i32(50)}) {
    // The four cases are a huge image count, a 100 × 100 map with one cell, huge sizes, and a
    // 50-byte name with no bytes after it. Each must fail with the width-64 map from the previous
    // load left intact.
    EXPECT_FALSE(KX.Map2_Load(dir.Write("bad.map2", b.bytes()).c_str()));
    EXPECT_EQ(KX.Map2Data->width, 64);
    EXPECT_EQ(KX.Map2Data->cells[64], 70);
  }
  // Negative sizes read as 0.
  ASSERT_TRUE(KX.Map2_Load(dir.Write("neg.map2", header().i32(-3).i32(-1).i32(-1).bytes()).c_str()));
  EXPECT_EQ(KX.Map2Data->width, 0);
  EXPECT_EQ(KX.Map2Data->imageCount, 0);
}

TEST_F(MapFiles, Map2Default) {
  KX.Map2_Create();
  KX.Map2_Default();
  const MAP2_DATA& m = *KX.Map2Data;
  EXPECT_EQ(m.imageCount, 2);
  EXPECT_STREQ(m.imageNames[0], "草.psd");
  EXPECT_STREQ(m.imageNames[1], "川.psd");
  EXPECT_EQ(m.attributes[0], 1);
  EXPECT_EQ(m.width, 64);
  // The default map puts tile 1 on row 0 and column 0, and tile 0 everywhere else.
  EXPECT_EQ(m.cells[0], 1);
  EXPECT_EQ(m.cells[5], 1);          // top row
  EXPECT_EQ(m.cells[5 * 64], 1);     // left column
  EXPECT_EQ(m.cells[5 * 64 + 5], 0);
}

TEST_F(MapFiles, KxlRoundTrip) {
  // Emptying the table first makes the first new layout handle 0.
  KX.KXL_ReleaseAll();   // handles below count from an empty table
  std::string file = KxlFixture(2012000);
  ASSERT_EQ(file.size(), 83u);
  std::string in = dir.Write("a.KXL", file);
  int h = KX.KXL_LoadNew(in.c_str());
  ASSERT_EQ(h, 0);
  KXL_LAYOUT* l = KX.KXL_Get(h);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->inUse, 1);
  ASSERT_EQ(l->items.size(), 3u);
  EXPECT_EQ(l->items[1].image, -1);   // kept, though it draws nothing
  EXPECT_EQ(l->items[2].x, -10);
  EXPECT_EQ(l->items[0].value, 7);
  ASSERT_EQ(l->images.size(), 2u);
  EXPECT_STREQ(l->images[1].name, "bb.png");
  // No image is loaded without a device, so every handle stays -1.
  EXPECT_EQ(l->images[1].handle, -1);   // no device: nothing loaded
  // texts holds the path the layout was read from.
  EXPECT_STREQ(l->texts, in.c_str());
  std::string out = dir / "b.kxl";
  ASSERT_TRUE(KX.KXL_Save(l, out.c_str()));
  EXPECT_EQ(TempDir::Read(out), file);

  // Two loads, two layouts; a released slot is taken again.
  int h2 = KX.KXL_LoadNew(in.c_str());
  EXPECT_EQ(h2, 1);
  // Releasing empties the layout but keeps its slot, and the next Create returns that same slot.
  KX.KXL_Release(h);
  EXPECT_EQ(KX.KXL_Get(h)->items.size(), 0u);
  EXPECT_EQ(KX.KXL_Create(), h);
  KX.KXL_ReleaseAll();
  EXPECT_EQ(KX.KXL_Count(), 0);
}

TEST_F(MapFiles, KxlOnlyReadsKxlNamesAndChecksVersions) {
  // Another extension: opened, version read, layout left alone, handle back.
  int h = KX.KXL_LoadNew(dir.Write("a.bin", KxlFixture(2012000)).c_str());
  ASSERT_GE(h, 0);
  EXPECT_TRUE(KX.KXL_Get(h)->items.empty());
  struct Case {
    int32_t version;
    std::string box;
  } cases[] = {
      {2011999, "KXL 2012 以上に対応しています。\n\n%s"},
      {2012001, "KXL形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s"},
  };
  for (auto& c : cases) {
    boxes().clear();
    std::string path = dir.Write("v.kxl", KxlFixture(c.version));
    // A version outside the accepted range makes KXL_Load return -1 and show one box.
    EXPECT_EQ(KX.KXL_Load(h, path.c_str()), -1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], c.box.replace(c.box.find("%s"), 2, path));
  }
  boxes().clear();
  EXPECT_EQ(KX.KXL_LoadNew(""), -1);
  EXPECT_EQ(boxes().size(), 1u);
  std::string missing = dir / "none.kxl";
  EXPECT_EQ(KX.KXL_Load(h, missing.c_str()), -1);
  EXPECT_TRUE(Logged(missing + " を開くことができませんでした。"));
}

TEST_F(MapFiles, KxlDamagedFilesLeaveTheLayoutAlone) {
  std::string good = dir.Write("g.kxl", KxlFixture(2012000));
  int h = KX.KXL_LoadNew(good.c_str());
  ASSERT_GE(h, 0);
  std::string file = KxlFixture(2012000);
  // Every cut from just past the header up to one byte short must fail and keep the 3 items and 2
  // images from the good load.
  for (size_t n = 8; n < file.size(); ++n) {
    EXPECT_EQ(KX.KXL_Load(h, dir.Write("t.kxl", file.substr(0, n)).c_str()), -1) << n;
    ASSERT_EQ(KX.KXL_Get(h)->items.size(), 3u);
    ASSERT_EQ(KX.KXL_Get(h)->images.size(), 2u);
  }
  ByteBuilder huge;
  huge.raw("KXL ").i32(2012000).i32(INT_MAX);
  EXPECT_EQ(KX.KXL_Load(h, dir.Write("h.kxl", huge.bytes()).c_str()), -1);
  ByteBuilder negative;
  // A negative item count and image count are read as zero, so the load succeeds and clears the
  // items.
  negative.raw("KXL ").i32(2012000).i32(-4).i32(-1);
  EXPECT_EQ(KX.KXL_Load(h, dir.Write("n.kxl", negative.bytes()).c_str()), h);
  EXPECT_TRUE(KX.KXL_Get(h)->items.empty());

  // A new layout that fails to load gives its slot back.
  const int slots = KX.KXL_Count();
  EXPECT_EQ(KX.KXL_LoadNew(dir.Write("d.kxl", file.substr(0, 9)).c_str()), -1);
  EXPECT_EQ(KX.KXL_LoadNew((dir / "missing.kxl").c_str()), -1);
  EXPECT_EQ(KX.KXL_Get(KX.KXL_Create())->inUse, 1);
  EXPECT_EQ(KX.KXL_Count(), slots + 1) << "the failed loads' slot is taken again";
}

TEST_F(MapFiles, KxlEditing) {
  int h = KX.KXL_Create();
  KXL_LAYOUT* l = KX.KXL_Get(h);
  // ItemAdd returns the new item's index. A null layout returns -1, and KXL_Get of an unused
  // handle returns null.
  EXPECT_EQ(KX.KXL_ItemAdd(l, 0, 5, 5, 1), 0);
  EXPECT_EQ(KX.KXL_ItemAdd(l, 1, 6, 6, 2), 1);
  KX.KXL_OffsetSet(l, 10, 20);
  EXPECT_EQ(l->offsetY, 20);
  // Reset clears the items and offsets and marks the slot unused, with handle -1.
  KX.KXL_Reset(l);
  EXPECT_TRUE(l->items.empty());
  EXPECT_EQ(l->handle, -1);
  EXPECT_EQ(l->inUse, 0);
  EXPECT_EQ(l->offsetX, 0);
  EXPECT_EQ(KX.KXL_Get(5), nullptr);
  EXPECT_EQ(KX.KXL_ItemAdd(nullptr, 0, 0, 0, 0), -1);
}
