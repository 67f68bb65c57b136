// D3DX arithmetic: row vectors (p' = p x M), left-handed projections with
// depth 0..1, quaternions stored (x, y, z, w) and multiplied in the order the
// matrices of the same rotations are.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3dx/d3dx9.h"

// ---------------------------------------------------------------- D3DXMATRIX members
D3DXMATRIX::D3DXMATRIX(const float* f) { std::memcpy(&_11, f, sizeof(float) * 16); }

D3DXMATRIX::D3DXMATRIX(float f11, float f12, float f13, float f14, float f21, float f22, float f23, float f24,
                       float f31, float f32, float f33, float f34, float f41, float f42, float f43, float f44) {
  _11 = f11; _12 = f12; _13 = f13; _14 = f14;
  _21 = f21; _22 = f22; _23 = f23; _24 = f24;
  _31 = f31; _32 = f32; _33 = f33; _34 = f34;
  _41 = f41; _42 = f42; _43 = f43; _44 = f44;
}

// D3DXMatrixMultiply builds its product in a temporary before writing, so passing this as both
// output and left operand is fine. Because points are row vectors, A *= B gives a matrix that
// applies A first and then B.
D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
  D3DXMatrixMultiply(this, this, &mat);
  return *this;
}
D3DXMATRIX& D3DXMATRIX::operator+=(const D3DXMATRIX& mat) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) m[i][j] += mat.m[i][j];
  return *this;
}
D3DXMATRIX& D3DXMATRIX::operator-=(const D3DXMATRIX& mat) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) m[i][j] -= mat.m[i][j];
  return *this;
}
D3DXMATRIX& D3DXMATRIX::operator*=(float f) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) m[i][j] *= f;
  return *this;
}
// Scales by the reciprocal, so there is one division instead of sixteen. Under IEEE float rules, f
// == 0 makes every element infinite or NaN.
D3DXMATRIX& D3DXMATRIX::operator/=(float f) { return *this *= 1.0f / f; }
D3DXMATRIX D3DXMATRIX::operator-() const { return *this * -1.0f; }
D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &mat);
  return r;
}
D3DXMATRIX D3DXMATRIX::operator+(const D3DXMATRIX& mat) const { D3DXMATRIX r = *this; return r += mat; }
D3DXMATRIX D3DXMATRIX::operator-(const D3DXMATRIX& mat) const { D3DXMATRIX r = *this; return r -= mat; }
D3DXMATRIX D3DXMATRIX::operator*(float f) const { D3DXMATRIX r = *this; return r *= f; }
D3DXMATRIX D3DXMATRIX::operator/(float f) const { D3DXMATRIX r = *this; return r /= f; }
// Compares exactly, with no tolerance, so a matrix that differs only by rounding is unequal. A NaN
// element makes the matrices unequal even to a copy of themselves.
bool D3DXMATRIX::operator==(const D3DXMATRIX& mat) const {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (m[i][j] != mat.m[i][j]) return false;
  return true;
}

// Follows D3DXQuaternionMultiply's order, so q1 *= q2 rotates by q1 first and then by q2, the same
// as the matrices of those rotations.
D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
  D3DXQuaternionMultiply(this, this, &q);
  return *this;
}
D3DXQUATERNION D3DXQUATERNION::operator*(const D3DXQUATERNION& q) const {
  D3DXQUATERNION r;
  D3DXQuaternionMultiply(&r, this, &q);
  return r;
}

