// KXO part objects: the file, the parts' models, the looping clock and the
// part matrices.
#include "model/kxo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/resolve.h"
#include "kx.h"
#include "model/model_internal.h"

namespace KX_Lib {

// Returns a part to its defaults. `object` is true only for index 0 and picks the object's default
// file name instead of the part's.
void KXO_PART::Reset(bool object) {
  // No tracks: the part stands at its rest keys in every motion. A loaded
  // part gets one track per motion of its file.
  tracks.clear();
  std::snprintf(file, sizeof file, "%s", object ? "新規.KXO" : "新規.KXP");
  // The rest transform is identity: zero translation and rotation, unit scale. Parent and value go
  // back to 0.
  value = 0;
  parent = 0;
  for (int i = 0; i < 3; ++i) {
    translation[i] = 0;
    rotation[i] = 0;
    scale[i] = 1;
  }
}

// Each part is reset, and only part 0 is treated as the object. Then the object-wide state is
// reset.
KXO_OBJECT::KXO_OBJECT() {
  for (int i = 0; i < KXO_MAX_PARTS; ++i) parts[i].Reset(i == 0);
  ResetObject();
}

// Clears every motion slot and keeps one motion and one name in use. Zeroes the clock and key
// position, so the next frame starts at frame 0 of motion 0. Parts are left as they are.
void KXO_OBJECT::ResetObject() {
  version = KXO_VERSION;
  partCount = 1;
  for (auto& m : motions) m = KXO_MOTION{};
  std::snprintf(motions[0].name, sizeof motions[0].name, "%s", "モーション名");
  motions[0].use = 1;
  motionCount = 1;
  // The whole table is zeroed before entry 0 is written, so entries past nameCount hold empty
  // strings.
  std::memset(names, 0, sizeof names);
  std::snprintf(names[0], sizeof names[0], "%s", "なし");
  nameCount = 1;
  frame = 0;
  frameClock = 0;
  motion = 0;
  keyIndex = 0;
  keyFraction = 0;
}

// Only version 2010000 is accepted. Everything is read into a heap copy of `out`, which is moved
// back, with `used` filled, only when every read succeeded. A damaged file therefore leaves both
// `out` and `used` unchanged. `used` marks the parts whose record flag was 1.
ReadResult KXO_Parse(KXO_OBJECT& out, bool (&used)[KXO_MAX_PARTS], const uint8_t* data, size_t size) {
  BinaryReader r(data, size);
  r.skip(3);   // the tag is not checked
  const int32_t version = r.i32();
  if (version <= 2009999) return {ReadStatus::TooOld, version};
  if (version >= 2010001) return {ReadStatus::TooNew, version};
  auto o = std::make_unique<KXO_OBJECT>(out);
  bool use[KXO_MAX_PARTS] = {};
  const int32_t motions = r.count(4);
  // Key counts as the file has them: every part stores that many keys per motion.
  std::vector<int32_t> fileKeys(size_t(motions), 1);
  for (int32_t m = 0; m < motions && r.ok(); ++m) {
    KXO_MOTION scratch;
    // Motions past the table are read into a scratch record, so the reader stays aligned while
    // nothing is kept.
    KXO_MOTION& mo = m < KXO_MAX_MOTIONS ? o->motions[m] : scratch;
    mo.use = r.i32();
    if (mo.use != 1) {
      fileKeys[size_t(m)] = mo.keyCount;
      continue;
    }
    r.str_into(mo.name, sizeof mo.name);
    mo.frameCount = r.i32();
    const int32_t k = r.count(4);
    fileKeys[size_t(m)] = k;
    // Keys past KXO_MAX_KEYS are read and dropped, so keyCount never exceeds the table.
    mo.keyCount = std::min(k, KXO_MAX_KEYS);
    for (int32_t i = 0; i < k && r.ok(); ++i) {
      int32_t f = r.i32();
      if (i < KXO_MAX_KEYS) mo.keyFrames[i] = f;
    }
  }
  o->motionCount = std::min(motions, KXO_MAX_MOTIONS);
  // The root (index 0) is the object itself and has no record in the file.
  int32_t parts = r.i32();
  if (parts < 0) parts = 0;
  // Each further part needs at least its 4-byte flag, so a count the remaining bytes can't hold
  // fails the read early. For example, parts = 10 needs 9 flags, which is 36 bytes.
  if (parts > 1 && size_t(parts - 1) > r.remaining() / 4) r.fail();
  // The root is always counted. Records past the cap are read into scratch.
  o->partCount = std::clamp(parts, 1, KXO_MAX_PARTS);
  for (int32_t p = 1; p < parts && r.ok(); ++p) {
    KXO_PART scratch;
    KXO_PART& part = p < KXO_MAX_PARTS ? o->parts[p] : scratch;
    float scratchOffset[3];
    float* offset = p < KXO_MAX_PARTS ? o->partOffset[p] : scratchOffset;
    // A flag other than 1 means the record is only the flag. The part keeps its earlier state and
    // is not marked used.
    if (r.i32() != 1) continue;
    if (p < KXO_MAX_PARTS) use[p] = true;
    for (int i = 0; i < 3; ++i) offset[i] = r.f32();
    r.str_into(part.file, sizeof part.file);
    part.parent = r.i32();
    part.value = r.i32();
    // One track per kept motion, each holding KXO_MAX_KEYS default keys, so the sampler can index
    // any key below the cap.
    part.tracks.assign(size_t(std::clamp(motions, 0, KXO_MAX_MOTIONS)), std::vector<KXO_KEY>(KXO_MAX_KEYS));
    for (int32_t m = 0; m < motions && r.ok(); ++m) {
      const int32_t k = fileKeys[size_t(m)];
      // Each key is nine floats (36 bytes). A negative count, or one larger than the remaining
      // bytes allow, fails the read instead of looping over a truncated file.
      if (k < 0 || size_t(k) > r.remaining() / 36) {
        r.fail();
        break;
      }
      for (int32_t i = 0; i < k; ++i) {
        KXO_KEY key;
        for (float& v : key.translation) v = r.f32();
        for (float& v : key.rotation) v = r.f32();
        for (float& v : key.scale) v = r.f32();
        if (m < KXO_MAX_MOTIONS && i < KXO_MAX_KEYS) part.tracks[size_t(m)][size_t(i)] = key;
      }
    }
  }
  if (!r.ok()) return {ReadStatus::Damaged, version};
  // Parents outside the object, or chains that never reach part 0, hang
  // from part 0.
  for (int p = 1; p < KXO_MAX_PARTS; ++p) {
    int q = o->parts[p].parent, steps = 0;
    while (q > 0 && q < o->partCount && q != p && steps < KXO_MAX_PARTS) {
      q = o->parts[q].parent;
      ++steps;
    }
    if (q != 0) o->parts[p].parent = 0;
  }
  o->parts[0].parent = 0;
  // Every motion is clamped, including motions the file didn't touch, so later code can index
  // keyFrames by keyCount.
  for (int m = 0; m < KXO_MAX_MOTIONS; ++m) o->motions[m].keyCount = std::clamp(o->motions[m].keyCount, 0, KXO_MAX_KEYS);
  // The stored version is the current one. The returned version is the file's.
  o->version = KXO_VERSION;
  out = std::move(*o);
  std::copy(std::begin(use), std::end(use), std::begin(used));
  return {ReadStatus::Ok, version};
}

// Writes the layout KXO_Parse reads. An unused motion is only its flag. A part gets its body only
// when `used` is set, followed by one key per motion key.
std::vector<uint8_t> KXO_Serialize(const KXO_OBJECT& o, const bool (&used)[KXO_MAX_PARTS]) {
  BinaryWriter w;
  w.bytes("KXO", 3);
  w.i32(KXO_VERSION);
  // The clamp keeps the motion loops inside the table.
  const int motions = std::clamp(o.motionCount, 0, KXO_MAX_MOTIONS);
  w.i32(motions);
  for (int m = 0; m < motions; ++m) {
    const KXO_MOTION& mo = o.motions[m];
    w.i32(mo.use);
    if (mo.use != 1) continue;
    // strnlen bounds the name to its buffer, even when it has no terminator.
    w.str(std::string(mo.name, strnlen(mo.name, sizeof mo.name)));
    w.i32(mo.frameCount);
    w.i32(mo.keyCount);
    for (int i = 0; i < mo.keyCount; ++i) w.i32(mo.keyFrames[i]);
  }
  const int parts = std::clamp(o.partCount, 1, KXO_MAX_PARTS);
  w.i32(parts);
  for (int p = 1; p < parts; ++p) {
    w.i32(used[p] ? 1 : 0);
    if (!used[p]) continue;
    for (int i = 0; i < 3; ++i) w.f32(o.partOffset[p][i]);
    w.str(std::string(o.parts[p].file, strnlen(o.parts[p].file, sizeof o.parts[p].file)));
    w.i32(o.parts[p].parent);
    w.i32(o.parts[p].value);
    for (int m = 0; m < motions; ++m)
      for (int i = 0; i < o.motions[m].keyCount; ++i) {
        // A default key pads parts whose tracks are shorter, so the record still holds exactly
        // keyCount keys per motion and reads back aligned.
        static const KXO_KEY rest;
        const auto& tracks = o.parts[p].tracks;
        const KXO_KEY& k = size_t(m) < tracks.size() && size_t(i) < tracks[size_t(m)].size() ? tracks[size_t(m)][size_t(i)] : rest;
        for (float v : k.translation) w.f32(v);
        for (float v : k.rotation) w.f32(v);
        for (float v : k.scale) w.f32(v);
      }
  }
  return std::move(w.buffer());
}

}  // namespace KX_Lib

