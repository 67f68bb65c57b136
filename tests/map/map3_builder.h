// Builds Map3 and MapData files for tests, field by field, apart from the
// library's reader and writer. By hand: a placement is 41 bytes (model 4,
// shown 1, position, rotation, scale 12 each) before its string list; an
// effect entry is 37 bytes (flag 1, three vectors) before its two strings;
// a named record is 25 bytes (flag 1, two vectors) before its name and list.
#pragma once

#include <string>
#include <vector>

#include "anim/byte_builder.h"

namespace map3_test {

struct Model {
  std::string folder, file;
  int value = 0;
  float v1[3] = {0, 0, 0}, v2[3] = {5, 5, 5};
  std::vector<std::string> strings = {""};
};

struct Placement {
  int model = 0, shown = 1;
  float pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
  std::vector<std::string> strings = {""};
};

struct EffectEntry {
  int flag = 1;
  float pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0}, v3[3] = {1, 1, 1};
  std::string folder, file;
};

struct Named {
  int flag = 1;
  float v1[3] = {0, 0, 0}, v2[3] = {10, 10, 10};
  std::string name;
  std::vector<std::string> strings = {""};
};

struct Map {
  int version = 2021000;
  float bounds[6] = {-1, -2, -3, 4, 5, 6};
  std::vector<std::vector<float>> six;    // 6 floats each
  std::vector<std::vector<float>> five;   // 5 floats each
  std::string mapModel;
  std::vector<std::pair<int, std::string>> extras;   // flag, name (written when the flag is 1)
  std::vector<Model> models;
  std::vector<Placement> placements;
  std::vector<EffectEntry> effects;
  std::vector<Named> named;
};

inline void Strings(ByteBuilder& b, const std::vector<std::string>& list) {
  b.i32(int(list.size()));
  for (auto& s : list) b.str(s);
}

inline void Vec(ByteBuilder& b, const float* v) { b.f32(v[0]).f32(v[1]).f32(v[2]); }

inline std::string Build(const Map& m) {
  ByteBuilder b;
  b.raw("MP3").i32(m.version);
  const int v = m.version;
  if (v != 2002000)
    for (float f : m.bounds) b.f32(f);
  b.i32(int(m.six.size()));
  for (auto& r : m.six)
    for (float f : r) b.f32(f);
  if (v != 2002000) {
    b.i32(int(m.five.size()));
    for (auto& r : m.five)
      for (float f : r) b.f32(f);
  }
  b.str(m.mapModel);
  b.i32(int(m.extras.size()));
  for (auto& [flag, name] : m.extras) {
    b.i32(flag);
    if (flag == 1) b.str(name);
  }
  if (v < 2020000) return b.bytes();
  b.i32(int(m.models.size()));
  for (const Model& e : m.models) {
    b.str(e.folder).str(e.file);
    if (v >= 2020100) {
      b.i32(e.value);
      Vec(b, e.v1);
      Vec(b, e.v2);
    }
    if (v >= 2021000) Strings(b, e.strings);
  }
  b.i32(int(m.placements.size()));
  for (const Placement& p : m.placements) {
    b.i32(p.model).u8(uint8_t(p.shown));
    Vec(b, p.pos);
    Vec(b, p.rot);
    Vec(b, p.scale);
    if (v >= 2021000) Strings(b, p.strings);
  }
  auto effects = [&] {
    b.i32(int(m.effects.size()));
    for (const EffectEntry& e : m.effects) {
      b.u8(uint8_t(e.flag));
      Vec(b, e.pos);
      Vec(b, e.rot);
      Vec(b, e.v3);
      b.str(e.folder).str(e.file);
    }
  };
  auto named = [&] {
    b.i32(int(m.named.size()));
    for (const Named& n : m.named) {
      b.u8(uint8_t(n.flag));
      Vec(b, n.v1);
      Vec(b, n.v2);
      if (v >= 2020100) b.str(n.name);
      Strings(b, n.strings);
    }
    if (v == 2020000)
      for (const Named& n : m.named) b.str(n.name);
  };
  if (v == 2020000) {
    named();
    effects();
  } else {
    effects();
    named();
  }
  return b.bytes();
}

struct DataEntry {
  std::string folder, file;
  float offset[3] = {0, 0, 0}, v2[3] = {0, 0, 0}, v3[3] = {1, 1, 1};
  std::vector<std::string> strings = {""};
};

inline std::string BuildData(const std::vector<DataEntry>& entries, int version = 2021000) {
  ByteBuilder b;
  b.raw("MD3").i32(version).i32(int(entries.size()));
  for (const DataEntry& e : entries) {
    b.str(e.folder).str(e.file);
    Vec(b, e.offset);
    Vec(b, e.v2);
    Vec(b, e.v3);
    Strings(b, e.strings);
  }
  return b.bytes();
}

}  // namespace map3_test
