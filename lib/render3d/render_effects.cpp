// The drawing paths that go through effect files: skinning on the GPU
// (Bone.fx, path 5), bump-mapped models (BumpMap.fx, path 6) and the
// bump-mapped ground (BumpGround.fx and the BumpGround folder, path 7).
#include <algorithm>
#include <cmath>
#include <string>

#include "d3dx/d3dx_xmesh.h"
#include "diag/resolve.h"
#include "kx.h"
#include "model/model_internal.h"
#include "render3d/render3d.h"
#include "model/skin_access.h"

using namespace KX_Lib;

using kxm::At;
using kxm::SafeRelease;

namespace {

D3DXMATRIX DeviceTransform(IDirect3DDevice9* dev, D3DTRANSFORMSTATETYPE t) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  dev->GetTransform(t, &m);
  return m;
}

// world x view x projection as the device holds them.
D3DXMATRIX DeviceWvp(IDirect3DDevice9* dev) {
  const D3DXMATRIX world = DeviceTransform(dev, D3DTS_WORLD), view = DeviceTransform(dev, D3DTS_VIEW),
                   projection = DeviceTransform(dev, D3DTS_PROJECTION);
  D3DXMATRIX wv, wvp;
  D3DXMatrixMultiply(&wv, &world, &view);
  D3DXMatrixMultiply(&wvp, &wv, &projection);
  return wvp;
}

// x, y, z normalised (left as they are when zero), w replaced.
D3DXVECTOR4 DirectionW(const D3DXVECTOR4& v, float w) {
  D3DXVECTOR3 d(v.x, v.y, v.z);
  if (D3DXVec3Length(&d) > 0.0f) D3DXVec3Normalize(&d, &d);
  return D3DXVECTOR4(d.x, d.y, d.z, w);
}

// The effect times grow by a hundredth per draw for as long as a game runs;
// wrapped, they keep counting hundredths instead of freezing once a float
// can no longer add 0.01. The ground's light turns with 5 x time, so its
// time wraps after whole turns.
constexpr float kGroundTimePeriod = 6.28318530718f;

}  // namespace

