// The model renderer: draw lists, the flush, and drawing one material through
// the fixed-function pipeline (immediate fans, the prepared paths, points and
// lines), plus the toon ramp and the per-frame visibility test.
#include "render3d/render3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kx.h"
#include "model/model_internal.h"
#include "model/skin_access.h"

using namespace KX_Lib;

using kxm::At;

KxRender3D::KxRender3D() {
  // The instance table calls back here when an instance needs its path
  // resources made or dropped.
  KxChara& chara = KX;
  // The hooks capture nothing, so they reach the renderer through KX rather than through this
  // object.
  chara.Chara_PathBuildHook = [](int index) { KX.Render3D_PathBuild(index); };
  chara.Chara_PathReleaseHook = [](int index) { KX.Render3D_PathRelease(index); };
}

KxRender3D::~KxRender3D() { PN_TablesFree(); }

void KxRender3D::Light_DirectionSet(float x, float y, float z, float w) {
  LightDirection = D3DXVECTOR3(x, y, z);
  LightDirectionW = w;
}

// Only the first call reserves; later calls, even with a larger polygon count, leave the capacity
// as it is.
void KxRender3D::Render3D_ScratchInit(int maxPolygons) {
  // Six vertices per polygon covers a quad's two triangles; mirrored and
  // double-sided materials need more, and the scratch grows for them.
  if (VertexScratch.capacity() == 0) VertexScratch.reserve(size_t(std::max(maxPolygons, 1)) * 6);
}

// ------------------------------------------------------------------ toon

bool KxRender3D::Toon_Load() {
  if (!KX.pd3dDevice) return false;
  // Any earlier ramp is released first, so a reload replaces it.
  Toon_Release();
  std::string path = KX.SystemFile("Toon.JPG");
  D3DXIMAGE_INFO info{};
  KX.Texture_LoadFile(&ToonTexture, path.c_str(), &info);
  if (ToonTexture) {
    D3DSURFACE_DESC desc{};
    // If the description cannot be read, the width and height keep their previous values.
    if (SUCCEEDED(ToonTexture->GetLevelDesc(0, &desc))) {
      ToonWidth = int(desc.Width);
      ToonHeight = int(desc.Height);
    }
    KX.ToonTextureLoaded = true;
    return true;
  }
  // Without the ramp the size falls back to 32 by 32 and the loaded flag stays off, and that flag
  // is what Toon_Project, MaterialStagesSet and the lighting choice in Render3D_DrawMaterial read.
  ToonWidth = ToonHeight = 32;
  KX.ToonTextureLoaded = false;
  return false;
}

void KxRender3D::Toon_Release() {
  if (ToonTexture) ToonTexture->Release();
  ToonTexture = nullptr;
  KX.ToonTextureLoaded = false;
}

void KxRender3D::Toon_Project() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || !KX.ToonTextureLoaded) return;
  const D3DXVECTOR3 eye = KX.LightPosition;
  D3DXVECTOR3 at(0, 0, 0);
  if (eye == at) {
    // A light at the origin looks nowhere: the look-at would divide by a
    // zero length. No projection this frame; none left from an earlier one.
    dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    return;
  }
  D3DXVECTOR3 up(0, 1, 0);
  // A light straight above or below the origin makes the default up vector parallel to the view
  // direction; a light at (0, 10, 0) uses up (-10, 0, 0) instead.
  if (eye.x == 0.0f && eye.z == 0.0f) up = D3DXVECTOR3(-eye.y, 0, 0);
  D3DXMATRIX view, rot, scale, move;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixRotationX(&rot, -3.14159265f / 2.0f);
  D3DXMatrixScaling(&scale, 0.49f, -0.49f, 1.0f);
  D3DXMatrixTranslation(&move, 0.5f, 0.5f, 0.0f);
  // The light's view, a quarter turn about X, then a scale by 0.49 with Y flipped and a shift by
  // 0.5, which maps -1..1 onto 0.01..0.99 of the ramp.
  D3DXMATRIX m = view * rot * scale * move;
  dev->SetTransform(D3DTS_TEXTURE1, &m);
  // Stage 1 takes the camera-space normal as its coordinate and keeps two components after the
  // transform.
  dev->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
  dev->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

// ------------------------------------------------------------------ lists

PATH_RECORD* KxRender3D::Render3D_PathRecord(int index, bool create) {
  // Negative indices never have a record; out-of-range ones get one only with create, and that
  // resize may move every record, so pointers obtained earlier from here go stale.
  if (index < 0) return nullptr;
  if (size_t(index) >= Render3D.paths.size()) {
    if (!create) return nullptr;
    Render3D.paths.resize(size_t(index) + 1);
  }
  return &Render3D.paths[size_t(index)];
}

void KxRender3D::Render3D_ResetLists() {
  Render3D.opaque.clear();
  Render3D.transparent.clear();
  // Unlike Render3D_BuildLists, this also gives the lists' memory back.
  Render3D.opaque.shrink_to_fit();
  Render3D.transparent.shrink_to_fit();
  Render3D.opaqueCount = Render3D.opaqueCapacity = 0;
  Render3D.transparentCount = Render3D.transparentCapacity = 0;
}

