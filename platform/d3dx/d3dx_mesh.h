// The .x mesh as D3DX hands it to the library: every mesh of the file with
// its frame transform applied, merged into one triangle list of 36-byte
// vertices in the D3DFVF 0x152 layout (position, normal, diffuse colour, one
// uv set), faces sorted by material with their attribute table, and the
// materials with their diffuse colour and texture file name. Coordinates,
// uvs and winding are the file's own (left-handed, clockwise fronts).
//
// Text, binary and compressed .x files are read (through Assimp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"

#define D3DXMESH_SYSTEMMEM 0x110
#define D3DXMESHOPT_ATTRSORT 0x2000000

struct D3DXATTRIBUTERANGE {
  DWORD AttribId;
  DWORD FaceStart;
  DWORD FaceCount;
  DWORD VertexStart;
  DWORD VertexCount;
};

// One vertex of FVF 0x152 (D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1).
struct D3DXVERTEX_152 {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR diffuse;   // 0 when the file has no vertex colours
  float u, v;
};
static_assert(sizeof(D3DXVERTEX_152) == 36);

struct D3DXMESH_MATERIAL {
  D3DCOLORVALUE Diffuse{1, 1, 1, 1};
  std::string TextureFilename;   // as written in the file; empty for none
};

struct D3DXMESH_DATA {
  std::vector<D3DXVERTEX_152> vertices;
  std::vector<uint32_t> indices;                  // three per face
  std::vector<DWORD> attributes;                  // material of each face
  std::vector<D3DXATTRIBUTERANGE> attributeTable; // one range per material in use, in face order
  std::vector<D3DXMESH_MATERIAL> materials;
  DWORD GetNumFaces() const { return DWORD(attributes.size()); }
  DWORD GetNumVertices() const { return DWORD(vertices.size()); }
};

// Reads a .x file. False (and `out` empty) when the file cannot be read or
// holds no triangles.
bool D3DX_LoadMeshFromX(const char* path, D3DXMESH_DATA& out);
// The same for a file held in memory.
bool D3DX_LoadMeshFromXInMemory(const void* data, size_t size, D3DXMESH_DATA& out);
