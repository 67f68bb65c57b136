// Model shadows: blob, planar and stencil-volume passes, and shadow meshes.
#include "render3d/shadow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "diag/file_load.h"
#include "diag/resolve.h"
#include "kx.h"
#include "model/model_math.h"

using namespace KX_Lib;

namespace {

// The full-window quad: pre-transformed and coloured.
struct QUAD_VERTEX {
  float x, y, z, rhw;
  D3DCOLOR color;
};
static_assert(sizeof(QUAD_VERTEX) == 20);
constexpr DWORD kQuadFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;   // 0x44

// One volume vertex list stays below what one 16-bit-indexed draw may hold.
constexpr size_t kMaxVolumeSourceVertices = 64994;
constexpr float kVolumeLength = 10.0f;

inline bool InRange(int32_t i, size_t n) { return i >= 0 && size_t(i) < n; }

// An instance casts a shadow only while it is shown: in use, enabled, not
// culled, with a model that has finished loading.
MODEL3* CasterModel(CHARA_OBJECT* c) {
  if (!c || !c->inUse || !c->enabled || c->culled) return nullptr;
  MODEL3* m = KX.Model3_Get(c->model);
  return m && KX.Model3_IsReady(m) ? m : nullptr;
}

bool DepthHasStencil(IDirect3DDevice9* dev) {
  IDirect3DSurface9* ds = nullptr;
  if (FAILED(dev->GetDepthStencilSurface(&ds)) || !ds) return false;
  D3DSURFACE_DESC d{};
  const bool ok = SUCCEEDED(ds->GetDesc(&d));
  ds->Release();
  if (!ok) return false;
  switch (d.Format) {
    case D3DFMT_D15S1:
    case D3DFMT_D24S8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8:
      return true;
    default:
      return false;
  }
}

// The positions a shadow is cut from: the model's skinned positions when it
// is animated and they were made for it this frame, else its own.
const std::vector<Float3>& ModelPositions(const MODEL3& m, const CHARA_OBJECT& c) {
  if (m.animated && c.skinModel == c.model && c.skinPositions.size() == m.positions.size()) return c.skinPositions;
  return m.positions;
}

const std::vector<Float3>& MeshPositions(const MODEL3& m, const CHARA_OBJECT& c) {
  if (m.animated && c.shadowPositions.size() == m.shadowWork1.size()) return c.shadowPositions;
  return m.shadowWork1;
}

}  // namespace

// ---------------------------------------------------------------- settings

D3DXVECTOR4 KxShadow::Shadow_LightDirection() const {
  return D3DXVECTOR4(KX.LightDirection.x, KX.LightDirection.y, KX.LightDirection.z, KX.LightDirectionW);
}

void KxShadow::ShadowColorSet(float r, float g, float b, float a) {
  ShadowColor[0] = r;
  ShadowColor[1] = g;
  ShadowColor[2] = b;
  ShadowColor[3] = a;
  Shadow_QuadFill();
}

// ---------------------------------------------------------------- shadow mesh

bool KxShadow::Model3_ShadowLoad(int model, const char* path) {
  std::vector<uint8_t> probe;
  if (!File_LoadOpen(path, probe)) return false;
  MODEL3* target = KX.Model3_Get(model);
  if (!target || !target->inUse || !target->loaded) {
    KX.MessageShow("Model3 初期化されていません。");
    return false;
  }
  // The file is read into a slot of its own, which goes again on every
  // way out.
  const int temp = KX.Model3_Create();
  struct SlotRelease {
    int handle;
    ~SlotRelease() { KX.Model3_Release(handle); }
  } release{temp};
  if (KX.Model3_LoadFile(temp, path) != temp) return false;
  MODEL3* mesh = KX.Model3_Get(temp);
  if (!mesh || !mesh->loaded || mesh->positions.empty()) {
    KX.LogPrint("*** Load Error *** %s", path);
    return false;
  }
  const size_t n = mesh->positions.size();
  std::vector<int32_t> nearest(n, -1);
  for (size_t i = 0; i < n; ++i) {
    const Float3& p = mesh->positions[i];
    float best = std::numeric_limits<float>::infinity();
    for (size_t j = 0; j < target->positions.size(); ++j) {
      const Float3& q = target->positions[j];
      const float d = std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]);
      if (d < best) {
        best = d;
        nearest[i] = int32_t(j);
      }
    }
  }
  target->shadowWork1 = mesh->positions;
  target->shadowVertexMap = std::move(nearest);
  target->shadowPolygons = mesh->polygons;
  target->shadowVertexCount = int32_t(n);
  target->shadowPolygonCount = int32_t(mesh->polygons.size());
  target->shadowWork2.assign(n, Float3{0, 0, 0});
  target->shadowFlag = 1;
  KX.ClockRestartRequest();
  return true;
}