bool KxRender3D::Chara_IsDrawable(int index) {
  CHARA_OBJECT* c = KX.Chara_Get(index);
  // Drawable only while in use, enabled, holding a model, and not culled by this frame's
  // visibility test.
  return c && c->inUse && c->enabled && c->model >= 0 && !c->culled;
}

void KxRender3D::Chara_VisibilityTest() {
  // WorldToScreen answers in design coordinates while the design scale is
  // on: the screen's edges are then the design size, whatever the window's.
  const float width = float(KX.DesignScaleOn ? KX.DesignWidth : KX.WindowWidth);
  const float height = float(KX.DesignScaleOn ? KX.DesignHeight : KX.WindowHeight);
  // A playing movie shows only its own objects (the scene loader marks them).
  const bool moviePlaying = KX.Movie.playState == MOVIE_STATE_PLAYING;
  for (int i = 0; i < KX.Chara_Count(); ++i) {
    CHARA_OBJECT* c = KX.Chara_Get(i);
    if (!c || !c->inUse) continue;
    // Reset before the tests, so an instance is culled only by this frame's position.
    c->culled = 0;
    if (moviePlaying && !c->sceneFlag) {
      c->culled = 1;
      continue;
    }
    float sx = 0, sy = 0, depth = 0;
    KX.WorldToScreen(c->position[0], c->position[1], c->position[2], &sx, &sy, &depth);
    // Kept only with depth in -5..500 and the screen point within 128 units beyond either side and
    // 64 above the top.
    if (depth < -5.0f || depth > 500.0f || sx < -128.0f || sx > width + 128.0f || sy < -64.0f) {
      c->culled = 1;
      continue;
    }
    // The bottom edge is tested at a point 5 units higher, so an instance whose base is below the
    // screen stays while that raised point is within 64 of the bottom: with height 480 it is
    // culled once the point passes 544.
    KX.WorldToScreen(c->position[0], c->position[1] + 5.0f, c->position[2], &sx, &sy, &depth);
    if (sy > height + 64.0f) c->culled = 1;
  }
}

void KxRender3D::Render3D_BuildLists() {
  // Cleared but not shrunk, so the vectors keep their memory from frame to frame; the opaque list
  // is drawn in queue order, unsorted.
  Render3D.opaque.clear();
  Render3D.transparent.clear();
  Render3D.opaqueCount = Render3D.transparentCount = 0;
  Render3D.instancesQueued = Render3D.polygonsQueued = Render3D.trianglesDrawn = 0;
  for (int i = 0; i < KX.Chara_Count(); ++i)
    if (Chara_IsDrawable(i)) Render3D_Queue(i, KX.Chara_Get(i)->model);
  // Far first; equal distances keep their queue order (a stable sort gives
  // exactly what repeated neighbour swaps give).
  std::stable_sort(Render3D.transparent.begin(), Render3D.transparent.end(),
                   [](const DRAW_ITEM& a, const DRAW_ITEM& b) { return a.distance > b.distance; });
}

void KxRender3D::Render3D_Queue(int index, int model) {
  MODEL3_TEXSET* ts = KX.Model3_TexSet(model);
  MODEL3* m = KX.Model3_Get(model);
  // Nothing is queued for a model without a texture set or not yet ready, and such a model is not
  // counted as queued.
  if (!ts || !KX.Model3_IsReady(m)) return;
  ++Render3D.instancesQueued;
  D3DXMATRIX view;
  D3DXMatrixIdentity(&view);
  // Distances use the view transform currently on the device, or the identity when there is no
  // device.
  if (KX.pd3dDevice) KX.pd3dDevice->GetTransform(D3DTS_VIEW, &view);
  CHARA_OBJECT* c = KX.Chara_Get(index);
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    if (!mat.drawn) continue;
    if (KX.ShaderMode && mat.reflective) continue;
    // Transparent when alpha testing, or when the material's, model's or instance's alpha is below
    // 255; the texture check below can add more.
    bool transparent = mat.alphaTest || mat.diffuse[3] < 255.0f || m->color[3] < 255.0f || (c && c->color[3] < 255.0f);
    if (!transparent && mat.textureSlot >= 0 && size_t(mat.textureSlot) < ts->textures.size()) {
      // An empty slot is no texture at all, not a transparent one.
      if (IDirect3DTexture9* t = ts->textures[size_t(mat.textureSlot)]) {
        D3DSURFACE_DESC desc{};
        // Any A8R8G8B8 texture makes the material transparent, whether or not its alpha channel is
        // used.
        if (SUCCEEDED(t->GetLevelDesc(0, &desc)) && desc.Format == D3DFMT_A8R8G8B8) transparent = true;
      }
    }
    DRAW_ITEM item;
    item.instance = index;
    item.model = model;
    item.material = mi;
    std::memcpy(item.center, mat.boundsCenter, sizeof item.center);
    D3DXVECTOR3 p(mat.boundsCenter[0], mat.boundsCenter[1], mat.boundsCenter[2]);
    if (c) p += D3DXVECTOR3(c->position[0], c->position[1], c->position[2]);
    D3DXVECTOR3 v;
    D3DXVec3TransformCoord(&v, &p, &view);
    // Distance from the eye, in view space, to the material's bounds centre moved by the instance
    // position.
    item.distance = std::sqrt(std::fabs(v.x * v.x) + std::fabs(v.y * v.y) + std::fabs(v.z * v.z));
    auto& list = transparent ? Render3D.transparent : Render3D.opaque;
    int32_t& count = transparent ? Render3D.transparentCount : Render3D.opaqueCount;
    int32_t& capacity = transparent ? Render3D.transparentCapacity : Render3D.opaqueCapacity;
    // The count and capacity fields are kept beside the vector, the capacity growing in steps of
    // 10; push_back sizes the vector itself.
    if (count >= capacity) capacity += 10;
    list.push_back(item);
    ++count;
    Render3D.polygonsQueued += int32_t(mat.subPolygons.size());
  }
}

