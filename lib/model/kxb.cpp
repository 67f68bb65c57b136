// KXB bone sprites: the file, the looping clock, 2D bone and bind matrices,
// skinning and drawing through the 2D triangle primitive.
#include "model/kxb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diag/resolve.h"
#include "kx.h"
#include "model/model_internal.h"

namespace KX_Lib {

// Fills a new object with default text: the file name, one name per group numbered by index, the
// first motion's name (marked in use), the first entry of names, and bone names where bone 0 has
// its own name and every later bone is numbered with two digits.
KXB_OBJECT::KXB_OBJECT() {
  std::snprintf(fileName, sizeof fileName, "%s", "新規.KXB");
  for (int g = 0; g < KXB_MAX_GROUPS; ++g) std::snprintf(groups[g].name, sizeof groups[g].name, "グループ %d", g);
  std::snprintf(motions[0].name, sizeof motions[0].name, "%s", "モーション名");
  motions[0].use = 1;
  std::snprintf(names[0], sizeof names[0], "%s", "なし");
  for (int b = 0; b < KXB_MAX_BONES; ++b) {
    if (b == 0)
      std::snprintf(bones[0].name, sizeof bones[0].name, "%s", "親ボーン");
    else
      std::snprintf(bones[b].name, sizeof bones[b].name, "ボーン_%02d", b);
  }
}

namespace {

// Reads one string from the stream into a fixed buffer of cap bytes.
void CopyName(char* dst, size_t cap, BinaryReader& r) { r.str_into(dst, cap); }

// Builds the object on the heap and moves it into out only at the very end, so any failed check
// returns false with out untouched. The stream holds, in order: magic and version, vertex, colour
// and uv counts with their arrays, one binding per vertex, polygons, textures, groups, display
// values, motions, then bones with one key track per motion.
bool ReadBody(KXB_OBJECT& out, const uint8_t* data, size_t size) {
  BinaryReader r(data, size);
  char magic[3];
  r.bytes(magic, 3);
  const int32_t version = r.i32();
  auto o = std::make_unique<KXB_OBJECT>();
  o->version = version;
  const uint16_t V = r.u16(), C = r.u16(), U = r.u16();
  // Each vertex costs 20 bytes (8 of position plus a 12-byte binding), each colour 16 and each uv
  // 8, so the arrays are known to fit before anything is resized: V=1000, C=0, U=1000 needs 28000
  // bytes left.
  if (!r.ok() || size_t(V) * 20 + size_t(C) * 16 + size_t(U) * 8 > r.remaining()) return false;
  o->vertices.resize(V);
  for (auto& v : o->vertices) v = {r.f32(), r.f32()};
  o->colors.resize(C);
  for (auto& c : o->colors) c = {r.f32(), r.f32(), r.f32(), r.f32()};
  o->uvs.resize(U);
  for (auto& u : o->uvs) u = {r.f32(), r.f32()};
  o->bindings.resize(V);
  for (auto& b : o->bindings) {
    b.b0 = r.u16();
    b.b1 = r.u16();
    b.weight = r.f32();
    b.value = r.i32();
  }
  const uint16_t P = r.u16();
  // Every polygon takes at least 9 bytes (use, corner count, group), so a forged count cannot make
  // the resize larger than the data could fill; corners are checked through r.ok() as they are
  // read.
  if (size_t(P) * 9 > r.remaining()) return false;
  o->polygons.resize(P);
  for (auto& p : o->polygons) {
    p.use = r.i32();
    const int n = r.u8();
    // Only four corners are kept, but all n records are read so the stream stays aligned; corners
    // past the fourth are read and dropped.
    p.cornerCount = uint8_t(std::min(n, 4));
    for (int k = 0; k < n && r.ok(); ++k) {
      // A corner record is 20 bytes: three u16 indices, then 14 bytes that are skipped.
      KXB_CORNER c{r.u16(), r.u16(), r.u16()};
      r.skip(14);
      // Corners name entries of the arrays above; anything else reads as entry 0.
      if (c.vertex >= V) c.vertex = 0;
      if (c.color >= C) c.color = 0;
      if (c.uv >= U) c.uv = 0;
      if (k < 4) p.corners[k] = c;
    }
    p.group = r.i32();
  }
  const uint16_t T = r.u16();
  // Counts above the table size are capped, yet every record is still read into a scratch entry so
  // the fields after it stay in place; groups, motions and bones do the same.
  o->textureCount = std::min<int32_t>(T, KXB_MAX_TEXTURES);
  for (int t = 0; t < T && r.ok(); ++t) {
    KXB_TEXTURE scratch;
    KXB_TEXTURE& tex = t < KXB_MAX_TEXTURES ? o->textures[t] : scratch;
    tex.use = r.i32();
    if (tex.use == 1) CopyName(tex.file, sizeof tex.file, r);
  }
  // The argument is the least size of one group record, 49 bytes: the name counted as 4, then
  // texture, four colour floats, drawn, the byte value, two ints, two floats and value2.
  const int32_t G = r.count(4 + 4 + 16 + 4 + 1 + 8 + 8 + 4);
  o->groupCount = std::min(G, KXB_MAX_GROUPS);
  for (int g = 0; g < G && r.ok(); ++g) {
    KXB_GROUP scratch;
    KXB_GROUP& gr = g < KXB_MAX_GROUPS ? o->groups[g] : scratch;
    CopyName(gr.name, sizeof gr.name, r);
    gr.texture = r.i32();
    for (float& c : gr.color) c = r.f32();
    gr.drawn = r.i32();
    gr.value = r.u8();
    gr.values[0] = r.i32();
    gr.values[1] = r.i32();
    gr.floats[0] = r.f32();
    gr.floats[1] = r.f32();
    gr.value2 = r.i32();
  }
  for (int32_t& v : o->displayValues) v = r.i32();
  o->displayScale = r.f32();
  const int32_t M = r.count(4);
  o->motionCount = std::min(M, KXB_MAX_MOTIONS);
  // One key track per motion, so the track count follows the capped motion count.
  o->trackCount = o->motionCount;
  for (int m = 0; m < M && r.ok(); ++m) {
    KXB_MOTION scratch;
    KXB_MOTION& mo = m < KXB_MAX_MOTIONS ? o->motions[m] : scratch;
    mo.use = r.i32();
    // A motion not in use stores only its use field; name and frame count follow only when use is
    // 1, and KXB_Serialize writes the same shape.
    if (mo.use != 1) continue;
    CopyName(mo.name, sizeof mo.name, r);
    mo.frameCount = r.i32();
  }
  const int32_t B = r.count(4 + 4 + 20);
  o->boneCount = std::min(B, KXB_MAX_BONES);
  for (int b = 0; b < B && r.ok(); ++b) {
    KXB_BONE scratch;
    KXB_BONE& bone = b < KXB_MAX_BONES ? o->bones[b] : scratch;
    CopyName(bone.name, sizeof bone.name, r);
    bone.parent = r.i32();
    bone.x = r.f32();
    bone.y = r.f32();
    bone.angle = r.f32();
    bone.scaleX = r.f32();
    bone.scaleY = r.f32();
    // Each bone gets one track per kept motion; K keys follow, 24 bytes each.
    bone.tracks.assign(size_t(std::clamp(M, 0, KXB_MAX_MOTIONS)), {});
    for (int m = 0; m < M && r.ok(); ++m) {
      const int32_t K = r.count(24);
      std::vector<KXB_KEY> keys(static_cast<size_t>(K));
      for (auto& k : keys) {
        k.frame = r.i32();
        k.x = r.f32();
        k.y = r.f32();
        k.angle = r.f32();
        k.scaleX = r.f32();
        k.scaleY = r.f32();
      }
      // Tracks of motions beyond the table are read and thrown away to keep the stream aligned.
      if (m < KXB_MAX_MOTIONS) bone.tracks[size_t(m)] = std::move(keys);
    }
  }
  // Any short read anywhere fails the whole parse.
  if (!r.ok()) return false;
  // Parents outside the skeleton, or chains that never reach the root, hang
  // from the root.
  for (int b = 0; b < KXB_MAX_BONES; ++b) {
    // Walks up the parents for at most KXB_MAX_BONES steps, stopping at the root, at an index
    // outside the skeleton or negative, or on returning to b. If bone 2 names 3 and bone 3 names
    // 2: for b=2 the walk returns to 2, so bone 2 hangs from the root; for b=3 the walk then
    // reaches 0 through bone 2, so bone 3 keeps parent 2.
    int p = o->bones[b].parent, steps = 0;
    while (p > 0 && p < o->boneCount && p != b && steps < KXB_MAX_BONES) {
      p = o->bones[p].parent;
      ++steps;
    }
    if (p != 0 || b == 0) o->bones[b].parent = 0;
  }
  // The skinned cache matches the vertex count, so drawing before the first pose reads zeros
  // rather than past the array.
  o->skinned.assign(o->vertices.size(), Float2{});
  out = std::move(*o);
  return true;
}

}  // namespace

// Only versions 2004000 and 2004020 are read; anything between them passes the header check but
// reports UnknownVersion, and a body that fails ReadBody reports Damaged.
ReadResult KXB_Parse(KXB_OBJECT& out, const uint8_t* data, size_t size) {
  ReadResult header = File_ReadHeader(data, size, "KXB", 2004000, 2004020);
  if (!header) return header;
  if (header.version != 2004000 && header.version != 2004020) return {ReadStatus::UnknownVersion, header.version};
  return {ReadBody(out, data, size) ? ReadStatus::Ok : ReadStatus::Damaged, header.version};
}

namespace {
// Writes at most cap bytes, stopping at the first NUL, so a name that fills its whole array is not
// read past its end.
void WriteName(BinaryWriter& w, const char* text, size_t cap) { w.str(std::string(text, strnlen(text, cap))); }
}  // namespace

// Writes the fields in the order ReadBody reads them, always tagged KXB_WRITE_VERSION. Counts are
// clamped to u16 or to the table sizes, so a save then load keeps everything within those limits.
std::vector<uint8_t> KXB_Serialize(const KXB_OBJECT& o) {
  BinaryWriter w;
  w.bytes("KXB", 3);
  w.i32(KXB_WRITE_VERSION);
  const size_t V = std::min<size_t>(o.vertices.size(), 65535), C = std::min<size_t>(o.colors.size(), 65535),
               U = std::min<size_t>(o.uvs.size(), 65535);
  w.u16(uint16_t(V));
  w.u16(uint16_t(C));
  w.u16(uint16_t(U));
  for (size_t i = 0; i < V; ++i) {
    w.f32(o.vertices[i][0]);
    w.f32(o.vertices[i][1]);
  }
  for (size_t i = 0; i < C; ++i)
    for (float c : o.colors[i]) w.f32(c);
  for (size_t i = 0; i < U; ++i) {
    w.f32(o.uvs[i][0]);
    w.f32(o.uvs[i][1]);
  }
  // The reader expects one binding per vertex; missing bindings are written as default ones.
  for (size_t i = 0; i < V; ++i) {
    const KXB_BIND b = i < o.bindings.size() ? o.bindings[i] : KXB_BIND{};
    w.u16(b.b0);
    w.u16(b.b1);
    w.f32(b.weight);
    w.i32(b.value);
  }
  const size_t P = std::min<size_t>(o.polygons.size(), 65535);
  w.u16(uint16_t(P));
  for (size_t i = 0; i < P; ++i) {
    const KXB_POLYGON& p = o.polygons[i];
    w.i32(p.use);
    const int n = std::min<int>(p.cornerCount, 4);
    w.u8(uint8_t(n));
    for (int k = 0; k < n; ++k) {
      w.u16(p.corners[k].vertex);
      w.u16(p.corners[k].color);
      w.u16(p.corners[k].uv);
      for (int z = 0; z < 14; ++z) w.u8(0);   // the rest of the corner record is not used
    }
    w.i32(p.group);
  }
  // The texture count is a u16 while group, motion and bone counts are i32, matching the reader.
  const int T = std::clamp(o.textureCount, 0, KXB_MAX_TEXTURES);
  w.u16(uint16_t(T));
  for (int t = 0; t < T; ++t) {
    w.i32(o.textures[t].use);
    if (o.textures[t].use == 1) WriteName(w, o.textures[t].file, sizeof o.textures[t].file);
  }
  const int G = std::clamp(o.groupCount, 0, KXB_MAX_GROUPS);
  w.i32(G);
  for (int g = 0; g < G; ++g) {
    const KXB_GROUP& gr = o.groups[g];
    WriteName(w, gr.name, sizeof gr.name);
    w.i32(gr.texture);
    for (float c : gr.color) w.f32(c);
    w.i32(gr.drawn);
    w.u8(gr.value);
    w.i32(gr.values[0]);
    w.i32(gr.values[1]);
    w.f32(gr.floats[0]);
    w.f32(gr.floats[1]);
    w.i32(gr.value2);
  }
  for (int32_t v : o.displayValues) w.i32(v);
  w.f32(o.displayScale);
  const int M = std::clamp(o.motionCount, 0, KXB_MAX_MOTIONS);
  w.i32(M);
  for (int m = 0; m < M; ++m) {
    w.i32(o.motions[m].use);
    if (o.motions[m].use != 1) continue;
    WriteName(w, o.motions[m].name, sizeof o.motions[m].name);
    w.i32(o.motions[m].frameCount);
  }
  const int B = std::clamp(o.boneCount, 0, KXB_MAX_BONES);
  w.i32(B);
  for (int b = 0; b < B; ++b) {
    const KXB_BONE& bone = o.bones[b];
    WriteName(w, bone.name, sizeof bone.name);
    w.i32(bone.parent);
    w.f32(bone.x);
    w.f32(bone.y);
    w.f32(bone.angle);
    w.f32(bone.scaleX);
    w.f32(bone.scaleY);
    // Every bone writes one track per saved motion; a bone with fewer tracks writes a zero count
    // so the reader's per-motion loop stays aligned.
    for (int m = 0; m < M; ++m) {
      const std::vector<KXB_KEY>* keys = size_t(m) < bone.tracks.size() ? &bone.tracks[size_t(m)] : nullptr;
      w.i32(keys ? int32_t(keys->size()) : 0);
      if (!keys) continue;
      for (const KXB_KEY& k : *keys) {
        w.i32(k.frame);
        w.f32(k.x);
        w.f32(k.y);
        w.f32(k.angle);
        w.f32(k.scaleX);
        w.f32(k.scaleY);
      }
    }
  }
  return std::move(w.buffer());
}

}  // namespace KX_Lib

