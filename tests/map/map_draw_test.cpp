// MAP2 and KXL drawing on the recording device: where each tile and item
// lands, and which cells and items draw nothing.
#include <gtest/gtest.h>

#include "anim/byte_builder.h"
#include "graphics2d/g2d_support.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {

class MapDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g2d::Start(true));
    ASSERT_EQ(KX.ScreenScaleX, 1.0f);
    // Names in maps and layouts are relative to the current directory.
    ASSERT_EQ(KX.Dir_Set(dir.path().c_str()), 0);
    dir.Write("a.kxi", g2d::Kxi(16, 16, [](int, int) { return 0xFF0000FFu; }));
    dir.Write("b.kxi", g2d::Kxi(64, 32, [](int, int) { return 0xFF00FF00u; }));
  }
  size_t Draws() { return g2d::Rec()->draws.size(); }
  std::vector<VERTEX2D> Quad(size_t i) { return g2d::Vertices(g2d::Rec()->draws[i]); }
  TempDir dir;
};

TEST_F(MapDraw, TilesAre32PixelsWhateverThePicture) {
  // 3 × 2 cells: tile 1, tile 0, tile 1 / tile 99, tile -1, tile 2 (no picture).
  ByteBuilder b;
  b.raw("MAP2").i32(2008000).i32(3);
  b.u8(0).str("a.kxi").u8(0).str("b.kxi").u8(0).str("missing.kxi");
  b.i32(3).i32(2);
  for (int v : {1, 0, 1, 99, -1, 2}) b.i32(v);
  KX.Map2_Create();
  ASSERT_TRUE(KX.Map2_Load(dir.Write("m.map2", b.bytes()).c_str()));
  EXPECT_NE(KX.MapTileImages[1].texture, nullptr);
  EXPECT_EQ(KX.MapTileImages[1].width, 64);
  EXPECT_EQ(KX.MapTileImages[2].texture, nullptr);
  EXPECT_EQ(KX.MapTileImages[2].width, 32);

  size_t before = Draws();
  KX.Map2_Draw(100, 50);
  ASSERT_EQ(Draws(), before + 3);   // row 1 names no tile with a picture
  // Cell (row 0, column 2): (164, 50)-(196, 82), tile 1's texture, whole texture.
  auto v = Quad(before + 2);
  ASSERT_EQ(v.size(), 4u);
  const float want[4][4] = {{164, 50, 0, 0}, {196, 50, 1, 0}, {196, 82, 1, 1}, {164, 82, 0, 1}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[k].x, want[k][0]);
    EXPECT_EQ(v[k].y, want[k][1]);
    EXPECT_EQ(v[k].u, want[k][2]);
    EXPECT_EQ(v[k].v, want[k][3]);
    EXPECT_EQ(v[k].color, 0xFFFFFFFFu);
  }
  EXPECT_EQ(g2d::Rec()->draws[before + 2].state.texture[0], KX.MapTileImages[1].texture);
  EXPECT_EQ(g2d::Rec()->draws[before + 1].state.texture[0], KX.MapTileImages[0].texture);

  // Cell (row 1, column 2) lands at (164, 82)-(196, 114).
  KX.Map2Data->cells[64 + 2] = 0;
  before = Draws();
  KX.Map2_Draw(100, 50);
  ASSERT_EQ(Draws(), before + 4);
  v = Quad(before + 3);
  EXPECT_EQ(v[0].x, 164.0f);
  EXPECT_EQ(v[0].y, 82.0f);
  EXPECT_EQ(v[2].x, 196.0f);
  EXPECT_EQ(v[2].y, 114.0f);

  // A size set past the table by a game is held at 64.
  KX.Map2Data->width = 1000;
  KX.Map2Data->height = -3;
  before = Draws();
  KX.Map2_Draw(0, 0);
  EXPECT_EQ(Draws(), before);
}

TEST_F(MapDraw, DefaultMapShowsTheRiverOnTheTopRowAndLeftColumn) {
  // Three-channel PSD pictures under the default tile names.
  std::vector<std::vector<uint8_t>> grass(3, std::vector<uint8_t>(4, 200)), river(3, std::vector<uint8_t>(4, 90));
  dir.Write("草.psd", g2d::Psd(2, 2, grass, false));
  dir.Write("川.psd", g2d::Psd(2, 2, river, false));
  KX.Map2_Create();
  KX.Map2_Default();
  ASSERT_NE(KX.MapTileImages[0].texture, nullptr);
  ASSERT_NE(KX.MapTileImages[1].texture, nullptr);
  size_t before = Draws();
  KX.Map2_Draw(0, 0);
  ASSERT_EQ(Draws(), before + 64 * 64);
  auto tex = [&](int row, int col) { return g2d::Rec()->draws[before + size_t(row * 64 + col)].state.texture[0]; };
  EXPECT_EQ(tex(0, 0), KX.MapTileImages[1].texture);
  EXPECT_EQ(tex(0, 63), KX.MapTileImages[1].texture);
  EXPECT_EQ(tex(63, 0), KX.MapTileImages[1].texture);
  EXPECT_EQ(tex(1, 1), KX.MapTileImages[0].texture);
  EXPECT_EQ(tex(63, 63), KX.MapTileImages[0].texture);
}

TEST_F(MapDraw, KxlItemsDrawAtTheirPlacePlusTheOffset) {
  ByteBuilder b;
  b.raw("KXL ").i32(2012000).i32(4);
  b.i32(0).i32(5).i32(5).i32(0);     // drawn
  b.i32(-1).i32(9).i32(9).i32(0);    // no image
  b.i32(7).i32(9).i32(9).i32(0);     // past the image list
  b.i32(1).i32(-5).i32(0).i32(3);    // drawn
  b.i32(2).str("a.kxi").str("b.kxi");
  int h = KX.KXL_LoadNew(dir.Write("l.kxl", b.bytes()).c_str());
  ASSERT_GE(h, 0);
  KXL_LAYOUT* l = KX.KXL_Get(h);
  ASSERT_GE(l->images[0].handle, 0);
  ASSERT_GE(l->images[1].handle, 0);
  KX.KXL_OffsetSet(l, 10, 20);
  size_t before = Draws();
  KX.KXL_Draw(l);
  ASSERT_EQ(Draws(), before + 2);
  auto v = Quad(before);
  EXPECT_EQ(v[0].x, 15.0f);
  EXPECT_EQ(v[0].y, 25.0f);
  EXPECT_EQ(v[2].x, 31.0f);   // a 16 × 16 picture drawn at its size
  EXPECT_EQ(v[2].y, 41.0f);
  v = Quad(before + 1);
  EXPECT_EQ(v[0].x, 5.0f);
  EXPECT_EQ(v[2].x, 69.0f);
  EXPECT_EQ(v[2].y, 52.0f);
  // The layout saves what it read, the image-less item included.
  ASSERT_TRUE(KX.KXL_Save(l, (dir / "out.kxl").c_str()));
  EXPECT_EQ(TempDir::Read(dir / "out.kxl"), b.bytes());
}

}  // namespace
