// KXE files: the readers of versions 2009000, 2009100 and 2009110 and the
// 2009110 writer, over byte buffers. Effect_Load and Effect_Save do the
// file side.
//
// A layer keeps 16 keys; keys past them are read and dropped so the reader
// stays aligned. Every count is checked against what is left of the file
// before anything is allocated, and strings are cut at their field's size.
#include <algorithm>
#include <cstring>
#include <string>

#include "anim/kxe.h"
#include "binary_reader.h"

using namespace KX_Lib;

namespace {

// The smallest possible size of each record in the file, for the counts.
constexpr size_t kAssetMinBytes = 8;           // two empty strings
constexpr size_t kLayerMinBytes = 4 * 3 + 4 + 4 + 12;

size_t KeyBytes(int32_t version) {
  switch (version) {
    case KXE_VERSION_2009000: return 189;
    case KXE_VERSION_2009100: return 469;
    default: return 474;
  }
}

void Floats(BinaryReader& r, float* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = r.f32();
}

void ReadKey(BinaryReader& r, int32_t version, KXE_KEY& k) {
  k.frame = r.i32();
  k.value = r.i32();
  k.visible = r.u8();
  k.blendMode = r.i32();
  Floats(r, k.position, 3);
  Floats(r, k.vector, 3);
  Floats(r, k.rotation, 3);
  Floats(r, k.scale, 3);
  Floats(r, k.color, 4);
  k.image = r.i32();
  if (version == KXE_VERSION_2009000) {
    // Interval and count as one 4-byte block, then, group by group, the
    // acceleration and the second velocity spread: three floats each for
    // position, rotation and scale, four for colour.
    k.interval = r.i16();
    k.count = r.i16();
    for (int g = 0; g < 4; ++g) {
      int n = g < 3 ? 3 : 4;
      Floats(r, k.particle[g][KXE_ACCELERATION], n);
      Floats(r, k.particle[g][KXE_VELOCITY_SPREAD2], n);
    }
    return;
  }
  if (version == KXE_VERSION_2009110) {
    k.model = r.i32();
    k.billboard = r.u8();
  }
  k.interval = r.i16();
  k.count = r.i16();
  for (int g = 0; g < 4; ++g)
    for (int v = 0; v < 6; ++v) Floats(r, k.particle[g][v], 4);
}

// Notes what the record could not keep, when someone asks.
struct Losses {
  std::vector<std::string>* lines;
  void Add(const std::string& what) {
    if (lines) lines->push_back(what);
  }
};

// A string into a fixed field; a longer one is cut, and noted.
void Text(BinaryReader& r, char* dst, size_t cap, Losses& lost, const std::string& what) {
  const std::string s = r.str();
  const size_t n = std::min(s.size(), cap - 1);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
  if (n < s.size()) lost.Add(what + ": " + std::to_string(s.size() - n) + " bytes past " + std::to_string(cap - 1));
}

bool ReadAssets(BinaryReader& r, std::vector<KXE_ASSET>& list, Losses& lost, const char* kind) {
  int32_t n = r.count(kAssetMinBytes);
  if (!r.ok()) return false;
  list.assign(size_t(n), KXE_ASSET{});
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string what = std::string(kind) + " " + std::to_string(i);
    Text(r, list[i].name, sizeof list[i].name, lost, what + " name");
    Text(r, list[i].file, sizeof list[i].file, lost, what + " file");
  }
  return r.ok();
}