bool KxRender3D::Render3D_WorldOf(int index, int model, D3DXMATRIX* world) {
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  MODEL3* m = KX.Model3_Get(model);
  if (!pose || !m || !world) return false;
  *world = D3DXMATRIX(pose->world);
  if (m->billboard) {
    // Facing the camera: the inverse of the view's rotation, placed where
    // the instance stands. A view that cannot be inverted (eye on the
    // target) keeps the instance's own matrix.
    D3DXMATRIX look, inv;
    D3DXMatrixLookAtLH(&look, &KX.CameraEye, &KX.CameraAt, &KX.CameraUp);
    // The finiteness checks also keep the instance's own matrix when the inverse comes out with
    // infinities or NaNs.
    if (D3DXMatrixInverse(&inv, nullptr, &look) && std::isfinite(inv._11) && std::isfinite(inv._22)) {
      // Only the rotation comes from the inverted view; the translation row stays the instance's.
      inv._41 = world->_41;
      inv._42 = world->_42;
      inv._43 = world->_43;
      *world = inv;
    }
  }
  return true;
}

MATERIAL_DRAW KxRender3D::DrawResolve(int index, int model, int material) {
  MATERIAL_DRAW d;
  d.index = index;
  d.instance = KX.Chara_Get(index);
  d.pose = KX.Chara_PoseGet(index);
  // Looked up without create; any pointer gathered here may be null, and mat and slot are set only
  // for a material index in range.
  d.record = Render3D_PathRecord(index);
  d.model = KX.Model3_Get(model);
  if (d.model) d.textures = KX.Model3_TexSet(d.model->handle);
  if (d.record) d.displaced = KX.Model3_Get(d.record->path8Model);
  d.material = material;
  if (d.model && material >= 0 && material < d.model->materialCount()) d.mat = &d.model->materials[size_t(material)];
  if (d.pose && material >= 0 && size_t(material) < d.pose->slots.size()) d.slot = &d.pose->slots[size_t(material)];
  // Without an instance (the KXO objects pass -1) the immediate path is used.
  d.path = d.instance ? d.instance->renderMode : RENDER_PATH_IMMEDIATE;
  return d;
}

void KxRender3D::AnimateWhileDrawn(MATERIAL_DRAW& d) {
  CHARA_OBJECT* c = d.instance;
  MODEL3* m = d.model;
  if (!c || !m || c->drawAnimate != 1) return;
  // Once per frame, however many materials and passes draw the instance.
  if (!d.record) d.record = Render3D_PathRecord(d.index, true);
  // flushSerial_ rises once per Render3D_Flush, so the first material drawn advances the motion
  // and every later draw that frame skips this.
  if (d.record->animatedSerial == flushSerial_) return;
  d.record->animatedSerial = flushSerial_;
  // The frame shown is the counter before the step; with 30 frames the counter goes from 29 to 30
  // and wraps to 0. A motion index out of range counts as one frame, which holds the counter at 0.
  c->frame = c->work[3];
  const int frames = c->motion >= 0 && c->motion < m->motionCount() ? m->motions[size_t(c->motion)].frameCount : 1;
  if (++c->work[3] >= frames) c->work[3] = 0;
  if (m->animated) KX.Model3_BindPose(m);
  KX.Chara_PoseBuild(d.index);
  if (KX.Chara_SkinHook) KX.Chara_SkinHook(d.index);
  // Both the instance and this draw switch to the immediate path, so later draws of the instance
  // use it too.
  c->renderMode = d.path = RENDER_PATH_IMMEDIATE;
}

void KxRender3D::Render3D_Flush() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  ++flushSerial_;
  auto drawList = [&](const std::vector<DRAW_ITEM>& list) {
    for (const DRAW_ITEM& item : list) {
      // Items without an instance draw with whatever world matrix is already set; an instance
      // without a pose is skipped.
      if (item.instance >= 0) {
        D3DXMATRIX world;
        if (!Render3D_WorldOf(item.instance, item.model, &world)) continue;
        dev->SetTransform(D3DTS_WORLD, &world);
      }
      Render3D_DrawMaterial(item.instance, item.model, item.material);
    }
  };
  // Opaque items first, then the transparent ones far to near over them.
  drawList(Render3D.opaque);
  drawList(Render3D.transparent);
  // Materials may turn depth writes off; they are turned back on once the flush ends.
  dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