// Packs the colour as ARGB, with alpha in the top byte and blue in the lowest byte.
D3DXCOLOR::operator DWORD() const {
  auto c = [](float v) -> DWORD {
    if (!(v > 0.0f)) return 0;   // NaN too
    // Values are clamped to 0..1 and rounded to nearest; for example 0.5 gives 0.5 * 255 + 0.5 =
    // 128.0, which becomes 128, and 1.2 clamps to 255.
    if (v >= 1.0f) return 255;
    return DWORD(v * 255.0f + 0.5f);
  };
  return (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
}

// ---------------------------------------------------------------- 2D vectors
float D3DXVec2Length(const D3DXVECTOR2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
float D3DXVec2LengthSq(const D3DXVECTOR2* v) { return v->x * v->x + v->y * v->y; }
float D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->x + a->y * b->y; }
// This is the z component of the cross product of (x, y, 0) vectors. It is positive when b lies
// counterclockwise from a: a = (1,0) and b = (0,1) give 1.
float D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b) { return a->x * b->y - a->y * b->x; }
D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b) { *o = *a + *b; return o; }
D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b) { *o = *a - *b; return o; }
D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* o, const D3DXVECTOR2* v, float s) { *o = *v * s; return o; }
// s = 0 returns a and s = 1 returns b; values outside 0..1 extrapolate. For example, a = (0,0), b
// = (10,4) and s = 0.25 give (2.5, 1).
D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* o, const D3DXVECTOR2* a, const D3DXVECTOR2* b, float s) {
  *o = D3DXVECTOR2(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y));
  return o;
}
// A zero-length input yields the zero vector instead of dividing by zero. Any other input comes
// out with length 1, up to rounding.
D3DXVECTOR2* D3DXVec2Normalize(D3DXVECTOR2* o, const D3DXVECTOR2* v) {
  float len = D3DXVec2Length(v);
  *o = len == 0.0f ? D3DXVECTOR2(0, 0) : D3DXVECTOR2(v->x / len, v->y / len);
  return o;
}
// Treats v as (x, y, 0, 1): the matrix's third row is skipped and the fourth row is added in full
// as the translation.
D3DXVECTOR4* D3DXVec2Transform(D3DXVECTOR4* o, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + m->_41, v->x * m->_12 + v->y * m->_22 + m->_42,
                v->x * m->_13 + v->y * m->_23 + m->_43, v->x * m->_14 + v->y * m->_24 + m->_44);
  *o = r;
  return o;
}
// This is the homogeneous divide. There is no check on w, so w == 0, as with a point on the eye
// plane under a perspective matrix, gives infinities or NaN.
D3DXVECTOR2* D3DXVec2TransformCoord(D3DXVECTOR2* o, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec2Transform(&r, v, m);
  *o = D3DXVECTOR2(r.x / r.w, r.y / r.w);
  return o;
}
// Treats v as a direction with w = 0, so only the upper-left 2x2 block applies and translation is
// ignored.
D3DXVECTOR2* D3DXVec2TransformNormal(D3DXVECTOR2* o, const D3DXVECTOR2* v, const D3DXMATRIX* m) {
  *o = D3DXVECTOR2(v->x * m->_11 + v->y * m->_21, v->x * m->_12 + v->y * m->_22);
  return o;
}

