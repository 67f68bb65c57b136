// Standard MIDI files, as FluidSynth's player reads them.
//
// FluidSynth reads a MIDI file only when it starts playing it, and then
// plays silence if it cannot; so whoever hands it a file checks it first,
// the way its player reads it, where a failure can still be reported:
//  - "MThd" with a header of exactly six bytes (the player reads the tracks
//    right after them and refuses any other length);
//  - format 0 or 1 (format 2 holds independent sequences, which the player
//    either refuses or sounds all at once, by version);
//  - a division in ticks per beat (it does not do SMPTE time) that is not 0;
//  - every track the header counts, each a sequence of events that ends
//    inside its chunk (other chunks with readable names between them are
//    skipped, as the player skips them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binary_reader.h"
#include "riff.h"

// The file starts as a standard MIDI file does.
inline bool Midi_IsMidi(const uint8_t* p, size_t size) { return size >= 4 && std::memcmp(p, "MThd", 4) == 0; }

// One track's events.
inline bool Midi_TrackPlayable(const uint8_t* p, size_t n) {
  size_t at = 0;
  int status = 0;
  auto vlq = [&](uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= n) return false;
      const uint8_t b = p[at++];
      v = v << 7 | (b & 0x7f);
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  while (at < n) {
    uint32_t delta = 0, length = 0;
    if (!vlq(delta) || at >= n) return false;
    const uint8_t b = p[at];
    if (b == 0xff) {   // meta event: type, length, data
      if (n - at < 2) return false;
      const uint8_t type = p[at + 1];
      at += 2;
      if (!vlq(length) || length > n - at) return false;
      if (type == 0x2f) return true;   // end of track
      at += length;
      continue;
    }
    if (b == 0xf0 || b == 0xf7) {   // system exclusive: length, data
      ++at;
      if (!vlq(length) || length > n - at) return false;
      at += length;
      continue;
    }
    if (b & 0x80) {
      status = b;
      ++at;
    } else if (!status) {
      return false;   // running status with no status before it
    }
    const int type = status & 0xf0;
    const size_t data = type == 0xc0 || type == 0xd0 ? 1 : 2;
    if (status >= 0xf0 || data > n - at) return false;
    at += data;
  }
  return true;   // no end-of-track event: the player ends the track at its chunk's end
}

// The whole file, by the rules above.
inline bool Midi_Playable(const uint8_t* p, size_t size) {
  if (size < 14 || !Midi_IsMidi(p, size)) return false;
  const uint32_t headerSize = Be32(p + 4);
  const unsigned format = Be16(p + 8), tracks = Be16(p + 10), division = Be16(p + 12);
  if (headerSize != 6 || format > 1 || tracks == 0 || division == 0 || (division & 0x8000)) return false;
  size_t at = 14;
  for (unsigned t = 0; t < tracks;) {
    if (size - at < 8) return false;
    const uint32_t length = Be32(p + at + 4);
    if (!Riff_LooksLikeChunkId(p + at, size - at) || length > size - at - 8) return false;
    if (std::memcmp(p + at, "MTrk", 4) == 0) {
      if (!Midi_TrackPlayable(p + at + 8, length)) return false;
      ++t;
    }
    at += 8 + size_t(length);
  }
  return true;
}
