// Draws the sample's pictures into a Data folder:
//   KX.bmp (64 × 64), box.bmp (64 × 64), tex.jpg (128 × 64), System/tex_null.bmp (16 × 16),
//   and the library's own System pictures: System/shadow2d.png (64 × 64, the
//   blob under models) and System/Toon.JPG (64 × 64, the toon shading ramp).
// Each is made so that a glance at the sample shows whether it is placed,
// tinted, rotated, bent and scrolled correctly: coloured corner marks (red
// top left, green top right, blue bottom right, yellow bottom left), white
// areas that take a tint, and numbered stripes that show a scrolling window.
//
// Build and run from the source tree:
//   g++ -std=c++20 -O2 -I/usr/include/stb tools/sample_pictures/make_sample_pictures.cpp -o /tmp/mkpics
//   /tmp/mkpics Data
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Picture {
  int w, h;
  std::vector<uint8_t> rgb;
  Picture(int w_, int h_) : w(w_), h(h_), rgb(size_t(w_) * size_t(h_) * 3, 0) {}
  void Set(int x, int y, uint32_t c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    p[0] = uint8_t(c >> 16);
    p[1] = uint8_t(c >> 8);
    p[2] = uint8_t(c);
  }
  void Fill(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c);
  }
  void Frame(int x0, int y0, int x1, int y1, int t, uint32_t c) {
    Fill(x0, y0, x1, y0 + t, c);
    Fill(x0, y1 - t, x1, y1, c);
    Fill(x0, y0, x0 + t, y1, c);
    Fill(x1 - t, y0, x1, y1, c);
  }
  // 3 × 5 digits and two letters, scaled.
  void Glyph(const char* rows[], int cols, int nrows, int x, int y, int scale, uint32_t c) {
    for (int r = 0; r < nrows; ++r)
      for (int k = 0; k < cols; ++k)
        if (rows[r][k] == '#') Fill(x + k * scale, y + r * scale, x + (k + 1) * scale, y + (r + 1) * scale, c);
  }
};