// ---------------------------------------------------------------- 3D vectors
float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }
float D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }
// The result is built in a temporary first, so o may alias a or b. For example, (1,0,0) x (0,1,0)
// = (0,0,1).
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  D3DXVECTOR3 r(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  *o = r;
  return o;
}
D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) { *o = *a + *b; return o; }
D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) { *o = *a - *b; return o; }
D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *o = D3DXVECTOR3(std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z));
  return o;
}
D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *o = D3DXVECTOR3(std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z));
  return o;
}
D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* o, const D3DXVECTOR3* v, float s) { *o = *v * s; return o; }
D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* o, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float s) {
  *o = D3DXVECTOR3(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z));
  return o;
}
// A zero-length input yields (0,0,0) instead of NaN components.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* o, const D3DXVECTOR3* v) {
  float len = D3DXVec3Length(v);
  *o = len == 0.0f ? D3DXVECTOR3(0, 0, 0) : D3DXVECTOR3(v->x / len, v->y / len, v->z / len);
  return o;
}
// Treats v as (x, y, z, 1), so the fourth matrix row acts as a translation.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* o, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41,
                v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42,
                v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43,
                v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44);
  *o = r;
  return o;
}
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r;
  D3DXVec3Transform(&r, v, m);
  *o = D3DXVECTOR3(r.x / r.w, r.y / r.w, r.z / r.w);
  return o;
}
// Uses w = 0, so only the upper 3x3 block applies and translation does not move directions.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
  D3DXVECTOR3 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31, v->x * m->_12 + v->y * m->_22 + v->z * m->_32,
                v->x * m->_13 + v->y * m->_23 + v->z * m->_33);
  *o = r;
  return o;
}
// Composes world, then view, then projection, in the order that row vectors need. A null matrix
// pointer is simply skipped, which is the same as identity. The projected point is in -1..1 for x
// and y and 0..1 for z before the viewport maps it.
D3DXVECTOR3* D3DXVec3Project(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DVIEWPORT9* vp, const D3DXMATRIX* proj,
                             const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (world) D3DXMatrixMultiply(&m, &m, world);
  if (view) D3DXMatrixMultiply(&m, &m, view);
  if (proj) D3DXMatrixMultiply(&m, &m, proj);
  D3DXVECTOR3 r;
  D3DXVec3TransformCoord(&r, v, &m);
  // With no viewport, the result stays in normalized device coordinates.
  if (vp) {
    // Maps x from -1..1 onto X..X+Width. For example, with X = 0 and Width = 800, x = 0 lands at
    // 400.
    r.x = float(vp->X) + (1.0f + r.x) * float(vp->Width) / 2.0f;
    // Screen y grows downward, so y = +1 maps to vp->Y and y = -1 maps to Y + Height.
    r.y = float(vp->Y) + (1.0f - r.y) * float(vp->Height) / 2.0f;
    // Depth 0..1 is stretched onto MinZ..MaxZ.
    r.z = vp->MinZ + r.z * (vp->MaxZ - vp->MinZ);
  }
  *o = r;
  return o;
}
// Reverses D3DXVec3Project using the same composition order, so the same arguments round-trip a
// point. A singular combined matrix returns nullptr and leaves o untouched.
D3DXVECTOR3* D3DXVec3Unproject(D3DXVECTOR3* o, const D3DXVECTOR3* v, const D3DVIEWPORT9* vp, const D3DXMATRIX* proj,
                               const D3DXMATRIX* view, const D3DXMATRIX* world) {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (world) D3DXMatrixMultiply(&m, &m, world);
  if (view) D3DXMatrixMultiply(&m, &m, view);
  if (proj) D3DXMatrixMultiply(&m, &m, proj);
  // Inverting in place works because Cofactors reads the whole matrix into doubles before anything
  // is written.
  if (!D3DXMatrixInverse(&m, nullptr, &m)) return nullptr;
  // Working on a copy lets o alias v.
  D3DXVECTOR3 p = *v;
  if (vp) {
    // This is the inverse of the Project mapping: with X = 0 and Width = 800, 400 goes back to 0,
    // and the y flip is undone the same way.
    p.x = 2.0f * (p.x - float(vp->X)) / float(vp->Width) - 1.0f;
    p.y = 1.0f - 2.0f * (p.y - float(vp->Y)) / float(vp->Height);
    float range = vp->MaxZ - vp->MinZ;
    // When MinZ equals MaxZ the range is zero, so depth is pinned to 0 (the near plane) instead of
    // dividing by zero.
    p.z = range != 0.0f ? (p.z - vp->MinZ) / range : 0.0f;
  }
  D3DXVec3TransformCoord(o, &p, &m);
  return o;
}

// ---------------------------------------------------------------- 4D vectors
float D3DXVec4Length(const D3DXVECTOR4* v) { return std::sqrt(D3DXVec4LengthSq(v)); }
float D3DXVec4LengthSq(const D3DXVECTOR4* v) { return v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w; }
float D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
D3DXVECTOR4* D3DXVec4Add(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b) { *o = *a + *b; return o; }
D3DXVECTOR4* D3DXVec4Subtract(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b) { *o = *a - *b; return o; }
D3DXVECTOR4* D3DXVec4Scale(D3DXVECTOR4* o, const D3DXVECTOR4* v, float s) { *o = *v * s; return o; }
D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* o, const D3DXVECTOR4* a, const D3DXVECTOR4* b, float s) {
  *o = *a + (*b - *a) * s;
  return o;
}
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* o, const D3DXVECTOR4* v) {
  float len = D3DXVec4Length(v);
  *o = len == 0.0f ? D3DXVECTOR4(0, 0, 0, 0) : *v / len;
  return o;
}
// Uses all four components, so w scales how much of the fourth row (translation) is added.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* o, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
  D3DXVECTOR4 r(v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41,
                v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42,
                v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43,
                v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44);
  *o = r;
  return o;
}

