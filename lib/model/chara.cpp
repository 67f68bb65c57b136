// Object instances and their motions: the instance table, placement, the
// motion clock with its loops, holds and chains, per-bone overrides,
// Catmull-Rom key sampling, bone matrices and the cross-fade.
#include "model/chara.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "kx.h"
#include "model/model_internal.h"

using namespace KX_Lib;

// Returns an instance to its defaults. The slot is left not in use, with no model, no parent, unit
// scale and identity quaternion. The render path is chosen from KX's toon flag at the time of the
// reset.
void CHARA_OBJECT::Reset() {
  sceneFlag = 0;
  drawAnimate = 0;
  inUse = 0;
  index = -1;
  model = -1;
  enabled = 1;
  value = 0;
  culled = 0;
  for (int i = 0; i < 3; ++i) {
    position[i] = 0;
    angles[i] = 0;
    scale[i] = 1;
  }
  quaternion[0] = quaternion[1] = quaternion[2] = 0;
  quaternion[3] = 1;
  for (float& c : color) c = 255;
  // The game-side work and value slots start at zero, while values2 starts at -1.
  std::fill(std::begin(work), std::end(work), 0);
  std::fill(std::begin(values), std::end(values), 0);
  values2[0] = values2[1] = -1;
  value16 = 0;
  parent = -1;
  parentBone = -1;
  // Each bone state goes back to its defaults, which clears bone overrides, key positions and
  // their clocks.
  for (auto& b : bones) b = BONE_STATE{};
  // The skinning arrays are emptied, and skinModel goes to -1 so they count as not seeded for any
  // model.
  skinPositions.clear();
  skinNormals.clear();
  faceNormals.clear();
  cornerNormals.clear();
  shadowPositions.clear();
  skinModel = -1;
  frame = 0;
  frameClock = 0;
  motion = 0;
  wrapped = 0;
  // While the toon texture is loaded, new instances take the fan-buffer path rather than the
  // welded one. Chara_RenderModeSet applies the same rule.
  renderMode = KX.ToonTextureLoaded ? RENDER_PATH_FAN_BUFFER : RENDER_PATH_WELDED;
  rebuild = 1;
}

// Identity matrices mean an unposed bone leaves geometry where it is. A fade whose source was
// never captured also blends from the rest geometry.
POSE_BONE::POSE_BONE() {
  matrix = kxm::Identity();
  rotationMatrix = kxm::Identity();
  fadeSource = kxm::Identity();
}

// One more bone and material entry than the model limits. Every bone accessor bounds-checks
// against bones.size(), so that extra entry is reachable. Slot pointers are dropped here, so
// Chara_Delete hands the buffers to the release hook first.
void CHARA_POSE::Reset() {
  bones.assign(MODEL3_MAX_BONES + 1, POSE_BONE{});
  slots.assign(MODEL3_MAX_MATERIALS + 1, RENDER_SLOT{});
  cleared = 0;
  index = -1;
  model = -1;
  useQuaternion = 0;
  world = kxm::Identity();
}

// ------------------------------------------------------------ table

int KxChara::Chara_Create() {
  // Linear search for the first slot whose inUse is 0. For a table of [used, free, used], this
  // returns 1.
  size_t i = 0;
  while (i < CharaObjects.size() && CharaObjects[i]->inUse) ++i;
  // No free slot: an object and a pose are appended together, so both vectors keep equal length
  // and index i names the same instance in each.
  if (i == CharaObjects.size()) {
    CharaObjects.push_back(std::make_unique<CHARA_OBJECT>());
    CharaPoses.push_back(std::make_unique<CHARA_POSE>());
  } else {
    // A reused slot is reset; a new one was already reset by its constructors.
    CharaObjects[i]->Reset();
    CharaPoses[i]->Reset();
  }
  CHARA_OBJECT* c = CharaObjects[i].get();
  c->inUse = 1;
  c->enabled = 1;
  c->index = int32_t(i);
  CharaPoses[i]->cleared = 1;
  return int(i);
}

// Chara_Get also returns freed slots, so the index only has to lie inside the table.
void KxChara::Chara_Delete(int index) {
  CHARA_OBJECT* c = Chara_Get(index);
  if (!c) return;
  // The drawing path's buffers and copies go with the instance: the slot's
  // next occupant starts from a cleared pose record.
  if (Chara_PathReleaseHook) Chara_PathReleaseHook(index);
  // The record stays in the table, which keeps every other instance's index valid. Chara_Create
  // can reuse this one.
  c->inUse = 0;
  CharaPoses[size_t(index)]->cleared = 0;
}

// The release hook runs for every slot, used or free, while the records still exist. Then both
// vectors are emptied, so the next Chara_Create returns 0.
void KxChara::Chara_DeleteAll() {
  for (size_t i = 0; i < CharaObjects.size(); ++i)
    if (Chara_PathReleaseHook) Chara_PathReleaseHook(int(i));
  CharaPoses.clear();
  CharaObjects.clear();
}