void KxRender3D::Render3D_AlphaTestBegin(const MODEL3* m, int material) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || !m || material < 0 || material >= m->materialCount()) return;
  const MODEL3_MATERIAL& mat = m->materials[size_t(material)];
  if (mat.alphaTest) {
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // Only the low byte of the reference is used, so 300 becomes 44; pixels pass when their alpha
    // is at least that value.
    dev->SetRenderState(D3DRS_ALPHAREF, DWORD(uint16_t(mat.alphaRef)) & 0xff);
    dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  } else {
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  }
}

void KxRender3D::Render3D_AlphaTestEffect(ID3DXEffect* fx, const MODEL3* m, int material) {
  if (!fx || !m || material < 0 || material >= m->materialCount()) return;
  const MODEL3_MATERIAL& mat = m->materials[size_t(material)];
  fx->SetBool("AlphaTest", mat.alphaTest ? TRUE : FALSE);
  // The same byte as in Render3D_AlphaTestBegin, scaled to 0..1, so 128 becomes about 0.502.
  fx->SetFloat("AlphaRef", float(DWORD(uint16_t(mat.alphaRef)) & 0xff) / 255.0f);
}

void KxRender3D::Render3D_AlphaTestEnd(const MODEL3*, int) {
  if (IDirect3DDevice9* dev = KX.pd3dDevice) dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

IDirect3DBaseTexture9* KxRender3D::MaterialTexture(const MATERIAL_DRAW& d) {
  const MODEL3* m = d.model;
  const int material = d.material;
  const MODEL3_MATERIAL& mat = *d.mat;
  // Relies on d.mat being set; Render3D_DrawMaterial returns before reaching here when it is null.
  if (!mat.textureOn) return nullptr;
  const MODEL3_TEXSET* ts = d.textures;
  if (!ts) return nullptr;
  auto slotTexture = [&](int slot) -> IDirect3DTexture9* {
    // Slot 0, negative slots and slots past the set's end give no texture.
    return slot > 0 && size_t(slot) < ts->textures.size() ? ts->textures[size_t(slot)] : nullptr;
  };
  // A motion may animate the material's picture with texture keys.
  if (const CHARA_OBJECT* c = d.instance) {
    if (c->motion >= 0 && c->motion < m->motionCount()) {
      const MODEL3_MOTION& mo = m->motions[size_t(c->motion)];
      if (size_t(material) < mo.materialTracks.size()) {
        const MATERIAL_TRACK& track = mo.materialTracks[size_t(material)];
        if (!track.keys.empty()) {
          // The current key is clamped into the key list; once a track has keys its slot is used
          // even when that slot holds no texture, and the material's own slot is not consulted.
          const size_t k = size_t(std::clamp<int32_t>(track.key, 0, int32_t(track.keys.size()) - 1));
          return slotTexture(track.keys[k].textureSlot);
        }
      }
    }
  }
  return slotTexture(mat.textureSlot);
}

void KxRender3D::Render3D_DrawMaterial(int index, int model, int material) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  MATERIAL_DRAW d = DrawResolve(index, model, material);
  // Animation runs before the checks below, so the motion advances even when nothing ends up
  // drawn.
  AnimateWhileDrawn(d);
  MODEL3* m = d.model;
  if (!m || !m->drawFlag || m->polygons.empty() || !d.mat) return;
  Render3D_MaterialRasterBegin(m, material);
  const bool lit = !KX.ToonTextureLoaded && KX.ShaderLightSwitch == 1 && m->lighting == 1;
  dev->SetRenderState(D3DRS_LIGHTING, lit ? TRUE : FALSE);

  // The path vertex format is set here for the fan and welded paths; DrawPathGeometry sets it
  // again before it draws.
  if (d.path == RENDER_PATH_FANS || d.path == RENDER_PATH_FAN_BUFFER || d.path == RENDER_PATH_WELDED)
    dev->SetFVF(PATH_VERTEX_FVF);
  // The effect paths draw here, or fall back to a path of the device's own.
  int path = d.path;
  // Marks a material already handled by an effect path; it still gets the raster reset below.
  constexpr int kDrawn = -1;
  switch (path) {
    case RENDER_PATH_BONE:
      DrawBone(d);
      path = kDrawn;
      break;
    case RENDER_PATH_BUMPMAP:
      if (KX.ShaderMode) {
        // A shader-mode pass draws the model's own geometry with its program;
        // the bump effect would replace the pass's program mid-pass.
        path = RENDER_PATH_IMMEDIATE;
      } else if (KX.EffectSlots[EFFECT_SLOT_BUMPMAP].reload) {
        BumpMap_Init();   // this draw only makes the effect ready
        path = kDrawn;
      } else if (!KX.EffectSlots[EFFECT_SLOT_BUMPMAP].effect || !BumpMapEffect.declaration) {
        // BumpMap.fx and .fxo both failed (the box was shown once): the
        // model is still seen, without its bumps.
        path = RENDER_PATH_IMMEDIATE;
      } else {
        BumpMapDraw(d);
        path = kDrawn;
      }
      break;
    case RENDER_PATH_BUMPGROUND:
      path = kDrawn;
      // The ground replaces the model and is drawn once per instance: with
      // the instance's first queued material, not once for each of them.
      if (KX.ShaderMode || material != FirstQueuedMaterial(m)) break;
      if (KX.EffectSlots[EFFECT_SLOT_BUMPGROUND].reload)
        KX.Shader_EffectLoad(EFFECT_SLOT_BUMPGROUND, "BumpGround", false, true);
      if (!BumpGround.loaded) BumpGround_Load();
      else BumpGround_Draw();
      break;
    default: break;
  }
  switch (path) {
    case RENDER_PATH_IMMEDIATE:
    case RENDER_PATH_FANS:
    case RENDER_PATH_FAN_BUFFER:
    case RENDER_PATH_WELDED:
    case RENDER_PATH_SUBMESH:
    case RENDER_PATH_DISPLACE:
    case RENDER_PATH_INDEXED: DrawFixed(d, path); break;
    case kDrawn: break;
    // Any other path value draws nothing and returns before the raster reset and texture
    // unbinding.
    default: return;
  }
  // Fill mode back to solid, Gouraud shading, blend mode 0 and no texture on stage 0, for whatever
  // draws next.
  Render3D_MaterialRasterEnd();
  dev->SetTexture(0, nullptr);
}

