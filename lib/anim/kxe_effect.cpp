// KXE effects: the effect table, loading and saving, instances and their
// clock, key cursors and interpolation, the 3D objects of object and model
// layers, and drawing of image and Obj2 layers. Particles are in
// particle.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "anim/kxe.h"
#include "diag/resolve.h"
#include "kx.h"
#include "model/model_math.h"

using namespace KX_Lib;

namespace {

// Copies at most cap-1 bytes and always terminates, so cap must be at least 1; a null source gives
// an empty string, and a 300-byte name into a 256-byte field keeps its first 255 bytes.
void CopyText(char* dst, size_t cap, const char* src) {
  size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

// "folder\file", or the file alone when there is no folder (a leading
// separator would name the root).
std::string JoinPath(const char* folder, const char* file) {
  // An empty or null folder yields the file alone; otherwise "fx" and "a.kxe" give "fx\a.kxe", and
  // a null file leaves just the folder and separator.
  if (!folder || !*folder) return file ? file : "";
  return std::string(folder) + "\\" + (file ? file : "");
}

// Catmull-Rom through four key values at position s in [0,1] between p1 and p2; a non-finite
// result falls back to p1, the current key's value, or to 0 when that is not finite either.
float Spline(float p0, float p1, float p2, float p3, float s) {
  float v = kxm::CatmullRom(p0, p1, p2, p3, s);
  // Keys come from files: a NaN or infinity must not reach a pose or an
  // integer conversion.
  if (std::isfinite(v)) return v;
  return std::isfinite(p1) ? p1 : 0.0f;
}

// The usable key count: a file's keyCount of 40 gives 16 and a negative one gives 0, so every
// keys[] index below it stays inside the fixed 16-entry array.
int KeyCountOf(const KXE_LAYER& l) { return std::clamp(l.keyCount, 0, int32_t(KXE_KEY_MAX)); }

}  // namespace

// ---------------------------------------------------------------- table

KXE_EFFECT* KxEffect::Effect_Get(int handle) {
  // A released slot reads as no effect, so instances and callers holding its handle see nullptr
  // rather than the empty record left in it.
  if (handle < 0 || size_t(handle) >= Effects.size() || !Effects[size_t(handle)].inUse) return nullptr;
  return &Effects[size_t(handle)];
}

void KxEffect::Effect_Reset(KXE_EFFECT* e) {
  if (!e) return;
  *e = KXE_EFFECT{};
}

// Reuses the lowest free slot, reset to defaults, so handles stay small and stable; only when
// every slot is taken does the table grow by one.
int KxEffect::Effect_SlotNew() {
  for (size_t i = 0; i < Effects.size(); ++i)
    if (!Effects[i].inUse) {
      Effect_Reset(&Effects[i]);
      Effects[i].inUse = 1;
      return int(i);
    }
  Effects.emplace_back();
  Effects.back().inUse = 1;
  return int(Effects.size() - 1);
}

// The new layer has default values: one key at frame 0, image type.
int KxEffect::Effect_LayerAdd(KXE_EFFECT* e) {
  if (!e) return -1;
  e->layers.emplace_back();
  return int(e->layers.size() - 1);
}

void KxEffect::Effect_LayerDelete(KXE_EFFECT* e, int layer) {
  // The effect must be a slot of this table: its handle is found by pointer difference from
  // Effects.data().
  if (!e || layer < 0 || size_t(layer) >= e->layers.size()) return;
  e->layers.erase(e->layers.begin() + layer);
  // The instances of this effect lose the same state, so every later layer
  // keeps its own.
  int handle = int(e - Effects.data());
  for (EFFECT_INSTANCE& inst : EffectInstances)
    if (inst.effect == handle && size_t(layer) < inst.states.size()) {
      if (inst.states[size_t(layer)].object >= 0) KX.Chara_Delete(inst.states[size_t(layer)].object);
      inst.states.erase(inst.states.begin() + layer);
    }
  // Particles keep a layer index, which after the erase would name the following layer; all of
  // them are dropped, not only this effect's.
  Particle_Clear();
}

// Example: length 60 and first key at frame 10: frame 25 gives 15, frame 5 gives -1, frame 60
// gives -2. The subtraction is done in 64 bits so extreme key frames cannot overflow.
int KxEffect::Effect_FrameMapEntry(const KXE_EFFECT& e, int layer, int frame) const {
  if (layer < 0 || size_t(layer) >= e.layers.size()) return -2;
  const KXE_LAYER& l = e.layers[size_t(layer)];
  if (KeyCountOf(l) < 1 || frame < 0 || frame >= e.length) return -2;
  int64_t local = int64_t(frame) - l.keys[0].frame;
  return local < 0 ? -1 : int(local);
}

int KxEffect::Effect_Load(const char* folder, const char* fileName) {
  // The slot is taken only after the name passes File_LoadName, so a rejected name costs no slot.
  if (!File_LoadName(fileName)) return -1;
  if (!folder) folder = "";
  EffectReadDropped.clear();
  // Taking the slot may reallocate Effects; all later accesses go through the index, never a held
  // reference.
  const int handle = Effect_SlotNew();
  // A load that fails gives its slot back: nothing of the file reached it.
  auto giveBack = [&] {
    Effects[size_t(handle)].inUse = 0;
    return -1;
  };
  {
    KXE_EFFECT& e = Effects[size_t(handle)];
    CopyText(e.folder, sizeof e.folder, folder);
    CopyText(e.fileName, sizeof e.fileName, fileName);
    CopyText(e.path, sizeof e.path, JoinPath(e.folder, e.fileName).c_str());
  }
  char path[512];
  // A local copy of the path, because later loads may move the table and the slot's own buffer
  // with it.
  CopyText(path, sizeof path, Effects[size_t(handle)].path);

  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return giveBack();
  KX.ClockRestartRequest();

  // Read into a record of its own: the slot gets nothing from a bad file.
  KXE_EFFECT read;
  if (!File_LoadReport(KXE_Read(bytes.data(), bytes.size(), read, &EffectReadDropped), "KXE", path))
    return giveBack();
  // The folder, name and path set on the slot are carried into the record that will replace it,
  // since KXE_Read starts the record fresh.
  std::memcpy(read.folder, Effects[size_t(handle)].folder, sizeof read.folder);
  std::memcpy(read.fileName, Effects[size_t(handle)].fileName, sizeof read.fileName);
  std::memcpy(read.path, path, sizeof read.path);
  read.inUse = 1;

  // Asset handles from the file are ignored; each one is loaded again relative to the effect's
  // folder, and an empty file name leaves -1.
  for (KXE_ASSET& a : read.images) {
    a.handle = -1;
    if (a.file[0]) a.handle = KX.Image_Load(JoinPath(read.folder, a.file).c_str());
  }
  for (KXE_ASSET& a : read.models) {
    a.handle = -1;
    if (!a.file[0]) continue;
    a.handle = KX.Model3_LoadWait(read.folder, a.file);
    // Each model the effect holds counts as one user, matched by Model_UseRelease in
    // Effect_Release.
    if (a.handle >= 0) Model_UseAdd(a.handle);
  }
  // Loading pumps window messages, so the table is looked up again.
  Effects[size_t(handle)] = std::move(read);
  KX.ClockRestartRequest();
  return handle;
}

bool KxEffect::Effect_Save(KXE_EFFECT* e, const char* folder, const char* fileName) {
  // The effect takes the new folder, name, path and version before writing, so it records the new
  // location even when the write fails.
  if (!e || !fileName || !*fileName) return false;
  if (!folder) folder = "";
  CopyText(e->folder, sizeof e->folder, folder);
  CopyText(e->fileName, sizeof e->fileName, fileName);
  CopyText(e->path, sizeof e->path, JoinPath(e->folder, e->fileName).c_str());
  e->version = EffectVersion;
  std::vector<uint8_t> bytes = KXE_Write(*e, e->version);
  // Written beside the target and renamed over it: a failed save keeps the
  // file that was there.
  return File_WriteAtomic(e->path, bytes.data(), bytes.size());
}

void KxEffect::Effect_Release(int handle) {
  // Only a slot in use is released; releasing twice is a no-op.
  KXE_EFFECT* e = Effect_Get(handle);
  if (!e) return;
  // Instances of the effect stop drawing it (the slot may soon hold
  // another effect) and its particles go.
  for (EFFECT_INSTANCE& inst : EffectInstances)
    if (inst.effect == handle) InstanceDetach(inst);
  // Particles belong to instances, which stay in the list; only those spawned from this effect are
  // removed, by their effect field.
  std::erase_if(Particles, [handle](const PARTICLE& p) { return p.effect == handle; });
  // The pointer is taken again from the table before the models are let go and the slot is reset.
  e = &Effects[size_t(handle)];
  for (KXE_ASSET& a : e->models)
    if (a.handle >= 0) Model_UseRelease(a.handle);
  Effect_Reset(e);
}

void KxEffect::Effect_ReleaseAll() {
  // Slots not in use return early inside Effect_Release, so each model use is given back once
  // before the table is emptied.
  for (size_t i = 0; i < Effects.size(); ++i) Effect_Release(int(i));
  Effects.clear();
}

void KxEffect::Model_UseAdd(int model) {
  // Counts users per model handle: two effects loading handle 7 give one entry with count 2.
  for (auto& [h, n] : modelUses_)
    if (h == model) {
      ++n;
      return;
    }
  modelUses_.emplace_back(model, 1);
}

// Example: count 2 drops to 1 and returns; the next call erases the entry and releases the model.
// A handle with no entry is released at once.
void KxEffect::Model_UseRelease(int model) {
  for (size_t i = 0; i < modelUses_.size(); ++i)
    if (modelUses_[i].first == model) {
      if (--modelUses_[i].second > 0) return;
      modelUses_.erase(modelUses_.begin() + std::ptrdiff_t(i));
      break;
    }
  KX.Model3_Release(model);
}

// ---------------------------------------------------------------- instances

EFFECT_INSTANCE* KxEffect::Effect_InstanceGet(int handle) {
  if (handle < 0 || size_t(handle) >= EffectInstances.size()) return nullptr;
  return &EffectInstances[size_t(handle)];
}

namespace {

// The 3D object of an object or model layer: the layer takes the model of
// its first key's entry. A layer without keys or without a loaded model
// never shows its object, so it gets none: a file of empty model layers
// costs no objects.
int LayerObjectCreate(KXE_EFFECT& e, KXE_LAYER& l, int sceneFlag) {
  // The layer's objectHandle follows the first key's model entry when that index is in range;
  // otherwise it keeps its earlier value.
  int m = l.keys[0].model;
  if (m >= 0 && size_t(m) < e.models.size()) l.objectHandle = e.models[size_t(m)].handle;
  if (KeyCountOf(l) < 1 || l.objectHandle < 0) return -1;
  int obj = KX.Chara_Create();
  if (CHARA_OBJECT* c = KX.Chara_Get(obj)) {
    c->sceneFlag = sceneFlag;
    c->drawAnimate = 1;
    c->model = l.objectHandle;
    // Shown only once a transform has placed it on a visible key.
    c->enabled = 0;
  }
  return obj;
}

bool HasObject(const KXE_LAYER& l) { return l.type == KXE_LAYER_OBJECT || l.type == KXE_LAYER_MODEL; }

}  // namespace

// An invalid effect handle still creates an instance, with effect -1 and no states; every loop
// over instances skips it.
int KxEffect::Effect_InstanceCreate(int effect, int is3D) {
  EFFECT_INSTANCE inst;
  inst.is3D = is3D;
  if (KXE_EFFECT* e = Effect_Get(effect)) {
    inst.effect = effect;
    inst.states.resize(e->layers.size());
    for (size_t i = 0; i < e->layers.size(); ++i)
      if (HasObject(e->layers[i])) inst.states[i].object = LayerObjectCreate(*e, e->layers[i], 0);
  }
  // The handle is the new index, valid until an earlier instance is deleted.
  EffectInstances.push_back(std::move(inst));
  return int(EffectInstances.size() - 1);
}

void KxEffect::Effect_InstanceBind(int handle) {
  EFFECT_INSTANCE* inst = Effect_InstanceGet(handle);
  if (!inst) return;
  KXE_EFFECT* e = Effect_Get(inst->effect);
  if (!e) return;
  // States past the new layer count are about to be cut off by the resize; their objects are
  // deleted first so none are left behind.
  for (size_t i = e->layers.size(); i < inst->states.size(); ++i)
    if (inst->states[i].object >= 0) KX.Chara_Delete(inst->states[i].object);
  inst->states.resize(e->layers.size());
  for (size_t i = 0; i < e->layers.size(); ++i) {
    LAYER_STATE& s = inst->states[i];
    // A layer that is no longer an object or model layer loses its object; one that became such a
    // layer and has none gets one.
    if (!HasObject(e->layers[i])) {
      if (s.object >= 0) KX.Chara_Delete(s.object);
      s.object = -1;
    } else if (s.object < 0) {
      s.object = LayerObjectCreate(*e, e->layers[i], 1);
    }
  }
  // Rebinding restarts the instance from frame 0 with no carried fraction.
  inst->frame = 0;
  inst->frameAccumulator = 0;
}

// Keeps the instance in the list, so later handles and holders stay valid; with effect -1 it is
// skipped by advancing and drawing.
void KxEffect::InstanceDetach(EFFECT_INSTANCE& inst) {
  for (LAYER_STATE& s : inst.states)
    if (s.object >= 0) KX.Chara_Delete(s.object);
  inst.states.clear();
  inst.effect = -1;
}

void KxEffect::Effect_InstanceDelete(int h) {
  EFFECT_INSTANCE* inst = Effect_InstanceGet(h);
  if (!inst) return;
  for (LAYER_STATE& s : inst->states)
    if (s.object >= 0) KX.Chara_Delete(s.object);
  // The instance's own particles go with it; those of later instances
  // follow their instance down one place.
  std::erase_if(Particles, [h](const PARTICLE& p) { return p.instance == h; });
  // Example: deleting instance 2 removes its particles, and those of instance 3 become 2, matching
  // the shift of the list below.
  for (PARTICLE& p : Particles)
    if (p.instance > h) --p.instance;
  EffectInstances.erase(EffectInstances.begin() + h);
  // Holders run after the erase, so each can map its held handle: equal to h becomes -1, above h
  // drops by one.
  for (size_t i = 0; i < holders_.size(); ++i) {
    // A fix-up may add or remove holders; copy before the call.
    auto fixup = holders_[i].fixup;
    if (fixup) fixup(h);
  }
}

// Deleting index 0 repeatedly lets each deletion run its holder fix-ups in turn.
void KxEffect::Effect_InstanceDeleteAll() {
  while (!EffectInstances.empty()) Effect_InstanceDelete(0);
}

// Ids start at 1 and only increase, so a removed holder's id is never handed out again.
int KxEffect::Effect_InstanceHolderAdd(std::function<void(int)> fixup) {
  holders_.push_back({nextHolderId_, std::move(fixup)});
  return nextHolderId_++;
}

void KxEffect::Effect_InstanceHolderRemove(int id) {
  std::erase_if(holders_, [id](const Holder& h) { return h.id == id; });
}

// Each setter returns false for a handle outside the list and otherwise writes the three values
// directly.
bool KxEffect::Effect_InstancePosSet(int h, float x, float y, float z) {
  EFFECT_INSTANCE* inst = Effect_InstanceGet(h);
  if (!inst) return false;
  inst->position[0] = x;
  inst->position[1] = y;
  inst->position[2] = z;
  return true;
}

bool KxEffect::Effect_InstanceAnglesSet(int h, float x, float y, float z) {
  EFFECT_INSTANCE* inst = Effect_InstanceGet(h);
  if (!inst) return false;
  inst->rotation[0] = x;
  inst->rotation[1] = y;
  inst->rotation[2] = z;
  return true;
}

bool KxEffect::Effect_InstanceScaleSet(int h, float x, float y, float z) {
  EFFECT_INSTANCE* inst = Effect_InstanceGet(h);
  if (!inst) return false;
  inst->scale[0] = x;
  inst->scale[1] = y;
  inst->scale[2] = z;
  return true;
}

bool KxEffect::Effect_InstanceFrameSet(int h, int frame) {
  EFFECT_INSTANCE* inst = Effect_InstanceGet(h);
  if (!inst) return false;
  // The fraction is cleared so the next advance counts whole steps from this frame.
  inst->frame = frame;
  inst->frameAccumulator = 0;
  return true;
}

void KxEffect::Effect_InstanceAdvanceAll(float step) {
  // Only positive finite steps advance: NaN fails the comparison, and zero or negative steps leave
  // every instance where it is.
  if (!(step > 0.0f) || !std::isfinite(step)) return;
  size_t i = 0;
  while (i < EffectInstances.size()) {
    EFFECT_INSTANCE& inst = EffectInstances[i];
    const KXE_EFFECT* e = Effect_Get(inst.effect);
    if (!e) {
      ++i;
      continue;
    }
    // Whole frames are taken from the accumulator and the fraction is kept: an accumulator of 0.8
    // plus a step of 0.4 advances one frame and keeps 0.2.
    inst.frameAccumulator += step;
    float whole = std::floor(inst.frameAccumulator);
    inst.frameAccumulator -= whole;
    // The advance is capped at 1e9 frames so the float-to-integer conversion stays in range.
    int64_t frame = int64_t(inst.frame) + int64_t(std::min(whole, 1e9f));
    if (frame >= e->length) {
      // Looping wraps by the length: length 60, frame 59, a step of 2 gives 61, then frame 1.
      if (e->loop) {
        frame = e->length > 0 ? frame % e->length : 0;
      } else {
        const int h = int(i);
        // A finished non-looping instance stays at its end frame while any of its particles
        // remain; it is deleted on the first update after they are gone.
        bool held = std::any_of(Particles.begin(), Particles.end(), [h](const PARTICLE& p) { return p.instance == h; });
        if (!held) {
          Effect_InstanceDelete(h);
          // The deletion moved the next instance into index i, so i is not advanced.
          continue;
        }
      }
    }
    // Frames keep growing past the end while particles hold the instance, so the value is capped
    // at INT32_MAX.
    inst.frame = int32_t(std::min<int64_t>(frame, INT32_MAX));
    ++i;
  }
}

// ---------------------------------------------------------------- keys

bool KxEffect::LayerActive(const KXE_EFFECT& e, const EFFECT_INSTANCE& inst, int layer) const {
  return Effect_FrameMapEntry(e, layer, inst.frame) >= 0;
}

void KxEffect::Effect_KeyCursor(EFFECT_INSTANCE& inst) {
  const KXE_EFFECT* e = Effect_Get(inst.effect);
  if (!e) return;
  // States are only grown here, so an instance bound before layers were added still has one state
  // per layer.
  if (inst.states.size() < e->layers.size()) inst.states.resize(e->layers.size());
  const int64_t f = inst.frame;
  for (size_t li = 0; li < e->layers.size(); ++li) {
    const KXE_LAYER& l = e->layers[li];
    LAYER_STATE& s = inst.states[li];
    const int k = KeyCountOf(l);
    s.keyPosition = 0;
    if (k < 1) {
      s.currentKey = s.nextKey = 0;
      continue;
    }
    // Defaults to the last key for both, which covers frames at or past the last key and frames
    // before the first one.
    int c = k - 1, n = k - 1;
    // Example: keys at 0, 10 and 20 and frame 15 give current 1, next 2 and position 0.5; frame 25
    // keeps 2 and 2, whose span of 0 leaves the position at 0.
    for (int i = 0; i + 1 < k; ++i)
      if (l.keys[size_t(i)].frame <= f && f < l.keys[size_t(i + 1)].frame) {
        c = i;
        n = i + 1;
        break;
      }
    s.currentKey = c;
    s.nextKey = n;
    int64_t span = int64_t(l.keys[size_t(n)].frame) - l.keys[size_t(c)].frame;
    if (span != 0) s.keyPosition = float(f - l.keys[size_t(c)].frame) / float(span);
  }
}

void KxEffect::Effect_LayerInterpolate(EFFECT_INSTANCE& inst, int layer) {
  const KXE_EFFECT* e = Effect_Get(inst.effect);
  if (!e || layer < 0 || size_t(layer) >= e->layers.size() || size_t(layer) >= inst.states.size()) return;
  const KXE_LAYER& l = e->layers[size_t(layer)];
  LAYER_STATE& st = inst.states[size_t(layer)];
  const int k = KeyCountOf(l);
  if (k < 1) return;
  const int c = std::clamp(st.currentKey, 0, k - 1);
  // Neighbouring keys clamp at both ends: with 3 keys and current 2, the four used are 1, 2, 2, 2.
  const int p = std::max(c - 1, 0), n = std::min(c + 1, k - 1), a = std::min(n + 1, k - 1);
  const KXE_KEY &K0 = l.keys[size_t(p)], &K1 = l.keys[size_t(c)], &K2 = l.keys[size_t(n)], &K3 = l.keys[size_t(a)];
  const float s = std::isfinite(st.keyPosition) ? st.keyPosition : 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float o = l.origin[i];
    // The layer's origin is added to each key position before the spline, so it shifts the whole
    // path.
    st.position[i] = Spline(o + K0.position[i], o + K1.position[i], o + K2.position[i], o + K3.position[i], s);
    st.rotation[i] = Spline(K0.rotation[i], K1.rotation[i], K2.rotation[i], K3.rotation[i], s);
    st.scale[i] = Spline(K0.scale[i], K1.scale[i], K2.scale[i], K3.scale[i], s);
  }
  float* colour[4] = {&st.red, &st.green, &st.blue, &st.alpha};
  // Colours are clamped to 0-255 because the spline can overshoot between keys.
  for (int i = 0; i < 4; ++i)
    *colour[i] = std::clamp(Spline(K0.color[i], K1.color[i], K2.color[i], K3.color[i], s), 0.0f, 255.0f);
}

