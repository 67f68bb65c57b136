// The model renderer's part in shader mode: the geometry of one queued
// material, drawn inside a pass that an effect has begun. The effect's
// programs do the lighting, texturing and shadowing, so nothing here sets
// fixed-function state (lights, texture stages, alpha test): only the
// vertices of the instance's path go to the device.
#include <cmath>

#include "kx.h"
#include "model/render3d.h"

using namespace KX_Lib;

// Checks the model handle and the material range before MaterialTexture sees them, so an unknown
// model or an out-of-range material gives null instead of an index into the materials.
IDirect3DBaseTexture9* KxRender3D::Render3D_MaterialTexture(int index, int model, int material) {
  MODEL3* m = KX.Model3_Get(model);
  if (!m || material < 0 || material >= m->materialCount()) return nullptr;
  return MaterialTexture(index, m, material);
}

// Whether the current pass (Render3D.passKind) takes this material: kind 0 takes any nonzero draw
// type, kind 1 only bloom materials, and kind 2 drawn shadow casters of lit models. Any other kind
// draws nothing. DrawGeometry relies on this range check before it indexes the materials.
bool KxRender3D::Render3D_PassDraws(const MODEL3* m, int material) const {
  if (!m || material < 0 || material >= m->materialCount()) return false;
  const MODEL3_MATERIAL& mat = m->materials[size_t(material)];
  switch (Render3D.passKind) {
    case 0: return mat.drawType != 0;
    case 1: return mat.bloom != 0;
    case 2: return mat.drawType != 0 && m->lighting == 1 && mat.castShadow == 1;
    default: return false;
  }
}

// Starts from the pose's world matrix. False leaves world untouched when the instance, the model
// or the output is missing.
bool KxRender3D::Render3D_WorldOf(int index, int model, D3DXMATRIX* world) {
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  MODEL3* m = KX.Model3_Get(model);
  if (!pose || !m || !world) return false;
  *world = D3DXMATRIX(pose->world);
  // The inverse of the camera's look-at matrix turns the model to face the camera, and its
  // translation row is then replaced by the instance's own position. A failed or non-finite
  // inverse keeps the plain world matrix.
  if (m->billboard) {
    // As the flush places it: facing the camera where the instance stands.
    D3DXMATRIX look, inv;
    D3DXMatrixLookAtLH(&look, &KX.CameraEye, &KX.CameraAt, &KX.CameraUp);
    if (D3DXMatrixInverse(&inv, nullptr, &look) && std::isfinite(inv._11) && std::isfinite(inv._22)) {
      inv._41 = world->_41;
      inv._42 = world->_42;
      inv._43 = world->_43;
      *world = inv;
    }
  }
  return true;
}

void KxRender3D::Render3D_AnimateWhileDrawn(int index, MODEL3* m) {
  CHARA_OBJECT* c = KX.Chara_Get(index);
  if (!c || !m || c->drawAnimate != 1) return;
  // Once per frame, however many materials and passes draw the instance.
  PATH_RECORD* rec = Render3D_PathRecord(index, true);
  // The flush serial stamp makes later calls in the same flush return here.
  if (rec->animatedSerial == flushSerial_) return;
  rec->animatedSerial = flushSerial_;
  // The frame drawn is the counter before its step. For example, with a 3-frame motion and work[3]
  // at 2, frame is 2 and the counter wraps to 0. A motion index outside the model counts as one
  // frame, so the counter stays at 0.
  c->frame = c->work[3];
  const int frames = c->motion >= 0 && c->motion < m->motionCount() ? m->motions[size_t(c->motion)].frameCount : 1;
  if (++c->work[3] >= frames) c->work[3] = 0;
  if (m->animated) KX.Model3_BindPose(m);
  KX.Chara_PoseBuild(index);
  if (KX.Chara_SkinHook) KX.Chara_SkinHook(index);
  c->renderMode = 0;
}

