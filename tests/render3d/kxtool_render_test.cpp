// kxtool render on a cube written in every model format: the picture is
// upright, not mirrored, not inside out, and textured where the format
// carries textures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "render3d/cube_files.h"
#include "support/temp_dir.h"

namespace {

struct Png {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  bool Load(const std::string& path) {
    int n = 0;
    uint8_t* p = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!p) return false;
    rgb.assign(p, p + size_t(w) * size_t(h) * 3);
    stbi_image_free(p);
    return true;
  }
  std::array<int, 3> At(int x, int y) const {
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

int Kxtool(const std::string& args) {
  const std::string cmd = std::string(KX_BINARY_DIR) + "/kxtool render " + args + " > /dev/null 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Dominant colour of a pixel: 'r', 'g', 'b', 'y' (red and green) or '-'.
char Hue(std::array<int, 3> c) {
  const int r = c[0], g = c[1], b = c[2];
  if (r > 120 && g > 120 && b < 80) return 'y';
  if (r > 120 && g < 80 && b < 80) return 'r';
  if (g > 120 && r < 80 && b < 80) return 'g';
  if (b > 120 && r < 80 && g < 80) return 'b';
  return '-';
}

}  // namespace

TEST(KxtoolRender, EveryModelFormatShowsTheCubeUpright) {
  TempDir dir;
  const std::vector<std::string> files = cube::WriteAll(dir.path());
  const char* keep = std::getenv("KX_KEEP_RENDERS");   // a folder to keep the pictures in, for people to look at
  if (keep) cube::WriteAll(keep);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string out = dir / (f + ".png");
    ASSERT_EQ(Kxtool(dir / f + " " + out + " --size 320x180"), 0);
    Png png;
    ASSERT_TRUE(png.Load(out));
    ASSERT_EQ(png.w, 320);
    ASSERT_EQ(png.h, 180);
    if (keep) std::filesystem::copy_file(out, std::string(keep) + "/" + f + ".png",
                                         std::filesystem::copy_options::overwrite_existing);
    // The front face spans about 110 pixels around the centre of a 320 x 180
    // frame that frames the cube's bounds from the front, a little above.
    const int cx = 160, cy = 90, d = 22;
    EXPECT_EQ(png.At(5, 5), (std::array<int, 3>{64, 64, 128})) << "background";
    const bool textured = f != "cube.lwo" && f != "cube.dxf" && f != "cube.rok";
    if (textured) {
      EXPECT_EQ(Hue(png.At(cx - d, cy - d)), 'r') << "top left of the picture at the top left";
      EXPECT_EQ(Hue(png.At(cx + d, cy - d)), 'g');
      EXPECT_EQ(Hue(png.At(cx - d, cy + d)), 'b');
      EXPECT_EQ(Hue(png.At(cx + d, cy + d)), 'y');
    } else {
      // The front face, lit: not the background and not dark (an inside-out
      // cube would show the back face's far side, turned from the light).
      auto c = png.At(cx, cy);
      EXPECT_GT(c[0] + c[1] + c[2], 150);
      EXPECT_NE(c, (std::array<int, 3>{64, 64, 128}));
    }
  }
}

TEST(KxtoolRender, OptionsAndRefusals) {
  TempDir dir;
  cube::WriteAll(dir.path());
  // Seen from above-right, three faces; every path draws the same cube (the
  // welded paths may share a normal between faces that meet, so shading
  // is compared by hue, not by value).
  Png first;
  for (int mode : {0, 1, 2, 3, 4, 9}) {
    SCOPED_TRACE(mode);
    const std::string out = dir / ("m" + std::to_string(mode) + ".png");
    ASSERT_EQ(Kxtool(dir / "cube.kxp " + out + " --size 160x90 --eye 8,8,-10 --light 0,20,-20 --mode " +
                  std::to_string(mode)),
              0);
    Png p;
    ASSERT_TRUE(p.Load(out));
    if (first.rgb.empty()) {
      first = p;
      continue;
    }
    int differing = 0;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        if (Hue(p.At(x, y)) != Hue(first.At(x, y)) || (p.At(x, y) == first.At(0, 0)) != (first.At(x, y) == first.At(0, 0)))
          ++differing;
    EXPECT_LT(differing, p.w * p.h / 25);
  }
  // --fit frames a model far larger than the default view.
  const std::string big = dir / "big.png";
  ASSERT_EQ(Kxtool(dir / "cube.mqo " + big + " --size 160x90 --fit"), 0);
  EXPECT_EQ(Kxtool(dir / "cube.kxp " + big + " --eye 1,2"), 2);
  EXPECT_EQ(Kxtool(dir / "cube.kxp " + big + " --mode 12"), 2);
  EXPECT_EQ(Kxtool(dir / "missing.kxp " + big), 1);
  EXPECT_EQ(Kxtool(dir / "tex.bmp.kxp " + big), 1);
}

namespace {

// Mean position of the pixels that are not the background, or (-1, -1).
std::array<double, 2> Centroid(const Png& p) {
  double sx = 0, sy = 0;
  long n = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x)
      if (p.At(x, y) != std::array<int, 3>{64, 64, 128}) {
        sx += x;
        sy += y;
        ++n;
      }
  return n ? std::array<double, 2>{sx / double(n), sy / double(n)} : std::array<double, 2>{-1, -1};
}

void WriteModel(const std::string& path, const MODEL3_DATA& m) {
  std::vector<uint8_t> bytes = KXP_Serialize(m);
  cube::Write(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

TEST(KxtoolRender, ModelsAreFramedWhereverTheirGeometryLies) {
  TempDir dir;
  cube::WriteAll(dir.path());
  // The cube 40 units right of its origin and 30 above it: far outside the
  // old fixed view from (0, 0, -15).
  MODEL3_DATA m = cube::Kxp();
  for (Float3& p : m.positions) p[0] += 40, p[1] += 30;
  Model3_BoundsData(m);
  WriteModel(dir / "away.kxp", m);
  for (const char* options : {"", " --fit"}) {
    SCOPED_TRACE(options);
    const std::string out = dir / "away.png";
    ASSERT_EQ(Kxtool(dir / "away.kxp " + out + " --size 160x90" + options), 0);
    Png p;
    ASSERT_TRUE(p.Load(out));
    const auto c = Centroid(p);
    EXPECT_NEAR(c[0], 80, 6);
    EXPECT_NEAR(c[1], 45, 8);
    // Framed: the cube fills a good part of the frame, not a dot.
    EXPECT_EQ(Hue(p.At(78, 45)) == '-', false) << "textured front face at the centre";
  }
}

TEST(KxtoolRender, MotionMFrameNPlaysTheMotion) {
  TempDir dir;
  cube::WriteAll(dir.path());
  // Every corner on bone 1; motion 1 slides the bone 4 units right by
  // frame 20 and back by 40, motion 0 keeps it still.
  MODEL3_DATA m = cube::Kxp();
  m.boneCount = 2;
  m.bones[1].parent = 0;
  std::snprintf(m.bones[1].name, sizeof m.bones[1].name, "body");
  m.skin.assign(m.positions.size(), SKIN_BIND{1, 1, 1.0f, 1});
  MODEL3_MOTION still, slide;
  std::snprintf(still.name, sizeof still.name, "still");
  std::snprintf(slide.name, sizeof slide.name, "slide");
  slide.frameCount = 40;
  m.motions = {still, slide};
  m.TracksFit();
  m.bones[1].tracks[0].assign(1, BONE_KEY{});
  m.bones[1].tracks[1].assign(2, BONE_KEY{});
  m.bones[1].tracks[1][1].frame = 20;
  m.bones[1].tracks[1][1].translation[0] = 4;
  WriteModel(dir / "slide.kxp", m);
  // The cube's right edge on the middle row: the near face's edge while the
  // cube is at or right of the eye, 17.38 pixels a unit at depth 12.5.
  auto rightEdge = [&](const std::string& options) {
    const std::string out = dir / "slide.png";
    EXPECT_EQ(Kxtool(dir / "slide.kxp " + out + " --size 320x180 --eye 0,0,-15 " + options), 0) << options;
    Png p;
    EXPECT_TRUE(p.Load(out));
    int right = -1;
    for (int x = 0; x < p.w; ++x)
      if (p.At(x, 90) != std::array<int, 3>{64, 64, 128}) right = x;
    return right;
  };
  const int rest = rightEdge("--motion 0 --frame 20");
  EXPECT_NEAR(rest, 160 + 2.5 * 17.38, 1.5);
  EXPECT_EQ(rightEdge("--motion 1 --frame 0"), rest);
  // Four units right at frame 20. At frame 10 (t = 0.5) the spline runs from
  // key 0 (the key before it clamped to key 0) to key 1 (the key after it
  // wrapped to key 0): slopes 2 and 0 units, 0.125 · 2 + 0.5 · 4 = 2.25 units,
  // 56.25% of the way (frame 9: 49.3%, frame 11: 63.0%).
  const int at20 = rightEdge("--motion 1 --frame 20") - rest;
  EXPECT_NEAR(at20, 4 * 17.38, 1.5);
  EXPECT_NEAR(double(rightEdge("--motion 1 --frame 10") - rest) / at20, 0.5625, 0.03);
  EXPECT_EQ(Kxtool(dir / "slide.kxp " + (dir / "none.png") + " --motion 2"), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.png"));
}

// A file that cannot be read gives the library's message and status 1, and
// no picture: never a frame of nothing in place of the file.
TEST(KxtoolRender, NoPictureOfAFileThatCannotBeRead) {
  TempDir dir;
  for (const char* name : {"bad.kxa", "bad.kxb", "bad.kxe", "bad.kxv", "bad.map3", "bad.mapdata", "bad.kxp",
                           "bad.x", "bad.mqo", "bad.kxo", "bad.png", "bad.kxi", "bad.map2", "bad.kxl"}) {
    SCOPED_TRACE(name);
    cube::Write(dir / name, "not a file of this kind, nor of any other");
    const std::string out = dir / "out.png";
    EXPECT_EQ(Kxtool(dir / name + " " + out), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
    const std::string missing = std::string("missing") + std::strchr(name, '.');
    EXPECT_EQ(Kxtool(dir / missing + " " + out), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}
