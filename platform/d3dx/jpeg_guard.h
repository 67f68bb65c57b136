// A check of a JPEG file's Huffman tables before stb_image decodes it.
//
// The stb_image shipped with Debian 12 builds each Huffman table into a
// 257-entry array without checking that the sixteen code counts add up to at
// most 256; a damaged or hostile file then writes past the array. We walk
// the file's segments (through every scan, for progressive files) and refuse
// any table whose counts exceed 256 or run past its segment.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool Jpeg_HuffmanTablesSafe(const uint8_t* d, size_t n) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return true;   // not a JPEG: not our concern
  size_t p = 2;
  while (p + 4 <= n) {
    if (d[p] != 0xFF) {
      // Entropy-coded data after a scan: skip to the next marker that is not
      // a stuffed byte or a restart marker.
      ++p;
      continue;
    }
    const uint8_t marker = d[p + 1];
    if (marker == 0xFF) { ++p; continue; }                        // fill byte
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) { p += 2; continue; }
    if (marker == 0xD9) return true;                              // end of image
    const size_t len = size_t(d[p + 2]) << 8 | d[p + 3];
    if (len < 2 || p + 2 + len > n) return true;                  // stb refuses a cut segment itself
    if (marker == 0xC4) {
      size_t q = p + 4, end = p + 2 + len;
      while (q < end) {
        if (q + 17 > end) return false;
        unsigned sum = 0;
        for (int i = 1; i <= 16; ++i) sum += d[q + size_t(i)];
        if (sum > 256 || q + 17 + sum > end) return false;
        q += 17 + sum;
      }
    }
    p += 2 + len;
  }
  return true;
}