// ================================================================ path 5: Bone.fx
void KxRender3D::DrawBone(const MATERIAL_DRAW& d) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  MODEL3* m = d.model;
  const int material = d.material;
  const MODEL3_MATERIAL& mat = *d.mat;
  ID3DXEffect* fx = KX.Shader_EffectLoad(EFFECT_SLOT_BONE, "Bone", true, true);
  // Without Bone.fx (both files failed: the box was shown once) the model
  // is still seen: the processor skins it and the immediate path draws it.
  // In shader mode the pass already begun draws the blend vertices with the
  // palette it was handed, so Bone.fx is not needed there.
  if (!fx && !KX.ShaderMode) {
    DrawFixed(d, RENDER_PATH_IMMEDIATE);
    return;
  }
  RENDER_SLOT* slot = d.slot;

  dev->SetSoftwareVertexProcessing(TRUE);
  if (fx) {
    D3DXVECTOR3 toLight = -LightDirection;
    if (D3DXVec3Length(&toLight) > 0.0f) D3DXVec3Normalize(&toLight, &toLight);
    const D3DXVECTOR4 lightDir(toLight.x, toLight.y, toLight.z, LightDirectionW);
    fx->SetVector("vLightDir", &lightDir);
    BonePalette(d, paletteScratch_);
    if (!paletteScratch_.empty())
      fx->SetMatrixArray("matWorld", paletteScratch_.data(), UINT(paletteScratch_.size()));
  }
  dev->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
  dev->SetFVF(BLEND_VERTEX_FVF);
  if (slot && slot->vertexBuffer) dev->SetStreamSource(0, slot->vertexBuffer, 0, sizeof(BLEND_VERTEX));
  if (fx) {
    fx->SetTechnique("BoneTechnique");
    fx->SetBool("bLight", KX.ShaderLightSwitch != 0);
    BoneTime += 0.01f;
    if (BoneTime >= KxEffect2D::ScreenEffectTimePeriod) BoneTime -= KxEffect2D::ScreenEffectTimePeriod;
    fx->SetFloat("fTime", BoneTime);
    const D3DXMATRIX wvp = DeviceWvp(dev);
    fx->SetMatrix("mViewProj", &wvp);
    // Our Bone.fx lights in world space, where vLightDir is.
    const D3DXMATRIX world = DeviceTransform(dev, D3DTS_WORLD);
    fx->SetMatrix("mWorld", &world);
  }

  if (mat.drawType != 0 && slot && slot->vertexBuffer && slot->indexBuffer && slot->count > 0 &&
      !mat.subPositions.empty()) {
    Render3D_AlphaTestBegin(m, material);
    MaterialStagesSet(d);
    if (fx) {
      Render3D_AlphaTestEffect(fx, m, material);
      fx->SetFloat("uv_offset_u", mat.scrollOn ? float(mat.offsetU) : 0.0f);
      fx->SetFloat("uv_offset_v", mat.scrollOn ? float(mat.offsetV) : 0.0f);
    }
    dev->SetIndices(slot->indexBuffer);
    const UINT vertices = UINT(mat.subPositions.size()), triangles = UINT(slot->count / 3);
    if (KX.ShaderMode) {
      dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles);
    } else {
      UINT passes = 0;
      if (SUCCEEDED(fx->Begin(&passes, 0))) {
        for (UINT p = 0; p < passes; ++p) {
          fx->Pass(p);
          dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices, 0, triangles);
        }
        fx->End();
      }
    }
    Render3D.trianglesDrawn += int32_t(triangles);
    Render3D_AlphaTestEnd(m, material);
  }

  dev->SetVertexShader(nullptr);
  dev->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
  dev->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
  dev->SetSoftwareVertexProcessing(FALSE);
}

// ================================================================ path 6: BumpMap.fx
void KxRender3D::BumpMap_Init() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || !KX.EffectSlots[EFFECT_SLOT_BUMPMAP].reload) return;
  // The flag is cleared whatever happens (one "ERROR" box per device
  // lifetime, not one per frame); the handles of an earlier effect go with it.
  SafeRelease(BumpMapEffect.declaration);
  BumpMapEffect = BUMPMAP_EFFECT{};
  ID3DXEffect* fx = KX.Shader_EffectLoad(EFFECT_SLOT_BUMPMAP, "BumpMap", true, false);
  if (!fx) return;
  static const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
      {0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TANGENT, 0},
      {0, 36, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END()};
  if (FAILED(dev->CreateVertexDeclaration(elements, &BumpMapEffect.declaration))) {
    BumpMapEffect.declaration = nullptr;
    return;
  }
  BumpMapEffect.technique = fx->GetTechniqueByName("BumpMapDraw");
  BumpMapEffect.wvp = fx->GetParameterByName(nullptr, "mWVP");
  BumpMapEffect.lightDir = fx->GetParameterByName(nullptr, "vLightDir");
  BumpMapEffect.eyePos = fx->GetParameterByName(nullptr, "vEyePos");
  BumpMapEffect.decaleTex = fx->GetParameterByName(nullptr, "DecaleTex");
  BumpMapEffect.normalMap = fx->GetParameterByName(nullptr, "NormalMap");
}

void KxRender3D::BumpMap_Draw(int index, int material) {
  const CHARA_OBJECT* c = KX.Chara_Get(index);
  if (c) BumpMapDraw(DrawResolve(index, c->model, material));
}

