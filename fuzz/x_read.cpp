// .x meshes: any bytes through the D3DX mesh stand-in. A mesh that reads
// has three indices per face, every index on a vertex, and an attribute
// table that covers every face once.
#include <cstdint>
#include <cstdlib>

#include "d3dx/d3dx_mesh.h"

// Counts from a damaged file may ask the parser for absurd amounts of memory;
// it must get a failed allocation (as it would outside the sanitizer), not a
// report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  D3DXMESH_DATA mesh;
  if (!D3DX_LoadMeshFromXInMemory(data, size, mesh)) return 0;
  if (mesh.indices.size() != size_t(mesh.GetNumFaces()) * 3) std::abort();
  for (uint32_t i : mesh.indices)
    if (i >= mesh.vertices.size()) std::abort();
  DWORD covered = 0;
  for (const auto& r : mesh.attributeTable) {
    if (r.FaceStart != covered) std::abort();
    covered += r.FaceCount;
  }
  if (covered != mesh.GetNumFaces()) std::abort();
  return 0;
}
