// The image table and the texture loader, on the recording device.
#include <unistd.h>

#include <algorithm>

#include "g2d_support.h"
#include "support/temp_dir.h"

namespace {

// Each test starts the library on the recording device with a scene already begun, and writes its
// own files into the temporary directory `dir`.
class Images : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(g2d::Start(true)); }

  // True only when some log line equals `line` exactly; a line that merely contains it does not
  // count.
  bool Logged(const std::string& line) {
    auto lines = KX.LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // `at()` throws for an index past the table, and a -1 cast to size_t is past it too, so a failed
  // load cannot be read as a texture here.
  IDirect3DTexture9* Texture(int index) { return KX.ImageTable.at(size_t(index)).texture; }

  TempDir dir;
};

// Opaque, with x shifted into bits 8 and up and y in the low byte. For example, (3, 5) gives
// 0xFF000305. An x above 255 reaches into the next byte, and each (x, y) used here still gives a
// distinct word.
uint32_t Pattern(int x, int y) { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); }

// The three sample pictures take slots 0 to 2 in load order, and the loader writes each index into
// ImageHandles.
TEST_F(Images, SampleImagesTakeTheFirstSlotsAndFreedSlotsAreReused) {
  EXPECT_EQ(KX.Image_Load("KX.bmp"), 0);
  EXPECT_EQ(KX.Image_Load("box.bmp"), 1);
  EXPECT_EQ(KX.Image_Load("tex.jpg"), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(int(KX.ImageHandles[i]), i);
  EXPECT_EQ(int(KX.ImageHandles[3]), -1);
  float w, h;
  KX.Image_GetSize(2, &w, &h);
  EXPECT_EQ(w, 128.0f);
  EXPECT_EQ(h, 64.0f);

  // A handle made from index 1 releases that record and then reads -1 itself.
  IMAGE_HANDLE one = 1;
  one.Image_Release();
  EXPECT_EQ(int(one), -1);
  KX.Image_GetSize(1, &w, &h);
  EXPECT_EQ(w, 0.0f) << "a free record has no size";
  // The freed slot 1 is taken again before any new slot at the end.
  EXPECT_EQ(KX.Image_Load("tex.jpg"), 1);

  // A missing file: -1, the D3DX road's line, and the slot stays taken.
  EXPECT_EQ(KX.Image_Load("missing.bmp"), -1);
  EXPECT_TRUE(Logged("*** ERROR *** missing.bmp Loadできませんでした。"));
  // The failed load still holds slot 3 and reports 32 × 32, so the next load below lands at 4.
  KX.Image_GetSize(3, &w, &h);
  EXPECT_EQ(w, 32.0f);
  EXPECT_EQ(h, 32.0f);
  EXPECT_EQ(KX.Image_Load("KX.bmp"), 4);

  // Image_LoadTo fills the handle, not ImageHandles; a failure empties it.
  IMAGE_HANDLE h2;
  // Slot 5 follows the taken slots 0 to 4, but only the handle learns the index.
  EXPECT_EQ(h2.Image_LoadTo("box.bmp"), 5);
  EXPECT_EQ(int(h2), 5);
  EXPECT_EQ(int(KX.ImageHandles[5]), -1);
  EXPECT_EQ(h2.Image_LoadTo("missing.png"), -1);
  EXPECT_EQ(int(h2), -1);

  // ReleaseAll empties the table and also resets the handle array.
  KX.Image_ReleaseAll();
  EXPECT_TRUE(KX.ImageTable.empty());
  EXPECT_EQ(int(KX.ImageHandles[0]), -1);
}

// The reported size is the picture's own 300 × 100, while the texture takes the next powers of
// two, 512 × 128.
TEST_F(Images, KxiIsStretchedOverItsPowerOfTwoTexture) {
  std::string path = dir.Write("wide.kxi", g2d::Kxi(300, 100, Pattern));
  int n = KX.Image_Load(path.c_str());
  ASSERT_GE(n, 0);
  float w, h;
  KX.Image_GetSize(n, &w, &h);
  EXPECT_EQ(w, 300.0f);
  EXPECT_EQ(h, 100.0f);
  UINT tw, th;
  std::vector<uint32_t> tex = g2d::Texels(Texture(n), &tw, &th);
  ASSERT_EQ(tw, 512u);
  ASSERT_EQ(th, 128u);
  // Texel (x, y) shows pixel (trunc(300 / 512 × x), trunc(100 / 128 × y)).
  for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {511, 127}, {256, 64}, {3, 5}}) {
    // Worked example: (511, 127) gives 300/512 × 511 = 299.4 → 299 and 100/128 × 127 = 99.2 → 99.
    // Likewise (3, 5) gives 1.76 → 1 and 3.9 → 3.
    int sx = int(300.0f / 512.0f * float(x)), sy = int(100.0f / 128.0f * float(y));
    EXPECT_EQ(tex[size_t(y) * tw + size_t(x)], Pattern(sx, sy)) << x << "," << y;
  }
  // Sides above 512 stay as they are.
  path = dir.Write("long.kxi", g2d::Kxi(600, 40, Pattern));
  // A width of 600 is above 512 and is kept, while a height of 40 is rounded up to 64.
  n = KX.Image_Load(path.c_str());
  ASSERT_GE(n, 0);
  g2d::Texels(Texture(n), &tw, &th);
  EXPECT_EQ(tw, 600u);
  EXPECT_EQ(th, 64u);
}

