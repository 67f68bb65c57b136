// KXA files: the readers of versions 2003000, 2004000 and 2004050 and the
// 2004050 writer. They work on byte buffers; Obj2_Load and Obj2_Save do the
// file side.
//
// Every count in a KXA file is checked against what is left of it before
// anything is allocated, and entries past a record's capacity (32 images,
// 33 parts, 100 tracks) are read and dropped so the reader stays aligned.
#include <algorithm>
#include <cstring>

#include "anim/obj2.h"
#include "binary_reader.h"

using namespace KX_Lib;

namespace {

// Motions past this many are read and dropped: the "next motion" field of a
// motion record is 16 bits wide, so no file made by the editor goes beyond
// it, and it keeps a hostile count from asking for gigabytes.
constexpr int32_t kMotionListMax = 32768;

void CopyName(char* dst, size_t cap, const std::string& s) {
  size_t n = std::min(s.size(), cap - 1);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

OBJ2_KEY ReadKey(BinaryReader& r) {
  OBJ2_KEY k;
  k.frame = r.i32();
  k.visible = r.i32();
  k.x = r.f32();
  k.y = r.f32();
  k.rotation = r.f32();
  k.scaleX = r.f32();
  k.scaleY = r.f32();
  k.image = r.i32();
  k.red = r.i32();
  k.green = r.i32();
  k.blue = r.i32();
  k.alpha = r.i32();
  return k;
}

void WriteKey(BinaryWriter& w, const OBJ2_KEY& k) {
  w.i32(k.frame);
  w.i32(k.visible);
  w.f32(k.x);
  w.f32(k.y);
  w.f32(k.rotation);
  w.f32(k.scaleX);
  w.f32(k.scaleY);
  w.i32(k.image);
  w.i32(k.red);
  w.i32(k.green);
  w.i32(k.blue);
  w.i32(k.alpha);
}

// K keys of a track; stored when the track exists, skipped otherwise.
bool ReadTrack(BinaryReader& r, OBJ2_TRACK* track) {
  int32_t k = r.count(sizeof(OBJ2_KEY));
  if (!r.ok()) return false;
  if (!track) return r.skip(size_t(k) * sizeof(OBJ2_KEY));
  track->keys.resize(size_t(k));
  for (int32_t i = 0; i < k; ++i) track->keys[size_t(i)] = ReadKey(r);
  return r.ok();
}

bool Read2004(BinaryReader& r, OBJ2_LOADED& out, bool partNames) {
  OBJ2_OBJECT& o = *out.object;

  // Images. Each entry carries as many pivot values as its name has bytes:
  // the first is this image's pivot, the rest land on the following slots
  // and are overwritten when those slots' own entries are read.
  int32_t n = r.count(4);
  if (!r.ok()) return false;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = r.str();
    if (!r.ok()) return false;
    size_t len = name.size();
    if (len > r.remaining() / 8) return false;
    for (int axis = 0; axis < 2; ++axis) {
      int32_t* pivots = axis == 0 ? o.pivotX : o.pivotY;
      for (size_t k = 0; k < len; ++k) {
        int32_t v = r.i32();
        size_t slot = size_t(i) + k;
        if (slot < OBJ2_IMAGE_MAX) pivots[slot] = v;
      }
    }
    if (i < OBJ2_IMAGE_MAX) CopyName(o.imageNames[i], OBJ2_NAME_MAX, name);
  }
  o.imageCount = std::min(n, OBJ2_IMAGE_MAX);

  // Motions: the list takes the file's length first; entries whose flag is
  // not 1 keep a default record.
  int32_t m = r.count(4);
  if (!r.ok()) return false;
  o.motions.assign(size_t(std::min(m, kMotionListMax)), OBJ2_MOTION{});
  for (int32_t j = 0; j < m; ++j) {
    int32_t flag = r.i32();
    if (flag != 1) continue;
    std::string name = r.str();
    int32_t frames = r.i32();
    if (!r.ok()) return false;
    if (j < kMotionListMax) {
      CopyName(o.motions[size_t(j)].name, OBJ2_NAME_MAX, name);
      o.motions[size_t(j)].frameCount = frames;
    }
  }
  if (!r.ok()) return false;

  // Pieces 1 to P-1; the root (0) is never stored.
  int32_t p = r.i32();
  if (!r.ok()) return false;
  if (p < 0) p = 0;
  o.partCount = std::clamp(p, 2, OBJ2_PART_MAX);
  for (int32_t i = 1; i < p; ++i) {
    int32_t flag = r.i32();
    if (!r.ok()) return false;
    bool kept = i < OBJ2_PART_MAX;
    if (!partNames && kept) out.partPresent.emplace_back(i, flag);
    if (flag != 1) continue;
    if (partNames) {
      std::string name = r.str();
      if (kept) CopyName(o.partNames[i], OBJ2_NAME_MAX, name);
    }
    int32_t parent = r.i32();
    if (!r.ok()) return false;
    if (kept) o.parent[i] = parent;
    for (int32_t j = 0; j < m; ++j) {
      OBJ2_TRACK* track = kept && j < OBJ2_TRACK_MAX ? &o.parts[size_t(i)].tracks[size_t(j)] : nullptr;
      if (!ReadTrack(r, track)) return false;
    }
  }
  return r.ok();
}

bool Read2003(BinaryReader& r, OBJ2_LOADED& out) {
  OBJ2_OBJECT& o = *out.object;
  // Entry 0 is an empty placeholder; entry i is image slot i-1.
  int32_t n = r.count(4);
  if (!r.ok()) return false;
  for (int32_t i = 0; i < n; ++i) {
    std::string name = r.str();
    if (!r.ok()) return false;
    if (i >= 1 && i - 1 < OBJ2_IMAGE_MAX) CopyName(o.imageNames[i - 1], OBJ2_NAME_MAX, name);
  }
  o.imageCount = std::clamp(n - 1, 0, OBJ2_IMAGE_MAX);

  int32_t frames = r.i32();
  int32_t k = r.count(8);
  if (!r.ok()) return false;
  OBJ2_TRACK& track = o.parts[1].tracks[0];
  track.keys.assign(size_t(k), OBJ2_KEY{});
  for (int32_t i = 0; i < k; ++i) {
    OBJ2_KEY& key = track.keys[size_t(i)];
    key.frame = r.i32();
    int32_t image = r.i32();
    // The file counts images from 1.
    key.image = image > 0 ? image - 1 : image;
  }
  if (!r.ok()) return false;

  if (o.motions.empty()) o.motions.resize(1);
  o.motions[0].frameCount = frames;
  CopyName(o.motions[0].name, OBJ2_NAME_MAX, "モーション名");
  o.partCount = 2;
  o.parent[1] = 0;
  out.partPresent.emplace_back(1, 1);
  return true;
}

}  // namespace

