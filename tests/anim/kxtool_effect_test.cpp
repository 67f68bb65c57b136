// kxtool over effects and Map3 scenes, as a person runs it: info, convert,
// and renders whose particles must stand where the keys put them.
#include <cstdlib>

#include "anim/kxe_builder.h"
#include "graphics2d/g2d_support.h"
#include "map/map3_builder.h"
#include "support/kxtool_run.h"
#include "support/temp_dir.h"

namespace {

// One white 4 × 4 dot per update, starting at the instance and moving 10
// pixels right per update, without spread.
std::string Sparks(TempDir& dir) {
  dir.Write("dot.kxi", g2d::Kxi(4, 4, [](int, int) { return 0xFFFFFFFFu; }));
  kxe_test::Effect e;
  e.images = {{"dot", "dot.kxi"}};
  kxe_test::Layer l;
  l.type = 1;
  l.keys[0].particle[0][0][0] = 10;
  e.layers = {l};
  return dir.Write("sparks.kxe", kxe_test::Build(e));
}

}  // namespace

TEST(KxtoolEffects, InfoAndConvert) {
  TempDir dir;
  std::string fx = Sparks(dir), out;
  ASSERT_EQ(Kxtool("info '" + fx + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"format\": \"KXE\", \"version\": 2009110, \"length\": 60"), std::string::npos) << out;
  EXPECT_NE(out.find("\"type\": \"emitter\""), std::string::npos) << out;
  ASSERT_EQ(Kxtool("convert '" + fx + "' '" + (dir / "copy.kxe") + "'", &out), 0) << out;
  EXPECT_EQ(TempDir::Read(dir / "copy.kxe"), TempDir::Read(fx));

  map3_test::Map m;
  m.effects.resize(1);
  m.effects[0].file = "sparks.kxe";
  std::string map = dir.Write("scene.map3", map3_test::Build(m));
  ASSERT_EQ(Kxtool("info '" + map + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"format\": \"Map3\", \"version\": 2021000"), std::string::npos) << out;
  EXPECT_NE(out.find("\"file\": \"sparks.kxe\", \"position\": [0, 0, 0], \"loaded\": true"), std::string::npos) << out;
  std::string data = dir.Write("world.mapdata", map3_test::BuildData({{"", "scene.map3"}}));
  ASSERT_EQ(Kxtool("convert '" + data + "' '" + (dir / "copy.mapdata") + "'", &out), 0) << out;
  EXPECT_EQ(TempDir::Read(dir / "copy.mapdata"), TempDir::Read(data));
  EXPECT_EQ(Kxtool("info '" + (dir / "none.kxe") + "'", &out), 1);
}

// A layer of 17 keys keeps 16: convert refuses, naming what would be lost
// and writing nothing, unless --lossy, which writes and lists it.
TEST(KxtoolEffects, ConvertRefusesToDropKeysUnlessLossy) {
  TempDir dir;
  kxe_test::Effect e;
  kxe_test::Layer l;
  l.keys.resize(17);
  for (int i = 0; i < 17; ++i) l.keys[size_t(i)].frame = i;
  e.layers = {kxe_test::Layer{}, l};
  const std::string fx = dir.Write("long.kxe", kxe_test::Build(e)), copy = dir / "copy.kxe";
  dir.Write("copy.kxe", "an earlier file");
  std::string out;
  EXPECT_EQ(Kxtool("convert '" + fx + "' '" + copy + "'", &out), 1) << out;
  EXPECT_NE(out.find("would lose data"), std::string::npos) << out;
  EXPECT_NE(out.find("layer 1 (layer): keys 17-17"), std::string::npos) << out;
  EXPECT_EQ(TempDir::Read(copy), "an earlier file");

  ASSERT_EQ(Kxtool("convert '" + fx + "' '" + copy + "' --lossy", &out), 0) << out;
  EXPECT_NE(out.find("dropped:\n  layer 1 (layer): keys 17-17"), std::string::npos) << out;
  ASSERT_EQ(Kxtool("info '" + copy + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"frame\": 15"), std::string::npos);
  EXPECT_EQ(out.find("\"frame\": 16"), std::string::npos) << "the seventeenth key is gone";
}

TEST(KxtoolEffects, RenderPutsParticlesWhereTheKeysSay) {
  TempDir dir;
  std::string fx = Sparks(dir), out;
  // At effect frame N the dots stand at x = 100, 110, ..., 100 + 10·N on y = 100.
  for (int frame : {2, 5}) {
    std::string png = dir / ("f" + std::to_string(frame) + ".png");
    ASSERT_EQ(Kxtool("render '" + fx + "' '" + png + "' --frame " + std::to_string(frame) + " --x 100 --y 100",
                     &out),
              0)
        << out;
    std::vector<uint32_t> bgra;
    UINT w = 0, h = 0;
    D3DXIMAGE_INFO info{};
    std::string bytes = TempDir::Read(png);
    ASSERT_TRUE(D3DX_DecodePicture(bytes.data(), bytes.size(), bgra, w, h, &info));
    ASSERT_EQ(w, 1280u);
    auto at = [&](int x, int y) { return bgra[size_t(y) * w + size_t(x)] & 0xFFFFFF; };
    for (int k = 0; k <= frame; ++k) EXPECT_EQ(at(100 + 10 * k, 100), 0xFFFFFFu) << "frame " << frame << " dot " << k;
    EXPECT_EQ(at(100 + 10 * (frame + 1), 100), 0x404080u) << "frame " << frame;
    EXPECT_EQ(at(100, 120), 0x404080u);
  }
}