void KxRender3D::Render3D_MaterialRasterBegin(const MODEL3* m, int material) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  const MODEL3_MATERIAL& mat = m->materials[size_t(material)];
  // View mode 0 draws points, 1 wireframe, 2 and 3 solid; other values keep the fill mode already
  // set.
  switch (m->viewMode) {
    case 0: dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_POINT); break;
    case 1: dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME); break;
    case 2:
    case 3: dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID); break;
    default: break;
  }
  KX.Draw_BlendSet(mat.blendMode);
  KX.Draw_BlendApply();
  dev->SetRenderState(D3DRS_ZWRITEENABLE, mat.zWrite ? TRUE : FALSE);
}

void KxRender3D::Render3D_MaterialRasterEnd() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  KX.Draw_BlendSet(0);
  KX.Draw_BlendApply();
}

int KxRender3D::FirstQueuedMaterial(const MODEL3* m) const {
  for (int mi = 0; mi < m->materialCount(); ++mi) {
    const MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
    // Mirrors the filters in Render3D_Queue, so the result is the first material queued for the
    // model, or -1 when none is.
    if (mat.drawn && !(KX.ShaderMode && mat.reflective)) return mi;
  }
  return -1;
}

// The material's texture on stage 0, the toon ramp on stage 1 when loaded,
// and its specular switch.
void KxRender3D::MaterialStagesSet(const MATERIAL_DRAW& d) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  dev->SetTexture(0, MaterialTexture(d));
  if (KX.ToonTextureLoaded && ToonTexture) {
    dev->SetTexture(1, ToonTexture);
    // Stage 1 multiplies the ramp by the result of stage 0.
    dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  }
  dev->SetRenderState(D3DRS_SPECULARENABLE, d.mat->specularOn ? TRUE : FALSE);
}