// Negative or past-the-end indices give nullptr.
CHARA_OBJECT* KxChara::Chara_Get(int index) {
  if (index < 0 || size_t(index) >= CharaObjects.size()) return nullptr;
  return CharaObjects[size_t(index)].get();
}

CHARA_POSE* KxChara::Chara_PoseGet(int index) {
  if (index < 0 || size_t(index) >= CharaPoses.size()) return nullptr;
  return CharaPoses[size_t(index)].get();
}

int KxChara::Chara_CountInUse() const {
  int n = 0;
  for (auto& c : CharaObjects)
    if (c->inUse) ++n;
  return n;
}

// The model is cleared before the lookup, so an unknown model index leaves the instance with none.
// The result is still true.
bool KxChara::Chara_ModelSet(CHARA_OBJECT* c, int model) {
  if (!c) return false;
  c->model = -1;
  if (KX.Model3_Get(model)) c->model = model;
  return true;
}

bool KxChara::Chara_PosSet(CHARA_OBJECT* c, float x, float y, float z) {
  if (!c) return false;
  c->position[0] = x;
  c->position[1] = y;
  c->position[2] = z;
  return true;
}

// Clearing useQuaternion makes Chara_WorldBuild build the world matrix from these angles.
bool KxChara::Chara_AnglesSet(CHARA_OBJECT* c, float x, float y, float z) {
  if (!c) return false;
  c->angles[0] = x;
  c->angles[1] = y;
  c->angles[2] = z;
  if (CHARA_POSE* p = Chara_PoseGet(c->index)) p->useQuaternion = 0;
  return true;
}

// Angles accumulate without wrapping, so 350 plus 20 is stored as 370.
bool KxChara::Chara_AnglesAdd(CHARA_OBJECT* c, float x, float y, float z) {
  if (!c) return false;
  c->angles[0] += x;
  c->angles[1] += y;
  c->angles[2] += z;
  if (CHARA_POSE* p = Chara_PoseGet(c->index)) p->useQuaternion = 0;
  return true;
}

// Stored as given; Chara_WorldBuild normalises a copy, so an unnormalised quaternion still gives a
// pure rotation.
bool KxChara::Chara_QuatSet(CHARA_OBJECT* c, float x, float y, float z, float w) {
  if (!c) return false;
  c->quaternion[0] = x;
  c->quaternion[1] = y;
  c->quaternion[2] = z;
  c->quaternion[3] = w;
  if (CHARA_POSE* p = Chara_PoseGet(c->index)) p->useQuaternion = 1;
  return true;
}

bool KxChara::Chara_ScaleSet(CHARA_OBJECT* c, float x, float y, float z) {
  if (!c) return false;
  c->scale[0] = x;
  c->scale[1] = y;
  c->scale[2] = z;
  return true;
}

// The mode is not range-checked. Setting rebuild makes Chara_PoseAll call the path build hook on
// its next pass.
bool KxChara::Chara_RenderModeSet(CHARA_OBJECT* c, int mode) {
  if (!c) return false;
  c->renderMode = (mode == RENDER_PATH_WELDED && ToonTextureLoaded) ? int(RENDER_PATH_FAN_BUFFER) : mode;
  c->rebuild = 1;
  return true;
}

// ------------------------------------------------------------ motions

bool KxChara::Chara_MotionSet(CHARA_OBJECT* c, int motion, float fadeSeconds) {
  if (!c) return false;
  MODEL3* m = KX.Model3_Get(c->model);
  if (!KX.Model3_IsReady(m)) return false;
  // Restarting the motion already playing is refused, and the frame is left where it is.
  if (motion < 0 || motion >= m->motionCount() || motion == c->motion) return false;
  CHARA_POSE* pose = Chara_PoseGet(c->index);
  if (pose) {
    const int bc = std::clamp(m->boneCount, 0, MODEL3_MAX_BONES);
    for (int i = 0; i < bc; ++i) {
      POSE_BONE& b = pose->bones[size_t(i)];
      // For a bone not already fading, the fade origin is the current motion and frame. Capture
      // asks Chara_PoseAll to copy the bone's on-screen matrix into fadeSource. A bone already
      // mid-fade keeps its fadeSource, which holds the last blended pose, so the new fade
      // continues from there.
      if (!b.fading) {
        b.fadeMotion = c->motion;
        b.fadeFrame = c->frame;
        b.fadeClock = c->frameClock;
        b.capture = 1;
      }
      // The previous fields take over the fade target that is being replaced.
      b.previousMotion = b.fadeMotion;
      b.previousFrame = b.fadeFrame;
      b.previousClock = b.fadeClock;
      b.fading = 1;
      b.fadeMotion = motion;
      b.fadeFrame = 0;
      b.fadeClock = 0;
      b.fadeFactor = 0;
      // Per clock-step increment of fadeFactor at 60 steps per second. For example, 0.5 seconds
      // gives 1/0.5/60 ≈ 0.0333, which is complete after 30 steps. Zero or negative seconds give
      // 1, full on the first step.
      b.fadeStep = fadeSeconds > 0 ? 1.0f / fadeSeconds / 60.0f : 1.0f;
    }
  }
  c->motion = motion;
  // Every bone override is dropped, so all bones follow the new motion.
  for (auto& b : c->bones) b.overrideOn = 0;
  // The frame restarts, but frameClock keeps its fraction.
  c->frame = 0;
  c->wrapped = 0;
  return true;
}

