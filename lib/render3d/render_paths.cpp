// Drawing paths: choosing an instance's path when it needs rebuilding, and
// building the data each prepared path draws from (fan arrays, welded and
// sub-mesh vertex buffers, the system-memory indexed fans).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "kx.h"
#include "model/model_internal.h"
#include "render3d/render3d.h"
#include "model/skin_access.h"

using namespace KX_Lib;

using kxm::At;

namespace {


// The colour rule of the prepared paths: model colour / 255 × source, per
// channel, where the source is the vertex colour (colorSource 1) or the
// material's diffuse colour.
Float4 ColorRule(const MODEL3_DATA& m, const MODEL3_MATERIAL& mat, const Float4* vertexColor) {
  const float* src = m.colorSource == 1 && vertexColor ? vertexColor->data() : mat.diffuse;
  Float4 r;
  for (int i = 0; i < 4; ++i) r[size_t(i)] = float(kxm::ColorByte(m.color[i] / 255.0f * src[i]));
  return r;
}

D3DCOLOR Pack(const Float4& c) { return kxm::ColorArgb(c[0], c[1], c[2], c[3]); }

// The colour of a back face: model colour / 255 x the vertex colour where
// the corner has one, else the material's diffuse, as the immediate path
// colours the back of a double-sided material.
Float4 BackColorRule(const MODEL3_DATA& m, const MODEL3_MATERIAL& mat, const Float4* vertexColor) {
  const float* src = vertexColor ? vertexColor->data() : mat.diffuse;
  Float4 r;
  for (int i = 0; i < 4; ++i) r[size_t(i)] = float(kxm::ColorByte(m.color[i] / 255.0f * src[i]));
  return r;
}

// A prepared corner as every path draws it at rest: the immediate path's
// position, normal, colour and uv for the same corner of the same triangle.
struct PreparedCorner {
  Float3 position, normal;
  Float4 color;
  Float2 uv;
};

PreparedCorner CornerOf(const MODEL3_DATA& m, const MODEL3_MATERIAL& mat, size_t polygon, int corner, uint8_t flags) {
  const MODEL3_CORNER& cn = m.polygons[polygon].corners[corner];
  PreparedCorner v{};
  if (const Float3* p = At(m.positions, cn.position)) v.position = CornerFlip(*p, flags, false);
  v.normal = CornerFlip(CornerRestNormal(m, polygon, corner), flags, true);
  const Float4* vc = At(m.colors, cn.color);
  v.color = flags & CORNER_BACK ? BackColorRule(m, mat, vc) : ColorRule(m, mat, vc);
  if (const Float2* t = At(m.uvs, cn.uv)) v.uv = *t;
  return v;
}

PATH_VERTEX FanVertex(const PreparedCorner& c) {
  return PATH_VERTEX{c.position[0], c.position[1], c.position[2], c.normal[0], c.normal[1], c.normal[2],
                     Pack(c.color),  c.uv[0],       c.uv[1]};
}

int FanVertexCount(const MODEL3_DATA& m, int material) {
  int n = 0;
  ForPreparedCorners(m, material, [&](size_t, int, uint8_t) { ++n; });
  return n;
}

// Welding key: exact position, uv and normal, and the corner's flags (a
// mirrored twin on x = 0 may sit on its original, but it does not move with
// it). Signed zeros count as equal, as they do for ==; a NaN never matches.
struct WeldKey {
  float v[9];
  bool operator==(const WeldKey& o) const {
    for (int i = 0; i < 9; ++i)
      if (!(v[i] == o.v[i])) return false;
    return true;
  }
};
struct WeldHash {
  size_t operator()(const WeldKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (float f : k.v) {
      uint32_t b;
      if (f == 0.0f) f = 0.0f;
      std::memcpy(&b, &f, 4);
      h = (h ^ b) * 1099511628211ull;
    }
    return size_t(h);
  }
};
bool HasNaN(const WeldKey& k) {
  for (float f : k.v)
    if (std::isnan(f)) return true;
  return false;
}

// The prepared corners of one material welded into shared vertices: corners
// alike in position, uv, normal and flags share one, so that a hard edge
// keeps both its normals. `add`(polygon, corner, flags, vertex) is called
// for every new vertex; the triangles come back three vertex indices each.
template <class Add>
void WeldMaterial(const MODEL3_DATA& m, int material, std::vector<PATH_POLYGON>& triangles, Add add) {
  const MODEL3_MATERIAL& mat = m.materials[size_t(material)];
  std::unordered_map<WeldKey, int32_t, WeldHash> seen;
  int32_t count = 0;
  PATH_POLYGON tp;
  tp.cornerCount = 3;
  int k = 0;
  ForPreparedCorners(m, material, [&](size_t pi, int corner, uint8_t flags) {
    const PreparedCorner pc = CornerOf(m, mat, pi, corner, flags);
    const WeldKey key{{pc.position[0], pc.position[1], pc.position[2], pc.uv[0], pc.uv[1], pc.normal[0],
                       pc.normal[1], pc.normal[2], float(flags)}};
    const bool nan = HasNaN(key);
    auto it = nan ? seen.end() : seen.find(key);
    if (it != seen.end()) {
      tp.vertices[k] = it->second;
    } else {
      add(pi, corner, flags, pc);
      if (!nan) seen.emplace(key, count);
      tp.vertices[k] = count++;
    }
    if (++k == 3) {
      triangles.push_back(tp);
      k = 0;
    }
  });
}

// Index buffers hold 16-bit indices while every vertex fits, 32-bit ones beyond.
IDirect3DIndexBuffer9* IndexBufferOf(IDirect3DDevice9* dev, const std::vector<uint32_t>& indices, size_t vertexCount) {
  if (indices.empty()) return nullptr;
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
    for (size_t i = 0; i < indices.size(); ++i) p[i] = uint16_t(indices[i]);
  }
  ib->Unlock();
  return ib;
}