// The geometry of one material through the instance's path, with the
// vertex format each path draws (path 5: the blend vertices Bone.fx or a
// shader-mode effect skins). No other state is set here.
void KxRender3D::DrawPathGeometry(const MATERIAL_DRAW& d, int path) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  MODEL3* m = d.model;
  const int material = d.material;
  const MODEL3_MATERIAL& mat = *d.mat;
  RENDER_SLOT* slot = d.slot;
  // The sub-mesh and bone paths need both buffers, a positive index count and sub-positions before
  // they draw anything.
  const bool subMesh = slot && slot->vertexBuffer && slot->indexBuffer && slot->count > 0 && !mat.subPositions.empty();
  const PATH_RECORD* rec = d.record;
  // Curved triangles are made on the processor from the immediate vertices,
  // whatever path the instance takes.
  if (mat.drawType == 5 && path != RENDER_PATH_DISPLACE) path = RENDER_PATH_IMMEDIATE;
  // The immediate and displacement paths set the fill mode themselves, after their vertices are
  // built.
  if (path != RENDER_PATH_IMMEDIATE && path != RENDER_PATH_DISPLACE) KX.Draw_FillModeSet(mat.drawType);
  switch (path) {
    case RENDER_PATH_IMMEDIATE: DrawImmediate(d, m, m->animated != 0); break;
    case RENDER_PATH_DISPLACE: {
      // The displaced copy holds its own finished geometry; it is never skinned.
      MODEL3* copy = d.displaced;
      // Falls back to the model itself when there is no displaced copy or the copy lacks this
      // material.
      if (copy && material < copy->materialCount()) DrawImmediate(d, copy, false);
      else DrawImmediate(d, m, m->animated != 0);
      break;
    }
    case RENDER_PATH_FANS:
      if (rec && rec->path1 && size_t(material) < rec->path1->size()) {
        const PATH1_MATERIAL& p1 = (*rec->path1)[size_t(material)];
        if (p1.vertexCount >= 3) {
          dev->SetFVF(PATH_VERTEX_FVF);
          // Leftover vertices are dropped: 8 vertices draw 2 triangles.
          dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(p1.vertexCount / 3), p1.vertices.data(), sizeof(PATH1_VERTEX));
          Render3D.trianglesDrawn += p1.vertexCount / 3;
        }
      }
      break;
    case RENDER_PATH_FAN_BUFFER:
      if (slot && slot->vertexBuffer && slot->count >= 3) {
        dev->SetFVF(PATH_VERTEX_FVF);
        dev->SetStreamSource(0, slot->vertexBuffer, 0, sizeof(PATH_VERTEX));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(slot->count / 3));
        Render3D.trianglesDrawn += slot->count / 3;
      }
      break;
    case RENDER_PATH_WELDED:
      if (slot && slot->vertexBuffer && slot->indexBuffer && slot->count > 0 && rec && rec->path3 &&
          size_t(material) < rec->path3->size()) {
        const PATH3_MATERIAL& p3 = (*rec->path3)[size_t(material)];
        if (p3.triangleCount > 0) {
          dev->SetFVF(PATH_VERTEX_FVF);
          dev->SetIndices(slot->indexBuffer);
          dev->SetStreamSource(0, slot->vertexBuffer, 0, sizeof(PATH_VERTEX));
          // The vertex range and triangle count come from the welded table, not from the buffers'
          // sizes.
          dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(p3.vertexCount), 0, UINT(p3.triangleCount));
          Render3D.trianglesDrawn += p3.triangleCount;
        }
      }
      break;
    case RENDER_PATH_SUBMESH:
    case RENDER_PATH_BONE:
      if (subMesh) {
        // Path 5's buffer carries the blend weight and bone indices the
        // effect's vertex program skins with (its palette is already set).
        const bool blend = path == RENDER_PATH_BONE;
        dev->SetFVF(blend ? BLEND_VERTEX_FVF : PATH_VERTEX_FVF);
        dev->SetIndices(slot->indexBuffer);
        dev->SetStreamSource(0, slot->vertexBuffer, 0, UINT(blend ? sizeof(BLEND_VERTEX) : sizeof(PATH_VERTEX)));
        // The vertex range is the material's sub-position count; the triangle count is the index
        // count over three.
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(mat.subPositions.size()), 0, UINT(slot->count / 3));
        Render3D.trianglesDrawn += slot->count / 3;
      }
      break;
    case RENDER_PATH_INDEXED:
      if (rec && rec->path9 && size_t(material) < rec->path9->size()) {
        const PATH9_MATERIAL& p9 = (*rec->path9)[size_t(material)];
        if (p9.polygonCount > 0 && p9.indexCount >= 3 && !p9.vertices.empty()) {
          dev->SetFVF(PATH_VERTEX_FVF);
          // Drawn straight from the record's arrays with 32-bit indices, without device buffers.
          dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(p9.vertices.size()), UINT(p9.indexCount / 3),
                                      p9.indices.data(), D3DFMT_INDEX32, p9.vertices.data(), sizeof(PATH_VERTEX));
          Render3D.trianglesDrawn += p9.indexCount / 3;
        }
      }
      break;
    default: break;
  }
}

void KxRender3D::DrawFixed(const MATERIAL_DRAW& d, int path) {
  MODEL3* m = d.model;
  // Render3D_PassDraws decides whether this pass draws the material at all; when it does not, no
  // state is touched.
  if (!Render3D_PassDraws(m, d.material)) return;
  Render3D_AlphaTestBegin(m, d.material);
  MaterialStagesSet(d);
  DrawPathGeometry(d, path);
  MODEL3* geometry = m;
  bool skinned = m->animated != 0;
  // Points and lines follow the geometry the triangles used: the displaced copy, unskinned, when
  // there is one.
  if (path == RENDER_PATH_DISPLACE && d.displaced) {
    geometry = d.displaced;
    skinned = false;
  }
  DrawPointsAndLines(d, geometry, skinned);
  Render3D_AlphaTestEnd(m, d.material);
}

