// A textured cube written in every model format the library reads, each in
// that format's own axes, so that every reader hands the renderer the same
// cube: half-size 2.5 around the origin, faces clockwise seen from outside,
// and a picture whose quarters are red (top left), green (top right), blue
// (bottom left) and yellow (bottom right) on every face seen from outside
// with its top up (formats without texture coordinates get colours instead).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "import/builders.h"
#include "kx.h"
#include "model/kxo.h"

namespace cube {

constexpr float S = 2.5f;

struct Face {
  std::array<Float3, 4> p;   // top left, top right, bottom right, bottom left seen from outside
  Float3 n;
};

inline std::vector<Face> Faces() {
  return {
      {{{{-S, S, -S}, {S, S, -S}, {S, -S, -S}, {-S, -S, -S}}}, {0, 0, -1}},   // front (towards the default eye)
      {{{{S, S, S}, {-S, S, S}, {-S, -S, S}, {S, -S, S}}}, {0, 0, 1}},        // back
      {{{{-S, S, S}, {-S, S, -S}, {-S, -S, -S}, {-S, -S, S}}}, {-1, 0, 0}},   // left
      {{{{S, S, -S}, {S, S, S}, {S, -S, S}, {S, -S, -S}}}, {1, 0, 0}},        // right
      {{{{-S, S, S}, {S, S, S}, {S, S, -S}, {-S, S, -S}}}, {0, 1, 0}},        // top
      {{{{-S, -S, -S}, {S, -S, -S}, {S, -S, S}, {-S, -S, S}}}, {0, -1, 0}},   // bottom
  };
}

inline const Float2 kUv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// 64 x 64, 24-bit, four coloured quarters.
inline std::string Bmp() {
  const int w = 64, h = 64, row = w * 3;
  std::string s;
  auto u16 = [&](uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [&](uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
  s += "BM";
  u32(uint32_t(54 + row * h));
  u32(0);
  u32(54);
  u32(40);
  u32(uint32_t(w));
  u32(uint32_t(h));
  u16(1);
  u16(24);
  u32(0);
  u32(uint32_t(row * h));
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (int y = h - 1; y >= 0; --y)   // bottom row first
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2, bottom = y >= h / 2;
      uint8_t r = 0, g = 0, b = 0;
      if (!right && !bottom) r = 255;
      else if (right && !bottom) g = 255;
      else if (!right && bottom) b = 255;
      else r = g = 255;
      s += char(b);
      s += char(g);
      s += char(r);
    }
  return s;
}

inline MODEL3_DATA Kxp() {
  MODEL3_DATA m;
  m.materials.assign(1, MODEL3_MATERIAL{});
  m.materials[0].textureSlot = 1;
  m.materials[0].textureOn = 1;
  m.textures.resize(2);
  m.textures[1].use = 1;
  std::snprintf(m.textures[1].file, sizeof m.textures[1].file, "tex.bmp");
  m.colors = {Float4{255, 255, 255, 255}};
  for (const Face& f : Faces()) {
    MODEL3_POLYGON p;
    p.cornerCount = 4;
    p.material = 0;
    std::copy(f.n.begin(), f.n.end(), p.normal);
    for (int k = 0; k < 4; ++k) {
      p.corners[k].position = int32_t(m.positions.size());
      p.corners[k].normal = int32_t(m.normals.size());
      p.corners[k].uv = int32_t(m.uvs.size());
      p.corners[k].color = 0;
      m.positions.push_back(f.p[size_t(k)]);
      m.normals.push_back(f.n);
      m.uvs.push_back(kUv[k]);
      m.skin.push_back(SKIN_BIND{});
    }
    m.polygons.push_back(p);
  }
  Model3_SubMeshBuild(m, 65000);
  Model3_BoundsData(m);
  return m;
}

inline std::string X() {
  std::string s = "xof 0303txt 0032\n";
  s += "Material Skin {\n 1.0;1.0;1.0;1.0;;\n 10.0;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n TextureFilename { \"tex.bmp\"; }\n}\n";
  s += "Mesh Cube {\n 24;\n";
  std::vector<Face> faces = Faces();
  char b[128];
  for (size_t i = 0; i < faces.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      const Float3& p = faces[i].p[size_t(k)];
      std::snprintf(b, sizeof b, " %g;%g;%g;%s\n", p[0], p[1], p[2], i == 5 && k == 3 ? ";" : ",");
      s += b;
    }
  s += " 6;\n";
  for (int i = 0; i < 6; ++i) {
    std::snprintf(b, sizeof b, " 4;%d,%d,%d,%d;%s\n", 4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3, i == 5 ? ";" : ",");
    s += b;
  }
  s += " MeshNormals {\n  6;\n";
  for (size_t i = 0; i < faces.size(); ++i) {
    std::snprintf(b, sizeof b, "  %g;%g;%g;%s\n", faces[i].n[0], faces[i].n[1], faces[i].n[2], i == 5 ? ";" : ",");
    s += b;
  }
  s += "  6;\n";
  for (int i = 0; i < 6; ++i) {
    std::snprintf(b, sizeof b, "  4;%d,%d,%d,%d;%s\n", i, i, i, i, i == 5 ? ";" : ",");
    s += b;
  }
  s += " }\n MeshTextureCoords {\n  24;\n";
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) {
      std::snprintf(b, sizeof b, "  %g;%g;%s\n", kUv[k][0], kUv[k][1], i == 5 && k == 3 ? ";" : ",");
      s += b;
    }
  s += " }\n MeshMaterialList {\n  1;\n  6;\n  0,0,0,0,0,0;\n  {Skin}\n }\n}\n";
  return s;
}

// Metasequoia: x and y as they are, z towards the viewer, ten times the size.
inline std::string Mqo() {
  std::string s = "Metasequoia Document\nFormat Text Ver 1.0\n";
  s += "Material 1 {\n\"skin\" col(1 1 1 1) tex(\"C:\\art\\tex.bmp\")\n}\n";
  s += "Object \"cube\" {\nvertex 24 {\n";
  char b[160];
  for (const Face& f : Faces())
    for (const Float3& p : f.p) {
      std::snprintf(b, sizeof b, "%g %g %g\n", p[0] * 10, p[1] * 10, -p[2] * 10);
      s += b;
    }
  s += "}\nface 6 {\n";
  for (int i = 0; i < 6; ++i) {
    std::snprintf(b, sizeof b, "4 V(%d %d %d %d) M(0) UV(0 0 1 0 1 1 0 1)\n", 4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3);
    s += b;
  }
  s += "}\n}\nEof\n";
  return s;
}

// LightWave: a tenth of the size, one surface colour per face, no texture
// coordinates.
inline std::string Lwo() {
  ::Lwo l;
  Be pts;
  for (const Face& f : Faces())
    for (const Float3& p : f.p) pts.f32(p[0] / 10).f32(p[1] / 10).f32(p[2] / 10);
  l.chunk("PNTS", pts.s);
  l.srfs({"a", "b", "c"});
  Be pols;
  for (int i = 0; i < 6; ++i) {
    pols.u16(4);
    for (int k = 0; k < 4; ++k) pols.u16(uint16_t(4 * i + k));
    pols.u16(uint16_t(1 + i / 2));
  }
  l.chunk("POLS", pols.s);
  l.surf("a", 230, 60, 60).surf("b", 60, 200, 60).surf("c", 70, 90, 230);
  return l.bytes();
}

inline std::string Dxf() {
  std::string s = "0\nSECTION\n2\nENTITIES\n";
  char b[64];
  for (const Face& f : Faces()) {
    s += "0\n3DFACE\n8\n0\n";
    for (int k = 0; k < 4; ++k)
      for (int a = 0; a < 3; ++a) {
        std::snprintf(b, sizeof b, "%d\n%g\n", 10 * (a + 1) + k, f.p[size_t(k)][size_t(a)]);
        s += b;
      }
  }
  s += "0\nENDSEC\n0\nEOF\n";
  return s;
}

// ROK: y down, a tenth of the size; faces name their edges.
inline std::string Rok() {
  ::Rok r;
  int point = 1, edge = 1, face = 1;
  for (const Face& f : Faces()) {
    const int first = point;
    for (const Float3& p : f.p) r.point(point++, p[0] / 10, -p[1] / 10, p[2] / 10);
    const int e = edge;
    for (int k = 0; k < 4; ++k) r.edge(first + k, first + (k + 1) % 4);
    edge += 4;
    r.face(1 + (face - 1) % 3, face, {e, e + 1, e + 2, e + 3});
    ++face;
  }
  r.palette.clear();
  r.palette.push_back({"200", "40", "40", "200", "40", "40", "0"});
  r.palette.push_back({"40", "180", "40", "40", "180", "40", "0"});
  r.palette.push_back({"50", "60", "210", "50", "60", "210", "0"});
  for (int i = 3; i < 13; ++i) r.palette.push_back({"128", "128", "128", "128", "128", "128", "0"});
  return r.bytes();
}

// MX: y down and z towards the viewer; uvs in pixels of a 256-pixel picture.
inline std::string Mx() {
  std::vector<MxFace> faces;
  for (const Face& f : Faces()) {
    MxFace m;
    for (int k = 0; k < 4; ++k) {
      const Float3& p = f.p[size_t(k)];
      m.position[k] = {p[0], -p[1], -p[2]};
      m.normal[k] = {f.n[0], -f.n[1], -f.n[2]};
      m.uv[k] = {kUv[k][0] * 256, kUv[k][1] * 256};
    }
    m.color = 0xFFFFFFFFu;
    m.texture = 0;
    m.material = 0;
    faces.push_back(m);
  }
  return ::Mx(faces, {"tex"});
}

// Every format into `dir`; returns the file names written.
inline std::vector<std::string> WriteAll(const std::string& dir) {
  Write(dir + "/tex.bmp", Bmp());
  std::vector<uint8_t> kxp = KXP_Serialize(Kxp());
  Write(dir + "/cube.kxp", std::string(kxp.begin(), kxp.end()));
  Write(dir + "/cube.x", X());
  Write(dir + "/cube.mqo", Mqo());
  Write(dir + "/cube.lwo", Lwo());
  Write(dir + "/cube.dxf", Dxf());
  Write(dir + "/cube.rok", Rok());
  Write(dir + "/cube.mx", Mx());
  {
    KXO_OBJECT o;
    o.partCount = 2;
    std::snprintf(o.parts[1].file, sizeof o.parts[1].file, "cube.kxp");
    bool used[KXO_MAX_PARTS] = {};
    used[1] = true;
    std::vector<uint8_t> bytes = KXO_Serialize(o, used);
    Write(dir + "/cube.kxo", std::string(bytes.begin(), bytes.end()));
  }
  return {"cube.kxp", "cube.x", "cube.mqo", "cube.lwo", "cube.dxf", "cube.rok", "cube.mx", "cube.kxo"};
}

}  // namespace cube
