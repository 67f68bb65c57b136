// Primitives and image drawing, on the recording device: the vertices each
// routine hands to the device, and the states around them.
#include <array>

#include "g2d_support.h"
#include "support/temp_dir.h"

namespace {

// Each test starts the library with g2d::Start(true) and requires a 1280-wide window at scale 1,
// so expected coordinates equal design coordinates; the fixture's temporary folder holds the
// images.
class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g2d::Start(true));
    ASSERT_EQ(KX.WindowWidth, 1280);
    ASSERT_EQ(KX.ScreenScaleX, 1.0f);
  }
  size_t DrawCount() { return g2d::Rec()->draws.size(); }
  const D3D9RecordedDraw& LastDraw() { return g2d::Rec()->draws.back(); }
  // Writes an all-white w × h .kxi file named after its size and loads it, returning the handle
  // number, which the callers check is not negative.
  int LoadKxi(int w, int h) {
    return KX.Image_Load(dir.Write("p" + std::to_string(w) + "x" + std::to_string(h) + ".kxi",
                                   g2d::Kxi(w, h, [](int, int) { return 0xFFFFFFFFu; }))
                             .c_str());
  }
  TempDir dir;
};

struct Corner {
  float x, y;
};

TEST_F(Drawing, ImageRoutinesPutTheirCornersExactly) {
  const int i64 = LoadKxi(64, 32), i63 = LoadKxi(63, 31);
  ASSERT_GE(i64, 0);
  ASSERT_GE(i63, 0);
  const IMAGE_HANDLE a = i64, b = i63;
  // Each case draws one quad and lists its four expected corners in order. At rotation 0 the
  // corners sit half a size from (100, 100), with the halves cut to whole pixels: 64 × 32 spans
  // 68..132 by 84..116, and 63 × 31 spans 69..131 by 85..115. Scaling (2, 0.5) turns 64 × 32 into
  // 128 × 16, giving ±64 by ±8 about the origin.
  struct Case {
    const char* name;
    std::function<bool()> draw;
    std::array<Corner, 4> corners;
  } cases[] = {
      {"Image_Draw at (10, 20)", [&] { return a.Image_Draw(10, 20); }, {{{10, 20}, {74, 20}, {74, 52}, {10, 52}}}},
      {"rotate 90 about (100, 100)", [&] { return a.Image_DrawRotate(100, 100, 90.0, 255, 255, 255, 255); },
       {{{116, 69}, {115, 132}, {84, 131}, {85, 68}}}},
      {"rotate 0", [&] { return a.Image_DrawRotate(100, 100, 0.0, 255, 255, 255, 255); },
       {{{68, 84}, {132, 84}, {132, 116}, {68, 116}}}},
      {"rotate 0, 63 x 31", [&] { return b.Image_DrawRotate(100, 100, 0.0, 255, 255, 255, 255); },
       {{{69, 85}, {131, 85}, {131, 115}, {69, 115}}}},
      {"rotate-scale (2, 0.5) at 0",
       [&] { return a.Image_DrawRotateScale(0, 0, 0.0f, 2.0f, 0.5f, 255, 255, 255, 255); },
       {{{-64, -8}, {64, -8}, {64, 8}, {-64, 8}}}},
      {"free corners", [&] { return a.Image_DrawFree(1, 2, 30, 4, 28, 40, 3, 38, 255, 255, 255, 255); },
       {{{1, 2}, {30, 4}, {28, 40}, {3, 38}}}},
      {"free UV corners truncate toward zero",
       [&] {
         // Corner coordinates are truncated toward zero: 10.9 → 10, -3.7 → -3, 30.99 → 30, -0.5 →
         // 0.
         return a.Image_DrawFreeUV(10.9, -3.7, 50.2, 0, 50, 30.99, -0.5, 30, 0, 0, 64, 0, 64, 32, 0, 32, 255, 255,
                                   255, 255);
       },
       {{{10, -3}, {50, 0}, {50, 30}, {0, 30}}}},
  };
  // Every image routine must add exactly one two-triangle fan with z 0, rhw 1 and the image's
  // texture bound.
  for (const Case& c : cases) {
    size_t before = DrawCount();
    EXPECT_TRUE(c.draw()) << c.name;
    ASSERT_EQ(DrawCount(), before + 1) << c.name;
    const D3D9RecordedDraw& d = LastDraw();
    EXPECT_EQ(d.type, D3DPT_TRIANGLEFAN);
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(d.state.fvf, 0x144u);
    auto v = g2d::Vertices(d);
    ASSERT_EQ(v.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(v[k].x, c.corners[k].x) << c.name << " corner " << k + 1;
      EXPECT_EQ(v[k].y, c.corners[k].y) << c.name << " corner " << k + 1;
      EXPECT_EQ(v[k].z, 0.0f);
      EXPECT_EQ(v[k].rhw, 1.0f);
    }
    EXPECT_NE(d.state.texture[0], nullptr) << c.name << ": the image's texture is bound";
  }
}