void KxRender3D::DrawImmediate(const MATERIAL_DRAW& d, MODEL3* g, bool skinned) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  const CHARA_OBJECT* c = d.instance;
  const MODEL3* m = d.model;
  const int material = d.material;
  const MODEL3_MATERIAL& mat = *d.mat;
  // Skinned positions only for a skinned model; posed corner normals only when those positions
  // exist, otherwise rest normals.
  const Float3* sp = skinned ? SkinPositionsOf(c, *g) : nullptr;
  const Float3* posed = sp ? CornerNormalsOf(c, *g) : nullptr;
  const PATH_RECORD* rec = d.record;
  // Face normals the path made for this instance (the displacement path's),
  // when it made any; a posed instance is lit by its posed corner normals.
  const std::vector<Float3>* own =
      g == m && rec && rec->faceNormals.size() == g->polygons.size() ? &rec->faceNormals : nullptr;
  const float instColor[4] = {c ? c->color[0] : 255.0f, c ? c->color[1] : 255.0f, c ? c->color[2] : 255.0f,
                              c ? c->color[3] : 255.0f};
  const bool boneView = m->viewMode == 3;
  const bool shell = HighlightShellOn && (g != m ? g->handle == 1020 : d.index == 1020);
  // The low byte of each specular component, with full alpha.
  const D3DCOLOR specular = D3DCOLOR(0xFF000000u | uint32_t(mat.specular[0] & 0xff) << 16 |
                                     uint32_t(mat.specular[1] & 0xff) << 8 | uint32_t(mat.specular[2] & 0xff));
  const float su = mat.scrollOn ? float(mat.offsetU) : 0.0f, sv = mat.scrollOn ? float(mat.offsetV) : 0.0f;
  const size_t np = g->positions.size();

  std::vector<VERTEX3D>& out = VertexScratch;
  out.clear();
  int triangles = 0;
  // Appends one triangle; a mirrored material also appends a copy reflected through x = 0, listed
  // in reverse to keep the winding, and counts it as a second triangle.
  auto pushTriangle = [&](const VERTEX3D& a, const VERTEX3D& b, const VERTEX3D& cc) {
    out.push_back(a);
    out.push_back(b);
    out.push_back(cc);
    ++triangles;
    if (mat.mirror == 1) {
      for (const VERTEX3D* v : {&cc, &b, &a}) {
        VERTEX3D w = *v;
        w.x = -w.x;
        w.nx = -w.nx;
        out.push_back(w);
      }
      ++triangles;
    }
  };

  for (size_t pi = 0; pi < g->polygons.size(); ++pi) {
    const MODEL3_POLYGON& poly = g->polygons[pi];
    const int corners = DrawnCorners(poly, material, np);
    if (corners == 0) continue;
    VERTEX3D front[4], back[4];
    for (int k = 0; k < corners; ++k) {
      const MODEL3_CORNER& cn = poly.corners[k];
      const size_t p = size_t(cn.position);
      const Float3& pos = sp ? sp[p] : g->positions[p];
      // Posed normals are stored four per polygon, one per corner slot.
      const Float3 n = posed ? posed[pi * 4 + size_t(k)] : CornerRestNormal(*g, pi, k, own);
      const Float4* vc = At(g->colors, cn.color);
      const Float2* uv = At(g->uvs, cn.uv);
      VERTEX3D& v = front[k];
      v.x = pos[0]; v.y = pos[1]; v.z = pos[2];
      v.nx = n[0]; v.ny = n[1]; v.nz = n[2];
      if (boneView) {
        v.diffuse = m->boneCount < 2 ? 0xFFC40000u : 0xFFC4C4C4u;
      } else {
        const float* src = m->colorSource == 1 && vc ? vc->data() : mat.diffuse;
        // Model colour times source colour times instance colour, the outer two each over 255:
        // model 255, source 200 and instance 128 give about 100.4.
        v.diffuse = kxm::ColorArgb(m->color[0] / 255.0f * src[0] * instColor[0] / 255.0f,
                         m->color[1] / 255.0f * src[1] * instColor[1] / 255.0f,
                         m->color[2] / 255.0f * src[2] * instColor[2] / 255.0f,
                         m->color[3] / 255.0f * src[3] * instColor[3] / 255.0f);
      }
      v.specular = specular;
      v.u = (uv ? (*uv)[0] : 0.0f) + su;
      v.v = (uv ? (*uv)[1] : 0.0f) + sv;
      // The highlight shell pushes each vertex 0.1 along its normal and colours it with a zero
      // alpha byte.
      if (shell) {
        v.x += 0.1f * v.nx; v.y += 0.1f * v.ny; v.z += 0.1f * v.nz;
        v.diffuse = 0x00FF00FFu;
      }
      // The back face flips the normal, drops the specular colour and the scroll offsets, and
      // leaves out the instance colour.
      if (mat.doubleSided == 1) {
        VERTEX3D& b = back[k];
        b = v;
        b.nx = -v.nx; b.ny = -v.ny; b.nz = -v.nz;
        b.specular = 0;
        if (boneView) {
          const SKIN_BIND* s = At(g->skin, cn.position);
          b.diffuse = s && s->b0 == 0 ? 0xFFFF0000u : 0xFFFFFFFFu;
        } else {
          const float* src = vc ? vc->data() : mat.diffuse;
          b.diffuse = kxm::ColorArgb(m->color[0] / 255.0f * src[0], m->color[1] / 255.0f * src[1],
                           m->color[2] / 255.0f * src[2], m->color[3] / 255.0f * src[3]);
        }
        b.u = uv ? (*uv)[0] : 0.0f;
        b.v = uv ? (*uv)[1] : 0.0f;
      }
    }
    // Fan from corner 0: a quad gives (0, 1, 2) and (0, 2, 3); the back face takes each in reverse
    // order.
    for (int k = 0; k + 2 < corners; ++k) pushTriangle(front[0], front[k + 1], front[k + 2]);
    if (mat.doubleSided == 1)
      for (int k = 0; k + 2 < corners; ++k) pushTriangle(back[0], back[k + 2], back[k + 1]);
  }
  Render3D.trianglesDrawn += triangles;
  if (out.empty()) return;
  KX.Draw_FillModeSet(mat.drawType);
  // Curved materials go through PN_Tessellate one triangle at a time, mirrored and back copies
  // included.
  if (mat.drawType == 5) {
    const int level = std::clamp<int>(m->tessLevel, 1, 8);
    for (size_t t = 0; t + 2 < out.size(); t += 3) PN_Tessellate(&out[t], level);
  } else {
    dev->SetFVF(VERTEX3D_FVF);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(out.size() / 3), out.data(), sizeof(VERTEX3D));
  }
}

