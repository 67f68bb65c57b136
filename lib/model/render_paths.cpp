// Drawing paths: choosing an instance's path when it needs rebuilding, and
// building the data each prepared path draws from (fan arrays, welded and
// sub-mesh vertex buffers, the system-memory indexed fans).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "kx.h"
#include "model/model_internal.h"
#include "model/render3d.h"
#include "model/skin_access.h"

using namespace KX_Lib;

using kxm::At;

namespace {

// Truncates a 0-255 value to a byte, held to that range: 12.9 gives 12, 300 gives 255, and
// negatives and NaN give 0.
uint8_t Byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}

// The colour rule of the prepared paths: model colour / 255 × source, per
// channel, where the source is the vertex colour (colorSource 1) or the
// material's diffuse colour.
Float4 ColorRule(const MODEL3_DATA& m, const MODEL3_MATERIAL& mat, const Float4* vertexColor) {
  // Uses the diffuse colour when the corner has no vertex colour. For example, model colour 128
  // and source 200 give 128 / 255 × 200 ≈ 100.4, stored as 100.
  const float* src = m.colorSource == 1 && vertexColor ? vertexColor->data() : mat.diffuse;
  Float4 r;
  for (int i = 0; i < 4; ++i) r[size_t(i)] = float(Byte(m.color[i] / 255.0f * src[i]));
  return r;
}

// Reorders the RGBA channels of a Float4 into the ARGB bytes of a D3DCOLOR, each passed through
// Byte.
D3DCOLOR Pack(const Float4& c) {
  return D3DCOLOR(uint32_t(Byte(c[3])) << 24 | uint32_t(Byte(c[0])) << 16 | uint32_t(Byte(c[1])) << 8 |
                  uint32_t(Byte(c[2])));
}

// A corner without a normal of its own (models read from formats that have
// none) takes its polygon's face normal, so that it is lit like path 0 draws it.
Float3 CornerNormal(const MODEL3_DATA& m, size_t polygon, const MODEL3_CORNER& cn) {
  // At gives null for a negative or out-of-range index, which is how a missing normal is detected.
  if (const Float3* n = At(m.normals, cn.normal)) return *n;
  return FaceNormalOf(nullptr, m, polygon);
}

// A position or uv index outside its array leaves those vertex fields at zero.
PATH_VERTEX FanVertex(const MODEL3_DATA& m, const MODEL3_MATERIAL& mat, size_t polygon, const MODEL3_CORNER& cn) {
  PATH_VERTEX v{};
  if (const Float3* p = At(m.positions, cn.position)) { v.x = (*p)[0]; v.y = (*p)[1]; v.z = (*p)[2]; }
  const Float3 n = CornerNormal(m, polygon, cn);
  v.nx = n[0]; v.ny = n[1]; v.nz = n[2];
  v.color = Pack(ColorRule(m, mat, At(m.colors, cn.color)));
  if (const Float2* t = At(m.uvs, cn.uv)) { v.u = (*t)[0]; v.v = (*t)[1]; }
  return v;
}

// Walks one material's polygons as fans: a triangle gives corners 0,1,2 and a quad gives 0,1,2
// then 0,2,3. Polygons with fewer than three corners are skipped, and corners past four are
// ignored. f receives the polygon index, the corner index and the corner.
template <class F>
void ForFanCorners(const MODEL3_DATA& m, int material, F f) {
  for (size_t pi = 0; pi < m.polygons.size(); ++pi) {
    const MODEL3_POLYGON& p = m.polygons[pi];
    if (p.material != material || p.cornerCount < 3) continue;
    const int corners = std::min<int>(p.cornerCount, 4);
    for (int k = 0; k + 2 < corners; ++k)
      for (int c : {0, k + 1, k + 2}) f(int(pi), c, p.corners[c]);
  }
}

// Counts the vertices ForFanCorners produces (3 per triangle, 6 per quad) so builders can reserve
// once. Both functions must keep the same rules.
int FanVertexCount(const MODEL3_DATA& m, int material) {
  int n = 0;
  for (const MODEL3_POLYGON& p : m.polygons)
    if (p.material == material && p.cornerCount >= 3) n += 3 * (std::min<int>(p.cornerCount, 4) - 2);
  return n;
}