using namespace KX_Lib;

// Part models start as -1 (none) and both matrix tables as identity, so a slot that was never
// framed gives unmoved parts.
KxKXO::KxKXO() {
  for (int s = 0; s < KXO_MAX_OBJECTS; ++s)
    for (int p = 0; p < KXO_MAX_PARTS; ++p) {
      KxoPartModel[s][p] = -1;
      KxoRestMatrix[s][p] = kxm::Identity();
      KxoPartMatrix[s][p] = kxm::Identity();
    }
}

KxKXO::~KxKXO() = default;

KXO_OBJECT* KxKXO::KXO_Get(int slot) {
  if (slot < 0 || slot >= KXO_MAX_OBJECTS) return nullptr;
  return KxoObjects[slot].get();
}

// Creates the object if the slot is empty, so afterwards the slot always holds one. Resetting part
// 0 also resets motions, names and the clock. Textures are not released here.
void KxKXO::KXO_PartReset(int slot, int part) {
  if (slot < 0 || slot >= KXO_MAX_OBJECTS || part < 0 || part >= KXO_MAX_PARTS) return;
  if (!KxoObjects[slot]) KxoObjects[slot] = std::make_unique<KXO_OBJECT>();
  KXO_OBJECT& o = *KxoObjects[slot];
  o.parts[part].Reset(part == 0);
  o.partOffset[part][0] = o.partOffset[part][1] = o.partOffset[part][2] = 0;
  KxoPartInUse[slot][part] = false;
  KxoPartModel[slot][part] = -1;
  if (part == 0) o.ResetObject();
}