// ---------------------------------------------------------------- matrices
D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* o) {
  *o = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return o;
}
// Uses exact equality, so a product that should be identity but carries rounding error returns
// FALSE.
BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* m) {
  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  return *m == id;
}
// Row i of a is combined with each column j of b, so with row vectors o applies a first and then
// b. Writing through the temporary r lets o alias a or b.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* o, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j] +
                  a->m[i][3] * b->m[3][j];
  *o = r;
  return o;
}
// The temporary lets o alias m, as D3DXMatrixMultiplyTranspose relies on.
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* o, const D3DXMATRIX* m) {
  D3DXMATRIX r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) r.m[i][j] = m->m[j][i];
  *o = r;
  return o;
}
// Returns the transpose of a x b. The in-place transpose after the product is safe because
// D3DXMatrixTranspose copies through a temporary.
D3DXMATRIX* D3DXMatrixMultiplyTranspose(D3DXMATRIX* o, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  D3DXMatrixMultiply(o, a, b);
  return D3DXMatrixTranspose(o, o);
}

// Cofactor expansion in double precision: the inverse of a well-conditioned
// float matrix then rounds to the nearest float in each element.
static void Cofactors(const D3DXMATRIX* mat, double inv[16], double* det) {
  double m[16];
  // Treats the sixteen fields from _11 onward as one row-major array, so m[0..3] is the first row
  // and m[12..15] is the fourth.
  for (int i = 0; i < 16; i++) m[i] = (&mat->_11)[i];
  // inv receives the adjugate, meaning the cofactors already transposed, so inv / det is the
  // inverse. For example, inv[1] uses rows 0, 2 and 3 and columns 1, 2 and 3. The determinant is
  // then a Laplace expansion along the first row, reusing inv[0], inv[4], inv[8] and inv[12].
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  *det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
}

float D3DXMatrixDeterminant(const D3DXMATRIX* m) {
  double inv[16], det;
  Cofactors(m, inv, &det);
  // The double determinant is rounded once to float and can overflow to infinity for very large
  // elements.
  return float(det);
}

// Returns nullptr with o unchanged when the determinant is zero or not finite. There is no
// tolerance, so a nearly singular matrix is still inverted.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* o, float* pDet, const D3DXMATRIX* m) {
  double inv[16], det;
  Cofactors(m, inv, &det);
  // pDet is written before the singularity check, so it is filled even when the call fails.
  if (pDet) *pDet = float(det);
  if (det == 0.0 || !std::isfinite(det)) return nullptr;
  D3DXMATRIX r;
  // Dividing in double and rounding once gives each element its nearest float. o may alias m
  // because every cofactor is already computed.
  for (int i = 0; i < 16; i++) (&r._11)[i] = float(inv[i] / det);
  *o = r;
  return o;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* o, float sx, float sy, float sz) {
  *o = D3DXMATRIX(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
  return o;
}
// The translation sits in the fourth row because a row vector (x, y, z, 1) picks up that row
// multiplied by 1.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* o, float x, float y, float z) {
  *o = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
  return o;
}
// With a = pi/2, the y axis (0,1,0) picks out the second row (0, c, s) = (0,0,1), so y turns into
// z.
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* o, float a) {
  float s = std::sin(a), c = std::cos(a);
  *o = D3DXMATRIX(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return o;
}
// With a = pi/2, the z axis picks out the third row (s, 0, c) = (1,0,0), so z turns into x.
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* o, float a) {
  float s = std::sin(a), c = std::cos(a);
  *o = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return o;
}
// With a = pi/2, the x axis maps to (c, s, 0) = (0,1,0), so x turns into y.
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* o, float a) {
  float s = std::sin(a), c = std::cos(a);
  *o = D3DXMATRIX(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return o;
}
// The axis is normalized first, so any nonzero length works. An axis of (0,0,1) reproduces
// D3DXMatrixRotationZ exactly. A zero axis normalizes to zero, leaving cos(a) on the diagonal,
// which scales instead of rotating.
D3DXMATRIX* D3DXMatrixRotationAxis(D3DXMATRIX* o, const D3DXVECTOR3* axis, float a) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  float s = std::sin(a), c = std::cos(a), t = 1.0f - c;
  *o = D3DXMATRIX(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,
                  t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,
                  t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0, 0, 0, 0, 1);
  return o;
}
// Assumes a unit quaternion; a non-unit input is not normalized. As a check, q = (0, 0, sin(a/2),
// cos(a/2)) gives a first row of (cos a, sin a, 0), matching D3DXMatrixRotationZ.
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* o, const D3DXQUATERNION* q) {
  float x = q->x, y = q->y, z = q->z, w = q->w;
  *o = D3DXMATRIX(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
                  2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
                  2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0, 0, 0, 0, 1);
  return o;
}
// Because points are row vectors, the leftmost matrix applies first: roll about Z, then pitch
// about X, then yaw about Y.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* o, float yaw, float pitch, float roll) {
  D3DXMATRIX z, x, y;
  D3DXMatrixRotationZ(&z, roll);
  D3DXMatrixRotationX(&x, pitch);
  D3DXMatrixRotationY(&y, yaw);
  D3DXMatrixMultiply(o, &z, &x);
  return D3DXMatrixMultiply(o, o, &y);
}