// Welding key: exact position and uv (signed zeros count as equal, as they
// do for ==; a NaN never matches anything).
struct WeldKey {
  // Position x, y, z followed by u, v.
  float v[5];
  // Written as !(a == b) so that a NaN field makes two keys unequal.
  bool operator==(const WeldKey& o) const {
    for (int i = 0; i < 5; ++i)
      if (!(v[i] == o.v[i])) return false;
    return true;
  }
};
struct WeldHash {
  size_t operator()(const WeldKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (float f : k.v) {
      uint32_t b;
      // Negative zero becomes positive zero, so keys that == calls equal also hash alike.
      if (f == 0.0f) f = 0.0f;
      std::memcpy(&b, &f, 4);
      h = (h ^ b) * 1099511628211ull;
    }
    return size_t(h);
  }
};
// A NaN key never equals anything, itself included, so the builders neither look it up nor store
// it. Each such corner gets its own vertex.
bool HasNaN(const WeldKey& k) {
  for (float f : k.v)
    if (std::isnan(f)) return true;
  return false;
}

// An out-of-range position or uv index keys as zeros, so such a corner welds with real corners at
// the origin or at uv 0,0.
WeldKey KeyOf(const MODEL3_DATA& m, const MODEL3_CORNER& cn) {
  WeldKey k{};
  if (const Float3* p = At(m.positions, cn.position)) { k.v[0] = (*p)[0]; k.v[1] = (*p)[1]; k.v[2] = (*p)[2]; }
  if (const Float2* t = At(m.uvs, cn.uv)) { k.v[3] = (*t)[0]; k.v[4] = (*t)[1]; }
  return k;
}

// Index buffers hold 16-bit indices while every vertex fits, 32-bit ones beyond.
IDirect3DIndexBuffer9* IndexBufferOf(IDirect3DDevice9* dev, const std::vector<uint32_t>& indices, size_t vertexCount) {
  // Returns null for no indices or on any failure. Otherwise the caller owns the buffer, and
  // ReleasePathBuffers releases it with the slot.
  if (indices.empty()) return nullptr;
  // A 16-bit index reaches 65535, which is enough for 65536 vertices. For example, 70000 vertices
  // switch to 32-bit indices.
  const bool wide = vertexCount > 65536;
  const UINT size = UINT(indices.size() * (wide ? 4 : 2));
  IDirect3DIndexBuffer9* ib = nullptr;
  if (FAILED(dev->CreateIndexBuffer(size, D3DUSAGE_WRITEONLY, wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                    &ib, nullptr)) || !ib)
    return nullptr;
  void* data = nullptr;
  if (FAILED(ib->Lock(0, 0, &data, 0)) || !data) {
    ib->Release();
    return nullptr;
  }
  if (wide) {
    std::memcpy(data, indices.data(), size);
  } else {
    auto* p = static_cast<uint16_t*>(data);
    // Narrowing keeps values only because callers pass indices below vertexCount.
    for (size_t i = 0; i < indices.size(); ++i) p[i] = uint16_t(indices[i]);
  }
  ib->Unlock();
  return ib;
}

template <class V>
IDirect3DVertexBuffer9* VertexBufferOf(IDirect3DDevice9* dev, const V* vertices, size_t n, DWORD fvf) {
  // An empty array or a failed create or lock gives null, which the builders turn into a slot
  // count of 0.
  if (n == 0) return nullptr;
  IDirect3DVertexBuffer9* vb = nullptr;
  if (FAILED(dev->CreateVertexBuffer(UINT(n * sizeof(V)), D3DUSAGE_WRITEONLY, fvf, D3DPOOL_MANAGED, &vb, nullptr)) ||
      !vb)
    return nullptr;
  void* data = nullptr;
  if (FAILED(vb->Lock(0, 0, &data, 0)) || !data) {
    vb->Release();
    return nullptr;
  }
  std::memcpy(data, vertices, n * sizeof(V));
  vb->Unlock();
  return vb;
}

}  // namespace

// ------------------------------------------------------------------ choosing

