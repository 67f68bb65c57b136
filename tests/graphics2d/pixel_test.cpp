// Pixels on the OpenGL device, offscreen: a picture drawn texel for texel,
// and the sample's frame at fixed update counts against golden images.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "g2d_support.h"
#include "support/presented_frame.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Frame {
  std::vector<uint32_t> bgra;
  UINT w = 0, h = 0;
  uint32_t At(int x, int y) const { return bgra[size_t(y) * w + size_t(x)] & 0xFFFFFFu; }
};

// One 2D frame: clear, default states, the 2D pass's texel sampling, the
// drawing, present, read back.
template <class Fn>
Frame DrawFrame(Fn draw) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  dev->BeginScene();
  KX.Draw_DefaultStates();
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE);
  draw();
  dev->EndScene();
  Frame f;
  EXPECT_EQ(PresentAndRead(dev, f.bgra, f.w, f.h), D3D_OK);
  return f;
}

// Image_Draw at integer positions samples every pixel exactly on a texel
// corner (Direct3D 9 puts pixel centres on integer coordinates); with the 2D
// pass's point sampling the device must resolve those corners as Direct3D
// hardware does, to the texel right and below, never the wrapped far edge.
TEST(Pixels, ImageDrawShowsThePictureTexelForTexel) {
  ASSERT_TRUE(g2d::Start(false));
  ASSERT_EQ(D3D9_Recording(KX.pd3dDevice), nullptr);
  // With 4-sample anti-aliasing the quad's edges, which run through pixel
  // centres, are half covered; without it the top-left rule takes them whole.
  KX.AntiAliasSet(false);
  TempDir dir;
  auto pixel = [](int x, int y) { return 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 8) << 8 | uint32_t((x ^ y) * 5); };
  IMAGE_HANDLE raw = KX.Image_Load(dir.Write("p.kxi", g2d::Kxi(64, 32, pixel)).c_str());
  IMAGE_HANDLE bmp = KX.Image_Load("KX.bmp");
  ASSERT_GE(int(raw), 0);
  ASSERT_GE(int(bmp), 0);
  Frame f = DrawFrame([&] {
    raw.Image_Draw(10, 20);
    bmp.Image_Draw(300, 201);
  });
  ASSERT_EQ(f.w, 1280u);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(f.At(10 + x, 20 + y), pixel(x, y) & 0xFFFFFFu) << x << "," << y;
  EXPECT_EQ(f.At(9, 20), 0u);
  EXPECT_EQ(f.At(74, 20), 0u);
  EXPECT_EQ(f.At(10, 52), 0u);
  // The D3DX road: the BMP file as stb_image decodes it.
  int w, h, n;
  unsigned char* px = stbi_load("KX.bmp", &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
      ASSERT_EQ(f.At(300 + x, 201 + y), uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) << x << "," << y;
    }
  stbi_image_free(px);
}

TEST(Pixels, PrimitivesLandOnTheirPixels) {
  ASSERT_TRUE(g2d::Start(false));
  Frame f = DrawFrame([] {
    KX.Image_TextureSet(-1);
    KX.Draw_Point(100, 100, 255, 0, 0, 255, 0, 0);
    KX.Draw_Box(600, 160, 630, 190, 0, 255, 255, 255);
    KX.Draw_Quad(700, 10, 0, 0, 255, 255, 0, 0, 750, 10, 0, 0, 255, 255, 0, 0, 750, 60, 0, 0, 255, 255, 0, 0, 700, 60,
                 0, 0, 255, 255, 0, 0);
    // Additive for one quad, over the blue one.
    KX.Draw_BlendSet(3);
    KX.Draw_Quad(700, 10, 255, 0, 0, 255, 0, 0, 725, 10, 255, 0, 0, 255, 0, 0, 725, 60, 255, 0, 0, 255, 0, 0, 700, 60,
                 255, 0, 0, 255, 0, 0);
    KX.Draw_Quad(725, 10, 0, 255, 0, 128, 0, 0, 750, 10, 0, 255, 0, 128, 0, 0, 750, 60, 0, 255, 0, 128, 0, 0, 725, 60,
                 0, 255, 0, 128, 0, 0);
  });
  EXPECT_EQ(f.At(100, 100), 0xFF0000u);
  EXPECT_EQ(f.At(101, 100), 0u);
  EXPECT_EQ(f.At(615, 160), 0x00FFFFu) << "top edge of the box";
  EXPECT_EQ(f.At(615, 175), 0u) << "inside the outline";
  EXPECT_EQ(f.At(710, 30), 0xFF00FFu) << "red added to blue";
  uint32_t mixed = f.At(740, 30);
  EXPECT_NEAR(int(mixed >> 8 & 0xFF), 128, 1) << "ordinary blending is back";
  EXPECT_NEAR(int(mixed & 0xFF), 127, 1);
}

