// Skinning on the processor and the normal rebuild after it.
//
// A point P bound to bone b moves to (P - rest position of b) x matrix of b.
// A weighted pair blends the two results; everything else follows b0 alone.
// Every index that comes from a file (bones, positions, normals, uvs, the
// shadow map) is checked here, because a bad one would otherwise write or
// read past an array every frame.
#include "model/chara_skin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kx.h"
#include "model/model_math.h"
#include "model/skin_access.h"

using namespace KX_Lib;

namespace {

constexpr int kStride36 = 36;   // FVF 0x152: position, normal, colour, u, v
constexpr int kStride44 = 44;   // the path-1 vertex: the above, polygon, corner

inline void PointUnder(const D3DMATRIX& m, const Float3& rest, const float* p, float* out) {
  const float d[3] = {p[0] - rest[0], p[1] - rest[1], p[2] - rest[2]};
  kxm::TransformPoint(m, d, out);
}

// The rotation part only: the bone's translation is left out by reading the
// upper 3x3, never by changing the matrix (other readers want it whole).
inline void RotateUnder(const D3DMATRIX& m, const float* n, float* out) {
  const float x = n[0], y = n[1], z = n[2];
  out[0] = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0];
  out[1] = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1];
  out[2] = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2];
}

inline void NormalizeOrZero(float* v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len >= 1e-7f)) {
    v[0] = v[1] = v[2] = 0.0f;
    return;
  }
  v[0] /= len;
  v[1] /= len;
  v[2] /= len;
}

inline bool InRange(int32_t i, size_t n) { return i >= 0 && size_t(i) < n; }

inline void Put3(uint8_t* at, const float* v) { std::memcpy(at, v, 12); }
inline void Put2(uint8_t* at, float u, float v) {
  std::memcpy(at, &u, 4);
  std::memcpy(at + 4, &v, 4);
}

// A scrolled uv: the material's offsets plus the source uv.
inline void ScrolledUv(const MODEL3_MATERIAL& mat, const Float2& uv, uint8_t* at) {
  Put2(at, float(mat.offsetU) + uv[0], float(mat.offsetV) + uv[1]);
}

// The model's normal for each position: the normal that a corner using the
// position names, else the normal with the position's own index, else zero.
// Normals are indexed separately from positions, so reading them by position
// index alone can run past a shorter normal array.
void RestNormals(const MODEL3& m, std::vector<Float3>& out) {
  const size_t pc = m.positions.size(), nc = m.normals.size();
  out.assign(pc, Float3{0, 0, 0});
  for (size_t j = 0; j < std::min(pc, nc); ++j) out[j] = m.normals[j];
  for (const MODEL3_POLYGON& poly : m.polygons) {
    const int cc = std::min<int>(poly.cornerCount, 4);
    for (int k = 0; k < cc; ++k) {
      const MODEL3_CORNER& co = poly.corners[k];
      if (InRange(co.position, pc) && InRange(co.normal, nc)) out[size_t(co.position)] = m.normals[size_t(co.normal)];
    }
  }
}

// One prepared vertex of paths 1 and 2 (36 bytes at `at`) from the skinned
// position and the posed normal of its corner, as its flags turn them.
void PreparedCornerSkin(const std::vector<Float3>& positions, const Float3* posed, size_t polygon, int corner,
                        const MODEL3_CORNER& co, uint8_t flags, uint8_t* at) {
  if (InRange(co.position, positions.size()))
    Put3(at, CornerFlip(positions[size_t(co.position)], flags, false).data());
  if (posed) Put3(at + 12, CornerFlip(posed[polygon * 4 + size_t(corner)], flags, true).data());
}