// zaxis is the viewing direction for left-handed views and its reverse for right-handed ones. The
// cross products give an orthonormal x, y, z basis, whose vectors fill the columns so the matrix
// is the inverse of the camera's rotation. The fourth row moves the eye to the origin. For
// example, eye (0,0,-5), at the origin, up (0,1,0): the axes are the unit axes, the translation is
// (0,0,5), and the eye maps to (0,0,0).
static D3DXMATRIX* LookAt(D3DXMATRIX* o, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up,
                          bool lh) {
  D3DXVECTOR3 zaxis = lh ? *at - *eye : *eye - *at;
  D3DXVec3Normalize(&zaxis, &zaxis);
  D3DXVECTOR3 xaxis;
  // If up is parallel to the viewing direction, or eye equals at, this cross product is zero and
  // normalizes to zero, leaving a degenerate matrix.
  D3DXVec3Cross(&xaxis, up, &zaxis);
  D3DXVec3Normalize(&xaxis, &xaxis);
  D3DXVECTOR3 yaxis;
  D3DXVec3Cross(&yaxis, &zaxis, &xaxis);
  *o = D3DXMATRIX(xaxis.x, yaxis.x, zaxis.x, 0, xaxis.y, yaxis.y, zaxis.y, 0, xaxis.z, yaxis.z, zaxis.z, 0,
                  -D3DXVec3Dot(&xaxis, eye), -D3DXVec3Dot(&yaxis, eye), -D3DXVec3Dot(&zaxis, eye), 1);
  return o;
}
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* o, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  return LookAt(o, eye, at, up, true);
}
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* o, const D3DXVECTOR3* eye, const D3DXVECTOR3* at, const D3DXVECTOR3* up) {
  return LookAt(o, eye, at, up, false);
}

// w and h are the view-volume size at the near plane. Setting _34 = 1 copies z into w'. Depth
// check with zn = 1 and zf = 101: _33 = 1.01 and _43 = -1.01, so z = 1 gives 0 and z = 101 gives
// 101 / 101 = 1.
D3DXMATRIX* D3DXMatrixPerspectiveLH(D3DXMATRIX* o, float w, float h, float zn, float zf) {
  *o = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}