// The loop does not stop at a match, so the last motion with this name wins.
bool KxChara::Chara_MotionSetByName(CHARA_OBJECT* c, const char* name, float fadeSeconds) {
  if (!c || !name) return false;
  MODEL3* m = KX.Model3_Get(c->model);
  if (!m) return false;
  int found = -1;
  for (int i = 0; i < m->motionCount(); ++i)
    if (std::strcmp(m->motions[size_t(i)].name, name) == 0) found = i;
  if (found < 0) return false;
  return Chara_MotionSet(c, found, fadeSeconds);
}

namespace {

// Calls f on a bone and every bone below it. Each bone is visited once, so
// links that were damaged into a loop still end.
template <class F>
void ForSubtree(const MODEL3& m, int bone, F f) {
  // The start bone is visited even when it has no children.
  if (bone < 0 || bone >= MODEL3_MAX_BONES) return;
  std::bitset<MODEL3_MAX_BONES> seen;
  int stack[MODEL3_MAX_BONES * 2];
  int top = 0;
  f(bone);
  seen.set(size_t(bone));
  // Only the start bone's first child is pushed, not its next sibling, so the start's siblings
  // stay outside the subtree. Index 0 in a link means none, so the root is never reached as a
  // descendant.
  if (m.bones[size_t(bone)].firstChild > 0) stack[top++] = m.bones[size_t(bone)].firstChild;
  while (top > 0) {
    int b = stack[--top];
    if (b <= 0 || b >= MODEL3_MAX_BONES || seen.test(size_t(b))) continue;
    seen.set(size_t(b));
    f(b);
    const MODEL3_BONE& mb = m.bones[size_t(b)];
    // The sibling is pushed before the child, so the child pops first and each branch is walked
    // depth first. The pushes stop when the stack is full.
    if (mb.nextSibling > 0 && top < MODEL3_MAX_BONES * 2) stack[top++] = mb.nextSibling;
    if (mb.firstChild > 0 && top < MODEL3_MAX_BONES * 2) stack[top++] = mb.firstChild;
  }
}

// The last bone with a matching name wins; -1 when none matches.
int BoneByName(const MODEL3& m, const char* name) {
  int found = -1;
  for (int i = 0; i < std::clamp(m.boneCount, 0, MODEL3_MAX_BONES); ++i)
    if (std::strcmp(m.bones[size_t(i)].name, name) == 0) found = i;
  return found;
}

}  // namespace

void KxChara::Chara_BoneMotionSet(CHARA_OBJECT* c, int bone, int motion) {
  if (!c || bone < 0 || bone > 127) return;
  MODEL3* m = KX.Model3_Get(c->model);
  if (!m) return;
  ForSubtree(*m, bone, [&](int b) {
    BONE_STATE& s = c->bones[b];
    // A bone whose stored override motion already equals motion is left as it is, flag and frame
    // included. Other bones restart the motion at frame 0.
    if (s.overrideMotion != motion) {
      s.overrideOn = 1;
      s.overrideMotion = motion;
      s.overrideFrame = 0;
    }
  });
}

// Both names are resolved with last-match-wins. Nothing happens unless both are found.
void KxChara::Chara_BoneMotionSetByName(CHARA_OBJECT* c, const char* bone, const char* motion) {
  if (!c || !bone || !motion) return;
  MODEL3* m = KX.Model3_Get(c->model);
  if (!m) return;
  int b = BoneByName(*m, bone);
  int mo = -1;
  for (int i = 0; i < m->motionCount(); ++i)
    if (std::strcmp(m->motions[size_t(i)].name, motion) == 0) mo = i;
  if (b < 0 || mo < 0) return;
  Chara_BoneMotionSet(c, b, mo);
}

void KxChara::Chara_BoneFrameSet(CHARA_OBJECT* c, int bone, int frame) {
  if (!c || bone < 0 || bone > 127) return;
  MODEL3* m = KX.Model3_Get(c->model);
  if (!m) return;
  // Only the frame is written, and overrideOn is untouched. A negative frame is raised to 0 at the
  // next clock step.
  ForSubtree(*m, bone, [&](int b) { c->bones[b].overrideFrame = frame; });
}

