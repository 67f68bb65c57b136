// The model renderer's part in shader mode: the geometry of one queued
// material, drawn inside a pass that an effect has begun. The effect's
// programs do the lighting, texturing and shadowing, so nothing here sets
// fixed-function state (lights, texture stages, alpha test): only the
// vertices of the instance's path go to the device.
#include "kx.h"
#include "render3d/render3d.h"

using namespace KX_Lib;

IDirect3DBaseTexture9* KxRender3D::Render3D_MaterialTexture(int index, int model, int material) {
  MODEL3* m = KX.Model3_Get(model);
  if (!m || material < 0 || material >= m->materialCount()) return nullptr;
  return MaterialTexture(index, m, material);
}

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
  const bool subMesh = slot && slot->vertexBuffer && slot->indexBuffer && slot->count > 0 && !mat.subPositions.empty();
  int path = c ? c->renderMode : 0;
  // The bump paths have no geometry of their own for these passes: the
  // sub-mesh buffers when they were made, else the model's polygons.
  if (path == 6) path = subMesh ? 4 : 0;
  if (path == 7) path = 0;
  const int before = Render3D.trianglesDrawn;
  DrawPathGeometry(index, m, material, path);
  return Render3D.trianglesDrawn != before;
}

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