ReadResult KXA_Read(const uint8_t* data, size_t size, OBJ2_LOADED& out) {
  out.object = std::make_unique<OBJ2_OBJECT>();
  out.partPresent.clear();
  const ReadResult header = File_ReadHeader(data, size, "KXA", KXA_VERSION_2003000, KXA_VERSION_2004050);
  if (!header) return header;
  const int32_t version = header.version;
  BinaryReader r(data, size);
  r.skip(7);

  bool ok = true;
  switch (version) {
    case KXA_VERSION_2003000: ok = Read2003(r, out); break;
    case KXA_VERSION_2004000: ok = Read2004(r, out, false); break;
    case KXA_VERSION_2004050: ok = Read2004(r, out, true); break;
    default: return {ReadStatus::Ok, version};   // a version between the known ones: defaults
  }
  if (!ok) return {ReadStatus::Damaged, version};
  out.object->version = version;
  return {ReadStatus::Ok, version};
}

std::vector<uint8_t> KXA_Write(const OBJ2_OBJECT& o, int32_t version) {
  BinaryWriter w;
  w.bytes("KXA", 3);
  w.i32(version);

  int32_t images = std::clamp(o.imageCount, 0, OBJ2_IMAGE_MAX);
  w.i32(images);
  for (int32_t i = 0; i < images; ++i) {
    size_t len = strnlen(o.imageNames[i], OBJ2_NAME_MAX);
    w.i32(int32_t(len));
    w.bytes(o.imageNames[i], len);
    // The same run of pivot values the reader expects; slots past the last
    // one are written as 0 (readers drop them).
    for (int axis = 0; axis < 2; ++axis) {
      const int32_t* pivots = axis == 0 ? o.pivotX : o.pivotY;
      for (size_t k = 0; k < len; ++k) {
        size_t slot = size_t(i) + k;
        w.i32(slot < OBJ2_IMAGE_MAX ? pivots[slot] : 0);
      }
    }
  }

  int32_t motions = int32_t(o.motions.size());
  w.i32(motions);
  for (const OBJ2_MOTION& m : o.motions) {
    w.i32(1);
    size_t len = strnlen(m.name, OBJ2_NAME_MAX);
    w.i32(int32_t(len));
    w.bytes(m.name, len);
    w.i32(m.frameCount);
  }

  int32_t parts = std::clamp(o.partCount, 0, OBJ2_PART_MAX);
  w.i32(parts);
  for (int32_t p = 1; p < parts; ++p) {
    w.i32(1);
    size_t len = strnlen(o.partNames[p], OBJ2_NAME_MAX);
    w.i32(int32_t(len));
    w.bytes(o.partNames[p], len);
    w.i32(o.parent[p]);
    for (int32_t m = 0; m < motions; ++m) {
      // Motions past the hundredth carry no keys.
      const OBJ2_TRACK* t = m < OBJ2_TRACK_MAX ? &o.parts[size_t(p)].tracks[size_t(m)] : nullptr;
      int32_t k = t ? t->Count() : 0;
      w.i32(k);
      for (int32_t i = 0; i < k; ++i) WriteKey(w, t->keys[size_t(i)]);
    }
  }
  return std::move(w.buffer());
}