void KxChara::Chara_BoneFrameSet(CHARA_OBJECT* c, const char* bone, int frame) {
  if (!c || !bone) return;
  MODEL3* m = KX.Model3_Get(c->model);
  if (!m) return;
  int b = BoneByName(*m, bone);
  if (b >= 0) Chara_BoneFrameSet(c, b, frame);
}

// ------------------------------------------------------------ clock

void KxChara::Chara_AnimateAll() {
  for (size_t i = 0; i < CharaObjects.size(); ++i) {
    CHARA_OBJECT* c = CharaObjects[i].get();
    if (!c->inUse) continue;
    MODEL3* m = KX.Model3_Get(c->model);
    if (!KX.Model3_IsReady(m)) continue;
    CHARA_POSE* pose = CharaPoses[i].get();
    // The clock gains exactly one per call, so with a zero remainder each call advances one frame.
    // A fractional remainder carries over.
    c->frameClock += 1.0f;
    while (c->frameClock >= 1.0f) {
      // The frame saturates at INT32_MAX rather than overflowing.
      if (c->frame < INT32_MAX) c->frame += 1;
      c->frameClock -= 1.0f;
      for (auto& b : pose->bones)
        if (b.fading) b.fadeFactor = std::min(b.fadeFactor + b.fadeStep, 1.0f);
      // The scroll offsets belong to the model, shared by its instances. Every in-use instance of
      // the model adds one step, 0.001 of the scroll speed.
      for (auto& mat : m->materials)
        if (mat.scrollOn == 1) {
          mat.offsetU += double(mat.scrollU) * 0.001;
          mat.offsetV += double(mat.scrollV) * 0.001;
        }
      if (c->frame < 0) c->frame = 0;
      if (c->motion >= 0 && c->motion < m->motionCount()) {
        const MODEL3_MOTION& mo = m->motions[size_t(c->motion)];
        if (c->frame >= mo.frameCount) {
          // No chain, or a chain to itself. A looping motion wraps: with frameCount 60, frame 60
          // becomes 0 and wrapped is set. Otherwise the frame holds at frameCount.
          if (mo.next == -1 || mo.next == c->motion) {
            // A motion chained to itself simply loops.
            if (mo.loop || mo.next == c->motion) {
              c->wrapped = 1;
              c->frame = 0;
            } else {
              c->frame = mo.frameCount;
            }
          } else if (!Chara_MotionSet(c, mo.next, 0.0f)) {
            c->frame = mo.frameCount;
          }
        }
      }
      // Key positions are refreshed after every step, so they match the frame just reached.
      Chara_KeyPositions(c, m);
    }
    // Override clocks run for every bone, even ones with overrideOn 0. They loop or hold on their
    // own motion's length, independently of the main motion.
    for (auto& b : c->bones) {
      b.overrideClock += 1.0f;
      while (b.overrideClock >= 1.0f) {
        if (b.overrideFrame < INT32_MAX) b.overrideFrame += 1;
        b.overrideClock -= 1.0f;
        if (b.overrideFrame < 0) b.overrideFrame = 0;
        if (b.overrideMotion >= 0 && b.overrideMotion < m->motionCount()) {
          const MODEL3_MOTION& mo = m->motions[size_t(b.overrideMotion)];
          if (b.overrideFrame >= mo.frameCount) b.overrideFrame = mo.loop ? 0 : mo.frameCount;
        }
      }
    }
  }
}


void KxChara::Chara_KeyPositions(CHARA_OBJECT* c, MODEL3* m) {
  // Every key position starts at key 0, fraction 0. A model without animation, or a bone with no
  // track, samples its first key.
  for (auto& b : c->bones) {
    b.key = 0;
    b.fraction = 0;
  }
  if (!m->animated) return;
  const int bc = std::clamp(m->boneCount, 0, MODEL3_MAX_BONES);
  for (int i = 0; i < bc; ++i) {
    BONE_STATE& s = c->bones[i];
    // An overridden bone reads its own motion and frame; every other bone reads the instance's.
    int motion = s.overrideOn ? s.overrideMotion : c->motion;
    int frame = s.overrideOn ? s.overrideFrame : c->frame;
    if (motion < 0 || motion >= m->motionCount()) continue;
    const auto& tracks = m->bones[size_t(i)].tracks;
    if (size_t(motion) >= tracks.size()) continue;
    const auto& track = tracks[size_t(motion)];
    // kxm::KeyFind writes the key index and fraction for this frame into the bone state, which
    // Chara_BoneSample reads.
    kxm::KeyFind(int(track.size()), [&](int k) { return track[size_t(k)].frame; }, frame,
            m->motions[size_t(motion)].frameCount, s.key, s.fraction);
  }
  // Material tracks follow only the main motion, never a bone override. Only as many are updated
  // as both the model's materials and the motion's tracks allow.
  if (c->motion >= 0 && c->motion < m->motionCount()) {
    MODEL3_MOTION& mo = m->motions[size_t(c->motion)];
    const size_t mc = std::min(size_t(m->materialCount()), mo.materialTracks.size());
    for (size_t j = 0; j < mc; ++j) {
      MATERIAL_TRACK& t = mo.materialTracks[j];
      kxm::KeyFind(int(t.keys.size()), [&](int k) { return t.keys[size_t(k)].frame; }, c->frame, mo.frameCount, t.key,
              t.fraction);
    }
  }
}