using namespace KX_Lib;

// Every bone, bind and world matrix starts as identity, so the transform queries return points
// unchanged before the first pose.
KxKXB::KxKXB() {
  for (int s = 0; s < KXB_MAX_OBJECTS; ++s) {
    for (int b = 0; b < KXB_MAX_BONES; ++b) {
      KxbBoneMatrix[s][b] = kxm::Identity();
      KxbBindMatrix[s][b] = kxm::Identity();
    }
    KxbWorldMatrix[s] = kxm::Identity();
  }
}

KxKXB::~KxKXB() = default;

KXB_OBJECT* KxKXB::KXB_Get(int slot) {
  if (slot < 0 || slot >= KXB_MAX_OBJECTS) return nullptr;
  return KxbObjects[slot].get();
}

// Release runs first, so the old textures are freed and the slot is marked not in use; the
// animate, pose and draw loops skip it until KXB_Load marks it in use.
KXB_OBJECT* KxKXB::KXB_Create(int slot) {
  if (slot < 0 || slot >= KXB_MAX_OBJECTS) return nullptr;
  KXB_Release(slot);
  KxbObjects[slot] = std::make_unique<KXB_OBJECT>();
  KxbObjects[slot]->slot = slot;
  return KxbObjects[slot].get();
}

// Each texture pointer is nulled after Release, so releasing the same slot twice does nothing
// further.
void KxKXB::KXB_Release(int slot) {
  if (slot < 0 || slot >= KXB_MAX_OBJECTS) return;
  KxbObjects[slot].reset();
  KxbInUse[slot] = false;
  for (auto*& t : KxbTextures[slot]) {
    if (t) t->Release();
    t = nullptr;
  }
}