// ---------------------------------------------------------------- passes

void KxShadow::Shadow_Passes() {
  Shadow_BlobPass();
  Shadow_PlanarPass();
  Shadow_StencilPass();
}

void KxShadow::Shadow_BlobPass() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  const int count = KX.Chara_Count();
  bool any = false;
  for (int i = 0; i < count && !any; ++i) {
    MODEL3* m = CasterModel(KX.Chara_Get(i));
    any = m && (m->shadowType == 1 || m->shadowType == 11);
  }
  if (!any) return;
  if (!blobTried_) {
    // Loaded once; when it is missing the blobs are left out (a white
    // square under every model would be worse than no blob).
    blobTried_ = true;
    const std::string path = Path_Resolve(KX.SystemFile("shadow2d.png"));
    if (FAILED(D3DXCreateTextureFromFileExA(dev, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                            D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0xff000000, nullptr,
                                            nullptr, &blobTexture_))) {
      blobTexture_ = nullptr;
      KX.LogPrint("%s を開くことができませんでした。", path.c_str());
    }
  }
  if (!blobTexture_) return;

  DWORD lighting = TRUE, zwrite = TRUE, blend = FALSE, src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA;
  dev->GetRenderState(D3DRS_LIGHTING, &lighting);
  dev->GetRenderState(D3DRS_ZWRITEENABLE, &zwrite);
  dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  dev->GetRenderState(D3DRS_SRCBLEND, &src);
  dev->GetRenderState(D3DRS_DESTBLEND, &dst);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetTexture(0, blobTexture_);
  for (int i = 0; i < count; ++i) {
    CHARA_OBJECT* c = KX.Chara_Get(i);
    MODEL3* m = CasterModel(c);
    if (!m || (m->shadowType != 1 && m->shadowType != 11)) continue;
    CHARA_POSE* pose = KX.Chara_PoseGet(i);
    if (!pose) continue;
    dev->SetTransform(D3DTS_WORLD, &pose->world);
    // Neighbouring blobs sit a little apart in height so that they do not
    // fight for depth; the step repeats every 64 instances so that high
    // instance numbers never lift a blob off the ground.
    const float s = 5.0f * m->shadowSize;
    const float h = m->shadowHeight + 0.001f * float(i % 64);
    KX.Draw_Quad3D(-s, h, s, 0, 1, 0, 255, 255, 255, 255, 0, 0,
                   s, h, s, 0, 1, 0, 255, 255, 255, 255, 1, 0,
                   s, h, -s, 0, 1, 0, 255, 255, 255, 255, 1, 1,
                   -s, h, -s, 0, 1, 0, 255, 255, 255, 255, 0, 1);
  }
  dev->SetTexture(0, nullptr);
  dev->SetRenderState(D3DRS_LIGHTING, lighting);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, zwrite);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
  dev->SetRenderState(D3DRS_SRCBLEND, src);
  dev->SetRenderState(D3DRS_DESTBLEND, dst);
}

