// kxtool over the foreign model formats (.mqo, .lwo, .dxf, .rok, .mx): info
// prints what the library's reader makes of a file, as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "import/import.h"
#include "kx.h"
#include "kxtool.h"

using namespace KX_Lib;

namespace {

// Formats a float with %.9g, which is enough significant digits for the printed text to read back
// as the same float. Negative zero compares equal to 0.0f, so it is replaced by +0 and prints as
// "0".
std::string Number(float v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.9g", double(v == 0.0f ? 0.0f : v));   // no "-0"
  return b;
}

// Expects at least three floats at v and writes them as a JSON array, for example "[1, -2.5, 0]".
std::string Triple(const float* v) { return "[" + Number(v[0]) + ", " + Number(v[1]) + ", " + Number(v[2]) + "]"; }

int InfoImport(const std::vector<std::string>& args) {
  const std::string& path = args[0];
  const std::string ext = kxtool::Extension(path);
  ImportParser parse = Import_ParserFor(ext);
  // Status 2 is the usage error: the import library has no reader for this extension.
  if (!parse) return 2;
  std::vector<uint8_t> bytes;
  if (!kxtool::ReadAll(path, bytes)) return 1;
  MODEL3_DATA m;
  if (!parse(m, bytes.data(), bytes.size())) {
    std::fprintf(stderr, "*** Load Error *** %s\n", path.c_str());
    return 1;
  }
  // The bounds printed below are read from boundsMin/boundsMax only after this call has run on the
  // parsed model.
  Model3_BoundsData(m);
  std::string files = "[";
  int used = 0;
  for (int32_t i = 0; i < m.textureCount(); ++i) {
    const MODEL3_TEXTURE& t = m.textures[size_t(i)];
    // Only slots whose use is 1 are listed. Each keeps its original index as "slot", so gaps in
    // the numbering stay visible.
    if (t.use != 1) continue;
    files += std::string(used ? ", " : "") + "{\"slot\": " + std::to_string(i) + ", \"file\": " + kxtool::JsonString(t.file) + "}";
    ++used;
  }
  files += "]";
  // A model whose minimum x is above its maximum x has no bounds to show, so "bounds" prints as
  // null.
  const bool empty = m.boundsMin[0] > m.boundsMax[0];
  std::printf(
      "{\"file\": %s, \"format\": %s, \"positions\": %d, \"normals\": %d, \"colors\": %d, \"uvs\": %d, "
      "\"polygons\": %d, \"materials\": %d, \"textureSlots\": %d, \"textures\": %d, \"textureFiles\": %s, "
      "\"bounds\": %s}\n",
      kxtool::JsonString(path).c_str(), kxtool::JsonString(ext).c_str(), m.positionCount(), m.normalCount(),
      m.colorCount(), m.uvCount(), m.polygonCount(), m.materialCount(), m.textureCount(), used, files.c_str(),
      empty ? "null" : ("{\"min\": " + Triple(m.boundsMin) + ", \"max\": " + Triple(m.boundsMax) + "}").c_str());
  return 0;
}

const kxtool::Registration infoImport{"info", {"mqo", "lwo", "dxf", "rok", "mx"}, &InfoImport};

}  // namespace
