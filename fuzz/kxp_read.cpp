// KXP reader: any bytes, read as the version its header names (as a game's
// load does), or as one of the six versions picked by the header's first
// version byte when it names none, so every layout is reached with one parse
// per input. A model that reads must write, read back and write the same
// bytes, and go through the steps every load takes (bone links, bounds,
// sub-meshes, welding) without leaving its arrays.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int versions[] = {2004002, 2005000, 2006000, 2008000, 2009000, 2020000};
  int v = versions[(size > 3 ? data[3] : 0) % 6];
  if (size >= 7) {
    int32_t header;
    std::memcpy(&header, data + 3, 4);
    for (int known : versions)
      if (header == known) v = known;
  }
  auto m = std::make_unique<MODEL3_DATA>();
  if (!KXP_Parse(*m, v, data, size)) return 0;
  Model3_LinkBonesData(*m);
  Model3_BoundsData(*m);
  Model3_SubMeshBuild(*m, 65000);
  std::vector<uint8_t> a = KXP_Serialize(*m);
  auto back = std::make_unique<MODEL3_DATA>();
  if (!KXP_Parse(*back, 2020000, a.data(), a.size())) std::abort();
  if (KXP_Serialize(*back) != a) std::abort();
  Model3_WeldData(*m);
  for (const auto& p : m->polygons)
    for (int k = 0; k < (p.cornerCount > 4 ? 4 : p.cornerCount); ++k)
      if (p.corners[k].position < 0 || (p.corners[k].position >= m->positionCount() && m->positionCount() > 0))
        std::abort();
  return 0;
}