void KxShadow::Shadow_PlanarPass() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  const int count = KX.Chara_Count();
  bool statesSet = false;
  for (int i = 0; i < count; ++i) {
    CHARA_OBJECT* c = KX.Chara_Get(i);
    MODEL3* m = CasterModel(c);
    if (!m || (m->shadowType != 3 && m->shadowType != 21)) continue;
    CHARA_POSE* pose = KX.Chara_PoseGet(i);
    if (!pose) continue;
    // Straight down onto the plane y = 0 of the instance: the projection
    // along a light (x, y, z) replaces the second row by (-x/y, 0, -z/y, 0);
    // for the light (0, 1, 0) that row is zero.
    m->lightDirection[0] = 0.0f;
    m->lightDirection[1] = 1.0f;
    m->lightDirection[2] = 0.0f;
    D3DMATRIX P = kxm::Identity();
    P.m[1][0] = -m->lightDirection[0] / m->lightDirection[1];
    P.m[1][1] = 0.0f;
    P.m[1][2] = -m->lightDirection[2] / m->lightDirection[1];
    P.m[1][3] = 0.0f;
    if (!statesSet) {
      statesSet = true;
      dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
      dev->SetRenderState(D3DRS_LIGHTING, FALSE);
      dev->SetTexture(0, nullptr);
    }
    dev->SetTransform(D3DTS_WORLD, &pose->world);

    planarScratch_.clear();
    const float h = m->shadowHeight;
    auto emit = [&](const Float3& p, const Float2* uv) {
      float q[3];
      kxm::TransformPoint(P, p.data(), q);
      VERTEX3D v{};
      v.x = q[0];
      v.y = h;
      v.z = q[2];
      v.nx = 0.0f;
      v.ny = -1.0f;
      v.nz = 0.0f;
      v.diffuse = 0xFF000000u;
      v.specular = 0;
      v.u = uv ? (*uv)[0] : 0.0f;
      v.v = uv ? (*uv)[1] : 0.0f;
      planarScratch_.push_back(v);
    };
    if (m->shadowFlag == 1) {
      const std::vector<Float3>& pos = MeshPositions(*m, *c);
      for (const MODEL3_POLYGON& poly : m->shadowPolygons) {
        const int cc = std::min<int>(poly.cornerCount, 4);
        for (int t = 0; t + 2 < cc; ++t) {
          const int32_t a = poly.corners[0].position, b = poly.corners[t + 1].position, d = poly.corners[t + 2].position;
          if (!InRange(a, pos.size()) || !InRange(b, pos.size()) || !InRange(d, pos.size())) continue;
          emit(pos[size_t(a)], nullptr);
          emit(pos[size_t(b)], nullptr);
          emit(pos[size_t(d)], nullptr);
        }
      }
    } else {
      const std::vector<Float3>& pos = ModelPositions(*m, *c);
      for (const MODEL3_POLYGON& poly : m->polygons) {
        const int cc = std::min<int>(poly.cornerCount, 4);
        for (int t = 0; t + 2 < cc; ++t) {
          const MODEL3_CORNER* co[3] = {&poly.corners[0], &poly.corners[t + 1], &poly.corners[t + 2]};
          bool ok = true;
          for (auto* x : co) ok = ok && InRange(x->position, pos.size());
          if (!ok) continue;
          for (auto* x : co)
            emit(pos[size_t(x->position)], InRange(x->uv, m->uvs.size()) ? &m->uvs[size_t(x->uv)] : nullptr);
        }
      }
    }
    // Drawn in pieces that any device takes in one call, however large the
    // model: the scratch grows, it never overflows.
    dev->SetFVF(VERTEX3D_FVF);
    constexpr size_t kChunk = 3 * 20000;
    for (size_t at = 0; at < planarScratch_.size(); at += kChunk) {
      const size_t n = std::min(kChunk, planarScratch_.size() - at);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(n / 3), &planarScratch_[at], sizeof(VERTEX3D));
    }
  }
  if (statesSet) dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
}