// ---------------------------------------------------------------- 3D objects

void KxEffect::Effect_TransformAll() {
  for (EFFECT_INSTANCE& inst : EffectInstances) {
    KXE_EFFECT* e = Effect_Get(inst.effect);
    if (!e) continue;
    // The cursors are set from the instance's current frame before any layer is read.
    Effect_KeyCursor(inst);
    for (size_t li = 0; li < e->layers.size(); ++li) {
      const KXE_LAYER& l = e->layers[li];
      if (!HasObject(l)) continue;
      LAYER_STATE& st = inst.states[li];
      MODEL3* m = KX.Model3_Get(l.objectHandle);
      CHARA_OBJECT* c = KX.Chara_Get(st.object);
      // A character slot no longer in use is treated as missing, so nothing is written into it.
      if (c && !c->inUse) c = nullptr;
      // A model layer's model is hidden first on every pass and shown again only below, on an
      // active visible key.
      if (l.type == KXE_LAYER_MODEL && m) m->drawFlag = 0;
      const int k = KeyCountOf(l);
      bool shown = false;
      if (k >= 1 && LayerActive(*e, inst, int(li))) {
        const KXE_KEY& key = l.keys[size_t(std::clamp(st.currentKey, 0, k - 1))];
        if (key.visible) {
          Effect_LayerInterpolate(inst, int(li));
          if (m && c) {
            shown = true;
            // The key's model entry picks the model when its index is in range; otherwise the
            // object keeps the model it has.
            const int entry =
                key.model >= 0 && size_t(key.model) < e->models.size() ? e->models[size_t(key.model)].handle : c->model;
            // Object layers add the instance position to the layer's own, and their model draws as
            // a billboard.
            if (l.type == KXE_LAYER_OBJECT) {
              for (int i = 0; i < 3; ++i) {
                c->position[i] = st.position[i] + inst.position[i];
                c->angles[i] = st.rotation[i];
                c->scale[i] = st.scale[i];
              }
              c->model = entry;
              m->billboard = 1;
            } else {
              m->drawFlag = 1;
              for (int i = 0; i < 3; ++i) {
                c->position[i] = st.position[i];
                c->angles[i] = st.rotation[i];
                c->scale[i] = st.scale[i];
              }
              c->color[0] = st.red;
              c->color[1] = st.green;
              c->color[2] = st.blue;
              c->color[3] = st.alpha;
              // Only the low 16 bits of the key's blend mode fit the material's field.
              for (MODEL3_MATERIAL& mat : m->materials) mat.blendMode = int16_t(key.blendMode & 0xffff);
              // The world matrix is built from the layer's own pose first, then multiplied by the
              // instance's scale, rotations about X by rotation[1], Y by rotation[0] and Z by the
              // negated rotation[2], and translation.
              KX.Chara_WorldBuild(st.object);
              if (CHARA_POSE* pose = KX.Chara_PoseGet(st.object)) {
                D3DMATRIX w = kxm::Scaling(inst.scale[0], inst.scale[1], inst.scale[2]);
                w = kxm::Mul(w, kxm::RotationX(kxm::Radians(inst.rotation[1])));
                w = kxm::Mul(w, kxm::RotationY(kxm::Radians(inst.rotation[0])));
                w = kxm::Mul(w, kxm::RotationZ(kxm::Radians(-inst.rotation[2])));
                w = kxm::Mul(w, kxm::Translation(inst.position[0], inst.position[1], inst.position[2]));
                pose->world = kxm::Mul(pose->world, w);
              }
              // After the pose holds the full transform, the object's position is set to the
              // instance position.
              for (int i = 0; i < 3; ++i) c->position[i] = inst.position[i];
              c->model = entry;
              m->billboard = key.billboard;
            }
          }
        }
      }
      // A layer before its first key or on a hidden key shows nothing.
      if (c) c->enabled = shown ? 1 : 0;
    }
  }
}

