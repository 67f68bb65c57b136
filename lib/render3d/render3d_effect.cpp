// The model renderer's part in shader mode: the geometry of one queued
// material, drawn inside a pass that an effect has begun. The effect's
// programs do the lighting, texturing and shadowing, so nothing here sets
// fixed-function state (lights, texture stages, alpha test): only the
// vertices of the instance's path go to the device.
#include "kx.h"
#include "render3d/render3d.h"

using namespace KX_Lib;

IDirect3DBaseTexture9* KxRender3D::Render3D_MaterialTexture(int index, int model, int material) {
  const MATERIAL_DRAW d = DrawResolve(index, model, material);
  return d.mat ? MaterialTexture(d) : nullptr;
}

bool KxRender3D::Render3D_PassDraws(const MODEL3* m, int material) const {
  if (!m || material < 0 || material >= m->materialCount()) return false;
  const MODEL3_MATERIAL& mat = m->materials[size_t(material)];
  switch (Render3D.passKind) {
    case PASS_NORMAL: return mat.drawType != 0;
    case PASS_BLOOM: return mat.bloom != 0;
    case PASS_SHADOW_MAP: return mat.drawType != 0 && m->lighting == 1 && mat.castShadow == 1;
    default: return false;
  }
}

bool KxRender3D::Render3D_DrawGeometry(int index, int model, int material) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return false;
  MATERIAL_DRAW d = DrawResolve(index, model, material);
  MODEL3* m = d.model;
  if (!m) return false;
  AnimateWhileDrawn(d);
  if (!m->drawFlag || m->polygons.empty() || !Render3D_PassDraws(m, material)) return false;
  const MODEL3_MATERIAL& mat = *d.mat;

  const RENDER_SLOT* slot = d.slot;
  const bool subMesh = slot && slot->vertexBuffer && slot->indexBuffer && slot->count > 0 && !mat.subPositions.empty();
  int path = d.path;
  // The bump paths have no geometry of their own for these passes: the
  // sub-mesh buffers when they were made, else the model's polygons.
  if (path == RENDER_PATH_BUMPMAP) path = subMesh ? RENDER_PATH_SUBMESH : RENDER_PATH_IMMEDIATE;
  if (path == RENDER_PATH_BUMPGROUND) path = RENDER_PATH_IMMEDIATE;
  const int before = Render3D.trianglesDrawn;
  DrawPathGeometry(d, path);
  return Render3D.trianglesDrawn != before;
}

bool KxRender3D::Render3D_ScrollBaked(int index, int model, int material) {
  const MATERIAL_DRAW d = DrawResolve(index, model, material);
  const MODEL3* m = d.model;
  if (!m) return false;
  switch (d.path) {
    case RENDER_PATH_IMMEDIATE: case RENDER_PATH_BUMPGROUND: case RENDER_PATH_DISPLACE: return true;
    case RENDER_PATH_BONE: return false;
    case RENDER_PATH_BUMPMAP: {
      const RENDER_SLOT* slot = d.slot;
      return !(slot && slot->vertexBuffer && slot->count > 0) || m->animated != 0;
    }
    default: return m->animated != 0;
  }
}
