// Object instances: a MODEL3 placed in the world with its own transform,
// colour, the motion it plays and a per-bone animation state; beside each
// instance a pose record with its world matrix and bone matrices.
// Calls (through KX): device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "model/model3.h"

namespace KX_Lib {

// How the renderer draws an instance (CHARA_OBJECT::renderMode, set with
// Chara_RenderModeSet). Games pass and keep these numbers.
enum RENDER_PATH : int32_t {
  RENDER_PATH_IMMEDIATE = 0,    // fans made from the model at every draw
  RENDER_PATH_FANS = 1,         // prepared fan arrays in system memory
  RENDER_PATH_FAN_BUFFER = 2,   // prepared fans in a vertex buffer per material
  RENDER_PATH_WELDED = 3,       // welded vertices in indexed buffers (the default)
  RENDER_PATH_SUBMESH = 4,      // the model's material sub-meshes in indexed buffers
  RENDER_PATH_BONE = 5,         // sub-meshes skinned on the GPU (Bone.fx)
  RENDER_PATH_BUMPMAP = 6,      // bump mapping (BumpMap.fx)
  RENDER_PATH_BUMPGROUND = 7,   // the bump-mapped ground in place of the model
  RENDER_PATH_DISPLACE = 8,     // a subdivided, displaced copy of the model
  RENDER_PATH_INDEXED = 9,      // indexed fans in system memory
};

struct BONE_STATE {
  float translation[3] = {0, 0, 0};   // sampled key translation
  float global[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 0};
  float scale[3] = {1, 1, 1};
  int32_t key = 0;
  float fraction = 0.0f;
  uint8_t overrideOn = 0;
  int32_t overrideMotion = 0;
  int32_t overrideFrame = 0;
  float overrideClock = 0.0f;
};

class CHARA_OBJECT {
 public:
  CHARA_OBJECT() { Reset(); }
  virtual ~CHARA_OBJECT() = default;
  virtual void OnCreate() {}
  virtual void OnDelete() {}
  void Reset();

  int32_t sceneFlag = 0;
  int32_t drawAnimate = 0;
  uint8_t inUse = 0;
  int32_t index = -1;
  int32_t model = -1;
  uint8_t enabled = 1;
  uint8_t value = 0;
  uint8_t culled = 0;
  float position[3] = {0, 0, 0};
  float angles[3] = {0, 0, 0};        // degrees: about Y, about X, about Z (negated)
  float quaternion[4] = {0, 0, 0, 1};
  float scale[3] = {1, 1, 1};
  float color[4] = {255, 255, 255, 255};
  int32_t work[5] = {};               // work[3]: the draw-time frame counter of drawAnimate
  int32_t values[3] = {};
  int32_t values2[2] = {-1, -1};
  int16_t value16 = 0;
  int32_t parent = -1;                // instance this one hangs from
  int32_t parentBone = -1;
  BONE_STATE bones[MODEL3_MAX_BONES];
  std::vector<Float3> skinPositions;
  std::vector<Float3> skinNormals;
  int32_t frame = 0;
  float frameClock = 0.0f;
  int32_t motion = 0;
  uint8_t wrapped = 0;
  int32_t renderMode = RENDER_PATH_WELDED;   // a RENDER_PATH
  int32_t rebuild = 1;

