// The picture decoders of the texture loader, on bytes in memory: the
// library's raw kxi pictures and the composite image of PSD files. They need
// nothing of the library object, so the fuzz targets run them alone.
#include <algorithm>
#include <cstring>

#include "binary_reader.h"
#include "diag/resolve.h"
#include "graphics2d/image.h"

namespace {
// The largest picture the raw and PSD roads accept on a side; beyond it no
// device makes a texture, and the bound keeps size arithmetic far from
// overflow.
constexpr int64_t kMaxSide = 30000;
}  // namespace

bool KXI_Decode(const uint8_t* data, size_t size, KxiPicture& out) {
  BinaryReader r(data, size);
  r.u32();
  r.u32();
  int32_t w = r.i32(), h = r.i32();
  if (!r.ok() || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
  uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
  if (bytes > r.remaining()) return false;
  out.width = w;
  out.height = h;
  out.bgra.assign(data + r.pos(), data + r.pos() + bytes);
  return true;
}

bool PSD_Decode(const uint8_t* data, size_t size, PSD_PICTURE& out) {
  BinaryReader r(data, size);
  uint8_t sig[4];
  r.bytes(sig, 4);
  if (!r.ok() || std::memcmp(sig, "8BPS", 4) != 0) return false;
  if (r.u16be() != 1) return false;
  r.u32be();  // reserved
  r.u16be();
  const int channels = r.u16be();
  if (channels > 16) return false;
  const int64_t height = r.u32be();
  const int64_t width = r.u32be();
  if (r.u16be() != 8) return false;   // bits per channel
  if (r.u16be() != 3) return false;   // RGB
  for (int section = 0; section < 3; ++section) r.skip(r.u32be());
  const int compression = r.u16be();
  if (!r.ok() || compression > 1) return false;
  // A picture without channels or pixels has nothing to show.
  if (channels == 0 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  const uint64_t samples = uint64_t(width) * uint64_t(height);
  // Refuse sizes the file cannot hold before allocating: raw planes take a
  // byte a sample; PackBits gives at most 128 samples for two bytes.
  const uint64_t perByte = compression == 1 ? 64 : 1;
  if (samples * uint64_t(channels) > uint64_t(r.remaining()) * perByte) return false;

  std::vector<uint8_t> planes(samples * 4, 0);
  if (compression == 1) {
    if (!r.skip(size_t(height) * size_t(channels) * 2)) return false;  // row byte counts
    for (int c = 0; c < channels; ++c) {
      // Channels beyond the fourth are decoded for their length and dropped.
      uint8_t* plane = c < 4 ? planes.data() + samples * size_t(c) : nullptr;
      uint64_t filled = 0;
      while (filled < samples) {
        if (r.at_end()) return false;
        const int control = r.u8();
        if (control == 128) continue;
        if (control < 128) {
          const size_t run = size_t(control) + 1;
          if (run > r.remaining()) return false;
          // A run never writes past the end of its plane.
          const size_t take = size_t(std::min<uint64_t>(run, samples - filled));
          if (plane) std::memcpy(plane + filled, data + r.pos(), take);
          r.skip(run);
          filled += take;
        } else {
          const size_t run = size_t(257 - control);
          const uint8_t value = r.u8();
          if (!r.ok()) return false;
          const size_t take = size_t(std::min<uint64_t>(run, samples - filled));
          if (plane) std::memset(plane + filled, value, take);
          filled += take;
        }
      }
    }
  } else {
    for (int c = 0; c < channels; ++c) {
      if (samples > r.remaining()) return false;
      if (c < 4) std::memcpy(planes.data() + samples * size_t(c), data + r.pos(), samples);
      r.skip(size_t(samples));
    }
  }
  out.width = int32_t(width);
  out.height = int32_t(height);
  out.channels = channels;
  out.planes = std::move(planes);
  return true;
}

bool PSD_Read(const char* path, PSD_PICTURE& out) {
  std::vector<uint8_t> bytes;
  if (!path || !File_ReadAll(path, bytes)) return false;
  return PSD_Decode(bytes.data(), bytes.size(), out);
}

int Image_TextureSide(int side) {
  for (int p = 1; p < 512; p *= 2)
    if (side > p && side < p * 2) return p * 2;
  return side;
}

