// What the recording and media tests share: the game's routines as hooks, a
// walk over an AVI file's chunks, and FFmpeg decoding of what we wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kx.h"

namespace videotest {

// The game's routines of the test program call these when set.
extern std::function<void()> onUpdate;
extern std::function<void()> onDraw;

inline void FillRect(int x1, int y1, int x2, int y2, int r, int g, int b) {
  KX.Draw_Quad(x1, y1, r, g, b, 255, 0, 0, x2, y1, r, g, b, 255, 0, 0, x2, y2, r, g, b, 255, 0, 0, x1, y2, r, g, b,
               255, 0, 0);
}

inline uint32_t U32(const std::string& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline uint16_t U16(const std::string& b, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= b.size()) std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Every chunk of a RIFF file, by path ("RIFF:AVI /LIST:hdrl/avih"), in
// file order: the offset of its data and its size.
struct Chunk {
  std::string path;
  size_t data = 0;
  uint32_t size = 0;
};
inline void WalkChunks(const std::string& b, size_t from, size_t to, const std::string& prefix,
                       std::vector<Chunk>& out) {
  size_t at = from;
  while (at + 8 <= to) {
    const std::string id = b.substr(at, 4);
    const uint32_t size = U32(b, at + 4);
    if (id == "RIFF" || id == "LIST") {
      const std::string name = prefix + id + ":" + b.substr(at + 8, 4);
      out.push_back({name, at + 8, size});
      WalkChunks(b, at + 12, std::min(to, at + 8 + size_t(size)), name + "/", out);
    } else {
      out.push_back({prefix + id, at + 8, size});
    }
    at += 8 + size_t(size) + (size & 1);
  }
}
inline std::vector<Chunk> Chunks(const std::string& bytes) {
  std::vector<Chunk> out;
  WalkChunks(bytes, 0, bytes.size(), "", out);
  return out;
}
inline const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& path) {
  for (const Chunk& c : chunks)
    if (c.path == path) return &c;
  return nullptr;
}
inline int Count(const std::vector<Chunk>& chunks, const std::string& path) {
  int n = 0;
  for (const Chunk& c : chunks) n += c.path == path;
  return n;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> bgra;   // top row first
  uint32_t At(int x, int y) const { return bgra[size_t(y) * size_t(width) + size_t(x)]; }
};

// Decodes every frame of a video file with FFmpeg (as any player would);
// false when FFmpeg cannot read it. Also gives the stream's frame rate.
bool DecodeVideo(const std::string& path, std::vector<Picture>& frames, double* fps = nullptr,
                 std::string* codec = nullptr);

// Largest difference of one colour channel between two pictures, and the
// mean difference over all channels.
inline void Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int* maxDiff, double* meanDiff) {
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    for (int s = 0; s < 24; s += 8) {
      const int d = std::abs(int((a[i] >> s) & 255) - int((b[i] >> s) & 255));
      worst = std::max(worst, d);
      sum += d;
    }
  *maxDiff = worst;
  *meanDiff = a.empty() ? 0 : sum / double(a.size() * 3);
}

}  // namespace videotest
