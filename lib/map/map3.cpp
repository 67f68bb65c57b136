// Map3 scenes and MapData lists: the two tables, loading (models, objects,
// effects), releasing and the MapData offsets.
//
// Loads run on the main thread; the models themselves load on the
// background loader, which needs the loader lock to take requests, so the
// lock is held only while a table changes, never across a model wait.
// Releases first wait for the loader to be idle.
#include "map/map3.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "diag/resolve.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

void CopyText(char* dst, size_t cap, const char* src) {
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

std::string FolderIn(const std::string& base, const char* sub) {
  if (!sub || !*sub) return base;
  return base + "\\" + sub;
}

}  // namespace

// ---------------------------------------------------------------- Map3

int KxMap3::Map3_Create() {
  std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
  size_t i = 0;
  while (i < Map3Table.size() && Map3Table[i]) ++i;
  if (i == Map3Table.size()) Map3Table.emplace_back();
  Map3Table[i] = std::make_unique<MAP3>();
  Map3Table[i]->handle = int32_t(i);
  return int(i);
}

MAP3* KxMap3::Map3_Get(int handle) {
  if (handle < 0 || size_t(handle) >= Map3Table.size()) return nullptr;
  return Map3Table[size_t(handle)].get();
}

void KxMap3::HoldEffectInstances() {
  if (effectHolder_) return;
  // The maps hold effect instance handles: follow every delete.
  effectHolder_ = KX.Effect_InstanceHolderAdd([this](int deleted) {
    for (auto& m : Map3Table)
      if (m)
        for (MAP3_EFFECT& e : m->effects) {
          if (e.instance == deleted) e.instance = -1;
          else if (e.instance > deleted) --e.instance;
        }
  });
}

int KxMap3::Map3_Load(const char* path) {
  if (!File_LoadName(path)) return -1;
  const int handle = Map3_Create();
  // A load that fails gives its slot back: nothing of the file reached it.
  auto giveBack = [&] {
    std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
    Map3Table[size_t(handle)].reset();
    return -1;
  };
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return giveBack();
  KX.ClockRestartRequest();
  auto read = std::make_unique<MAP3>();
  if (!File_LoadReport(MAP3_Read(bytes.data(), bytes.size(), *read), "Map3", path)) return giveBack();
  MAP3& m = *read;
  m.handle = handle;
  CopyText(m.path, sizeof m.path, path);

  if (m.mapModelName[0]) {
    m.mapModel = KX.Model3_LoadWait(m.mapModelName);
    if (m.mapModel >= 0) KX.Model_UseAdd(m.mapModel);
  }
  if (m.extraFlags[0] == 1) {
    m.extraModel = KX.Model3_LoadWait(m.extraNames[0]);
    if (m.extraModel >= 0) KX.Model_UseAdd(m.extraModel);
    m.extraObject = KX.Chara_Create();
    if (CHARA_OBJECT* c = KX.Chara_Get(m.extraObject)) {
      c->model = m.extraModel;
      KX.Chara_RenderModeSet(c, 3);
    }
  }
  // A file named more than once is read (or found missing) once; an empty
  // name loads nothing. So the cost of a map follows its distinct files,
  // not the length of its lists.
  std::map<std::string, int> tried;
  for (MAP3_MODEL& e : m.models) {
    e.handle = -1;
    if (!e.file[0]) continue;
    std::string folder = FolderIn(KX.DataFolder, e.folder);
    auto [at, first] = tried.try_emplace(folder + '\n' + e.file, -1);
    if (first) {
      at->second = KX.Model3_LoadWait(folder.c_str(), e.file);
      if (at->second < 0) KX.LogPrint("*** Load Error *** %s/%s", folder.c_str(), e.file);
    }
    e.handle = at->second;
    if (e.handle >= 0) KX.Model_UseAdd(e.handle);
  }
  for (MAP3_PLACEMENT& p : m.placements) {
    p.object = KX.Chara_Create();
    CHARA_OBJECT* c = KX.Chara_Get(p.object);
    if (!c) continue;
    // An index the model list does not have places an empty object.
    c->model = p.model >= 0 && size_t(p.model) < m.models.size() ? m.models[size_t(p.model)].handle : -1;
    if (!p.shown) c->enabled = 0;
    KX.Chara_PosSet(c, p.position[0], p.position[1], p.position[2]);
    KX.Chara_AnglesSet(c, p.rotation[0], p.rotation[1], p.rotation[2]);
    KX.Chara_ScaleSet(c, p.scale[0], p.scale[1], p.scale[2]);
  }

  // The map is in its slot before its effects start, so that instance
  // deletes during the load find it.
  {
    std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
    Map3Table[size_t(handle)] = std::move(read);
  }
  HoldEffectInstances();
  tried.clear();
  for (size_t i = 0; i < Map3Table[size_t(handle)]->effects.size(); ++i) {
    MAP3_EFFECT& fx = Map3Table[size_t(handle)]->effects[i];
    if (!fx.file[0]) continue;
    std::string folder = FolderIn(KX.DataFolder, fx.folder);
    char file[256];
    std::memcpy(file, fx.file, sizeof file);
    // Each entry plays its own instance; the effect itself is loaded once
    // per map and shared by the entries that name it.
    auto [at, first] = tried.try_emplace(folder + '\n' + file, -1);
    if (first) {
      at->second = KX.Effect_Load(folder.c_str(), file);
      // A missing effect places nothing.
      if (at->second < 0) KX.LogPrint("*** Load Error *** %s/%s", folder.c_str(), file);
    }
    const int effect = at->second;
    MAP3_EFFECT& entry = Map3Table[size_t(handle)]->effects[i];
    if (effect < 0) continue;
    entry.effect = effect;
    KX.Effects[size_t(effect)].loop = 1;
    int inst = KX.Effect_InstanceCreate(-1, 1);
    entry.instance = inst;
    EFFECT_INSTANCE* ei = KX.Effect_InstanceGet(inst);
    for (int k = 0; k < 3; ++k) {
      ei->position[k] = entry.position[k];
      ei->rotation[k] = entry.rotation[k];
    }
    ei->effect = effect;
    KX.Effect_InstanceBind(inst);
  }
  MAP3* done = Map3Table[size_t(handle)].get();
  done->loaded = 1;
  done->secondFlag = 1;
  KX.ClockRestartRequest();
  return handle;
}

