// Map3 scenes and MapData lists. A Map3 file describes a 3D scene: bounds,
// two lists of float records, a map model and extra model names, model
// files, placements that put those models into the scene as 3D objects,
// effect placements and named records. Loading one loads its models,
// creates an object per placement and starts its effects; the scene is
// drawn through those objects and effect instances. A MapData file lists
// several Map3 files, each with an offset.
//
// The readers (five Map3 versions, MapData 2021000) and the MapData writer
// work on byte buffers (map3_format.cpp).
// Calls (through KX): anim, core, diag, model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diag/file_load.h"

namespace KX_Lib {

constexpr int MAP3_SIX_MAX = 100;
constexpr int MAP3_FIVE_MAX = 100;
constexpr int MAP3_EXTRA_MAX = 10;

// A list of 256-character strings (cut at 255 bytes when read).
using MAP3_STRINGS = std::vector<std::string>;

struct MAP3_MODEL {
  char folder[256] = {};     // relative to the data folder
  char file[256] = {};
  int32_t value = 0;
  float vector1[3] = {0, 0, 0};
  float vector2[3] = {5, 5, 5};
  MAP3_STRINGS strings = MAP3_STRINGS(1);
  int32_t handle = -1;       // the loaded model
};

struct MAP3_PLACEMENT {
  int32_t model = 0;         // index into the model list
  uint8_t shown = 1;
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
  float scale[3] = {1, 1, 1};
  MAP3_STRINGS strings = MAP3_STRINGS(1);
  int32_t object = -1;       // the 3D object
};

struct MAP3_EFFECT {
  uint8_t flag = 1;
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
  float vector3[3] = {1, 1, 1};
  char folder[256] = {};
  char file[256] = {};
  int32_t effect = -1;
  int32_t instance = -1;
};

struct MAP3_NAMED {
  uint8_t flag = 1;
  float vector1[3] = {0, 0, 0};
  float vector2[3] = {10, 10, 10};
  char name[256] = {};
  MAP3_STRINGS strings = MAP3_STRINGS(1);
};

struct MAP3 {
  int32_t version = 2021000;
  float bounds[6] = {-100, 0, -100, 100, 100, 100};
  float six[MAP3_SIX_MAX][6];
  int32_t sixCount = 0;
  float five[MAP3_FIVE_MAX][5];
  int32_t fiveCount = 0;
  char mapModelName[256] = {};
  int32_t extraFlags[MAP3_EXTRA_MAX] = {};
  char extraNames[MAP3_EXTRA_MAX][256] = {};
  std::vector<MAP3_MODEL> models;
  std::vector<MAP3_PLACEMENT> placements;
  std::vector<MAP3_EFFECT> effects;
  std::vector<MAP3_NAMED> named;
  int32_t handle = -1;
  uint8_t loaded = 0, secondFlag = 0, thirdFlag = 1;
  char path[256] = {};
  // The 3D object made for extra model 0 (only its handle is kept: the
  // object table may move its records).
  int32_t extraObject = -1;
  int32_t extraModel = -1;
  int32_t mapModel = -1;
  float offset[3] = {0, 0, 0};

  MAP3();
};

struct MAPDATA_ENTRY {
  char folder[256] = {};
  char file[256] = {};       // the Map3 file
  float offset[3] = {0, 0, 0};
  float vector2[3] = {0, 0, 0};
  float vector3[3] = {1, 1, 1};
  MAP3_STRINGS strings = MAP3_STRINGS(1);
  int32_t map = -1;          // the Map3 it loaded
};

struct MAPDATA {
  int32_t version = 2021000;
  std::vector<MAPDATA_ENTRY> entries;
  int32_t handle = -1;
  uint8_t loaded = 0;
  char path[256] = {};
  MAPDATA();
};

}  // namespace KX_Lib

constexpr int32_t MAP3_VERSION_2002000 = 2002000;
constexpr int32_t MAP3_VERSION_2002010 = 2002010;
constexpr int32_t MAP3_VERSION_2020000 = 2020000;
constexpr int32_t MAP3_VERSION_2020100 = 2020100;
constexpr int32_t MAP3_VERSION_2021000 = 2021000;
constexpr int32_t MAPDATA_VERSION_2021000 = 2021000;

// Reads a Map3 file held in memory into `out` (a fresh record). Lists past
// the record's fixed capacity (100 records, 10 extra models) are read and
// dropped; never reads outside the buffer. On any result but Ok, `out` is
// to be thrown away.
ReadResult MAP3_Read(const uint8_t* data, size_t size, KX_Lib::MAP3& out);
// The same for a MapData file (the tag is not checked, as files in use
// carry various ones).
ReadResult MAPDATA_Read(const uint8_t* data, size_t size, KX_Lib::MAPDATA& out);
std::vector<uint8_t> MAPDATA_Write(const KX_Lib::MAPDATA& record, int32_t version);

class KxMap3 {
 public:
  KxMap3() = default;
  ~KxMap3() = default;
  KxMap3(const KxMap3&) = delete;
  KxMap3& operator=(const KxMap3&) = delete;

  std::vector<std::unique_ptr<KX_Lib::MAP3>> Map3Table;        // null: free slot
  std::vector<std::unique_ptr<KX_Lib::MAPDATA>> MapDataTable;  // null: free slot
  int32_t Map3Version = MAP3_VERSION_2021000;
  int32_t MapDataVersion = MAPDATA_VERSION_2021000;

  // Takes the first free slot (or a new one) with an empty map.
  int Map3_Create();
  // Loads a Map3 scene: its models (each file once, from the data folder),
  // one 3D object per placement, and a looping 3D instance per effect
  // entry. Returns the handle, or -1 with the slot given back when the file
  // cannot be read or is not a Map3 the library reads (with its message).
  int Map3_Load(const char* path);
  // The map at a handle, nullptr for a free slot; slots in the table.
  KX_Lib::MAP3* Map3_Get(int handle);
  int Map3_Count() const { return int(Map3Table.size()); }
  // Frees a map with its objects, effect instances, and the models and
  // effects no one else uses (after the background loader is idle).
  void Map3_Release(int handle);
  void Map3_ReleaseAll();

  // MapData: a list of Map3 files with their offsets, loaded as one world.
  // Create takes an empty record; Load releases every map and loads those
  // of the file, each moved by its offset (-1 when the file cannot be read
  // or is not a MapData the library reads); Save writes the record in
  // MapDataVersion's layout, replacing the file only once the new one is
  // whole; Release frees a record with its maps.
  int MapData_Create();
  int MapData_Load(const char* path);
  bool MapData_Save(KX_Lib::MAPDATA* record, const char* path);
  KX_Lib::MAPDATA* MapData_Get(int handle);
  int MapData_Count() const { return int(MapDataTable.size()); }
  void MapData_Release(int handle);
  void MapData_ReleaseAll();

  // ---- Inside the library: movies.
  // Holders of Map3 handles (movies) register a call that runs with each
  // released handle, so that they forget it. Returns an id for the removal.
  int Map3_HolderAdd(std::function<void(int released)> forget);
  void Map3_HolderRemove(int id);

 private:
  void ReleaseLocked(int handle);
  void HoldEffectInstances();
  struct Holder {
    int id;
    std::function<void(int)> forget;
  };
  std::vector<Holder> holders_;
  int nextHolderId_ = 1;
  int effectHolder_ = 0;   // our fix-up in the effect instance table
};
