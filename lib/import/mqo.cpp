// Metasequoia text models (.mqo).
//
// A line reader that knows two chunks: `Material` (one line per material:
// name, col(r g b a), tex("file")) and `Object` (the `mirror`, `vertex` and
// `face` lines of each object); every other line is skipped. Positions are
// scaled by 0.1 and z is flipped (Metasequoia's units and handedness);
// every face corner gets a uv entry of its own.
//
// Material fields written here (by their names in the record):
//  - `importByte` (the byte after the diffuse colour and draw type) = 10 for
//    every material, as the .x reader marks its materials;
//  - `textureOn` (the texture flag) = 1 and `textureSlot` = material + 1 for
//    a material with a texture;
//  - `mirror` = 1 for the material whose index is that of an object with a
//    `mirror` line.
//
// What a file cannot do to the record:
//  - a line without "Eof" at the end of the file ends the file;
//  - the material table holds 256 entries: materials past it are read and
//    dropped, and a texture would need slot 256, so material 255 has none;
//  - a face with more than four corners becomes triangles (ear clipping);
//  - a face whose V() names a vertex outside its object's vertices, or
//    fewer vertices than its corner count, is dropped; a missing M() is
//    material 0 and a missing UV() gives the uvs (0, 0);
//  - a col() with missing numbers reads them as 0;
//  - the materials are as many as the file declares or the objects are,
//    whichever is more, and a face whose material is outside them uses 0.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "import/import.h"

using namespace KX_Lib;
using kx_import::LineReader;
using kx_import::ParseFloat;
using kx_import::ParseInt;