void KxMap3::ReleaseLocked(int handle) {
  MAP3* m = Map3_Get(handle);
  if (!m) return;
  KX.Chara_Delete(m->extraObject);
  if (m->extraModel >= 0) KX.Model_UseRelease(m->extraModel);
  if (m->mapModel >= 0) KX.Model_UseRelease(m->mapModel);
  for (MAP3_MODEL& e : m->models)
    if (e.handle >= 0) KX.Model_UseRelease(e.handle);
  for (MAP3_PLACEMENT& p : m->placements) KX.Chara_Delete(p.object);
  // Its effects stop with it. Each delete fixes the handles of the
  // instances after it in every map, this one included, so read them anew.
  // Entries that share an effect release it once.
  std::set<int> effects;
  for (size_t i = 0; i < m->effects.size(); ++i) {
    if (m->effects[i].instance >= 0) KX.Effect_InstanceDelete(m->effects[i].instance);
    if (m->effects[i].effect >= 0) effects.insert(m->effects[i].effect);
  }
  for (int effect : effects) KX.Effect_Release(effect);
  Map3Table[size_t(handle)].reset();
  // Whoever held the handle forgets it.
  for (auto& d : MapDataTable)
    if (d)
      for (MAPDATA_ENTRY& e : d->entries)
        if (e.map == handle) e.map = -1;
  for (size_t i = 0; i < holders_.size(); ++i) {
    auto forget = holders_[i].forget;
    if (forget) forget(handle);
  }
}

void KxMap3::Map3_Release(int handle) {
  if (!Map3_Get(handle)) return;
  KX.LibDataLoader_WaitIdle();
  std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
  ReleaseLocked(handle);
}

void KxMap3::Map3_ReleaseAll() {
  KX.LibDataLoader_WaitIdle();
  std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
  for (size_t i = 0; i < Map3Table.size(); ++i) ReleaseLocked(int(i));
  Map3Table.clear();
}

int KxMap3::Map3_HolderAdd(std::function<void(int)> forget) {
  holders_.push_back({nextHolderId_, std::move(forget)});
  return nextHolderId_++;
}

void KxMap3::Map3_HolderRemove(int id) {
  std::erase_if(holders_, [id](const Holder& h) { return h.id == id; });
}

// ---------------------------------------------------------------- MapData