template <class V>
IDirect3DVertexBuffer9* VertexBufferOf(IDirect3DDevice9* dev, const V* vertices, size_t n, DWORD fvf) {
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

// Every material that has triangles has its sub-mesh.
bool SubMeshesPresent(const MODEL3_DATA& m) {
  for (int mi = 0; mi < m.materialCount(); ++mi)
    if (m.materials[size_t(mi)].subPositions.empty() && FanVertexCount(m, mi) > 0) return false;
  return true;
}

// ... and the sub-meshes alone show what the materials ask for.
bool SubMeshesDrawAll(const MODEL3_DATA& m) {
  for (const MODEL3_MATERIAL& mat : m.materials)
    if (mat.drawType == 3 || mat.drawType == 5 || mat.mirror == 1 || mat.doubleSided == 1) return false;
  return SubMeshesPresent(m);
}

}  // namespace

// ------------------------------------------------------------------ choosing

bool KxRender3D::Render3D_PathBuild(int index) {
  CHARA_OBJECT* c = KX.Chara_Get(index);
  MODEL3* m = c ? KX.Model3_Get(c->model) : nullptr;
  if (!c || !m || !m->loaded) return false;
  if (m->positions.empty() || !c->rebuild) return true;
  c->rebuild = 0;
  for (const MODEL3_MATERIAL& mat : m->materials)
    if (mat.bumpOn != 0 && mat.bumpTexture >= 1) c->renderMode = RENDER_PATH_BUMPMAP;
  for (const MODEL3_MATERIAL& mat : m->materials)
    if (mat.displaceOn != 0 && mat.displaceTexture >= 1) c->renderMode = RENDER_PATH_DISPLACE;
  Render3D_PathRelease(index);
  if (m->version < 2009000 && (c->renderMode == RENDER_PATH_SUBMESH || c->renderMode == RENDER_PATH_BONE))
    c->renderMode = RENDER_PATH_WELDED;
  // A material sub-mesh holds smooth, one-sided, unmirrored triangles: a
  // model whose materials ask for more (or that has no sub-meshes) is drawn
  // by the welded path, which shows them as the immediate path does. Bone.fx
  // keeps its sub-meshes whenever there are any.
  if ((c->renderMode == RENDER_PATH_SUBMESH && !SubMeshesDrawAll(*m)) ||
      (c->renderMode == RENDER_PATH_BONE && !SubMeshesPresent(*m)))
    c->renderMode = RENDER_PATH_WELDED;
  switch (c->renderMode) {
    case RENDER_PATH_FANS: BuildPath1(index, m); break;
    case RENDER_PATH_FAN_BUFFER: BuildPath2(index, m); break;
    case RENDER_PATH_WELDED: BuildPath3(index, m); break;
    case RENDER_PATH_SUBMESH: BuildPath4(index, m, false); break;
    case RENDER_PATH_BONE: BuildPath4(index, m, true); break;
    case RENDER_PATH_DISPLACE: if (!Displace_Build(index)) c->renderMode = RENDER_PATH_IMMEDIATE; break;
    case RENDER_PATH_INDEXED: BuildPath9(index, m); break;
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
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  auto block = std::make_unique<std::vector<PATH1_MATERIAL>>(size_t(m->materialCount()));
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    PATH1_MATERIAL& pm = (*block)[size_t(mi)];
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    pm.vertices.reserve(size_t(FanVertexCount(*m, mi)));
    ForPreparedCorners(*m, mi, [&](size_t polygon, int corner, uint8_t flags) {
      pm.vertices.push_back(PATH1_VERTEX{FanVertex(CornerOf(*m, mat, polygon, corner, flags)), int32_t(polygon),
                                         corner | int32_t(flags) << 8});
    });
    pm.vertexCount = int32_t(pm.vertices.size());
  }
  rec->path1 = std::move(block);
}

