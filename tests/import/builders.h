// Builders for hand-made fixtures of the foreign model formats.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "import/import.h"
#include "kx.h"

using namespace KX_Lib;

// Views the string's bytes as the unsigned byte pointer the parsers take; the pointer is only good
// while the string lives and is unchanged.
inline const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Big-endian bytes (LightWave).
struct Be {
  // The bytes written so far; every writer appends here and returns the builder, so calls chain.
  std::string s;
  Be& raw(const std::string& t) { s += t; return *this; }
  Be& u8(uint8_t v) { s.push_back(char(v)); return *this; }
  // High byte first: 0x1234 becomes 0x12, 0x34.
  Be& u16(uint16_t v) { u8(uint8_t(v >> 8)); return u8(uint8_t(v)); }
  Be& i16(int16_t v) { return u16(uint16_t(v)); }
  // Two 16-bit halves, high half first, so 0x00010002 becomes 00 01 00 02.
  Be& u32(uint32_t v) { u16(uint16_t(v >> 16)); return u16(uint16_t(v)); }
  // Writes the float's bit pattern, not a converted value: 1.0f goes out as 3F 80 00 00.
  Be& f32(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u32(u); }
  // A zero-terminated name padded to an even length.
  Be& name(const std::string& t) { raw(t).u8(0); if ((t.size() + 1) % 2) u8(0); return *this; }
};

// An LWOB file made of chunks.
struct Lwo {
  // Chunks without the FORM header; bytes() adds that header around them.
  std::string chunks;
  Lwo& chunk(const char* id, const std::string& body) {
    // Each chunk is its four-letter id, a 32-bit big-endian body length, then the body. No pad
    // byte follows an odd-sized body, so the next chunk starts right after it.
    chunks += Be().raw(id).u32(uint32_t(body.size())).raw(body).s;
    return *this;
  }
  Lwo& pnts(std::initializer_list<Float3> points) {
    Be b;
    // Twelve bytes per point: x, y, z as big-endian floats.
    for (auto& p : points) b.f32(p[0]).f32(p[1]).f32(p[2]);
    return chunk("PNTS", b.s);
  }
  Lwo& srfs(std::initializer_list<std::string> names) {
    Be b;
    // Each name is zero-terminated and padded to an even length by Be::name.
    for (auto& n : names) b.name(n);
    return chunk("SRFS", b.s);
  }
  // Polygons as the raw 16-bit values: count, points..., surface.
  Lwo& pols(std::initializer_list<int> values) {
    Be b;
    // Every value is cut to 16 bits, so 0xFFFF and -1 give the same bytes.
    for (int v : values) b.u16(uint16_t(v));
    return chunk("POLS", b.s);
  }
  Lwo& surf(const std::string& name, int r, int g, int b) {
    Be s;
    // The surface name, then a COLR sub-chunk whose 16-bit length 4 covers r, g, b and a zero
    // byte; each component keeps only its low 8 bits.
    s.name(name).raw("COLR").u16(4).u8(uint8_t(r)).u8(uint8_t(g)).u8(uint8_t(b)).u8(0);
    s.raw("DIFF").u16(2).u16(256);   // a sub-chunk the reader skips
    return chunk("SURF", s.s);
  }
  // The FORM length counts the "LWOB" tag as well as the chunks, hence the +4: with no chunks it
  // is 4 and the file is 12 bytes.
  std::string bytes() const { return Be().raw("FORM").u32(uint32_t(chunks.size() + 4)).raw("LWOB").raw(chunks).s; }
};

// One MX face: corners 0-3 as the record's order runs (positions are stored
// from corner 3 down, uvs from corner 0 up).
struct MxFace {
  Float3 position[4]{};
  Float3 normal[4]{};
  Float2 uv[4]{};
  uint32_t color = 0;
  // -1 unless a test sets a texture index.
  int16_t texture = -1;
  int16_t material = 0;
};

