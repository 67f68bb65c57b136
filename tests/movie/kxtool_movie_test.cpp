// kxtool on movies, as a person runs it: info, convert (and its refusal when
// something would be lost) and render through the frame loop.
#include <cstdlib>

#include "graphics2d/g2d_support.h"
#include "kxv_builder.h"
#include "support/kxtool_run.h"
#include "support/temp_dir.h"

namespace {

// A 16 × 8 picture, red on the left half and blue on the right, moved from
// (200, 200) to (600, 400), turned 90° clockwise and tinted (255, 128, 0)
// over frames 0-60, with a caption.
kxv::Movie HandMade() {
  kxv::Movie m;
  m.frames = 100;
  kxv::Item pic;
  pic.type = 0;
  pic.folder = "pics";
  pic.file = "p.kxi";
  kxv::Key a = kxv::K(0, 200, 200), b = kxv::K(60, 600, 400);
  a.scale[0] = a.scale[1] = b.scale[0] = b.scale[1] = 4;
  b.rot[2] = 90;
  b.color[1] = 128;
  b.color[2] = 0;
  pic.keys = {a, b};
  kxv::Item cap;
  cap.type = 9;
  cap.keys = {kxv::K(0)};
  cap.keys[0].number = 1;
  m.items = {pic, cap};
  m.captions = {"caption"};
  return m;
}

class KxtoolMovie : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("pics/p.kxi", g2d::Kxi(16, 8, [](int x, int) { return x < 8 ? 0xFFFF0000u : 0xFF0000FFu; }));
  }
  // The rendered frame as BGRA words.
  std::vector<uint32_t> Render(const std::string& movie, int frame) {
    std::string png = dir / ("f" + std::to_string(frame) + ".png");
    std::string out;
    EXPECT_EQ(Kxtool("render '" + movie + "' '" + png + "' --frame " + std::to_string(frame), &out), 0) << out;
    std::vector<uint32_t> bgra;
    UINT w = 0, h = 0;
    D3DXIMAGE_INFO info{};
    std::string bytes = TempDir::Read(png);
    EXPECT_TRUE(D3DX_DecodePicture(bytes.data(), bytes.size(), bgra, w, h, &info));
    EXPECT_EQ(w, 1280u);
    return bgra;
  }
  TempDir dir;
};

TEST_F(KxtoolMovie, InfoAndConvert) {
  kxv::Movie m = HandMade();
  m.version = 2006000;
  m.sounds = {{"se", "a.wav"}};
  std::string path = dir.Write("m.kxv", kxv::Build(m));
  std::string out;
  ASSERT_EQ(Kxtool("info '" + path + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"version\": 2006000, \"frames\": 100"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"name\": \"item\", \"type\": 0, \"keys\": 2, \"folder\": \"pics\", \"file\": \"p.kxi\"}"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"sounds\": [{\"number\": 1, \"folder\": \"se\", \"file\": \"a.wav\", \"volume\": 100}]"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"captions\": [\"caption\"]"), std::string::npos) << out;

  // Converted to the newest version and read back: the same movie.
  std::string conv = dir / "new.kxv";
  ASSERT_EQ(Kxtool("convert '" + path + "' '" + conv + "'", &out), 0) << out;
  ASSERT_EQ(Kxtool("info '" + conv + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"version\": 2010000, \"frames\": 100"), std::string::npos) << out;
  EXPECT_NE(out.find("\"captions\": [\"caption\"]"), std::string::npos) << out;

  // 17 keys do not fit an item: convert refuses and writes nothing.
  kxv::Movie big = HandMade();
  for (int k = 2; k < 17; ++k) big.items[0].keys.push_back(kxv::K(k * 5));
  std::string bigPath = dir.Write("big.kxv", kxv::Build(big));
  std::string refused = dir / "refused.kxv";
  EXPECT_EQ(Kxtool("convert '" + bigPath + "' '" + refused + "'", &out), 1);
  EXPECT_NE(out.find("would lose data"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(refused));
  // A setting D that the newest layout has no place for (a camera's) is refused too.
  kxv::Movie cam = HandMade();
  cam.version = 2004050;
  cam.items[1].type = 5;
  cam.items[1].settingD = 3;
  const std::string camPath = dir.Write("cam.kxv", kxv::Build(cam));
  EXPECT_EQ(Kxtool("convert '" + camPath + "' '" + refused + "'", &out), 1);
  EXPECT_FALSE(std::filesystem::exists(refused));
  // --lossy converts it anyway and says what it dropped.
  ASSERT_EQ(Kxtool("convert '" + camPath + "' '" + refused + "' --lossy", &out), 0) << out;
  EXPECT_NE(out.find("dropped:\n  item 1: setting D 3"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(refused));
  // Not a movie: the library's message and status 1.
  EXPECT_EQ(Kxtool("info '" + dir.Write("x.kxv", "KXA\x01\x02\x03\x04") + "'", &out), 1);
  EXPECT_NE(out.find("このファイルは、KXV形式ではありません。"), std::string::npos) << out;
}

TEST_F(KxtoolMovie, RenderShowsThePictureMovedTurnedAndTinted) {
  std::string path = dir.Write("m.kxv", kxv::Build(HandMade()));
  auto at = [](const std::vector<uint32_t>& px, int x, int y) { return px[size_t(y) * 1280 + size_t(x)] & 0xFFFFFFu; };
  const uint32_t background = 0x404080;
  // Frame 0: 64 × 32 at (200, 200); red left, blue right.
  std::vector<uint32_t> f0 = Render(path, 0);
  ASSERT_EQ(f0.size(), 1280u * 720u);
  EXPECT_EQ(at(f0, 180, 200), 0xFF0000u);
  EXPECT_EQ(at(f0, 220, 200), 0x0000FFu);
  EXPECT_EQ(at(f0, 200, 230), background);
  EXPECT_EQ(at(f0, 600, 400), background);
  // Frame 60: 32 wide and 64 high at (600, 400), the red half on top; the
  // tint (255, 128, 0) leaves red red and turns blue black.
  std::vector<uint32_t> f60 = Render(path, 60);
  EXPECT_EQ(at(f60, 600, 380), 0xFF0000u);
  EXPECT_EQ(at(f60, 600, 420), 0x000000u);
  EXPECT_EQ(at(f60, 630, 400), background);
  EXPECT_EQ(at(f60, 200, 200), background);
  // The caption is drawn near (570, 640) in white.
  int white = 0;
  for (int y = 640; y < 670; ++y)
    for (int x = 560; x < 720; ++x) white += at(f60, x, y) == 0xFFFFFFu;
  EXPECT_GT(white, 20);
}

}  // namespace
