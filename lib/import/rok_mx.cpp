// ROK and MX models.
//
// ROK is a line-based text format: points, edges (pairs of points), faces
// that name their three or four edges, and a palette of 13 colours. All
// numbers in it count from 1. Lines end at CR, LF, CR LF or LF CR and only
// their first 19 characters count. A face gets four positions and colours
// of its own; a triangle leaves its fourth pair zero. Every check of the
// file is made before anything is stored, and any failure reads nothing:
//  - point numbers run 1, 2, 3, ... with at least one point;
//  - an edge names points from 1 to the point count;
//  - a face has 3 or 4 corners, a palette entry from 0 (the built-in grey)
//    to 13, the next face number, and edges from 1 to the edge count;
//  - the palette section declares 13 entries and has exactly 13.
// Material fields: `drawType` of material 0 (the first i32 after the diffuse
// colour) = 3, flat-shaded solid, and `specularOn` (the seventh i32 after
// the diffuse colour, counting the i32 fields only) = 1. The palette lives
// in the colour array only, so the model takes its colours from there
// (`colorSource` = 1); with the material's white the palette would never
// show.
//
// MX is binary: a 32-byte header with the byte sizes of three blocks, then
// block A (not used), the face block (168-byte records with four corners
// of position, normal and uv, a packed colour, a texture and a material
// index) and the texture-name block (16-byte names without extension, a
// ".bmp" file each). The blocks are found by their sizes, so the name block
// is found whatever the number of faces; at most 2000 faces are kept.
// Names fill texture slots by their place (name i in slot i + 1), which is
// the slot a face's texture index + 1 names; an empty name leaves its slot
// unused. A face's material or texture index outside the tables is 0 (the
// first material, no texture). Short blocks leave what is missing of a face
// zero; faces that are not in the file at all are not made.
// Material fields: `textureOn` (the texture flag) = 1 and `importByte` (the
// byte after the diffuse colour and draw type) = 10 for every material, as
// the .x and Metasequoia readers mark theirs.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "binary_reader.h"
#include "import/import.h"

using namespace KX_Lib;
using kx_import::LineReader;
using kx_import::ParseFloat;
using kx_import::ParseInt;

