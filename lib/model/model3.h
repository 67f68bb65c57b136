// The model record and its table. Every 3D model the library loads, from
// its own KXP files or from .x and the foreign formats, becomes one MODEL3;
// a model is addressed by its slot index (-1 means no model). Loads run on
// the background loader thread, so the table hands out records whose
// address never changes and marks them `loaded` when a load is complete.
// Calls (through KX): core, device, diag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "diag/file_load.h"

class BinaryReader;

namespace KX_Lib {

constexpr int MODEL3_MAX_BONES = 128;
constexpr int MODEL3_MAX_MATERIALS = 256;
constexpr int MODEL3_MAX_TEXTURES = 256;
constexpr int MODEL3_MAX_MOTIONS = 100;
constexpr int MODEL3_MAX_NAMES = 100;
constexpr int MODEL3_MAX_MATERIAL_KEYS = 16;
constexpr int MODEL3_CURRENT_VERSION = 2020000;

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;
using Float4 = std::array<float, 4>;

struct SKIN_BIND {
  uint8_t b0 = 0, b1 = 0;
  float weight = 0.0f;   // of b0; blending only when 0 < weight < 1
  uint8_t flag = 1;
  bool operator==(const SKIN_BIND&) const = default;
};

struct MODEL3_CORNER {
  int32_t position = 0, normal = 0, color = 0, uv = 0, spare = 0;
};

struct MODEL3_POLYGON {
  uint8_t cornerCount = 0;          // 1-4
  MODEL3_CORNER corners[4]{};
  int32_t material = 0;
  float normal[3] = {0, 0, 0};      // face normal
  uint8_t extra = 0;
};

// A texture key of a material inside a motion.
struct MATERIAL_KEY {
  int32_t frame = 0;
  int16_t value = 0;
  int16_t textureSlot = 0;
  int32_t values[4] = {0, 0, 0, 0};
};

struct MATERIAL_TRACK {
  std::vector<MATERIAL_KEY> keys;   // at most 16
  int32_t key = 0;                  // current key and fraction (motion clock)
  float fraction = 0.0f;
};

struct MODEL3_MOTION {
  char name[256] = {};
  int32_t frameCount = 60;
  uint8_t loop = 1;
  int16_t next = -1;                // motion chained at the end, -1 none
  std::vector<MATERIAL_TRACK> materialTracks = std::vector<MATERIAL_TRACK>(256);
};

struct BONE_KEY {
  int32_t frame = 0;
  float translation[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float scale[3] = {1, 1, 1};
};

struct MODEL3_BONE {
  char name[256] = {};
  int32_t value = 0;
  float restTranslation[3] = {0, 0, 0};
  float restRotation[4] = {0, 0, 0, 1};
  float restScale[3] = {1, 1, 1};
  int32_t parent = 0;
  int32_t firstChild = 0;           // 0: none (bone 0 is never a child)
  int32_t nextSibling = 0;
  int32_t value2 = 0;
  std::vector<std::vector<BONE_KEY>> tracks;   // one key track per motion
  D3DMATRIX bindMatrix{};
};

struct MODEL3_MATERIAL {
  char name[256] = {};
  int32_t textureSlot = 0;
  float diffuse[4] = {255, 255, 255, 255};
  int32_t drawType = 4;
  uint8_t importByte = 0;           // 10 for materials made from .x files
  int32_t valueA = 0, valueB = 0;
  float floatA = 1.0f, floatB = 1.0f;
  int32_t doubleSided = 0;
  int32_t valueC = 4;
  int32_t mirror = 0;
  int32_t specularOn = 0;
  int32_t specular[3] = {64, 64, 64};
  uint8_t textureOn = 0;
  int16_t blendMode = 0;
  uint8_t castShadow = 1;
  int16_t shadowValue = 0;
  uint8_t bloom = 0;
  float bloomValue = 1.0f;
  uint8_t bloomByte = 0;
  float bloomValue2 = 0.0f;
  uint8_t bumpOn = 0;
  int16_t bumpTexture = 0;
  uint8_t displaceOn = 0;
  int16_t displaceTexture = 0;
  float displaceScale = 1.0f;
  uint8_t reflective = 0;
  int16_t reflectValue = 0;
  uint8_t reflectByte = 0;
  float reflectivity = 1.0f;
  uint8_t alphaTest = 0;
  int16_t alphaRef = 0;
  uint8_t zWrite = 1;
  uint8_t drawn = 1;
  // The material's own sub-mesh (rebuilt by Model3_SubMeshBuild).
  std::vector<Float3> subPositions, subNormals;
  std::vector<Float4> subColors;
  std::vector<Float2> subUvs;
  std::vector<SKIN_BIND> subSkin;
  std::vector<MODEL3_POLYGON> subPolygons;
  std::vector<Float3> workPositions, workNormals;   // skinned copies
  float boundsCenter[3] = {0, 0, 0}, boundsMin[3] = {0, 0, 0}, boundsMax[3] = {0, 0, 0};
  uint8_t scrollOn = 0;
  int32_t scrollU = 0, scrollV = 0;  // thousandths of the texture per frame
  double offsetU = 0.0, offsetV = 0.0;
  MODEL3_MATERIAL();
};

struct MODEL3_TEXTURE {
  int32_t use = 0;
  char folder[256] = {};
  char file[256] = {};
  char path[256] = {};
  int32_t width = 0, height = 0;
};

// Everything of a model that loads, copies and saves. The flags that cross
// threads live in MODEL3 below.
struct MODEL3_DATA {
  int32_t version = MODEL3_CURRENT_VERSION;
  char folder[256] = {};
  char file[256] = {};
  char path[256] = {};
  char reserved[256] = {};
  std::vector<Float3> positions, normals;
  std::vector<Float4> colors;
  std::vector<Float2> uvs;
  std::vector<SKIN_BIND> skin;                 // one per position
  std::vector<MODEL3_POLYGON> polygons;
  std::vector<MODEL3_MATERIAL> materials;
  std::vector<MODEL3_TEXTURE> textures;        // slot 0 stands for no texture
  int16_t textureOption = 0;
  float textureScale = 1.0f;
  std::array<MODEL3_BONE, MODEL3_MAX_BONES> bones;
  int32_t boneCount = 2;
  int16_t tessLevel = 4;
  float color[4] = {255, 255, 255, 255};
  int32_t nameCount = 1;
  char names[MODEL3_MAX_NAMES][256] = {};
  int32_t lighting = 1;
  int32_t colorSource = 0;
  int32_t value1 = 0;
  float value2 = 1.0f;
  std::vector<MODEL3_MOTION> motions;
  int32_t kxmHeader[3] = {1, 1, 1};
  int32_t shadowType = 0;
  float shadowHeight = -0.01f, shadowSize = 1.0f;
  float lightDirection[3] = {0, 1, 0};
  int32_t shadowFlag = 0;
  int32_t shadowVertexCount = 0, shadowPolygonCount = 0;
  std::vector<int32_t> shadowVertexMap;
  std::vector<MODEL3_POLYGON> shadowPolygons;
  std::vector<Float3> shadowWork1, shadowWork2;
  int32_t switchValue = 1;
  int32_t modelValue = 0;
  int32_t animated = 0;
  float boneWork[MODEL3_MAX_BONES][3] = {};
  int32_t boneWorkInt[MODEL3_MAX_BONES] = {};
  int32_t viewMode = 2;
  uint8_t billboard = 0;
  float boundsMin[3] = {0, 0, 0}, boundsMax[3] = {0, 0, 0};
  float value3 = 3.5f;