void KxKXB::KXB_ReleaseAll() {
  for (int s = 0; s < KXB_MAX_OBJECTS; ++s) KXB_Release(s);
}

// Returns 1 on success, 0 otherwise. A good parse replaces the slot's object; a reported but
// unread version keeps the existing object (or returns 0 if there is none) and only reloads its
// textures and state below.
int KxKXB::KXB_Load(int slot, const char* path) {
  if (slot < 0 || slot >= KXB_MAX_OBJECTS) return 0;
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return 0;
  auto parsed = std::make_unique<KXB_OBJECT>();
  const ReadResult read = KXB_Parse(*parsed, bytes.data(), bytes.size());
  // A refused or damaged file leaves whatever the slot held.
  if (!File_LoadReport(read, "KXB", path, false)) return 0;
  if (read) {
    KXB_Release(slot);
    parsed->slot = slot;
    KxbObjects[slot] = std::move(parsed);
  } else if (!KxbObjects[slot]) {
    return 0;   // versions in between read nothing
  }
  KXB_OBJECT& o = *KxbObjects[slot];
  KxbInUse[slot] = true;
  std::snprintf(o.fileName, sizeof o.fileName, "%s", path);
  o.colorMode = 2;
  // Each texture in use has its old copy released before reloading from the resolved path, one mip
  // level and point filtering; width and height are recorded only when creation gave a texture,
  // else the slot stays null and its groups draw untextured.
  for (int t = 0; t < std::clamp(o.textureCount, 0, KXB_MAX_TEXTURES); ++t) {
    if (o.textures[t].use != 1) continue;
    if (KxbTextures[slot][t]) {
      KxbTextures[slot][t]->Release();
      KxbTextures[slot][t] = nullptr;
    }
    D3DXIMAGE_INFO info{};
    const std::string file = Path_Resolve(o.textures[t].file);
    D3DXCreateTextureFromFileExA(KX.pd3dDevice, file.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                 D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0xff000000, &info, nullptr,
                                 &KxbTextures[slot][t]);
    if (KxbTextures[slot][t]) {
      o.textures[t].width = int32_t(info.Width);
      o.textures[t].height = int32_t(info.Height);
    }
  }
  o.flags[3] = 1;
  KX.ClockRestartRequest();
  return 1;
}