bool KxRender3D::Render3D_PathBuild(int index) {
  // Rebuilds only when the rebuild flag is set, and clears it first. False means no instance or no
  // loaded model; true covers both built and skipped.
  CHARA_OBJECT* c = KX.Chara_Get(index);
  MODEL3* m = c ? KX.Model3_Get(c->model) : nullptr;
  if (!c || !m || !m->loaded) return false;
  if (m->positions.empty() || !c->rebuild) return true;
  c->rebuild = 0;
  // Any bump material forces path 6 and any displacement material forces path 8. The displacement
  // loop runs second, so path 8 wins when both are present.
  for (const MODEL3_MATERIAL& mat : m->materials)
    if (mat.bumpOn != 0 && mat.bumpTexture >= 1) c->renderMode = 6;
  for (const MODEL3_MATERIAL& mat : m->materials)
    if (mat.displaceOn != 0 && mat.displaceTexture >= 1) c->renderMode = 8;
  // The previous path's buffers and blocks are freed before the new ones are built.
  Render3D_PathRelease(index);
  // Models before version 2009000 fall back from paths 4 and 5 to path 3.
  if (m->version < 2009000 && (c->renderMode == 4 || c->renderMode == 5)) c->renderMode = 3;
  switch (c->renderMode) {
    case 1: BuildPath1(index, m); break;
    case 2: BuildPath2(index, m); break;
    case 3: BuildPath3(index, m); break;
    case 4: BuildPath4(index, m, false); break;
    case 5: BuildPath4(index, m, true); break;
    // A failed displacement build drops the instance to path 0. Paths 0, 6, 7 and any other value
    // build nothing here.
    case 8: if (!Displace_Build(index)) c->renderMode = 0; break;
    case 9: BuildPath9(index, m); break;
    default: break;
  }
  return true;
}

void KxRender3D::ReleasePathBuffers(int index, MODEL3*) {
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  if (!pose) return;
  // Every slot, and its count with it: a count left behind would send the
  // per-frame updates to a buffer that is gone.
  for (RENDER_SLOT& s : pose->slots) {
    if (s.vertexBuffer) s.vertexBuffer->Release();
    if (s.indexBuffer) s.indexBuffer->Release();
    s = RENDER_SLOT{};
  }
}

// Frees the slot buffers, then the blocks of paths 1, 3 and 9 and the face normals. The path-8
// copy is released only while its handle still names a model, and -1 then marks that there is
// none.
void KxRender3D::Render3D_PathRelease(int index) {
  PATH_RECORD* rec = Render3D_PathRecord(index);
  ReleasePathBuffers(index, nullptr);
  if (!rec) return;
  rec->path3.reset();
  rec->path1.reset();
  rec->path9.reset();
  rec->faceNormals.clear();
  if (rec->path8Model >= 0) {
    if (KX.Model3_Get(rec->path8Model)) KX.Model3_Release(rec->path8Model);
    rec->path8Model = -1;
  }
}

// ------------------------------------------------------------------ builders

void KxRender3D::BuildPath1(int index, MODEL3* m) {
  // One system-memory array of unindexed fan vertices per material, each vertex recording its
  // source polygon and corner. DrawGeometry draws vertexCount / 3 of them.
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  auto block = std::make_unique<std::vector<PATH1_MATERIAL>>(size_t(m->materialCount()));
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    PATH1_MATERIAL& pm = (*block)[size_t(mi)];
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    pm.vertices.reserve(size_t(FanVertexCount(*m, mi)));
    ForFanCorners(*m, mi, [&](int polygon, int corner, const MODEL3_CORNER& cn) {
      pm.vertices.push_back(PATH1_VERTEX{FanVertex(*m, mat, size_t(polygon), cn), polygon, corner});
    });
    pm.vertexCount = int32_t(pm.vertices.size());
  }
  rec->path1 = std::move(block);
}

// One vertex buffer of fan triangles per material. Materials without a pose slot are left out, and
// a material with no polygons gets count 0.
void KxRender3D::BuildPath2(int index, MODEL3* m) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  if (!dev || !pose) return;
  std::vector<PATH_VERTEX> fan;
  for (int mi = 0; mi < m->materialCount() && size_t(mi) < pose->slots.size(); ++mi) {
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    fan.clear();
    ForFanCorners(*m, mi, [&](int polygon, int, const MODEL3_CORNER& cn) { fan.push_back(FanVertex(*m, mat, size_t(polygon), cn)); });
    RENDER_SLOT& slot = pose->slots[size_t(mi)];
    slot.vertexBuffer = VertexBufferOf(dev, fan.data(), fan.size(), PATH_VERTEX_FVF);
    slot.count = slot.vertexBuffer ? int32_t(fan.size()) : 0;
  }
}

