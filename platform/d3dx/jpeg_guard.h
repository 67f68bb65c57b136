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

#include "binary_reader.h"

inline bool Jpeg_HuffmanTablesSafe(const uint8_t* d, size_t n) {
  // The start-of-image marker as the decoder finds it: 0xFF, any fill bytes, 0xD8.
  size_t p = 0;
  if (n < 2 || d[p] != 0xFF) return true;   // not a JPEG: not our concern
  while (p < n && d[p] == 0xFF) ++p;
  if (p >= n || d[p] != 0xD8) return true;
  ++p;
  while (p + 1 < n) {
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
    if (p + 4 > n) return true;
    const size_t len = Be16(d + p + 2);
    if (marker == 0xC4) {
      // The decoder reads the counts before it checks the segment against
      // the file, and bytes past the end read as 0: check what it will read.
      const size_t end = p + 2 + len;
      size_t q = p + 4;
      if (len < 2) return false;
      while (q < end) {
        unsigned sum = 0;
        for (size_t i = 1; i <= 16; ++i) sum += q + i < n ? d[q + i] : 0;
        if (sum > 256) return false;
        if (q + 17 + sum > end) return false;
        q += 17 + sum;
      }
    }
    if (len < 2) return true;
    p += 2 + len;
  }
  return true;
}