// Returns 0 for an empty slot or a null or empty path, else 1 when File_WriteAtomic succeeds.
int KxKXB::KXB_Save(int slot, const char* path) {
  KXB_OBJECT* o = KXB_Get(slot);
  if (!o || !path || !*path) return 0;
  auto bytes = KXB_Serialize(*o);
  return File_WriteAtomic(path, bytes.data(), bytes.size()) ? 1 : 0;
}

// Each setter returns 0 for a null object and 1 after storing the value.
int KxKXB::KXB_PosSet(KXB_OBJECT* o, float x, float y) {
  if (!o) return 0;
  o->position[0] = x;
  o->position[1] = y;
  return 1;
}
int KxKXB::KXB_ScaleSet(KXB_OBJECT* o, float x, float y) {
  if (!o) return 0;
  o->scale[0] = x;
  o->scale[1] = y;
  return 1;
}
// Degrees; KXB_Pose negates this when building the world matrix.
int KxKXB::KXB_RotSet(KXB_OBJECT* o, float degrees) {
  if (!o) return 0;
  o->rotation = degrees;
  return 1;
}
int KxKXB::KXB_RotAdd(KXB_OBJECT* o, float degrees) {
  if (!o) return 0;
  o->rotation += degrees;
  return 1;
}

// Uses the bind matrix from the last KXB_Pose; an out-of-range slot or bone returns the point
// unchanged.
D3DXVECTOR3 KxKXB::KXB_BindTransform(int slot, int bone, const D3DXVECTOR3& p) {
  if (slot < 0 || slot >= KXB_MAX_OBJECTS || bone < 0 || bone >= KXB_MAX_BONES) return p;
  float in[3] = {p.x, p.y, p.z}, out[3];
  kxm::TransformPoint(KxbBindMatrix[slot][bone], in, out);
  return D3DXVECTOR3(out[0], out[1], out[2]);
}

