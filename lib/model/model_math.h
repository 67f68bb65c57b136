// The 4x4 routines the model code builds its matrices with. They follow the
// Direct3D conventions (row vectors, p' = p x M, left-handed rotations) and
// are kept here, inline and allocation-free, because the pose of every
// animated model is rebuilt with them each frame.
#pragma once

#include <cmath>
#include <cstdint>

#include "d3d9/d3d9.h"

namespace kxm {

inline D3DMATRIX Identity() {
  D3DMATRIX r{};
  r.m[0][0] = r.m[1][1] = r.m[2][2] = r.m[3][3] = 1.0f;
  return r;
}

inline D3DMATRIX Mul(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

inline D3DMATRIX Scaling(float x, float y, float z) {
  D3DMATRIX r = Identity();
  r.m[0][0] = x;
  r.m[1][1] = y;
  r.m[2][2] = z;
  return r;
}

inline D3DMATRIX Translation(float x, float y, float z) {
  D3DMATRIX r = Identity();
  r.m[3][0] = x;
  r.m[3][1] = y;
  r.m[3][2] = z;
  return r;
}

inline D3DMATRIX RotationX(float a) {
  D3DMATRIX r = Identity();
  float c = std::cos(a), s = std::sin(a);
  r.m[1][1] = c; r.m[1][2] = s;
  r.m[2][1] = -s; r.m[2][2] = c;
  return r;
}
inline D3DMATRIX RotationY(float a) {
  D3DMATRIX r = Identity();
  float c = std::cos(a), s = std::sin(a);
  r.m[0][0] = c; r.m[0][2] = -s;
  r.m[2][0] = s; r.m[2][2] = c;
  return r;
}
inline D3DMATRIX RotationZ(float a) {
  D3DMATRIX r = Identity();
  float c = std::cos(a), s = std::sin(a);
  r.m[0][0] = c; r.m[0][1] = s;
  r.m[1][0] = -s; r.m[1][1] = c;
  return r;
}

// Degrees to radians the way the library always converted them.
inline float Radians(float degrees) { return degrees == 0.0f ? 0.0f : 6.2831853f / (360.0f / degrees); }

// The rotation matrix of a unit quaternion (x, y, z, w).
inline D3DMATRIX RotationQuat(const float* q) {
  float x = q[0], y = q[1], z = q[2], w = q[3];
  D3DMATRIX r = Identity();
  r.m[0][0] = 1 - 2 * (y * y + z * z);
  r.m[0][1] = 2 * (x * y + z * w);
  r.m[0][2] = 2 * (x * z - y * w);
  r.m[1][0] = 2 * (x * y - z * w);
  r.m[1][1] = 1 - 2 * (x * x + z * z);
  r.m[1][2] = 2 * (y * z + x * w);
  r.m[2][0] = 2 * (x * z + y * w);
  r.m[2][1] = 2 * (y * z - x * w);
  r.m[2][2] = 1 - 2 * (x * x + y * y);
  return r;
}

// Scale, then rotation, then translation: S x R x T.
inline D3DMATRIX SRT(const float* s, const float* q, const float* t) {
  return Mul(Mul(Scaling(s[0], s[1], s[2]), RotationQuat(q)), Translation(t[0], t[1], t[2]));
}

// Quaternion normalisation: a near-zero quaternion becomes the identity.
inline void QuatNormalize(float* q) {
  float len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(len >= 1e-7f)) {
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
    return;
  }
  for (int i = 0; i < 4; ++i) q[i] /= len;
}

// The rotation that applies `first` and then `second` (the Hamilton product
// second * first), as D3DXQuaternionMultiply(first, second) gives it.
inline void QuatThen(const float* first, const float* second, float* out) {
  const float* a = second;
  const float* b = first;
  float r[4];
  r[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
  r[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
  r[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
  r[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
  out[0] = r[0]; out[1] = r[1]; out[2] = r[2]; out[3] = r[3];
}

// p x M for a point (w = 1).
inline void TransformPoint(const D3DMATRIX& m, const float* p, float* out) {
  float x = p[0], y = p[1], z = p[2];
  out[0] = x * m.m[0][0] + y * m.m[1][0] + z * m.m[2][0] + m.m[3][0];
  out[1] = x * m.m[0][1] + y * m.m[1][1] + z * m.m[2][1] + m.m[3][1];
  out[2] = x * m.m[0][2] + y * m.m[1][2] + z * m.m[2][2] + m.m[3][2];
}

// Rotates a vector by a unit quaternion, as its rotation matrix does.
inline void RotateByQuat(const float* q, const float* v, float* out) {
  D3DMATRIX r = RotationQuat(q);
  out[0] = v[0] * r.m[0][0] + v[1] * r.m[1][0] + v[2] * r.m[2][0];
  out[1] = v[0] * r.m[0][1] + v[1] * r.m[1][1] + v[2] * r.m[2][1];
  out[2] = v[0] * r.m[0][2] + v[1] * r.m[1][2] + v[2] * r.m[2][2];
}

// The key interpolation shared by every motion of the library (Catmull-Rom
// through p0..p3 at t in 0..1).
inline float CatmullRom(float p0, float p1, float p2, float p3, float t) {
  float t2 = t * t, t3 = t2 * t;
  return (t3 - 2 * t2 + t) * (p2 - p0) / 2 + (2 * t3 - 3 * t2 + 1) * p1 + (t3 - t2) * (p3 - p1) / 2 +
         (3 * t2 - 2 * t3) * p2;
}

// A colour channel computed from 0-255 values, as a byte: truncated, held
// to 0..255 (never wrapped; NaN is 0). Argb packs four as a D3DCOLOR.
inline uint8_t ColorByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(v);
}
inline D3DCOLOR ColorArgb(float r, float g, float b, float a) {
  return D3DCOLOR(uint32_t(ColorByte(a)) << 24 | uint32_t(ColorByte(r)) << 16 | uint32_t(ColorByte(g)) << 8 |
                  uint32_t(ColorByte(b)));
}

}  // namespace kxm