// ---------------------------------------------------------------- the sample

// Frames of the sample run headless with one update per frame and a fixed
// seed, compared with golden images. The frame-rate text depends on the
// clock, so its corner is only checked for having text in it.
// KX_UPDATE_GOLDEN=1 writes the goldens instead.
class SampleFrames : public ::testing::TestWithParam<int> {};

TEST_P(SampleFrames, MatchTheGoldenImage) {
  const int frames = GetParam();
  TempDir dir;
  fs::copy_file(std::string(KX_BINARY_DIR) + "/kx_sample", dir / "kx_sample");
  fs::create_directory_symlink(std::string(KX_SOURCE_DIR) + "/Data", dir / "Data");
  std::string shot = dir / "shot.png";
  std::string cmd = "cd '" + dir.path() + "' && env KX_HEADLESS=1 KX_FIXED_STEP=1 KX_SEED=1 KX_LOG_QUIET=1 KX_FRAMES=" +
                    std::to_string(frames) + " KX_SCREENSHOT='" + shot + "' ./kx_sample > out.txt 2>&1";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << TempDir::Read(dir / "out.txt");
  int w, h, n;
  unsigned char* got = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(got, nullptr);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  std::string golden = std::string(KX_SOURCE_DIR) + "/tests/golden/sample_frame_" + std::to_string(frames) + ".png";
  if (std::getenv("KX_UPDATE_GOLDEN")) {
    stbi_write_png(golden.c_str(), w, h, 3, got, w * 3);
    stbi_image_free(got);
    GTEST_SKIP() << "golden written: " << golden;
  }
  int gw, gh, gn;
  unsigned char* want = stbi_load(golden.c_str(), &gw, &gh, &gn, 3);
  ASSERT_NE(want, nullptr) << "no golden image " << golden;
  ASSERT_EQ(gw, w);
  ASSERT_EQ(gh, h);
  auto inText = [](int x, int y) { return x < 160 && y < 40; };
  int differing = 0, textPixels = 0;
  const unsigned char* bg = got + (size_t(h - 1) * size_t(w) + size_t(w - 1)) * 3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* a = got + (size_t(y) * size_t(w) + size_t(x)) * 3;
      const unsigned char* b = want + (size_t(y) * size_t(w) + size_t(x)) * 3;
      if (inText(x, y)) {
        textPixels += std::memcmp(a, bg, 3) != 0;
        continue;
      }
      for (int k = 0; k < 3; ++k)
        if (std::abs(int(a[k]) - int(b[k])) > 2) {
          ++differing;
          break;
        }
    }
  }
  stbi_image_free(got);
  stbi_image_free(want);
  EXPECT_EQ(differing, 0) << "pixels that differ from " << golden;
  EXPECT_GT(textPixels, 20) << "the frame-rate text";
}

INSTANTIATE_TEST_SUITE_P(Updates, SampleFrames, ::testing::Values(1, 16, 60));

}  // namespace
