// The displacement path: a private copy of the instance's model, smoothed,
// subdivided and pushed out along its face normals by a picture; and the
// operations it is made of (face normals, quad subdivision, baking back).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "kx.h"
#include "model/model_internal.h"
#include "render3d/render3d.h"
#include "model/skin_access.h"

using namespace KX_Lib;

namespace {

// Face normals of every polygon from unskinned positions, and smooth normals
// per position (the average of the faces around it). A mirrored material's
// corner on the mirror plane keeps its x out of the average so that both
// halves meet without a seam.
void FaceAndSmoothNormals(const MODEL3_DATA& m, std::vector<Float3>& faces, std::vector<Float3>& smooth) {
  const size_t np = m.positions.size();
  faces.assign(m.polygons.size(), Float3{0, 0, 1});
  smooth.assign(np, Float3{0, 0, 0});
  for (size_t pi = 0; pi < m.polygons.size(); ++pi) {
    const MODEL3_POLYGON& p = m.polygons[pi];
    if (p.cornerCount < 3) continue;
    const int32_t i0 = p.corners[0].position, i1 = p.corners[1].position, i2 = p.corners[2].position;
    if (i0 < 0 || i1 < 0 || i2 < 0 || size_t(i0) >= np || size_t(i1) >= np || size_t(i2) >= np) continue;
    const Float3 &a = m.positions[size_t(i0)], &b = m.positions[size_t(i1)], &c = m.positions[size_t(i2)];
    const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float e2[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    Float3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    faces[pi] = len > 0.0f ? Float3{n[0] / len, n[1] / len, n[2] / len} : Float3{0, 0, 1};
  }
  for (size_t pi = 0; pi < m.polygons.size(); ++pi) {
    const MODEL3_POLYGON& p = m.polygons[pi];
    if (p.cornerCount < 3) continue;
    const bool mirrored = p.material >= 0 && p.material < m.materialCount() && m.materials[size_t(p.material)].mirror;
    for (int k = 0; k < std::min<int>(p.cornerCount, 4); ++k) {
      const int32_t i = p.corners[k].position;
      if (i < 0 || size_t(i) >= np) continue;
      Float3& s = smooth[size_t(i)];
      if (!(mirrored && m.positions[size_t(i)][0] == 0.0f)) s[0] += faces[pi][0];
      s[1] += faces[pi][1];
      s[2] += faces[pi][2];
    }
  }
  for (Float3& s : smooth) {
    const float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (len < 1e-7f) s = Float3{0, 0, 0};
    else s = Float3{s[0] / len, s[1] / len, s[2] / len};
  }
}

// Rebuilds a model's normal array from smooth normals: one entry per
// distinct normal (components compared exactly), every corner pointing at its own.
struct NormalKey {
  float v[3];
  bool operator==(const NormalKey& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
};
struct NormalHash {
  size_t operator()(const NormalKey& k) const {
    uint64_t h = 1469598103934665603ull;
    for (float f : k.v) {
      if (f == 0.0f) f = 0.0f;   // -0 and 0 are equal, so they hash alike
      uint32_t b;
      std::memcpy(&b, &f, 4);
      h = (h ^ b) * 1099511628211ull;
    }
    return size_t(h);
  }
};

void NormalsRebuild(MODEL3_DATA& m, const std::vector<Float3>& smooth) {
  m.normals.clear();
  std::unordered_map<NormalKey, int32_t, NormalHash> seen;
  for (MODEL3_POLYGON& p : m.polygons) {
    if (p.cornerCount < 3) continue;
    for (int k = 0; k < std::min<int>(p.cornerCount, 4); ++k) {
      const int32_t i = p.corners[k].position;
      const Float3 n = i >= 0 && size_t(i) < smooth.size() ? smooth[size_t(i)] : Float3{0, 0, 0};
      const NormalKey key{{n[0], n[1], n[2]}};
      auto it = seen.find(key);
      if (it == seen.end()) {
        it = seen.emplace(key, int32_t(m.normals.size())).first;
        m.normals.push_back(n);
      }
      p.corners[k].normal = it->second;
    }
  }
}

int DisplaceMaterial(const MODEL3_DATA& m) {
  for (int i = 0; i < m.materialCount(); ++i)
    if (m.materials[size_t(i)].displaceOn != 0 && m.materials[size_t(i)].displaceTexture >= 1) return i;
  return -1;
}

}  // namespace

void KxRender3D::Model3_FaceNormals(int index) {
  CHARA_OBJECT* c = KX.Chara_Get(index);
  MODEL3* m = c ? KX.Model3_Get(c->model) : nullptr;
  if (!c || !m) return;
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  // The shared model is never written: the faces go to the instance, and the
  // displacement path rebuilds the normals of its own copy.
  MODEL3* copy = c->renderMode == RENDER_PATH_DISPLACE ? KX.Model3_Get(rec->path8Model) : nullptr;
  std::vector<Float3> smooth;
  if (copy) {
    std::vector<Float3> faces;
    FaceAndSmoothNormals(*copy, faces, smooth);
    for (size_t i = 0; i < faces.size(); ++i) std::memcpy(copy->polygons[i].normal, faces[i].data(), 12);
    NormalsRebuild(*copy, smooth);
    return;
  }
  FaceAndSmoothNormals(*m, rec->faceNormals, smooth);
  c->skinNormals = std::move(smooth);
}

bool KxRender3D::Model3_Subdivide(MODEL3* m) {
  if (!m) return false;
  const size_t maxPolygons = size_t(std::max(KX.MaxPolygons, 1));
  const size_t maxVertices = size_t(std::max(KX.MaxVertices, 1));
  std::vector<MODEL3_POLYGON> kept, added;
  kept.reserve(m->polygons.size());
  const size_t start = m->polygons.size();
  for (size_t pi = 0; pi < start; ++pi) {
    const MODEL3_POLYGON& p = m->polygons[pi];
    // A split turns one polygon into four and adds 16 entries to each array;
    // past the library's capacity the rest of the model stays as it is.
    const bool room = kept.size() + added.size() + (start - pi - 1) + 4 <= maxPolygons &&
                      m->positions.size() + 16 <= maxVertices;
    bool valid = p.cornerCount == 4;
    for (int k = 0; valid && k < 4; ++k)
      if (p.corners[k].position < 0 || size_t(p.corners[k].position) >= m->positions.size()) valid = false;
    if (!valid || !room) {
      kept.push_back(p);
      continue;
    }
    Float3 P[4];
    Float2 T[4];
    Float3 N[4];
    Float4 C[4];
    for (int k = 0; k < 4; ++k) {
      const MODEL3_CORNER& cn = p.corners[k];
      P[k] = m->positions[size_t(cn.position)];
      const bool hasUv = cn.uv >= 0 && size_t(cn.uv) < m->uvs.size();
      T[k] = hasUv ? m->uvs[size_t(cn.uv)] : Float2{0, 0};
      const bool hasNormal = cn.normal >= 0 && size_t(cn.normal) < m->normals.size();
      N[k] = hasNormal ? m->normals[size_t(cn.normal)] : Float3{p.normal[0], p.normal[1], p.normal[2]};
      const bool hasColor = cn.color >= 0 && size_t(cn.color) < m->colors.size();
      C[k] = hasColor ? m->colors[size_t(cn.color)] : Float4{255, 255, 255, 255};
    }
    auto mid3 = [](const Float3& a, const Float3& b) {
      return Float3{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    };
    auto mid2 = [](const Float2& a, const Float2& b) { return Float2{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2}; };
    const Float3 M01 = mid3(P[0], P[1]), M12 = mid3(P[1], P[2]), M23 = mid3(P[2], P[3]), M30 = mid3(P[3], P[0]);
    const Float3 Cc{(P[0][0] + P[1][0] + P[2][0] + P[3][0]) / 4, (P[0][1] + P[1][1] + P[2][1] + P[3][1]) / 4,
                    (P[0][2] + P[1][2] + P[2][2] + P[3][2]) / 4};
    const Float2 U01 = mid2(T[0], T[1]), U12 = mid2(T[1], T[2]), U23 = mid2(T[2], T[3]), U30 = mid2(T[3], T[0]);
    const Float2 Uc{(T[0][0] + T[1][0] + T[2][0] + T[3][0]) / 4, (T[0][1] + T[1][1] + T[2][1] + T[3][1]) / 4};
    const Float3 quadsP[4][4] = {{P[0], M01, Cc, M30}, {M01, P[1], M12, Cc}, {Cc, M12, P[2], M23}, {M30, Cc, M23, P[3]}};
    const Float2 quadsT[4][4] = {{T[0], U01, Uc, U30}, {U01, T[1], U12, Uc}, {Uc, U12, T[2], U23}, {U30, Uc, U23, T[3]}};
    for (int q = 0; q < 4; ++q) {
      MODEL3_POLYGON np = p;
      for (int k = 0; k < 4; ++k) {
        MODEL3_CORNER& cn = np.corners[k];
        cn.position = int32_t(m->positions.size());
        m->positions.push_back(quadsP[q][k]);
        cn.normal = int32_t(m->normals.size());
        m->normals.push_back(N[q]);
        cn.color = int32_t(m->colors.size());
        m->colors.push_back(C[q]);
        cn.uv = int32_t(m->uvs.size());
        m->uvs.push_back(quadsT[q][k]);
      }
      added.push_back(np);
    }
  }
  kept.insert(kept.end(), added.begin(), added.end());
  m->polygons = std::move(kept);
  return true;
}

bool KxRender3D::Displace_Build(int index) {
  CHARA_OBJECT* c = KX.Chara_Get(index);
  MODEL3* m = c ? KX.Model3_Get(c->model) : nullptr;
  if (!c || !m) return false;
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  if (rec->path8Model >= 0) {
    if (KX.Model3_Get(rec->path8Model)) KX.Model3_Release(rec->path8Model);
    rec->path8Model = -1;
  }
  const int source = DisplaceMaterial(*m);
  if (source < 0) return false;
  const int modelHandle = c->model;
  const int h = KX.Model3_Create();
  MODEL3* copy = KX.Model3_Get(h);
  m = KX.Model3_Get(modelHandle);   // the table may have grown
  if (!copy || !m) return false;
  static_cast<MODEL3_DATA&>(*copy) = static_cast<const MODEL3_DATA&>(*m);
  copy->loaded = 1;
  copy->readyFlag = 1;
  rec->path8Model = h;
  const int saved = c->renderMode;
  c->renderMode = RENDER_PATH_DISPLACE;
  Model3_FaceNormals(index);
  c->renderMode = saved;
  for (int step = 0; step < m->tessLevel; ++step) {
    const size_t before = copy->polygons.size();
    Model3_Subdivide(copy);
    if (copy->polygons.size() == before) break;   // nothing left to split, or no room
  }
  // The picture comes from the material that asked for displacement, in the
  // source model's texture set (the copy has no textures of its own).
  const MODEL3_MATERIAL& mat = m->materials[size_t(source)];
  MODEL3_TEXSET* ts = KX.Model3_TexSet(modelHandle);
  IDirect3DTexture9* tex = ts && mat.displaceTexture >= 0 && size_t(mat.displaceTexture) < ts->textures.size()
                               ? ts->textures[size_t(mat.displaceTexture)]
                               : nullptr;
  if (!tex) {
    KX.LogPrint("Displacement用Tex == NULL");
    KX.Model3_Release(h);
    rec->path8Model = -1;
    return false;
  }
  D3DSURFACE_DESC desc{};
  D3DLOCKED_RECT lr{};
  const UINT bpp = SUCCEEDED(tex->GetLevelDesc(0, &desc)) ? D3D9_FormatBytesPerPixel(desc.Format) : 0;
  const bool locked = bpp > 0 && desc.Width > 0 && desc.Height > 0 && SUCCEEDED(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY)) && lr.pBits;
  if (locked) {
    const float k = copy->materials[size_t(source)].displaceScale * 0.001f;
    const int W = int(desc.Width), H = int(desc.Height);
    std::vector<uint8_t> visited(copy->positions.size(), 0);
    for (const MODEL3_POLYGON& p : copy->polygons) {
      const Float3 fn{p.normal[0], p.normal[1], p.normal[2]};
      for (int ci = 0; ci < std::min<int>(p.cornerCount, 4); ++ci) {
        const MODEL3_CORNER& cn = p.corners[ci];
        if (cn.position < 0 || size_t(cn.position) >= visited.size() || visited[size_t(cn.position)]) continue;
        visited[size_t(cn.position)] = 1;
        float u = 0, v = 0;
        if (cn.uv >= 0 && size_t(cn.uv) < copy->uvs.size()) {
          Float2& t = copy->uvs[size_t(cn.uv)];
          // Into [0, 1]: the copy keeps the wrapped value. A value that is not
          // finite has no place on the picture and reads as 0.
          for (float& x : t) {
            if (!std::isfinite(x)) x = 0.0f;
            else if (x < 0.0f) x -= std::floor(x);
            else if (x > 1.0f) x = x - std::ceil(x) + 1.0f;
          }
          u = t[0];
          v = t[1];
        }
        const int row = std::clamp(int(std::floor(v * float(H))), 0, H - 1);
        const int column = std::clamp(int(u * float(W)) - 1, 0, W - 1);
        const uint8_t s = static_cast<const uint8_t*>(lr.pBits)[size_t(row) * size_t(lr.Pitch) + size_t(column) * bpp];
        Float3& pos = copy->positions[size_t(cn.position)];
        for (int a = 0; a < 3; ++a) pos[size_t(a)] += float(s) * k * fn[size_t(a)];
      }
    }
    tex->UnlockRect(0);
  }
  if (!copy->materials.empty()) copy->materials[0].drawType = 4;
  return true;
}

bool KxRender3D::Displace_Bake(int index) {
  CHARA_OBJECT* c = KX.Chara_Get(index);
  MODEL3* m = c ? KX.Model3_Get(c->model) : nullptr;
  PATH_RECORD* rec = Render3D_PathRecord(index);
  if (!m || !rec) return false;
  const int source = DisplaceMaterial(*m);
  MODEL3* copy = KX.Model3_Get(rec->path8Model);
  if (source < 0 || !copy) return false;
  m->positions = copy->positions;
  m->normals = copy->normals;
  m->colors = copy->colors;
  m->uvs = copy->uvs;
  // One binding per position: the new positions of the subdivision have
  // none of their own and follow the root bone.
  m->skin = copy->skin;
  m->skin.resize(m->positions.size(), SKIN_BIND{});
  m->polygons = copy->polygons;
  m->materials[size_t(source)].displaceOn = 0;
  return true;
}