namespace {

constexpr int kPaletteEntries = 13;

std::string_view Trim(std::string_view s) {
  s = kx_import::TrimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

class RokLines {
 public:
  RokLines(const uint8_t* data, size_t size) : lr_(data, size, 19) {}
  bool Next(std::string_view& line) {
    if (!lr_.Next(line)) return false;
    line = Trim(line);
    return true;
  }
  bool Int(int32_t& v) {
    std::string_view line;
    if (!Next(line)) return false;
    v = ParseInt(line);
    return true;
  }
  bool Float(float& v) {
    std::string_view line;
    if (!Next(line)) return false;
    v = ParseFloat(line);
    return true;
  }
  bool SkipTo(std::string_view word) {
    std::string_view line;
    while (Next(line))
      if (line == word) return true;
    return false;
  }

 private:
  LineReader lr_;
};

struct RokEdge {
  int32_t a = 0, b = 0;
};

struct RokFace {
  int32_t corners = 0;
  int32_t palette = 0;
  int32_t edges[4] = {0, 0, 0, 0};
};

// The corner that an edge adds after `previous`: its other end when it
// starts there, else its start.
int32_t NextCorner(const RokEdge& e, int32_t previous) { return e.a == previous ? e.b : e.a; }

}  // namespace

namespace KX_Lib {

bool ROK_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size) {
  RokLines in(data, size);
  std::string_view line;

  if (!in.SkipTo("POINT")) return false;
  std::vector<Float3> points;
  for (;;) {
    if (!in.Next(line)) return false;
    if (line == "LINE0") break;
    if (ParseInt(line) != int64_t(points.size()) + 1) return false;
    for (int i = 0; i < 4; ++i)
      if (!in.Next(line)) return false;
    float x, y, z;
    if (!in.Float(x) || !in.Float(y) || !in.Float(z)) return false;
    points.push_back(Float3{x, -y, z});
  }
  if (points.empty()) return false;
  const int32_t pointCount = int32_t(std::min<size_t>(points.size(), INT32_MAX));

  std::vector<RokEdge> edges;
  for (;;) {
    if (!in.Next(line)) return false;
    if (line == "FACE0") break;
    RokEdge e;
    e.a = ParseInt(line);
    int32_t unused;
    if (!in.Int(e.b) || !in.Int(unused) || !in.Int(unused)) return false;
    if (e.a < 1 || e.a > pointCount || e.b < 1 || e.b > pointCount) return false;
    edges.push_back(e);
  }
  const int32_t edgeCount = int32_t(std::min<size_t>(edges.size(), INT32_MAX));

  std::vector<RokFace> faces;
  for (;;) {
    if (!in.Next(line)) return false;
    if (line == "END00") break;
    RokFace f;
    f.corners = ParseInt(line);
    if (f.corners != 3 && f.corners != 4) return false;
    int32_t number;
    if (!in.Int(f.palette) || !in.Int(number)) return false;
    if (f.palette < 0 || f.palette > kPaletteEntries) return false;
    if (number != int64_t(faces.size()) + 1) return false;
    for (int k = 0; k < f.corners; ++k) {
      if (!in.Int(f.edges[k])) return false;
      if (f.edges[k] < 1 || f.edges[k] > edgeCount) return false;
    }
    faces.push_back(f);
  }

  if (!in.SkipTo("PALC0")) return false;
  int32_t declared;
  if (!in.Int(declared) || declared != kPaletteEntries) return false;
  if (!in.Next(line)) return false;
  // Entry 0 is the built-in grey; the file's entries are 1 to 13.
  std::array<std::array<int32_t, 6>, kPaletteEntries + 1> palette{};
  palette[0] = {128, 128, 128, 128, 128, 128};
  int entries = 0;
  for (;;) {
    if (!in.Next(line)) return false;
    if (line == "ENDP0") break;
    if (entries == kPaletteEntries) return false;
    std::array<int32_t, 7> v{};
    v[0] = ParseInt(line);
    for (int i = 1; i < 7; ++i)
      if (!in.Int(v[size_t(i)])) return false;
    ++entries;
    std::copy(v.begin(), v.begin() + 6, palette[size_t(entries)].begin());
  }
  if (entries != kPaletteEntries) return false;
  std::array<Float4, kPaletteEntries + 1> colours;
  for (size_t i = 0; i < colours.size(); ++i) {
    const auto& e = palette[i];
    // Two shades of each channel, each 0-255, averaged.
    colours[i] = {float((int64_t(e[0]) + e[3]) / 510.0 * 255.0), float((int64_t(e[1]) + e[4]) / 510.0 * 255.0),
                  float((int64_t(e[2]) + e[5]) / 510.0 * 255.0), 255.0f};
  }

  std::vector<Float3> positions(faces.size() * 4, Float3{0, 0, 0});
  std::vector<Float4> colors(faces.size() * 4, Float4{0, 0, 0, 0});
  std::vector<MODEL3_POLYGON> polygons(faces.size());
  for (size_t j = 0; j < faces.size(); ++j) {
    const RokFace& f = faces[j];
    const RokEdge& e1 = edges[size_t(f.edges[0] - 1)];
    const RokEdge& e2 = edges[size_t(f.edges[1] - 1)];
    int32_t corner[4] = {0, 0, 0, 0};
    if (e1.a == e2.a || e1.a == e2.b) {
      corner[0] = e1.b;
      corner[1] = e1.a;
    } else {
      corner[0] = e1.a;
      corner[1] = e1.b;
    }
    corner[2] = NextCorner(e2, corner[1]);
    if (f.corners == 4) corner[3] = NextCorner(edges[size_t(f.edges[2] - 1)], corner[2]);
    MODEL3_POLYGON& p = polygons[j];
    p.cornerCount = uint8_t(f.corners);
    p.material = 0;
    for (int k = 0; k < f.corners; ++k) {
      const size_t slot = 4 * j + size_t(k);
      const Float3& pt = points[size_t(corner[k] - 1)];
      positions[slot] = {pt[0] * 10.0f, pt[1] * 10.0f, pt[2] * 10.0f};
      colors[slot] = colours[size_t(f.palette)];
      p.corners[k].position = int32_t(slot);
      p.corners[k].color = int32_t(slot);
      p.corners[k].uv = 0;
    }
  }

  MODEL3_MATERIAL material;
  material.drawType = 3;
  material.specularOn = 1;

  out.positions = std::move(positions);
  out.normals.clear();
  out.colors = std::move(colors);
  out.uvs.assign(1, Float2{0, 0});
  out.skin.assign(out.positions.size(), SKIN_BIND{});
  out.polygons = std::move(polygons);
  out.materials.assign(1, material);
  out.textures.assign(1, MODEL3_TEXTURE{});
  out.colorSource = 1;
  return true;
}

int ROK_Load(int handle, const char* path, const std::vector<uint8_t>& bytes) {
  return kx_import::LoadWith(handle, path, bytes, &ROK_Parse);
}

// ---------------------------------------------------------------- MX

namespace {

constexpr size_t kMxHeader = 32;
constexpr size_t kMxFace = 168;
constexpr size_t kMxName = 16;
constexpr size_t kMxMaxFaces = 2000;
// Name i fills texture slot i + 1, and slot 0 stands for none.
constexpr size_t kMxMaxNames = MODEL3_MAX_TEXTURES - 1;

// `n` bytes at `offset`, as far as the file has them; the rest zero.
template <size_t N>
std::array<uint8_t, N> BytesAt(const uint8_t* data, size_t size, uint64_t offset) {
  std::array<uint8_t, N> b{};
  if (offset < size) std::memcpy(b.data(), data + offset, std::min<uint64_t>(N, size - offset));
  return b;
}

}  // namespace

bool MX_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size) {
  if (!data) size = 0;
  auto header = BytesAt<kMxHeader>(data, size, 0);
  BinaryReader h(header.data(), header.size());
  auto blockSize = [&](size_t at) {
    h.seek(at);
    int32_t v = h.i32();
    return uint64_t(v > 0 ? v : 0);
  };
  const uint64_t sizeA = blockSize(8), sizeFaces = blockSize(16), sizeNames = blockSize(24);
  const uint64_t faceStart = kMxHeader + sizeA;
  const uint64_t nameStart = faceStart + sizeFaces;

  uint64_t faces = std::min<uint64_t>(sizeFaces / kMxFace, kMxMaxFaces);
  const uint64_t present = faceStart < size ? (size - faceStart + kMxFace - 1) / kMxFace : 0;
  faces = std::min(faces, present);
  const size_t names = size_t(std::min<uint64_t>(sizeNames / kMxName, kMxMaxNames));

  std::vector<MODEL3_TEXTURE> textures(names + 1);
  for (size_t i = 0; i < names; ++i) {
    auto raw = BytesAt<kMxName>(data, size, nameStart + i * kMxName);
    size_t length = 0;
    while (length < kMxName && raw[length]) ++length;
    if (length == 0) continue;
    std::string file(reinterpret_cast<const char*>(raw.data()), length);
    file += ".bmp";
    MODEL3_TEXTURE& t = textures[i + 1];
    t.use = 1;
    kx_import::CopyName(t.file, sizeof t.file, file);
  }
  const int32_t textureCount = int32_t(textures.size());
  const int32_t materialCount = int32_t(std::max<size_t>(names, 1));
  std::vector<MODEL3_MATERIAL> materials(static_cast<size_t>(materialCount));

  std::vector<Float3> positions, normals;
  std::vector<Float4> colors;
  std::vector<Float2> uvs;
  std::vector<MODEL3_POLYGON> polygons(static_cast<size_t>(faces));
  positions.reserve(size_t(faces) * 4);
  normals.reserve(size_t(faces) * 4);
  colors.reserve(size_t(faces) * 4);
  uvs.reserve(size_t(faces) * 4);
  for (size_t j = 0; j < faces; ++j) {
    auto record = BytesAt<kMxFace>(data, size, faceStart + j * kMxFace);
    BinaryReader r(record.data(), record.size());
    auto vec3At = [&](size_t at) {
      r.seek(at);
      float x = r.f32(), y = r.f32(), z = r.f32();
      return Float3{x, -y, -z};
    };
    r.seek(160);
    const uint32_t packed = r.u32();
    const int16_t textureIndex = r.i16();
    const int16_t materialIndex = r.i16();
    MODEL3_POLYGON& p = polygons[j];
    p.cornerCount = 4;
    p.material = materialIndex >= 0 && materialIndex < materialCount ? materialIndex : 0;
    const int32_t slot = textureIndex + 1;
    materials[size_t(p.material)].textureSlot = slot > 0 && slot < textureCount ? slot : 0;
    const Float4 colour{float((packed >> 16) & 0xff), float((packed >> 8) & 0xff), float(packed & 0xff), 255.0f};
    for (size_t k = 0; k < 4; ++k) {
      // Positions and normals are stored from corner 3 down to corner 0.
      positions.push_back(vec3At(16 * (3 - k)));
      normals.push_back(vec3At(64 + 16 * (3 - k)));
      colors.push_back(colour);
      r.seek(128 + 8 * k);
      const float u = r.f32(), v = r.f32();
      uvs.push_back(Float2{u / 256.0f, v / 256.0f});   // texture pixels of a 256-pixel texture
      const int32_t index = int32_t(4 * j + k);
      p.corners[k] = {index, index, index, index, 0};
    }
  }
  for (MODEL3_MATERIAL& m : materials) {
    m.textureOn = 1;
    m.importByte = 10;
  }

  out.positions = std::move(positions);
  out.normals = std::move(normals);
  out.colors = std::move(colors);
  out.uvs = std::move(uvs);
  out.skin.assign(out.positions.size(), SKIN_BIND{});
  out.polygons = std::move(polygons);
  out.materials = std::move(materials);
  out.textures = std::move(textures);
  out.switchValue = 1;
  Model3_WeldData(out);
  return true;
}

int MX_Load(int handle, const char* path, const std::vector<uint8_t>& bytes) {
  return kx_import::LoadWith(handle, path, bytes, &MX_Parse);
}

}  // namespace KX_Lib