// The renderer's records of paths 1, 3 and 9 for one material.
bool RendererPathData(int index, int material, SKIN_PATH_DATA& d) {
  PATH_RECORD* rec = KX.Render3D_PathRecord(index);
  if (!rec || material < 0) return false;
  const size_t mi = size_t(material);
  bool any = false;
  if (rec->path1 && mi < rec->path1->size()) {
    PATH1_MATERIAL& pm = (*rec->path1)[mi];
    d.path1Vertices = reinterpret_cast<uint8_t*>(pm.vertices.data());
    d.path1Count = int32_t(pm.vertices.size());
    any = true;
  }
  if (rec->path3 && mi < rec->path3->size()) {
    PATH3_MATERIAL& pm = (*rec->path3)[mi];
    const size_t n = std::min({size_t(std::max(pm.vertexCount, 0)), pm.positions.size(), pm.skin.size()});
    pm.skinnedPositions.resize(n);
    d.copyPositions = pm.positions.data();
    d.copyNormals = pm.normals.size() >= n ? pm.normals.data() : nullptr;
    d.copyUvs = pm.uvs.size() >= n ? pm.uvs.data() : nullptr;
    d.copyBinds = pm.skin.data();
    d.copyFlags = pm.flags.size() >= n ? pm.flags.data() : nullptr;
    d.copyOutput = pm.skinnedPositions.data();
    d.copyCount = int32_t(n);
    any = true;
  }
  if (rec->path9 && mi < rec->path9->size()) {
    PATH9_MATERIAL& pm = (*rec->path9)[mi];
    d.path9Vertices = reinterpret_cast<uint8_t*>(pm.vertices.data());
    d.path9Count = int32_t(pm.vertices.size());
    d.path9Sources = pm.sourcePositions.size() >= pm.vertices.size() ? pm.sourcePositions.data() : nullptr;
    d.path9Corners = pm.sourceCorners.size() >= pm.vertices.size() ? pm.sourceCorners.data() : nullptr;
    d.path9Flags = pm.flags.size() >= pm.vertices.size() ? pm.flags.data() : nullptr;
    any = true;
  }
  return any;
}

}  // namespace

void KX_Lib::Skin_Point(const D3DMATRIX* bones, const Float3* rest, int boneCount, SKIN_BIND& bind, bool writeBack,
                        const float* p, float* out) {
  const int b0 = bind.b0 < boneCount ? bind.b0 : 0;
  const int b1 = bind.b1 < boneCount ? bind.b1 : 0;
  const float w = bind.weight;
  if (w > 0.0f && w < 1.0f) {
    float s0[3], s1[3];
    PointUnder(bones[b0], rest[b0], p, s0);
    PointUnder(bones[b1], rest[b1], p, s1);
    const float k = 1.0f - w;
    for (int i = 0; i < 3; ++i) out[i] = s0[i] + (s1[i] - s0[i]) * k;
    if (writeBack && (b0 != bind.b0 || b1 != bind.b1)) {
      bind.b0 = uint8_t(b0);
      bind.b1 = uint8_t(b1);
    }
    return;
  }
  PointUnder(bones[b0], rest[b0], p, out);
  if (!writeBack) return;
  const float clamped = w >= 1.0f ? 1.0f : 0.0f;   // a NaN weight becomes 0 too
  // Compared as bits: a NaN weight is never equal to itself.
  if (b0 != bind.b0 || b1 != bind.b1 || std::memcmp(&clamped, &bind.weight, 4) != 0) {
    bind.b0 = uint8_t(b0);
    bind.b1 = uint8_t(b1);
    bind.weight = clamped;
  }
}

void KX_Lib::Skin_Direction(const D3DMATRIX* bones, int boneCount, const SKIN_BIND& bind, const float* n, float* out) {
  const int b0 = bind.b0 < boneCount ? bind.b0 : 0;
  const int b1 = bind.b1 < boneCount ? bind.b1 : 0;
  const float w = bind.weight;
  RotateUnder(bones[b0], n, out);
  if (w > 0.0f && w < 1.0f) {
    float o1[3];
    RotateUnder(bones[b1], n, o1);
    const float k = 1.0f - w;
    for (int i = 0; i < 3; ++i) out[i] += (o1[i] - out[i]) * k;
  }
  NormalizeOrZero(out);
}

