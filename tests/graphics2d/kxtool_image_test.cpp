// kxtool info and render on pictures, as a person runs them.
#include <sys/wait.h>

#include <cstdlib>

#include "g2d_support.h"
#include "support/temp_dir.h"

namespace {

int Kxtool(const std::string& args, std::string* out) {
  TempDir dir;
  std::string cmd = "env KX_HEADLESS=1 KX_LOG_QUIET=1 '" + std::string(KX_BINARY_DIR) + "/kxtool' " + args + " > '" +
                    (dir / "out.txt") + "' 2>&1";
  int rc = std::system(cmd.c_str());
  *out = TempDir::Read(dir / "out.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(KxtoolImages, InfoDescribesEachKindOfPicture) {
  TempDir dir;
  std::string kxi = dir.Write("a.KXI", g2d::Kxi(300, 100, [](int, int) { return 0u; }));
  std::vector<std::vector<uint8_t>> planes(5, std::vector<uint8_t>(6, 9));
  std::string psd = dir.Write("b.psd", g2d::Psd(3, 2, planes, true));
  std::string out;
  ASSERT_EQ(Kxtool("info '" + kxi + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"kind\": \"kxi\", \"width\": 300, \"height\": 100, \"channels\": 4"), std::string::npos) << out;
  ASSERT_EQ(Kxtool("info '" + psd + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"width\": 3, \"height\": 2, \"channels\": 5"), std::string::npos) << out;
  ASSERT_EQ(Kxtool("info '" + std::string(KX_SOURCE_DIR) + "/Data/tex.jpg'", &out), 0) << out;
  EXPECT_NE(out.find("\"width\": 128, \"height\": 64, \"channels\": 3"), std::string::npos) << out;
  // A file the library refuses: its message and status 1.
  std::string bad = dir.Write("c.kxi", g2d::Kxi(-1, 1, [](int, int) { return 0u; }));
  EXPECT_EQ(Kxtool("info '" + bad + "'", &out), 1);
  EXPECT_NE(out.find("Loadできませんでした。"), std::string::npos) << out;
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
  ASSERT_EQ(w, 32u);
  ASSERT_EQ(h, 16u);
  EXPECT_EQ(bgra[0] & 0xFFFFFF, px(0, 0) & 0xFFFFFF);
  EXPECT_EQ(bgra[size_t(15) * 32 + 31] & 0xFFFFFF, px(31, 15) & 0xFFFFFF);
}

}  // namespace
