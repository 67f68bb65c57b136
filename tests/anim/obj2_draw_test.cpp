// Obj2 objects on the recording device: pictures loaded from the object's
// folder, the quads each part hands to Draw_Quad, pivots, the pick buffer,
// and the object's place in the frame.
#include <gtest/gtest.h>

#include <array>

#include "anim/byte_builder.h"
#include "graphics2d/g2d_support.h"
#include "support/presented_frame.h"
#include "support/temp_dir.h"

using namespace KX_Lib;

namespace {

class Obj2Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g2d::Start(recorder));
    ASSERT_EQ(KX.ScreenScaleX, 1.0f);
    // A 20 × 10 picture and an 8 × 30 one, plain white.
    dir.Write("obj/p.kxi", g2d::Kxi(20, 10, [](int, int) { return 0xFFFFFFFFu; }));
    dir.Write("obj/q.kxi", g2d::Kxi(8, 30, [](int, int) { return 0xFFFFFFFFu; }));
  }
  // A 2004050 object in obj/: images p.kxi and q.kxi with the given pivots
  // (each name is 5 bytes: 5 pivot values per axis), and parts with one
  // key each: {parent, x, y, rotation, scale x, image, visible}.
  struct Part {
    int parent;
    float x, y, rotation, scaleX;
    int image, visible;
  };
  int Load(const std::vector<Part>& parts, int version = 2004050, std::array<int, 4> pivots = {10, 5, 1, 2}) {
    ByteBuilder b;
    b.raw("KXA").i32(version).i32(2);
    b.str("p.kxi");
    for (int i = 0; i < 5; ++i) b.i32(i == 0 ? pivots[0] : pivots[2]);
    for (int i = 0; i < 5; ++i) b.i32(i == 0 ? pivots[1] : pivots[3]);
    b.str("q.kxi");
    for (int i = 0; i < 5; ++i) b.i32(pivots[2]);
    for (int i = 0; i < 5; ++i) b.i32(pivots[3]);
    b.i32(1).i32(1).str("m").i32(60);
    b.i32(int(parts.size()) + 1);
    for (const Part& p : parts) {
      b.i32(1);
      if (version == 2004050) b.str("part");
      b.i32(p.parent).i32(1);
      b.key(0, p.visible, p.x, p.y, p.rotation, p.scaleX, 1, p.image, 10, 20, 30, 40);
    }
    dir.Write("obj/o.kxa", b.bytes());
    return KX.Obj2_Load((dir / "obj").c_str(), "o.kxa");
  }
  size_t Draws() { return g2d::Rec()->draws.size(); }
  TempDir dir;
  bool recorder = true;   // false: the OpenGL device, for pixels
};