int KxMap3::MapData_Create() {
  std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
  size_t i = 0;
  while (i < MapDataTable.size() && MapDataTable[i]) ++i;
  if (i == MapDataTable.size()) MapDataTable.emplace_back();
  MapDataTable[i] = std::make_unique<MAPDATA>();
  MapDataTable[i]->handle = int32_t(i);
  MapDataTable[i]->loaded = 1;
  return int(i);
}

MAPDATA* KxMap3::MapData_Get(int handle) {
  if (handle < 0 || size_t(handle) >= MapDataTable.size()) return nullptr;
  return MapDataTable[size_t(handle)].get();
}

int KxMap3::MapData_Load(const char* path) {
  if (!File_LoadName(path)) return -1;
  const int handle = MapData_Create();
  // A load that fails gives its slot back, whatever the reason: the caller
  // gets -1 and could never release it.
  auto giveBack = [&] {
    std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
    MapDataTable[size_t(handle)].reset();
    return -1;
  };
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return giveBack();
  KX.ClockRestartRequest();
  auto read = std::make_unique<MAPDATA>();
  const ReadResult result = MAPDATA_Read(bytes.data(), bytes.size(), *read);
  if (!File_LoadReport(result, "MapData", path)) return giveBack();
  read->handle = handle;
  CopyText(read->path, sizeof read->path, path);
  // A MapData load replaces every map; the records that held them (other
  // MapData records, movies) are told their handles are gone.
  Map3_ReleaseAll();

  for (MAPDATA_ENTRY& e : read->entries) {
    e.map = -1;
    if (KX.Dir_Set(KX.DataFolder.c_str()) != 0 || (e.folder[0] && KX.Dir_Set(e.folder) != 0)) {
      // A same-named map in whatever folder we are in is not this one.
      KX.LogPrint("*** Load Error *** %s/%s", e.folder, e.file);
      continue;
    }
    int h = Map3_Load(e.file);
    MAP3* m = Map3_Get(h);
    if (h < 0 || !m) continue;
    e.map = h;
    m->loaded = 1;
    std::memcpy(m->offset, e.offset, sizeof m->offset);
    auto shift = [&](int object) {
      CHARA_OBJECT* c = KX.Chara_Get(object);
      if (!c) return;
      // The placed position is kept in the object's work words (x, then z)
      // before the offset moves it.
      std::memcpy(&c->work[0], &c->position[0], 4);
      std::memcpy(&c->work[2], &c->position[2], 4);
      c->position[0] += e.offset[0];
      c->position[2] += e.offset[2];
    };
    if (m->extraObject >= 0) shift(m->extraObject);
    for (MAP3_PLACEMENT& p : m->placements) shift(p.object);
    for (MAP3_EFFECT& fx : m->effects)
      if (EFFECT_INSTANCE* inst = KX.Effect_InstanceGet(fx.instance)) {
        inst->position[0] += e.offset[0];
        inst->position[2] += e.offset[2];
      }
  }
  KX.Dir_Set(KX.DataFolder.c_str());
  read->loaded = 1;
  {
    std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
    MapDataTable[size_t(handle)] = std::move(read);
  }
  KX.ClockRestartRequest();
  return handle;
}

bool KxMap3::MapData_Save(MAPDATA* record, const char* path) {
  if (!record || !path || !*path) return false;
  record->version = MapDataVersion;
  std::vector<uint8_t> bytes = MAPDATA_Write(*record, record->version);
  if (!File_WriteAtomic(path, bytes.data(), bytes.size())) {
    KX.LogPrint("*** ERROR *** %s に書き込むことができませんでした。", path);
    return false;
  }
  return true;
}

void KxMap3::MapData_Release(int handle) {
  MAPDATA* d = MapData_Get(handle);
  if (!d) return;
  KX.LibDataLoader_WaitIdle();
  std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
  if (d->loaded)
    for (size_t i = 0; i < d->entries.size(); ++i)
      if (d->entries[i].map >= 0) Map3_Release(d->entries[i].map);
  MapDataTable[size_t(handle)].reset();
}

void KxMap3::MapData_ReleaseAll() {
  KX.LibDataLoader_WaitIdle();
  std::lock_guard<std::recursive_mutex> lock(KX.LoaderLock);
  for (size_t i = 0; i < MapDataTable.size(); ++i) MapData_Release(int(i));
  MapDataTable.clear();
}