namespace {

constexpr int kMaxChunkVertices = 160000;
constexpr size_t kMaxTokens = 64;   // newer material lines carry some twenty settings

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Splits a line the way the format is written: blanks separate tokens; a
// token that starts with a double quote runs to the next one (quotes
// removed); an opening parenthesis keeps everything up to its closing one in
// the same token, so col(1.000 1.000 1.000 1.000) is one token.
size_t Tokenize(std::string_view line, std::array<std::string_view, kMaxTokens>& out) {
  size_t n = 0, i = 0;
  while (n < kMaxTokens) {
    while (i < line.size() && Blank(line[i])) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    if (line[i] == '"') {
      size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) close = line.size();
      out[n++] = line.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    while (i < line.size() && !Blank(line[i])) {
      if (line[i] == '(') {
        size_t close = line.find(')', i);
        i = close == std::string_view::npos ? line.size() : close + 1;
      } else {
        ++i;
      }
    }
    out[n++] = line.substr(start, i - start);
  }
  return n;
}

// The numbers between the parentheses of a token such as V(0 1 2), in
// order; at most `max` of them.
template <class T, class Parse>
size_t NumbersIn(std::string_view token, T* out, size_t max, Parse parse) {
  size_t open = token.find('(');
  if (open == std::string_view::npos) return 0;
  std::string_view inner = token.substr(open + 1);
  size_t close = inner.find(')');
  if (close != std::string_view::npos) inner = inner.substr(0, close);
  size_t n = 0, i = 0;
  while (n < max) {
    while (i < inner.size() && Blank(inner[i])) ++i;
    if (i >= inner.size()) break;
    size_t start = i;
    while (i < inner.size() && !Blank(inner[i])) ++i;
    out[n++] = parse(inner.substr(start, i - start));
  }
  return n;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Three numbers of a vertex line, without the tokenizer (this is the bulk of
// a large file).
Float3 VertexLine(std::string_view line) {
  Float3 v{0, 0, 0};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    while (i < line.size() && Blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !Blank(line[i])) ++i;
    v[size_t(k)] = ParseFloat(line.substr(start, i - start));
  }
  return v;
}

struct MqoState {
  std::array<MODEL3_MATERIAL, MODEL3_MAX_MATERIALS> materials;
  std::array<MODEL3_TEXTURE, MODEL3_MAX_TEXTURES> textures;
  std::array<uint8_t, MODEL3_MAX_MATERIALS> mirror{};
  int declared = 0;   // materials read from the Material chunk
  int highestSlot = 0;
  int objects = 0;
  std::vector<Float3> positions;
  std::vector<Float2> uvs{Float2{0, 0}};
  std::vector<MODEL3_POLYGON> polygons;
  std::vector<int32_t> polygonObject;   // the object each polygon came from
  std::vector<float> facet;             // each object's crease angle (degrees)
};

void MaterialLine(MqoState& s, int index, std::string_view line, bool& closed) {
  std::array<std::string_view, kMaxTokens> tok;
  size_t n = Tokenize(line, tok);
  if (n == 0) return;   // a blank line still counts as a material without name
  if (tok[0] == "}") {
    closed = true;
    return;
  }
  if (index >= MODEL3_MAX_MATERIALS) return;
  MODEL3_MATERIAL& mat = s.materials[size_t(index)];
  kx_import::CopyName(mat.name, sizeof mat.name, tok[0]);
  for (size_t t = 1; t < n; ++t) {
    if (StartsWith(tok[t], "col")) {
      float c[4] = {0, 0, 0, 0};
      NumbersIn(tok[t], c, 4, ParseFloat);
      for (int k = 0; k < 4; ++k) mat.diffuse[k] = c[k] * 255.0f;
    } else if (StartsWith(tok[t], "tex")) {
      // tex("folder\file.bmp"): the name after the quote, up to the next
      // quote; only the file name is kept (the folder was the author's).
      std::string_view name = tok[t].size() > 5 ? tok[t].substr(5) : std::string_view();
      size_t quote = name.find('"');
      if (quote != std::string_view::npos) name = name.substr(0, quote);
      size_t slash = name.rfind('\\');
      if (slash != std::string_view::npos) name = name.substr(slash + 1);
      const int slot = index + 1;
      // A name that does not fit the texture record would be a different
      // file once cut: such a material stays untextured.
      if (name.empty() || name.size() > 255 || slot >= MODEL3_MAX_TEXTURES) continue;
      MODEL3_TEXTURE& tex = s.textures[size_t(slot)];
      tex = MODEL3_TEXTURE{};
      tex.use = 1;
      kx_import::CopyName(tex.file, sizeof tex.file, name);
      s.highestSlot = std::max(s.highestSlot, slot);
      mat.textureOn = 1;
      mat.textureSlot = slot;
    }
  }
}

void MaterialChunk(MqoState& s, LineReader& lr, int count) {
  std::string_view line;
  // A second Material chunk replaces the first, textures included.
  for (auto& t : s.textures) t = MODEL3_TEXTURE{};
  s.highestSlot = 0;
  int i = 0;
  for (; i < count; ++i) {
    if (!lr.Next(line)) break;
    bool closed = false;
    if (i < MODEL3_MAX_MATERIALS) {
      s.materials[size_t(i)] = MODEL3_MATERIAL{};
      s.materials[size_t(i)].textureSlot = 0;
    }
    MaterialLine(s, i, line, closed);
    if (closed) break;
  }
  s.declared = std::min(i, MODEL3_MAX_MATERIALS);
}

// The largest face read; Metasequoia's own n-gons stay far below it.
constexpr int kMaxFaceCorners = 1024;

void FaceLine(MqoState& s, std::string_view line, size_t base, int object) {
  std::array<std::string_view, kMaxTokens> tok;
  size_t n = Tokenize(line, tok);
  if (n == 0) return;
  const int corners = ParseInt(tok[0]);
  if (corners < 2 || corners > kMaxFaceCorners) return;   // points are not read
  std::vector<int32_t> index(size_t(corners), 0);
  std::vector<float> uv(size_t(corners) * 2, 0.0f);
  int32_t material = 0;
  bool haveIndices = false;
  for (size_t t = 1; t < n; ++t) {
    if (StartsWith(tok[t], "V(")) {
      haveIndices = NumbersIn(tok[t], index.data(), size_t(corners), ParseInt) == size_t(corners);
    } else if (StartsWith(tok[t], "M(")) {
      NumbersIn(tok[t], &material, 1, ParseInt);
    } else if (StartsWith(tok[t], "UV(")) {
      NumbersIn(tok[t], uv.data(), size_t(corners) * 2, ParseFloat);
    }
  }
  if (!haveIndices) return;
  const size_t objectVertices = s.positions.size() - base;
  for (int k = 0; k < corners; ++k)
    if (index[size_t(k)] < 0 || size_t(index[size_t(k)]) >= objectVertices) return;
  // Up to four corners make one polygon (a concave quad starts at its
  // reflex corner, so the renderer's fan stays inside it); a face with more
  // is cut into triangles by ear clipping (the polygon record holds four),
  // in the face's own winding.
  auto polygon = [&](std::initializer_list<int> ks) {
    MODEL3_POLYGON p;
    p.cornerCount = uint8_t(ks.size());
    p.material = material;
    int c = 0;
    for (int k : ks) {
      p.corners[c].position = int32_t(base + size_t(index[size_t(k)]));
      p.corners[c].color = 0;
      p.corners[c].uv = int32_t(s.uvs.size());
      s.uvs.push_back(Float2{uv[2 * size_t(k)], uv[2 * size_t(k) + 1]});
      ++c;
    }
    s.polygons.push_back(p);
    s.polygonObject.push_back(object);
  };
  auto at = [&](int k) { return s.positions[base + size_t(index[size_t(k)])]; };
  if (corners == 2) {
    polygon({0, 1});
  } else if (corners == 3) {
    polygon({0, 1, 2});
  } else if (corners == 4) {
    const Float3 q[4] = {at(0), at(1), at(2), at(3)};
    const int f = kx_import::QuadFanStart(q);
    polygon({f, (f + 1) % 4, (f + 2) % 4, (f + 3) % 4});
  } else {
    std::vector<Float3> ring(static_cast<size_t>(corners), Float3{});
    for (int k = 0; k < corners; ++k) ring[size_t(k)] = at(k);
    for (const std::array<int, 3>& t : kx_import::Triangulate(ring)) polygon({t[0], t[1], t[2]});
  }
}

void ObjectChunk(MqoState& s, LineReader& lr) {
  const int object = s.objects++;
  s.facet.push_back(60.0f);
  const size_t base = s.positions.size();
  int depth = 1;
  std::string_view line;
  std::array<std::string_view, kMaxTokens> tok;
  while (lr.Next(line)) {
    size_t n = Tokenize(line, tok);
    if (n == 0) continue;
    const std::string_view first = tok[0];
    if (first == "mirror") {
      if (object < MODEL3_MAX_MATERIALS) s.mirror[size_t(object)] = 1;
    } else if (first == "facet") {
      if (n > 1) s.facet[size_t(object)] = ParseFloat(tok[1]);
    } else if (first == "vertex") {
      const int count = n > 1 ? ParseInt(tok[1]) : 0;
      if (count > kMaxChunkVertices) return;
      ++depth;
      for (int i = 0; i < count && lr.Next(line); ++i) {
        Float3 v = VertexLine(line);
        s.positions.push_back(Float3{v[0] * 0.1f, v[1] * 0.1f, -v[2] * 0.1f});
      }
    } else if (first == "face") {
      const int count = n > 1 ? ParseInt(tok[1]) : 0;
      ++depth;
      for (int i = 0; i < count && lr.Next(line); ++i) FaceLine(s, line, base, object);
    } else if (first == "BVertex") {
      return;   // binary vertex data is not read
    } else if (first == "}") {
      if (depth == 1) return;
      --depth;
    } else if (tok[n - 1] == "{") {
      // Chunks this reader does not know (vertexattr, ...) close with a
      // brace of their own, which must not close the object.
      ++depth;
    }
  }
}

}  // namespace

namespace KX_Lib {

bool MQO_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size) {
  auto s = std::make_unique<MqoState>();
  LineReader lr(data, size);
  std::string_view line;
  // Two header lines, not checked.
  lr.Next(line);
  lr.Next(line);
  while (lr.Next(line)) {
    if (StartsWith(line, "Eof") || StartsWith(line, "eof")) break;
    std::array<std::string_view, kMaxTokens> tok;
    size_t n = Tokenize(line, tok);
    if (n == 0) continue;
    if (tok[0] == "Material") {
      MaterialChunk(*s, lr, n > 1 ? ParseInt(tok[1]) : 0);
    } else if (tok[0] == "Object") {
      ObjectChunk(*s, lr);
    }
  }

  const int materialCount = std::min(std::max(s->objects, s->declared), MODEL3_MAX_MATERIALS);
  std::vector<MODEL3_MATERIAL> materials(static_cast<size_t>(materialCount));
  for (int j = 0; j < materialCount; ++j) {
    if (j < s->declared) materials[size_t(j)] = std::move(s->materials[size_t(j)]);
    materials[size_t(j)].importByte = 10;
    if (s->mirror[size_t(j)]) materials[size_t(j)].mirror = 1;
    // A texture slot past the slots kept would point outside the record.
    if (materials[size_t(j)].textureSlot > s->highestSlot) materials[size_t(j)].textureSlot = 0;
  }
  for (MODEL3_POLYGON& p : s->polygons)
    if (p.material < 0 || p.material >= materialCount) p.material = 0;

  out.positions = std::move(s->positions);
  out.normals.clear();
  out.colors.assign(1, Float4{255, 255, 255, 255});
  out.uvs = std::move(s->uvs);
  out.skin.assign(out.positions.size(), SKIN_BIND{});
  out.polygons = std::move(s->polygons);
  out.materials = std::move(materials);
  out.textures.assign(s->textures.begin(), s->textures.begin() + s->highestSlot + 1);
  out.textures[0] = MODEL3_TEXTURE{};
  // The file has no normals: smooth within each object's crease angle.
  Model3_NormalsFill(out, &s->polygonObject, &s->facet);
  return true;
}

int MQO_Load(int handle, const char* path, const std::vector<uint8_t>& bytes) {
  return kx_import::LoadWith(handle, path, bytes, &MQO_Parse);
}

}  // namespace KX_Lib
