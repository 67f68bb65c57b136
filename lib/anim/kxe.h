// KXE effects: timed animations made of layers (images, particle emitters,
// Obj2 objects, 3D objects and models), each with up to 16 keys on the
// effect's timeline. Effects live in a table and are played by instances,
// which have their own position, rotation and scale and advance one frame
// per update; emitter layers spray particles into one shared list.
//
// The KXE reader (three versions) and writer (the newest) work on byte
// buffers (kxe_format.cpp), so that the file layer, kxtool and the fuzz
// targets share them.
// Calls (through KX): core, diag, graphics2d, model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diag/file_load.h"

namespace KX_Lib {

constexpr int KXE_KEY_MAX = 16;

struct KXE_ASSET {
  char name[256] = {};
  char file[768] = {};       // relative to the effect's folder
  int32_t handle = -1;       // image or model handle; -1 when not loaded
};

// The particle parameters of a key: four groups (position, rotation, scale,
// colour) of six vectors each.
enum KxeParticleVector {
  KXE_VELOCITY = 0,          // start velocity
  KXE_VELOCITY_SPREAD = 1,
  KXE_ACCELERATION = 2,      // added to the velocity every frame
  KXE_VELOCITY_SPREAD2 = 3,
  KXE_OFFSET = 4,            // start offset
  KXE_OFFSET_SPREAD = 5,
};

struct KXE_KEY {
  int32_t frame = 0;
  int32_t value = 0;         // stored and saved only
  uint8_t visible = 1;       // emitting, for emitter layers
  int32_t blendMode = 0;
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};   // degrees; 2D drawing uses z
  float scale[3] = {1, 1, 1};
  float color[4] = {255, 255, 255, 255};
  int32_t image = 0;         // into the effect's image list
  int32_t model = 0;         // into the effect's model list
  uint8_t billboard = 0;
  float vector[3] = {0, 0, 0};     // stored and saved only
  int16_t interval = 1;      // frames between emissions
  int16_t count = 1;         // particles per emission
  float particle[4][6][4] = {};    // [group][KxeParticleVector][component]
};

enum KxeLayerType { KXE_LAYER_IMAGE = 0, KXE_LAYER_EMITTER = 1, KXE_LAYER_OBJ2 = 2, KXE_LAYER_OBJECT = 3,
                    KXE_LAYER_MODEL = 4 };

struct KXE_LAYER {
  char name[256] = {};
  int32_t type = KXE_LAYER_IMAGE;
  char text1[256] = {};      // stored and saved only
  char text2[768] = {};      // stored and saved only
  int32_t keyCount = 1;      // 0-16; a layer without keys shows and emits nothing
  std::array<KXE_KEY, KXE_KEY_MAX> keys{};
  int32_t values[3] = {1, 1, 1};
  float origin[3] = {0, 0, 0};     // added to every key position
  int32_t objectHandle = -1;       // model (object and model layers) or Obj2 handle
};

struct KXE_EFFECT {
  std::vector<KXE_ASSET> images;
  std::vector<KXE_ASSET> models;
  std::vector<KXE_LAYER> layers;
  int32_t version = 2009110;
  char folder[256] = {};
  char fileName[256] = {};
  char path[512] = {};
  int32_t length = 60;       // frames
  int32_t value = -1;
  uint8_t loop = 0;
  uint8_t inUse = 0;
};

struct LAYER_STATE {
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
  float scale[3] = {0, 0, 0};
  float red = 0, green = 0, blue = 0, alpha = 0;
  int32_t currentKey = 0, nextKey = 0;
  float keyPosition = 0;
  int32_t emitCounter = 0;
  int32_t object = -1;       // the layer's 3D object; -1: none
};

struct EFFECT_INSTANCE {
  uint8_t inUse = 1;
  int32_t value = 0;
  int32_t effect = -1;
  int32_t frame = 0;
  float frameAccumulator = 0;
  int32_t is3D = 0;          // 1: the position is a world point projected to the screen
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  std::vector<LAYER_STATE> states;
};