TEST_F(Obj2Draw, CornersOfATwoLevelChainWithRotation) {
  // The first part turned 90° clockwise at (100, 50); part 2 hangs from it 10 pixels
  // along its x axis, stretched twice along its own x. Pivot (10, 5) is the
  // picture's centre. The object stands at (200.5, 100.5), so no corner sits
  // on an integer boundary where float noise could tip the truncation.
  int h = Load({{0, 100, 50, 90, 1, 0, 1}, {1, 10, 0, 0, 2, 0, 1}});
  ASSERT_GE(h, 0);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  KX.Obj2_PositionSetF(o, 200.5f, 100.5f);
  KX.Obj2_Update(o);
  size_t before = Draws();
  KX.Obj2_Draw(o);
  ASSERT_EQ(Draws(), before + 2);
  const int want[2][4][2] = {{{305, 140}, {305, 160}, {295, 160}, {295, 140}},
                             {{305, 140}, {305, 180}, {295, 180}, {295, 140}}};
  const float uv[4][2] = {{0.01f, 0.01f}, {0.99f, 0.01f}, {0.99f, 0.99f}, {0.01f, 0.99f}};
  for (int p = 0; p < 2; ++p) {
    const D3D9RecordedDraw& d = g2d::Rec()->draws[before + size_t(p)];
    EXPECT_EQ(d.type, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(d.state.texture[0], KX.Obj2Renders[size_t(h)]->textures[0].texture);
    auto v = g2d::Vertices(d);
    ASSERT_EQ(v.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(v[k].x, float(want[p][k][0])) << "part " << p + 1 << " corner " << k + 1;
      EXPECT_EQ(v[k].y, float(want[p][k][1])) << "part " << p + 1 << " corner " << k + 1;
      EXPECT_EQ(v[k].u, uv[k][0]);
      EXPECT_EQ(v[k].v, uv[k][1]);
      EXPECT_EQ(v[k].color, 0x280A141Eu);   // alpha 40, red 10, green 20, blue 30
      EXPECT_EQ(KX.Obj2Renders[size_t(h)]->corners[p + 1][k][0], want[p][k][0]);
    }
  }
  // The pivot's screen place leaves the object's position out.
  EXPECT_EQ(KX.Obj2Renders[size_t(h)]->pivotScreen[2][0], 100);
  EXPECT_EQ(KX.Obj2Renders[size_t(h)]->pivotScreen[2][1], 60);
}

TEST_F(Obj2Draw, PartsWithoutAPictureDrawNothing) {
  // Visible with image 0; image 40 and -1 (outside the 32 slots); image 5
  // (no picture in that slot); invisible.
  int h = Load({{0, 0, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 40, 1}, {0, 0, 0, 0, 1, -1, 1}, {0, 0, 0, 0, 1, 5, 1},
                {0, 0, 0, 0, 1, 0, 0}});
  ASSERT_GE(h, 0);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  KX.Obj2_Update(o);
  size_t before = Draws();
  KX.Obj2_Draw(o);
  EXPECT_EQ(Draws(), before + 1);
  KX.Obj2_VisibleSet(o, 0);
  KX.Obj2_Draw(o);
  EXPECT_EQ(Draws(), before + 1);
}

TEST_F(Obj2Draw, PicturesLoadFromTheObjectsFolderAndSaveUnderTheirOwnNames) {
  int h = Load({{0, 0, 0, 0, 1, 1, 1}});
  ASSERT_GE(h, 0);
  OBJ2_RENDER* r = KX.Obj2Renders[size_t(h)].get();
  ASSERT_NE(r->textures[0].texture, nullptr);
  ASSERT_NE(r->textures[1].texture, nullptr);
  EXPECT_EQ(std::string(r->images[1]->path), dir / "obj" + "\\q.kxi");
  EXPECT_EQ(r->images[1]->width, 8);
  EXPECT_EQ(r->images[1]->height, 30);
  float w = 0, hh = 0;
  KX.Obj2_MaxImageSize(h, &w, &hh);
  EXPECT_EQ(w, 20.0f);
  EXPECT_EQ(hh, 30.0f);
  // Saved and read back, the object still finds its pictures.
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  EXPECT_STREQ(o->imageNames[1], "q.kxi");
  ASSERT_TRUE(KX.Obj2_Save(o, (dir / "obj/saved.kxa").c_str()));
  int again = KX.Obj2_Load((dir / "obj").c_str(), "saved.kxa");
  ASSERT_GE(again, 0);
  EXPECT_STREQ(KX.Obj2_Get(again)->imageNames[1], "q.kxi");
  EXPECT_NE(KX.Obj2Renders[size_t(again)]->textures[1].texture, nullptr);

  // A picture that cannot be loaded counts as 32 × 32 and shows nothing.
  KX.Obj2_ImageLoad(h, 2, (dir / "obj/none.kxi").c_str());
  EXPECT_EQ(r->textures[2].texture, nullptr);
  EXPECT_EQ(r->images[2]->width, 32);
}

TEST_F(Obj2Draw, OlderFilesCentreTheirPivots) {
  int h = Load({{0, 0, 0, 0, 1, 0, 1}}, 2004000, {1, 2, 3, 4});
  ASSERT_GE(h, 0);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  EXPECT_EQ(o->pivotX[0], 10);
  EXPECT_EQ(o->pivotY[0], 5);
  EXPECT_EQ(o->pivotX[1], 4);
  EXPECT_EQ(o->pivotY[1], 15);
  int n = Load({{0, 0, 0, 0, 1, 0, 1}}, 2004050, {1, 2, 3, 4});
  EXPECT_EQ(KX.Obj2_Get(n)->pivotX[0], 1);
}

TEST_F(Obj2Draw, PickBufferHoldsTheTexels) {
  // Texel bytes blue, green, red, alpha come back as alpha, blue, green, red.
  dir.Write("obj/pick.kxi", g2d::Kxi(2, 2, [](int x, int y) { return 0x80112233u + uint32_t(x + 2 * y); }));
  int h = KX.Obj2_Create();
  KX.Obj2_ImageLoad(h, 3, (dir / "obj/pick.kxi").c_str());
  KX.Obj2_PixelsRead(h, 3);
  EXPECT_EQ(KX.Obj2_PixelGet(0), 0x80332211u);
  EXPECT_EQ(KX.Obj2_PixelGet(3), 0x80362211u);
  EXPECT_EQ(KX.Obj2_PixelGet(4), 0u);
  KX.Obj2_PixelsRead(h, 4);   // no texture: the buffer is gone
  EXPECT_EQ(KX.Obj2_PixelGet(0), 0u);
}

TEST_F(Obj2Draw, TheFrameAdvancesAndDrawsObjects) {
  int h = Load({{0, 0, 0, 0, 1, 0, 1}});
  ASSERT_GE(h, 0);
  // The frame opens its own scene.
  KX.pd3dDevice->EndScene();
  Clock_SetFake(true);
  KX.LibMainLoop_Begin();
  KX.ClockRestartRequest();
  Clock_Advance(1.0 / 60.0);
  size_t before = Draws();
  KX.LibMainLoop_Pass();
  EXPECT_EQ(KX.Obj2_Get(h)->frame, 1);
  const IDirect3DBaseTexture9* tex = KX.Obj2Renders[size_t(h)]->textures[0].texture;
  int quads = 0;
  for (size_t i = before; i < Draws(); ++i)
    if (g2d::Rec()->draws[i].state.texture[0] == tex) ++quads;
  EXPECT_EQ(quads, 1);
}

// Objects loaded from one file share its pictures' textures; a picture of
// another folder, or one rewritten since, gets its own.
TEST_F(Obj2Draw, ObjectsShareTexturesOfTheSamePictureOnly) {
  const std::vector<Part> parts = {{0, 0, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 1, 1, 1}};
  int a = Load(parts), b = Load(parts);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  auto tex = [](int h, int slot) { return KX.Obj2Renders[size_t(h)]->textures[size_t(slot)].texture; };
  EXPECT_EQ(tex(a, 0), tex(b, 0));
  EXPECT_EQ(tex(a, 1), tex(b, 1));
  EXPECT_NE(tex(a, 0), tex(a, 1));
  EXPECT_EQ(KX.Obj2Renders[size_t(b)]->images[1]->height, 30);

  dir.Write("obj/p.kxi", g2d::Kxi(20, 12, [](int, int) { return 0xFF0000FFu; }));
  int c = Load(parts);
  ASSERT_GE(c, 0);
  EXPECT_NE(tex(c, 0), tex(a, 0));
  EXPECT_EQ(KX.Obj2Renders[size_t(c)]->images[0]->height, 12);
  EXPECT_EQ(tex(c, 1), tex(a, 1));

  // The first object leaves; the others keep the texture, and a later load
  // still finds it although the handles have moved.
  KX.Obj2_Release(a);
  KX.Obj2_RemoveReleased();
  b -= 1;
  c -= 1;
  ASSERT_EQ(KX.Obj2_Get(c)->handle, c);
  int d = Load(parts);
  ASSERT_GE(d, 0);
  EXPECT_EQ(tex(d, 0), tex(c, 0));
  EXPECT_EQ(tex(d, 1), tex(b, 1));
}

class Obj2Pixels : public Obj2Draw {
 protected:
  Obj2Pixels() { recorder = false; }
};

// Objects with parts on two pictures, two of them sharing textures and one
// with pictures of the same names in another folder, drawn in one frame:
// every part shows its own picture, as the picture drawn on its own does.
TEST_F(Obj2Pixels, PartsShowTheirOwnPictures) {
  ASSERT_EQ(g2d::Rec(), nullptr);
  KX.AntiAliasSet(false);
  const uint32_t red = 0xFFFF2000u, blue = 0xFF0030FFu;   // BGRA words: ARGB
  auto solid = [](int w, int h, uint32_t c) { return g2d::Kxi(w, h, [c](int, int) { return c; }); };
  dir.Write("obj/p.kxi", solid(20, 10, red));
  dir.Write("obj/q.kxi", solid(8, 30, blue));
  // Part 1 shows p.kxi (pivot 10, 5) at the object's place, part 2 q.kxi
  // (pivot 1, 2) 100 pixels to the right.
  int a = Load({{0, 0, 0, 0, 1, 0, 1}, {0, 100, 0, 0, 1, 1, 1}});
  int b = Load({{0, 0, 0, 0, 1, 0, 1}, {0, 100, 0, 0, 1, 1, 1}});
  dir.Write("other/o.kxa", TempDir::Read(dir / "obj/o.kxa"));
  dir.Write("other/p.kxi", solid(20, 10, blue));
  dir.Write("other/q.kxi", solid(8, 30, red));
  int c = KX.Obj2_Load((dir / "other").c_str(), "o.kxa");
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(c, 0);
  IMAGE_HANDLE redImage = KX.Image_Load((dir / "obj/p.kxi").c_str());
  IMAGE_HANDLE blueImage = KX.Image_Load((dir / "obj/q.kxi").c_str());
  const int place[3][2] = {{200, 200}, {200, 400}, {600, 200}};
  const int objects[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    OBJ2_OBJECT* o = KX.Obj2_Get(objects[i]);
    KX.Obj2_PositionSet(o, place[i][0], place[i][1]);
    KX.Obj2_Update(o);
  }

  IDirect3DDevice9* dev = KX.pd3dDevice;
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  dev->BeginScene();
  KX.Draw_DefaultStates();
  for (int h : objects) KX.Obj2_Draw(KX.Obj2_Get(h));
  // The same tint the parts carry (10, 20, 30, 40), on each picture alone.
  redImage.Image_DrawColor(900, 100, 10, 20, 30, 40);
  blueImage.Image_DrawColor(900, 300, 10, 20, 30, 40);
  dev->EndScene();
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_EQ(PresentAndRead(dev, px, w, h), D3D_OK);
  auto at = [&](int x, int y) { return px[size_t(y) * w + size_t(x)] & 0xFFFFFFu; };
  const uint32_t redSeen = at(910, 105), blueSeen = at(904, 315);
  ASSERT_NE(redSeen, blueSeen);
  ASSERT_NE(redSeen, 0u);
  for (int i = 0; i < 3; ++i) {
    const int x = place[i][0], y = place[i][1];
    const bool swapped = i == 2;
    EXPECT_EQ(at(x, y), swapped ? blueSeen : redSeen) << "object " << i << " part 1";
    EXPECT_EQ(at(x + 103, y + 10), swapped ? redSeen : blueSeen) << "object " << i << " part 2";
  }
}

}  // namespace