void KxRender3D::BumpMapDraw(const MATERIAL_DRAW& d) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  ID3DXEffect* fx = KX.EffectSlots[EFFECT_SLOT_BUMPMAP].effect;
  const CHARA_OBJECT* c = d.instance;
  MODEL3* m = d.model;
  const int material = d.material;
  if (!dev || !fx || !BumpMapEffect.declaration || !c || !d.mat) return;
  const MODEL3_MATERIAL& mat = *d.mat;
  if (mat.drawType == 0) return;
  const MODEL3_TEXSET* ts = d.textures;
  auto entry = [&](int slot) -> IDirect3DTexture9* {
    return ts && slot >= 0 && size_t(slot) < ts->textures.size() ? ts->textures[size_t(slot)] : nullptr;
  };

  // Only this material's fans: the renderer calls once per queued material,
  // so drawing the whole model here would draw every material as many times
  // as the model has materials (and blend the translucent ones that often).
  const bool animated = m->animated != 0;
  const Float3* sp = animated ? SkinPositionsOf(c, *m) : nullptr;
  const Float3* sn = animated ? SkinNormalsOf(c, *m) : nullptr;
  const std::vector<Float3>* own = sp && c->faceNormals.size() == m->polygons.size() ? &c->faceNormals : nullptr;
  // The tangent is the face normal turned by -90 degrees about y.
  const float angle = float(-90.0 * 2.0 * 3.14159265358979 / 360.0);
  const float cs = std::cos(angle), sn90 = std::sin(angle);
  std::vector<BUMP_VERTEX>& out = bumpScratch_;
  out.clear();
  const size_t np = m->positions.size();
  for (size_t pi = 0; pi < m->polygons.size(); ++pi) {
    const MODEL3_POLYGON& poly = m->polygons[pi];
    const int corners = DrawnCorners(poly, material, np);
    if (corners == 0) continue;
    const Float3 fn = FaceNormalOf(own, *m, pi);
    const float tangent[3] = {fn[0] * cs + fn[2] * sn90, fn[1], -fn[0] * sn90 + fn[2] * cs};
    auto vertex = [&](int k) {
      const MODEL3_CORNER& cn = poly.corners[k];
      const size_t p = size_t(cn.position);
      const Float3& pos = sp ? sp[p] : m->positions[p];
      Float3 n = fn;
      if (mat.drawType != 3) {
        if (sn) n = sn[p];
        else if (const Float3* mn = At(m->normals, cn.normal)) n = *mn;
      }
      const Float2* uv = At(m->uvs, cn.uv);
      out.push_back(BUMP_VERTEX{pos[0], pos[1], pos[2], n[0], n[1], n[2], tangent[0], tangent[1], tangent[2],
                                uv ? (*uv)[0] : 0.0f, uv ? (*uv)[1] : 0.0f});
    };
    for (int k = 0; k + 2 < corners; ++k) {
      vertex(0);
      vertex(k + 1);
      vertex(k + 2);
    }
  }
  if (out.empty()) return;

  fx->SetTechnique(BumpMapEffect.technique ? BumpMapEffect.technique : "BumpMapDraw");
  if (FAILED(fx->Begin(nullptr, 0))) return;
  fx->Pass(0);
  const D3DXMATRIX world = DeviceTransform(dev, D3DTS_WORLD);
  const D3DXMATRIX wvp = DeviceWvp(dev);
  fx->SetMatrix(BumpMapEffect.wvp ? BumpMapEffect.wvp : "mWVP", &wvp);
  // The light in the model's own space, where the normals and tangents are.
  const D3DXVECTOR4 light(LightDirection.x, LightDirection.y, LightDirection.z, 0.0f);
  D3DXMATRIX inverseWorld;
  D3DXVECTOR4 local = light;
  if (D3DXMatrixInverse(&inverseWorld, nullptr, &world)) D3DXVec4Transform(&local, &light, &inverseWorld);
  const D3DXVECTOR4 lightDir = DirectionW(local, 0.8f);
  fx->SetVector(BumpMapEffect.lightDir ? BumpMapEffect.lightDir : "vLightDir", &lightDir);
  const D3DXVECTOR4 eye(KX.CameraEye.x, KX.CameraEye.y, KX.CameraEye.z, 0.0f);
  fx->SetVector(BumpMapEffect.eyePos ? BumpMapEffect.eyePos : "vEyePos", &eye);
  dev->SetVertexDeclaration(BumpMapEffect.declaration);

  dev->SetTexture(0, entry(mat.textureSlot));
  fx->SetTexture(BumpMapEffect.normalMap ? BumpMapEffect.normalMap : "NormalMap",
                 mat.bumpTexture != 0 ? entry(mat.bumpTexture) : nullptr);
  KX.Draw_FillModeSet(mat.drawType);
  if (mat.drawType != 5) {
    // Drawn in pieces of at most 9999 vertices (whole triangles), the size
    // of the scratch the path was made with; nothing is left out.
    constexpr size_t kPiece = 9999;
    for (size_t at = 0; at < out.size(); at += kPiece) {
      const size_t n = std::min(kPiece, out.size() - at);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(n / 3), out.data() + at, sizeof(BUMP_VERTEX));
    }
    Render3D.trianglesDrawn += int32_t(out.size() / 3);
  }
  fx->End();
  // The normal map is the model's: the effect lets go of it.
  fx->SetTexture(BumpMapEffect.normalMap ? BumpMapEffect.normalMap : "NormalMap", nullptr);
}