// The translation row of the bone's bind matrix, as set by Model3_BindPose; the origin for a null
// model or a bad bone.
D3DXVECTOR3 KxChara::Model3_BoneRestPos(const MODEL3* m, int bone) {
  if (!m || bone < 0 || bone >= MODEL3_MAX_BONES) return D3DXVECTOR3(0, 0, 0);
  const D3DMATRIX& b = m->bones[size_t(bone)].bindMatrix;
  return D3DXVECTOR3(b.m[3][0], b.m[3][1], b.m[3][2]);
}

void KxChara::Chara_BoneSample(CHARA_OBJECT* c, MODEL3* m, int bone) {
  BONE_STATE& s = c->bones[bone];
  int motion = s.overrideOn ? s.overrideMotion : c->motion;
  const std::vector<BONE_KEY>* track = nullptr;
  if (motion >= 0 && motion < m->motionCount() && size_t(motion) < m->bones[size_t(bone)].tracks.size())
    track = &m->bones[size_t(bone)].tracks[size_t(motion)];
  const int cnt = track ? int(track->size()) : 0;
  // With no keys the bone takes no offset, identity rotation and unit scale. Its translation field
  // is left as it was.
  if (cnt == 0) {
    s.global[0] = s.global[1] = s.global[2] = 0;
    s.rotation[0] = s.rotation[1] = s.rotation[2] = 0;
    s.rotation[3] = 1;
    s.scale[0] = s.scale[1] = s.scale[2] = 1;
    return;
  }
  const bool loop = m->motions[size_t(motion)].loop != 0;
  const int a = s.key;
  // A key index past the end wraps to 0 for a looping motion and clamps to the last key otherwise.
  // With 4 keys at key 3, the looping case samples keys 2,3,0,1 and the non-looping case samples
  // 2,3,3,3.
  auto wrap = [&](int i) { return i < cnt ? i : (loop ? 0 : cnt - 1); };
  // The key before the first is the first itself, not the last.
  const int prev = wrap(std::max(a - 1, 0));
  const int cur = wrap(a);
  const int next = wrap(a + 1);
  const int next2 = wrap(next + 1);
  const BONE_KEY& k0 = (*track)[size_t(prev)];
  const BONE_KEY& k1 = (*track)[size_t(cur)];
  const BONE_KEY& k2 = (*track)[size_t(next)];
  const BONE_KEY& k3 = (*track)[size_t(next2)];
  const float t = s.fraction;
  for (int i = 0; i < 3; ++i) {
    s.translation[i] = kxm::CatmullRom(k0.translation[i], k1.translation[i], k2.translation[i], k3.translation[i], t);
    s.scale[i] = kxm::CatmullRom(k0.scale[i], k1.scale[i], k2.scale[i], k3.scale[i], t);
  }
  // Quaternion components are interpolated one by one and then normalised, so the result is a unit
  // rotation but not a spherical interpolation.
  for (int i = 0; i < 4; ++i)
    s.rotation[i] = kxm::CatmullRom(k0.rotation[i], k1.rotation[i], k2.rotation[i], k3.rotation[i], t);
  kxm::QuatNormalize(s.rotation);
  // The bone's place: its rest offset from the parent turned by the parent's
  // rotation, from the parent's place, plus its own key. The root has no
  // parent to hang from (taking itself as parent would add its own last
  // place every frame).
  if (bone == 0) {
    for (int i = 0; i < 3; ++i) s.global[i] = s.translation[i];
    return;
  }
  const int parent = m->bones[size_t(bone)].parent;
  // A parent index outside the bone range falls back to the root.
  const int p = parent >= 0 && parent < MODEL3_MAX_BONES ? parent : 0;
  // The parent's state must already be sampled in this pass. Chara_PoseBuild samples in index
  // order, so this holds for parents with lower indices.
  const BONE_STATE& ps = c->bones[p];
  D3DXVECTOR3 rest = Model3_BoneRestPos(m, bone), prest = Model3_BoneRestPos(m, p);
  float offset[3] = {rest.x - prest.x, rest.y - prest.y, rest.z - prest.z}, turned[3];
  float pq[4] = {ps.rotation[0], ps.rotation[1], ps.rotation[2], ps.rotation[3]};
  kxm::QuatNormalize(pq);
  kxm::RotateByQuat(pq, offset, turned);
  // Example: a rest offset of (0,1,0) under a parent turned 90° about Z becomes (-1,0,0). The
  // parent's place and the bone's own key translation are then added.
  for (int i = 0; i < 3; ++i) s.global[i] = turned[i] + ps.global[i] + s.translation[i];
}