TEST_F(Drawing, TextureCoordinatesAndColours) {
  const IMAGE_HANDLE a = LoadKxi(64, 32);
  // Image_Draw: the whole texture, opaque white.
  a.Image_Draw(0, 0);
  auto v = g2d::Vertices(LastDraw());
  EXPECT_EQ(v[0].u, 0.0f);
  EXPECT_EQ(v[2].u, 1.0f);
  EXPECT_EQ(v[2].v, 1.0f);
  EXPECT_EQ(v[0].color, 0xFFFFFFFFu);
  // Image_DrawColor clamps each component and keeps a hundredth inside.
  a.Image_DrawColor(0, 0, -5, 300, 128, 255);
  // Colour is packed as ARGB after each component is clamped to 0..255: -5 → 0 and 300 → 255,
  // giving 0xFF00FF80. Here u and v run from 0.01 to 0.99 instead of 0 to 1.
  v = g2d::Vertices(LastDraw());
  for (auto& p : v) EXPECT_EQ(p.color, 0xFF00FF80u);
  EXPECT_EQ(v[0].u, 0.01f);
  EXPECT_EQ(v[1].u, 0.99f);
  EXPECT_EQ(v[3].v, 0.99f);
  // The other routines hand the colour on as given: cut to 8 bits.
  a.Image_DrawRotate(0, 0, 0, 300, 0, 0, 256);
  // Unclamped, 300 keeps only its low byte 44 (0x2C) and alpha 256 becomes 0, hence 0x002C0000.
  EXPECT_EQ(g2d::Vertices(LastDraw())[0].color, 0x002C0000u);
  // Picture pixels (0,0)-(w,h) are the whole texture, without the inset.
  a.Image_DrawFreeUV(0, 0, 64, 0, 64, 32, 0, 32, 0, 0, 64, 0, 64, 32, 0, 32, 255, 255, 255, 255);
  // When the source pixels span the picture's full 64 × 32, the texture coordinates come out as
  // exactly 0 and 1.
  v = g2d::Vertices(LastDraw());
  EXPECT_EQ(v[0].u, 0.0f);
  EXPECT_EQ(v[0].v, 0.0f);
  EXPECT_EQ(v[2].u, 1.0f);
  EXPECT_EQ(v[2].v, 1.0f);
}

TEST_F(Drawing, HandlesThatNameNoImageDrawNothing) {
  const IMAGE_HANDLE a = LoadKxi(8, 8);
  IMAGE_HANDLE freed = LoadKxi(8, 8);
  IMAGE_HANDLE stale = freed;
  freed.Image_Release();
  size_t before = DrawCount();
  // A default handle, a copy kept after release, a number never loaded and a negative number must
  // all fail without adding a draw. The live handle drawn afterwards shows the drawing path itself
  // still works.
  for (IMAGE_HANDLE h : {IMAGE_HANDLE(), stale, IMAGE_HANDLE(57), IMAGE_HANDLE(-2)}) {
    EXPECT_FALSE(h.Image_Draw(0, 0));
    EXPECT_FALSE(h.Image_DrawColor(0, 0, 1, 2, 3, 4));
    EXPECT_FALSE(h.Image_DrawRotate(0, 0, 10, 1, 2, 3, 4));
    EXPECT_FALSE(h.Image_DrawRotateScale(0, 0, 10, 1, 1, 1, 2, 3, 4));
    EXPECT_FALSE(h.Image_DrawFree(0, 0, 1, 0, 1, 1, 0, 1, 1, 2, 3, 4));
    EXPECT_FALSE(h.Image_DrawFreeUV(0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 2, 3, 4));
  }
  EXPECT_EQ(DrawCount(), before);
  EXPECT_TRUE(a.Image_Draw(0, 0));
}