TEST_F(Images, BadKxiFilesFailTheLoad) {
  // A whole 4 × 4 file is 16 header bytes plus 64 pixel bytes, 80 in all. "short pixels" cuts it
  // to 79 bytes, and "short header" cuts it to 10, before the width and height are complete.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"zero width", g2d::Kxi(0, 4, Pattern)},
      {"negative height", g2d::Kxi(4, -4, Pattern)},
      {"short pixels", g2d::Kxi(4, 4, Pattern, 16 + 4 * 4 * 4 - 1)},
      {"short header", g2d::Kxi(4, 4, Pattern, 10)},
      {"size past the file", [] {
         // Starting from a valid 1 × 1 file, the width and height at offset 8 (after the two
         // skipped words) are both set to INT32_MAX, in native byte order.
         std::string s = g2d::Kxi(1, 1, Pattern);
         const int32_t big[2] = {0x7fffffff, 0x7fffffff};
         std::memcpy(&s[8], big, 8);
         return s;
       }()},
  };
  // Each case is checked twice: KXI_Decode on the bytes in memory, then the whole Image_Load path
  // on the same bytes written to a file.
  for (const Case& c : cases) {
    KxiPicture pic;
    EXPECT_FALSE(KXI_Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), pic)) << c.name;
    std::string path = dir.Write("bad.kxi", c.bytes);
    EXPECT_EQ(KX.Image_Load(path.c_str()), -1) << c.name;
  }
}

TEST_F(Images, ExtensionsMatchWhateverTheirCase) {
  std::string kxi = g2d::Kxi(2, 2, Pattern);
  EXPECT_GE(KX.Image_Load(dir.Write("UPPER.KXI", kxi).c_str()), 0);
  EXPECT_GE(KX.Image_Load(dir.Write("Mixed.Kxi", kxi).c_str()), 0);
  // Three planes of four samples each, all 200, make a raw 2 × 2 RGB grey picture.
  std::vector<std::vector<uint8_t>> rgb(3, std::vector<uint8_t>(4, 200));
  EXPECT_GE(KX.Image_Load(dir.Write("PIC.PSD", g2d::Psd(2, 2, rgb, false)).c_str()), 0);
  // A name whose only dot is its first character has no extension: D3DX
  // gets it, cannot read raw pixels, and says so.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // The working directory is now `dir`, so the bare name finds this file, and the log line names
  // it as given.
  dir.Write(".kxi", kxi);
  EXPECT_EQ(KX.Image_Load(".kxi"), -1);
  EXPECT_TRUE(Logged("*** ERROR *** .kxi Loadできませんでした。"));
}

// ---------------------------------------------------------------- PSD

