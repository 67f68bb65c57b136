// KXB bone sprites: a flat mesh in the x-y plane skinned to up to 128 bones,
// drawn in groups (one texture and colour each) through the 2D pass; up to
// 32 objects at once.
// Calls (through KX): core, device, graphics2d.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model3.h"

namespace KX_Lib {

constexpr int KXB_MAX_OBJECTS = 32;
constexpr int KXB_MAX_BONES = 128;
constexpr int KXB_MAX_GROUPS = 256;
constexpr int KXB_MAX_TEXTURES = 256;
constexpr int KXB_MAX_MOTIONS = 100;
constexpr int KXB_MAX_NAMES = 100;
constexpr int KXB_WRITE_VERSION = 2004000;

struct KXB_BIND {
  uint16_t b0 = 0, b1 = 0;
  float weight = 0.0f;   // of b0; blending only when 0 < weight < 1
  int32_t value = 1;
};

struct KXB_CORNER {
  uint16_t vertex = 0, color = 0, uv = 0;
};

struct KXB_POLYGON {
  int32_t use = 0;
  uint8_t cornerCount = 0;   // 3 or 4
  KXB_CORNER corners[4];
  int32_t group = 0;
};

struct KXB_TEXTURE {
  int32_t use = 0;
  char file[256] = {};
  int32_t width = 0, height = 0;
};

struct KXB_GROUP {
  char name[256] = {};
  int32_t texture = 0;
  float color[4] = {200, 200, 200, 255};
  int32_t drawn = 4;
  uint8_t value = 0;
  int32_t values[2] = {0, 0};
  float floats[2] = {1.0f, 1.0f};
  int32_t value2 = 0;
};

struct KXB_MOTION {
  int32_t use = 0;
  int32_t value = 0;
  char name[256] = {};
  int32_t frameCount = 60;
};

struct KXB_KEY {
  int32_t frame = 0;
  float x = 0, y = 0, angle = 0, scaleX = 1, scaleY = 1;
};

struct KXB_BONE {
  char name[256] = {};
  float x = 0, y = 0, angle = 0, scaleX = 1, scaleY = 1;   // rest
  int32_t parent = 0;
  int32_t values[4] = {};
  std::vector<std::vector<KXB_KEY>> tracks;   // one per motion read (none: no keys in any motion)
  float sx = 0, sy = 0, sangle = 0, sscaleX = 1, sscaleY = 1;   // sampled
  int32_t key = 0;
  float fraction = 0.0f;
};

struct KXB_OBJECT {
  int32_t version = MODEL3_CURRENT_VERSION;
  char fileName[256] = {};
  std::vector<Float2> vertices;
  std::vector<Float4> colors;
  std::vector<Float2> uvs;
  std::vector<KXB_BIND> bindings;
  std::vector<KXB_POLYGON> polygons;
  int32_t textureCount = 0;
  KXB_TEXTURE textures[KXB_MAX_TEXTURES];
  int32_t groupCount = 1;
  KXB_GROUP groups[KXB_MAX_GROUPS];
  float color[4] = {255, 255, 255, 255};
  int32_t motionCount = 1;
  KXB_MOTION motions[KXB_MAX_MOTIONS];
  int32_t trackCount = 1;
  int32_t nameCount = 1;
  char names[KXB_MAX_NAMES][256] = {};
  int32_t displayValues[3] = {1, 0, 0};   // [1]: 1 colours from the vertices, else from the groups
  float displayScale = 1.0f;
  int32_t boneCount = 2;
  KXB_BONE bones[KXB_MAX_BONES];
  int32_t slot = -1;
  int32_t flags[5] = {};                   // flags[3]: a file has been loaded
  std::vector<Float2> skinned;
  int32_t colorMode = 2;
  int32_t frame = 0;
  float frameClock = 0.0f;
  int32_t motion = 0;
  float position[2] = {0, 0};
  float rotation = 0.0f;
  float scale[2] = {1, 1};
  KXB_OBJECT();
};

// Reads a KXB file held in memory into `out` (untouched unless Ok). Versions
// between the two known ones are UnknownVersion: nothing is read of them.
ReadResult KXB_Parse(KXB_OBJECT& out, const uint8_t* data, size_t size);
std::vector<uint8_t> KXB_Serialize(const KXB_OBJECT& object);

}  // namespace KX_Lib

class KxKXB {
 public:
  KxKXB();
  ~KxKXB();
  // Bone sprites in slots 0-31. Create puts an empty sprite in a slot
  // (releasing what it held); Load reads a KXB file with its pictures into
  // a slot and returns 1, or 0 with its message (a damaged file leaves the
  // slot as it was); Save writes it (1 or 0), replacing the file only once
  // the new one is whole.
  KX_Lib::KXB_OBJECT* KXB_Create(int slot);
  int KXB_Load(int slot, const char* path);
  int KXB_Save(int slot, const char* path);
  // Empties a slot with its textures; ReleaseAll empties all 32.
  void KXB_Release(int slot);
  void KXB_ReleaseAll();
  // The sprite in a slot, nullptr when empty or outside 0-31.
  KX_Lib::KXB_OBJECT* KXB_Get(int slot);
  // Place (screen pixels), size and turn (degrees) of a sprite; 0 only for
  // a null sprite.
  int KXB_PosSet(KX_Lib::KXB_OBJECT* o, float x, float y);
  int KXB_ScaleSet(KX_Lib::KXB_OBJECT* o, float x, float y);
  int KXB_RotSet(KX_Lib::KXB_OBJECT* o, float degrees);
  int KXB_RotAdd(KX_Lib::KXB_OBJECT* o, float degrees);
  // A point through a bone's bind matrix, or its posed matrix of the last
  // frame (the point unchanged for an unknown slot or bone).
  D3DXVECTOR3 KXB_BindTransform(int slot, int bone, const D3DXVECTOR3& point);
  D3DXVECTOR3 KXB_BoneTransform(int slot, int bone, const D3DXVECTOR3& point);

  // ---- Inside the library: the frame loop and movies.
  // The clock (update steps), the matrices and skinning (once per pass) and
  // the drawing (2D pass).
  void KXB_AnimateAll();
  void KXB_FrameAll();
  void KXB_DrawAll();
  void KXB_KeyPositions(KX_Lib::KXB_OBJECT* o);
  void KXB_Pose(int slot);

  std::unique_ptr<KX_Lib::KXB_OBJECT> KxbObjects[KX_Lib::KXB_MAX_OBJECTS];
  bool KxbInUse[KX_Lib::KXB_MAX_OBJECTS] = {};
  IDirect3DTexture9* KxbTextures[KX_Lib::KXB_MAX_OBJECTS][KX_Lib::KXB_MAX_TEXTURES] = {};
  D3DMATRIX KxbBoneMatrix[KX_Lib::KXB_MAX_OBJECTS][KX_Lib::KXB_MAX_BONES];
  D3DMATRIX KxbBindMatrix[KX_Lib::KXB_MAX_OBJECTS][KX_Lib::KXB_MAX_BONES];
  D3DMATRIX KxbWorldMatrix[KX_Lib::KXB_MAX_OBJECTS];
  int KxbTriangles = 0;   // triangles drawn by the last KXB_DrawAll
};
