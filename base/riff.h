// RIFF images (WAVE sounds, RMI music, AVI): the chunks of a form, walked
// within the image whatever the sizes in it say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "binary_reader.h"

// Four printable characters, as every chunk name is.
inline bool Riff_LooksLikeChunkId(const uint8_t* p, size_t left) {
  if (left < 4) return false;
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// One chunk: its name, where its body starts in the image, the size its
// header declares and how much of that the image holds (less when the file
// was cut short).
struct RiffChunk {
  const uint8_t* id = nullptr;
  size_t body = 0;
  uint32_t declared = 0;
  size_t size = 0;
  bool Is(const char* name, size_t n = 4) const { return std::memcmp(id, name, n) == 0; }
};

// The chunks of a RIFF image of one form ("WAVE", "RMID", ...), in order:
//
//   RiffChunks chunks(image, size, "WAVE");
//   for (RiffChunk c; chunks.Next(c);) ...
//
// The RIFF size is not trusted: the walk goes to the end of the image, and
// ends after a chunk that runs past it.
class RiffChunks {
 public:
  RiffChunks(const uint8_t* image, size_t size, const char* form)
      : image_(image), size_(size),
        form_(image && size >= 12 && std::memcmp(image, "RIFF", 4) == 0 && std::memcmp(image + 8, form, 4) == 0),
        at_(form_ ? 12 : size) {}

  // The image is RIFF of the form asked for.
  bool IsForm() const { return form_; }

  bool Next(RiffChunk& c) {
    if (size_ - at_ < 8) return false;
    c.id = image_ + at_;
    c.declared = Le32(image_ + at_ + 4);
    c.body = at_ + 8;
    const size_t left = size_ - c.body;
    c.size = c.declared < left ? c.declared : left;
    if (c.declared >= left) {
      at_ = size_;   // nothing can follow
      return true;
    }
    at_ = c.body + c.declared;
    // RIFF pads odd chunks to an even size, but some writers leave the pad
    // out; take the pad unless only the unpadded position holds a chunk.
    if ((c.declared & 1) &&
        !(Riff_LooksLikeChunkId(image_ + at_, size_ - at_) && !Riff_LooksLikeChunkId(image_ + at_ + 1, size_ - at_ - 1)))
      ++at_;
    return true;
  }

  // The first chunk `id` after the current place.
  bool Find(const char* id, RiffChunk& c) {
    while (Next(c))
      if (c.Is(id)) return true;
    return false;
  }

 private:
  const uint8_t* image_;
  size_t size_;
  bool form_;
  size_t at_;
};