// The weld map is cleared for each material, so no vertex is shared across materials.
void KxRender3D::BuildPath3(int index, MODEL3* m) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  auto block = std::make_unique<std::vector<PATH3_MATERIAL>>(size_t(m->materialCount()));
  std::unordered_map<WeldKey, int32_t, WeldHash> seen;
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    PATH3_MATERIAL& pm = (*block)[size_t(mi)];
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    seen.clear();
    // The first corner with a position and uv makes the vertex; later equal
    // corners share it, whatever their normals.
    for (size_t pi = 0; pi < m->polygons.size(); ++pi) {
      const MODEL3_POLYGON& p = m->polygons[pi];
      if (p.material != mi || p.cornerCount < 3) continue;
      const int corners = std::min<int>(p.cornerCount, 4);
      PATH_POLYGON tp;
      tp.cornerCount = uint8_t(corners);
      for (int k = 0; k < corners; ++k) {
        const MODEL3_CORNER& cn = p.corners[k];
        const WeldKey key = KeyOf(*m, cn);
        auto it = HasNaN(key) ? seen.end() : seen.find(key);
        if (it != seen.end()) {
          tp.vertices[k] = it->second;
          continue;
        }
        const int32_t v = int32_t(pm.positions.size());
        pm.positions.push_back({key.v[0], key.v[1], key.v[2]});
        pm.normals.push_back(CornerNormal(*m, pi, cn));
        pm.colors.push_back(ColorRule(*m, mat, At(m->colors, cn.color)));
        pm.uvs.push_back({key.v[3], key.v[4]});
        const SKIN_BIND* s = At(m->skin, cn.position);
        pm.skin.push_back(s ? *s : SKIN_BIND{});
        if (!HasNaN(key)) seen.emplace(key, v);
        tp.vertices[k] = v;
      }
      pm.polygons.push_back(tp);
      // For example, a quad plus a triangle repeating two of its positions and uvs gives 5
      // vertices, 3 triangles and 9 indices.
      pm.triangleCount += corners - 2;
    }
    pm.vertexCount = int32_t(pm.positions.size());
    pm.polygonCount = int32_t(pm.polygons.size());
    pm.skinnedPositions = pm.positions;
    // The system-memory block is kept even without a device, a pose or a slot.
    if (!dev || !pose || size_t(mi) >= pose->slots.size()) continue;
    RENDER_SLOT& slot = pose->slots[size_t(mi)];
    if (pm.vertexCount > 0) {
      std::vector<PATH_VERTEX> vs(size_t(pm.vertexCount));
      for (size_t i = 0; i < vs.size(); ++i) {
        vs[i] = PATH_VERTEX{pm.positions[i][0], pm.positions[i][1], pm.positions[i][2], pm.normals[i][0],
                            pm.normals[i][1], pm.normals[i][2], Pack(pm.colors[i]), pm.uvs[i][0], pm.uvs[i][1]};
      }
      slot.vertexBuffer = VertexBufferOf(dev, vs.data(), vs.size(), PATH_VERTEX_FVF);
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(pm.triangleCount) * 3);
    for (const PATH_POLYGON& tp : pm.polygons)
      for (int k = 0; k + 2 < tp.cornerCount; ++k)
        for (int c : {0, k + 1, k + 2}) indices.push_back(uint32_t(tp.vertices[c]));
    // Holds the index count, and stays 0 unless both buffers exist.
    slot.count = 0;
    if (slot.vertexBuffer) {
      slot.indexBuffer = IndexBufferOf(dev, indices, size_t(pm.vertexCount));
      if (slot.indexBuffer) slot.count = int32_t(indices.size());
    }
  }
  rec->path3 = std::move(block);
}

