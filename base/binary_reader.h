// The one bounds-checked reader for the library's binary files.
//
// Little-endian, like every file the library reads. A read past the end
// never touches memory outside the buffer: it yields zero, and the reader
// remembers the failure in ok(), so a loader can read a whole record and
// check once. Counts read from a file are checked with Count() against what
// is left of it and against the record's own capacity.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Values at a place the caller has already checked against the end of its
// buffer (a pixel row, a fixed header): for loops where a reader per value
// would cost more than the pixels.
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return uint32_t(Be16(p)) << 16 | Be16(p + 2); }

class BinaryReader {
 public:
  BinaryReader() = default;
  BinaryReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit BinaryReader(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return pos_ <= size_ ? size_ - pos_ : 0; }
  bool at_end() const { return pos_ >= size_; }
  const uint8_t* data() const { return data_; }

  // Copies n bytes out; on a short read the destination is zero-filled.
  bool bytes(void* dst, size_t n) {
    if (n > remaining()) {
      if (n) std::memset(dst, 0, n);
      pos_ = size_;
      ok_ = false;
      return false;
    }
    if (n) std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool skip(size_t n) {
    if (n > remaining()) { pos_ = size_; ok_ = false; return false; }
    pos_ += n;
    return true;
  }
  bool seek(size_t p) {
    if (p > size_) { pos_ = size_; ok_ = false; return false; }
    pos_ = p;
    return true;
  }

  uint8_t u8() { uint8_t v = 0; bytes(&v, 1); return v; }
  int8_t i8() { return int8_t(u8()); }
  uint16_t u16() { uint8_t b[2]; bytes(b, 2); return Le16(b); }
  int16_t i16() { return int16_t(u16()); }
  uint32_t u32() { uint8_t b[4]; bytes(b, 4); return Le32(b); }
  int32_t i32() { return int32_t(u32()); }
  float f32() { uint32_t u = u32(); float f; std::memcpy(&f, &u, 4); return f; }
  double f64() { uint64_t lo = u32(), hi = u32(); uint64_t u = lo | hi << 32; double d; std::memcpy(&d, &u, 8); return d; }

  // Big-endian forms, for the foreign formats that use them (PSD, LWO).
  uint16_t u16be() { uint8_t b[2]; bytes(b, 2); return Be16(b); }
  uint32_t u32be() { uint8_t b[4]; bytes(b, 4); return Be32(b); }
  float f32be() { uint32_t u = u32be(); float f; std::memcpy(&f, &u, 4); return f; }

  // A count from the file: negative counts read as 0; a count whose records
  // (each at least minRecordBytes long) cannot fit in what is left fails the
  // reader and returns 0.
  int32_t count(size_t minRecordBytes = 1) {
    int32_t n = i32();
    if (!ok_ || n <= 0) return 0;
    if (minRecordBytes && size_t(n) > remaining() / minRecordBytes) { ok_ = false; return 0; }
    return n;
  }

  // A length-prefixed string: a signed 32-bit length and that many bytes,
  // no terminator. A negative length reads as empty; a length past the end
  // fails the reader.
  std::string str() {
    int32_t n = i32();
    if (!ok_ || n <= 0) return {};
    if (size_t(n) > remaining()) { pos_ = size_; ok_ = false; return {}; }
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_t(n));
    pos_ += size_t(n);
    return s;
  }
  // The same, into a fixed field of `cap` bytes (terminator included): the
  // surplus is skipped so the reader stays aligned.
  void str_into(char* dst, size_t cap) {
    std::string s = str();
    if (cap == 0) return;
    size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = 0;
  }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The matching writer: little-endian, into a growing buffer.
class BinaryWriter {
 public:
  std::vector<uint8_t>& buffer() { return buf_; }
  const std::vector<uint8_t>& buffer() const { return buf_; }
  void bytes(const void* p, size_t n) { auto b = static_cast<const uint8_t*>(p); buf_.insert(buf_.end(), b, b + n); }
  void u8(uint8_t v) { buf_.push_back(v); }
  void u16(uint16_t v) { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
  void i16(int16_t v) { u16(uint16_t(v)); }
  void u32(uint32_t v) { for (int i = 0; i < 4; ++i) u8(uint8_t(v >> (8 * i))); }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void f32(float f) { uint32_t u; std::memcpy(&u, &f, 4); u32(u); }
  void str(const std::string& s) { i32(int32_t(s.size())); bytes(s.data(), s.size()); }

 private:
  std::vector<uint8_t> buf_;
};