D3DXVECTOR3 KxKXB::KXB_BoneTransform(int slot, int bone, const D3DXVECTOR3& p) {
  if (slot < 0 || slot >= KXB_MAX_OBJECTS || bone < 0 || bone >= KXB_MAX_BONES) return p;
  float in[3] = {p.x, p.y, p.z}, out[3];
  kxm::TransformPoint(KxbBoneMatrix[slot][bone], in, out);
  return D3DXVECTOR3(out[0], out[1], out[2]);
}

// For each bone, key is the last key whose frame is at or before the object's frame, and fraction
// is the progress toward the next. Keys 0, 10, 30 with 40 frames: frame 20 gives key 1 and 10/20 =
// 0.5; frame 35 wraps, span 0+40-30 = 10, giving key 2 and 0.5.
void KxKXB::KXB_KeyPositions(KXB_OBJECT* o) {
  const int bc = std::clamp(o->boneCount, 0, KXB_MAX_BONES);
  const int motion = o->motion;
  const bool motionOk = motion >= 0 && motion < KXB_MAX_MOTIONS;
  for (int b = 0; b < bc; ++b) {
    KXB_BONE& bone = o->bones[b];
    const std::vector<KXB_KEY>* keys =
        motionOk && size_t(motion) < bone.tracks.size() ? &bone.tracks[size_t(motion)] : nullptr;
    const int n = keys ? int(keys->size()) : 0;
    // With no key or one key there is nothing to interpolate; SampleBone reads the single key or
    // defaults.
    if (n <= 1) {
      bone.key = 0;
      bone.fraction = 0;
      continue;
    }
    // The key stays where it was when the frame is before every key.
    int k = -1;
    for (int i = 0; i < n; ++i)
      if ((*keys)[size_t(i)].frame <= o->frame) k = i;
    if (k < 0) k = std::clamp(bone.key, 0, n - 1);
    const int64_t f = o->frame, first = (*keys)[0].frame, last = (*keys)[size_t(n - 1)].frame;
    const int64_t frames = motionOk ? o->motions[motion].frameCount : 0;
    if (k == n - 1 || f < first) {
      // Keys at frame 0 and at the frame count leave no span to wrap across.
      const int64_t d = first + frames - last;
      // Keys 5, 10, 30, 40 frames, frame 2: span 5+40-30 = 15, fraction (2+40-30)/15 = 0.8 from
      // the last key.
      bone.fraction = d == 0 ? 0.0f : float(f + (f < first ? frames : 0) - last) / float(d);
      k = n - 1;
    } else {
      const int64_t d = int64_t((*keys)[size_t(k + 1)].frame) - (*keys)[size_t(k)].frame;
      bone.fraction = d == 0 ? 0.0f : float(f - (*keys)[size_t(k)].frame) / float(d);
    }
    bone.key = k;
  }
}

