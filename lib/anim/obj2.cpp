// Obj2 objects: the tables, loading and saving, the frame clock, key
// cursors, poses, matrices and drawing.
#include "anim/obj2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "diag/resolve.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

void CopyText(char* dst, size_t cap, const char* src) {
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

}  // namespace

// ---------------------------------------------------------------- records

OBJ2_OBJECT::OBJ2_OBJECT() {
  CopyText(fileName, sizeof fileName, "新規.KXA");
  motions.resize(1);
  CopyText(motions[0].name, OBJ2_NAME_MAX, "モーション名");
  CopyText(motionLabelText, sizeof motionLabelText, "なし");
}

const OBJ2_MOTION* OBJ2_OBJECT::CurrentMotion() const {
  if (currentMotion < 0 || size_t(currentMotion) >= motions.size()) return nullptr;
  return &motions[size_t(currentMotion)];
}

const OBJ2_TRACK* OBJ2_OBJECT::CurrentTrack(int p) const {
  if (!CurrentMotion() || currentMotion >= OBJ2_TRACK_MAX || p < 0 || p >= OBJ2_PART_MAX) return nullptr;
  return &parts[size_t(p)].tracks[size_t(currentMotion)];
}

void OBJ2_RENDER::Reset() {
  flags[0] = flags[1] = 0;
  for (auto& image : images) image.reset();
  for (auto& texture : textures) texture.Reset();
}

// ---------------------------------------------------------------- pose maths

float Obj2_CatmullRom(float p0, float p1, float p2, float p3, float s) {
  float s2 = s * s, s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * p1 + (s3 - 2 * s2 + s) * (p2 - p0) / 2 + (-2 * s3 + 3 * s2) * p2 +
         (s3 - s2) * (p3 - p1) / 2;
}

void Obj2_KeyCursor(const OBJ2_TRACK* track, int32_t frame, int32_t motionFrames, int32_t* currentKey,
                    float* keyPosition) {
  int32_t k = track ? track->Count() : 0;
  *currentKey = 0;
  *keyPosition = 0;
  if (k <= 1) return;
  const auto& keys = track->keys;
  int32_t c = -1;
  for (int32_t i = 0; i < k; ++i)
    if (frame >= keys[size_t(i)].frame) c = i;
  // Frames are file values: the differences are taken in 64 bits so that
  // no extreme frame number can overflow.
  int64_t f = frame;
  if (c == k - 1 || f < keys[0].frame) {
    // The wrap-around span from the last key back to key 0.
    int64_t first = keys[0].frame, last = keys[size_t(k - 1)].frame;
    int64_t num = f + (f < first ? motionFrames : 0) - last;
    int64_t den = first + motionFrames - last;
    *currentKey = k - 1;
    // Keys at frame 0 and at the motion's last frame leave no span: stay on
    // the last key rather than divide by zero.
    *keyPosition = den != 0 ? float(num) / float(den) : 0.0f;
    return;
  }
  int64_t span = int64_t(keys[size_t(c + 1)].frame) - keys[size_t(c)].frame;
  *currentKey = c;
  *keyPosition = span != 0 ? float(f - keys[size_t(c)].frame) / float(span) : 0.0f;
}

