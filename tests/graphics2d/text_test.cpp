// The text queue and its flush, on the recording device.
#include <filesystem>
#include <fstream>
#include <string>

#include "g2d_support.h"
#include "support/on_demand.h"

// From d3dx/font_libraries.h, which needs FreeType's headers: the sonames
// FreeType and fontconfig are opened by (empty when the build links them).
const char* FreeType_Soname();
const char* Fontconfig_Soname();

namespace {

class Text : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g2d::Start(true)); }
  // Draws made with the font's atlas since `from`.
  std::vector<const D3D9RecordedDraw*> TextDraws(size_t from) {
    std::vector<const D3D9RecordedDraw*> out;
    auto& d = g2d::Rec()->draws;
    for (size_t i = from; i < d.size(); ++i)
      if (d[i].type == D3DPT_TRIANGLELIST && d[i].state.fvf == 0x144u) out.push_back(&d[i]);
    return out;
  }
};

TEST_F(Text, PrintQueuesScaledLinesWithTheirColourAndSize) {
  KX.Text_Print(5, 5, "%dFPS", 60);
  ASSERT_EQ(KX.TextQueue.size(), 1u);
  const KX_Lib::TEXT_LINE& l = KX.TextQueue[0];
  EXPECT_STREQ(l.text, "60FPS");
  EXPECT_EQ(l.x, 5);
  EXPECT_EQ(l.y, 5);
  EXPECT_EQ(l.r + l.g + l.b + l.a, 4 * 255);
  EXPECT_EQ(l.size, 1.0f);

  KX.Text_ColorSet(1, 2, 3, 4);
  KX.Text_SizeSet(2.0f);
  KX.Text_Print(0, 0, "%s", std::string(300, 'a').c_str());
  EXPECT_EQ(std::string(KX.TextQueue[1].text), std::string(255, 'a'));
  EXPECT_EQ(KX.TextQueue[1].b, 3);
  EXPECT_EQ(KX.TextQueue[1].size, 2.0f);
  // UTF-8 is cut between characters, never inside one.
  KX.Text_Print(0, 0, "%s%s", std::string(254, 'b').c_str(), "漢");
  EXPECT_EQ(std::string(KX.TextQueue[2].text), std::string(254, 'b'));

  KX.Output_PauseSet(1);
  KX.Text_Print(0, 0, "paused");
  EXPECT_EQ(KX.TextQueue.size(), 3u);

  // Half-size back buffer: positions are scaled when queued.
  KX.Output_PauseSet(0);
  KX.WindowWidth = 640;
  KX.WindowHeight = 360;
  KX.Text_FontCreate(1.0f);
  KX.Text_Print(5, 5, "%dFPS", 60);
  EXPECT_EQ(KX.TextQueue.back().x, 2);
  EXPECT_EQ(KX.TextQueue.back().y, 2);
}

TEST_F(Text, FlushRemakesTheFontWhenTheSizeChanges) {
  KX.Text_FontCreate(2.0f);
  EXPECT_EQ(KX.TextLogFont.lfHeight, 42);
  EXPECT_STREQ(KX.TextLogFont.lfFaceName, "ＭＳ 明朝");
  ASSERT_NE(KX.TextFont, nullptr) << "no Mincho face found through fontconfig";

  KX.Text_SizeSet(1.0f);
  KX.Text_Print(0, 0, "one");
  KX.Text_SizeSet(2.0f);
  KX.Text_Print(0, 30, "two");
  KX.Text_SizeSet(1.0f);
  KX.Text_Print(0, 90, "one again");
  KX.Text_SizeSet(0.0f);
  KX.Text_Print(0, 120, "never drawn");
  int before = KX.TextFontCreations;
  size_t draws = g2d::Rec()->draws.size();
  KX.pd3dDevice->SetRenderState(D3DRS_ZENABLE, TRUE);
  KX.Text_Flush();
  EXPECT_EQ(KX.TextFontCreations - before, 4) << "2.0 → 1.0 → 2.0 → 1.0 → 0.0";
  EXPECT_TRUE(KX.TextQueue.empty());
  auto text = TextDraws(draws);
  ASSERT_EQ(text.size(), 3u) << "the size-0 line draws nothing";
  // One quad of two triangles per visible character.
  EXPECT_EQ(text[0]->primitiveCount, 6u);
  EXPECT_EQ(text[2]->primitiveCount, 16u);
  // The caller's states come back after the text.
  EXPECT_EQ(g2d::Rec()->state->renderState[D3DRS_ZENABLE], DWORD(TRUE));
}

