// Builds KXE files for tests, field by field, apart from the library's
// writer. The byte counts of a key were worked out by hand:
//   common part: frame 4, value 4, visible 1, blend 4, position 12,
//                key vector 12, rotation 12, scale 12, colour 16, image 4 = 81
//   2009000: + interval/count 4 + groups 0-2 (12 + 12) × 3 + group 3 16 + 16 = 189
//   2009100: + interval 2 + count 2 + 24 vectors × 16 = 469
//   2009110: + model 4 + billboard 1 + 4 + 384 = 474
#pragma once

#include <string>
#include <vector>

#include "anim/byte_builder.h"

namespace kxe_test {

// Bytes per key in each version, from the sums worked out above.
constexpr size_t kKeyBytes2009000 = 189;
constexpr size_t kKeyBytes2009100 = 469;
constexpr size_t kKeyBytes2009110 = 474;

// One key holding every field any version writes; a version ignores the fields it does not write.
struct Key {
  // visible is written as a single byte, while value and blend are written as 32-bit integers.
  int frame = 0, value = 0, visible = 1, blend = 0;
  float pos[3] = {0, 0, 0}, vec[3] = {0, 0, 0}, rot[3] = {0, 0, 0}, scale[3] = {1, 1, 1};
  float color[4] = {255, 255, 255, 255};
  int image = 0, model = 0, billboard = 0;
  // interval and count are written as 16-bit values, so only their low 16 bits reach the file.
  int interval = 1, count = 1;
  float particle[4][6][4] = {};   // [group][vector][component]
};

struct Layer {
  std::string name = "layer";
  int type = 0;
  std::string text1, text2;
  // Starts with one default key at frame 0, so a Layer{} is active from the start; a keyless layer
  // needs its keys cleared.
  std::vector<Key> keys = std::vector<Key>(1);
  float origin[3] = {0, 0, 0};
};

struct Asset {
  std::string name, file;
};

// Defaults to 2009110, the only version that writes a model list and a per-key model and
// billboard.
struct Effect {
  int version = 2009110;
  int length = 60;
  std::vector<Asset> images, models;
  std::vector<Layer> layers;
  // Written raw with no length, so a tag of another size shifts every field after it.
  std::string tag = "KXE ";
};

// Low byte first, then the next: 32767 goes out as 0xFF, 0x7F.
inline ByteBuilder& I16(ByteBuilder& b, int v) { return b.u8(uint8_t(v & 0xff)).u8(uint8_t((v >> 8) & 0xff)); }

inline void PutKey(ByteBuilder& b, int version, const Key& k) {
  b.i32(k.frame).i32(k.value).u8(uint8_t(k.visible)).i32(k.blend);
  for (float f : k.pos) b.f32(f);
  for (float f : k.vec) b.f32(f);
  for (float f : k.rot) b.f32(f);
  for (float f : k.scale) b.f32(f);
  for (float f : k.color) b.f32(f);
  b.i32(k.image);
  // 2009000 keeps only vectors 2 and 3, with 3 components in groups 0-2 and 4 in group 3: 4 + 24·3
  // + 32 = 108 bytes after the common 81.
  if (version == 2009000) {
    I16(b, k.interval);
    I16(b, k.count);
    for (int g = 0; g < 4; ++g) {
      int n = g < 3 ? 3 : 4;
      for (int i = 0; i < n; ++i) b.f32(k.particle[g][2][i]);   // acceleration
      for (int i = 0; i < n; ++i) b.f32(k.particle[g][3][i]);   // second velocity spread
    }
    return;
  }
  // Every version but 2009110, 2009100 among them, leaves model and billboard out.
  if (version == 2009110) b.i32(k.model).u8(uint8_t(k.billboard));
  I16(b, k.interval);
  I16(b, k.count);
  // 4 groups × 6 vectors × 4 components = 96 floats, or 384 bytes.
  for (int g = 0; g < 4; ++g)
    for (int v = 0; v < 6; ++v)
      for (int i = 0; i < 4; ++i) b.f32(k.particle[g][v][i]);
}

inline std::string Build(const Effect& e) {
  ByteBuilder b;
  // The header holds the tag, the version and the effect length in frames, followed by the image
  // list as pairs of name and file strings.
  b.raw(e.tag).i32(e.version).i32(e.length);
  b.i32(int(e.images.size()));
  for (const Asset& a : e.images) b.str(a.name).str(a.file);
  // Only 2009110 has a model list.
  if (e.version == 2009110) {
    b.i32(int(e.models.size()));
    for (const Asset& a : e.models) b.str(a.name).str(a.file);
  }
  b.i32(int(e.layers.size()));
  for (const Layer& l : e.layers) {
    // Each layer has its name, type, two strings and key count, then its keys, then its origin.
    b.str(l.name).i32(l.type).str(l.text1).str(l.text2).i32(int(l.keys.size()));
    for (const Key& k : l.keys) PutKey(b, e.version, k);
    for (float f : l.origin) b.f32(f);
  }
  return b.bytes();
}

}  // namespace kxe_test
