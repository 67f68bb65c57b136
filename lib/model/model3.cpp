// The model table: slots, the load path through the background loader,
// release, copy, welding, bone links, bounding boxes and the textures that
// go with each model.
#include "model/model3.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

#include "diag/resolve.h"
#include "import/import.h"
#include "kx.h"
#include "model/model_internal.h"

namespace KX_Lib {

MODEL3_MATERIAL::MODEL3_MATERIAL() { std::snprintf(name, sizeof name, "%s", "グループ"); }

MODEL3_DATA::MODEL3_DATA() {
  std::snprintf(file, sizeof file, "%s", "新規.KXP");
  materials.resize(1);
  textures.resize(1);
  for (int i = 0; i < MODEL3_MAX_BONES; ++i) {
    if (i == 0)
      std::snprintf(bones[0].name, sizeof bones[0].name, "%s", "親ボーン");
    else
      std::snprintf(bones[size_t(i)].name, sizeof bones[0].name, "ボーン_%02d", i);
    bones[size_t(i)].bindMatrix = kxm::Identity();
  }
  std::snprintf(names[0], sizeof names[0], "%s", "なし");
  motions.resize(1);
  std::snprintf(motions[0].name, sizeof motions[0].name, "%s", "モーション名");
  TracksFit();
}

void MODEL3_DATA::TracksFit() {
  for (auto& b : bones) b.tracks.resize(motions.size(), std::vector<BONE_KEY>(1));
}

void MODEL3_TEXSET::Resize(size_t n) {
  for (size_t i = n; i < textures.size(); ++i)
    if (textures[i]) textures[i]->Release();
  textures.resize(n, nullptr);
  descs.resize(n);
}

void MODEL3_TEXSET::ReleaseTextures() {
  for (auto*& t : textures) {
    if (t) t->Release();
    t = nullptr;
  }
}

// ------------------------------------------------------------ record helpers

namespace {

// Folder, separator and file joined. The record keeps the join in a fixed
// field and may have to cut it; the whole join is returned for opening.
template <size_t N>
std::string JoinField(char (&field)[N], const char* folder, const char* sep, const char* file) {
  std::string joined = folder && *folder ? std::string(folder) + sep + file : std::string(file);
  const size_t n = std::min(joined.size(), N - 1);
  std::memcpy(field, joined.data(), n);
  field[n] = 0;
  return joined;
}

template <size_t N>
struct WeldKey {
  std::array<float, N> v;
  bool operator==(const WeldKey& o) const {
    for (size_t i = 0; i < N; ++i)
      if (!(v[i] == o.v[i])) return false;
    return true;
  }
};
template <size_t N>
struct WeldHash {
  size_t operator()(const WeldKey<N>& k) const {
    size_t h = 1469598103934665603ull;
    for (float f : k.v) {
      if (f == 0.0f) f = 0.0f;
      uint32_t u;
      std::memcpy(&u, &f, 4);
      h = (h ^ u) * 1099511628211ull;
    }
    return h;
  }
};

// Appends a value unless an equal one (compared exactly) is already there;
// returns its index in the new array.
template <size_t N>
struct Welder {
  std::unordered_map<WeldKey<N>, int32_t, WeldHash<N>> index;
  std::vector<std::array<float, N>>* out;
  bool appended = false;
  int32_t Put(const std::array<float, N>& value) {
    WeldKey<N> key{value};
    auto it = index.find(key);
    appended = it == index.end();
    if (!appended) return it->second;
    int32_t i = int32_t(out->size());
    out->push_back(value);
    index.emplace(key, i);
    return i;
  }
};

}  // namespace

void Model3_WeldData(MODEL3_DATA& m) {
  const std::vector<Float3> positions = std::move(m.positions);
  const std::vector<Float4> colors = std::move(m.colors);
  const std::vector<Float2> uvs = std::move(m.uvs);
  const std::vector<SKIN_BIND> skin = std::move(m.skin);
  m.positions.clear();
  m.colors.clear();
  m.uvs.clear();
  m.skin.clear();
  Welder<3> wp{{}, &m.positions};
  Welder<4> wc{{}, &m.colors};
  Welder<2> wu{{}, &m.uvs};
  for (MODEL3_POLYGON& p : m.polygons) {
    int corners = p.cornerCount > 4 ? 4 : p.cornerCount;
    for (int k = 0; k < corners; ++k) {
      MODEL3_CORNER& c = p.corners[k];
      if (c.position >= 0 && size_t(c.position) < positions.size()) {
        int32_t old = c.position;
        c.position = wp.Put(positions[size_t(old)]);
        // The binding goes with the position it belonged to.
        if (wp.appended) m.skin.push_back(size_t(old) < skin.size() ? skin[size_t(old)] : SKIN_BIND{});
      } else {
        c.position = 0;
      }
      if (c.color >= 0 && size_t(c.color) < colors.size()) c.color = wc.Put(colors[size_t(c.color)]);
      else c.color = 0;
      if (c.uv >= 0 && size_t(c.uv) < uvs.size()) c.uv = wu.Put(uvs[size_t(c.uv)]);
      else c.uv = 0;
    }
  }
}

void Model3_LinkBonesData(MODEL3_DATA& m) {
  const int bc = std::clamp(m.boneCount, 0, MODEL3_MAX_BONES);
  for (int i = 0; i < bc; ++i) {
    m.bones[size_t(i)].firstChild = 0;
    m.bones[size_t(i)].nextSibling = 0;
  }
  if (bc < 2) return;
  // A bone that names itself, a parent outside the skeleton or a chain that
  // never reaches the root hangs from the root instead: every walk of the
  // hierarchy then ends.
  for (int i = 1; i < bc; ++i) {
    int p = m.bones[size_t(i)].parent;
    int steps = 0;
    while (p > 0 && p < bc && p != i && steps < bc) {
      p = m.bones[size_t(p)].parent;
      ++steps;
    }
    if (p != 0) m.bones[size_t(i)].parent = 0;
  }
  for (int i = 1; i < bc; ++i) {
    MODEL3_BONE& parent = m.bones[size_t(m.bones[size_t(i)].parent)];
    if (parent.firstChild == 0) {
      parent.firstChild = i;
    } else if (parent.firstChild != i) {
      int c = parent.firstChild;
      for (int steps = 0; m.bones[size_t(c)].nextSibling != 0 && steps < bc; ++steps)
        c = m.bones[size_t(c)].nextSibling;
      m.bones[size_t(c)].nextSibling = i;
    }
  }
}

void Model3_BoundsData(MODEL3_DATA& m) {
  for (int k = 0; k < 3; ++k) {
    m.boundsMin[k] = 99999.0f;
    m.boundsMax[k] = -99999.0f;
  }
  for (int32_t j = 0; j < m.materialCount(); ++j) {
    MODEL3_MATERIAL& mat = m.materials[size_t(j)];
    for (int k = 0; k < 3; ++k) {
      mat.boundsMin[k] = 99999.0f;
      mat.boundsMax[k] = -99999.0f;
    }
    bool any = false;
    for (const MODEL3_POLYGON& p : m.polygons) {
      if (p.material != j) continue;
      int corners = p.cornerCount > 4 ? 4 : p.cornerCount;
      for (int c = 0; c < corners; ++c) {
        int32_t pi = p.corners[c].position;
        if (pi < 0 || pi >= m.positionCount()) continue;
        const Float3& v = m.positions[size_t(pi)];
        for (int k = 0; k < 3; ++k) {
          mat.boundsMin[k] = std::min(mat.boundsMin[k], v[size_t(k)]);
          mat.boundsMax[k] = std::max(mat.boundsMax[k], v[size_t(k)]);
        }
        any = true;
      }
    }
    for (int k = 0; k < 3; ++k) mat.boundsCenter[k] = (mat.boundsMin[k] + mat.boundsMax[k]) * 0.5f;
    if (!any) continue;
    for (int k = 0; k < 3; ++k) {
      m.boundsMin[k] = std::min(m.boundsMin[k], mat.boundsMin[k]);
      m.boundsMax[k] = std::max(m.boundsMax[k], mat.boundsMax[k]);
    }
  }
}

}  // namespace KX_Lib