std::vector<uint8_t> Plane(int w, int h, const std::function<uint8_t(int, int)>& f) {
  // Row-major, so sample (x, y) sits at y × w + x, which is the order Psd appends a plane.
  std::vector<uint8_t> p(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[size_t(y) * size_t(w) + size_t(x)] = f(x, y);
  return p;
}

TEST_F(Images, PsdAlphaComesFromTheFourthChannelOrFromBlack) {
  const int w = 3, h = 2;
  // Pixel (0, 0) is pure black; the others have some colour.
  auto red = Plane(w, h, [](int x, int y) { return uint8_t(x + y ? 10 * x + 1 : 0); });
  // Since x + y is zero only at (0, 0), that pixel is the only one whose red, green and blue are
  // all 0.
  auto green = Plane(w, h, [](int x, int y) { return uint8_t(x + y ? 20 * y : 0); });
  auto blue = Plane(w, h, [](int, int) { return uint8_t(0); });
  // The alpha values run from 0 at (0, 0) to 81 at (2, 1).
  auto alpha = Plane(w, h, [](int x, int y) { return uint8_t(40 * x + y); });
  // Both raw and PackBits encodings must give the same texels.
  for (bool packBits : {false, true}) {
    int three = KX.Image_Load(dir.Write("three.psd", g2d::Psd(w, h, {red, green, blue}, packBits)).c_str());
    int four = KX.Image_Load(dir.Write("four.psd", g2d::Psd(w, h, {red, green, blue, alpha}, packBits)).c_str());
    // A fifth channel (a spot colour, say) is read past and dropped.
    int five = KX.Image_Load(dir.Write("five.psd", g2d::Psd(w, h, {red, green, blue, alpha, red}, packBits)).c_str());
    ASSERT_GE(three, 0);
    ASSERT_GE(four, 0);
    ASSERT_GE(five, 0);
    UINT tw, th;
    auto t3 = g2d::Texels(Texture(three), &tw, &th);
    ASSERT_EQ(tw, 4u);   // 3 rounds up to 4; the texel beyond the picture stays empty
    ASSERT_EQ(th, 2u);
    auto t4 = g2d::Texels(Texture(four), &tw, &th);
    auto t5 = g2d::Texels(Texture(five), &tw, &th);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // `i` indexes the 3-wide picture planes, and `t` indexes the 4-wide texture rows.
        size_t i = size_t(y) * size_t(w) + size_t(x), t = size_t(y) * 4 + size_t(x);
        uint32_t bgr = uint32_t(blue[i]) | uint32_t(green[i]) << 8 | uint32_t(red[i]) << 16;
        // Without an alpha plane, pure black becomes transparent and every other colour is opaque.
        uint32_t a3 = (x + y) ? 255u : 0u;
        EXPECT_EQ(t3[t], bgr | a3 << 24) << x << "," << y;
        EXPECT_EQ(t4[t], bgr | uint32_t(alpha[i]) << 24) << x << "," << y;
        EXPECT_EQ(t5[t], t4[t]);
      }
      // Column 3 lies outside the 3-wide picture, so it is all zero.
      EXPECT_EQ(t3[size_t(y) * 4 + 3], 0u);
    }
  }
}