// ================================================================ path 7: the ground
bool KxRender3D::BumpGround_Load() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return false;
  BUMP_GROUND& g = BumpGround;
  if (g.loaded) return true;
  BumpGround_Release();
  // The ground ships with the program: its files are in the Data folder
  // beside the executable, wherever the game has moved its data folder.
  auto file = [](const char* name) { return Path_Resolve(KX.ExeFolder + "\\Data\\" + name); };
  // A ground that cannot be loaded is tried again at every draw, but said
  // once, not at every frame.
  auto report = [&g](const char* format, const char* name) {
    if (!g.reported) KX.LogPrint(format, name);
    g.reported = 1;
  };
  const char* decalName = "BumpGround\\BumpGround.jpg";
  if (FAILED(D3DXCreateTextureFromFileA(dev, file(decalName).c_str(), &g.decal)) || !g.decal) {
    g.decal = nullptr;
    report("*** Load Error *** %s", decalName);
    return false;
  }
  if (FAILED(D3DXCreateTextureFromFileA(dev, file("BumpGround\\BumpGroundNormal.tga").c_str(), &g.normalMap)) ||
      !g.normalMap) {
    g.normalMap = nullptr;
    report("*** Init Error *** %s", "BUMP_GROUND()");
    BumpGround_Release();
    return false;
  }
  ID3DXBuffer* materials = nullptr;
  DWORD count = 0;
  if (FAILED(D3DXLoadMeshFromXA(file("BumpGround\\BumpGround.x").c_str(), D3DXMESH_SYSTEMMEM, dev, nullptr,
                                &materials, nullptr, &count, &g.mesh)) ||
      !g.mesh) {
    g.mesh = nullptr;
    SafeRelease(materials);
    report("*** Init Error *** %s", "BUMP_GROUND()");
    BumpGround_Release();
    return false;
  }
  g.subsetCount = count;
  g.materials.assign(count, D3DMATERIAL9{});
  g.textures.assign(count, nullptr);
  const D3DXMATERIAL* list = materials ? static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer()) : nullptr;
  for (DWORD i = 0; list && i < count; ++i) {
    g.materials[i] = list[i].MatD3D;
    g.materials[i].Ambient = g.materials[i].Diffuse;
    const char* name = list[i].pTextureFilename;
    if (!name || !*name) continue;
    IDirect3DTexture9* t = nullptr;
    if (FAILED(D3DXCreateTextureFromFileA(dev, Path_Resolve(name).c_str(), &t)) || !t) {
      t = nullptr;
      if (FAILED(D3DXCreateTextureFromFileA(dev, Path_Resolve(std::string("..\\") + name).c_str(), &t)) || !t) {
        t = nullptr;
        KX.LogPrint("*** Init Error *** BUMP_GROUND()");
      }
    }
    g.textures[i] = t;
  }
  SafeRelease(materials);
  g.loaded = 1;
  return true;
}