void KxRender3D::BuildPath2(int index, MODEL3* m) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  if (!dev || !pose) return;
  std::vector<PATH_VERTEX> fan;
  for (int mi = 0; mi < m->materialCount() && size_t(mi) < pose->slots.size(); ++mi) {
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    fan.clear();
    ForPreparedCorners(*m, mi, [&](size_t polygon, int corner, uint8_t flags) {
      fan.push_back(FanVertex(CornerOf(*m, mat, polygon, corner, flags)));
    });
    RENDER_SLOT& slot = pose->slots[size_t(mi)];
    slot.vertexBuffer = VertexBufferOf(dev, fan.data(), fan.size(), PATH_VERTEX_FVF);
    slot.count = slot.vertexBuffer ? int32_t(fan.size()) : 0;
  }
}

void KxRender3D::BuildPath3(int index, MODEL3* m) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  auto block = std::make_unique<std::vector<PATH3_MATERIAL>>(size_t(m->materialCount()));
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    PATH3_MATERIAL& pm = (*block)[size_t(mi)];
    WeldMaterial(*m, mi, pm.polygons, [&](size_t polygon, int corner, uint8_t flags, const PreparedCorner& pc) {
      pm.positions.push_back(pc.position);
      pm.normals.push_back(pc.normal);
      pm.colors.push_back(pc.color);
      pm.uvs.push_back(pc.uv);
      const SKIN_BIND* s = At(m->skin, m->polygons[polygon].corners[corner].position);
      pm.skin.push_back(s ? *s : SKIN_BIND{});
      pm.flags.push_back(flags);
    });
    pm.vertexCount = int32_t(pm.positions.size());
    pm.polygonCount = pm.triangleCount = int32_t(pm.polygons.size());
    pm.skinnedPositions = pm.positions;
    if (!dev || !pose || size_t(mi) >= pose->slots.size()) continue;
    RENDER_SLOT& slot = pose->slots[size_t(mi)];
    if (pm.vertexCount > 0) {
      std::vector<PATH_VERTEX> vs(size_t(pm.vertexCount));
      for (size_t i = 0; i < vs.size(); ++i) vs[i] = FanVertex({pm.positions[i], pm.normals[i], pm.colors[i], pm.uvs[i]});
      slot.vertexBuffer = VertexBufferOf(dev, vs.data(), vs.size(), PATH_VERTEX_FVF);
    }
    std::vector<uint32_t> indices;
    indices.reserve(size_t(pm.triangleCount) * 3);
    for (const PATH_POLYGON& tp : pm.polygons)
      for (int c = 0; c < 3; ++c) indices.push_back(uint32_t(tp.vertices[c]));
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
  const int bc = std::clamp(boneCount, 1, MODEL3_MAX_BONES);
  const SKIN_BIND b = s ? *s : SKIN_BIND{};
  v.bones[0] = b.b0 < bc ? b.b0 : 0;
  v.bones[1] = b.b1 < bc ? b.b1 : 0;
  v.bones[2] = v.bones[3] = 0;
  v.weight = b.weight > 0.0f && b.weight < 1.0f ? b.weight : 1.0f;
}

}  // namespace