// Setting _34 = -1 makes w' = -z, so visible points have negative z. Here z = -zn maps to depth 0
// and z = -zf maps to depth 1.
D3DXMATRIX* D3DXMatrixPerspectiveRH(D3DXMATRIX* o, float w, float h, float zn, float zf) {
  *o = D3DXMATRIX(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}
// yscale is cot(fovy / 2). For example, fovy = pi/2 gives 1, and aspect 16/9 then gives xscale =
// 0.5625. The depth row matches D3DXMatrixPerspectiveLH, since -zn*zf/(zf-zn) equals
// zn*zf/(zn-zf).
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* o, float fovy, float aspect, float zn, float zf) {
  float yscale = 1.0f / std::tan(fovy / 2.0f);
  float xscale = yscale / aspect;
  *o = D3DXMATRIX(xscale, 0, 0, 0, 0, yscale, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return o;
}
D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* o, float fovy, float aspect, float zn, float zf) {
  float yscale = 1.0f / std::tan(fovy / 2.0f);
  float xscale = yscale / aspect;
  *o = D3DXMATRIX(xscale, 0, 0, 0, 0, yscale, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}
// The third-row x and y terms get multiplied by z and then divided by w' = z, so they shift the
// centre by a constant. When l = -r and b = -t they are zero, and the result equals
// D3DXMatrixPerspectiveLH with w = r - l and h = t - b.
D3DXMATRIX* D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* o, float l, float r, float b, float t, float zn, float zf) {
  *o = D3DXMATRIX(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t),
                  zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return o;
}
// No perspective term is used, so w' stays 1 and depth is (z - zn) / (zf - zn). For example, zn =
// 1, zf = 11 and z = 6 give 0.5.
D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* o, float w, float h, float zn, float zf) {
  *o = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return o;
}
// Depth is (z + zn) / (zn - zf), so z = -zn gives 0 and z = -zf gives 1.
D3DXMATRIX* D3DXMatrixOrthoRH(D3DXMATRIX* o, float w, float h, float zn, float zf) {
  *o = D3DXMATRIX(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
  return o;
}
// Maps l..r onto -1..1. For example, l = 0 and r = 800 send x = 400 to 800 * 2/800 - 1... more
// exactly 400 * 2/800 - 1 = 0, and x = 0 to -1.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* o, float l, float r, float b, float t, float zn, float zf) {
  *o = D3DXMATRIX(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0, (l + r) / (l - r),
                  (t + b) / (b - t), zn / (zn - zf), 1);
  return o;
}

// Each scale component is the length of a row of the upper 3x3 block, so it is never negative.
// Translation is read from the fourth row.
HRESULT D3DXMatrixDecompose(D3DXVECTOR3* outScale, D3DXQUATERNION* outRot, D3DXVECTOR3* outTrans,
                            const D3DXMATRIX* m) {
  D3DXVECTOR3 row0(m->_11, m->_12, m->_13), row1(m->_21, m->_22, m->_23), row2(m->_31, m->_32, m->_33);
  D3DXVECTOR3 scale(D3DXVec3Length(&row0), D3DXVec3Length(&row1), D3DXVec3Length(&row2));
  // Translation and scale are written before the zero check, so they are filled even when the call
  // fails.
  if (outTrans) *outTrans = D3DXVECTOR3(m->_41, m->_42, m->_43);
  if (outScale) *outScale = scale;
  // Any zero-length row makes the call return D3DERR_INVALIDCALL, with outRot left unwritten.
  if (scale.x == 0.0f || scale.y == 0.0f || scale.z == 0.0f) return D3DERR_INVALIDCALL;
  // Dividing each row by its length leaves the rotation part, which is then converted using only
  // its upper 3x3 block.
  D3DXMATRIX r(row0.x / scale.x, row0.y / scale.x, row0.z / scale.x, 0, row1.x / scale.y, row1.y / scale.y,
               row1.z / scale.y, 0, row2.x / scale.z, row2.y / scale.z, row2.z / scale.z, 0, 0, 0, 0, 1);
  if (outRot) D3DXQuaternionRotationMatrix(outRot, &r);
  return D3D_OK;
}