bool KxSkin::Chara_Skin(int index) {
  CHARA_OBJECT* c = KX.Chara_Get(index);
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  if (!c || !pose) return false;
  MODEL3* mp = KX.Model3_Get(c->model);
  if (!mp || !KX.Model3_IsReady(mp) || !mp->animated) return false;
  MODEL3& m = *mp;

  const int bc = std::clamp(m.boneCount, 1, int(std::min<size_t>(MODEL3_MAX_BONES, pose->bones.size())));
  boneMatrices_.resize(size_t(bc));
  restPositions_.resize(size_t(bc));
  for (int b = 0; b < bc; ++b) {
    boneMatrices_[size_t(b)] = pose->bones[size_t(b)].matrix;
    const D3DXVECTOR3 r = KX.Model3_BoneRestPos(&m, b);
    restPositions_[size_t(b)] = {r.x, r.y, r.z};
  }
  const D3DMATRIX* bones = boneMatrices_.data();
  const Float3* rest = restPositions_.data();

  // The instance's arrays follow its model: sized for it and seeded from it,
  // so that normals a model never rebuilds (switchValue 0) are the model's
  // own and not zero.
  const size_t pc = m.positions.size();
  if (c->skinModel != c->model || c->skinPositions.size() != pc || c->skinNormals.size() != pc) {
    c->skinPositions = m.positions;
    RestNormals(m, c->skinNormals);
    c->faceNormals.clear();
    c->skinModel = c->model;
  }

  const int mode = c->renderMode;
  // Planar and stencil shadows without a shadow mesh are cut from the
  // skinned model whatever the drawing path, so they need it skinned.
  const bool shadowNeedsSkin = m.shadowFlag != 1 && (m.shadowType == 3 || m.shadowType == 21 || m.shadowType == 4);
  // Path 5 is skinned by Bone.fx; without it (the file failed) the
  // renderer draws the instance from these arrays instead.
  const bool boneFallback = mode == RENDER_PATH_BONE && !KX.EffectSlots[EFFECT_SLOT_BONE].effect;
  // Curved materials are drawn from the immediate vertices on every path.
  const bool curved = std::any_of(m.materials.begin(), m.materials.end(),
                                  [](const MODEL3_MATERIAL& mat) { return mat.drawType == 5; });
  const bool wholeModel =
      mode == RENDER_PATH_IMMEDIATE || mode == RENDER_PATH_FANS || mode == RENDER_PATH_FAN_BUFFER ||
      mode == RENDER_PATH_BUMPMAP || mode == RENDER_PATH_INDEXED || shadowNeedsSkin || boneFallback || curved;

  // Step 1: positions.
  if (wholeModel) {
    const size_t bound = std::min(pc, m.skin.size());
    for (size_t j = 0; j < bound; ++j)
      Skin_Point(bones, rest, bc, m.skin[j], true, m.positions[j].data(), c->skinPositions[j].data());
    // Positions without a binding follow the root.
    for (size_t j = bound; j < pc; ++j) {
      SKIN_BIND none{};
      Skin_Point(bones, rest, bc, none, false, m.positions[j].data(), c->skinPositions[j].data());
    }
  }

  // Step 2: normals.
  if (wholeModel && m.switchValue == 1) {
    if (m.modelValue == 0) {
      // Flat normals per polygon, then their average at every position.
      const size_t polyCount = m.polygons.size();
      c->faceNormals.resize(polyCount);
      normalCounts_.assign(pc, 0);
      std::fill(c->skinNormals.begin(), c->skinNormals.end(), Float3{0, 0, 0});
      for (size_t i = 0; i < polyCount; ++i) {
        const MODEL3_POLYGON& poly = m.polygons[i];
        if (poly.cornerCount <= 2) continue;
        const int cc = std::min<int>(poly.cornerCount, 4);
        const int32_t i0 = poly.corners[0].position, i1 = poly.corners[1].position, i2 = poly.corners[2].position;
        float n[3] = {0, 0, 1};
        if (InRange(i0, pc) && InRange(i1, pc) && InRange(i2, pc)) {
          const Float3 &p0 = c->skinPositions[size_t(i0)], &p1 = c->skinPositions[size_t(i1)],
                       &p2 = c->skinPositions[size_t(i2)];
          const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
          const float b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
          float x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
          const float len = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
          if (len > 0.0f) {
            n[0] = x[0] / len;
            n[1] = x[1] / len;
            n[2] = x[2] / len;
          }
        }
        c->faceNormals[i] = {n[0], n[1], n[2]};
        for (int k = 0; k < cc; ++k) {
          const int32_t p = poly.corners[k].position;
          if (!InRange(p, pc)) continue;
          Float3& s = c->skinNormals[size_t(p)];
          s[0] += n[0];
          s[1] += n[1];
          s[2] += n[2];
          normalCounts_[size_t(p)] += 1;
        }
      }
      for (Float3& s : c->skinNormals) NormalizeOrZero(s.data());
    } else if (m.modelValue == 1) {
      // The model's normals turned by each position's first bone.
      std::vector<Float3>& restN = restNormals_;
      RestNormals(m, restN);
      const size_t sc = m.skin.size();
      for (size_t j = 0; j < pc; ++j) {
        const int b0 = j < sc && m.skin[j].b0 < bc ? m.skin[j].b0 : 0;
        RotateUnder(bones[b0], restN[j].data(), c->skinNormals[j].data());
      }
    }
  }

  // The normals every drawing path lights the pose with: each corner's own
  // normal (the face normal on a flat material or where the model has none)
  // turned by its position's bones, so hard edges stay hard in any pose.
  if (wholeModel && m.switchValue == 1) {
    const size_t polyCount = m.polygons.size();
    c->cornerNormals.resize(polyCount * 4);
    const size_t sc = m.skin.size();
    for (size_t i = 0; i < polyCount; ++i) {
      const MODEL3_POLYGON& poly = m.polygons[i];
      const int cc = DrawnCorners(poly, poly.material, pc);
      for (int k = 0; k < cc; ++k) {
        const Float3 restN = CornerRestNormal(m, i, k);
        const int32_t p = poly.corners[k].position;
        const SKIN_BIND bind = size_t(p) < sc ? m.skin[size_t(p)] : SKIN_BIND{};
        Skin_Direction(bones, bc, bind, restN.data(), c->cornerNormals[i * 4 + size_t(k)].data());
      }
    }
  } else {
    c->cornerNormals.clear();
  }
  const Float3* posed = CornerNormalsOf(c, m);

  // Step 3: what the drawing path draws from.
  auto pathData = [&](int material, SKIN_PATH_DATA& d) {
    return Chara_SkinPathData ? Chara_SkinPathData(index, material, d) : RendererPathData(index, material, d);
  };
  const int materials = std::min<int>(m.materialCount(), int(pose->slots.size()));
  switch (mode) {
    case 1:
      for (int mi = 0; mi < m.materialCount(); ++mi) {
        SKIN_PATH_DATA d;
        if (!pathData(mi, d) || !d.path1Vertices) continue;
        const MODEL3_MATERIAL& mat = m.materials[size_t(mi)];
        for (int32_t v = 0; v < d.path1Count; ++v) {
          uint8_t* at = d.path1Vertices + size_t(v) * kStride44;
          int32_t polyIndex = 0;
          std::memcpy(&polyIndex, at + 36, 4);
          const int corner = at[40];
          const uint8_t flags = at[41];
          if (!InRange(polyIndex, m.polygons.size())) continue;
          const MODEL3_POLYGON& poly = m.polygons[size_t(polyIndex)];
          if (corner >= std::min<int>(poly.cornerCount, 4)) continue;
          const MODEL3_CORNER& co = poly.corners[corner];
          PreparedCornerSkin(c->skinPositions, posed, size_t(polyIndex), corner, co, flags, at);
          if (mat.scrollOn && !(flags & CORNER_BACK) && InRange(co.uv, m.uvs.size()))
            ScrolledUv(mat, m.uvs[size_t(co.uv)], at + 28);
        }
      }
      break;
    case 2:
      for (int mi = 0; mi < materials; ++mi) {
        const RENDER_SLOT& slot = pose->slots[size_t(mi)];
        if (slot.vertexBuffer && slot.count > 0) SkinVertexBuffer(slot.vertexBuffer, slot.count, mi, m, *c, 2);
      }
      break;
    case 3:
      for (int mi = 0; mi < m.materialCount(); ++mi) {
        SKIN_PATH_DATA d;
        if (!pathData(mi, d)) continue;
        if (!d.copyPositions || !d.copyBinds || d.copyCount <= 0) continue;
        const size_t n = size_t(d.copyCount);
        std::vector<Float3>& out = copyScratch_;
        out.resize(n);
        // A mirrored twin is skinned as the corner it mirrors, then mirrored.
        auto flagsOf = [&](size_t v) { return d.copyFlags ? d.copyFlags[v] : uint8_t(0); };
        for (size_t v = 0; v < n; ++v) {
          const Float3 p = CornerFlip(d.copyPositions[v], flagsOf(v), false);
          Skin_Point(bones, rest, bc, d.copyBinds[v], true, p.data(), out[v].data());
          out[v] = CornerFlip(out[v], flagsOf(v), false);
        }
        if (d.copyOutput) std::copy(out.begin(), out.end(), d.copyOutput);
        if (mi >= materials) continue;
        const RENDER_SLOT& slot = pose->slots[size_t(mi)];
        if (!slot.vertexBuffer || slot.count <= 0) continue;
        D3DVERTEXBUFFER_DESC desc{};
        if (FAILED(slot.vertexBuffer->GetDesc(&desc))) continue;
        const size_t cap = std::min<size_t>(n, desc.Size / kStride36);
        void* data = nullptr;
        if (FAILED(slot.vertexBuffer->Lock(0, 0, &data, 0)) || !data) continue;
        const MODEL3_MATERIAL& mat = m.materials[size_t(mi)];
        for (size_t v = 0; v < cap; ++v) {
          uint8_t* at = static_cast<uint8_t*>(data) + v * kStride36;
          Put3(at, out[v].data());
          if (d.copyNormals && m.switchValue == 1) {
            const uint8_t mirror = flagsOf(v) & CORNER_MIRROR;
            const Float3 restN = CornerFlip(d.copyNormals[v], mirror, true);
            Float3 nn;
            Skin_Direction(bones, bc, d.copyBinds[v], restN.data(), nn.data());
            Put3(at + 12, CornerFlip(nn, mirror, true).data());
          }
          // The copy's own uvs: the copy is welded, so its vertices do not
          // line up with the material's sub-mesh.
          if (mat.scrollOn && d.copyUvs && !(flagsOf(v) & CORNER_BACK)) ScrolledUv(mat, d.copyUvs[v], at + 28);
        }
        slot.vertexBuffer->Unlock();
      }
      break;
    case 4:
      for (int mi = 0; mi < m.materialCount(); ++mi) {
        MODEL3_MATERIAL& mat = m.materials[size_t(mi)];
        const size_t n = mat.subPositions.size();
        if (n < 1) continue;
        mat.workPositions.resize(n);
        for (size_t v = 0; v < n; ++v) {
          SKIN_BIND none{};
          SKIN_BIND& bind = v < mat.subSkin.size() ? mat.subSkin[v] : none;
          if (bind.b0 >= bc) KX.LogPrint("*b0 %d  BoneNum %d", int(bind.b0), m.boneCount);
          if (bind.b1 >= bc) KX.LogPrint("*b1 %d  BoneNum %d", int(bind.b1), m.boneCount);
          Skin_Point(bones, rest, bc, bind, true, mat.subPositions[v].data(), mat.workPositions[v].data());
        }
        // Sub-mesh normals turn with their bones, as every path's do.
        mat.workNormals.resize(n);
        for (size_t v = 0; v < n; ++v) {
          const Float3 restN = v < mat.subNormals.size() ? mat.subNormals[v] : Float3{0, 0, 0};
          const SKIN_BIND bind = v < mat.subSkin.size() ? mat.subSkin[v] : SKIN_BIND{};
          if (m.switchValue == 1) Skin_Direction(bones, bc, bind, restN.data(), mat.workNormals[v].data());
          else mat.workNormals[v] = restN;
        }
        if (mi < materials) {
          const RENDER_SLOT& slot = pose->slots[size_t(mi)];
          if (slot.vertexBuffer && slot.count > 0) SkinVertexBuffer(slot.vertexBuffer, slot.count, mi, m, *c, 4);
        }
      }
      break;
    case 9:
      for (int mi = 0; mi < m.materialCount(); ++mi) {
        SKIN_PATH_DATA d;
        if (!pathData(mi, d) || !d.path9Vertices) continue;
        if (d.path9Sources) {
          // Each vertex takes the skinned position (and normal) of the model
          // position it was welded from.
          for (int32_t v = 0; v < d.path9Count; ++v) {
            const int32_t src = d.path9Sources[v];
            if (!InRange(src, pc)) continue;
            uint8_t* at = d.path9Vertices + size_t(v) * kStride36;
            const uint8_t flags = d.path9Flags ? d.path9Flags[v] : 0;
            Put3(at, CornerFlip(c->skinPositions[size_t(src)], flags, false).data());
            const int32_t corner = d.path9Corners ? d.path9Corners[v] : -1;
            if (posed && InRange(corner, m.polygons.size() * 4))
              Put3(at + 12, CornerFlip(posed[corner], flags, true).data());
          }
          continue;
        }
        if (!d.copyPositions || !d.copyBinds) continue;
        const int32_t n = std::min(d.copyCount, d.path9Count);
        for (int32_t v = 0; v < n; ++v) {
          float o[3];
          Skin_Point(bones, rest, bc, d.copyBinds[v], true, d.copyPositions[v].data(), o);
          Put3(d.path9Vertices + size_t(v) * kStride36, o);
        }
      }
      break;
    default:   // 0, 5, 6, 8: drawn from the arrays above or by their own road
      break;
  }

  // Step 4: the shadow mesh follows the model's skeleton through the binding
  // of its nearest model position (read, never corrected: it is the model's).
  if (m.shadowFlag == 1) {
    const size_t n = std::min<size_t>({size_t(std::max(m.shadowVertexCount, 0)), m.shadowWork1.size(),
                                       m.shadowVertexMap.size()});
    c->shadowPositions.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const int32_t near = m.shadowVertexMap[i];
      SKIN_BIND bind = InRange(near, m.skin.size()) ? m.skin[size_t(near)] : SKIN_BIND{};
      Skin_Point(bones, rest, bc, bind, false, m.shadowWork1[i].data(), c->shadowPositions[i].data());
    }
  } else {
    c->shadowPositions.clear();
  }
  return true;
}