  MODEL3_DATA();   // a new model's defaults

  int32_t positionCount() const { return int32_t(positions.size()); }
  int32_t normalCount() const { return int32_t(normals.size()); }
  int32_t colorCount() const { return int32_t(colors.size()); }
  int32_t uvCount() const { return int32_t(uvs.size()); }
  int32_t polygonCount() const { return int32_t(polygons.size()); }
  int32_t materialCount() const { return int32_t(materials.size()); }
  int32_t textureCount() const { return int32_t(textures.size()); }
  int32_t motionCount() const { return int32_t(motions.size()); }
  // Gives every bone one key track per motion (new tracks hold one rest key).
  void TracksFit();
};

struct MODEL3 : MODEL3_DATA {
  int32_t handle = -1;
  std::atomic<uint8_t> inUse{0};
  std::atomic<uint8_t> loaded{0};
  std::atomic<uint8_t> readyFlag{0};
  uint8_t drawFlag = 1;
  std::atomic<uint8_t> releaseRequested{0};
  std::atomic<uint8_t> loadFailed{0};   // the load ended without a model (missing file)
};

// The textures of one model slot, in the table beside the models.
struct MODEL3_TEXSET {
  std::atomic<uint8_t> ready[2] = {0, 0};
  int32_t handle = -1;
  std::vector<IDirect3DTexture9*> textures;
  struct Desc {
    int32_t width = 0, height = 0;
    int32_t values[5] = {};
  };
  std::vector<Desc> descs;
  void Resize(size_t n);
  void ReleaseTextures();
};

struct MODEL_LOAD_CACHE_ENTRY {
  int32_t handle = -1;
  char path[512] = {};
};

// Readers and the writer of the model formats, over bytes in memory. Each
// fills `out` only when the whole input is sound; on a bad input `out` is as
// it was. KXP is read as `version` (the one its header names, as a game's
// load reads it); the result says how that version stands.
ReadResult KXP_Parse(MODEL3_DATA& out, int version, const uint8_t* data, size_t size);
std::vector<uint8_t> KXP_Serialize(const MODEL3_DATA& model);
// Every material's sub-mesh, rebuilt from the model's polygons.
void Model3_SubMeshBuild(MODEL3_DATA& model, int maxPolygons);
// Merges equal positions, colours and uvs (normals stay as they are).
void Model3_WeldData(MODEL3_DATA& model);
void Model3_LinkBonesData(MODEL3_DATA& model);
// Brings every index the record holds inside the record.
void Model3_Sanitize(MODEL3_DATA& model);
void Model3_BoundsData(MODEL3_DATA& model);
// Gives every corner that has no usable normal (none, out of range, zero
// length) the smooth normal of the faces around its position that meet its
// face within the crease angle (degrees, per smoothing group; 60 when not
// given). Normals the model has are kept.
void Model3_NormalsFill(MODEL3_DATA& model, const std::vector<int32_t>* polygonGroup = nullptr,
                        const std::vector<float>* groupCrease = nullptr);
// KXM: applies a motion list to a model (untouched unless Ok).
ReadResult KXM_Parse(MODEL3_DATA& model, const uint8_t* data, size_t size);

}  // namespace KX_Lib

class KxModel {
 public:
  KxModel();
  ~KxModel();
  KxModel(const KxModel&) = delete;
  KxModel& operator=(const KxModel&) = delete;