using namespace KX_Lib;

// ------------------------------------------------------------ the table

KxModel::KxModel() {
  KX.LibDataLoader_SetRoutine([this](const LOAD_REQUEST& r) { LoaderRoutine(&r); });
}

KxModel::~KxModel() = default;

void KxModel::LoaderRoutine(const void* request) {
  const LOAD_REQUEST& r = *static_cast<const LOAD_REQUEST*>(request);
  MODEL3* m = Model3_Get(r.handle);
  if (!m) return;
  std::snprintf(m->folder, sizeof m->folder, "%s", r.folder);
  std::snprintf(m->file, sizeof m->file, "%s", r.file);
  const std::string path = JoinField(m->path, r.folder, "\\", r.file);
  Model3_LoadFile(r.handle, path.c_str());
  // Whatever happened, the slot is finished: a failed load is marked so
  // that nothing waits for it. This is the loader's last touch of the slot;
  // from here on the main thread may free it.
  if (!m->loaded) m->loadFailed = 1;
}

int KxModel::Model3_Create() {
  std::lock_guard<std::mutex> lock(tableLock_);
  size_t i = 0;
  while (i < models_.size() && models_[i] && (models_[i]->inUse || models_[i]->releaseRequested)) ++i;
  auto m = std::make_unique<MODEL3>();
  std::snprintf(m->folder, sizeof m->folder, "%s", KX.DataFolder.c_str());
  JoinField(m->path, m->folder, "/", m->file);
  m->handle = int32_t(i);
  m->inUse = 1;
  if (i == models_.size()) {
    models_.push_back(std::move(m));
    texsets_.push_back(std::make_unique<MODEL3_TEXSET>());
  } else {
    models_[i] = std::move(m);
    if (!texsets_[i]) texsets_[i] = std::make_unique<MODEL3_TEXSET>();
    texsets_[i]->ReleaseTextures();
    texsets_[i]->ready[0] = texsets_[i]->ready[1] = 0;
  }
  texsets_[i]->handle = int32_t(i);
  texsets_[i]->Resize(1);
  return int(i);
}