// Every part is reset before the file is opened. A failed open or read therefore still leaves the
// slot's parts reset.
bool KxKXO::KXO_Load(int slot, const char* path) {
  if (slot < 0 || slot >= KXO_MAX_OBJECTS) return false;
  for (int p = 0; p < KXO_MAX_PARTS; ++p) KXO_PartReset(slot, p);
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return false;
  bool used[KXO_MAX_PARTS] = {};
  if (!File_LoadReport(KXO_Parse(*KxoObjects[slot], used, bytes.data(), bytes.size()), "KXO", path, false))
    return false;
  KXO_OBJECT& o = *KxoObjects[slot];
  for (int p = 1; p < o.partCount; ++p)
    if (used[p]) {
      // The name is copied first because KXO_PartLoad writes the same buffer with snprintf, and
      // overlapping source and destination there is undefined.
      std::string file = o.parts[p].file;
      KXO_PartLoad(slot, p, file.c_str());
    }
  // Part 0's file field records the KXO path itself.
  std::snprintf(o.parts[0].file, sizeof o.parts[0].file, "%s", path);
  // Set only on success. AnimateAll and FrameAll skip slots without it.
  KxoInUse[slot] = true;
  return true;
}

bool KxKXO::KXO_Save(int slot, const char* path) {
  KXO_OBJECT* o = KXO_Get(slot);
  if (!o || !path || !*path) return false;
  // Each part's used flag is taken from KxoPartInUse.
  auto bytes = KXO_Serialize(*o, KxoPartInUse[slot]);
  return File_WriteAtomic(path, bytes.data(), bytes.size());
}

// Loads the part's model and records its handle and path. Every used texture of the model is then
// loaded from the model's folder, preferring the path field over the file field. Textures are
// appended to the slot's list, which KXO_Release frees. If no model comes back, the part's earlier
// handle and flags stay.
bool KxKXO::KXO_PartLoad(int slot, int part, const char* path) {
  if (slot < 0 || slot >= KXO_MAX_OBJECTS || part < 0 || part >= KXO_MAX_PARTS || !path) return false;
  if (!KxoObjects[slot]) KXO_PartReset(slot, 0);
  const int handle = KX.Model3_LoadWait(path);
  MODEL3* m = KX.Model3_Get(handle);
  if (!m) return false;
  KxoPartModel[slot][part] = handle;
  std::snprintf(KxoObjects[slot]->parts[part].file, sizeof KxoObjects[slot]->parts[part].file, "%s", path);
  for (int32_t t = 0; t < m->textureCount(); ++t) {
    const MODEL3_TEXTURE& tex = m->textures[size_t(t)];
    if (tex.use != 1) continue;
    char full[600];
    std::snprintf(full, sizeof full, "%s/%s", m->folder, tex.path[0] ? tex.path : tex.file);
    IDirect3DTexture9* texture = nullptr;
    D3DXIMAGE_INFO info{};
    KxModelTexture_LoadFile(&texture, full, &info);
    if (texture) KxoTextures[slot].push_back(texture);
  }
  KxoPartInUse[slot][part] = true;
  KX.ClockRestartRequest();
  return true;
}