bool KxChara::Model3_BindPose(MODEL3* m) {
  if (!m) return false;
  const int bc = std::clamp(m->boneCount, 0, MODEL3_MAX_BONES);
  for (int i = 0; i < bc; ++i) {
    const float* t = m->bones[size_t(i)].restTranslation;
    // The root's bind matrix is identity whatever its rest translation. Every other bone starts
    // from its own rest offset.
    m->bones[size_t(i)].bindMatrix = i == 0 ? kxm::Identity() : kxm::Translation(t[0], t[1], t[2]);
  }
  // Parents are multiplied in ascending order, so a parent with a lower index is complete before
  // its children. For example, bone 1 at (0,2,0) with child bone 2 at (0,1,0) gives bone 2 a bind
  // translation of (0,3,0).
  for (int a = 0; a < bc; ++a)
    for (int i = a + 1; i < bc; ++i)
      if (m->bones[size_t(i)].parent == a)
        m->bones[size_t(i)].bindMatrix = kxm::Mul(m->bones[size_t(i)].bindMatrix, m->bones[size_t(a)].bindMatrix);
  return true;
}

void KxChara::Chara_PoseBuild(int index) {
  CHARA_OBJECT* c = Chara_Get(index);
  CHARA_POSE* pose = Chara_PoseGet(index);
  if (!c || !pose) return;
  MODEL3* m = KX.Model3_Get(c->model);
  if (!m || !m->animated) return;
  // Key positions are recomputed here so that bone overrides set since the last clock step are
  // already sampled.
  Chara_KeyPositions(c, m);
  const int bc = std::clamp(m->boneCount, 0, MODEL3_MAX_BONES);
  for (int i = 0; i < bc; ++i) {
    Chara_BoneSample(c, m, i);
    POSE_BONE& pb = pose->bones[size_t(i)];
    const BONE_STATE& s = c->bones[i];
    // The root's pose matrix is identity regardless of its keys. Its sampled place and rotation
    // still position its children through Chara_BoneSample.
    if (i == 0) {
      pb.matrix = kxm::Identity();
      pb.rotationMatrix = kxm::Identity();
      pb.rotation[0] = pb.rotation[1] = pb.rotation[2] = 0;
      pb.rotation[3] = 1;
    } else {
      // The global place already includes the parent chain, so the matrix is not multiplied by the
      // parent's. Only rotations are chained below.
      pb.matrix = kxm::SRT(s.scale, s.rotation, s.global);
      pb.rotationMatrix = kxm::RotationQuat(s.rotation);
      std::memcpy(pb.rotation, s.rotation, sizeof pb.rotation);
      kxm::QuatNormalize(pb.rotation);
    }
  }
  // Rotations accumulate down the tree: child then parent, as a matrix and as a normalised
  // quaternion. This works for parents with lower indices, as in Model3_BindPose.
  for (int a = 0; a < bc; ++a)
    for (int i = a + 1; i < bc; ++i)
      if (m->bones[size_t(i)].parent == a) {
        POSE_BONE& pi = pose->bones[size_t(i)];
        const POSE_BONE& pa = pose->bones[size_t(a)];
        pi.rotationMatrix = kxm::Mul(pi.rotationMatrix, pa.rotationMatrix);
        float q[4];
        kxm::QuatThen(pi.rotation, pa.rotation, q);
        kxm::QuatNormalize(q);
        std::memcpy(pi.rotation, q, sizeof q);
      }
}

void KxChara::Chara_WorldBuild(int index) {
  CHARA_OBJECT* c = Chara_Get(index);
  CHARA_POSE* pose = Chara_PoseGet(index);
  if (!c || !pose) return;
  // The quaternion path is taken after Chara_QuatSet, the angle path after Chara_AnglesSet or
  // Chara_AnglesAdd.
  if (pose->useQuaternion) {
    float q[4] = {c->quaternion[0], c->quaternion[1], c->quaternion[2], c->quaternion[3]};
    kxm::QuatNormalize(q);
    pose->world = kxm::SRT(c->scale, q, c->position);
  } else {
    // With row vectors, a point is scaled first, then turned about X by angles[1], about Y by
    // angles[0] and about Z by the negated angles[2], then moved.
    D3DMATRIX w = kxm::Scaling(c->scale[0], c->scale[1], c->scale[2]);
    w = kxm::Mul(w, kxm::RotationX(kxm::Radians(c->angles[1])));
    w = kxm::Mul(w, kxm::RotationY(kxm::Radians(c->angles[0])));
    w = kxm::Mul(w, kxm::RotationZ(kxm::Radians(-c->angles[2])));
    pose->world = kxm::Mul(w, kxm::Translation(c->position[0], c->position[1], c->position[2]));
  }
}