namespace {

// A binding as the skinning effect reads it: both bones, and the first
// bone's weight, corrected the way the processor's skinning corrects it. A
// bone the model does not have becomes the root; a weight strictly between
// 0 and 1 blends the pair, anything else (NaN included) is the first bone
// alone, which the effect reads as weight 1.
void BlendBinding(const SKIN_BIND* s, int boneCount, BLEND_VERTEX& v) {
  // Clamping to at least 1 keeps bone 0 valid as the fallback. For example, a weight of 0.3 stays
  // 0.3, while 0, 1 and 1.5 all become 1.
  const int bc = std::clamp(boneCount, 1, MODEL3_MAX_BONES);
  const SKIN_BIND b = s ? *s : SKIN_BIND{};
  v.bones[0] = b.b0 < bc ? b.b0 : 0;
  v.bones[1] = b.b1 < bc ? b.b1 : 0;
  v.bones[2] = v.bones[3] = 0;
  v.weight = b.weight > 0.0f && b.weight < 1.0f ? b.weight : 1.0f;
}

}  // namespace

// Builds path 4, or path 5 with blend, from the material's sub-mesh arrays. Each sub-polygon is
// taken as a triangle of its first three corners.
void KxRender3D::BuildPath4(int index, MODEL3* m, bool blend) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  if (!dev || !pose) return;
  for (int mi = 0; mi < m->materialCount() && size_t(mi) < pose->slots.size(); ++mi) {
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    const size_t n = mat.subPositions.size();
    RENDER_SLOT& slot = pose->slots[size_t(mi)];
    // Reset first, so a material that is skipped or fails here draws nothing.
    slot.count = 0;
    if (n == 0) continue;
    if (blend) {
      std::vector<BLEND_VERTEX> vs(n);
      for (size_t i = 0; i < n; ++i) {
        BLEND_VERTEX& v = vs[i];
        v = BLEND_VERTEX{};
        v.x = mat.subPositions[i][0]; v.y = mat.subPositions[i][1]; v.z = mat.subPositions[i][2];
        BlendBinding(At(mat.subSkin, int32_t(i)), m->boneCount, v);
        if (const Float3* nn = At(mat.subNormals, int32_t(i))) { v.nx = (*nn)[0]; v.ny = (*nn)[1]; v.nz = (*nn)[2]; }
        v.color = Pack(ColorRule(*m, mat, At(mat.subColors, int32_t(i))));
        if (const Float2* t = At(mat.subUvs, int32_t(i))) { v.u = (*t)[0]; v.v = (*t)[1]; }
      }
      slot.vertexBuffer = VertexBufferOf(dev, vs.data(), n, BLEND_VERTEX_FVF);
    } else {
      std::vector<PATH_VERTEX> vs(n);
      for (size_t i = 0; i < n; ++i) {
        PATH_VERTEX& v = vs[i];
        v = PATH_VERTEX{};
        v.x = mat.subPositions[i][0]; v.y = mat.subPositions[i][1]; v.z = mat.subPositions[i][2];
        if (const Float3* nn = At(mat.subNormals, int32_t(i))) { v.nx = (*nn)[0]; v.ny = (*nn)[1]; v.nz = (*nn)[2]; }
        v.color = Pack(ColorRule(*m, mat, At(mat.subColors, int32_t(i))));
        if (const Float2* t = At(mat.subUvs, int32_t(i))) { v.u = (*t)[0]; v.v = (*t)[1]; }
      }
      slot.vertexBuffer = VertexBufferOf(dev, vs.data(), n, PATH_VERTEX_FVF);
    }
    std::vector<uint32_t> indices;
    indices.reserve(mat.subPolygons.size() * 3);
    for (const MODEL3_POLYGON& p : mat.subPolygons)
      for (int c = 0; c < 3; ++c) {
        const int32_t v = p.corners[c].position;
        // A position outside the sub-mesh becomes index 0.
        indices.push_back(v >= 0 && size_t(v) < n ? uint32_t(v) : 0u);
      }
    if (slot.vertexBuffer) {
      slot.indexBuffer = IndexBufferOf(dev, indices, n);
      if (slot.indexBuffer) slot.count = int32_t(indices.size());
    }
  }
}