  // ---- skinning output beside skinPositions and skinNormals (Chara_Skin).
  // Kept per instance: two instances of one model in different poses must
  // not share face normals or a shadow mesh.
  std::vector<Float3> faceNormals;      // per model polygon, from the skinned positions
  // Per model polygon corner (polygon x 4 + corner): the corner's own normal
  // turned by its position's bones. Every drawing path lights a posed
  // instance with these; empty when the model keeps its rest normals.
  std::vector<Float3> cornerNormals;
  std::vector<Float3> shadowPositions;  // the model's shadow mesh, skinned
  int32_t skinModel = -1;               // the model the arrays above were sized and seeded for
};

struct POSE_BONE {
  D3DMATRIX matrix{};
  D3DMATRIX rotationMatrix{};
  float rotation[4] = {0, 0, 0, 1};
  uint8_t fading = 0;
  int32_t spare = 0;
  int32_t previousMotion = 0, previousFrame = 0;
  float previousClock = 0.0f;
  int32_t fadeMotion = 0, fadeFrame = 0;
  float fadeClock = 0.0f;
  float fadeFactor = 0.0f;
  float fadeStep = 0.0f;
  uint8_t capture = 0;
  D3DMATRIX fadeSource{};
  POSE_BONE();
};

struct RENDER_SLOT {
  IDirect3DVertexBuffer9* vertexBuffer = nullptr;
  IDirect3DIndexBuffer9* indexBuffer = nullptr;
  int32_t count = 0;
};

struct CHARA_POSE {
  std::vector<POSE_BONE> bones;
  std::vector<RENDER_SLOT> slots;
  int32_t cleared = 0;
  int32_t index = -1;
  int32_t model = -1;
  uint8_t useQuaternion = 0;
  D3DMATRIX world{};
  CHARA_POSE() { Reset(); }
  void Reset();
};

}  // namespace KX_Lib

