// The movie in the library: loading its resources, the item table, and
// playback (the update step, pictures in the 2D pass, captions at the text
// flush). The file format itself is in movie_file.cpp.
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag/resolve.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

void CopyText(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

std::string CurrentDirectory() {
  char cwd[1024];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

bool AnimatedType(int32_t type) {
  return type == MOVIE_KXB || type == MOVIE_MODEL || type == MOVIE_EFFECT || type == MOVIE_EFFECT2;
}

}  // namespace

// ---------------------------------------------------------------- maths

float Movie_CatmullRom(float p0, float p1, float p2, float p3, float t) {
  const float m1 = ((p1 - p0) + (p2 - p1)) * 0.5f;
  const float m2 = ((p2 - p1) + (p3 - p2)) * 0.5f;
  const float t2 = t * t, t3 = t2 * t;
  float v = (2 * t3 - 3 * t2 + 1) * p1 + (t3 - 2 * t2 + t) * m1 + (t3 - t2) * m2 + (3 * t2 - 2 * t3) * p2;
  if (std::isfinite(v)) return v;
  // Keys near the ends of the float range overflow in single precision;
  // the same curve in double precision, held to the float range, keeps the
  // values drawable. Keys that are not numbers give 0.
  const double d1 = ((double(p1) - p0) + (double(p2) - p1)) * 0.5, d2 = ((double(p2) - p1) + (double(p3) - p2)) * 0.5;
  const double s = t, s2 = s * s, s3 = s2 * s;
  const double d = (2 * s3 - 3 * s2 + 1) * p1 + (s3 - 2 * s2 + s) * d1 + (s3 - s2) * d2 + (3 * s2 - 2 * s3) * p2;
  if (std::isnan(d)) return 0.0f;
  return float(std::clamp(d, -double(FLT_MAX), double(FLT_MAX)));
}

void Movie_KeyFind(const MOVIE_ITEM& item, int32_t a, int32_t* current, int32_t* next, float* fraction) {
  const int32_t n = item.Keys();
  int32_t c = n - 1, x = n - 1;
  for (int32_t j = 0; j + 1 < n; ++j) {
    if (item.keys[j].frame <= a && a < item.keys[j + 1].frame) {
      c = j;
      x = j + 1;
      break;
    }
  }
  float t = 0.0f;
  if (n > 0) {
    const int64_t span = int64_t(item.keys[x].frame) - item.keys[c].frame;
    if (span != 0) t = float(double(int64_t(a) - item.keys[c].frame) / double(span));
  }
  *current = std::max(c, 0);
  *next = std::max(x, 0);
  *fraction = t;
}

int32_t Movie_ColorByte(float v) {
  if (!(v > 0.0f)) return 0;   // NaN too
  if (v >= 255.0f) return 255;
  return int32_t(v);
}

void Movie_PictureCorners(const MOVIE_ITEM& item, float w, float h, int32_t corners[4][2]) {
  // Scale (sx, sy, 0) · RotationZ · Translation (x, y, 0), for row vectors.
  const float theta = 6.2831855f / (360.0f / item.rotation[2]);
  const float c = std::cos(theta), s = std::sin(theta);
  const float m11 = item.scale[0] * c, m12 = item.scale[0] * s;
  const float m21 = -item.scale[1] * s, m22 = item.scale[1] * c;
  const float pts[4][2] = {{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
  for (int i = 0; i < 4; ++i) {
    const float x = pts[i][0] * m11 + pts[i][1] * m21 + item.position[0];
    const float y = pts[i][0] * m12 + pts[i][1] * m22 + item.position[1];
    corners[i][0] = Obj2_ToInt(x);
    corners[i][1] = Obj2_ToInt(y);
  }
}

size_t Movie_Cp932Length(const char* text) {
  if (!text) return 0;
  std::string s = text;
  if (!Text_IsUtf8(s)) return s.size();   // already CP932 bytes
  // Text given as UTF-8: each character as wide as CP932 makes it (half-width
  // katakana one byte, every other non-ASCII character two).
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = uint8_t(s[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = b;
    if (len == 2) cp = (b & 0x1Fu) << 6 | (uint8_t(s[i + 1]) & 0x3Fu);
    if (len == 3) cp = (b & 0x0Fu) << 12 | (uint8_t(s[i + 1]) & 0x3Fu) << 6 | (uint8_t(s[i + 2]) & 0x3Fu);
    n += cp < 0x80 || (cp >= 0xFF61 && cp <= 0xFF9F) ? 1 : 2;
    i += len;
  }
  return n;
}

// ---------------------------------------------------------------- the table

KxMovie::KxMovie() { CopyText(Movie.fileName, sizeof Movie.fileName, "新規.KXV"); }
KxMovie::~KxMovie() = default;

MOVIE_ITEM* KxMovie::Movie_ItemGet(int index) {
  if (index < 0 || size_t(index) >= Movie.items.size()) return nullptr;
  return Movie.items[size_t(index)].get();
}

int KxMovie::Movie_ItemNew() {
  if (Movie.items.size() >= size_t(MOVIE_ITEM_MAX)) {
    KX.LogPrint("Movie_ItemNew: a movie holds at most %d items", MOVIE_ITEM_MAX);
    return -1;
  }
  auto item = std::make_unique<MOVIE_ITEM>();
  item->itemIndex = int32_t(Movie.items.size());
  item->modelInstance = KX.Chara_Create();
  item->modelData = -1;
  Movie.items.push_back(std::move(item));
  return int(Movie.items.size() - 1);
}

void KxMovie::Movie_ItemDelete(size_t index) {
  MOVIE_ITEM* item = Movie.items[index].get();
  Movie_EffectDisconnect(item);
  if (CHARA_OBJECT* c = KX.Chara_Get(item->modelInstance)) {
    c->sceneFlag = 0;
    KX.Chara_Delete(item->modelInstance);
  }
  if (item->modelData >= 0) KX.Model3_Release(item->modelData);
  Movie.items.erase(Movie.items.begin() + std::ptrdiff_t(index));
}

bool KxMovie::Movie_ItemCopy(int source, int destination) {
  MOVIE_ITEM* from = Movie_ItemGet(source);
  MOVIE_ITEM* to = Movie_ItemGet(destination);
  if (!from || !to) {
    KX.LogPrint("Movie_ItemCopy: no item %d or %d", source, destination);
    return false;
  }
  // What the destination held goes first: its effect, its instance and its model.
  Movie_EffectDisconnect(to);
  if (to->modelInstance >= 0) {
    if (CHARA_OBJECT* c = KX.Chara_Get(to->modelInstance)) c->sceneFlag = 0;
    KX.Chara_Delete(to->modelInstance);
  }
  // Items of one model file share its handle: the model goes only with its last item.
  bool shared = false;
  for (auto& other : Movie.items)
    if (other.get() != to && other->modelData == to->modelData) shared = true;
  if (to->modelData >= 0 && !shared) KX.Model3_Release(to->modelData);
  if (from != to) {
    std::memcpy(to->name, from->name, sizeof to->name);
    to->keyCount = from->keyCount;
    to->type = from->type;
    to->settingA = from->settingA;
    to->settingB = from->settingB;
    to->settingC = from->settingC;
    std::copy(std::begin(from->keys), std::end(from->keys), std::begin(to->keys));
    std::memcpy(to->folder, from->folder, sizeof to->folder);
    std::memcpy(to->file, from->file, sizeof to->file);
    std::memcpy(to->text3, from->text3, sizeof to->text3);
    to->settingD = from->settingD;
    to->currentKey = from->currentKey;
    to->nextKey = from->nextKey;
    to->fraction = from->fraction;
    to->reserved = from->reserved;
  }
  to->itemIndex = destination;
  to->effectInstance = -1;
  to->effect = -1;
  to->resourceIndex = 0;
  to->modelData = -1;
  to->modelInstance = KX.Chara_Create();
  // A copied effect item plays its own instance, as a loaded one does.
  if (to->type == MOVIE_PICTURE || to->type == MOVIE_MODEL || to->type == MOVIE_EFFECT || to->type == MOVIE_EFFECT2)
    Movie_ItemResourceLoad(to);
  Movie_MotionFrames();
  return true;
}

// ---------------------------------------------------------------- reset, release

void KxMovie::Movie_Release() {
  for (size_t i = Movie.items.size(); i-- > 0;) Movie_ItemDelete(i);
  Movie_MapDisconnect();
  for (int32_t s = 1; s < int32_t(Movie.soundHandles.size()); ++s) KX.Sound_Release(Movie.soundHandles[size_t(s)]);
  Movie.soundHandles.clear();
  Movie.playState = MOVIE_STATE_ENDED;
  // Only a load changes the shader mode, so only a loaded movie gives it back.
  if (Movie.loaded) KX.ShaderMode = Movie.savedShaderMode != 0;
  Movie.loaded = 0;
}

void KxMovie::Movie_Shutdown() {
  // The effect and map tables are emptied right after, with what the movie
  // loaded in them; the movie stops following their handles.
  if (effectHolder_) KX.Effect_InstanceHolderRemove(effectHolder_);
  if (mapHolder_) KX.Map3_HolderRemove(mapHolder_);
  effectHolder_ = mapHolder_ = 0;
  Movie.mapHandle = -1;
  Movie.items.clear();
  Movie.soundHandles.clear();
  Movie.loaded = 0;
  Movie.playState = MOVIE_STATE_ENDED;
  MovieOwnImages.clear();
}

void KxMovie::Movie_Reset() {
  const int32_t stateBefore = Movie.playState;
  Movie_Release();
  MOVIE_DATA fresh;
  fresh.version = MovieCurrentVersion;
  fresh.shaderFlag = KX.ShaderMode ? 1 : 0;
  CopyText(fresh.loadFolder, sizeof fresh.loadFolder, KX.DataFolder.c_str());
  CopyText(fresh.fileName, sizeof fresh.fileName, "新規.KXV");
  fresh.playState = Movie.playState;
  fresh.autoChain = Movie.autoChain;
  std::memcpy(fresh.savedNextMovie, Movie.savedNextMovie, sizeof fresh.savedNextMovie);
  fresh.savedShaderMode = Movie.savedShaderMode;
  if (stateBefore == MOVIE_STATE_PLAYING) {
    fresh.chainSetting = Movie.chainSetting;
    std::memcpy(fresh.nextMovie, Movie.nextMovie, sizeof fresh.nextMovie);
  } else if (Movie.autoChain == 1) {
    std::memcpy(fresh.nextMovie, Movie.savedNextMovie, sizeof fresh.nextMovie);
  }
  Movie = std::move(fresh);
  Movie_MotionFrames();
}

void KxMovie::Movie_ReleaseOwnImages() {
  for (int32_t index : MovieOwnImages) {
    IMAGE_HANDLE h(index);
    KX.Image_Release(h);
    for (auto& handle : KX.ImageHandles)
      if (handle.id == index) handle = -1;
  }
  MovieOwnImages.clear();
}

// ---------------------------------------------------------------- load, save

bool KxMovie::MovieLoad(const char* pathArg) {
  // The path may be the movie's own next-movie field, which the reset and
  // the reader overwrite: work on a copy.
  const std::string path = pathArg ? pathArg : "";
  KX.LogPrint("MovieLoad %s", path.c_str());
  Movie.savedShaderMode = KX.ShaderMode ? 1 : 0;
  if (!File_LoadName(path.c_str())) return false;
  Movie_Reset();
  // The pictures of the movie before go now, so chained movies do not grow
  // the image table.
  Movie_ReleaseOwnImages();

  MovieReadReport = KXV_READ_REPORT{};
  MovieReadResult = ReadResult{ReadStatus::NotFormat, 0};
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path.c_str(), bytes)) {
    Movie.playState = MOVIE_STATE_ENDED;
    return false;
  }
  KXV_READ_REPORT& report = MovieReadReport;
  char text[1400];
  MovieReadResult = KXV_Read(bytes.data(), bytes.size(), Movie, &report);
  switch (MovieReadResult.status) {
    case ReadStatus::Ok:
      for (const std::string& line : report.dropped) KX.LogPrint("MovieLoad %s : %s", path.c_str(), line.c_str());
      if (report.truncated) KX.LogPrint("MovieLoad %s : the file ends early; the rest keeps its reset values", path.c_str());
      break;
    case ReadStatus::TooManyItems:
      KX.LogPrint("MovieLoad %s : more than %d items", path.c_str(), MOVIE_ITEM_MAX);
      [[fallthrough]];
    case ReadStatus::NotFormat:
    case ReadStatus::Damaged:   // not said of a KXV: a short file keeps its reset values
      std::snprintf(text, sizeof text, "%s\nこのファイルは、KXV形式ではありません。", path.c_str());
      KX.MessageShow(text);
      return false;
    case ReadStatus::TooOld:
      std::snprintf(text, sizeof text, "KXV形式のバージョンが古いので\n読み込むことができません。\n\n%s  Ver %4.3f",
                    path.c_str(), MovieReadResult.version / 1000.0);
      KX.MessageShow(text);
      break;
    case ReadStatus::TooNew:
      std::snprintf(text, sizeof text,
                    "KXV形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s  Ver %4.3f",
                    path.c_str(), MovieReadResult.version / 1000.0);
      KX.MessageShow(text);
      break;
    case ReadStatus::UnknownVersion: break;
  }
  if (Movie.version == KXV_VERSION_2010000) KX.ShaderMode = Movie.shaderFlag != 0;

  Movie.loaded = 1;
  CopyText(Movie.loadFolder, sizeof Movie.loadFolder, CurrentDirectory().c_str());
  CopyText(Movie.fileName, sizeof Movie.fileName, path.c_str());
  if (Movie.mapFlag == 1) Movie_MapConnect();
  for (auto& item : Movie.items) {
    if (item->modelInstance < 0) item->modelInstance = KX.Chara_Create();
    Movie_ItemResourceLoad(item.get());
  }

  Movie.soundHandles.assign(size_t(std::max(Movie.Sounds(), 1)), -1);
  for (int32_t s = 1; s < Movie.Sounds(); ++s) {
    std::string file = Movie.soundFolders[s][0]
                           ? KX.DataFolder + "/" + Movie.soundFolders[s] + "/" + Movie.soundFiles[s]
                           : std::string(Movie.loadFolder) + "/" + Movie.soundFiles[s];
    Movie.soundHandles[size_t(s)] = KX.Sound_Load(file.c_str());
  }

  Movie.currentFrame = 0;
  Movie.endFrame = Movie.frameCount;
  Movie.lastCueFrame = -1;
  Movie.playState = MOVIE_STATE_PLAYING;
  if (Movie.musicFlag == 1) {
    KX.Media_VolumeSet(Movie.musicVolume);
    std::string music = KX.DataFolder + "/" + Movie.musicFolder + "/" + Movie.musicFile;
    KX.Media.Play(music.c_str(), true);
  }
  Movie_MotionFrames();
  Movie_KeySearch();
  KX.ClockRestartRequest();
  return true;
}

void KxMovie::Movie_ItemResourceLoad(MOVIE_ITEM* item) {
  const int32_t index = item->itemIndex;
  if (CHARA_OBJECT* c = KX.Chara_Get(item->modelInstance)) c->sceneFlag = 1;
  if (!item->file[0]) return;
  KX.Dir_Set(KX.DataFolder.c_str());
  if (item->folder[0]) KX.Dir_Set(item->folder);
  switch (item->type) {
    case MOVIE_PICTURE:
      if (index < 0 || index >= int32_t(std::size(KX.ImageHandles))) {
        KX.LogPrint("MovieLoad: item %d has no image handle (the table holds %zu); %s not loaded", index,
                    std::size(KX.ImageHandles), item->file);
        item->resourceIndex = -1;
        break;
      }
      item->resourceIndex = KX.Image_LoadTo(KX.ImageHandles[index], item->file);
      if (item->resourceIndex >= 0) MovieOwnImages.push_back(item->resourceIndex);
      break;
    case MOVIE_KXB:
      if (index < 0 || index >= KXB_MAX_OBJECTS) {
        KX.LogPrint("MovieLoad: item %d has no bone-object slot (there are %d); %s not loaded", index, KXB_MAX_OBJECTS,
                    item->file);
        break;
      }
      KX.KXB_Load(index, item->file);
      break;
    case MOVIE_MODEL: {
      // Waited for: the motion tables need the model's motions now.
      item->modelData = KX.Model3_LoadWait(item->file);
      MODEL3* m = KX.Model3_Get(item->modelData);
      if (m) {
        KX.Chara_ModelSet(KX.Chara_Get(item->modelInstance), item->modelData);
        m->animated = 1;
        m->viewMode = item->settingD;
      }
      break;
    }
    case MOVIE_EFFECT:
    case MOVIE_EFFECT2: Movie_EffectConnect(item); break;
    default: break;
  }
}

bool KxMovie::MovieSave(const char* path) {
  if (!path || !*path) {
    KX.LogPrint("MovieSave: no file name");
    return false;
  }
  Movie.version = MovieCurrentVersion;
  std::vector<uint8_t> bytes = KXV_Write(Movie, MovieCurrentVersion);
  if (!File_WriteAtomic(path, bytes.data(), bytes.size())) {
    KX.LogPrint("*** ERROR *** MovieSave %s : the file could not be written", path);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- effects and the map

// An effect item loads its own copy of the effect and plays it through one
// instance: type 10 a 2D instance (the position is on the screen), type 11
// a 3D one (a world point, projected) that starts at frame 0. The movie
// drives the instance's frame and position; the frame loop advances it.
void KxMovie::Movie_EffectConnect(MOVIE_ITEM* item) {
  item->effectInstance = -1;
  item->effect = -1;
  if (!effectHolder_) {
    // Instance handles are indexes that a delete anywhere shifts: keep the
    // items' handles pointing at their own instances.
    effectHolder_ = KX.Effect_InstanceHolderAdd([this](int deleted) {
      for (auto& p : Movie.items) {
        int32_t& h = p->effectInstance;
        if (h == deleted) h = -1;
        else if (h > deleted) --h;
      }
    });
  }
  const std::string folder = item->folder[0] ? KX.DataFolder + "\\" + item->folder : KX.DataFolder;
  const int effect = KX.Effect_Load(folder.c_str(), item->file);
  if (effect < 0) {
    KX.LogPrint("*** Load Error *** %s/%s", folder.c_str(), item->file);
    return;
  }
  const int instance = KX.Effect_InstanceCreate(effect, item->type == MOVIE_EFFECT2 ? 1 : 0);
  item->effect = effect;
  item->effectInstance = instance;
  if (item->type == MOVIE_EFFECT2) {
    KX.Effect_InstancePosSet(instance, 0, 0, 0);
    KX.Effect_InstanceBind(instance);
  }
  // The layers' 3D objects belong to the movie's scene, so they show while
  // the movie plays.
  if (EFFECT_INSTANCE* inst = KX.Effect_InstanceGet(instance))
    for (LAYER_STATE& st : inst->states)
      if (CHARA_OBJECT* c = KX.Chara_Get(st.object)) c->sceneFlag = 1;
}

void KxMovie::Movie_EffectDisconnect(MOVIE_ITEM* item) {
  if (item->effectInstance >= 0) KX.Effect_InstanceDelete(item->effectInstance);
  item->effectInstance = -1;
  if (item->effect >= 0) {
    KX.Effect_Release(item->effect);
    item->effect = -1;
  }
}

void KxMovie::Movie_EffectPlace(MOVIE_ITEM* item, int32_t frame) {
  // A non-looping effect that has ended is gone, and its handle with it.
  if (!KX.Effect_InstanceGet(item->effectInstance)) return;
  KX.Effect_InstanceFrameSet(item->effectInstance, frame);
  KX.Effect_InstancePosSet(item->effectInstance, item->position[0], item->position[1], item->position[2]);
}

// Every instance, the movie's included, is advanced once per update by the
// frame loop right after the movie: advancing here as well would move each
// of them two frames per update while a movie is loaded.
void KxMovie::Movie_EffectsAdvance() {}

int32_t KxMovie::Movie_EffectFrameNext(const MOVIE_ITEM* item, int32_t counter) {
  if (item->type != MOVIE_EFFECT2) return counter;
  const KXE_EFFECT* e = KX.Effect_Get(item->effect);
  if (!e) return counter;
  if (e->loop) return counter >= e->length ? 0 : counter;
  return std::min(counter, std::max(e->length - 1, 0));
}

void KxMovie::Movie_MapConnect() {
  Movie.mapHandle = -1;
  if (!mapHolder_) {
    // A map released by someone else (a MapData load releases every map)
    // is no longer ours to release.
    mapHolder_ = KX.Map3_HolderAdd([this](int released) {
      if (Movie.mapHandle == released) Movie.mapHandle = -1;
    });
  }
  if (KX.Dir_Set(KX.DataFolder.c_str()) != 0 || (Movie.mapFolder[0] && KX.Dir_Set(Movie.mapFolder) != 0)) {
    // A same-named map in whatever folder we are in is not this one.
    KX.LogPrint("*** Load Error *** %s/%s", Movie.mapFolder, Movie.mapFile);
    KX.Dir_Set(Movie.loadFolder);
    return;
  }
  const int handle = KX.Map3_Load(Movie.mapFile);
  KX.Dir_Set(Movie.loadFolder);
  MAP3* m = KX.Map3_Get(handle);
  if (handle < 0 || !m) return;
  Movie.mapHandle = handle;
  // The map's objects, and those of its effects' layers, are the movie's
  // scene: they show while it plays.
  auto mark = [](int object) {
    if (CHARA_OBJECT* c = KX.Chara_Get(object)) c->sceneFlag = 1;
  };
  mark(m->extraObject);
  for (const MAP3_PLACEMENT& p : m->placements) mark(p.object);
  for (const MAP3_EFFECT& fx : m->effects)
    if (EFFECT_INSTANCE* inst = KX.Effect_InstanceGet(fx.instance))
      for (const LAYER_STATE& st : inst->states) mark(st.object);
}

void KxMovie::Movie_MapDisconnect() {
  // Our forget call clears the handle as the map goes.
  if (Movie.mapHandle >= 0) KX.Map3_Release(Movie.mapHandle);
  Movie.mapHandle = -1;
}

// ---------------------------------------------------------------- playback

void KxMovie::Movie_MotionFrames() {
  const int32_t frames = std::clamp(Movie.frameCount, 1, MOVIE_FRAME_TABLE_MAX);
  for (auto& p : Movie.items) {
    MOVIE_ITEM& item = *p;
    if (!AnimatedType(item.type)) {
      item.motionFrames.clear();
      item.motionFrames.shrink_to_fit();
      continue;
    }
    item.reserved = 0;
    item.motionFrames.assign(size_t(frames), 0);
    const int32_t n = item.Keys();
    // The length the item's own animation wraps at: 0 for none.
    auto wrapLength = [&](int32_t number) -> int32_t {
      if (item.type == MOVIE_KXB) {
        const int32_t slot = item.itemIndex;
        KXB_OBJECT* o = KX.KXB_Get(slot);
        if (!o || !KX.KxbInUse[slot]) return 0;
        if (number < 0 || number >= KXB_MAX_MOTIONS || number >= o->motionCount) return 0;
        return std::max(o->motions[number].frameCount, 1);
      }
      if (item.type == MOVIE_MODEL) {
        MODEL3* m = KX.Model3_Get(item.modelData);
        if (!m || !m->loaded || number < 0 || number >= m->motionCount()) return 0;
        return std::max(m->motions[size_t(number)].frameCount, 1);
      }
      return 0;
    };
    int32_t counter = 0;
    for (int32_t f = 0; f < frames; ++f) {
      int32_t k = 0;
      for (int32_t j = 0; j < n; ++j) {
        const int32_t limit = j + 1 < n && item.keys[j + 1].frame > item.keys[j].frame ? item.keys[j + 1].frame
                                                                                      : MOVIE_FRAME_TABLE_MAX;
        if (item.keys[j].frame <= f && f < limit) {
          k = j;
          break;
        }
      }
      item.motionFrames[size_t(f)] = counter;
      ++counter;
      if (item.type == MOVIE_EFFECT || item.type == MOVIE_EFFECT2) {
        counter = Movie_EffectFrameNext(&item, counter);
      } else if (n > 0) {
        const int32_t length = wrapLength(item.keys[k].number);
        if (length > 0 && counter >= length) counter = 0;
      }
    }
  }
}

void KxMovie::Movie_KeySearch() {
  for (auto& p : Movie.items) {
    MOVIE_ITEM& item = *p;
    if (item.Keys() == 0) continue;
    Movie_KeyFind(item, Movie.currentFrame, &item.currentKey, &item.nextKey, &item.fraction);
  }
}

void KxMovie::Movie_Interpolate(MOVIE_ITEM* item) {
  const int32_t n = item ? item->Keys() : 0;
  if (n == 0) return;
  const int32_t c = std::clamp(item->currentKey, 0, n - 1);
  const MOVIE_KEY& k0 = item->keys[std::max(c - 1, 0)];
  const MOVIE_KEY& k1 = item->keys[c];
  const MOVIE_KEY& k2 = item->keys[std::min(c + 1, n - 1)];
  const MOVIE_KEY& k3 = item->keys[std::min(c + 2, n - 1)];
  float t = item->fraction;
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  auto spline = [&](float* out, const float* a, const float* b, const float* cc, const float* d, int count) {
    for (int i = 0; i < count; ++i) out[i] = Movie_CatmullRom(a[i], b[i], cc[i], d[i], t);
  };
  spline(item->position, k0.position, k1.position, k2.position, k3.position, 3);
  spline(item->target, k0.target, k1.target, k2.target, k3.target, 3);
  spline(item->rotation, k0.rotation, k1.rotation, k2.rotation, k3.rotation, 3);
  spline(item->scale, k0.scale, k1.scale, k2.scale, k3.scale, 3);
  spline(item->color, k0.color, k1.color, k2.color, k3.color, 4);
}

void KxMovie::Movie_CuesFire(MOVIE_ITEM* item, int32_t from, int32_t to) {
  // Every armed key whose frame lies in (from, to] sounds once, so a step
  // of more than one frame skips none. A key fires only where the key
  // search makes it the current key (of several keys on one frame, the last).
  const int32_t n = item->Keys();
  for (int32_t k = 0; k < n; ++k) {
    const MOVIE_KEY& key = item->keys[k];
    if (key.flag != 1 || key.frame <= from || key.frame > to) continue;
    int32_t current, next;
    float t;
    Movie_KeyFind(*item, key.frame, &current, &next, &t);
    if (current != k) continue;
    const int32_t s = key.number;
    if (s < 1 || s >= Movie.Sounds() || size_t(s) >= Movie.soundHandles.size()) {
      KX.LogPrint("Movie_Update: sound %d of item %d is not one of the movie's sounds", s, item->itemIndex);
      continue;
    }
    KX.Sound_VolumeSet(Movie.soundVolumes[s]);
    KX.Sound_Play(Movie.soundHandles[size_t(s)], 0);
  }
}

void KxMovie::Movie_Update() {
  if (Movie.loaded != 1 || KX.OutputPause) return;
  const int32_t frame = Movie.currentFrame;
  const bool playing = Movie.playState == MOVIE_STATE_PLAYING;
  for (size_t i = 0; i < Movie.items.size(); ++i) {
    MOVIE_ITEM* item = Movie.items[i].get();
    const int32_t motionFrame = item->MotionFrameAt(frame);
    switch (item->type) {
      case MOVIE_SOUND:
        if (playing) Movie_CuesFire(item, Movie.lastCueFrame, frame);
        break;
      case MOVIE_OBJ2:
        if (OBJ2_OBJECT* o = KX.Obj2_Get(item->resourceIndex)) {
          o->frame = motionFrame;
          Movie_Interpolate(item);
          KX.Obj2_PositionSetF(o, item->position[0], item->position[1]);
        }
        break;
      case MOVIE_KXB: {
        KXB_OBJECT* o = KX.KXB_Get(item->itemIndex);
        if (o && KX.KxbInUse[item->itemIndex]) {
          o->frame = motionFrame;
          Movie_Interpolate(item);
          KX.KXB_PosSet(o, item->position[0], item->position[1]);
          KX.KXB_RotSet(o, item->rotation[2]);
          KX.KXB_ScaleSet(o, item->scale[0], item->scale[1]);
        }
        break;
      }
      case MOVIE_MODEL: {
        CHARA_OBJECT* c = KX.Chara_Get(item->modelInstance);
        MODEL3* m = KX.Model3_Get(item->modelData);
        if (c && m && item->Keys() > 0) {
          c->frame = motionFrame;
          const MOVIE_KEY& key = item->keys[std::clamp(item->currentKey, 0, item->Keys() - 1)];
          if (key.number != c->motion && key.number >= 0 && key.number < m->motionCount())
            KX.Chara_MotionSet(c, key.number);
          Movie_Interpolate(item);
          m->drawFlag = key.flag;
          KX.Chara_PosSet(c, item->position[0], item->position[1], item->position[2]);
          KX.Chara_AnglesSet(c, item->rotation[0], item->rotation[1], item->rotation[2]);
          KX.Chara_ScaleSet(c, item->scale[0], item->scale[1], item->scale[2]);
        }
        break;
      }
      case MOVIE_CAMERA:
        Movie.cameraItem = int32_t(i);
        Movie_Interpolate(item);
        KX.Camera_EyeSet(item->position[0], item->position[1], item->position[2]);
        KX.Camera_AtSet(item->target[0], item->target[1], item->target[2]);
        break;
      case MOVIE_EFFECT:
      case MOVIE_EFFECT2:
        Movie_Interpolate(item);
        Movie_EffectPlace(item, motionFrame);
        break;
      default: break;
    }
  }
  if (playing) Movie.lastCueFrame = frame;
  Movie_EffectsAdvance();

  if (Movie.playState == MOVIE_STATE_PLAYING) {
    const int64_t step = KX.CaptureMode == 11 ? KX.MovieRecordStep : 1;
    Movie.currentFrame = int32_t(std::clamp<int64_t>(int64_t(Movie.currentFrame) + step, INT32_MIN, INT32_MAX));
    if (Movie.currentFrame >= Movie.endFrame) {
      if (Movie.autoChain == 1 && Movie.nextMovie[0]) {
        char next[MOVIE_TEXT_MAX];
        std::memcpy(next, Movie.nextMovie, sizeof next);
        std::memcpy(Movie.savedNextMovie, next, sizeof next);
        // A chained movie that cannot be loaded leaves the library with no
        // movie playing, never with a playing state over nothing.
        if (MovieLoad(next)) {
          Movie.playState = MOVIE_STATE_PLAYING;
          Movie.currentFrame = 0;
        }
      } else {
        Movie.playState = MOVIE_STATE_ENDED;
        Movie_Release();
      }
      KX.ClockRestartRequest();
    }
  }
  Movie_KeySearch();
}

void KxMovie::Movie_DrawPictures() {
  if (Movie.playState != MOVIE_STATE_PLAYING) return;
  for (auto& p : Movie.items) {
    MOVIE_ITEM* item = p.get();
    if (item->type != MOVIE_PICTURE || item->resourceIndex < 0 || item->Keys() == 0) continue;
    if (!item->keys[std::clamp(item->currentKey, 0, item->Keys() - 1)].flag) continue;
    Movie_Interpolate(item);
    if (!item->file[0]) continue;
    const IMAGE_DATA* rec = KX.Image_Record(item->resourceIndex);
    if (!rec) continue;
    float w = 0, h = 0;
    KX.Image_GetSize(*rec, &w, &h);
    int32_t q[4][2];
    Movie_PictureCorners(*item, w, h, q);
    const int r = Movie_ColorByte(item->color[0]), g = Movie_ColorByte(item->color[1]);
    const int b = Movie_ColorByte(item->color[2]), a = Movie_ColorByte(item->color[3]);
    KX.Image_TextureSet(item->resourceIndex);
    KX.Draw_Quad(q[0][0], q[0][1], r, g, b, a, 0.01f, 0.01f,
                 q[1][0], q[1][1], r, g, b, a, 0.99f, 0.01f,
                 q[2][0], q[2][1], r, g, b, a, 0.99f, 0.99f,
                 q[3][0], q[3][1], r, g, b, a, 0.01f, 0.99f);
  }
}

void KxMovie::Movie_CaptionOrigin(const char* text, int* x, int* y) const {
  const int dx = 640 - int(Movie_Cp932Length(text)) * 10, dy = 640;
  if (KX.DesignScaleOn) {
    *x = int(double(KX.WindowWidth) * dx / 1280.0);
    *y = int(double(KX.WindowHeight) * dy / 720.0);
  } else {
    *x = dx;
    *y = dy;
  }
}

void KxMovie::Movie_DrawCaptions() {
  if (Movie.loaded != 1) return;
  for (auto& p : Movie.items) {
    MOVIE_ITEM* item = p.get();
    if (item->type != MOVIE_CAPTION || item->Keys() == 0) continue;
    if (KX.FontSize != 2.0f || !KX.TextFont) KX.Text_FontCreate(2.0f);
    if (!(KX.FontSize > 0) || !KX.TextFont) continue;
    const int32_t number = item->keys[std::clamp(item->currentKey, 0, item->Keys() - 1)].number;
    if (number < 0 || number >= MOVIE_CAPTION_MAX) continue;
    const char* text = Movie.captions[number];
    int x, y;
    Movie_CaptionOrigin(text, &x, &y);
    std::string utf8 = Text_ToUtf8(text);
    RECT rc{x, y, 0, 0};
    KX.TextFont->Begin();
    KX.TextFont->DrawTextA(utf8.c_str(), -1, &rc, DT_NOCLIP | DT_NOPREFIX, KX.Draw_ColorPack(255, 255, 255, 255));
    KX.TextFont->End();
  }
}