void Obj2_PartPose(OBJ2_PART& part, const OBJ2_TRACK* track) {
  int32_t k = track ? track->Count() : 0;
  if (k == 0) {
    // A part without keys is hidden.
    OBJ2_KEY hidden;
    hidden.visible = 0;
    part.visible = hidden.visible;
    part.x = hidden.x;
    part.y = hidden.y;
    part.rotation = hidden.rotation;
    part.scaleX = hidden.scaleX;
    part.scaleY = hidden.scaleY;
    part.image = hidden.image;
    part.red = hidden.red;
    part.green = hidden.green;
    part.blue = hidden.blue;
    part.alpha = hidden.alpha;
    return;
  }
  const auto& keys = track->keys;
  int32_t c = std::clamp(part.currentKey, 0, k - 1);
  const OBJ2_KEY& kc = keys[size_t(c)];
  part.visible = kc.visible;
  part.image = kc.image;
  // Keys come from files: a NaN or infinity in one must not reach the pose,
  // the matrices or an integer conversion.
  if (k == 1) {
    part.x = Finite(kc.x, 0);
    part.y = Finite(kc.y, 0);
    part.rotation = Finite(kc.rotation, 0);
    part.scaleX = Finite(kc.scaleX, 1);
    part.scaleY = Finite(kc.scaleY, 1);
    part.red = kc.red;
    part.green = kc.green;
    part.blue = kc.blue;
    part.alpha = kc.alpha;
    return;
  }
  int32_t m = c == 0 ? k - 1 : c - 1;
  int32_t n = c + 1 >= k ? 0 : c + 1;
  int32_t a = n + 1 >= k ? 0 : n + 1;
  const OBJ2_KEY &k0 = keys[size_t(m)], &k2 = keys[size_t(n)], &k3 = keys[size_t(a)];
  float s = Finite(part.keyPosition, 0);
  auto spline = [&](float OBJ2_KEY::*field, float fallback) {
    float v = Obj2_CatmullRom(k0.*field, kc.*field, k2.*field, k3.*field, s);
    return std::isfinite(v) ? v : Finite(kc.*field, fallback);
  };
  part.x = spline(&OBJ2_KEY::x, 0);
  part.y = spline(&OBJ2_KEY::y, 0);
  part.rotation = spline(&OBJ2_KEY::rotation, 0);
  part.scaleX = spline(&OBJ2_KEY::scaleX, 1);
  part.scaleY = spline(&OBJ2_KEY::scaleY, 1);
  // Colours overshoot with the spline: truncate and hold them to 0-255.
  auto colour = [&](int32_t OBJ2_KEY::*field) {
    float v = Obj2_CatmullRom(float(k0.*field), float(kc.*field), float(k2.*field), float(k3.*field), s);
    if (std::isnan(v)) v = float(kc.*field);
    return int32_t(std::clamp(v, 0.0f, 255.0f));
  };
  part.red = colour(&OBJ2_KEY::red);
  part.green = colour(&OBJ2_KEY::green);
  part.blue = colour(&OBJ2_KEY::blue);
  part.alpha = colour(&OBJ2_KEY::alpha);
}

D3DMATRIX Obj2_LocalMatrix(const OBJ2_PART& part) {
  // Scale(sx, sy, 0) · RotationZ · Translation(x, y, 0), row vectors: with y
  // down the screen a positive angle turns clockwise.
  float rad = part.rotation * 6.2831855f / 360.0f;
  float c = std::cos(rad), s = std::sin(rad);
  D3DMATRIX m{};
  m._11 = part.scaleX * c;
  m._12 = part.scaleX * s;
  m._21 = -part.scaleY * s;
  m._22 = part.scaleY * c;
  m._41 = part.x;
  m._42 = part.y;
  m._44 = 1.0f;
  return m;
}

D3DMATRIX Obj2_MatrixMultiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

int32_t Obj2_ToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;   // the largest float below 2^31
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

// ---------------------------------------------------------------- tables

KxObj2::~KxObj2() { Obj2_ReleaseAll(); }

OBJ2_OBJECT* KxObj2::Obj2_Get(int handle) {
  if (handle < 0 || size_t(handle) >= Obj2Objects.size()) return nullptr;
  return Obj2Objects[size_t(handle)].get();
}

OBJ2_RENDER* KxObj2::Obj2_Render(int handle) {
  if (handle < 0 || size_t(handle) >= Obj2Renders.size()) return nullptr;
  return Obj2Renders[size_t(handle)].get();
}

int KxObj2::Obj2_Create() {
  for (size_t i = 0; i < Obj2Objects.size(); ++i) {
    if (Obj2Objects[i] && Obj2Objects[i]->active) continue;
    // A reused slot starts over completely: tracks, motions and flags of the
    // object that held it must not leak into the new one.
    Obj2Objects[i] = std::make_unique<OBJ2_OBJECT>();
    Obj2Objects[i]->version = CurrentVersion;
    Obj2Objects[i]->handle = int32_t(i);
    if (!Obj2Renders[i]) Obj2Renders[i] = std::make_unique<OBJ2_RENDER>();
    Obj2Renders[i]->Reset();
    return int(i);
  }
  auto obj = std::make_unique<OBJ2_OBJECT>();
  obj->version = CurrentVersion;
  obj->handle = int32_t(Obj2Objects.size());
  Obj2Objects.push_back(std::move(obj));
  Obj2Renders.push_back(std::make_unique<OBJ2_RENDER>());
  return int(Obj2Objects.size() - 1);
}

