// Shared by the fuzz targets of the foreign model readers: a model a reader
// accepted must hold only indices that point inside itself.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "import/import.h"

inline void ImportFuzzOne(KX_Lib::ImportParser parse, const uint8_t* data, size_t size) {
  using namespace KX_Lib;
  MODEL3_DATA m;
  if (!parse(m, data, size)) return;
  auto inside = [](int32_t i, size_t n) { return i >= 0 && size_t(i) < n; };
  if (m.skin.size() != m.positions.size()) std::abort();
  if (m.materials.size() > size_t(MODEL3_MAX_MATERIALS) || m.textures.size() > size_t(MODEL3_MAX_TEXTURES) ||
      m.textures.empty())
    std::abort();
  for (const MODEL3_POLYGON& p : m.polygons) {
    if (p.cornerCount < 1 || p.cornerCount > 4 || !inside(p.material, m.materials.size())) std::abort();
    for (int k = 0; k < p.cornerCount; ++k) {
      const MODEL3_CORNER& c = p.corners[k];
      if (!inside(c.position, m.positions.size()) || !inside(c.color, m.colors.size()) ||
          !inside(c.uv, m.uvs.size()) || (!m.normals.empty() && !inside(c.normal, m.normals.size())))
        std::abort();
    }
  }
  for (const MODEL3_MATERIAL& mat : m.materials)
    if (!inside(mat.textureSlot, m.textures.size())) std::abort();
}
