// kxtool info and render on pictures, as a person runs them.
#include <cstdlib>
#include <cstring>

#include "g2d_support.h"
#include "support/kxtool_run.h"
#include "support/temp_dir.h"

namespace {

TEST(KxtoolImages, InfoDescribesEachKindOfPicture) {
  TempDir dir;
  std::string kxi = dir.Write("a.KXI", g2d::Kxi(300, 100, [](int, int) { return 0u; }));
  std::vector<std::vector<uint8_t>> planes(5, std::vector<uint8_t>(6, 9));
  std::string psd = dir.Write("b.psd", g2d::Psd(3, 2, planes, true));
  std::string out;
  ASSERT_EQ(Kxtool("info '" + kxi + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"kind\": \"kxi\", \"width\": 300, \"height\": 100, \"channels\": 4"), std::string::npos) << out;
  ASSERT_EQ(Kxtool("info '" + psd + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"width\": 3, \"height\": 2, \"channels\": 4"), std::string::npos) << out;
  ASSERT_EQ(Kxtool("info '" + std::string(KX_SOURCE_DIR) + "/Data/tex.jpg'", &out), 0) << out;
  EXPECT_NE(out.find("\"width\": 128, \"height\": 64, \"channels\": 3"), std::string::npos) << out;
  // Files the library refuses: its message and status 1, also when the
  // header alone looks right (info answers from the loader, not the header).
  std::string bad = dir.Write("c.kxi", g2d::Kxi(-1, 1, [](int, int) { return 0u; }));
  std::string dds(128, '\0');
  const uint32_t fields[] = {0x20534444u, 124, 0x1007, 64, 64, 0, 0, 0};   // 64x64, DXT1: 2048 bytes missing
  std::memcpy(dds.data(), fields, sizeof fields);
  const uint32_t pf[] = {32, 4, 0x31545844u};
  std::memcpy(dds.data() + 76, pf, sizeof pf);
  std::string cutDds = dir.Write("d.dds", dds + std::string(100, '\0'));
  std::string jpeg = TempDir::Read(std::string(KX_SOURCE_DIR) + "/Data/tex.jpg");
  std::string headerOnlyJpeg = dir.Write("e.jpg", jpeg.substr(0, jpeg.find("\xff\xda")));
  for (const std::string& refused : {bad, cutDds, headerOnlyJpeg}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(Kxtool("info '" + refused + "'", &out), 1) << out;
    EXPECT_NE(out.find("Loadできませんでした。"), std::string::npos) << out;
  }
}

TEST(KxtoolImages, RenderDrawsThePictureAsItIs) {
  TempDir dir;
  auto px = [](int x, int y) { return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 16) << 8 | 0x40u; };
  std::string kxi = dir.Write("p.kxi", g2d::Kxi(32, 16, px));
  std::string png = dir / "p.png";
  std::string out;
  ASSERT_EQ(Kxtool("render '" + kxi + "' '" + png + "'", &out), 0) << out;
  D3DXIMAGE_INFO info{};
  std::vector<uint32_t> bgra;
  UINT w = 0, h = 0;
  std::string bytes = TempDir::Read(png);
  ASSERT_TRUE(D3DX_DecodePicture(bytes.data(), bytes.size(), bgra, w, h, &info));
  ASSERT_EQ(w, 1280u) << "the frame a game shows";
  ASSERT_EQ(h, 720u);
  EXPECT_EQ(bgra[0] & 0xFFFFFF, px(0, 0) & 0xFFFFFF);
  EXPECT_EQ(bgra[size_t(15) * 1280 + 31] & 0xFFFFFF, px(31, 15) & 0xFFFFFF);
  EXPECT_EQ(bgra[size_t(16) * 1280 + 32] & 0xFFFFFF, 0u) << "black around it";