MODEL3* KxModel::Model3_Get(int handle) {
  std::lock_guard<std::mutex> lock(tableLock_);
  if (handle < 0 || size_t(handle) >= models_.size()) return nullptr;
  return models_[size_t(handle)].get();
}

MODEL3_TEXSET* KxModel::Model3_TexSet(int handle) {
  std::lock_guard<std::mutex> lock(tableLock_);
  if (handle < 0 || size_t(handle) >= texsets_.size()) return nullptr;
  return texsets_[size_t(handle)].get();
}

int KxModel::Model3_Count() {
  std::lock_guard<std::mutex> lock(tableLock_);
  return int(models_.size());
}

int KxModel::Model3_CountInUse() {
  std::lock_guard<std::mutex> lock(tableLock_);
  int n = 0;
  for (auto& m : models_)
    if (m && m->inUse) ++n;
  return n;
}

bool KxModel::Model3_IsLoaded(int handle) {
  MODEL3* m = Model3_Get(handle);
  return m && m->inUse && m->loaded;
}

bool KxModel::Model3_IsReady(const MODEL3* m) {
  if (!m || !m->readyFlag) return false;
  MODEL3_TEXSET* ts = Model3_TexSet(m->handle);
  return ts && ts->ready[0] && ts->ready[1];
}

void KxModel::Model3_ReadyPoll() {
  std::lock_guard<std::mutex> lock(tableLock_);
  for (auto& m : models_)
    if (m && m->loaded) m->readyFlag = 1;
}

int KxModel::Model3_Load(const char* folder, const char* file) {
  // An empty name loads nothing, and takes no slot for it.
  if (!file || !*file) return -1;
  char key[512];
  std::snprintf(key, sizeof key, "%s/%s", folder ? folder : "", file ? file : "");
  for (auto it = ModelLoadCache.begin(); it != ModelLoadCache.end();) {
    if (std::strcmp(it->path, key) != 0) {
      ++it;
      continue;
    }
    // A cached handle is good only while its model is still the one that
    // was loaded there.
    MODEL3* m = Model3_Get(it->handle);
    if (m && m->inUse && !m->releaseRequested) return it->handle;
    it = ModelLoadCache.erase(it);
  }
  int handle = Model3_Create();
  if (!KX.LibDataLoader_Request(handle, folder, file)) {
    // The loader never saw the slot taken for the refused request: it goes
    // back at once, so a list of missing names costs no memory.
    FreeSlot(handle);
    return -1;
  }
  MODEL_LOAD_CACHE_ENTRY e;
  e.handle = handle;
  std::snprintf(e.path, sizeof e.path, "%s", key);
  ModelLoadCache.push_back(e);
  return handle;
}