// Steps the looping clock of each in-use object, handing it the key update and the current
// motion's frame count (0 when the motion index is out of range).
void KxKXB::KXB_AnimateAll() {
  for (int s = 0; s < KXB_MAX_OBJECTS; ++s) {
    KXB_OBJECT* o = KxbObjects[s].get();
    if (!KxbInUse[s] || !o) continue;
    kxm::LoopingClockStep(
        *o, [&] { KXB_KeyPositions(o); },
        [&] { return o->motion >= 0 && o->motion < KXB_MAX_MOTIONS ? o->motions[o->motion].frameCount : 0; });
  }
}

namespace {

// Row-vector order: a point is scaled, then turned about Z, then moved.
D3DMATRIX Matrix2D(float sx, float sy, float degrees, float x, float y) {
  return kxm::Mul(kxm::Mul(kxm::Scaling(sx, sy, 1), kxm::RotationZ(kxm::Radians(degrees))), kxm::Translation(x, y, 0));
}

// Writes the sampled offsets: zero offsets and unit scale with no keys, the key itself with one,
// else a Catmull-Rom curve whose neighbour indices wrap so the loop is smooth; with three keys and
// key 2, the points used are 1, 2, 0 and 1.
void SampleBone(const KXB_OBJECT& o, KXB_BONE& bone) {
  const int motion = o.motion;
  const std::vector<KXB_KEY>* keys =
      motion >= 0 && motion < KXB_MAX_MOTIONS && size_t(motion) < bone.tracks.size() ? &bone.tracks[size_t(motion)]
                                                                                    : nullptr;
  const int n = keys ? int(keys->size()) : 0;
  if (n == 0) {
    bone.sx = bone.sy = bone.sangle = 0;
    bone.sscaleX = bone.sscaleY = 1;
    return;
  }
  if (n == 1) {
    const KXB_KEY& k = (*keys)[0];
    bone.sx = k.x;
    bone.sy = k.y;
    bone.sangle = k.angle;
    bone.sscaleX = k.scaleX;
    bone.sscaleY = k.scaleY;
    return;
  }
  const int k = std::clamp(bone.key, 0, n - 1);
  const int prev = k == 0 ? n - 1 : k - 1;
  const int next = k + 1 < n ? k + 1 : 0;
  const int next2 = next + 1 < n ? next + 1 : 0;
  const KXB_KEY &a = (*keys)[size_t(prev)], &b = (*keys)[size_t(k)], &c = (*keys)[size_t(next)],
                &d = (*keys)[size_t(next2)];
  const float t = bone.fraction;
  bone.sx = kxm::CatmullRom(a.x, b.x, c.x, d.x, t);
  bone.sy = kxm::CatmullRom(a.y, b.y, c.y, d.y, t);
  bone.sangle = kxm::CatmullRom(a.angle, b.angle, c.angle, d.angle, t);
  bone.sscaleX = kxm::CatmullRom(a.scaleX, b.scaleX, c.scaleX, d.scaleX, t);
  bone.sscaleY = kxm::CatmullRom(a.scaleY, b.scaleY, c.scaleY, d.scaleY, t);
}

}  // namespace