  // A picture larger than the frame grows it, one texel still one pixel;
  // with --size it is cropped, and the tool says so.
  std::string big = dir.Write("big.kxi", g2d::Kxi(1400, 800, px));
  ASSERT_EQ(Kxtool("render '" + big + "' '" + png + "'", &out), 0) << out;
  bytes = TempDir::Read(png);
  ASSERT_TRUE(D3DX_DecodePicture(bytes.data(), bytes.size(), bgra, w, h, &info));
  EXPECT_EQ(w, 1400u);
  EXPECT_EQ(h, 800u);
  EXPECT_EQ(bgra[size_t(15) * 1400 + 31] & 0xFFFFFF, px(31, 15) & 0xFFFFFF);
  ASSERT_EQ(Kxtool("render '" + big + "' '" + png + "' --size 640x360", &out), 0) << out;
  EXPECT_NE(out.find("cropped"), std::string::npos) << out;
}

// Uncompressed DDS layouts drawn as Direct3D 9 samples them: luminance to
// (L, L, L), with its alpha when it has one, alpha alone over black, the
// 16- and 24-bit colour layouts expanded. Two texels each, drawn over a
// blue background so that what is transparent shows.
TEST(KxtoolImages, UncompressedDdsLayoutsDrawAsDirect3DSamplesThem) {
  struct Case {
    const char* name;
    uint32_t pfFlags, bits, masks[4];
    std::vector<uint8_t> texels;
    uint32_t expected[2];   // RGB on the screen
  } cases[] = {
      {"L8", 0x20000, 8, {0xff, 0, 0, 0}, {0x10, 0xf0}, {0x101010, 0xf0f0f0}},
      {"A8L8", 0x20001, 16, {0xff, 0, 0, 0xff00}, {0x80, 0xff, 0x40, 0x00}, {0x808080, 0x0000ff}},
      {"A8", 0x2, 8, {0, 0, 0, 0xff}, {0xff, 0x00}, {0x000000, 0x0000ff}},
      {"R5G6B5", 0x40, 16, {0xf800, 0x07e0, 0x001f, 0}, {0x00, 0xf8, 0xe0, 0x07}, {0xff0000, 0x00ff00}},
      {"A4R4G4B4", 0x41, 16, {0x0f00, 0x00f0, 0x000f, 0xf000}, {0xf0, 0xf0, 0xff, 0x0f}, {0x00ff00, 0x0000ff}},
      {"R8G8B8", 0x40, 24, {0xff0000, 0xff00, 0xff, 0}, {0x00, 0x00, 0xff, 0xff, 0x00, 0x00}, {0xff0000, 0x0000ff}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dds(128, '\0');
    const uint32_t header[] = {0x20534444u, 124, 0x1007, 1, 2, 0, 0, 1};   // 2 x 1, one level
    std::memcpy(dds.data(), header, sizeof header);
    const uint32_t pf[] = {32, c.pfFlags, 0, c.bits, c.masks[0], c.masks[1], c.masks[2], c.masks[3]};
    std::memcpy(dds.data() + 76, pf, sizeof pf);
    dds.append(c.texels.begin(), c.texels.end());
    const std::string file = dir.Write(std::string(c.name) + ".dds", dds), png = dir / "out.png";
    std::string out;
    ASSERT_EQ(Kxtool("render '" + file + "' '" + png + "' --background 0,0,255", &out), 0) << out;
    const std::string bytes = TempDir::Read(png);
    D3DXIMAGE_INFO info{};
    std::vector<uint32_t> bgra;
    UINT w = 0, h = 0;
    ASSERT_TRUE(D3DX_DecodePicture(bytes.data(), bytes.size(), bgra, w, h, &info));
    for (int x = 0; x < 2; ++x)
      for (int k = 0; k < 24; k += 8)
        EXPECT_NEAR(int((bgra[size_t(x)] >> k) & 0xff), int((c.expected[x] >> k) & 0xff), 2) << "texel " << x;
  }
}

}  // namespace