int KxModel::Model3_LoadWait(const char* folder, const char* file) {
  int handle = Model3_Load(folder, file);
  if (handle == -1) return -1;
  for (;;) {
    MSG msg;
    bool took = PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != 0;
    if (took) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      MODEL3* m = Model3_Get(handle);
      // A slot released meanwhile or a loader that no longer runs would
      // never set `loaded`: stop waiting for them.
      if (!m || !m->inUse) return -1;
      if (m->loaded) break;
      if (m->loadFailed) {
        // The loader is done with the slot; nobody holds the handle but
        // whoever asked for this file, and they get -1: the slot goes back
        // now rather than at the next frame's release pass.
        FreeSlot(handle);
        return -1;
      }
      if (KX.LibDataLoader_State() != 1) return -1;
    }
    Sleep(1);
  }
  return handle;
}

int KxModel::Model3_LoadWait(const char* file) {
  // A full path already names its folder.
  if (file && file[0] == '/') {
    std::string path = file;
    size_t cut = path.find_last_of('/');
    std::string folder = cut == 0 ? "/" : path.substr(0, cut);
    return Model3_LoadWait(folder.c_str(), path.substr(cut + 1).c_str());
  }
  char cwd[1024];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  return Model3_LoadWait(cwd, file);
}

namespace {

std::string LowerExtension(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot == name) return "";
  std::string ext(dot + 1);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

int KxModel::Model3_LoadFile(int handle, const char* path) {
  if (!File_LoadName(path)) return -1;
  if (handle == -1) handle = Model3_Create();
  MODEL3* m = Model3_Get(handle);
  if (!m) return -1;
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) {
    m->releaseRequested = 1;
    return -1;
  }
  int32_t version = 0;
  if (bytes.size() >= 7) {
    BinaryReader r(bytes.data() + 3, 4);
    version = r.i32();
  }
  const std::string ext = LowerExtension(path);
  bool read = true;
  if (ext == "x") {
    read = Model3_LoadX(handle, path) == 1;
  } else if (ext == "kxp") {
    read = KXP_ReadBytes(handle, version, path, bytes);
  } else if (ImportLoader load = Import_LoaderFor(ext)) {
    // The foreign readers (Metasequoia, LightWave, DXF, ROK, MX).
    read = load(handle, path, bytes) != 0;
  }
  m = Model3_Get(handle);
  if (!m) return -1;
  if (!read) {
    // A file its reader refused is no model: the slot goes back (a waiting
    // load frees it at once) instead of standing as an empty model that
    // draws nothing. The reader has said why.
    m->releaseRequested = 1;
    return -1;
  }
  if (ext != "kxp") {
    // Foreign files: lit, and drawable by every path (sub-meshes).
    Model3_NormalsFill(*m);
    Model3_SubMeshBuild(m);
  }
  if (MODEL3_TEXSET* ts = Model3_TexSet(handle)) {
    ts->Resize(size_t(m->textureCount()));
    ts->ready[0] = 1;
    ts->ready[1] = 1;
  }
  Model3_LinkBonesData(*m);
  Model3_BoundsData(*m);
  for (auto& mat : m->materials)
    if (mat.scrollOn) m->animated = 1;
  if (m->version <= 2009000)
    for (auto& mat : m->materials) {
      mat.castShadow = 1;
      mat.shadowValue = 0;
    }
  m->loaded = 1;
  return handle;
}

void KxModel::Model3_Weld(int handle) {
  if (MODEL3* m = Model3_Get(handle)) Model3_WeldData(*m);
}
void KxModel::Model3_LinkBones(int handle) {
  if (MODEL3* m = Model3_Get(handle)) Model3_LinkBonesData(*m);
}
void KxModel::Model3_Bounds(int handle) {
  if (MODEL3* m = Model3_Get(handle)) Model3_BoundsData(*m);
}