bool ReadBody(BinaryReader& r, int32_t version, KXE_EFFECT& e, Losses& lost) {
  e.length = r.i32();
  if (!ReadAssets(r, e.images, lost, "image")) return false;
  if (version == KXE_VERSION_2009110 && !ReadAssets(r, e.models, lost, "model")) return false;
  int32_t layers = r.count(kLayerMinBytes);
  if (!r.ok()) return false;
  const size_t keyBytes = KeyBytes(version);
  e.layers.assign(size_t(layers), KXE_LAYER{});
  for (size_t li = 0; li < e.layers.size(); ++li) {
    KXE_LAYER& l = e.layers[li];
    const std::string what = "layer " + std::to_string(li);
    Text(r, l.name, sizeof l.name, lost, what + " name");
    l.type = r.i32();
    Text(r, l.text1, sizeof l.text1, lost, what + " text 1");
    Text(r, l.text2, sizeof l.text2, lost, what + " text 2");
    int32_t k = r.count(keyBytes);
    if (!r.ok()) return false;
    l.keyCount = std::min(k, int32_t(KXE_KEY_MAX));
    KXE_KEY dropped;
    for (int32_t i = 0; i < k; ++i) ReadKey(r, version, i < KXE_KEY_MAX ? l.keys[size_t(i)] : dropped);
    if (k > KXE_KEY_MAX)
      lost.Add(what + " (" + l.name + "): keys " + std::to_string(KXE_KEY_MAX + 1) + "-" + std::to_string(k) +
               " (a layer keeps " + std::to_string(KXE_KEY_MAX) + ")");
    Floats(r, l.origin, 3);
    if (!r.ok()) return false;
  }
  return r.ok();
}

void WriteName(BinaryWriter& w, const char* s, size_t cap) {
  size_t n = strnlen(s, cap);
  w.i32(int32_t(n));
  w.bytes(s, n);
}

void WriteFloats(BinaryWriter& w, const float* v, int n) {
  for (int i = 0; i < n; ++i) w.f32(v[i]);
}

void WriteAssets(BinaryWriter& w, const std::vector<KXE_ASSET>& list) {
  w.i32(int32_t(list.size()));
  for (const KXE_ASSET& a : list) {
    WriteName(w, a.name, sizeof a.name);
    WriteName(w, a.file, sizeof a.file);
  }
}

}  // namespace

ReadResult KXE_Read(const uint8_t* data, size_t size, KXE_EFFECT& out, std::vector<std::string>* dropped) {
  if (dropped) dropped->clear();
  Losses lost{dropped};
  out.images.clear();
  out.models.clear();
  out.layers.clear();
  BinaryReader r(data, size);
  char tag[4];
  r.bytes(tag, 4);
  int32_t version = r.i32();
  if (!r.ok() || std::memcmp(tag, "KXE", 3) != 0) return {ReadStatus::NotFormat, version};
  if (version < KXE_VERSION_2009000) return {ReadStatus::TooOld, version};
  if (version > KXE_VERSION_2009110) return {ReadStatus::TooNew, version};
  out.version = version;
  if (version != KXE_VERSION_2009000 && version != KXE_VERSION_2009100 && version != KXE_VERSION_2009110)
    return {ReadStatus::Ok, version};   // a version between the known ones: nothing more to read
  return {ReadBody(r, version, out, lost) ? ReadStatus::Ok : ReadStatus::Damaged, version};
}

std::vector<uint8_t> KXE_Write(const KXE_EFFECT& e, int32_t version) {
  BinaryWriter w;
  w.bytes("KXE ", 4);
  w.i32(version);
  w.i32(e.length);
  WriteAssets(w, e.images);
  WriteAssets(w, e.models);
  w.i32(int32_t(e.layers.size()));
  for (const KXE_LAYER& l : e.layers) {
    WriteName(w, l.name, sizeof l.name);
    w.i32(l.type);
    WriteName(w, l.text1, sizeof l.text1);
    WriteName(w, l.text2, sizeof l.text2);
    int32_t k = std::clamp(l.keyCount, 0, int32_t(KXE_KEY_MAX));
    w.i32(k);
    for (int32_t i = 0; i < k; ++i) {
      const KXE_KEY& key = l.keys[size_t(i)];
      w.i32(key.frame);
      w.i32(key.value);
      w.u8(key.visible);
      w.i32(key.blendMode);
      WriteFloats(w, key.position, 3);
      WriteFloats(w, key.vector, 3);
      WriteFloats(w, key.rotation, 3);
      WriteFloats(w, key.scale, 3);
      WriteFloats(w, key.color, 4);
      w.i32(key.image);
      w.i32(key.model);
      w.u8(key.billboard);
      w.i16(key.interval);
      w.i16(key.count);
      for (int g = 0; g < 4; ++g)
        for (int v = 0; v < 6; ++v) WriteFloats(w, key.particle[g][v], 4);
    }
    WriteFloats(w, l.origin, 3);
  }
  return std::move(w.buffer());
}
