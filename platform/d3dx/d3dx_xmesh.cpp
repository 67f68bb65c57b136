// The mesh object over D3DX_LoadMeshFromX's data.
#include "d3dx/d3dx_xmesh.h"

#include <atomic>
#include <cstring>

namespace {

// Writes one vertex in an FVF of XYZ, NORMAL, DIFFUSE, SPECULAR and TEX1.
void WriteVertex(const D3DXVERTEX_152& s, DWORD fvf, uint8_t* out) {
  // o is the running write offset: fields go out in FVF order and each only when its bit is set,
  // so the bytes written for a cloneable FVF add up to D3D9_FVFSize of that FVF and the next
  // vertex starts exactly one stride later.
  size_t o = 0;
  auto put = [&](const void* p, size_t n) {
    std::memcpy(out + o, p, n);
    o += n;
  };
  const float pos[3] = {s.x, s.y, s.z}, nor[3] = {s.nx, s.ny, s.nz}, uv[2] = {s.u, s.v};
  const D3DCOLOR zero = 0;
  put(pos, 12);
  if (fvf & D3DFVF_NORMAL) put(nor, 12);
  if (fvf & D3DFVF_DIFFUSE) put(&s.diffuse, 4);
  // D3DXVERTEX_152 has no specular field, so a specular slot is filled with zero.
  if (fvf & D3DFVF_SPECULAR) put(&zero, 4);
  // CloneableFVF lets no texture count but TEX1 through, so this writes a single uv pair.
  if (fvf & D3DFVF_TEXCOUNT_MASK) put(uv, 8);
}

// Only untransformed XYZ positions pass, and no bits beyond the five WriteVertex knows how to
// write; e.g. XYZ|NORMAL|TEX1 passes, while XYZ|TEX2 fails because TEX2 lies outside `allowed`.
bool CloneableFVF(DWORD fvf) {
  const DWORD allowed = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;
  return (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ && (fvf & ~allowed) == 0;
}

class Mesh final : public ID3DXMesh {
 public:
  // The device reference taken here is dropped in the destructor; refs_ starts at 1, which belongs
  // to whoever created the mesh.
  Mesh(IDirect3DDevice9* dev, DWORD options, DWORD fvf) : dev_(dev), options_(options), fvf_(fvf) { dev_->AddRef(); }

  HRESULT Build(const D3DXMESH_DATA& data) {
    attributes_ = data.attributes;
    table_ = data.attributeTable;
    stride_ = D3D9_FVFSize(fvf_);
    const UINT nv = UINT(data.vertices.size());
    // 16-bit indices reach only 65535, so a larger mesh switches to 32-bit on its own; e.g. 70000
    // vertices gives 32-bit even without D3DXMESH_32BIT.
    bits32_ = (options_ & D3DXMESH_32BIT) || nv > 65535;
    // The max with 1 means an empty mesh still asks for a buffer of at least one byte instead of a
    // zero-length one.
    HRESULT hr = dev_->CreateVertexBuffer(std::max(1u, nv * stride_), D3DUSAGE_WRITEONLY, fvf_, D3DPOOL_MANAGED, &vb_,
                                          nullptr);
    // On an early return, vb_ or ib_ stays set and is released by the destructor when the caller
    // releases the half-built mesh.
    if (FAILED(hr)) return hr;
    const UINT ni = UINT(data.indices.size());
    hr = dev_->CreateIndexBuffer(std::max(1u, ni * (bits32_ ? 4u : 2u)), D3DUSAGE_WRITEONLY,
                                 bits32_ ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib_, nullptr);
    if (FAILED(hr)) return hr;
    void* p = nullptr;
    if (FAILED(vb_->Lock(0, 0, &p, 0))) return E_FAIL;
    for (UINT i = 0; i < nv; ++i) WriteVertex(data.vertices[i], fvf_, static_cast<uint8_t*>(p) + size_t(i) * stride_);
    vb_->Unlock();
    if (FAILED(ib_->Lock(0, 0, &p, 0))) return E_FAIL;
    for (UINT i = 0; i < ni; ++i) {
      if (bits32_) static_cast<uint32_t*>(p)[i] = data.indices[i];
      else static_cast<uint16_t*>(p)[i] = uint16_t(data.indices[i]);
    }
    ib_->Unlock();
    vertices_ = nv;
    // The loaded data is kept so CloneMeshFVF can write it out again in another FVF without
    // reading back from the write-only buffers.
    source_ = data;
    return D3D_OK;
  }

  ULONG AddRef() override { return ++refs_; }
  // The destructor is private, so reaching zero here is the only way a Mesh is destroyed.
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  // Every range with this attribute is drawn, and the stream, indices and FVF are set again before
  // each one; an attribute that has no range draws nothing and returns D3D_OK. The base vertex is
  // 0, so VertexStart is absolute, and FaceStart 10 starts at index 30.
  HRESULT DrawSubset(DWORD attrib) override {
    for (const D3DXATTRIBUTERANGE& r : table_) {
      if (r.AttribId != attrib || r.FaceCount == 0) continue;
      dev_->SetFVF(fvf_);
      dev_->SetStreamSource(0, vb_, 0, stride_);
      dev_->SetIndices(ib_);
      HRESULT hr = dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount, r.FaceStart * 3,
                                              r.FaceCount);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  }
  DWORD GetNumFaces() override { return DWORD(attributes_.size()); }
  DWORD GetNumVertices() override { return vertices_; }
  DWORD GetFVF() override { return fvf_; }
  DWORD GetNumBytesPerVertex() override { return stride_; }
  // The 32-bit flag is also reported when Build forced it because of the vertex count.
  DWORD GetOptions() override { return options_ | (bits32_ ? D3DXMESH_32BIT : 0u); }
  HRESULT GetDevice(IDirect3DDevice9** d) override {
    if (!d) return D3DERR_INVALIDCALL;
    *d = dev_;
    dev_->AddRef();
    return D3D_OK;
  }
  HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = vb_;
    vb_->AddRef();
    return D3D_OK;
  }
  HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = ib_;
    ib_->AddRef();
    return D3D_OK;
  }
  HRESULT LockVertexBuffer(DWORD flags, void** p) override { return vb_->Lock(0, 0, p, flags); }
  HRESULT UnlockVertexBuffer() override { return vb_->Unlock(); }
  HRESULT LockIndexBuffer(DWORD flags, void** p) override { return ib_->Lock(0, 0, p, flags); }
  HRESULT UnlockIndexBuffer() override { return ib_->Unlock(); }
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    // At most *size entries are copied, then *size is set to the full count, so a caller with a
    // short array learns how many entries exist.
    if (table) std::memcpy(table, table_.data(), std::min<size_t>(*size, table_.size()) * sizeof *table);
    *size = DWORD(table_.size());
    return D3D_OK;
  }
  // The pointer is the live vector: writes show up in GetNumFaces and in later clones, but table_
  // is not rebuilt, so DrawSubset keeps the ranges from load time.
  HRESULT LockAttributeBuffer(DWORD, DWORD** p) override {
    if (!p) return D3DERR_INVALIDCALL;
    *p = attributes_.data();
    return D3D_OK;
  }
  HRESULT UnlockAttributeBuffer() override { return D3D_OK; }
  HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* dev, ID3DXMesh** out) override {
    if (!out || !dev) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!CloneableFVF(fvf)) return D3DERR_INVALIDCALL;
    // The clone takes its own reference on `dev`, which may be a different device from this
    // mesh's.
    auto* m = new Mesh(dev, options, fvf);
    D3DXMESH_DATA copy = source_;
    copy.attributes = attributes_;   // the caller may have changed them through the lock
    HRESULT hr = m->Build(copy);
    if (FAILED(hr)) {
      // Release brings the count to zero and deletes the clone along with any buffer it made.
      m->Release();
      return hr;
    }
    *out = m;
    return D3D_OK;
  }
  // Nothing is reordered; only the vertex remap output is cleared.
  HRESULT OptimizeInplace(DWORD, const DWORD*, DWORD*, DWORD*, ID3DXBuffer** vertexRemap) override {
    if (vertexRemap) *vertexRemap = nullptr;
    return D3D_OK;
  }

 private:
  ~Mesh() {
    if (vb_) vb_->Release();
    if (ib_) ib_->Release();
    dev_->Release();
  }

  IDirect3DDevice9* dev_;
  DWORD options_, fvf_;
  UINT stride_ = 0, vertices_ = 0;
  bool bits32_ = false;
  IDirect3DVertexBuffer9* vb_ = nullptr;
  IDirect3DIndexBuffer9* ib_ = nullptr;
  std::vector<DWORD> attributes_;
  std::vector<D3DXATTRIBUTERANGE> table_;
  D3DXMESH_DATA source_;
  std::atomic<ULONG> refs_{1};
};