int KxObj2::Obj2_Load(const char* folder, const char* fileName) {
  int handle = Obj2_Create();
  OBJ2_OBJECT* obj = Obj2Objects[size_t(handle)].get();
  if (!folder) folder = "";
  if (!fileName) fileName = "";
  CopyText(obj->folder, sizeof obj->folder, folder);
  CopyText(obj->fileName, sizeof obj->fileName, fileName);
  std::snprintf(obj->path, sizeof obj->path, "%s\\%s", obj->folder, obj->fileName);
  char path[512];
  CopyText(path, sizeof path, obj->path);

  // No file name answers 0, a file that cannot be read -1.
  if (!File_LoadName(fileName)) return 0;
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return -1;
  KX.ClockRestartRequest();

  // On any refusal the slot keeps the fresh object Obj2_Create made; nothing
  // read from the file reaches it.
  OBJ2_LOADED loaded;
  if (!File_LoadReport(KXA_Read(bytes.data(), bytes.size(), loaded), "KXA", path)) return -1;

  // Commit what was read.
  OBJ2_OBJECT* read = loaded.object.get();
  std::memcpy(read->folder, obj->folder, sizeof read->folder);
  std::memcpy(read->fileName, obj->fileName, sizeof read->fileName);
  std::memcpy(read->path, obj->path, sizeof read->path);
  read->handle = handle;
  Obj2Objects[size_t(handle)] = std::move(loaded.object);
  obj = read;
  if (handle < 16)
    for (auto [part, flag] : loaded.partPresent) Obj2PartPresent[handle][part] = flag;

  for (int i = 0; i < obj->imageCount; ++i) {
    char name[OBJ2_NAME_MAX];
    std::memcpy(name, obj->imageNames[i], sizeof name);
    char imagePath[768];
    std::snprintf(imagePath, sizeof imagePath, "%s\\%s", obj->folder, name);
    Obj2_ImageLoad(handle, i, imagePath);
    // The object keeps the name it was read with (the render record holds
    // the path that was loaded), so saving writes the file's own names back.
    std::memcpy(obj->imageNames[i], name, sizeof name);
  }
  if (obj->version <= KXA_VERSION_2004000)
    for (int i = 0; i < obj->imageCount; ++i) Obj2_PivotCenter(handle, i);

  KX.LogPrint("Obj2_Load id:%d %s", handle, path);
  return handle;
}

bool KxObj2::Obj2_Save(OBJ2_OBJECT* obj, const char* path) {
  if (!obj || !path || !*path) return false;
  obj->version = CurrentVersion;
  std::vector<uint8_t> bytes = KXA_Write(*obj, obj->version);
  return File_WriteAtomic(path, bytes.data(), bytes.size());
}

int KxObj2::Obj2_VisibleSet(OBJ2_OBJECT* obj, int flag) {
  if (!obj) return 0;
  obj->visible = flag != 0;
  return 1;
}

int KxObj2::Obj2_FrameSet(OBJ2_OBJECT* obj, int frame) {
  if (!obj) return 0;
  obj->frame = frame;
  return 1;
}

bool KxObj2::Obj2_PositionSet(OBJ2_OBJECT* obj, int x, int y) {
  if (!obj) return false;
  obj->positionX = float(x);
  obj->positionY = float(y);
  return true;
}

bool KxObj2::Obj2_PositionSetF(OBJ2_OBJECT* obj, float x, float y) {
  if (!obj) return false;
  obj->positionX = x;
  obj->positionY = y;
  return true;
}

