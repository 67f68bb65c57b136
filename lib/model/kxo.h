// KXO part objects: up to 32 KXP models ("parts") assembled into one object
// with a part hierarchy and looping motions of its own; 16 objects at once.
// Calls (through KX): core.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/model3.h"

namespace KX_Lib {

constexpr int KXO_MAX_OBJECTS = 16;
constexpr int KXO_MAX_PARTS = 32;
constexpr int KXO_MAX_MOTIONS = 100;
constexpr int KXO_MAX_KEYS = 16;
constexpr int KXO_VERSION = 2010000;

struct KXO_KEY {
  float translation[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};   // degrees
  float scale[3] = {1, 1, 1};
};

struct KXO_PART {
  std::vector<std::vector<KXO_KEY>> tracks;   // one per motion read, KXO_MAX_KEYS keys each (none: rest keys)
  char file[256] = {};
  int32_t value = 0;
  int32_t parent = 0;
  float translation[3] = {0, 0, 0};   // sampled
  float rotation[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  void Reset(bool object);
};

struct KXO_MOTION {
  int32_t use = 0;
  int32_t value = 0;
  char name[256] = {};
  int32_t frameCount = 60;
  int32_t keyCount = 1;
  int32_t keyFrames[KXO_MAX_KEYS] = {};
};

struct KXO_OBJECT {
  int32_t version = KXO_VERSION;
  int32_t partCount = 1;
  float partOffset[KXO_MAX_PARTS][3] = {};
  KXO_PART parts[KXO_MAX_PARTS];
  KXO_MOTION motions[KXO_MAX_MOTIONS];
  int32_t motionCount = 1;
  int32_t nameCount = 1;
  char names[MODEL3_MAX_NAMES][256] = {};
  int32_t instance = -1;
  int32_t frame = 0;
  float frameClock = 0.0f;
  int32_t motion = 0;
  int32_t keyIndex = 0;
  float keyFraction = 0.0f;
  float position[3] = {0, 0, 0};
  float angles[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  KXO_OBJECT();
  void ResetObject();
};

// Reads a version-2010000 KXO file held in memory into `out` (untouched
// unless Ok). The parts' model files are named in out.parts[i].file for every
// part whose `use` flag was set; `used` receives those flags.
ReadResult KXO_Parse(KXO_OBJECT& out, bool (&used)[KXO_MAX_PARTS], const uint8_t* data, size_t size);
std::vector<uint8_t> KXO_Serialize(const KXO_OBJECT& object, const bool (&used)[KXO_MAX_PARTS]);

}  // namespace KX_Lib

class KxKXO {
 public:
  KxKXO();
  ~KxKXO();
  // Reads a KXO (a hierarchy of model parts with motions) into slot 0-15,
  // loading each part's model and textures; false, with its message, for a
  // file that cannot be read, another version or a damaged file. Save
  // writes the slot, replacing the file only once the new one is whole.
  bool KXO_Load(int slot, const char* path);
  bool KXO_Save(int slot, const char* path);
  // Editing the parts (0-31) of a slot: Reset empties a part (part 0 the
  // whole object); PartLoad gives it a model file; PartRelease stops
  // drawing it; PartCopy copies offset, keys, parent and model onto another
  // part; PartDelete removes a part (not 0), moving the later ones down and
  // hanging its children from the root.
  void KXO_PartReset(int slot, int part);
  bool KXO_PartLoad(int slot, int part, const char* path);
  void KXO_PartRelease(int slot, int part);
  void KXO_PartCopy(int slot, int from, int to);
  void KXO_PartDelete(int slot, int part);
  // The object in a slot, nullptr when empty or outside 0-15.
  KX_Lib::KXO_OBJECT* KXO_Get(int slot);
  // Empties a slot with its textures; ReleaseAll empties all 16.
  void KXO_Release(int slot);
  void KXO_ReleaseAll();

  // ---- Inside the library: the frame loop.
  // The per-frame clock (update steps) and the part matrices (once per pass).
  void KXO_AnimateAll();
  void KXO_FrameAll();
  void KXO_KeyPosition(KX_Lib::KXO_OBJECT* o);

  std::unique_ptr<KX_Lib::KXO_OBJECT> KxoObjects[KX_Lib::KXO_MAX_OBJECTS];
  bool KxoInUse[KX_Lib::KXO_MAX_OBJECTS] = {};
  bool KxoPartInUse[KX_Lib::KXO_MAX_OBJECTS][KX_Lib::KXO_MAX_PARTS] = {};
  int KxoPartModel[KX_Lib::KXO_MAX_OBJECTS][KX_Lib::KXO_MAX_PARTS];
  D3DMATRIX KxoRestMatrix[KX_Lib::KXO_MAX_OBJECTS][KX_Lib::KXO_MAX_PARTS];
  D3DMATRIX KxoPartMatrix[KX_Lib::KXO_MAX_OBJECTS][KX_Lib::KXO_MAX_PARTS];
  std::vector<IDirect3DTexture9*> KxoTextures[KX_Lib::KXO_MAX_OBJECTS];
};
