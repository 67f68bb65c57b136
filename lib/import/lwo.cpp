// LightWave objects of the LWOB kind (.lwo): an IFF "FORM" of type "LWOB",
// big-endian throughout. The reader takes the points (PNTS), the surface
// names (SRFS), the polygons (POLS) and each surface's colour (the COLR
// sub-chunk of SURF); every other chunk is skipped by its size.
//
// The model gets the points scaled by 10, one material per surface (its
// diffuse colour is the surface colour, grey 128 when the surface has
// none), one colour entry per polygon, and the polygons. A polygon's
// material is the last material of the same colour, so surfaces that share
// a colour share a material.
//
// What the file is held to (a file that fails any of these reads nothing):
//  - each chunk is read inside its own size, and the next chunk starts
//    right after it whatever the handler read;
//  - at most 256 surfaces (the model's material table);
//  - every polygon fits its chunk, names existing points and a surface from
//    1 to the surface count.
// Point indices and corner counts are unsigned 16-bit numbers (a file may
// have up to 65536 points); a negative surface number marks a polygon that
// is followed by detail polygons: their count is skipped and they are read
// as the polygons they are. A polygon of more than four corners becomes
// triangles cut by ear clipping (the record holds four corners), one of no
// corners is dropped.
//
// No material field is set beyond the diffuse colour. The model has no
// normals, textures or texture coordinates of its own; it gets the one uv
// (0, 0) that every corner's uv index names.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "binary_reader.h"
#include "import/import.h"

using namespace KX_Lib;

namespace {

struct LWO_SURFACE {
  bool colorSet = false;
  std::string name;
  float r = 0, g = 0, b = 0;
};

struct LwoPolygon {
  uint16_t corners = 0;
  uint16_t points[4] = {0, 0, 0, 0};
  int surface = 0;   // counted from 1
};

// A zero-terminated name padded to an even length, read inside the chunk;
// the chunk's end also ends a name.
std::string ReadName(BinaryReader& r) {
  std::string name;
  size_t length = 0;
  while (!r.at_end()) {
    uint8_t c = r.u8();
    ++length;
    if (c == 0) break;
    name += char(c);
  }
  if (length % 2 == 1 && !r.at_end()) r.u8();
  return name;
}

bool ReadPolygons(BinaryReader& r, const std::vector<Float3>& pts, std::vector<LwoPolygon>& out) {
  const size_t pointCount = pts.size();
  while (r.remaining() >= 2) {
    const uint16_t n = r.u16be();
    if (size_t(n) * 2 + 2 > r.remaining()) return false;   // runs past the chunk
    std::vector<uint16_t> points(n);
    for (uint16_t& p : points) {
      p = r.u16be();
      if (p >= pointCount) return false;
    }
    int surface = int16_t(r.u16be());
    if (surface < 0) {
      surface = -surface;
      if (r.remaining() < 2) return false;
      r.u16be();   // the number of detail polygons that follow
    }
    if (surface == 0) return false;
    if (n == 0) continue;
    // Up to four corners fit one record polygon (a concave quad starts at
    // its reflex corner, so the renderer's fan stays inside it); more are
    // cut into triangles by ear clipping in the polygon's plane.
    LwoPolygon p;
    p.surface = surface;
    if (n <= 3) {
      p.corners = n;
      for (int k = 0; k < n; ++k) p.points[k] = points[size_t(k)];
      out.push_back(p);
      continue;
    }
    if (n == 4) {
      const Float3 q[4] = {pts[points[0]], pts[points[1]], pts[points[2]], pts[points[3]]};
      const int f = kx_import::QuadFanStart(q);
      p.corners = 4;
      for (int k = 0; k < 4; ++k) p.points[k] = points[size_t((f + k) % 4)];
      out.push_back(p);
      continue;
    }
    std::vector<Float3> ring(n);
    for (size_t k = 0; k < n; ++k) ring[k] = pts[points[k]];
    p.corners = 3;
    for (const std::array<int, 3>& t : kx_import::Triangulate(ring)) {
      for (int k = 0; k < 3; ++k) p.points[k] = points[size_t(t[size_t(k)])];
      out.push_back(p);
    }
  }
  return true;   // an odd byte at the end holds no value
}

}  // namespace