void KxRender3D::DrawPointsAndLines(const MATERIAL_DRAW& d, MODEL3* g, bool skinned) {
  const MODEL3* m = d.model;
  const int material = d.material;
  const MODEL3_MATERIAL& mat = *d.mat;
  const Float3* sp = skinned ? SkinPositionsOf(d.instance, *g) : nullptr;
  const size_t np = g->positions.size();
  struct End {
    float x, y, z;
    int r, g, b, a;
    float u, v;
  };
  auto endOf = [&](const MODEL3_CORNER& cn, End& e) {
    // A corner whose position index is out of range drops the whole point or line.
    if (cn.position < 0 || size_t(cn.position) >= np) return false;
    const Float3& p = sp ? sp[cn.position] : g->positions[size_t(cn.position)];
    const Float4* vc = At(g->colors, cn.color);
    const float* src = m->colorSource == 1 && vc ? vc->data() : mat.diffuse;
    const Float2* uv = At(g->uvs, cn.uv);
    e = End{p[0], p[1], p[2],
            kxm::ColorByte(m->color[0] / 255.0f * src[0]), kxm::ColorByte(m->color[1] / 255.0f * src[1]),
            kxm::ColorByte(m->color[2] / 255.0f * src[2]), kxm::ColorByte(m->color[3] / 255.0f * src[3]),
            uv ? (*uv)[0] : 0.0f, uv ? (*uv)[1] : 0.0f};
    return true;
  };
  for (const MODEL3_POLYGON& poly : g->polygons) {
    // Only this material's polygons with one or two corners become points or lines here.
    if (poly.material != material || poly.cornerCount < 1 || poly.cornerCount > 2) continue;
    End a{}, b{};
    if (!endOf(poly.corners[0], a)) continue;
    const int copies = mat.mirror == 1 ? 2 : 1;
    if (poly.cornerCount == 1) {
      // The loop step negates x after each draw, so a mirrored material also draws the copy
      // reflected through x = 0; each draw adds one to the triangle count.
      for (int k = 0; k < copies; ++k, a.x = -a.x) {
        KX.Draw_Point3D(a.x, a.y, a.z, a.r, a.g, a.b, a.a, a.u, a.v);
        ++Render3D.trianglesDrawn;
      }
    } else {
      if (!endOf(poly.corners[1], b)) continue;
      for (int k = 0; k < copies; ++k, a.x = -a.x, b.x = -b.x) {
        KX.Draw_Line3D(a.x, a.y, a.z, a.r, a.g, a.b, a.a, a.u, a.v, b.x, b.y, b.z, b.r, b.g, b.b, b.a, b.u, b.v);
        ++Render3D.trianglesDrawn;
      }
    }
  }
}

// ------------------------------------------------------------------ KXO objects

void KxRender3D::KXO_DrawAll() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  for (int s = 0; s < KXO_MAX_OBJECTS; ++s) {
    KXO_OBJECT* o = KX.KXO_Get(s);
    if (!o || !KX.KxoInUse[s]) continue;
    // Scale, then rotations about X by angles[1], Y by angles[0] and Z by minus angles[2], then
    // the translation, composed in that order for row vectors.
    D3DMATRIX place = kxm::Scaling(o->scale[0], o->scale[1], o->scale[2]);
    place = kxm::Mul(place, kxm::RotationX(kxm::Radians(o->angles[1])));
    place = kxm::Mul(place, kxm::RotationY(kxm::Radians(o->angles[0])));
    place = kxm::Mul(place, kxm::RotationZ(kxm::Radians(-o->angles[2])));
    place = kxm::Mul(place, kxm::Translation(o->position[0], o->position[1], o->position[2]));
    const int parts = std::clamp(o->partCount, 0, KXO_MAX_PARTS);
    for (int p = 0; p < parts; ++p) {
      if (!KX.KxoPartInUse[s][p]) continue;
      const int h = KX.KxoPartModel[s][p];
      MODEL3* m = KX.Model3_Get(h);
      if (!KX.Model3_IsReady(m)) continue;
      // The part's own matrix is applied before the object's placement.
      D3DMATRIX world = kxm::Mul(KX.KxoPartMatrix[s][p], place);
      for (int mi = 0; mi < m->materialCount(); ++mi) {
        if (!m->materials[size_t(mi)].drawn) continue;
        // Set before each material, since Render3D_DrawMaterial does not set the world matrix and
        // index -1 has no instance, pose or path record.
        dev->SetTransform(D3DTS_WORLD, &world);
        Render3D_DrawMaterial(-1, h, mi);
      }
    }
  }
}
