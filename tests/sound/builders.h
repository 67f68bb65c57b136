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

namespace soundtest {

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
  f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  f.insert(f.end(), track.begin(), track.end());
  return f;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct Stereo {
  std::vector<int16_t> left, right;
  size_t frames() const { return left.size(); }
  int Peak(bool rightChannel, size_t from, size_t to) const {
    const auto& c = rightChannel ? right : left;
    int peak = 0;
    for (size_t i = from; i < to && i < c.size(); ++i) peak = std::max(peak, std::abs(int(c[i])));
    return peak;
  }
};

// Points SDL's disk driver at a file for one test; the mixer runs as fast as
// it can, and tests wait on the count of mixed frames.
class DiskOutput {
 public:
  DiskOutput() {
    path_ = std::string(::testing::TempDir()) + "kx_sound_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid()) + ".raw";
    setenv("KX_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    Headless_Reload();
  }
  ~DiskOutput() {
    std::remove(path_.c_str());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  // The output as written, 16-bit stereo; read it after the device has
  // closed. It starts with however much silence SDL wrote before the mixer
  // first ran (the device starts paused), so file positions are not mixer
  // frame counts; Aligned() lines them up.
  Stereo Read() const {
    std::ifstream f(path_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Stereo s;
    const size_t frames = bytes.size() / 4;
    s.left.resize(frames);
    s.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
      std::memcpy(&s.left[i], &bytes[i * 4], 2);
      std::memcpy(&s.right[i], &bytes[i * 4 + 2], 2);
    }
    return s;
  }
  // The output with frame i = mixer frame count i. The first sound heard
  // was started between the counts `before` and `after`; its first frame is
  // taken as frame `after`, so everything later lands up to after - before
  // frames late. `slack` gets that plus a mix buffer: checks keep that far
  // from the events they bracket.
  Stereo Aligned(uint64_t before, uint64_t after, uint64_t* slack) const {
    Stereo raw = Read();
    size_t onset = 0;
    while (onset < raw.frames() && raw.left[onset] == 0 && raw.right[onset] == 0) ++onset;
    *slack = after - before + 1024;
    if (onset == raw.frames() || onset < after) return raw;
    const size_t shift = onset - size_t(after);
    raw.left.erase(raw.left.begin(), raw.left.begin() + std::ptrdiff_t(shift));
    raw.right.erase(raw.right.begin(), raw.right.begin() + std::ptrdiff_t(shift));
    return raw;
  }

 private:
  std::string path_;
};

}  // namespace soundtest