void KxEffect::Effect_Draw3D() {
  // The layers' 3D objects are drawn with every other object by the model
  // renderer; nothing is drawn here.
}

// ---------------------------------------------------------------- 2D drawing

void KxEffect::Effect_DrawAll() {
  for (size_t ii = 0; ii < EffectInstances.size(); ++ii) {
    EFFECT_INSTANCE& inst = EffectInstances[ii];
    KXE_EFFECT* e = Effect_Get(inst.effect);
    if (!e) continue;
    Effect_KeyCursor(inst);
    for (size_t li = 0; li < e->layers.size(); ++li) {
      const KXE_LAYER& l = e->layers[li];
      const int k = KeyCountOf(l);
      // Emitter layers are drawn as particles and object or model layers by the model renderer, so
      // only image and Obj2 layers with keys are drawn here.
      if (l.type == KXE_LAYER_EMITTER || HasObject(l) || k < 1) continue;
      LAYER_STATE& st = inst.states[li];
      const KXE_KEY& key = l.keys[size_t(std::clamp(st.currentKey, 0, k - 1))];
      if (!key.visible) continue;
      OBJ2_OBJECT* obj = l.type == KXE_LAYER_OBJ2 ? KX.Obj2_Get(l.objectHandle) : nullptr;
      // An Obj2 is hidden first, so before its layer's first key it stays hidden.
      if (obj) KX.Obj2_VisibleSet(obj, 0);
      const int local = Effect_FrameMapEntry(*e, int(li), inst.frame);
      if (local < 0) continue;
      Effect_LayerInterpolate(inst, int(li));
      const int r = int(st.red), g = int(st.green), b = int(st.blue), a = int(st.alpha);
      if (l.type == KXE_LAYER_IMAGE) {
        // A key's image index outside the effect's list, or an image that did not load, draws
        // nothing.
        if (key.image < 0 || size_t(key.image) >= e->images.size()) continue;
        const int image = e->images[size_t(key.image)].handle;
        if (image < 0) continue;
        const int x = Obj2_ToInt(inst.position[0] + st.position[0]);
        const int y = Obj2_ToInt(st.position[1] + inst.position[1]);
        KX.Draw_BlendSet(key.blendMode);
        KX.Image_DrawRotateScale(image, x, y, st.rotation[2], st.scale[0], st.scale[1], r, g, b, a);
        KX.Draw_BlendSet(0);
      } else if (l.type == KXE_LAYER_OBJ2 && obj) {
        // The Obj2 plays its own animation at the layer-local frame, counted from the layer's
        // first key.
        KX.Obj2_FrameSet(obj, local);
        KX.Obj2_KeyCursorsUpdate(obj);
        float x, y;
        if (inst.is3D) {
          float depth;
          KX.WorldToScreen(inst.position[0], inst.position[1], inst.position[2], &x, &y, &depth);
          // In 3D the layer's key position is not used: the projected world point plus the layer's
          // origin, less 32 on each axis, places the object.
          x += l.origin[0] - 32.0f;
          y += l.origin[1] - 32.0f;
        } else {
          x = inst.position[0] + st.position[0];
          y = st.position[1] + inst.position[1];
        }
        KX.Obj2_PositionSet(obj, Obj2_ToInt(x), Obj2_ToInt(y));
        KX.Obj2_Update(obj);
        KX.Obj2_VisibleSet(obj, 1);
        KX.Draw_BlendSet(key.blendMode);
        KX.Obj2_Draw(obj);
        KX.Draw_BlendSet(0);
        // It is hidden again after drawing, so it shows only through this call.
        KX.Obj2_VisibleSet(obj, 0);
      }
    }
  }
}
