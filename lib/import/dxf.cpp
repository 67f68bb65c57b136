// DXF drawings (.dxf): every 3DFACE entity becomes one four-cornered
// polygon with four positions of its own, taken as they stand (no scale, no
// axis change). Everything else in the file is ignored.
//
// Lines: spaces and tabs are removed from every line, and lines that are
// then empty are skipped, so "  10" and "10" are the same group code. A
// line is read whole, whatever its length: numbers written with sixteen
// digits and an exponent are longer than any fixed line buffer, and a cut
// number would leave its tail to be read as the next group code.
//
// A face is read as group-code/value pairs after its "3DFACE" line, up to
// the next entity (code 0), so a value that happens to read "10" (an entity
// handle, a layer name) is not taken for the code of the first corner. Each
// coordinate is found by its code, in whatever order the writer put them
// (LightWave writes 13 23 33 first). A face without all of its first three
// corners, or with only part of its fourth, fails the file; a face without
// its fourth corner repeats the third, as a triangle is stored.
//
// The polygon's corners are the face's corners 3, 2, 1, 4, in this order,
// which turns the drawing's winding into the one the renderer culls by.
//
// Material 0 (the only one) is light grey (200, 200, 200, 255); of its
// render fields, `drawType` (the first i32 after the diffuse colour) is 3,
// flat-shaded solid, and `specularOn` (the seventh i32 after the diffuse
// colour, counting the i32 fields only) is 1.
#include <array>
#include <string>
#include <vector>

#include "import/import.h"

using namespace KX_Lib;
using kx_import::LineReader;
using kx_import::ParseFloat;

namespace {

// A DXF line with its blanks removed; empty lines are passed over.
class DxfLines {
 public:
  DxfLines(const uint8_t* data, size_t size) : lr_(data, size) {}
  bool Next(std::string& out) {
    std::string_view raw;
    while (lr_.Next(raw)) {
      out.clear();
      for (char c : raw)
        if (c != ' ' && c != '\t') out += c;
      if (!out.empty()) return true;
    }
    return false;
  }

 private:
  LineReader lr_;
};

constexpr std::array<const char*, 12> kCodes = {"10", "20", "30", "11", "21", "31",
                                                "12", "22", "32", "13", "23", "33"};

}  // namespace

namespace KX_Lib {

bool DXF_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size) {
  std::string line;
  size_t faces = 0;
  {
    DxfLines lines(data, size);
    while (lines.Next(line))
      if (line == "3DFACE") ++faces;
  }
  if (faces == 0) return false;

  std::vector<std::array<float, 12>> read;
  read.reserve(faces);
  DxfLines lines(data, size);
  for (size_t f = 0; f < faces; ++f) {
    bool found = false;
    while (lines.Next(line))
      if (line == "3DFACE") {
        found = true;
        break;
      }
    if (!found) break;   // the file ended: the faces read so far stand
    std::array<float, 12> v{};
    std::array<bool, 12> seen{};
    for (;;) {
      // A file cut inside a face (no code 0 after it) fails: the drawing is damaged.
      if (!lines.Next(line)) return false;
      if (line == "0") break;   // the next entity begins
      std::string value;
      if (!lines.Next(value)) return false;
      for (size_t i = 0; i < kCodes.size(); ++i)
        if (line == kCodes[i]) {
          v[i] = ParseFloat(value);
          seen[i] = true;
        }
    }
    for (size_t i = 0; i < 9; ++i)
      if (!seen[i]) return false;
    const bool fourth = seen[9] && seen[10] && seen[11];
    if (!fourth && (seen[9] || seen[10] || seen[11])) return false;
    if (!fourth)
      for (size_t i = 9; i < 12; ++i) v[i] = v[i - 3];
    read.push_back(v);
  }

  // `read` holds the values in code order: corner c's x, y, z are at 3c,
  // 3c + 1 and 3c + 2.
  std::vector<Float3> positions(read.size() * 4);
  std::vector<MODEL3_POLYGON> polygons(read.size());
  static constexpr size_t kCornerOf[4] = {2, 1, 0, 3};   // DXF corner of each polygon corner
  for (size_t m = 0; m < read.size(); ++m) {
    MODEL3_POLYGON& p = polygons[m];
    p.cornerCount = 4;
    p.material = 0;
    for (size_t k = 0; k < 4; ++k) {
      const size_t c = kCornerOf[k];
      positions[4 * m + k] = Float3{read[m][3 * c], read[m][3 * c + 1], read[m][3 * c + 2]};
      p.corners[k].position = int32_t(4 * m + k);
    }
  }

  MODEL3_MATERIAL material;
  material.diffuse[0] = material.diffuse[1] = material.diffuse[2] = 200;
  material.diffuse[3] = 255;
  material.drawType = 3;
  material.specularOn = 1;

  out.positions = std::move(positions);
  out.normals.clear();
  out.colors.assign(1, Float4{255, 255, 255, 255});
  out.uvs.assign(1, Float2{0, 0});
  out.skin.assign(out.positions.size(), SKIN_BIND{});
  out.polygons = std::move(polygons);
  out.materials.assign(1, material);
  out.textures.assign(1, MODEL3_TEXTURE{});
  return true;
}

int DXF_Load(int handle, const char* path, const std::vector<uint8_t>& bytes) {
  return kx_import::LoadWith(handle, path, bytes, &DXF_Parse);
}

}  // namespace KX_Lib