  // Takes the first free model slot (or a new one) with an empty model in
  // the data folder and returns its handle.
  int Model3_Create();
  // The model at a handle, nullptr for a free slot or outside the table;
  // slots in the table, and those in use.
  KX_Lib::MODEL3* Model3_Get(int handle);
  int Model3_Count();
  int Model3_CountInUse();
  // Loading a model file (KXP, .x, MQO, LWO, DXF, ROK, MX) by the background
  // loader: Load queues "folder/file" and returns its handle at once (-1
  // when the file cannot be opened; a file already loaded gives the same
  // handle); LoadWait also waits, pumping window messages, until it is
  // loaded (-1 when it could not be read). A name without a folder is
  // taken from the current folder.
  int Model3_Load(const char* folder, const char* file);
  int Model3_LoadWait(const char* folder, const char* file);
  int Model3_LoadWait(const char* file);
  // Reads a model file into slot `handle` (-1: a new slot) on this thread,
  // by its extension; returns the handle, or -1 when the file cannot be
  // read (the slot is then released at the next frame). LoadX reads a
  // DirectX .x file into a slot and returns 1, or E_FAIL.
  int Model3_LoadFile(int handle, const char* path);
  int Model3_LoadX(int handle, const char* path);
  // After editing a model's record: welds corners that share position, uv
  // and normal; links bones to parents, children and siblings; measures the
  // bounds.
  void Model3_Weld(int handle);
  void Model3_LinkBones(int handle);
  void Model3_Bounds(int handle);
  // Copies one model's data over another's (handles 0-1023, both existing).
  bool Model3_Copy(int from, int to, bool reallocate);
  // Release asks for the slot to be freed at the next frame's release pass
  // (FrameRelease, run by the frame loop once the loader is idle);
  // ReleaseAll frees every model now.
  void Model3_Release(int handle);
  void Model3_ReleaseAll();
  void Model3_FrameRelease();
  // Loaded: the file has been read. Ready: loaded, marked at a frame since,
  // and its textures are in place, so it can be drawn.
  bool Model3_IsLoaded(int handle);
  bool Model3_IsReady(const KX_Lib::MODEL3* model);
  bool Model3_IsReady(int handle) { return Model3_IsReady(Model3_Get(handle)); }
  // Texture slot `slot` of a model: load it from a file, save it back as a
  // BMP under the model's folder, bind it to stage 0 (slot 0 or none binds
  // no texture), or paint an n x n square of one colour at (u, v).
  void Model3_TextureLoad(int handle, int slot, const char* file);
  HRESULT Model3_TextureSave(int handle, int slot);
  // The model's colour (0-255, clamped), multiplied into every material.
  bool Model3_ColorSet(KX_Lib::MODEL3* model, int r, int g, int b, int a);
  bool Model3_TextureBind(KX_Lib::MODEL3* model, int slot);
  void Model3_TexturePaint(KX_Lib::MODEL3* model, int slot, int n, float u, float v, int r, int g, int b);
  // Whether the model is lit (1) or drawn in its own colours.
  bool Model3_LightingSet(KX_Lib::MODEL3* model, uint8_t value);
  // Reads a KXM (the oldest model layout) into a slot: 1, or 0 with its message.
  int KXM_Load(int handle, const char* path);
  // Reads a KXP file of a known version into a slot with its textures;
  // false for a version the library does not read or a damaged file.
  bool KXP_Read(int handle, int version, const char* path);
  // Writes the model as a KXP of the newest version (sub-meshes rebuilt
  // first), replacing the file only once the new one is whole.
  bool KXP_Write(KX_Lib::MODEL3* model, const char* path);
  // Splits the model into sub-meshes of at most MaxPolygons faces, which
  // drawing paths 4 and 5 draw.
  void Model3_SubMeshBuild(KX_Lib::MODEL3* model);

  // ---- Inside the library: the loader, the renderer and the frame loop.
  // The texture set of a slot (null when there is none).
  KX_Lib::MODEL3_TEXSET* Model3_TexSet(int handle);
  // Marks the ready flag of every loaded model; the frame loop calls it.
  void Model3_ReadyPoll();

  std::vector<KX_Lib::MODEL_LOAD_CACHE_ENTRY> ModelLoadCache;

 private:
  // Table growth and look-ups are serialised: the loader thread reads slots
  // while the main thread may append new ones.
  std::mutex tableLock_;
  std::vector<std::unique_ptr<KX_Lib::MODEL3>> models_;
  std::vector<std::unique_ptr<KX_Lib::MODEL3_TEXSET>> texsets_;
  void FreeSlot(int handle);
  void LoaderRoutine(const void* request);
  bool KXP_ReadBytes(int handle, int version, const char* path, const std::vector<uint8_t>& bytes);
};