namespace KX_Lib {

bool LWO_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size) {
  BinaryReader r(data, size);
  uint8_t head[12];
  if (!r.bytes(head, 12) || head[0] != 'F' || std::memcmp(head + 8, "LWOB", 4) != 0) return false;
  const uint32_t formSize = Be32(head + 4);
  int64_t left = int64_t(formSize) - 4;

  std::vector<Float3> points;
  std::vector<LWO_SURFACE> surfaces;
  std::vector<LwoPolygon> polygons;
  bool havePoints = false, haveSurfaces = false, havePolygons = false;
  size_t nextTarget = 0;   // where a SURF chunk whose name is unknown goes
  // POLS may come before PNTS in a file; polygons are checked once all
  // chunks are read.
  std::vector<std::pair<size_t, size_t>> polygonChunks;

  while (left > 0 && r.remaining() >= 8) {
    char id[4];
    r.bytes(id, 4);
    const uint32_t chunkSize = r.u32be();
    left -= int64_t(chunkSize) + 8;
    const size_t start = r.pos();
    const size_t length = std::min<size_t>(chunkSize, r.remaining());
    const bool whole = length == chunkSize;
    BinaryReader chunk(data + start, length);
    if (std::memcmp(id, "PNTS", 4) == 0) {
      if (!whole) return false;
      points.resize(length / 12);
      for (Float3& p : points) p = {chunk.f32be(), chunk.f32be(), chunk.f32be()};
      havePoints = true;
    } else if (std::memcmp(id, "SRFS", 4) == 0) {
      if (!whole) return false;
      surfaces.clear();
      while (!chunk.at_end()) {
        if (surfaces.size() == size_t(MODEL3_MAX_MATERIALS)) return false;
        LWO_SURFACE s;
        s.name = ReadName(chunk);
        surfaces.push_back(std::move(s));
      }
      haveSurfaces = true;
    } else if (std::memcmp(id, "POLS", 4) == 0) {
      if (!whole) return false;
      polygonChunks.assign(1, {start, length});
      havePolygons = true;
    } else if (std::memcmp(id, "SURF", 4) == 0) {
      const std::string name = ReadName(chunk);
      size_t target = nextTarget;
      for (size_t i = 0; i < surfaces.size(); ++i)
        if (surfaces[i].name == name) {
          target = i;
          break;
        }
      while (chunk.remaining() >= 6) {
        char sub[4];
        chunk.bytes(sub, 4);
        const uint16_t subSize = chunk.u16be();
        const size_t subStart = chunk.pos();
        if (std::memcmp(sub, "COLR", 4) == 0 && subSize >= 3 && chunk.remaining() >= 3 && target < surfaces.size()) {
          LWO_SURFACE& s = surfaces[target];
          s.r = chunk.u8();
          s.g = chunk.u8();
          s.b = chunk.u8();
          s.colorSet = true;
        }
        if (!chunk.seek(subStart + subSize)) break;
      }
      nextTarget = target + 1;
    }
    if (!r.skip(chunkSize)) break;   // the file ends inside the chunk
  }
  if (!havePoints || !haveSurfaces || !havePolygons) return false;

  for (auto [start, length] : polygonChunks) {
    BinaryReader chunk(data + start, length);
    if (!ReadPolygons(chunk, points, polygons)) return false;
  }
  for (const LwoPolygon& p : polygons)
    if (size_t(p.surface) > surfaces.size()) return false;

  for (LWO_SURFACE& s : surfaces)
    if (!s.colorSet) s.r = s.g = s.b = 128;
  std::vector<MODEL3_MATERIAL> materials(surfaces.size());
  for (size_t j = 0; j < surfaces.size(); ++j) {
    materials[j].diffuse[0] = surfaces[j].r;
    materials[j].diffuse[1] = surfaces[j].g;
    materials[j].diffuse[2] = surfaces[j].b;
    materials[j].diffuse[3] = 255;
  }

  std::vector<MODEL3_POLYGON> result(polygons.size());
  std::vector<Float4> colors(polygons.size());
  for (size_t k = 0; k < polygons.size(); ++k) {
    const LwoPolygon& src = polygons[k];
    const LWO_SURFACE& s = surfaces[size_t(src.surface - 1)];
    colors[k] = {s.r, s.g, s.b, 255};
    MODEL3_POLYGON& p = result[k];
    p.cornerCount = uint8_t(src.corners);
    for (int c = 0; c < src.corners; ++c) {
      p.corners[c].position = src.points[c];
      p.corners[c].color = int32_t(k);
    }
    for (size_t j = 0; j < materials.size(); ++j)
      if (materials[j].diffuse[0] == s.r && materials[j].diffuse[1] == s.g && materials[j].diffuse[2] == s.b)
        p.material = int32_t(j);
  }

  out.positions.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i)
    out.positions[i] = {points[i][0] * 10.0f, points[i][1] * 10.0f, points[i][2] * 10.0f};
  out.normals.clear();
  out.colors = std::move(colors);
  out.uvs.assign(1, Float2{0, 0});
  out.skin.assign(out.positions.size(), SKIN_BIND{});
  out.polygons = std::move(result);
  out.materials = std::move(materials);
  out.textures.assign(1, MODEL3_TEXTURE{});
  for (float& c : out.color) c = 255.0f;
  return true;
}

int LWO_Load(int handle, const char* path, const std::vector<uint8_t>& bytes) {
  return kx_import::LoadWith(handle, path, bytes, &LWO_Parse);
}

}  // namespace KX_Lib