// Paths 2 and 4 rewrite their vertex buffer in place. The buffer was made for
// the model as it was at the path's build: never write past it, whatever
// the model holds now.
void KxSkin::SkinVertexBuffer(IDirect3DVertexBuffer9* vb, int32_t slotCount, int mi, MODEL3& m, CHARA_OBJECT& c,
                              int path) {
  D3DVERTEXBUFFER_DESC desc{};
  if (FAILED(vb->GetDesc(&desc))) return;
  const MODEL3_MATERIAL& mat = m.materials[size_t(mi)];
  size_t cap = desc.Size / kStride36;
  if (path == 2) cap = std::min(cap, size_t(slotCount));
  void* data = nullptr;
  if (FAILED(vb->Lock(0, 0, &data, 0)) || !data) return;
  uint8_t* base = static_cast<uint8_t*>(data);
  if (path == 2) {
    const Float3* posed = CornerNormalsOf(&c, m);
    size_t k = 0;
    ForPreparedCorners(m, mi, [&](size_t polygon, int corner, uint8_t flags) {
      if (k >= cap) return;
      uint8_t* at = base + k++ * kStride36;
      const MODEL3_CORNER& co = m.polygons[polygon].corners[corner];
      PreparedCornerSkin(c.skinPositions, posed, polygon, corner, co, flags, at);
      if (mat.scrollOn && !(flags & CORNER_BACK) && InRange(co.uv, m.uvs.size()))
        ScrolledUv(mat, m.uvs[size_t(co.uv)], at + 28);
    });
  } else {
    const size_t n = std::min(cap, mat.workPositions.size());
    for (size_t v = 0; v < n; ++v) {
      uint8_t* at = base + v * kStride36;
      Put3(at, mat.workPositions[v].data());
      if (v < mat.workNormals.size()) Put3(at + 12, mat.workNormals[v].data());
      if (mat.scrollOn && v < mat.subUvs.size()) ScrolledUv(mat, mat.subUvs[v], at + 28);
    }
  }
  vb->Unlock();
}
