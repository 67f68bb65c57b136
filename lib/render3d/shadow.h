// Model shadows on the fixed-function road: a textured blob under the
// instance, the model flattened onto the ground, or stencil shadow volumes
// that darken the screen where they fall. Chosen per model by its shadow
// type (1 or 11 blob, 3 or 21 planar, 4 stencil). A model may carry a
// simpler shadow mesh (Model3_ShadowLoad) that follows its skeleton.
// Calls (through KX): core, device, diag, graphics2d, model.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "graphics2d/vertex_batch.h"
#include "model/model3.h"

class KxShadow {
 public:
  KxShadow() = default;
  KxShadow(const KxShadow&) = delete;
  KxShadow& operator=(const KxShadow&) = delete;

  // Attaches the model file at `path` to `model` as its shadow mesh: each
  // shadow vertex remembers the nearest model position, whose bones it
  // follows. False (and `model` unchanged) when the file is missing, not a
  // model, or holds no positions.
  bool Model3_ShadowLoad(int model, const char* path);

  // The colour the stencil shadows darken with: (0, 0, 0, 0.2) keeps 80 % of
  // the picture under a shadow.
  void ShadowColorSet(float r, float g, float b, float a);
  D3DXVECTOR4 ShadowColorGet() const { return D3DXVECTOR4(ShadowColor[0], ShadowColor[1], ShadowColor[2], ShadowColor[3]); }
  float ShadowColor[4] = {0.0f, 0.0f, 0.0f, 0.2f};

  // ---- Inside the library: the frame's 3D passes and the window call these.
  // The three passes, in the order the frame draws them (after the models).
  void Shadow_Passes();
  void Shadow_BlobPass();
  void Shadow_PlanarPass();
  void Shadow_StencilPass();
  // Rewrites the full-window quad the stencil pass darkens with (after a
  // window size or shadow colour change).
  void Shadow_QuadFill();
  // Lets go of the blob texture and the window quad (window closing).
  void Shadow_Release();

  // Stencil volumes are kept for the first 256 instances; later instances
  // cast no stencil shadow.
  static constexpr int ShadowVolumeSlots = 256;
  std::vector<std::vector<KX_Lib::Float3>> ShadowVolumes = std::vector<std::vector<KX_Lib::Float3>>(ShadowVolumeSlots);

  // The library's light direction as the shadows read it (x, y, z: the way
  // the light travels; w), set with Light_DirectionSet.
  D3DXVECTOR4 Shadow_LightDirection() const;

 private:
  IDirect3DTexture9* blobTexture_ = nullptr;
  bool blobTried_ = false;
  IDirect3DVertexBuffer9* shadowQuad_ = nullptr;
  bool volumeLimitLogged_ = false;
  std::vector<VERTEX3D> planarScratch_;
  std::vector<KX_Lib::Float3> triangles_, edges_;
};