void KxShadow::Shadow_QuadFill() {
  if (!shadowQuad_) return;
  void* data = nullptr;
  if (FAILED(shadowQuad_->Lock(0, 0, &data, 0)) || !data) return;
  auto byte = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  const D3DCOLOR color = KxDraw::Draw_ColorPack(byte(ShadowColor[0]), byte(ShadowColor[1]), byte(ShadowColor[2]),
                                                byte(ShadowColor[3]));
  const float w = float(KX.WindowWidth), h = float(KX.WindowHeight);
  const QUAD_VERTEX q[4] = {{0, h, 0, 1, color}, {0, 0, 0, 1, color}, {w, h, 0, 1, color}, {w, 0, 0, 1, color}};
  std::memcpy(data, q, sizeof q);
  shadowQuad_->Unlock();
}

void KxShadow::Shadow_StencilPass() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || KX.HwLevel <= 0 || !KX.StencilWanted) return;
  // Without stencil bits every pixel would pass the darkening test: the
  // whole window would go dark. No shadows is the lesser evil.
  if (!DepthHasStencil(dev)) return;
  if (!shadowQuad_) {
    if (FAILED(dev->CreateVertexBuffer(4 * sizeof(QUAD_VERTEX), D3DUSAGE_WRITEONLY, kQuadFVF, D3DPOOL_MANAGED,
                                       &shadowQuad_, nullptr)) || !shadowQuad_) {
      shadowQuad_ = nullptr;
      return;
    }
    Shadow_QuadFill();
  }

  // 1-3: every caster's volume, in its own object space.
  const D3DXVECTOR4 light = Shadow_LightDirection();
  bool anyVolume = false;
  const int count = KX.Chara_Count();
  for (auto& v : ShadowVolumes) v.clear();
  for (int i = 0; i < count; ++i) {
    CHARA_OBJECT* c = KX.Chara_Get(i);
    MODEL3* m = CasterModel(c);
    if (!m || m->shadowType != 4 || !KX.Model3_TexSet(c->model)) continue;
    if (i >= ShadowVolumeSlots) {
      if (!volumeLimitLogged_) {
        volumeLimitLogged_ = true;
        KX.LogPrint("Shadow: stencil shadows only for instances 0-%d (instance %d casts none)", ShadowVolumeSlots - 1, i);
      }
      continue;
    }
    CHARA_POSE* pose = KX.Chara_PoseGet(i);
    if (!pose) continue;
    // L points from the model towards the light, in object space. It is a
    // direction: the world matrix's translation must not move it (w = 0).
    D3DXMATRIX world(pose->world), inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &world)) continue;
    const float toLight[3] = {-light.x, -light.y, -light.z};
    float L[3];
    for (int k = 0; k < 3; ++k)
      L[k] = toLight[0] * inverse.m[0][k] + toLight[1] * inverse.m[1][k] + toLight[2] * inverse.m[2][k];

    triangles_.clear();
    auto addTri = [&](const Float3& a, const Float3& b, const Float3& d) {
      if (triangles_.size() + 3 > kMaxVolumeSourceVertices) return;
      triangles_.push_back(a);
      triangles_.push_back(b);
      triangles_.push_back(d);
    };
    if (m->shadowFlag == 1) {
      const std::vector<Float3>& pos = MeshPositions(*m, *c);
      for (const MODEL3_POLYGON& poly : m->shadowPolygons) {
        const int cc = std::min<int>(poly.cornerCount, 4);
        for (int t = 0; t + 2 < cc; ++t) {
          const int32_t a = poly.corners[0].position, b = poly.corners[t + 1].position, d = poly.corners[t + 2].position;
          if (InRange(a, pos.size()) && InRange(b, pos.size()) && InRange(d, pos.size()))
            addTri(pos[size_t(a)], pos[size_t(b)], pos[size_t(d)]);
        }
      }
    } else {
      // Skinned positions pulled in a little along their normals, so the
      // volume does not shadow the lit surface it starts from.
      const bool skinned = &ModelPositions(*m, *c) == &c->skinPositions && c->skinNormals.size() == c->skinPositions.size();
      const std::vector<Float3>& pos = ModelPositions(*m, *c);
      auto at = [&](int32_t p) {
        Float3 v = pos[size_t(p)];
        if (skinned)
          for (int k = 0; k < 3; ++k) v[size_t(k)] -= 0.01f * c->skinNormals[size_t(p)][size_t(k)];
        return v;
      };
      for (const MODEL3_POLYGON& poly : m->polygons) {
        const int cc = std::min<int>(poly.cornerCount, 4);
        for (int t = 0; t + 2 < cc; ++t) {
          const int32_t a = poly.corners[0].position, b = poly.corners[t + 1].position, d = poly.corners[t + 2].position;
          if (InRange(a, pos.size()) && InRange(b, pos.size()) && InRange(d, pos.size())) addTri(at(a), at(b), at(d));
        }
      }
    }
    // 2: the edges of every triangle that faces away from the light.
    edges_.clear();
    for (size_t t = 0; t + 2 < triangles_.size(); t += 3) {
      const Float3 &a = triangles_[t], &b = triangles_[t + 1], &d = triangles_[t + 2];
      const float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      const float v[3] = {d[0] - b[0], d[1] - b[1], d[2] - b[2]};
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      if (n[0] * L[0] + n[1] * L[1] + n[2] * L[2] > 0.0f) continue;
      edges_.insert(edges_.end(), {a, b, b, d, d, a});
    }
    // 3: each edge swept away from the light.
    std::vector<Float3>& volume = ShadowVolumes[size_t(i)];
    volume.reserve(edges_.size() * 3);
    for (size_t e = 0; e + 1 < edges_.size(); e += 2) {
      const Float3 &v0 = edges_[e], &v1 = edges_[e + 1];
      const Float3 f0 = {v0[0] - kVolumeLength * L[0], v0[1] - kVolumeLength * L[1], v0[2] - kVolumeLength * L[2]};
      const Float3 f1 = {v1[0] - kVolumeLength * L[0], v1[1] - kVolumeLength * L[1], v1[2] - kVolumeLength * L[2]};
      volume.insert(volume.end(), {v0, v1, f0, v1, f1, f0});
    }
    anyVolume = anyVolume || !volume.empty();
  }
  if (!anyVolume) return;

  // 4: count the volume faces in front of each pixel into the stencil:
  // front faces add one, back faces take one away.
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
  dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  dev->SetRenderState(D3DRS_STENCILREF, 1);
  dev->SetRenderState(D3DRS_STENCILMASK, 0xFFFFFFFF);
  dev->SetRenderState(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  dev->SetTexture(0, nullptr);
  dev->SetFVF(D3DFVF_XYZ);
  auto drawVolumes = [&] {
    for (int i = 0; i < std::min(count, ShadowVolumeSlots); ++i) {
      const std::vector<Float3>& volume = ShadowVolumes[size_t(i)];
      if (volume.empty()) continue;
      dev->SetTransform(D3DTS_WORLD, &KX.Chara_PoseGet(i)->world);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(volume.size() / 3), volume.data(), sizeof(Float3));
    }
  };
  drawVolumes();
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_DECR);
  drawVolumes();
  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);

  // 5: darken where the count is not zero. Nothing textured may reach the
  // quad: the blob's texture, were it still bound, would print a blob
  // across the window.
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetTexture(0, nullptr);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  dev->SetRenderState(D3DRS_STENCILREF, 1);
  dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_LESSEQUAL);
  dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  dev->SetFVF(kQuadFVF);
  dev->SetStreamSource(0, shadowQuad_, 0, sizeof(QUAD_VERTEX));
  dev->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

void KxShadow::Shadow_Release() {
  if (blobTexture_) blobTexture_->Release();
  blobTexture_ = nullptr;
  blobTried_ = false;
  if (shadowQuad_) shadowQuad_->Release();
  shadowQuad_ = nullptr;
}