// Reads key and fraction left by KXB_KeyPositions. Bone 0 is always identity; every other bone's
// pose adds its sampled offset to its rest position, while its bind matrix uses the rest values
// alone with the angle negated.
void KxKXB::KXB_Pose(int s) {
  KXB_OBJECT* o = KXB_Get(s);
  if (!o) return;
  const int bc = std::clamp(o->boneCount, 0, KXB_MAX_BONES);
  D3DMATRIX* bones = KxbBoneMatrix[s];
  D3DMATRIX* binds = KxbBindMatrix[s];
  for (int j = 0; j < bc; ++j) {
    KXB_BONE& bone = o->bones[j];
    SampleBone(*o, bone);
    if (j == 0) {
      bones[0] = kxm::Identity();
      binds[0] = kxm::Identity();
    } else {
      bones[j] = Matrix2D(bone.sscaleX, bone.sscaleY, bone.sangle, bone.x + bone.sx, bone.y + bone.sy);
      binds[j] = Matrix2D(bone.scaleX, bone.scaleY, -bone.angle, bone.x, bone.y);
    }
  }
  // Parents are taken in ascending index, so a parent has already absorbed its own ancestors
  // before a later child is multiplied by it; only parents with a lower index than the child are
  // composed.
  for (int b = 0; b < bc; ++b)
    for (int j = b + 1; j < bc; ++j)
      if (o->bones[j].parent == b) {
        bones[j] = kxm::Mul(bones[j], bones[b]);
        binds[j] = kxm::Mul(binds[j], binds[b]);
      }
  KxbWorldMatrix[s] = Matrix2D(o->scale[0], o->scale[1], -o->rotation, o->position[0], o->position[1]);

  // 2D skinning. A binding to a bone the object does not have moves with no
  // bone (the identity); nothing outside the tables is read or written.
  static const D3DMATRIX identity = kxm::Identity();
  // Bindings are u16, so only the upper bound needs checking; a bone at or beyond bc reads
  // identity and a zero bind position.
  auto boneOf = [&](int b) -> const D3DMATRIX& { return b < bc ? bones[b] : identity; };
  auto bindPos = [&](int b, float* out) {
    out[0] = b < bc ? binds[b].m[3][0] : 0.0f;
    out[1] = b < bc ? binds[b].m[3][1] : 0.0f;
  };
  o->skinned.resize(o->vertices.size());
  for (size_t i = 0; i < o->vertices.size(); ++i) {
    const KXB_BIND bind = i < o->bindings.size() ? o->bindings[i] : KXB_BIND{};
    auto deform = [&](int b, float* out) {
      float bp[2];
      bindPos(b, bp);
      // Only the bind matrix's translation row is used: the vertex is taken relative to the bone's
      // bind position and then moved by the posed bone.
      float v[3] = {o->vertices[i][0] - bp[0], o->vertices[i][1] - bp[1], 0}, r[3];
      kxm::TransformPoint(boneOf(b), v, r);
      out[0] = r[0];
      out[1] = r[1];
    };
    float d0[2];
    deform(bind.b0, d0);
    // The result is w·d0 + (1-w)·d1: weight 0.25 gives 0.25·d0 + 0.75·d1. Weights at or outside 0
    // and 1, or NaN, follow b0 alone.
    if (bind.weight > 0.0f && bind.weight < 1.0f) {
      float d1[2];
      deform(bind.b1, d1);
      o->skinned[i] = {d0[0] + (d1[0] - d0[0]) * (1.0f - bind.weight), d0[1] + (d1[1] - d0[1]) * (1.0f - bind.weight)};
    } else {
      o->skinned[i] = {d0[0], d0[1]};
    }
  }
}