void KxChara::Chara_PoseAll() {
  // A lost device draws nothing this frame; poses wait with it.
  if (KX.pd3dDevice && KX.DeviceLost) return;
  // Bind poses are rebuilt every pass, before any instance samples, because Chara_BoneSample reads
  // rest places from them.
  const int models = KX.Model3_Count();
  for (int h = 0; h < models; ++h) {
    MODEL3* m = KX.Model3_Get(h);
    // Readiness first: a model still loading is not to be read at all.
    if (m && KX.Model3_IsReady(m) && m->animated) Model3_BindPose(m);
  }
  // World matrices are built for all instances first. Attached instances have theirs replaced in
  // the last loop.
  for (size_t i = 0; i < CharaObjects.size(); ++i)
    if (CharaObjects[i]->inUse) Chara_WorldBuild(int(i));
  for (size_t i = 0; i < CharaObjects.size(); ++i) {
    CHARA_OBJECT* c = CharaObjects[i].get();
    if (!c->inUse) continue;
    MODEL3* m = KX.Model3_Get(c->model);
    if (!KX.Model3_IsReady(m)) continue;
    CHARA_POSE* pose = CharaPoses[i].get();
    pose->index = int32_t(i);
    pose->model = c->model;
    // The path build hook runs on every pass while rebuild is set.
    if (c->rebuild && Chara_PathBuildHook) Chara_PathBuildHook(int(i));
    if (!m->animated) continue;
    const int bc = std::clamp(m->boneCount, 0, MODEL3_MAX_BONES);
    // Chara_MotionSet flags every bone at once, so bone 0's flag speaks for the whole skeleton.
    const bool fading = pose->bones[0].fading != 0;
    if (fading)
      for (int b = 0; b < bc; ++b) {
        POSE_BONE& pb = pose->bones[size_t(b)];
        // The capture copies the matrix from the last pass before Chara_PoseBuild overwrites it.
        if (pb.capture) {
          // The fade starts from the pose on screen and moves towards the
          // new motion by fadeStep per frame.
          pb.capture = 0;
          pb.fadeSource = pb.matrix;
        }
      }
    Chara_PoseBuild(int(i));
    if (fading)
      for (int b = 0; b < bc; ++b) {
        POSE_BONE& pb = pose->bones[size_t(b)];
        // Each element moves from fadeSource toward the new matrix by fadeFactor. The result is
        // kept as the next pass's source, so the gap shrinks every pass. For example, with factor
        // 0.5, a source of 0 and a target of 10, 5 is shown. A factor of 1 shows the new pose
        // exactly.
        for (int r = 0; r < 4; ++r)
          for (int k = 0; k < 4; ++k)
            pb.fadeSource.m[r][k] += (pb.matrix.m[r][k] - pb.fadeSource.m[r][k]) * pb.fadeFactor;
        pb.matrix = pb.fadeSource;
      }
    // Skinning runs on the final, faded matrices.
    if (Chara_SkinHook) Chara_SkinHook(int(i));
  }
  // Attachment: an instance hanging from another's bone takes that bone's
  // place; its own position, angles and scale are not used.
  for (size_t i = 0; i < CharaObjects.size(); ++i) {
    CHARA_OBJECT* c = CharaObjects[i].get();
    if (!c->inUse || c->parent == -1) continue;
    CHARA_POSE* pose = CharaPoses[i].get();
    // A fixed turn, 90° about Y then -90° about X, applied before the parent's bone and world.
    // Without a parent record only this turn is left, placed at the origin.
    D3DMATRIX w = kxm::Mul(kxm::RotationY(kxm::Radians(90.0f)), kxm::RotationX(kxm::Radians(-90.0f)));
    // Chara_Get also accepts a freed slot as parent. pp->world is from this pass: the parent's own
    // world build, or its attachment result if the parent has a lower index.
    CHARA_POSE* pp = Chara_PoseGet(c->parent);
    if (pp && Chara_Get(c->parent)) {
      if (c->parentBone >= 0 && size_t(c->parentBone) < pp->bones.size())
        w = kxm::Mul(w, pp->bones[size_t(c->parentBone)].matrix);
      w = kxm::Mul(w, pp->world);
    }
    pose->world = w;
  }
}

// ------------------------------------------------------------ bone access

