// SDL's disk audio driver as a test's speaker: the mixed output of one
// test goes to a file, read back sample by sample. The mixer runs as fast as
// it can (SDL_DISKAUDIODELAY=0); tests wait on the count of mixed frames,
// never on the clock.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "win/win.h"

namespace disk_audio {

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
    path_ = std::string(::testing::TempDir()) + "kx_audio_" +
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
    // One read of the whole file: a character at a time takes minutes for a
    // long run under the sanitizers.
    std::ifstream f(path_, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(f ? size_t(f.tellg()) : 0);
    f.seekg(0);
    f.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(f.gcount()));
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

}  // namespace disk_audio