void KxKXB::KXB_FrameAll() {
  for (int s = 0; s < KXB_MAX_OBJECTS; ++s)
    if (KxbInUse[s] && KxbObjects[s]) KXB_Pose(s);
}

namespace {
// Screen values from a file's numbers: whatever they are, a defined int.
int ScreenInt(float v) {
  // NaN becomes 0, values beyond ±1e9 are pinned there, and the rest truncate toward zero, so the
  // int cast never sees an out-of-range float.
  if (!(v > -1e9f)) return v != v ? 0 : -1000000000;
  if (!(v < 1e9f)) return 1000000000;
  return int(v);
}
}  // namespace

// Draws each in-use object group by group in index order; a group's texture index outside the
// table binds no texture, and only polygons in use, in that group and with at least three corners
// are drawn.
void KxKXB::KXB_DrawAll() {
  KxbTriangles = 0;
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  for (int s = 0; s < KXB_MAX_OBJECTS; ++s) {
    KXB_OBJECT* o = KxbObjects[s].get();
    if (!KxbInUse[s] || !o) continue;
    dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    // displayValues[1] equal to 1 takes colours per corner from the colour table; otherwise every
    // corner uses the group colour.
    const bool vertexColours = o->displayValues[1] == 1;
    const int groups = std::clamp(o->groupCount, 0, KXB_MAX_GROUPS);
    for (int g = 0; g < groups; ++g) {
      const KXB_GROUP& group = o->groups[g];
      if (group.drawn == 0) continue;
      IDirect3DTexture9* tex =
          group.texture >= 0 && group.texture < KXB_MAX_TEXTURES ? KxbTextures[s][group.texture] : nullptr;
      dev->SetTexture(0, tex);
      for (const KXB_POLYGON& p : o->polygons) {
        if (p.use != 1 || p.group != g || p.cornerCount <= 2) continue;
        struct Corner {
          int x, y, r, g, b, a;
          float u, v;
        };
        auto corner = [&](int k) {
          const KXB_CORNER& c = p.corners[k];
          Corner out{};
          // Only the object's position is added here; its scale and rotation are not applied to
          // the drawn points.
          const Float2 pos = c.vertex < o->skinned.size() ? o->skinned[c.vertex] : Float2{};
          out.x = ScreenInt(pos[0] + o->position[0]);
          out.y = ScreenInt(pos[1] + o->position[1]);
          const float* src = vertexColours ? (c.color < o->colors.size() ? o->colors[c.color].data() : nullptr)
                                           : group.color;
          float rgba[4] = {0, 0, 0, 0};
          if (src)
            for (int i = 0; i < 4; ++i) rgba[i] = src[i] * o->color[i] / 255.0f;
          out.r = ScreenInt(rgba[0]);
          out.g = ScreenInt(rgba[1]);
          out.b = ScreenInt(rgba[2]);
          out.a = ScreenInt(rgba[3]);
          const Float2 uv = c.uv < o->uvs.size() ? o->uvs[c.uv] : Float2{};
          out.u = uv[0];
          out.v = uv[1];
          return out;
        };
        // Fan from corner 0: a quad becomes triangles (0,1,2) and (0,2,3).
        for (int k = 0; k + 2 < p.cornerCount; ++k) {
          Corner a = corner(0), b = corner(k + 1), c = corner(k + 2);
          KX.Draw_Triangle(a.x, a.y, a.r, a.g, a.b, a.a, a.u, a.v, b.x, b.y, b.r, b.g, b.b, b.a, b.u, b.v, c.x, c.y,
                           c.r, c.g, c.b, c.a, c.u, c.v);
          ++KxbTriangles;
        }
      }
    }
  }
}