bool KxChara::Chara_BoneMatrixGet(int index, int bone, D3DXMATRIX* out) {
  CHARA_POSE* p = Chara_PoseGet(index);
  if (!p || !out || bone < 0 || size_t(bone) >= p->bones.size()) return false;
  *out = D3DXMATRIX(p->bones[size_t(bone)].matrix);
  return true;
}

bool KxChara::Chara_BoneMatrixSet(int index, int bone, const D3DXMATRIX& in) {
  CHARA_POSE* p = Chara_PoseGet(index);
  if (!p || bone < 0 || size_t(bone) >= p->bones.size()) return false;
  // Stays in place until the next Chara_PoseBuild of this instance recomputes it.
  p->bones[size_t(bone)].matrix = in;
  return true;
}

bool KxChara::Chara_BoneRotationMatrixGet(int index, int bone, D3DXMATRIX* out) {
  CHARA_POSE* p = Chara_PoseGet(index);
  if (!p || !out || bone < 0 || size_t(bone) >= p->bones.size()) return false;
  *out = D3DXMATRIX(p->bones[size_t(bone)].rotationMatrix);
  return true;
}

bool KxChara::Chara_BoneRotationGet(int index, int bone, D3DXQUATERNION* out) {
  CHARA_POSE* p = Chara_PoseGet(index);
  if (!p || !out || bone < 0 || size_t(bone) >= p->bones.size()) return false;
  const float* q = p->bones[size_t(bone)].rotation;
  *out = D3DXQUATERNION(q[0], q[1], q[2], q[3]);
  return true;
}

D3DXVECTOR3 KxChara::Chara_BonePos(CHARA_OBJECT* c, int bone) {
  if (!c) return D3DXVECTOR3(0, 0, 0);
  CHARA_POSE* p = Chara_PoseGet(c->index);
  if (!p || bone < 0 || size_t(bone) >= p->bones.size()) return D3DXVECTOR3(0, 0, 0);
  const D3DMATRIX& m = p->bones[size_t(bone)].matrix;
  // The bone's place in model space: the translation row of its pose matrix, not multiplied by the
  // world matrix.
  return D3DXVECTOR3(m.m[3][0], m.m[3][1], m.m[3][2]);
}

// Only the rest pose, parent, name, value and tracks are copied; the other bone fields stay.
// Copying a bone onto itself still extends boneCount.
bool KxChara::Model3_BoneCopy(MODEL3* m, int from, int to) {
  if (!m || from < 0 || to < 0 || from >= MODEL3_MAX_BONES || to >= MODEL3_MAX_BONES) return false;
  if (from != to) {
    MODEL3_BONE& s = m->bones[size_t(from)];
    MODEL3_BONE& d = m->bones[size_t(to)];
    std::memcpy(d.restTranslation, s.restTranslation, sizeof d.restTranslation);
    std::memcpy(d.restRotation, s.restRotation, sizeof d.restRotation);
    std::memcpy(d.restScale, s.restScale, sizeof d.restScale);
    d.parent = s.parent;
    std::memcpy(d.name, s.name, sizeof d.name);
    d.value = s.value;
    d.tracks = s.tracks;
  }
  // The bone count grows to cover both indices. For example, copying 3 onto 7 in a 5-bone model
  // makes 8.
  m->boneCount = std::max({m->boneCount, from + 1, to + 1});
  return true;
}

bool KxChara::Model3_BoneDelete(MODEL3* m, int bone) {
  if (!m || bone < 0 || bone >= MODEL3_MAX_BONES || bone >= m->boneCount) return false;
  const int bc = std::clamp(m->boneCount, 0, MODEL3_MAX_BONES);
  // Vertices bound to the deleted bone go to the root.
  for (auto& s : m->skin) {
    if (s.b0 == bone) s.b0 = 0;
    if (s.b1 == bone) s.b1 = 0;
  }
  // Each later bone moves down one index, and skin references follow it. Deleting bone 2 of 5
  // turns bones 3 and 4 into 2 and 3.
  for (int i = bone + 1; i < bc; ++i) {
    Model3_BoneCopy(m, i, i - 1);
    for (auto& s : m->skin) {
      if (s.b0 == i) s.b0 = uint8_t(i - 1);
      if (s.b1 == i) s.b1 = uint8_t(i - 1);
    }
  }
  m->boneCount = bc;
  // Children of the deleted bone hang from the root; parents above it shift down by one.
  for (int i = 0; i < bc; ++i) {
    int& p = m->bones[size_t(i)].parent;
    if (p == bone) p = 0;
    else if (p > bone) p -= 1;
  }
  // The root alone is never removed, so the count stays at least one.
  if (m->boneCount > 1) m->boneCount -= 1;
  // Runs last, after the parents and the count are final.
  Model3_LinkBonesData(*m);
  return true;
}
