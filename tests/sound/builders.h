// Tiny builders for the sound tests' own fixtures: RIFF images (WAV, RMI),
// a standard MIDI file, and a reader of SDL's disk-driver output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "audio/audio.h"

#include "support/disk_audio.h"

namespace soundtest {

using disk_audio::DiskOutput;
using disk_audio::Stereo;

using Bytes = std::vector<uint8_t>;

inline void PutU16(Bytes& v, uint16_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
inline void PutU32(Bytes& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

struct Chunk {
  std::string id;
  Bytes body;
  bool pad = true;                 // RIFF's pad byte after an odd body
  int64_t claimedSize = -1;        // a size field that lies (-1: the true size)
};

inline Bytes Riff(const char* form, const std::vector<Chunk>& chunks) {
  Bytes body(form, form + 4);
  for (const Chunk& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    PutU32(body, c.claimedSize >= 0 ? uint32_t(c.claimedSize) : uint32_t(c.body.size()));
    body.insert(body.end(), c.body.begin(), c.body.end());
    if ((c.body.size() & 1) && c.pad) body.push_back(0);
  }
  Bytes f = {'R', 'I', 'F', 'F'};
  PutU32(f, uint32_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// The 16 bytes of a format chunk; blockAlign 0 means "the right value".
inline Bytes Fmt(int channels, int bits, int rate, int tag = 1, int blockAlign = 0) {
  Bytes b;
  const int align = blockAlign ? blockAlign : channels * bits / 8;
  PutU16(b, uint16_t(tag));
  PutU16(b, uint16_t(channels));
  PutU32(b, uint32_t(rate));
  PutU32(b, uint32_t(rate * align));
  PutU16(b, uint16_t(align));
  PutU16(b, uint16_t(bits));
  return b;
}

// 16-bit samples of one constant value: at 44100 Hz they reach the mix
// unresampled, so the output shows the applied gain exactly.
inline Bytes Constant16(int frames, int channels, int16_t value) {
  Bytes v;
  for (int i = 0; i < frames * channels; ++i) PutU16(v, uint16_t(value));
  return v;
}

inline Bytes Wav(int channels, int bits, int rate, const Bytes& samples) {
  return Riff("WAVE", {{"fmt ", Fmt(channels, bits, rate)}, {"data", samples}});
}

// Tempo 120, piano, two notes of one beat each: one second of music.
inline Bytes MidiFile() {
  Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xC0, 0x00,
                 0x00, 0x90, 60,   110,  0x60, 0x80, 60,   0,
                 0x00, 0x90, 67,   110,  0x60, 0x80, 67,   0,
                 0x00, 0xFF, 0x2F, 0x00};
  Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  const uint32_t n = uint32_t(track.size());
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(uint8_t(n >> shift));
  f.insert(f.end(), track.begin(), track.end());
  return f;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace soundtest
