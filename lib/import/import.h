// Readers of the foreign model formats: Metasequoia text (.mqo), LightWave
// LWOB (.lwo), DXF 3DFACE drawings (.dxf), ROK (.rok) and MX (.mx).
//
// Each format has two layers:
//  - a parser over bytes in memory (`*_Parse`). It builds the whole mesh
//    aside and puts it into `out` only when the input passed every check, so
//    a bad file never leaves a half-filled record or an index that points
//    outside the record. Parsers never open files and never touch the
//    device: the fuzz targets and the command-line tool call them directly.
//  - a loader (`*_Load`) that Model3_LoadFile calls on the background loader
//    thread with the bytes it has read: it stores the path in the model's
//    `file`, parses into the model and loads the textures the model names.
//    It returns 1 on success and 0 when the parser refused the input.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model3.h"

namespace KX_Lib {

bool MQO_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size);
bool LWO_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size);
bool DXF_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size);
bool ROK_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size);
bool MX_Parse(MODEL3_DATA& out, const uint8_t* data, size_t size);

int MQO_Load(int handle, const char* path, const std::vector<uint8_t>& bytes);
int LWO_Load(int handle, const char* path, const std::vector<uint8_t>& bytes);
int DXF_Load(int handle, const char* path, const std::vector<uint8_t>& bytes);
int ROK_Load(int handle, const char* path, const std::vector<uint8_t>& bytes);
int MX_Load(int handle, const char* path, const std::vector<uint8_t>& bytes);

// The reader for a lower-case extension ("mqo", "lwo", "dxf", "rok", "mx"),
// or null for any other.
using ImportLoader = int (*)(int handle, const char* path, const std::vector<uint8_t>& bytes);
using ImportParser = bool (*)(MODEL3_DATA& out, const uint8_t* data, size_t size);
ImportLoader Import_LoaderFor(std::string_view extension);
ImportParser Import_ParserFor(std::string_view extension);

}  // namespace KX_Lib

// What the readers share; not for use outside lib/import.
namespace kx_import {

// Numbers in these files are written by Windows programs in the C locale,
// whatever the locale of the process reading them. Leading blanks and a '+'
// are allowed; whatever follows the number is ignored; text that is not a
// number, and numbers out of range or not finite, read as 0 - the formats
// have no error report for a bad number.
inline std::string_view TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  return s.substr(i);
}

inline float ParseFloat(std::string_view s) {
  s = TrimLeft(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  float v = 0.0f;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc() || !std::isfinite(v)) return 0.0f;
  return v;
}

inline int32_t ParseInt(std::string_view s) {
  s = TrimLeft(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc()) return 0;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// Walks a text buffer line by line. A line ends at CR, LF, CR LF or LF CR
// (files have travelled between systems); the terminator is not part of it.
// `limit` > 0 keeps only that many characters of a longer line.
class LineReader {
 public:
  LineReader(const uint8_t* data, size_t size, size_t limit = 0)
      : p_(reinterpret_cast<const char*>(data)), n_(data ? size : 0), limit_(limit) {}
  bool Next(std::string_view& line) {
    if (pos_ >= n_) return false;
    size_t start = pos_;
    while (pos_ < n_ && p_[pos_] != '\r' && p_[pos_] != '\n') ++pos_;
    size_t len = pos_ - start;
    if (pos_ < n_) {
      char first = p_[pos_++];
      if (pos_ < n_ && (p_[pos_] == '\r' || p_[pos_] == '\n') && p_[pos_] != first) ++pos_;
    }
    if (limit_ && len > limit_) len = limit_;
    line = std::string_view(p_ + start, len);
    return true;
  }
  size_t Position() const { return pos_; }
  size_t Size() const { return n_; }

 private:
  const char* p_;
  size_t n_;
  size_t pos_ = 0;
  size_t limit_;
};

// Copies text into a fixed name field of the record: as UTF-8 (the files
// carry CP932), cut on a character boundary to fit with its terminator.
void CopyName(char* dst, size_t cap, std::string_view bytes);

// A face of more than four corners as triangles: ear clipping in the
// face's own plane, so concave faces are filled as they are drawn in the
// modeller. Each triple indexes `corners` and keeps the face's winding.
std::vector<std::array<int, 3>> Triangulate(const std::vector<KX_Lib::Float3>& corners);

// The corner a four-corner face should start from so that the renderer's
// fan (0, 1, 2), (0, 2, 3) stays inside it: its reflex corner when it is
// concave, else 0.
int QuadFanStart(const KX_Lib::Float3 (&corners)[4]);

// Loads the textures of the model whose use flag is set: the model's
// texture set gets one place per texture slot first. A texture is looked
// for beside the model file, then in the model's folder.
void LoadTextures(int handle, const char* modelPath);

// The body of every `*_Load`: the path into `file`, the parse into the
// model, then its textures. A refused file is logged and leaves the model
// as it was apart from `file`.
int LoadWith(int handle, const char* path, const std::vector<uint8_t>& bytes, KX_Lib::ImportParser parse);

}  // namespace kx_import
