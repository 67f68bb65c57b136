// Builds the bytes of a test file field by field, little-endian, the way
// the file formats lay them out. Kept apart from the library's writer on
// purpose: fixtures made here check the reader, not the writer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

class ByteBuilder {
 public:
  ByteBuilder& raw(const std::string& s) {
    bytes_ += s;
    return *this;
  }
  ByteBuilder& i32(int32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += char((uint32_t(v) >> (8 * i)) & 0xff);
    return *this;
  }
  ByteBuilder& u8(uint8_t v) {
    bytes_ += char(v);
    return *this;
  }
  ByteBuilder& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return i32(int32_t(u));
  }
  // Length (i32) and bytes, no terminator.
  ByteBuilder& str(const std::string& s) {
    i32(int32_t(s.size()));
    return raw(s);
  }
  // One 48-byte Obj2 key.
  ByteBuilder& key(int32_t frame, int32_t visible, float x, float y, float rotation, float sx, float sy,
                   int32_t image, int32_t r, int32_t g, int32_t b, int32_t a) {
    i32(frame).i32(visible).f32(x).f32(y).f32(rotation).f32(sx).f32(sy);
    return i32(image).i32(r).i32(g).i32(b).i32(a);
  }
  const std::string& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};