bool KxModel::Model3_Copy(int from, int to, bool reallocate) {
  (void)reallocate;   // the arrays always take the source's size
  if (from < 0 || to < 0 || from > 1023 || to > 1023) return false;
  MODEL3* src = Model3_Get(from);
  MODEL3* dst = Model3_Get(to);
  if (!src || !dst) return false;
  if (src != dst) static_cast<MODEL3_DATA&>(*dst) = static_cast<const MODEL3_DATA&>(*src);
  dst->loaded = 1;
  return true;
}

void KxModel::Model3_Release(int handle) {
  MODEL3* m = Model3_Get(handle);
  if (!m) return;
  m->releaseRequested = 1;
  std::erase_if(ModelLoadCache, [handle](const MODEL_LOAD_CACHE_ENTRY& e) { return e.handle == handle; });
}

void KxModel::FreeSlot(int handle) {
  {
    std::lock_guard<std::mutex> lock(tableLock_);
    if (size_t(handle) < texsets_.size() && texsets_[size_t(handle)]) {
      texsets_[size_t(handle)]->ReleaseTextures();
      texsets_[size_t(handle)]->ready[0] = texsets_[size_t(handle)]->ready[1] = 0;
    }
    models_[size_t(handle)].reset();
  }
  std::erase_if(ModelLoadCache, [handle](const MODEL_LOAD_CACHE_ENTRY& e) { return e.handle == handle; });
}

void KxModel::Model3_FrameRelease() {
  // Only with the loader idle: then no slot is being written, and a slot
  // whose load failed is as finished as one that loaded.
  if (KX.LibDataLoader_Count() > 0) return;
  int n = Model3_Count();
  for (int h = 0; h < n; ++h) {
    MODEL3* m = Model3_Get(h);
    if (m && m->inUse && m->releaseRequested) FreeSlot(h);
  }
}

void KxModel::Model3_ReleaseAll() {
  KX.LibDataLoader_WaitIdle();
  std::lock_guard<std::recursive_mutex> loaderLock(KX.LoaderLock);
  std::lock_guard<std::mutex> lock(tableLock_);
  for (auto& m : models_)
    if (m) m->loaded = 1;
  models_.clear();
  for (auto& ts : texsets_)
    if (ts) ts->ReleaseTextures();
  texsets_.clear();
  ModelLoadCache.clear();
}

// ------------------------------------------------------------ textures

void KxModel::Model3_TextureLoad(int handle, int slot, const char* file) {
  MODEL3_TEXSET* ts = Model3_TexSet(handle);
  MODEL3* m = Model3_Get(handle);
  if (!ts || !m || slot < 0 || size_t(slot) >= ts->textures.size()) return;
  IDirect3DTexture9*& tex = ts->textures[size_t(slot)];
  if (tex) {
    tex->Release();
    tex = nullptr;
  }
  D3DXIMAGE_INFO info{};
  KxModelTexture_LoadFile(&tex, file, &info);
  if (!tex) return;
  ts->descs[size_t(slot)].width = int32_t(info.Width);
  ts->descs[size_t(slot)].height = int32_t(info.Height);
  if (slot < m->textureCount()) {
    m->textures[size_t(slot)].width = int32_t(info.Width);
    m->textures[size_t(slot)].height = int32_t(info.Height);
  }
}

HRESULT KxModel::Model3_TextureSave(int handle, int slot) {
  MODEL3_TEXSET* ts = Model3_TexSet(handle);
  MODEL3* m = Model3_Get(handle);
  if (!ts || !m || slot < 0 || size_t(slot) >= ts->textures.size() || slot >= m->textureCount() ||
      !ts->textures[size_t(slot)])
    return D3DERR_INVALIDCALL;
  char path[600];
  std::snprintf(path, sizeof path, "%s/%s", m->folder, m->textures[size_t(slot)].file);
  return D3DXSaveTextureToFileA(path, D3DXIFF_BMP, ts->textures[size_t(slot)], nullptr);
}

bool KxModel::Model3_ColorSet(MODEL3* m, int r, int g, int b, int a) {
  if (!m) return false;
  const int v[4] = {r, g, b, a};
  for (int i = 0; i < 4; ++i) m->color[i] = float(std::clamp(v[i], 0, 255));
  return true;
}