void KxRender3D::BumpGround_Release() {
  BUMP_GROUND& g = BumpGround;
  SafeRelease(g.decal);
  SafeRelease(g.normalMap);
  SafeRelease(g.mesh);
  for (IDirect3DTexture9*& t : g.textures) SafeRelease(t);
  g.textures.clear();
  g.materials.clear();
  g.subsetCount = 0;
  g.loaded = 0;
}

void KxRender3D::Render3D_EffectPathsRelease() {
  BumpGround_Release();
  SafeRelease(BumpMapEffect.declaration);
  BumpMapEffect = BUMPMAP_EFFECT{};
}

void KxRender3D::BumpGround_Draw() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  ID3DXEffect* fx = KX.EffectSlots[EFFECT_SLOT_BUMPGROUND].effect;
  BUMP_GROUND& g = BumpGround;
  // No effect (BumpGround.fx failed: its box was shown once) draws no ground.
  if (!dev || !fx || !g.loaded || !g.mesh) return;
  const D3DXMATRIX view = DeviceTransform(dev, D3DTS_VIEW);
  const D3DXMATRIX wvp = DeviceWvp(dev);
  g.time += 0.01f;
  if (g.time >= kGroundTimePeriod) g.time -= kGroundTimePeriod;
  fx->SetFloat("g_fTime", g.time);
  fx->SetTechnique("RenderScene");
  fx->SetMatrix("g_mWorldViewProjection", &wvp);
  D3DXMATRIX turn, move, ground;
  D3DXMatrixRotationY(&turn, 0.0f);
  D3DXMatrixTranslation(&move, 0.0f, 19.0f, -55.0f);
  D3DXMatrixMultiply(&ground, &turn, &move);
  fx->SetMatrix("g_mWorld", &ground);
  fx->SetMatrix("g_mWorldInv", &ground);
  D3DXMATRIX groundInverse;
  if (!D3DXMatrixInverse(&groundInverse, nullptr, &ground)) D3DXMatrixIdentity(&groundInverse);
  D3DXMATRIX groundView, groundViewInverse;
  D3DXMatrixMultiply(&groundView, &ground, &view);
  if (!D3DXMatrixInverse(&groundViewInverse, nullptr, &groundView)) D3DXMatrixIdentity(&groundViewInverse);

  UINT passes = 0;
  if (FAILED(fx->Begin(&passes, 0))) return;
  for (UINT p = 0; p < passes; ++p) {
    fx->Pass(p);
    const float t = g.time * 5.0f;
    const D3DXVECTOR4 light(std::sin(t) * 50.0f, std::cos(t) * -50.0f, -10.0f, 0.0f);
    D3DXVECTOR4 v;
    D3DXVec4Transform(&v, &light, &groundInverse);
    const D3DXVECTOR4 lightDir = DirectionW(v, -0.3f);
    fx->SetVector("vLightDir", &lightDir);
    D3DXVec4Transform(&v, &light, &ground);
    const D3DXVECTOR4 lightInv = DirectionW(v, -0.3f);
    fx->SetVector("vLightInv", &lightInv);
    const D3DXVECTOR4 origin(0, 0, 0, 1);
    D3DXVECTOR4 eye;
    D3DXVec4Transform(&eye, &origin, &groundViewInverse);
    eye.z = -10.0f;
    fx->SetVector("vEyePos", &eye);
    for (DWORD i = 0; i < g.subsetCount; ++i) {
      fx->SetTexture("g_txScene", g.decal);
      fx->SetTexture("g_tex_nor", g.normalMap);
      g.mesh->DrawSubset(i);
    }
  }
  fx->End();
}