class KxChara {
 public:
  // Takes the first free instance slot (or a new one) and returns its index;
  // the instance starts enabled, at the origin, with no model.
  int Chara_Create();
  // Frees a slot with its drawing-path buffers; the index may be reused by
  // the next Chara_Create. An unknown index does nothing.
  void Chara_Delete(int index);
  // Frees every instance and empties the table.
  void Chara_DeleteAll();
  // The instance or its pose record (world and bone matrices) at an index;
  // nullptr outside the table. A freed slot is still returned (inUse is 0).
  KX_Lib::CHARA_OBJECT* Chara_Get(int index);
  KX_Lib::CHARA_POSE* Chara_PoseGet(int index);
  // Slots in the table, and those in use.
  int Chara_Count() const { return int(CharaObjects.size()); }
  int Chara_CountInUse() const;
  // Shows a loaded model (a Model3 index); an unknown model leaves the
  // instance without one. False only for a null instance.
  bool Chara_ModelSet(KX_Lib::CHARA_OBJECT* c, int model);
  // Place, turn and size. Angles are degrees (about Y, about X, about Z) and
  // switch the instance from a quaternion back to angles; Chara_QuatSet turns
  // it by a quaternion instead. Each returns false only for a null instance.
  bool Chara_PosSet(KX_Lib::CHARA_OBJECT* c, float x, float y, float z);
  bool Chara_PosSet(KX_Lib::CHARA_OBJECT* c, const D3DXVECTOR3& v) { return Chara_PosSet(c, v.x, v.y, v.z); }
  bool Chara_AnglesSet(KX_Lib::CHARA_OBJECT* c, float x, float y, float z);
  bool Chara_AnglesSet(KX_Lib::CHARA_OBJECT* c, const D3DXVECTOR3& v) { return Chara_AnglesSet(c, v.x, v.y, v.z); }
  bool Chara_AnglesAdd(KX_Lib::CHARA_OBJECT* c, float x, float y, float z);
  bool Chara_AnglesAdd(KX_Lib::CHARA_OBJECT* c, const D3DXVECTOR3& v) { return Chara_AnglesAdd(c, v.x, v.y, v.z); }
  bool Chara_QuatSet(KX_Lib::CHARA_OBJECT* c, float x, float y, float z, float w);
  bool Chara_ScaleSet(KX_Lib::CHARA_OBJECT* c, float x, float y, float z);
  bool Chara_ScaleSet(KX_Lib::CHARA_OBJECT* c, const D3DXVECTOR3& v) { return Chara_ScaleSet(c, v.x, v.y, v.z); }
  // Plays a motion of the model from its first frame, blending from the
  // current pose over fadeSeconds (0: at once). False when the model is not
  // ready, the motion does not exist or is already playing. By name, the
  // last motion of that name is played.
  bool Chara_MotionSet(KX_Lib::CHARA_OBJECT* c, int motion, float fadeSeconds = 0.0f);
  bool Chara_MotionSetByName(KX_Lib::CHARA_OBJECT* c, const char* name, float fadeSeconds = 0.0f);
  // A bone and every bone below it play their own motion, or sit at a frame
  // of it, until the next Chara_MotionSet; unknown bones or motions do nothing.
  void Chara_BoneMotionSet(KX_Lib::CHARA_OBJECT* c, int bone, int motion);
  void Chara_BoneMotionSetByName(KX_Lib::CHARA_OBJECT* c, const char* bone, const char* motion);
  void Chara_BoneFrameSet(KX_Lib::CHARA_OBJECT* c, int bone, int frame);
  void Chara_BoneFrameSet(KX_Lib::CHARA_OBJECT* c, const char* bone, int frame);
  // The drawing path of the instance (0-9, 3 by default); toon shading (3)
  // falls back to 2 while the toon texture is being loaded. The instance's buffers
  // are rebuilt at its next draw.
  bool Chara_RenderModeSet(KX_Lib::CHARA_OBJECT* c, int mode);
  // Rebuilds the model's bind matrices from its bones' rest offsets and
  // parents; Model3_BoneRestPos is a bone's place in that rest pose.
  bool Model3_BindPose(KX_Lib::MODEL3* m);
  D3DXVECTOR3 Model3_BoneRestPos(const KX_Lib::MODEL3* m, int bone);
  // A bone of a posed instance: its matrix (which a game may overwrite after
  // the pose is built), its rotation as a matrix or a quaternion, its place.
  // False (or the origin) for an unknown instance or bone.
  bool Chara_BoneMatrixGet(int index, int bone, D3DXMATRIX* out);
  bool Chara_BoneMatrixSet(int index, int bone, const D3DXMATRIX& in);
  bool Chara_BoneRotationMatrixGet(int index, int bone, D3DXMATRIX* out);
  bool Chara_BoneRotationGet(int index, int bone, D3DXQUATERNION* out);
  D3DXVECTOR3 Chara_BonePos(KX_Lib::CHARA_OBJECT* c, int bone);
  // Editing a model's skeleton: copies a bone's rest pose, name, parent and
  // keys onto another; deletes a bone, moving its vertices and children to
  // the root and the bones after it down by one.
  bool Model3_BoneCopy(KX_Lib::MODEL3* m, int from, int to);
  bool Model3_BoneDelete(KX_Lib::MODEL3* m, int bone);

  // ---- Inside the library: the frame loop, the renderer, effects and maps.
  // Per-frame entry points of the frame loop: the motion clock (once per
  // update step), and world matrices, bone matrices and skinning (once per pass).
  void Chara_AnimateAll();
  void Chara_PoseAll();
  // One instance's key positions, sampling and bone matrices.
  void Chara_KeyPositions(KX_Lib::CHARA_OBJECT* c, KX_Lib::MODEL3* m);
  void Chara_BoneSample(KX_Lib::CHARA_OBJECT* c, KX_Lib::MODEL3* m, int bone);
  void Chara_PoseBuild(int index);
  void Chara_WorldBuild(int index);

  // Set by the toon shading set-up while its texture is loaded: render mode 3
  // then falls back to 2.
  bool ToonTextureLoaded = false;
  // What the drawing paths and skinning plug in (they do nothing until set).
  std::function<void(int)> Chara_PathBuildHook;
  std::function<void(int)> Chara_PathReleaseHook;
  std::function<void(int)> Chara_SkinHook;

  std::vector<std::unique_ptr<KX_Lib::CHARA_OBJECT>> CharaObjects;
  std::vector<std::unique_ptr<KX_Lib::CHARA_POSE>> CharaPoses;
};