const char* kDigits[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"}, {"###", "..#", "###", "#..", "###"},
    {"###", "..#", "###", "..#", "###"}, {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", ".#.", ".#.", ".#."}, {"###", "#.#", "###", "#.#", "###"},
    {"###", "#.#", "###", "..#", "###"}};
const char* kK[7] = {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"};
const char* kX[7] = {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"};

constexpr uint32_t kRed = 0xFF2020, kGreen = 0x20E020, kBlue = 0x2040FF, kYellow = 0xFFE020, kWhite = 0xFFFFFF;

void CornerMarks(Picture& p, int s) {
  p.Fill(0, 0, s, s, kRed);
  p.Fill(p.w - s, 0, p.w, s, kGreen);
  p.Fill(p.w - s, p.h - s, p.w, p.h, kBlue);
  p.Fill(0, p.h - s, s, p.h, kYellow);
}

bool WriteBmp(const std::string& path, const Picture& p) {
  return stbi_write_bmp(path.c_str(), p.w, p.h, 3, p.rgb.data()) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "Data";
  bool ok = true;

  // KX.bmp: the letters on navy, an upward arrow, corner marks. Rotation and
  // placement show at once.
  {
    Picture p(64, 64);
    p.Fill(0, 0, 64, 64, 0x182860);
    p.Frame(0, 0, 64, 64, 2, kWhite);
    p.Glyph(kK, 5, 7, 8, 24, 4, kWhite);
    p.Glyph(kX, 5, 7, 36, 24, 4, 0xFFA040);
    for (int i = 0; i < 6; ++i) p.Fill(32 - i, 6 + i, 32 + i + 1, 7 + i, kWhite);   // arrow head: up
    p.Fill(30, 12, 34, 20, kWhite);
    CornerMarks(p, 8);
    ok &= WriteBmp(dir + "/KX.bmp", p);
  }

  // box.bmp: a white crate face with red braces and a dark frame. A tint
  // shows on the white; the cyan tint turns the red braces black.
  {
    Picture p(64, 64);
    p.Fill(0, 0, 64, 64, kWhite);
    p.Frame(0, 0, 64, 64, 6, 0x603010);
    for (int i = 6; i < 58; ++i) {
      for (int k = -2; k <= 2; ++k) {
        p.Set(i + k, i, kRed);
        p.Set(63 - i + k, i, kRed);
      }
    }
    p.Fill(0, 0, 10, 10, kGreen);   // orientation: top left
    ok &= WriteBmp(dir + "/box.bmp", p);
  }

  // tex.jpg: eight-pixel stripes numbered by their x (in eights) along the
  // top half, which the sample scrolls through; a checker below, which the
  // bent square shows bending. Corner marks as everywhere.
  {
    Picture p(128, 64);
    for (int x = 0; x < 128; ++x) {
      const int band = x / 8;
      const uint32_t hue[4] = {0xE04040, 0x40B040, 0x4060E0, 0xD0A020};
      for (int y = 0; y < 32; ++y) p.Set(x, y, hue[band % 4]);
    }
    for (int band = 0; band < 16; ++band) p.Glyph(kDigits[band % 10], 3, 5, band * 8 + 3, 3, 1, kWhite);
    for (int x = 0; x < 128; x += 8) p.Fill(x, 24, x + 1, 32, kWhite);   // tick at every stripe's left edge
    for (int y = 32; y < 64; ++y)
      for (int x = 0; x < 128; ++x) p.Set(x, y, ((x / 8) + (y / 8)) % 2 ? 0xF0F0F0 : 0x303030);
    CornerMarks(p, 6);
    ok &= stbi_write_jpg((dir + "/tex.jpg").c_str(), p.w, p.h, 3, p.rgb.data(), 95) != 0;
  }

  // System/tex_null.bmp: plain white, so that modulating with it leaves the
  // vertex colour as it is.
  {
    Picture p(16, 16);
    p.Fill(0, 0, 16, 16, kWhite);
    ok &= WriteBmp(dir + "/System/tex_null.bmp", p);
  }

  // System/shadow2d.png: a soft round blob, darkest in the middle and fading
  // to clear at the rim. Its colour is a very dark grey, never pure black:
  // the library loads it with the colour key 0xFF000000, which would turn
  // every opaque black texel clear.
  {
    const int n = 64;
    std::vector<uint8_t> rgba(size_t(n) * n * 4);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double dx = (x + 0.5 - n / 2.0) / (n / 2.0), dy = (y + 0.5 - n / 2.0) / (n / 2.0);
        const double r = std::sqrt(dx * dx + dy * dy);
        double a = r >= 1.0 ? 0.0 : 1.0 - r * r;   // smooth to zero at the rim
        a = a * a * (3.0 - 2.0 * a);
        uint8_t* t = &rgba[(size_t(y) * n + size_t(x)) * 4];
        t[0] = 24;
        t[1] = 24;
        t[2] = 32;
        t[3] = uint8_t(std::lround(a * 200.0));
      }
    ok &= stbi_write_png((dir + "/System/shadow2d.png").c_str(), n, n, 4, rgba.data(), n * 4) != 0;
  }

  // System/Toon.JPG: the toon ramp, three flat bands across u from shadow
  // to light. Light enough that modulating a texture by it keeps the texture
  // readable; the steps are wide, so JPEG blurs only their edges.
  {
    Picture p(64, 64);
    for (int x = 0; x < 64; ++x) {
      const uint32_t v = x < 20 ? 0x9A9AA8 : x < 44 ? 0xD0D0D8 : 0xFFFFFF;
      for (int y = 0; y < 64; ++y) p.Set(x, y, v);
    }
    ok &= stbi_write_jpg((dir + "/System/Toon.JPG").c_str(), p.w, p.h, 3, p.rgb.data(), 95) != 0;
  }

  if (!ok) std::fprintf(stderr, "make_sample_pictures: could not write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