void KxObj2::Obj2_ImageLoad(int handle, int slot, const char* path) {
  if (!KX.pd3dDevice) return;
  OBJ2_OBJECT* obj = Obj2_Get(handle);
  OBJ2_RENDER* render = Obj2_Render(handle);
  if (!obj || !render || !path || slot < 0 || slot >= OBJ2_IMAGE_MAX) return;
  auto& image = render->images[size_t(slot)];
  if (!image) image = std::make_unique<OBJ2_IMAGE>();
  CopyText(obj->imageNames[slot], OBJ2_NAME_MAX, path);
  CopyText(image->path, sizeof image->path, path);
  OBJ2_TEXTURE& texture = render->textures[size_t(slot)];
  texture.Reset();
  image->source.clear();

  // Objects loaded from the same KXA file load the same pictures. They share
  // one texture (Direct3D's reference count keeps it while any holds it):
  // less memory, and consecutive objects draw without a texture switch,
  // which would end the device's batch. Sharing needs the same path, the
  // same bytes and the same load settings, so the texture is the one a load
  // would make.
  std::vector<uint8_t> bytes;
  if (File_ReadAll(path, bytes)) {
    char settings[96];
    std::snprintf(settings, sizeof settings, "|%zu|%zx|%d,%d,%d,%d|%p", bytes.size(),
                  std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
                  KX.ImageColorKey[0], KX.ImageColorKey[1], KX.ImageColorKey[2], KX.ImageColorKey[3],
                  static_cast<void*>(KX.pd3dDevice));
    std::string source = std::string(path) + settings;
    // The slot that loaded it last, if it still holds it; otherwise any slot
    // that does (releases move objects to other handles).
    auto holds = [&](int h, int s) {
      OBJ2_RENDER* r = Obj2_Render(h);
      return r && s >= 0 && s < OBJ2_IMAGE_MAX && r->textures[size_t(s)].texture && r->images[size_t(s)] &&
             r->images[size_t(s)]->source == source;
    };
    auto known = Obj2TextureSources.find(source);
    std::pair<int, int> at{-1, -1};
    if (known != Obj2TextureSources.end() && holds(known->second.first, known->second.second)) {
      at = known->second;
    } else if (known != Obj2TextureSources.end()) {
      for (int h = 0; h < int(Obj2Renders.size()) && at.first < 0; ++h)
        for (int s = 0; s < OBJ2_IMAGE_MAX && at.first < 0; ++s)
          if (holds(h, s)) at = {h, s};
      if (at.first >= 0) known->second = at;
      else Obj2TextureSources.erase(known);
    }
    if (at.first >= 0) {
      const OBJ2_RENDER& owner = *Obj2Renders[size_t(at.first)];
      IDirect3DTexture9* shared = owner.textures[size_t(at.second)].texture;
      shared->AddRef();
      texture.texture = shared;
      image->width = owner.images[size_t(at.second)]->width;
      image->height = owner.images[size_t(at.second)]->height;
      image->source = std::move(source);
      return;
    }
    image->source = std::move(source);
  }

  D3DXIMAGE_INFO info{};
  KX.Texture_LoadFile(&texture.texture, path, &info);
  if (texture.texture) {
    image->width = int32_t(info.Width);
    image->height = int32_t(info.Height);
    if (!image->source.empty()) Obj2TextureSources[image->source] = {handle, slot};
  } else {
    image->width = image->height = 32;
    image->source.clear();
  }
}

void KxObj2::Obj2_PivotCenter(int handle, int slot) {
  OBJ2_OBJECT* obj = Obj2_Get(handle);
  OBJ2_RENDER* render = Obj2_Render(handle);
  if (!obj || !render || slot < 0 || slot >= OBJ2_IMAGE_MAX || !render->images[size_t(slot)]) return;
  const OBJ2_IMAGE& image = *render->images[size_t(slot)];
  obj->pivotX[slot] = int32_t(float(image.width) * 0.5f);
  obj->pivotY[slot] = int32_t(float(image.height) * 0.5f);
}

void KxObj2::Obj2_MaxImageSize(int handle, float* width, float* height) {
  float w = 0, h = 0;
  OBJ2_OBJECT* obj = Obj2_Get(handle);
  OBJ2_RENDER* render = Obj2_Render(handle);
  if (obj && render) {
    int count = std::clamp(obj->imageCount, 0, OBJ2_IMAGE_MAX);
    for (int i = 0; i < count; ++i) {
      const auto& image = render->images[size_t(i)];
      if (!image) continue;
      w = std::max(w, float(image->width));
      h = std::max(h, float(image->height));
    }
  }
  if (width) *width = w;
  if (height) *height = h;
}