TEST_F(Images, BadPsdFilesAreRefusedWithoutWritingPastThePicture) {
  const int w = 4, h = 2;
  std::vector<std::vector<uint8_t>> rgb(3, std::vector<uint8_t>(8, 77));
  std::string good = g2d::Psd(w, h, rgb, true);
  // 26 fixed bytes, the three section lengths, the four resource bytes and the compression word
  // add up to 44. This is where the row table of a PackBits file begins.
  const size_t header = 26 + 4 + 4 + 4 + 4 + 2;   // up to the compression word
  // Channels sit at bytes 12–13, height at 14–17, width at 18–21 and depth at 22–23. "huge size"
  // sets the height to 0x7530. "short raw data" keeps 20 of the 24 samples, and "short row table"
  // keeps 5 of its 12 bytes.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short raw data", g2d::Psd(w, h, rgb, false).substr(0, header + 20)},
      {"short PackBits data", good.substr(0, good.size() - 3)},
      {"short row table", good.substr(0, header + 5)},
      {"wrong signature", "8BPX" + good.substr(4)},
      {"17 channels", [&] { std::string s = good; s[12] = 0; s[13] = 17; return s; }()},
      {"16-bit depth", [&] { std::string s = good; s[23] = 16; return s; }()},
      {"zero width", [&] { std::string s = good; s[18] = s[19] = s[20] = s[21] = 0; return s; }()},
      {"huge size", [&] { std::string s = good; s[14] = 0x00; s[15] = 0x00; s[16] = 0x75; s[17] = 0x30; return s; }()},
  };
  for (const Case& c : cases) {
    PSD_PICTURE pic;
    EXPECT_FALSE(PSD_Decode(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), pic)) << c.name;
  }
  // A repeat run longer than what is left of its plane is cut there: the
  // next plane starts at the next byte of the file.
  std::string s = good.substr(0, header + size_t(h) * 3 * 2);
  // As a signed byte this is -19, so the run repeats 0x11 20 times, but the plane has only 4 × 2 =
  // 8 samples.
  s += char(257 - 20);   // 20 × 0x11 into a plane of 8 samples
  s += char(0x11);
  // -7 means 8 copies of 0x22, which exactly fills plane 1.
  s += char(257 - 8);
  s += char(0x22);
  s += char(257 - 8);
  s += char(0x33);
  PSD_PICTURE pic;
  ASSERT_TRUE(PSD_Decode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), pic));
  // The decoded picture always holds four planes of w × h samples, and with no fourth channel the
  // alpha plane stays zero.
  EXPECT_EQ(pic.planes.size(), size_t(4 * w * h));
  EXPECT_EQ(pic.plane(0)[7], 0x11);
  EXPECT_EQ(pic.plane(1)[0], 0x22);
  EXPECT_EQ(pic.plane(2)[7], 0x33);
  EXPECT_EQ(pic.plane(3)[0], 0);
  // A PSD that PSD_Read refuses goes on to D3DX, which reports what it
  // cannot read either.
  EXPECT_EQ(KX.Image_Load(dir.Write("many.psd", cases[4].bytes).c_str()), -1);
  auto lines = KX.LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "*** ERROR *** " + dir / "many.psd" + " Loadできませんでした。"),
            lines.end());
}

TEST_F(Images, TextureSetAndColourKey) {
  int n = KX.Image_Load("box.bmp");
  // A valid index binds its record's texture to stage 0, while -1 and the out-of-range 99 both
  // bind null.
  KX.Image_TextureSet(n);
  EXPECT_EQ(g2d::Rec()->state->texture[0], Texture(n));
  KX.Image_TextureSet(-1);
  EXPECT_EQ(g2d::Rec()->state->texture[0], nullptr);
  KX.Image_TextureSet(99);
  EXPECT_EQ(g2d::Rec()->state->texture[0], nullptr);

  // Pure white becomes transparent black in later D3DX loads.
  KX.Image_ColorKeySet(255, 255, 255, 255);
  int keyed = KX.Image_Load("box.bmp");
  UINT w, h;
  auto t = g2d::Texels(Texture(keyed), &w, &h);
  // Texel (12, 32) is on the white face, and texel 0 is the top-left corner.
  EXPECT_EQ(t[size_t(32) * w + 12], 0u) << "the white face";
  EXPECT_NE(t[0] >> 24, 0u) << "the green corner mark";
}

// Image2 counts its failed load too: the missing file holds index 1, so box.bmp gets 2 and the
// count is 3. ImageHandles and ImageTable stay untouched.
TEST_F(Images, SecondListKeepsItsOwnIndexes) {
  EXPECT_EQ(KX.Image2_Load("KX.bmp"), 0);
  EXPECT_EQ(KX.Image2_Load("missing.bmp"), -1);
  EXPECT_EQ(KX.Image2_LoadFolder(".", "box.bmp"), 2);
  EXPECT_EQ(KX.Image2_Count(), 3);
  EXPECT_EQ(int(KX.ImageHandles[0]), -1);
  EXPECT_TRUE(KX.ImageTable.empty());
  // LoadFolder joins the folder and the name with a backslash, and keeps the bare name separately.
  EXPECT_EQ(std::string(KX.Image2[2]->path), ".\\box.bmp");
  EXPECT_EQ(std::string(KX.Image2[2]->name), "box.bmp");
  EXPECT_TRUE(KX.Image2[2]->inUse);
}

TEST_F(Images, NullTextureIsLoadedAtStartUp) {
  // LibInit loads this texture, so it exists before any Image_Load.
  EXPECT_NE(KX.NullTexture, nullptr);
  EXPECT_EQ(KX.NullTextureInfo.Width, 16u);
}

}  // namespace