// Appends the object's bytes as they lie in memory, so the byte order is the host's.
inline void PutLe(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
inline void PutI32(std::string& s, int32_t v) { PutLe(s, &v, 4); }
inline void PutF32(std::string& s, float v) { PutLe(s, &v, 4); }

// One 168-byte face record: four positions and four normals at 16 bytes each (three floats and a
// zero int), four uvs at 8 bytes, then 4 bytes of colour and 2 each of texture and material.
inline std::string MxRecord(const MxFace& f) {
  std::string s;
  // Positions and normals run from corner 3 down to corner 0, while the uvs below run from corner
  // 0 up.
  for (int k = 3; k >= 0; --k) {
    for (float v : f.position[k]) PutF32(s, v);
    PutI32(s, 0);
  }
  for (int k = 3; k >= 0; --k) {
    for (float v : f.normal[k]) PutF32(s, v);
    PutI32(s, 0);
  }
  for (int k = 0; k < 4; ++k) {
    PutF32(s, f.uv[k][0]);
    PutF32(s, f.uv[k][1]);
  }
  PutI32(s, int32_t(f.color));
  PutLe(s, &f.texture, 2);
  PutLe(s, &f.material, 2);
  return s;
}

// A 32-byte header holding three int32 byte sizes at offsets 8, 16 and 24 (60 per block-A record,
// 168 per face, 16 per name), then block A filled with 0x55, the face records and the names. One
// face and one name with the default give 32 + 60 + 168 + 16 = 276 bytes.
inline std::string Mx(const std::vector<MxFace>& faces, const std::vector<std::string>& names, int blockARecords = 1) {
  std::string header(32, '\0');
  const int32_t a = blockARecords * 60, f = int32_t(faces.size() * 168), t = int32_t(names.size() * 16);
  std::memcpy(&header[8], &a, 4);
  std::memcpy(&header[16], &f, 4);
  std::memcpy(&header[24], &t, 4);
  std::string s = header + std::string(size_t(a), '\x55');
  for (auto& face : faces) s += MxRecord(face);
  for (auto& n : names) {
    // Names are cut to 16 bytes and zero-padded; a name of exactly 16 bytes keeps no terminator.
    std::string padded = n.substr(0, 16);
    padded.resize(16, '\0');
    s += padded;
  }
  return s;
}

// A ROK file from its sections; each entry is its lines.
struct Rok {
  std::vector<std::vector<std::string>> points;   // number, 4 unused, x, y, z
  std::vector<std::vector<std::string>> edges;    // a, b, two further
  std::vector<std::vector<std::string>> faces;    // corners, palette, number, edges
  std::vector<std::vector<std::string>> palette;  // seven integers
  // Written as the palette's count line; grey13 gives 13 entries to match it, and a test can set
  // it to disagree.
  std::string declared = "13";
  std::string eol = "\r\n";

  Rok& point(int number, float x, float y, float z) {
    // The four zeros fill the unused lines between the number and the coordinates.
    points.push_back({std::to_string(number), "0", "0", "0", "0", Num(x), Num(y), Num(z)});
    return *this;
  }
  Rok& edge(int a, int b) {
    edges.push_back({std::to_string(a), std::to_string(b), "0", "0"});
    return *this;
  }
  Rok& face(int palette, int number, std::vector<int> edgeNumbers) {
    // The first line is the edge count, then the palette and face numbers, then one line per edge
    // number.
    std::vector<std::string> f{std::to_string(edgeNumbers.size()), std::to_string(palette), std::to_string(number)};
    for (int e : edgeNumbers) f.push_back(std::to_string(e));
    faces.push_back(f);
    return *this;
  }
  Rok& grey13() {
    palette.clear();
    // Replaces any palette with 13 identical entries.
    for (int i = 0; i < 13; ++i) palette.push_back({"10", "20", "30", "10", "20", "30", "0"});
    return *this;
  }
  static std::string Num(float v) {
    char b[32];
    // %g keeps six significant digits: 0.5 gives "0.5" and 1 gives "1".
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  std::string bytes() const {
    std::string s = "ROK FILE" + eol + "POINT" + eol;
    auto put = [&](const std::vector<std::vector<std::string>>& entries) {
      for (auto& e : entries)
        for (auto& l : e) s += l + eol;
    };
    put(points);
    s += "LINE0" + eol;
    put(edges);
    s += "FACE0" + eol;
    put(faces);
    // The face section closes, then one free line, the palette marker, the declared count and
    // another line before the palette entries.
    s += "END00" + eol + "something" + eol + "PALC0" + eol + declared + eol + "skipped" + eol;
    put(palette);
    s += "ENDP0" + eol;
    return s;
  }
};

// A record pre-filled with something recognisable, to see that a refused
// file leaves it alone.
inline MODEL3_DATA Marked() {
  // Marked sets no materials or textures, so StillMarked's counts of one each come from what a
  // fresh MODEL3_DATA holds.
  MODEL3_DATA m;
  m.positions = {Float3{7, 7, 7}};
  m.polygons.resize(1);
  m.polygons[0].cornerCount = 1;
  return m;
}
inline bool StillMarked(const MODEL3_DATA& m) {
  return m.positions.size() == 1 && m.positions[0] == Float3{7, 7, 7} && m.polygons.size() == 1 &&
         m.materials.size() == 1 && m.textures.size() == 1;
}

// Every index the record holds lies inside it.
inline ::testing::AssertionResult SelfContained(const MODEL3_DATA& m) {
  // True only for 0 <= i < n; with n = 0 no index passes, so any polygon needs at least one
  // material, colour and uv entry.
  auto inside = [](int32_t i, size_t n) { return i >= 0 && size_t(i) < n; };
  if (m.skin.size() != m.positions.size()) return ::testing::AssertionFailure() << "skin and positions differ";
  for (size_t p = 0; p < m.polygons.size(); ++p) {
    const MODEL3_POLYGON& poly = m.polygons[p];
    if (poly.cornerCount < 1 || poly.cornerCount > 4) return ::testing::AssertionFailure() << "polygon " << p << " corners";
    if (!inside(poly.material, m.materials.size())) return ::testing::AssertionFailure() << "polygon " << p << " material";
    for (int k = 0; k < poly.cornerCount; ++k) {
      const MODEL3_CORNER& c = poly.corners[k];
      // Normal indices are checked only when the record has normals; LWO models, for example, have
      // none.
      if (!inside(c.position, m.positions.size()) || !inside(c.color, m.colors.size()) ||
          !inside(c.uv, m.uvs.size()) || (!m.normals.empty() && !inside(c.normal, m.normals.size())))
        return ::testing::AssertionFailure() << "polygon " << p << " corner " << k;
    }
  }
  for (auto& mat : m.materials)
    if (!inside(mat.textureSlot, m.textures.size())) return ::testing::AssertionFailure() << "texture slot";
  // Each of the two tables holds at most 256 entries.
  if (m.materials.size() > 256 || m.textures.size() > 256) return ::testing::AssertionFailure() << "table size";
  return ::testing::AssertionSuccess();
}