bool KxModel::Model3_TextureBind(MODEL3* m, int slot) {
  if (!m) return false;
  IDirect3DTexture9* tex = nullptr;
  MODEL3_TEXSET* ts = Model3_TexSet(m->handle);
  if (ts && slot > 0 && slot < m->textureCount() && size_t(slot) < ts->textures.size())
    tex = ts->textures[size_t(slot)];
  if (KX.pd3dDevice) KX.pd3dDevice->SetTexture(0, tex);
  return true;
}

void KxModel::Model3_TexturePaint(MODEL3* m, int slot, int n, float u, float v, int r, int g, int b) {
  if (!m) return;
  MODEL3_TEXSET* ts = Model3_TexSet(m->handle);
  if (!ts || slot < 0 || size_t(slot) >= ts->textures.size()) return;
  IDirect3DTexture9* tex = ts->textures[size_t(slot)];
  if (!tex) return;
  // Brought into [0, 1); a value that is not a number, or too large to
  // step down, paints at 0 rather than looping for ever.
  auto wrap = [](float x) {
    if (!std::isfinite(x)) return 0.0f;
    x -= std::floor(x);
    return x >= 1.0f ? 0.0f : x;
  };
  u = wrap(u);
  v = wrap(v);
  D3DSURFACE_DESC desc{};
  if (FAILED(tex->GetLevelDesc(0, &desc))) return;
  D3DLOCKED_RECT lr{};
  if (FAILED(tex->LockRect(0, &lr, nullptr, 0))) return;
  const int W = int(desc.Width), H = int(desc.Height);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      int x = int(float(W) * u) + j - n / 2;
      int y = int(float(H) * v) + i - n / 2;
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      uint8_t* px = static_cast<uint8_t*>(lr.pBits) + size_t(y) * size_t(lr.Pitch) + size_t(x) * 4;
      px[0] = uint8_t(b);
      px[1] = uint8_t(g);
      px[2] = uint8_t(r);
      px[3] = 255;
    }
  tex->UnlockRect(0);
}

bool KxModel::Model3_LightingSet(MODEL3* m, uint8_t value) {
  if (!m) return false;
  m->lighting = value;
  return true;
}

// ------------------------------------------------------------ KXP

bool KxModel::KXP_Read(int handle, int version, const char* path) {
  std::vector<uint8_t> bytes;
  if (!File_ReadAll(path ? path : "", bytes)) bytes.clear();
  return KXP_ReadBytes(handle, version, path ? path : "", bytes);
}

bool KxModel::KXP_ReadBytes(int handle, int version, const char* path, const std::vector<uint8_t>& bytes) {
  MODEL3* m = Model3_Get(handle);
  if (!m) return false;
  const ReadResult read = KXP_Parse(*m, version, bytes.data(), bytes.size());
  if (read == ReadStatus::TooOld) {
    KX.MessageShow(("KXP 2004 以上に対応しています。\n\n" + std::string(path)).c_str());
    return false;
  }
  if (read == ReadStatus::TooNew) return File_LoadReport(read, "KXP", path);
  // A damaged file leaves the model as a new one; the load still ends. So
  // does a file that could not be read (no bytes), without a word.
  const bool ok = bytes.empty() || File_LoadReport(read, "KXP", path, false);
  m->viewMode = 2;
  if (MODEL3_TEXSET* ts = Model3_TexSet(handle)) ts->Resize(size_t(m->textureCount()));
  for (int32_t i = 0; i < m->textureCount(); ++i) {
    MODEL3_TEXTURE& t = m->textures[size_t(i)];
    if (t.use != 1) continue;
    const std::string path = JoinField(t.path, t.folder, "\\", t.file);
    Model3_TextureLoad(handle, i, (std::string(m->folder) + "/" + path).c_str());
  }
  if (version < 2008000)
    for (auto& mat : m->materials) mat.textureOn = 1;
  m->switchValue = 1;
  return ok;
}

void KxModel::Model3_SubMeshBuild(MODEL3* m) {
  if (m) KX_Lib::Model3_SubMeshBuild(*m, KX.MaxPolygons);
}

bool KxModel::KXP_Write(MODEL3* m, const char* path) {
  if (!m || !path || !*path) return false;
  Model3_SubMeshBuild(m);
  m->version = MODEL3_CURRENT_VERSION;
  std::vector<uint8_t> bytes = KXP_Serialize(*m);
  return File_WriteAtomic(path, bytes.data(), bytes.size());
}