// Returns true only when triangles were submitted, judged by the change in
// Render3D.trianglesDrawn. Every path that skips (empty slot, missing record, too few vertices)
// therefore reports false.
bool KxRender3D::Render3D_DrawGeometry(int index, int model, int material) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  MODEL3* m = KX.Model3_Get(model);
  CHARA_OBJECT* c = KX.Chara_Get(index);
  if (!dev || !m) return false;
  Render3D_AnimateWhileDrawn(index, m);
  if (!m->drawFlag || m->polygons.empty() || !Render3D_PassDraws(m, material)) return false;
  const MODEL3_MATERIAL& mat = m->materials[size_t(material)];

  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  RENDER_SLOT* slot = pose && size_t(material) < pose->slots.size() ? &pose->slots[size_t(material)] : nullptr;
  // Paths 4 and 5 need both buffers, a positive count and the material's sub-mesh positions, which
  // bound the vertex range of their indexed draw.
  const bool subMesh = slot && slot->vertexBuffer && slot->indexBuffer && slot->count > 0 && !mat.subPositions.empty();
  PATH_RECORD* rec = Render3D_PathRecord(index);
  int path = c ? c->renderMode : 0;
  // The bump paths have no geometry of their own for these passes: the
  // sub-mesh buffers when they were made, else the model's polygons.
  if (path == 6) path = subMesh ? 4 : 0;
  // Path 7 draws through the immediate path 0.
  if (path == 7) path = 0;
  const int before = Render3D.trianglesDrawn;
  switch (path) {
    case 0: DrawImmediate(index, m, m, material, m->animated != 0); break;
    case 8: {
      // Uses the copy model in the record when it has this material, drawn unanimated. Otherwise
      // it falls back to the instance's own model, as path 0 does.
      MODEL3* copy = rec ? KX.Model3_Get(rec->path8Model) : nullptr;
      if (copy && material < copy->materialCount()) DrawImmediate(index, m, copy, material, false);
      else DrawImmediate(index, m, m, material, m->animated != 0);
      break;
    }
    case 1:
      if (rec && rec->path1 && size_t(material) < rec->path1->size()) {
        const PATH1_MATERIAL& p1 = (*rec->path1)[size_t(material)];
        if (p1.vertexCount >= 3) {
          dev->SetFVF(PATH_VERTEX_FVF);
          // Unindexed system-memory triangles: 7 vertices draw 2 triangles, and the leftover
          // vertex is ignored.
          dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(p1.vertexCount / 3), p1.vertices.data(), sizeof(PATH1_VERTEX));
          Render3D.trianglesDrawn += p1.vertexCount / 3;
        }
      }
      break;
    case 2:
      if (slot && slot->vertexBuffer && slot->count >= 3) {
        dev->SetFVF(PATH_VERTEX_FVF);
        dev->SetStreamSource(0, slot->vertexBuffer, 0, sizeof(PATH_VERTEX));
        dev->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(slot->count / 3));
        Render3D.trianglesDrawn += slot->count / 3;
      }
      break;
    case 3:
      if (slot && slot->vertexBuffer && slot->indexBuffer && slot->count > 0 && rec && rec->path3 &&
          size_t(material) < rec->path3->size()) {
        const PATH3_MATERIAL& p3 = (*rec->path3)[size_t(material)];
        if (p3.triangleCount > 0) {
          dev->SetFVF(PATH_VERTEX_FVF);
          dev->SetIndices(slot->indexBuffer);
          dev->SetStreamSource(0, slot->vertexBuffer, 0, sizeof(PATH_VERTEX));
          // The vertex range and triangle count come from the welded block. The slot's count holds
          // indices, not triangles.
          dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(p3.vertexCount), 0, UINT(p3.triangleCount));
          Render3D.trianglesDrawn += p3.triangleCount;
        }
      }
      break;
    case 4:
    case 5:
      if (subMesh) {
        // Path 5's buffer carries the blend weight and bone indices the
        // effect's vertex program skins with (its palette is already set).
        const bool blend = path == 5;
        dev->SetFVF(blend ? BLEND_VERTEX_FVF : PATH_VERTEX_FVF);
        dev->SetIndices(slot->indexBuffer);
        dev->SetStreamSource(0, slot->vertexBuffer, 0, UINT(blend ? sizeof(BLEND_VERTEX) : sizeof(PATH_VERTEX)));
        // Here the slot count holds indices, so count / 3 is the number of triangles drawn.
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(mat.subPositions.size()), 0, UINT(slot->count / 3));
        Render3D.trianglesDrawn += slot->count / 3;
      }
      break;
    case 9:
      if (rec && rec->path9 && size_t(material) < rec->path9->size()) {
        const PATH9_MATERIAL& p9 = (*rec->path9)[size_t(material)];
        if (p9.polygonCount > 0 && p9.indexCount >= 3 && !p9.vertices.empty()) {
          dev->SetFVF(PATH_VERTEX_FVF);
          dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(p9.vertices.size()), UINT(p9.indexCount / 3),
                                      p9.indices.data(), D3DFMT_INDEX32, p9.vertices.data(), sizeof(PATH_VERTEX));
          Render3D.trianglesDrawn += p9.indexCount / 3;
        }
      }
      break;
    default: break;
  }
  return Render3D.trianglesDrawn != before;
}

// True for paths 0, 7 and 8 and false for path 5. Path 6 gives true when it has no sub-mesh vertex
// buffer or the model is animated. Every other path follows the model's animated flag alone.
bool KxRender3D::Render3D_ScrollBaked(int index, int model, int material) {
  MODEL3* m = KX.Model3_Get(model);
  CHARA_OBJECT* c = KX.Chara_Get(index);
  if (!m) return false;
  switch (c ? c->renderMode : 0) {
    case 0: case 7: case 8: return true;
    case 5: return false;
    case 6: {
      CHARA_POSE* pose = KX.Chara_PoseGet(index);
      const RENDER_SLOT* slot = pose && material >= 0 && size_t(material) < pose->slots.size() ? &pose->slots[size_t(material)] : nullptr;
      return !(slot && slot->vertexBuffer && slot->count > 0) || m->animated != 0;
    }
    default: return m->animated != 0;
  }
}
