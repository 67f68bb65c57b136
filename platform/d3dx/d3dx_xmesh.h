// ID3DXMesh as D3DX hands it out for a .x file: a managed vertex buffer of
// D3DFVF 0x152 vertices, an index buffer (16-bit unless the mesh is too big
// or D3DXMESH_32BIT is asked for), the attribute of every face, faces sorted
// by attribute with their table, and DrawSubset. The file is read by
// D3DX_LoadMeshFromX (d3dx_mesh.h).
#pragma once

#include "d3dx/d3dx_effect.h"
#include "d3dx/d3dx_mesh.h"

#define D3DXMESH_32BIT 0x001
#define D3DXMESH_MANAGED 0x220

struct D3DXMATERIAL {
  D3DMATERIAL9 MatD3D;
  char* pTextureFilename;   // null when the material names no texture
};

struct ID3DXMesh : IUnknown {
  virtual HRESULT DrawSubset(DWORD AttribId) = 0;
  virtual DWORD GetNumFaces() = 0;
  virtual DWORD GetNumVertices() = 0;
  virtual DWORD GetFVF() = 0;
  virtual DWORD GetNumBytesPerVertex() = 0;
  virtual DWORD GetOptions() = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) = 0;
  virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) = 0;
  virtual HRESULT LockVertexBuffer(DWORD Flags, void** ppData) = 0;
  virtual HRESULT UnlockVertexBuffer() = 0;
  virtual HRESULT LockIndexBuffer(DWORD Flags, void** ppData) = 0;
  virtual HRESULT UnlockIndexBuffer() = 0;
  // With a null table only the count is written.
  virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) = 0;
  virtual HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) = 0;
  virtual HRESULT UnlockAttributeBuffer() = 0;
  // Copies into any FVF made of XYZ, NORMAL, DIFFUSE, SPECULAR and TEX1
  // (fields the source lacks are zero; specular is 0).
  virtual HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice, ID3DXMesh** ppCloneMesh) = 0;
  // Faces are already sorted by attribute; the other optimisations change
  // nothing that draws differently. Adjacency outputs are left alone.
  virtual HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                                  DWORD* pFaceRemap, ID3DXBuffer** ppVertexRemap) = 0;
};
using LPD3DXMESH = ID3DXMesh*;

// Loads a .x file. ppMaterials receives an array of *pNumMaterials
// D3DXMATERIAL (texture names stored in the same buffer). Adjacency and
// effect instances are not made (their outputs are set to null).
HRESULT D3DXLoadMeshFromXA(const char* pFilename, DWORD Options, IDirect3DDevice9* pD3DDevice,
                           ID3DXBuffer** ppAdjacency, ID3DXBuffer** ppMaterials, ID3DXBuffer** ppEffectInstances,
                           DWORD* pNumMaterials, ID3DXMesh** ppMesh);
