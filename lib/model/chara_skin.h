// Skinning on the processor: every frame, after the pose, each animated
// instance's vertices follow one bone or a weighted pair of bones. The
// results go into the instance's own arrays (positions, normals, face
// normals, the shadow mesh) and into whatever its drawing path draws from.
// Calls (through KX): diag, render3d.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "model/chara.h"
#include "model/model3.h"

namespace KX_Lib {

// What a drawing path keeps per material in system memory and hands to
// skinning each frame (paths 1, 3 and 9). Paths 2 and 4 need nothing here:
// they draw from the pose record's buffers and the model's sub-meshes.
struct SKIN_PATH_DATA {
  // Path 1: 44-byte vertices (the 36-byte FVF 0x152 vertex, then the model
  // polygon it came from as i32 and the corner number in a 4-byte field,
  // its CORNER_ flags in the second byte).
  uint8_t* path1Vertices = nullptr;
  int32_t path1Count = 0;
  // Paths 3 and 9: the path's own vertex copy of the material.
  const Float3* copyPositions = nullptr;
  const Float3* copyNormals = nullptr;   // may be null
  const Float2* copyUvs = nullptr;       // may be null
  SKIN_BIND* copyBinds = nullptr;        // corrected in place like the model's
  const uint8_t* copyFlags = nullptr;    // CORNER_MIRROR / CORNER_BACK per vertex, may be null
  Float3* copyOutput = nullptr;          // path 3: the skinned copy, may be null
  int32_t copyCount = 0;
  // Path 9: the 36-byte vertices it draws from system memory, and the model
  // position each one was made from (may be null: then the copy above is
  // skinned).
  uint8_t* path9Vertices = nullptr;
  int32_t path9Count = 0;
  const int32_t* path9Sources = nullptr;
  const int32_t* path9Corners = nullptr;  // polygon x 4 + corner of each, may be null
  const uint8_t* path9Flags = nullptr;    // may be null
};

// Skins one point. `bones` are the pose's bone matrices and `rest` the rest
// position of each bone; both hold `boneCount` entries (at least 1). A
// binding that names a missing bone or a weight outside [0, 1] is corrected
// in `bind` when `writeBack` is set, and the corrected binding is used
// either way.
void Skin_Point(const D3DMATRIX* bones, const Float3* rest, int boneCount, SKIN_BIND& bind, bool writeBack,
                const float* p, float* out);
// The same for a direction (a normal): the bones' rotation only.
void Skin_Direction(const D3DMATRIX* bones, int boneCount, const SKIN_BIND& bind, const float* n, float* out);

}  // namespace KX_Lib

class KxSkin {
 public:

  // ---- Inside the library: the frame's pose step and the renderer call these.
  // Skins the instance for this frame; false when it has no ready,
  // animated model. Runs after Chara_PoseBuild of the same frame.
  bool Chara_Skin(int index);

  // Paths 1, 3 and 9 keep their vertex copies with the renderer, which
  // skinning reads by default; a replacement may answer here with the copy
  // of one material (false: nothing to skin).
  std::function<bool(int instance, int material, KX_Lib::SKIN_PATH_DATA& out)> Chara_SkinPathData;

 private:
  // Scratch of the normal rebuild, grown to the largest model skinned.
  std::vector<int32_t> normalCounts_;
  std::vector<D3DMATRIX> boneMatrices_;
  std::vector<KX_Lib::Float3> restPositions_;
  std::vector<KX_Lib::Float3> restNormals_, copyScratch_;
  void SkinVertexBuffer(IDirect3DVertexBuffer9* vb, int32_t slotCount, int material, KX_Lib::MODEL3& m,
                        KX_Lib::CHARA_OBJECT& c, int path);
};