TEST_F(Drawing, PackingAndScaling) {
  KX.Draw_Point(100, 100, 300, 1, 2, 256, 0.5f, 0.25f);
  const D3D9RecordedDraw& d = LastDraw();
  EXPECT_EQ(d.type, D3DPT_POINTLIST);
  auto v = g2d::Vertices(d);
  EXPECT_EQ(v[0].color, 0x002C0102u) << "300 contributes 44; alpha 256 is transparent";
  EXPECT_EQ(v[0].u, 0.5f);
  // A 640 × 360 back buffer: half scale, fixed when the font is next made.
  KX.WindowWidth = 640;
  // Once Text_FontCreate recomputes the scale for this buffer, a point given at (100, 100) lands
  // at (50, 50).
  KX.WindowHeight = 360;
  KX.Text_FontCreate(1.0f);
  KX.Draw_Point(100, 100, 0, 0, 0, 255, 0, 0);
  v = g2d::Vertices(LastDraw());
  EXPECT_EQ(v[0].x, 50.0f);
  EXPECT_EQ(v[0].y, 50.0f);
  // Off, the design space is the back buffer.
  KX.DesignScaleOn = false;
  // With design scaling off, the point stays at 100 even on the 640-wide buffer.
  KX.Text_FontCreate(1.0f);
  KX.Draw_Point(100, 100, 0, 0, 0, 255, 0, 0);
  EXPECT_EQ(g2d::Vertices(LastDraw())[0].x, 100.0f);
}