// The materials as D3DX gives them: the records, then their names.
ID3DXBuffer* MaterialBuffer(const std::vector<D3DXMESH_MATERIAL>& materials) {
  // One buffer holds the records, then every non-empty name with its terminator, and each
  // pTextureFilename points into that same buffer; e.g. the names "a.bmp" and none give 6 name
  // bytes after two records.
  size_t names = 0;
  for (const D3DXMESH_MATERIAL& m : materials)
    if (!m.TextureFilename.empty()) names += m.TextureFilename.size() + 1;
  ID3DXBuffer* b = nullptr;
  D3DXCreateBuffer(DWORD(materials.size() * sizeof(D3DXMATERIAL) + names), &b);
  auto* base = static_cast<uint8_t*>(b->GetBufferPointer());
  auto* records = reinterpret_cast<D3DXMATERIAL*>(base);
  char* text = reinterpret_cast<char*>(base + materials.size() * sizeof(D3DXMATERIAL));
  for (size_t i = 0; i < materials.size(); ++i) {
    D3DXMATERIAL& r = records[i];
    // The record is zeroed first, so every material field except Diffuse stays zero.
    r = D3DXMATERIAL{};
    r.MatD3D.Diffuse = materials[i].Diffuse;
    r.pTextureFilename = nullptr;
    if (!materials[i].TextureFilename.empty()) {
      std::memcpy(text, materials[i].TextureFilename.c_str(), materials[i].TextureFilename.size() + 1);
      r.pTextureFilename = text;
      text += materials[i].TextureFilename.size() + 1;
    }
  }
  return b;
}

}  // namespace