struct PARTICLE_GROUP {
  float value[4] = {0, 0, 0, 0};
  float velocity[4] = {0, 0, 0, 0};
};

struct PARTICLE {
  uint8_t active = 1;
  int32_t life = 90;
  int32_t instance = -1, effect = -1, layer = -1;
  PARTICLE_GROUP position, rotation, scale, color;
};

}  // namespace KX_Lib

// ---------------------------------------------------------------- KXE bytes
constexpr int32_t KXE_VERSION_2009000 = 2009000;
constexpr int32_t KXE_VERSION_2009100 = 2009100;
constexpr int32_t KXE_VERSION_2009110 = 2009110;

// Reads a KXE file held in memory into `out` (a fresh effect: its lists are
// emptied first). Keeps the first 16 keys of a layer and reads past the
// rest; never reads outside the buffer. On any result but Ok, `out` is to
// be thrown away. `dropped`, when given, receives one line for each thing of
// the file that the record cannot hold (keys past 16, texts past their field).
ReadResult KXE_Read(const uint8_t* data, size_t size, KX_Lib::KXE_EFFECT& out,
                    std::vector<std::string>* dropped = nullptr);
// The 2009110 layout of an effect, with `version` in its header.
std::vector<uint8_t> KXE_Write(const KX_Lib::KXE_EFFECT& effect, int32_t version);

class KxEffect {
 public:
  // The effect table (slots reused after release), the instances (handles
  // are indexes; a delete moves later instances down) and the particles.
  std::vector<KX_Lib::KXE_EFFECT> Effects;
  std::vector<KX_Lib::EFFECT_INSTANCE> EffectInstances;
  std::vector<KX_Lib::PARTICLE> Particles;
  int32_t EffectVersion = KXE_VERSION_2009110;   // written into KXE files
  // The particle list holds at most ParticleLimit (PARTICLE_MAX unless a game
  // or tool lowers it); emission past it is dropped (and logged once).
  static constexpr size_t PARTICLE_MAX = 65536;
  size_t ParticleLimit = PARTICLE_MAX;
  // What the last Effect_Load read from its file but could not keep (see
  // KXE_Read): saving that effect would write a file without it.
  std::vector<std::string> EffectReadDropped;

  // Loads "folder\\fileName" (KXE) with its pictures and models into a slot
  // and returns its handle; -1, with the slot given back, when the file
  // cannot be read or is not a KXE the library reads (with its message).
  int Effect_Load(const char* folder, const char* fileName);
  // Writes the effect in EffectVersion's layout, replacing the file only
  // once the new one is whole.
  bool Effect_Save(KX_Lib::KXE_EFFECT* effect, const char* folder, const char* fileName);
  // Takes the first free slot (or a new one) with an empty effect; Reset
  // empties an effect in place.
  int Effect_SlotNew();
  void Effect_Reset(KX_Lib::KXE_EFFECT* effect);
  // Frees an effect's slot: its instances stop drawing it, its particles go
  // and its models are let go. ReleaseAll frees every slot and empties the
  // table.
  void Effect_Release(int handle);
  void Effect_ReleaseAll();
  // The effect in a slot in use, else nullptr; slots in the table.
  KX_Lib::KXE_EFFECT* Effect_Get(int handle);
  int Effect_Count() const { return int(Effects.size()); }
  // Appends an empty layer and returns its index (-1 for a null effect);
  // deleting a layer deletes its state (and 3D object) in every instance.
  int Effect_LayerAdd(KX_Lib::KXE_EFFECT* effect);
  void Effect_LayerDelete(KX_Lib::KXE_EFFECT* effect, int layer);
  // Frame maps are computed on demand (Effect_FrameMapEntry); kept so that
  // callers that rebuild them after an edit still compile.
  void Effect_FrameMapBuild(KX_Lib::KXE_EFFECT* effect) { (void)effect; }
  // The layer-local frame of effect frame F: -1 before the layer's first
  // key, -2 outside the effect (F < 0 or F ≥ length) or for a layer without keys.
  int Effect_FrameMapEntry(const KX_Lib::KXE_EFFECT& effect, int layer, int frame) const;