// ---------------------------------------------------------------- quaternions
float D3DXQuaternionLength(const D3DXQUATERNION* q) {
  return std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z + q->w * q->w);
}
float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* o) {
  *o = D3DXQUATERNION(0, 0, 0, 1);
  return o;
}
// For a unit quaternion this equals the inverse.
D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* o, const D3DXQUATERNION* q) {
  *o = D3DXQUATERNION(-q->x, -q->y, -q->z, q->w);
  return o;
}
D3DXQUATERNION* D3DXQuaternionNormalize(D3DXQUATERNION* o, const D3DXQUATERNION* q) {
  float len = D3DXQuaternionLength(q);
  *o = len == 0.0f ? D3DXQUATERNION(0, 0, 0, 0) : *q / len;
  return o;
}
// Divides the conjugate by the squared norm. For example, (0,0,0,2) has n = 4 and gives
// (0,0,0,0.5). A zero quaternion yields zero instead of dividing by zero.
D3DXQUATERNION* D3DXQuaternionInverse(D3DXQUATERNION* o, const D3DXQUATERNION* q) {
  float n = D3DXQuaternionDot(q, q);
  if (n == 0.0f) {
    *o = D3DXQUATERNION(0, 0, 0, 0);
    return o;
  }
  *o = D3DXQUATERNION(-q->x / n, -q->y / n, -q->z / n, q->w / n);
  return o;
}
// Result = q2 * q1 in the usual (Hamilton) notation, so that rotating by the
// result equals rotating by q1 and then by q2, as D3DXMatrixMultiply(M1, M2).
D3DXQUATERNION* D3DXQuaternionMultiply(D3DXQUATERNION* o, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2) {
  // Copying both inputs first lets o alias either one. The swap makes the Hamilton product below
  // compute q2 * q1.
  const D3DXQUATERNION a = *q2, b = *q1;
  *o = D3DXQUATERNION(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  return o;
}
// Uses the half angle, since a quaternion rotates by twice the angle its components encode. A zero
// axis gives (0, 0, 0, cos(angle/2)).
D3DXQUATERNION* D3DXQuaternionRotationAxis(D3DXQUATERNION* o, const D3DXVECTOR3* axis, float angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, axis);
  float s = std::sin(angle / 2.0f);
  *o = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, std::cos(angle / 2.0f));
  return o;
}
// Reads only the upper 3x3 block and assumes it is a pure rotation. Each branch solves first for
// whichever of w, x, y or z is largest, so s = 4 * that component stays far from zero. Identity
// gives trace 3, s = 4, w = 1. A rotation of pi about x has diagonal (1, -1, -1), so it takes the
// _11 branch with s = 4, x = 1 and w = 0.
D3DXQUATERNION* D3DXQuaternionRotationMatrix(D3DXQUATERNION* o, const D3DXMATRIX* m) {
  float trace = m->_11 + m->_22 + m->_33;
  D3DXQUATERNION q;
  if (trace > 0.0f) {
    float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = D3DXQUATERNION((m->_23 - m->_32) / s, (m->_31 - m->_13) / s, (m->_12 - m->_21) / s, 0.25f * s);
  } else if (m->_11 > m->_22 && m->_11 > m->_33) {
    float s = std::sqrt(1.0f + m->_11 - m->_22 - m->_33) * 2.0f;
    q = D3DXQUATERNION(0.25f * s, (m->_12 + m->_21) / s, (m->_31 + m->_13) / s, (m->_23 - m->_32) / s);
  } else if (m->_22 > m->_33) {
    float s = std::sqrt(1.0f + m->_22 - m->_11 - m->_33) * 2.0f;
    q = D3DXQUATERNION((m->_12 + m->_21) / s, 0.25f * s, (m->_23 + m->_32) / s, (m->_31 - m->_13) / s);
  } else {
    float s = std::sqrt(1.0f + m->_33 - m->_11 - m->_22) * 2.0f;
    q = D3DXQUATERNION((m->_31 + m->_13) / s, (m->_23 + m->_32) / s, 0.25f * s, (m->_12 - m->_21) / s);
  }
  *o = q;
  return o;
}
// Going through the matrix keeps the axis order identical to D3DXMatrixRotationYawPitchRoll.
D3DXQUATERNION* D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* o, float yaw, float pitch, float roll) {
  D3DXMATRIX m;
  D3DXMatrixRotationYawPitchRoll(&m, yaw, pitch, roll);
  return D3DXQuaternionRotationMatrix(o, &m);
}
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* o, const D3DXQUATERNION* q1, const D3DXQUATERNION* q2,
                                    float t) {
  float dot = D3DXQuaternionDot(q1, q2);
  float sign = 1.0f;
  // q and -q are the same rotation, so a negative dot flips q2 to interpolate along the shorter
  // arc.
  if (dot < 0.0f) {
    dot = -dot;
    sign = -1.0f;
  }
  float k0, k1;
  // When the quaternions are nearly parallel, sin(theta) is close to zero, so plain linear weights
  // are used instead. The result is not renormalized.
  if (1.0f - dot > 1e-6f) {
    float theta = std::acos(std::min(dot, 1.0f));
    float sinTheta = std::sin(theta);
    // For example, identity to 90 degrees about z at t = 0.5 gives theta = pi/4 and k0 = k1 =
    // 0.5412. The result (0, 0, 0.3827, 0.9239) is 45 degrees about z.
    k0 = std::sin((1.0f - t) * theta) / sinTheta;
    k1 = std::sin(t * theta) / sinTheta;
  } else {
    k0 = 1.0f - t;
    k1 = t;
  }
  k1 *= sign;
  *o = D3DXQUATERNION(k0 * q1->x + k1 * q2->x, k0 * q1->y + k1 * q2->y, k0 * q1->z + k1 * q2->z,
                      k0 * q1->w + k1 * q2->w);
  return o;
}
// The axis is returned unnormalized; for a unit quaternion its length is sin(angle/2), so identity
// yields a zero axis and angle 0.
void D3DXQuaternionToAxisAngle(const D3DXQUATERNION* q, D3DXVECTOR3* axis, float* angle) {
  if (axis) *axis = D3DXVECTOR3(q->x, q->y, q->z);
  // w is clamped before acos so rounding just past ±1 does not produce NaN. The angle falls in
  // 0..2pi.
  if (angle) *angle = 2.0f * std::acos(std::max(-1.0f, std::min(1.0f, q->w)));
}

