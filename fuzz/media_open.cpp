// libFuzzer target: the media player opening a damaged file and playing its
// first pictures and sound. The first byte picks the kind (a: AVI, w: WAV,
// m: MIDI, anything else: MPEG), the rest is the file. No audio device, so
// the media runs on the clock; each input gets at most a tenth of a second
// and is then closed, which also interrupts FFmpeg's reading. FFmpeg's own
// decoders are not ours to fix; what runs here is our demuxer set-up, the
// whitelists, the conversions into our buffers and the threads' hand-over.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "video/media_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    Audio_ForceNoDevice(true);
    char tmpl[] = "/tmp/kxfuzz-media-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  if (size < 1) return 0;
  const char* ext = data[0] == 'a' ? ".AVI" : data[0] == 'w' ? ".wav" : data[0] == 'm' ? ".mid" : ".MPG";
  const std::string path = folder + "/input" + ext;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  {
    MediaPlayer player;
    std::string error;
    if (player.Open(path, true, &error) && player.Play()) {
      std::vector<uint32_t> bgra;
      int w = 0, h = 0;
      uint64_t serial = 0;
      // Until the first picture is checked (or 20 ms for sound only): the
      // decoder thread keeps going until the player closes.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < until && !player.Ended()) {
        if (player.CurrentFrame(bgra, w, h, serial)) {
          if (w <= 0 || h <= 0 || bgra.size() != size_t(w) * size_t(h)) __builtin_trap();
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }   // closed: the thread joined, FFmpeg released
  std::remove(path.c_str());
  return 0;
}