// Welds as path 3 does, but keeps finished vertices in system memory along with each vertex's skin
// binding and source position. capacity is the unwelded fan count, an upper bound on the vertex
// count.
void KxRender3D::BuildPath9(int index, MODEL3* m) {
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  auto block = std::make_unique<std::vector<PATH9_MATERIAL>>(size_t(m->materialCount()));
  std::unordered_map<WeldKey, int32_t, WeldHash> seen;
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    PATH9_MATERIAL& pm = (*block)[size_t(mi)];
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    pm.capacity = FanVertexCount(*m, mi);
    pm.vertices.reserve(size_t(pm.capacity));
    seen.clear();
    for (size_t pi = 0; pi < m->polygons.size(); ++pi) {
      const MODEL3_POLYGON& p = m->polygons[pi];
      if (p.material != mi || p.cornerCount < 3) continue;
      const int corners = std::min<int>(p.cornerCount, 4);
      PATH_POLYGON tp;
      tp.cornerCount = uint8_t(corners);
      for (int k = 0; k < corners; ++k) {
        const MODEL3_CORNER& cn = p.corners[k];
        const WeldKey key = KeyOf(*m, cn);
        auto it = HasNaN(key) ? seen.end() : seen.find(key);
        if (it != seen.end()) {
          tp.vertices[k] = it->second;
          continue;
        }
        const int32_t v = int32_t(pm.vertices.size());
        PATH_VERTEX pv = FanVertex(*m, mat, pi, cn);
        pm.vertices.push_back(pv);
        const SKIN_BIND* s = At(m->skin, cn.position);
        pm.skin.push_back(s ? *s : SKIN_BIND{});
        pm.sourcePositions.push_back(cn.position);
        if (!HasNaN(key)) seen.emplace(key, v);
        tp.vertices[k] = v;
      }
      pm.polygons.push_back(tp);
    }
    pm.polygonCount = int32_t(pm.polygons.size());
    for (const PATH_POLYGON& tp : pm.polygons)
      for (int k = 0; k + 2 < tp.cornerCount; ++k)
        for (int c : {0, k + 1, k + 2}) pm.indices.push_back(uint32_t(tp.vertices[c]));
    pm.indexCount = int32_t(pm.indices.size());
  }
  rec->path9 = std::move(block);
}

void KxRender3D::Render3D_BonePalette(int index, std::vector<D3DXMATRIX>& out) {
  out.clear();
  CHARA_OBJECT* c = KX.Chara_Get(index);
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  MODEL3* m = c ? KX.Model3_Get(c->model) : nullptr;
  if (!pose || !KX.Model3_IsReady(m) || !m->animated) return;
  // One matrix per bone, held to at least 1 and at most the smaller of MODEL3_MAX_BONES and the
  // pose's bone count.
  const int bc = std::clamp(m->boneCount, 1, int(std::min<size_t>(MODEL3_MAX_BONES, pose->bones.size())));
  out.resize(size_t(bc));
  for (int b = 0; b < bc; ++b) {
    // The point is moved to its bone's rest place first, then posed: the
    // same (P - rest) x matrix the processor's skinning applies.
    const D3DXVECTOR3 rest = KX.Model3_BoneRestPos(m, b);
    D3DXMATRIX toRest;
    D3DXMatrixTranslation(&toRest, -rest.x, -rest.y, -rest.z);
    const D3DXMATRIX posed(pose->bones[size_t(b)].matrix);
    // For example, with rest (1, 2, 0), a vertex there first moves to the origin and is then
    // placed by the bone's posed matrix.
    D3DXMatrixMultiply(&out[size_t(b)], &toRest, &posed);
  }
}

// Sets the palette and turns Skinned on only for path 5 with a non-empty palette; otherwise it
// turns Skinned off and returns false. paletteScratch_ keeps its storage between calls.
bool KxRender3D::Render3D_BonePaletteSet(int index, ID3DXEffect* fx) {
  if (!fx) return false;
  CHARA_OBJECT* c = KX.Chara_Get(index);
  // Only a path-5 instance draws from blend vertices; every other path
  // hands the effect positions that are already where they belong.
  const bool gpu = c && c->renderMode == 5;
  if (gpu) Render3D_BonePalette(index, paletteScratch_);
  if (!gpu || paletteScratch_.empty()) {
    fx->SetBool("Skinned", FALSE);
    return false;
  }
  fx->SetMatrixArray("matWorld", paletteScratch_.data(), UINT(paletteScratch_.size()));
  fx->SetBool("Skinned", TRUE);
  return true;
}
