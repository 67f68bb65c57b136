// A little-endian byte builder for hand-counted file fixtures.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Appends values to s in little-endian order: i32(0x01020304) writes 04 03 02 01. f32 copies the
// float's bit pattern.
struct Bytes {
  std::string s;
  Bytes& raw(const std::string& t) { s += t; return *this; }
  Bytes& u8(uint8_t v) { s.push_back(char(v)); return *this; }
  Bytes& i16(int16_t v) { u8(uint8_t(v)); return u8(uint8_t(uint16_t(v) >> 8)); }
  Bytes& u16(uint16_t v) { return i16(int16_t(v)); }
  Bytes& i32(int32_t v) { for (int i = 0; i < 4; ++i) u8(uint8_t(uint32_t(v) >> (8 * i))); return *this; }
  Bytes& f32(float f) { uint32_t u; std::memcpy(&u, &f, 4); return i32(int32_t(u)); }
  Bytes& f(std::initializer_list<float> l) { for (float x : l) f32(x); return *this; }
  // A string is written as its 4-byte length and then its bytes, with no terminator.
  Bytes& str(const std::string& t) { i32(int32_t(t.size())); return raw(t); }
  Bytes& zeros(size_t n) { s.append(n, '\0'); return *this; }
  size_t size() const { return s.size(); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(s.data()); }
};