void KxObj2::Obj2_PixelsRead(int handle, int slot) {
  Obj2PickBuffer.clear();
  Obj2PickBuffer.shrink_to_fit();
  OBJ2_RENDER* render = Obj2_Render(handle);
  if (!render || slot < 0 || slot >= OBJ2_IMAGE_MAX) return;
  IDirect3DTexture9* texture = render->textures[size_t(slot)].texture;
  const auto& image = render->images[size_t(slot)];
  if (!texture || !image || image->width <= 0 || image->height <= 0) return;
  D3DSURFACE_DESC desc{};
  if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0) return;
  D3DLOCKED_RECT locked{};
  if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) return;
  int32_t w = image->width, h = image->height;
  Obj2PickBuffer.assign(size_t(w) * size_t(h), 0);
  const auto* bits = static_cast<const uint8_t*>(locked.pBits);
  for (UINT i = 0; i < desc.Height; ++i) {
    for (UINT j = 0; j < desc.Width; ++j) {
      size_t row = size_t(float(h) / float(desc.Height) * float(i));
      size_t col = size_t(float(w) / float(desc.Width) * float(j));
      size_t index = size_t(w) * row + col;
      if (index >= Obj2PickBuffer.size()) continue;
      const uint8_t* b = bits + size_t(i) * size_t(locked.Pitch) + size_t(j) * 4;
      Obj2PickBuffer[index] = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
    }
  }
  texture->UnlockRect(0);
}

uint32_t KxObj2::Obj2_PixelGet(int index) const {
  if (index < 0 || size_t(index) >= Obj2PickBuffer.size()) return 0;
  return Obj2PickBuffer[size_t(index)];
}

// ---------------------------------------------------------------- per frame

void KxObj2::Obj2_KeyCursorsUpdate(OBJ2_OBJECT* obj) {
  const OBJ2_MOTION* motion = obj->CurrentMotion();
  int32_t frames = motion ? motion->frameCount : 0;
  int parts = std::clamp(obj->partCount, 0, OBJ2_PART_MAX);
  for (int p = 0; p < parts; ++p) {
    OBJ2_PART& part = obj->parts[size_t(p)];
    Obj2_KeyCursor(obj->CurrentTrack(p), obj->frame, frames, &part.currentKey, &part.keyPosition);
  }
}

void KxObj2::Obj2_Tick() {
  for (auto& slot : Obj2Objects) {
    OBJ2_OBJECT* obj = slot.get();
    if (!obj || !obj->active) continue;
    obj->frameAccumulator += 1.0f;
    while (obj->frameAccumulator >= 1.0f) {
      obj->frame = obj->frame == INT32_MAX ? 0 : obj->frame + 1;
      obj->frameAccumulator -= 1.0f;
      if (obj->frame < 0) obj->frame = 0;
      // An object without a current motion (a file with no motions) has
      // nothing to play: it stays on frame 0.
      const OBJ2_MOTION* motion = obj->CurrentMotion();
      if (!motion || obj->frame >= motion->frameCount) obj->frame = 0;
      Obj2_KeyCursorsUpdate(obj);
    }
  }
}

void KxObj2::Obj2_Update(OBJ2_OBJECT* obj) {
  if (!obj) return;
  if (obj->active) Obj2_KeyCursorsUpdate(obj);
  int parts = std::clamp(obj->partCount, 0, OBJ2_PART_MAX);
  for (int p = 0; p < parts; ++p) Obj2_PartPose(obj->parts[size_t(p)], obj->CurrentTrack(p));
}

void KxObj2::Obj2_UpdateAll() {
  for (auto& slot : Obj2Objects)
    if (slot && slot->active) Obj2_Update(slot.get());
}

void KxObj2::Obj2_MatricesBuild(const OBJ2_OBJECT* obj, OBJ2_RENDER* render) {
  int parts = std::clamp(obj->partCount, 0, OBJ2_PART_MAX);
  // Without an image in slot 0 the object is not set up for drawing yet:
  // every part stands at the origin.
  bool unplaced = !render->images[0];
  D3DMATRIX local[OBJ2_PART_MAX];
  for (int p = 0; p < parts; ++p)
    local[p] = p == 0 || unplaced ? Identity() : Obj2_LocalMatrix(obj->parts[size_t(p)]);

  // World = local · parent's world, up the chain to a part whose parent is 0.
  // A parent outside the parts in use, or one that leads back into the
  // chain being built, counts as 0, so a damaged file neither reads past
  // the tables nor loops.
  enum : uint8_t { Pending, Busy, Done };
  uint8_t state[OBJ2_PART_MAX] = {};
  int chain[OBJ2_PART_MAX + 1];
  for (int start = 0; start < parts; ++start) {
    if (state[start] == Done) continue;
    int depth = 0;
    int p = start;
    // Walk up until a resolved part or the root; then resolve downwards.
    while (true) {
      state[p] = Busy;
      chain[depth++] = p;
      int parent = obj->parent[p];
      if (p == 0 || parent <= 0 || parent >= parts || state[parent] == Busy) break;
      if (state[parent] == Done) break;
      p = parent;
    }
    for (int i = depth - 1; i >= 0; --i) {
      int q = chain[i];
      int parent = obj->parent[q];
      bool root = q == 0 || parent <= 0 || parent >= parts || (state[parent] != Done);
      render->world[size_t(q)] = root ? local[q] : Obj2_MatrixMultiply(local[q], render->world[size_t(parent)]);
      state[q] = Done;
    }
  }
}