TEST_F(Text, JapaneseAndLatinShareALineAndTheFontFollowsResets) {
  size_t draws = g2d::Rec()->draws.size();
  KX.Text_Print(5, 5, "012abcABC漢字もＯＫ！");
  KX.Text_Flush();
  auto text = TextDraws(draws);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0]->primitiveCount, 2u * 15u) << "every character has a glyph";
  // A fixed-pitch Japanese face: cells 21 pixels high, Latin half as wide
  // as Japanese, so columns of mixed text line up.
  auto face = D3DX_FontFace::Open(KX.TextLogFont);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->CellHeight(), 21);
  EXPECT_EQ(2 * face->Advance64('a'), face->Advance64(U'漢'));
  EXPECT_EQ(face->Advance64('i'), face->Advance64('W'));
  EXPECT_NE(std::filesystem::canonical(face->FilePath()).string().find("ipam"), std::string::npos)
      << face->FilePath();
  // A device reset releases the font; the next flush makes it again.
  KX.Device_Reset();
  EXPECT_EQ(KX.TextFont, nullptr);
  int before = KX.TextFontCreations;
  KX.Text_Print(0, 0, "x");
  KX.Text_Flush();
  EXPECT_EQ(KX.TextFontCreations, before + 1);
  EXPECT_NE(KX.TextFont, nullptr);
}

// Whether FreeType has a font file open (it maps the files it reads).
bool FontFileMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    for (const char* ext : {".ttf", ".otf", ".ttc", ".pfb"})
      if (line.size() >= 4 && line.compare(line.size() - 4, 4, ext) == 0) return true;
  return false;
}

TEST_F(Text, FontsAreReadWhenTheyFirstShowTextNotAtStartUp) {
  // Finding and reading a face starts fontconfig and FreeType: a program
  // that shows no text does not pay for that at start-up.
  EXPECT_FALSE(FontFileMapped());
  EXPECT_EQ(KX.DebugFont.texture, nullptr);
  ASSERT_NE(KX.TextFont, nullptr);   // the text font itself is made, as before
  const bool onDemand = *FreeType_Soname() != 0;   // else this build links them
  if (onDemand) {
    EXPECT_FALSE(SharedLibraryLoaded(FreeType_Soname()));
    EXPECT_FALSE(SharedLibraryLoaded(Fontconfig_Soname()));
  }

  const size_t before = g2d::Rec()->draws.size();
  KX.Text_Print(0, 0, "x");
  KX.Text_Flush();
  EXPECT_TRUE(FontFileMapped());
  if (onDemand) {
    EXPECT_TRUE(SharedLibraryLoaded(FreeType_Soname()));
  }
  EXPECT_EQ(TextDraws(before).size(), 1u);

  ASSERT_EQ(KX.DebugFont.FontTexture_DrawText(0, 0, 0xffffffff, "x"), D3D_OK);
  EXPECT_NE(KX.DebugFont.texture, nullptr);
}

TEST_F(Text, DebugFontHoldsPrintableAscii) {
  const FONT_TEXTURE& f = KX.DebugFont;
  SIZE first{};
  KX.DebugFont.FontTexture_GetExtent("W", &first);   // makes it
  ASSERT_NE(f.texture, nullptr);
  EXPECT_GE(f.textureWidth, 128u);
  EXPECT_EQ(f.textureWidth, f.textureHeight);
  D3DSURFACE_DESC desc{};
  f.texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
  // 'W' is wider than 'i', and every glyph lies inside the texture.
  const float* W = f.glyphCoords['W' - 32];
  const float* i = f.glyphCoords['i' - 32];
  EXPECT_GT(W[2] - W[0], i[2] - i[0]);
  for (auto& g : f.glyphCoords) {
    EXPECT_GE(g[0], 0.0f);
    EXPECT_LE(g[3], 1.0f);
  }
  SIZE ext{};
  KX.DebugFont.FontTexture_GetExtent("ab\nabc", &ext);
  EXPECT_GT(ext.cx, 0);
  EXPECT_EQ(ext.cy, 2 * LONG((i[3] - i[1]) * float(f.textureHeight)));
}

}  // namespace