  // Plays an effect: a new instance at frame 0 (in 3D space when is3D is
  // not 0, else on the screen), with a 3D object for each model layer; the
  // handle is returned. Bind fits an instance to its effect again after
  // layers were added or deleted and restarts it. Delete removes an
  // instance with its objects and particles; later handles drop by one.
  int Effect_InstanceCreate(int effect, int is3D);
  void Effect_InstanceBind(int instance);
  void Effect_InstanceDelete(int instance);
  void Effect_InstanceDeleteAll();
  // The instance at a handle, nullptr outside the list.
  KX_Lib::EFFECT_INSTANCE* Effect_InstanceGet(int handle);
  int Effect_InstanceCount() const { return int(EffectInstances.size()); }
  // Small helpers for games and movie items.
  bool Effect_InstancePosSet(int instance, float x, float y, float z);
  bool Effect_InstanceAnglesSet(int instance, float x, float y, float z);
  bool Effect_InstanceScaleSet(int instance, float x, float y, float z);
  bool Effect_InstanceFrameSet(int instance, int frame);

  // ---- Inside the library: the frame loop, maps and movies.
  // Holders of instance handles (maps, movie items) register a fix-up that
  // runs on every delete with the deleted handle: a held handle equal to it
  // becomes -1, one above it drops by one. Returns an id for the removal.
  int Effect_InstanceHolderAdd(std::function<void(int deleted)> fixup);
  void Effect_InstanceHolderRemove(int id);

  // The frame loop's share: AdvanceAll moves every instance on by `step`
  // frames (looping effects wrap; the others are deleted at their end once
  // their particles are spent); KeyCursor finds each layer's keys around the
  // instance's frame and LayerInterpolate blends one layer's keys there;
  // TransformAll places the model layers' 3D objects (drawn by the model
  // renderer, so Draw3D draws nothing itself); DrawAll draws the picture
  // and 2D object layers in the 2D pass.
  void Effect_InstanceAdvanceAll(float step);
  void Effect_KeyCursor(KX_Lib::EFFECT_INSTANCE& inst);
  void Effect_LayerInterpolate(KX_Lib::EFFECT_INSTANCE& inst, int layer);
  void Effect_TransformAll();
  void Effect_Draw3D();
  void Effect_DrawAll();

  // Particles of the emitter layers: each update moves and ages them, emits
  // new ones from the keys that emit, and drops the spent; Emit adds one
  // from a layer's current key (none past ParticleLimit); DrawAll draws
  // them as pictures, 3D instances' projected onto the screen.
  void Particle_UpdateAll();
  void Particle_Emit(int instance, int effect, int layer);
  void Particle_DrawAll();
  void Particle_Clear() { Particles.clear(); }
  int Particle_Count() const { return int(Particles.size()); }

  // Models loaded by effects and maps come from the shared load cache: the
  // same file gives the same handle. Each user counts itself here, and the
  // model is released when its last user lets go.
  void Model_UseAdd(int model);
  void Model_UseRelease(int model);

 private:
  // The layer's key and state when the layer and its keys exist.
  bool LayerActive(const KX_Lib::KXE_EFFECT& e, const KX_Lib::EFFECT_INSTANCE& inst, int layer) const;
  void InstanceDetach(KX_Lib::EFFECT_INSTANCE& inst);
  struct Holder {
    int id;
    std::function<void(int)> fixup;
  };
  std::vector<Holder> holders_;
  int nextHolderId_ = 1;
  std::vector<std::pair<int, int>> modelUses_;   // (model handle, users)
  bool particleCapLogged_ = false;
};