TEST_F(Drawing, BlendModeGovernsTheNextQuadOnly) {
  auto quad = [] { KX.Draw_Quad(0, 0, 1, 1, 1, 255, 0, 0, 9, 0, 1, 1, 1, 255, 0, 0, 9, 9, 1, 1, 1, 255, 0, 0, 0, 9, 1, 1, 1, 255, 0, 0); };
  struct Mode {
    int mode;
    DWORD op, src, dst;
  } modes[] = {{1, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
               {2, D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
               {3, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE}};
  for (const Mode& m : modes) {
    KX.Draw_BlendSet(m.mode);
    quad();
    const D3D9State& first = LastDraw().state;
    EXPECT_EQ(first.renderState[D3DRS_BLENDOP], m.op) << m.mode;
    EXPECT_EQ(first.renderState[D3DRS_SRCBLEND], m.src) << m.mode;
    EXPECT_EQ(first.renderState[D3DRS_DESTBLEND], m.dst) << m.mode;
    // The mode lasts for one quad only: the next quad is back to source alpha over inverse source
    // alpha, added.
    quad();
    const D3D9State& second = LastDraw().state;
    EXPECT_EQ(second.renderState[D3DRS_BLENDOP], DWORD(D3DBLENDOP_ADD));
    EXPECT_EQ(second.renderState[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(second.renderState[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
  }
  // A mode outside the table changes nothing, and nothing is set until a quad.
  KX.Draw_BlendSet(7);
  // Mode 7 is outside the table, so the quad keeps normal blending and BlendMode stays 0.
  quad();
  EXPECT_EQ(LastDraw().state.renderState[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(KX.BlendMode, 0);
}

TEST_F(Drawing, LineBatchDrawsFiveThousandLinesAtOnce) {
  KX.Draw_LineBatchBegin();
  size_t before = DrawCount();
  // 4999 lines only fill the batch. The 5000th completes it and draws all 5000 as one line list,
  // after which the batch is open again with a count of 0.
  for (int i = 0; i < 4999; ++i) KX.Draw_LineColor(i % 1280, 0, i % 1280, 10, 255, 255, 255, 255);
  EXPECT_EQ(DrawCount(), before);
  KX.Draw_LineColor(7, 7, 8, 8, 1, 2, 3, 4);
  ASSERT_EQ(DrawCount(), before + 1);
  EXPECT_EQ(LastDraw().type, D3DPT_LINELIST);
  EXPECT_EQ(LastDraw().primitiveCount, 5000u);
  EXPECT_EQ(g2d::Vertices(LastDraw()).back().x, 8.0f);
  EXPECT_EQ(KX.LineBatchCount, 0) << "open again and empty";
  // Ending an empty open batch draws nothing and closes it.
  KX.Draw_LineBatchEnd();
  // An empty batch adds no draw on End, and a count of -1 marks it closed.
  EXPECT_EQ(DrawCount(), before + 1);
  EXPECT_EQ(KX.LineBatchCount, -1);
  // Cancel drops what the batch holds; a closed batch draws lines at once.
  KX.Draw_LineBatchBegin();
  KX.Draw_LineColor(0, 0, 1, 1, 1, 1, 1, 1);
  // Cancel empties the batch, so the End that follows has nothing to draw.
  KX.Draw_LineBatchCancel();
  KX.Draw_LineBatchEnd();
  EXPECT_EQ(DrawCount(), before + 1);
  // With the batch closed, a box is four separate line draws: the first is the top edge, ending at
  // x 630, and the last is the left edge, ending at (600, 190).
  KX.Draw_Box(600, 160, 630, 190, 0, 255, 255, 255);
  EXPECT_EQ(DrawCount(), before + 5);
  auto top = g2d::Vertices(g2d::Rec()->draws[before + 1]);
  auto left = g2d::Vertices(g2d::Rec()->draws[before + 4]);
  EXPECT_EQ(top[1].x, 630.0f);
  EXPECT_EQ(left[1].y, 190.0f);
  EXPECT_EQ(left[1].x, 600.0f);
}

TEST_F(Drawing, ThePassDrawsTheFadeOverEverything) {
  // Counts recorded fans that cover the whole 1280 × 720 screen in black, checking that each has
  // no texture and the expected alpha.
  auto fadeQuads = [] {
    int n = 0;
    for (const D3D9RecordedDraw& d : g2d::Rec()->draws) {
      if (d.type != D3DPT_TRIANGLEFAN) continue;
      auto v = g2d::Vertices(d);
      if (v[0].x == 0 && v[2].x == 1280 && v[2].y == 720 && (v[0].color & 0xFFFFFF) == 0) {
        EXPECT_EQ(d.state.texture[0], nullptr);
        EXPECT_EQ(v[0].color >> 24, 128u) << "255 - trunc(0.5 × 255)";
        ++n;
      }
    }
    return n;
  };
  KX.FadeLevel = 0.5f;
  KX.Draw_Pass2D();
  EXPECT_EQ(fadeQuads(), 1);
  EXPECT_EQ(g2d::Rec()->state->samplerState[0][D3DSAMP_MAGFILTER], DWORD(D3DTEXF_NONE));
  // A second pass at level 1 must still leave exactly one matching black quad in the recording.
  KX.FadeLevel = 1.0f;
  KX.Draw_Pass2D();
  EXPECT_EQ(fadeQuads(), 1);
}

TEST_F(Drawing, DefaultStatesAndFillModes) {
  // Fill mode 2 is set first, so the check shows Draw_DefaultStates putting solid fill back.
  KX.Draw_FillModeSet(2);
  KX.Draw_DefaultStates();
  const D3D9State& s = *g2d::Rec()->state;
  EXPECT_EQ(s.samplerState[0][D3DSAMP_MINFILTER], DWORD(D3DTEXF_LINEAR));
  EXPECT_EQ(s.textureStageState[0][D3DTSS_COLOROP], DWORD(D3DTOP_MODULATE));
  EXPECT_EQ(s.renderState[D3DRS_ALPHAREF], 1u);
  EXPECT_EQ(s.renderState[D3DRS_FILLMODE], DWORD(D3DFILL_SOLID));
  EXPECT_EQ(s.samplerState[0][D3DSAMP_ADDRESSV], DWORD(D3DTADDRESS_WRAP));
  KX.Draw_FillModeSet(3);
  EXPECT_EQ(s.renderState[D3DRS_SHADEMODE], DWORD(D3DSHADE_FLAT));
  // Mode 9 is not a known mode and leaves the flat shading from mode 3 in place.
  KX.Draw_FillModeSet(9);
  EXPECT_EQ(s.renderState[D3DRS_SHADEMODE], DWORD(D3DSHADE_FLAT));
  // The 3D line raises negative components and leaves lighting on.
  KX.Draw_Line3D(0, 0, 0, -5, 10, 20, 255, 0, 0, 1, 1, 1, 1, 2, 3, 4, 0, 0);
  // Lighting is off while the line is drawn and on again afterwards: the recorded draw shows
  // FALSE, and the device state shows TRUE.
  EXPECT_EQ(LastDraw().state.renderState[D3DRS_LIGHTING], DWORD(FALSE));
  EXPECT_EQ(LastDraw().state.fvf, 0x1D2u);
  VERTEX3D v3;
  std::memcpy(&v3, LastDraw().vertices.data(), sizeof v3);
  // Components -5, 10 and 20 with alpha 255 pack as 0xFF000A14, the negative red raised to 0.
  EXPECT_EQ(v3.diffuse, 0xFF000A14u);
  EXPECT_EQ(s.renderState[D3DRS_LIGHTING], DWORD(TRUE));
}

}  // namespace