// Only the in-use flag is cleared. The model handle and textures stay until KXO_Release.
void KxKXO::KXO_PartRelease(int slot, int part) {
  if (slot < 0 || slot >= KXO_MAX_OBJECTS || part < 0 || part >= KXO_MAX_PARTS) return;
  KxoPartInUse[slot][part] = false;
}

// Copies the offset, tracks and parent, but not value. Loads the model only when `from` is in use.
// Grows partCount so `to` is counted.
void KxKXO::KXO_PartCopy(int slot, int from, int to) {
  KXO_OBJECT* o = KXO_Get(slot);
  if (!o || from < 0 || to < 0 || from >= KXO_MAX_PARTS || to >= KXO_MAX_PARTS || from == to) return;
  std::copy(o->partOffset[from], o->partOffset[from] + 3, o->partOffset[to]);
  o->parts[to].tracks = o->parts[from].tracks;
  o->parts[to].parent = o->parts[from].parent;
  if (KxoPartInUse[slot][from]) {
    std::string file = o->parts[from].file;
    KXO_PartLoad(slot, to, file.c_str());
  }
  o->partCount = std::max(o->partCount, to + 1);
}

// Shifts later parts down by one and resets the freed last entry, then renumbers parents. For
// example, deleting 2 of 5 moves parts 3 and 4 to 2 and 3. A parent of 3 becomes 2, and a parent
// of 2 becomes 0. Part 0 cannot be deleted.
void KxKXO::KXO_PartDelete(int slot, int part) {
  KXO_OBJECT* o = KXO_Get(slot);
  if (!o || part < 1 || part >= KXO_MAX_PARTS || part >= o->partCount) return;
  for (int p = part + 1; p < o->partCount; ++p) {
    std::copy(o->partOffset[p], o->partOffset[p] + 3, o->partOffset[p - 1]);
    o->parts[p - 1] = o->parts[p];
    KxoPartInUse[slot][p - 1] = KxoPartInUse[slot][p];
    KxoPartModel[slot][p - 1] = KxoPartModel[slot][p];
  }
  const int last = o->partCount - 1;
  o->parts[last].Reset(false);
  KxoPartInUse[slot][last] = false;
  KxoPartModel[slot][last] = -1;
  o->partCount -= 1;
  for (int p = 1; p < o->partCount; ++p) {
    int& parent = o->parts[p].parent;
    if (parent == part) parent = 0;
    else if (parent > part) parent -= 1;
  }
}

// Frees the textures loaded for the slot's parts and drops the object. Model handles are only
// forgotten (-1).
void KxKXO::KXO_Release(int slot) {
  if (slot < 0 || slot >= KXO_MAX_OBJECTS) return;
  for (auto* t : KxoTextures[slot])
    if (t) t->Release();
  KxoTextures[slot].clear();
  KxoObjects[slot].reset();
  KxoInUse[slot] = false;
  for (int p = 0; p < KXO_MAX_PARTS; ++p) {
    KxoPartInUse[slot][p] = false;
    KxoPartModel[slot][p] = -1;
  }
}

void KxKXO::KXO_ReleaseAll() {
  for (int s = 0; s < KXO_MAX_OBJECTS; ++s) KXO_Release(s);
}

// With a motion outside the table, the key stays at 0 with fraction 0.
void KxKXO::KXO_KeyPosition(KXO_OBJECT* o) {
  o->keyIndex = 0;
  o->keyFraction = 0;
  if (o->motion < 0 || o->motion >= KXO_MAX_MOTIONS) return;
  const KXO_MOTION& mo = o->motions[o->motion];
  const int k = std::clamp(mo.keyCount, 0, KXO_MAX_KEYS);
  kxm::KeyFind(k, [&](int i) { return mo.keyFrames[i]; }, o->frame, mo.frameCount, o->keyIndex, o->keyFraction);
}