HRESULT D3DXLoadMeshFromXA(const char* path, DWORD options, IDirect3DDevice9* dev, ID3DXBuffer** adjacency,
                           ID3DXBuffer** materials, ID3DXBuffer** effectInstances, DWORD* numMaterials,
                           ID3DXMesh** out) {
  // Outputs are cleared before any check, so a caller sees null pointers on every failure path.
  if (adjacency) *adjacency = nullptr;
  if (materials) *materials = nullptr;
  if (effectInstances) *effectInstances = nullptr;
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!dev || !path || !*path) return D3DERR_INVALIDCALL;
  D3DXMESH_DATA data;
  // A file that cannot be read or has no triangles both come back as D3DXERR_INVALIDDATA.
  if (!D3DX_LoadMeshFromX(path, data)) return D3DXERR_INVALIDDATA;
  // This FVF matches D3DXVERTEX_152 field for field, so WriteVertex copies every field of the
  // source vertex.
  auto* mesh = new Mesh(dev, options, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  HRESULT hr = mesh->Build(data);
  if (FAILED(hr)) {
    mesh->Release();
    return hr;
  }
  // The material buffer is made only after Build has succeeded, so a failed load leaves none
  // behind.
  if (materials) *materials = MaterialBuffer(data.materials);
  if (numMaterials) *numMaterials = DWORD(data.materials.size());
  *out = mesh;
  return D3D_OK;
}
