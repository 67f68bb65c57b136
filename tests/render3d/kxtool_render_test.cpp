// kxtool render on a cube written in every model format: the picture is
// upright, not mirrored, not inside out, and textured where the format
// carries textures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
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
    // The front face spans about 87 pixels around the centre of a 320 x 180
    // frame seen from (0, 0, -15).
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