void KxKXO::KXO_AnimateAll() {
  for (int s = 0; s < KXO_MAX_OBJECTS; ++s) {
    KXO_OBJECT* o = KxoObjects[s].get();
    if (!KxoInUse[s] || !o) continue;
    // Passes in the key lookup and the current motion's length, which is 0 for a motion outside
    // the table.
    kxm::LoopingClockStep(
        *o, [&] { KXO_KeyPosition(o); },
        [&] { return o->motion >= 0 && o->motion < KXO_MAX_MOTIONS ? o->motions[o->motion].frameCount : 0; });
  }
}

// Builds two matrix sets per object: rest matrices from part offsets, and posed matrices from
// sampled keys. Each set is chained through parents.
void KxKXO::KXO_FrameAll() {
  for (int s = 0; s < KXO_MAX_OBJECTS; ++s) {
    KXO_OBJECT* o = KxoObjects[s].get();
    if (!KxoInUse[s] || !o) continue;
    const int parts = std::clamp(o->partCount, 1, KXO_MAX_PARTS);
    for (int j = 0; j < parts; ++j) {
      const float* t = o->partOffset[j];
      KxoRestMatrix[s][j] = j == 0 ? kxm::Identity() : kxm::Translation(t[0], t[1], t[2]);
    }
    // Parents are applied in index order, so a parent's matrix is complete before its children use
    // it. A parent with a higher index than its child is never combined.
    for (int j = 0; j < parts; ++j)
      for (int i = j + 1; i < parts; ++i)
        if (o->parts[i].parent == j) KxoRestMatrix[s][i] = kxm::Mul(KxoRestMatrix[s][i], KxoRestMatrix[s][j]);

    KXO_KeyPosition(o);
    const bool motionOk = o->motion >= 0 && o->motion < KXO_MAX_MOTIONS;
    const int keys = motionOk ? std::clamp(o->motions[o->motion].keyCount, 0, KXO_MAX_KEYS) : 0;
    for (int j = 0; j < parts; ++j) {
      KXO_PART& part = o->parts[j];
      // The root, a motion without keys, and a part without a track for this motion all stand at
      // rest.
      if (keys == 0 || j == 0 || size_t(o->motion) >= part.tracks.size()) {
        for (int i = 0; i < 3; ++i) {
          part.translation[i] = 0;
          part.rotation[i] = 0;
          part.scale[i] = 1;
        }
      } else {
        const auto& track = part.tracks[size_t(o->motion)];
        const int k = std::clamp(o->keyIndex, 0, keys - 1);
        // The four keys wrap around for looping. With keys = 4 and k = 0 they are 3, 0, 1, 2; with
        // k = 3 they are 2, 3, 0, 1; with one key all four are 0.
        const int prev = k == 0 ? keys - 1 : k - 1;
        const int next = k + 1 < keys ? k + 1 : 0;
        const int next2 = next + 1 < keys ? next + 1 : 0;
        const KXO_KEY &a = track[size_t(prev)], &b = track[size_t(k)], &c = track[size_t(next)],
                      &d = track[size_t(next2)];
        const float t = o->keyFraction;
        for (int i = 0; i < 3; ++i) {
          part.translation[i] = kxm::CatmullRom(a.translation[i], b.translation[i], c.translation[i], d.translation[i], t);
          part.rotation[i] = kxm::CatmullRom(a.rotation[i], b.rotation[i], c.rotation[i], d.rotation[i], t);
          part.scale[i] = kxm::CatmullRom(a.scale[i], b.scale[i], c.scale[i], d.scale[i], t);
        }
      }
      // Scale is applied first, then rotation[1] about X, rotation[0] about Y and the negated
      // rotation[2] about Z (degrees converted to radians), then translation.
      D3DMATRIX m = kxm::Scaling(part.scale[0], part.scale[1], part.scale[2]);
      m = kxm::Mul(m, kxm::RotationX(kxm::Radians(part.rotation[1])));
      m = kxm::Mul(m, kxm::RotationY(kxm::Radians(part.rotation[0])));
      m = kxm::Mul(m, kxm::RotationZ(kxm::Radians(-part.rotation[2])));
      KxoPartMatrix[s][j] = kxm::Mul(m, kxm::Translation(part.translation[0], part.translation[1], part.translation[2]));
    }
    // Posed matrices are chained the same way as the rest matrices.
    for (int j = 0; j < parts; ++j)
      for (int i = j + 1; i < parts; ++i)
        if (o->parts[i].parent == j) KxoPartMatrix[s][i] = kxm::Mul(KxoPartMatrix[s][i], KxoPartMatrix[s][j]);
  }
}
