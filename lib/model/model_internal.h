// What the model files share inside the library and nowhere else.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "binary_reader.h"
#include "model/model_math.h"

// Turns a picture file into a managed texture (null when nothing loads);
// safe on the loader thread.
void KxModelTexture_LoadFile(IDirect3DTexture9** slot, const char* path, D3DXIMAGE_INFO* info);

namespace kxm {

// Element i of an index-addressed array, or null when i lies outside it.
template <class T>
const T* At(const std::vector<T>& v, int32_t i) {
  return i >= 0 && size_t(i) < v.size() ? &v[size_t(i)] : nullptr;
}

// Releases a COM-shaped object and forgets it.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// One update of a clock whose motions always loop (KXB and KXO objects):
// whole frames advance, the key position follows each one, and a frame
// outside the motion starts it again.
template <class Object, class KeyPosition, class FrameCount>
inline void LoopingClockStep(Object& o, KeyPosition keyPosition, FrameCount frameCount) {
  o.frameClock += 1.0f;
  while (o.frameClock >= 1.0f) {
    if (o.frame < INT32_MAX) o.frame += 1;
    o.frameClock -= 1.0f;
    keyPosition();
    if (o.frame < 0) o.frame = 0;
    if (o.frame >= frameCount()) o.frame = 0;
  }
}

// Key index and fraction on a track of n keys at `frame` of a motion of
// `frameCount` frames; past the last key the fraction runs towards the
// first key of the next loop.
template <class FrameOf>
inline void KeyFind(int n, FrameOf frameOf, int frame, int frameCount, int32_t& key, float& fraction) {
  key = 0;
  fraction = 0.0f;
  if (n < 2) return;
  int k = 0;
  for (int i = 0; i < n; ++i)
    if (frameOf(i) <= frame) k = i;
  // Frames come from files: the spans are taken in 64 bits so that no
  // value can overflow.
  const int64_t f = frame, count = frameCount, first = frameOf(0), last = frameOf(n - 1);
  if (k != n - 1 && f >= first) {
    const int64_t d = int64_t(frameOf(k + 1)) - frameOf(k);
    fraction = d == 0 ? 0.0f : float(f - frameOf(k)) / float(d);
  } else {
    // Keys at frame 0 and at the frame count leave no span to wrap across.
    const int64_t d = first + count - last;
    fraction = d == 0 ? 0.0f : float(f + (f < first ? count : 0) - last) / float(d);
    k = n - 1;
  }
  key = k;
}

}  // namespace kxm