// ---------------------------------------------------------------- planes and colours
D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* o, const D3DXVECTOR3* p, const D3DXVECTOR3* n) {
  *o = D3DXPLANE(n->x, n->y, n->z, -D3DXVec3Dot(p, n));
  return o;
}
// The plane's normal follows the winding (v2 - v1) x (v3 - v1). Through D3DXPlaneFromPointNormal,
// d = -v1·n, so points on the plane satisfy n·p + d = 0. Collinear points give a zero normal and
// therefore the plane (0,0,0,0).
D3DXPLANE* D3DXPlaneFromPoints(D3DXPLANE* o, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2, const D3DXVECTOR3* v3) {
  D3DXVECTOR3 e1 = *v2 - *v1, e2 = *v3 - *v1, n;
  D3DXVec3Cross(&n, &e1, &e2);
  D3DXVec3Normalize(&n, &n);
  return D3DXPlaneFromPointNormal(o, v1, &n);
}
// d is scaled along with the normal, so after normalizing, D3DXPlaneDotCoord returns the signed
// distance.
D3DXPLANE* D3DXPlaneNormalize(D3DXPLANE* o, const D3DXPLANE* p) {
  float len = std::sqrt(p->a * p->a + p->b * p->b + p->c * p->c);
  *o = len == 0.0f ? D3DXPLANE(0, 0, 0, 0) : D3DXPLANE(p->a / len, p->b / len, p->c / len, p->d / len);
  return o;
}
// Gives a signed value that is a true distance when (a, b, c) has unit length. For example, plane
// (0,1,0,-2), which is y = 2, and a point with y = 5 give 3.
float D3DXPlaneDotCoord(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z + p->d; }
float D3DXPlaneDotNormal(const D3DXPLANE* p, const D3DXVECTOR3* v) { return p->a * v->x + p->b * v->y + p->c * v->z; }
// Intersects the infinite line through v1 and v2, since t is not clamped to 0..1. A line parallel
// to the plane, including one lying in it, returns nullptr and leaves o unchanged. For example,
// plane y = 2 with v1 = (0,0,0) and v2 = (0,4,0) gives t = 0.5 and the point (0,2,0).
D3DXVECTOR3* D3DXPlaneIntersectLine(D3DXVECTOR3* o, const D3DXPLANE* p, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
  D3DXVECTOR3 dir = *v2 - *v1;
  float denom = D3DXPlaneDotNormal(p, &dir);
  if (denom == 0.0f) return nullptr;
  float t = -D3DXPlaneDotCoord(p, v1) / denom;
  *o = *v1 + dir * t;
  return o;
}
D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* o, const D3DXCOLOR* a, const D3DXCOLOR* b, float s) {
  *o = *a + (*b - *a) * s;
  return o;
}
// Multiplies component by component, alpha included.
D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* o, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *o = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return o;
}