void KxObj2::Obj2_Draw(OBJ2_OBJECT* obj) {
  if (!obj || !obj->visible) return;
  OBJ2_RENDER* render = Obj2_Get(obj->handle) == obj ? Obj2_Render(obj->handle) : nullptr;
  if (!render) {
    for (size_t i = 0; i < Obj2Objects.size() && !render; ++i)
      if (Obj2Objects[i].get() == obj) render = Obj2Renders[i].get();
    if (!render) return;
  }
  Obj2_MatricesBuild(obj, render);
  int parts = std::clamp(obj->partCount, 0, OBJ2_PART_MAX);
  for (int p = 1; p < parts; ++p) {
    const OBJ2_PART& part = obj->parts[size_t(p)];
    if (!part.visible) continue;
    // An image number outside the 32 slots shows nothing.
    if (part.image < 0 || part.image >= OBJ2_IMAGE_MAX) continue;
    IDirect3DTexture9* texture = render->textures[size_t(part.image)].texture;
    const auto& image = render->images[size_t(part.image)];
    if (!texture || !image) continue;
    const D3DMATRIX& m = render->world[size_t(p)];
    // Pivots are file values: the corner offsets are taken in 64 bits.
    int64_t cx = obj->pivotX[part.image], cy = obj->pivotY[part.image];
    int64_t w = image->width, h = image->height;
    const float local[4][2] = {{float(-cx), float(-cy)},
                               {float(w - cx), float(-cy)},
                               {float(w - cx), float(h - cy)},
                               {float(-cx), float(h - cy)}};
    int32_t (&corners)[4][2] = render->corners[p];
    for (int i = 0; i < 4; ++i) {
      float x = local[i][0] * m._11 + local[i][1] * m._21 + m._41;
      float y = local[i][0] * m._12 + local[i][1] * m._22 + m._42;
      corners[i][0] = Obj2_ToInt(x + obj->positionX);
      corners[i][1] = Obj2_ToInt(y + obj->positionY);
    }
    Obj2_QuadDraw(texture, corners, part.red, part.green, part.blue, part.alpha);
    render->pivotScreen[p][0] = Obj2_ToInt(m._41);
    render->pivotScreen[p][1] = Obj2_ToInt(m._42);
  }
}

void KxObj2::Obj2_DrawAll() {
  for (auto& slot : Obj2Objects)
    if (slot) Obj2_Draw(slot.get());
}

// ---------------------------------------------------------------- release

void KxObj2::Obj2_Release(int handle) {
  if (OBJ2_OBJECT* obj = Obj2_Get(handle)) obj->releaseRequested = 1;
}

void KxObj2::Obj2_RemoveReleased() {
  size_t kept = 0;
  for (size_t i = 0; i < Obj2Objects.size(); ++i) {
    if (Obj2Objects[i] && Obj2Objects[i]->releaseRequested) continue;
    if (kept != i) {
      Obj2Objects[kept] = std::move(Obj2Objects[i]);
      Obj2Renders[kept] = std::move(Obj2Renders[i]);
    }
    if (Obj2Objects[kept]) Obj2Objects[kept]->handle = int32_t(kept);
    ++kept;
  }
  Obj2Objects.resize(kept);
  Obj2Renders.resize(kept);
}

void KxObj2::Obj2_ReleaseAll() {
  Obj2Renders.clear();
  Obj2Objects.clear();
  Obj2PickBuffer.clear();
  Obj2TextureSources.clear();
}