void KxRender3D::BuildPath4(int index, MODEL3* m, bool blend) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  if (!dev || !pose) return;
  for (int mi = 0; mi < m->materialCount() && size_t(mi) < pose->slots.size(); ++mi) {
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    const size_t n = mat.subPositions.size();
    RENDER_SLOT& slot = pose->slots[size_t(mi)];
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
        indices.push_back(v >= 0 && size_t(v) < n ? uint32_t(v) : 0u);
      }
    if (slot.vertexBuffer) {
      slot.indexBuffer = IndexBufferOf(dev, indices, n);
      if (slot.indexBuffer) slot.count = int32_t(indices.size());
    }
  }
}

void KxRender3D::BuildPath9(int index, MODEL3* m) {
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  auto block = std::make_unique<std::vector<PATH9_MATERIAL>>(size_t(m->materialCount()));
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    PATH9_MATERIAL& pm = (*block)[size_t(mi)];
    pm.capacity = FanVertexCount(*m, mi);
    pm.vertices.reserve(size_t(pm.capacity));
    WeldMaterial(*m, mi, pm.polygons, [&](size_t polygon, int corner, uint8_t flags, const PreparedCorner& pc) {
      pm.vertices.push_back(FanVertex(pc));
      const int32_t position = m->polygons[polygon].corners[corner].position;
      const SKIN_BIND* s = At(m->skin, position);
      pm.skin.push_back(s ? *s : SKIN_BIND{});
      pm.sourcePositions.push_back(position);
      pm.sourceCorners.push_back(int32_t(polygon * 4) + corner);
      pm.flags.push_back(flags);
    });
    pm.polygonCount = int32_t(pm.polygons.size());
    for (const PATH_POLYGON& tp : pm.polygons)
      for (int c = 0; c < 3; ++c) pm.indices.push_back(uint32_t(tp.vertices[c]));
    pm.indexCount = int32_t(pm.indices.size());
  }
  rec->path9 = std::move(block);
}

void KxRender3D::Render3D_BonePalette(int index, std::vector<D3DXMATRIX>& out) {
  const CHARA_OBJECT* c = KX.Chara_Get(index);
  BonePalette(DrawResolve(index, c ? c->model : -1, 0), out);
}

void KxRender3D::BonePalette(const MATERIAL_DRAW& d, std::vector<D3DXMATRIX>& out) {
  out.clear();
  const CHARA_POSE* pose = d.pose;
  MODEL3* m = d.instance ? d.model : nullptr;
  if (!pose || !KX.Model3_IsReady(m)) return;
  const int bc = std::clamp(m->boneCount, 1, int(std::min<size_t>(MODEL3_MAX_BONES, pose->bones.size())));
  out.resize(size_t(bc));
  if (!m->animated) {
    // Not posed: the rest pose, with this instance's own palette (never
    // what an earlier instance left in the effect).
    for (D3DXMATRIX& b : out) D3DXMatrixIdentity(&b);
    return;
  }
  for (int b = 0; b < bc; ++b) {
    // The point is moved to its bone's rest place first, then posed: the
    // same (P - rest) x matrix the processor's skinning applies.
    const D3DXVECTOR3 rest = KX.Model3_BoneRestPos(m, b);
    D3DXMATRIX toRest;
    D3DXMatrixTranslation(&toRest, -rest.x, -rest.y, -rest.z);
    const D3DXMATRIX posed(pose->bones[size_t(b)].matrix);
    D3DXMatrixMultiply(&out[size_t(b)], &toRest, &posed);
  }
}

bool KxRender3D::Render3D_BonePaletteSet(int index, ID3DXEffect* fx) {
  if (!fx) return false;
  CHARA_OBJECT* c = KX.Chara_Get(index);
  // Only a path-5 instance draws from blend vertices; every other path
  // hands the effect positions that are already where they belong.
  const bool gpu = c && c->renderMode == RENDER_PATH_BONE;
  if (gpu) Render3D_BonePalette(index, paletteScratch_);
  if (!gpu || paletteScratch_.empty()) {
    fx->SetBool("Skinned", FALSE);
    return false;
  }
  fx->SetMatrixArray("matWorld", paletteScratch_.data(), UINT(paletteScratch_.size()));
  fx->SetBool("Skinned", TRUE);
  return true;
}
