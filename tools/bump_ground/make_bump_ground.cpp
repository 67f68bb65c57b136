// Makes the bump-mapped ground of shader mode into a Data folder:
//   BumpGround/BumpGround.jpg        256 x 256 paving stones (the picture)
//   BumpGround/BumpGroundNormal.tga  256 x 256 normal map of the same stones
//   BumpGround/BumpGround.x          a flat 200 x 200 ground, 8 x 8 squares, uv tiled 4 times
// The stones are raised blocks with bevelled edges separated by mortar, so
// the normal map has slopes on all four sides of every stone and a moving
// light visibly lights one side and darkens the other.
//
// Build and run from the source tree:
//   g++ -std=c++20 -O2 -I/usr/include/stb tools/bump_ground/make_bump_ground.cpp -o /tmp/mkground
//   /tmp/mkground Data
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int N = 256;        // picture size
constexpr int Stone = 64;     // stones per side: 4
constexpr int Mortar = 4;     // mortar width in pixels
constexpr int Bevel = 8;      // width of the sloped border of a stone

// Height 0..1 of the paving at a pixel: 0 in the mortar, rising over the
// bevel to 1 on the stone's top. Every other row is shifted half a stone.
float Height(int x, int y) {
  x = (x % N + N) % N;
  y = (y % N + N) % N;
  const int row = y / Stone;
  const int sx = (x + (row % 2) * Stone / 2) % Stone, sy = y % Stone;
  const int edge = std::min({sx, sy, Stone - 1 - sx, Stone - 1 - sy});
  if (edge < Mortar) return 0.0f;
  return std::min(1.0f, float(edge - Mortar + 1) / float(Bevel));
}

// A per-stone shade so the stones are told apart.
float StoneShade(int x, int y) {
  const int row = y / Stone;
  const int col = ((x + (row % 2) * Stone / 2) % N) / Stone;
  const unsigned h = unsigned(row * 7 + col * 13) * 2654435761u;
  return 0.8f + 0.2f * float((h >> 24) & 0xff) / 255.0f;
}

bool WritePictures(const std::string& folder) {
  std::vector<uint8_t> picture(size_t(N) * N * 3), normals(size_t(N) * N * 3);
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      uint8_t* p = &picture[(size_t(y) * N + size_t(x)) * 3];
      const float h = Height(x, y);
      if (h == 0.0f) {
        p[0] = 90, p[1] = 86, p[2] = 80;   // mortar
      } else {
        const float s = StoneShade(x, y) * (0.85f + 0.15f * h);
        // A little grain so the picture is not flat.
        const float grain = 0.06f * float(((x * 73856093) ^ (y * 19349663)) & 0xff) / 255.0f;
        p[0] = uint8_t(std::min(255.0f, (168.0f + 60.0f * grain) * s));
        p[1] = uint8_t(std::min(255.0f, (150.0f + 50.0f * grain) * s));
        p[2] = uint8_t(std::min(255.0f, (120.0f + 40.0f * grain) * s));
      }
      // Tangent space: x along u (right), y along v (down the picture), z out of the ground.
      const float strength = 4.0f;
      const float dx = (Height(x + 1, y) - Height(x - 1, y)) * strength;
      const float dy = (Height(x, y + 1) - Height(x, y - 1)) * strength;
      float nx = -dx, ny = -dy, nz = 1.0f;
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= len, ny /= len, nz /= len;
      uint8_t* n = &normals[(size_t(y) * N + size_t(x)) * 3];
      n[0] = uint8_t(std::lround((nx * 0.5f + 0.5f) * 255.0f));
      n[1] = uint8_t(std::lround((ny * 0.5f + 0.5f) * 255.0f));
      n[2] = uint8_t(std::lround((nz * 0.5f + 0.5f) * 255.0f));
    }
  }
  return stbi_write_jpg((folder + "/BumpGround.jpg").c_str(), N, N, 3, picture.data(), 92) &&
         stbi_write_tga((folder + "/BumpGroundNormal.tga").c_str(), N, N, 3, normals.data());
}

bool WriteGround(const std::string& path) {
  constexpr int Cells = 8;
  constexpr float Size = 200.0f, Tiles = 4.0f;
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "xof 0303txt 0032\n\n");
  std::fprintf(f, "Material Ground {\n  1.000000;1.000000;1.000000;1.000000;;\n  0.000000;\n"
                  "  0.000000;0.000000;0.000000;;\n  0.000000;0.000000;0.000000;;\n}\n\n");
  std::fprintf(f, "Frame Root {\n  FrameTransformMatrix {\n    1.0,0.0,0.0,0.0,\n    0.0,1.0,0.0,0.0,\n"
                  "    0.0,0.0,1.0,0.0,\n    0.0,0.0,0.0,1.0;;\n  }\n  Mesh Ground {\n");
  const int nv = (Cells + 1) * (Cells + 1), nf = Cells * Cells * 2;
  std::fprintf(f, "    %d;\n", nv);
  for (int j = 0; j <= Cells; ++j)
    for (int i = 0; i <= Cells; ++i) {
      const float x = -Size / 2 + Size * float(i) / Cells, z = -Size / 2 + Size * float(j) / Cells;
      std::fprintf(f, "    %.4f;0.0;%.4f;%s\n", x, z, (j == Cells && i == Cells) ? ";" : ",");
    }
  std::fprintf(f, "    %d;\n", nf);
  auto at = [](int i, int j) { return j * (Cells + 1) + i; };
  int written = 0;
  for (int j = 0; j < Cells; ++j)
    for (int i = 0; i < Cells; ++i) {
      // Clockwise seen from above (+y), Direct3D's front faces.
      const int a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
      ++written;
      std::fprintf(f, "    3;%d,%d,%d;,\n", a, b, c);
      ++written;
      std::fprintf(f, "    3;%d,%d,%d;%s\n", a, c, d, written == nf ? ";" : ",");
    }
  std::fprintf(f, "    MeshMaterialList {\n      1;\n      %d;\n", nf);
  for (int k = 0; k < nf; ++k) std::fprintf(f, "      0%s\n", k + 1 == nf ? ";;" : ",");
  std::fprintf(f, "      {Ground}\n    }\n");
  std::fprintf(f, "    MeshNormals {\n      1;\n      0.0;1.0;0.0;;\n      %d;\n", nf);
  for (int k = 0; k < nf; ++k) std::fprintf(f, "      3;0,0,0;%s\n", k + 1 == nf ? ";" : ",");
  std::fprintf(f, "    }\n    MeshTextureCoords {\n      %d;\n", nv);
  for (int j = 0; j <= Cells; ++j)
    for (int i = 0; i <= Cells; ++i)
      std::fprintf(f, "      %.4f;%.4f;%s\n", Tiles * float(i) / Cells, Tiles * float(Cells - j) / Cells,
                   (j == Cells && i == Cells) ? ";" : ",");
  std::fprintf(f, "    }\n  }\n}\n");
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/BumpGround";
  std::filesystem::create_directories(folder);
  if (!WritePictures(folder) || !WriteGround(folder + "/BumpGround.x")) {
    std::fprintf(stderr, "could not write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
