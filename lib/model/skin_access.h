// Where the drawing code reads an instance's deformed geometry. Skinning
// writes the instance's own arrays; until it has (or when the model gained
// positions since), the model's rest data is drawn instead, so no read ever
// runs past an array.
#pragma once

#include <cmath>

#include "model/chara.h"
#include "model/model3.h"

namespace KX_Lib {

// The skinned positions of an instance when they cover every model position,
// else null (draw the model's own).
inline const Float3* SkinPositionsOf(const CHARA_OBJECT* c, const MODEL3_DATA& m) {
  if (!c || !m.animated) return nullptr;
  return c->skinPositions.size() >= m.positions.size() && !c->skinPositions.empty() ? c->skinPositions.data() : nullptr;
}

inline const Float3* SkinNormalsOf(const CHARA_OBJECT* c, const MODEL3_DATA& m) {
  if (!c || !m.animated) return nullptr;
  return c->skinNormals.size() >= m.positions.size() && !c->skinNormals.empty() ? c->skinNormals.data() : nullptr;
}

// How many corners (3 or 4) of a polygon of `material` are drawn, or 0 when
// it is not drawn: another material's, fewer than three corners, or a
// corner outside the model's `positionCount` positions.
inline int DrawnCorners(const MODEL3_POLYGON& poly, int material, size_t positionCount) {
  if (poly.material != material || poly.cornerCount < 3) return 0;
  const int corners = poly.cornerCount < 4 ? int(poly.cornerCount) : 4;
  for (int k = 0; k < corners; ++k)
    if (poly.corners[k].position < 0 || size_t(poly.corners[k].position) >= positionCount) return 0;
  return corners;
}

// The face normal of polygon p: the instance's own when it has one, else the
// one stored in the polygon, else (all zero, as imported models leave it)
// computed from the corner positions.
inline Float3 FaceNormalOf(const std::vector<Float3>* own, const MODEL3_DATA& m, size_t p) {
  if (own && p < own->size()) return (*own)[p];
  const MODEL3_POLYGON& poly = m.polygons[p];
  Float3 n{poly.normal[0], poly.normal[1], poly.normal[2]};
  if (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f) return n;
  if (poly.cornerCount < 3) return Float3{0, 0, 1};
  const size_t np = m.positions.size();
  size_t i0 = size_t(poly.corners[0].position), i1 = size_t(poly.corners[1].position),
         i2 = size_t(poly.corners[2].position);
  if (i0 >= np || i1 >= np || i2 >= np) return Float3{0, 0, 1};
  const Float3 &a = m.positions[i0], &b = m.positions[i1], &c = m.positions[i2];
  const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float e2[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  Float3 r{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (!(len > 0.0f)) return Float3{0, 0, 1};
  return Float3{r[0] / len, r[1] / len, r[2] / len};
}

// The normal a corner is lit with at rest: the polygon's face normal on a
// flat material (drawType 3) or where the model has no normal for the
// corner, else the model's normal. Every drawing path starts from this.
inline Float3 CornerRestNormal(const MODEL3_DATA& m, size_t polygon, int corner,
                               const std::vector<Float3>* ownFaces = nullptr) {
  const MODEL3_POLYGON& p = m.polygons[polygon];
  const bool flat = p.material >= 0 && p.material < m.materialCount() && m.materials[size_t(p.material)].drawType == 3;
  if (!flat) {
    const int32_t n = p.corners[corner].normal;
    if (n >= 0 && size_t(n) < m.normals.size()) return m.normals[size_t(n)];
  }
  return FaceNormalOf(ownFaces, m, polygon);
}

// The posed normals of an instance, one per polygon corner, when skinning
// made them for the model it draws; else null (light with the rest normals).
inline const Float3* CornerNormalsOf(const CHARA_OBJECT* c, const MODEL3_DATA& m) {
  if (!c || !m.animated || c->cornerNormals.size() != m.polygons.size() * 4) return nullptr;
  return c->cornerNormals.data();
}

// Flags of a prepared corner: the mirrored twin of a `mirror` material
// (x of position and normal negated) and the back face of a double-sided one
// (normal negated).
enum : uint8_t { CORNER_MIRROR = 1, CORNER_BACK = 2 };

// The triangles every drawing path draws for one material, in the order the
// immediate path draws them: each fan triangle (corners 0, k+1, k+2) and,
// on a mirror material, its mirrored twin in reverse order; then on a
// double-sided material the back fan (0, k+2, k+1) with its twins.
// f(polygon index, corner, flags) is called once per triangle corner.
template <class F>
void ForPreparedCorners(const MODEL3_DATA& m, int material, F f) {
  if (material < 0 || material >= m.materialCount()) return;
  const MODEL3_MATERIAL& mat = m.materials[size_t(material)];
  const size_t np = m.positions.size();
  for (size_t pi = 0; pi < m.polygons.size(); ++pi) {
    const int corners = DrawnCorners(m.polygons[pi], material, np);
    if (corners == 0) continue;
    auto triangle = [&](int a, int b, int c, uint8_t flags) {
      f(pi, a, flags);
      f(pi, b, flags);
      f(pi, c, flags);
      if (mat.mirror == 1) {
        f(pi, c, uint8_t(flags | CORNER_MIRROR));
        f(pi, b, uint8_t(flags | CORNER_MIRROR));
        f(pi, a, uint8_t(flags | CORNER_MIRROR));
      }
    };
    for (int k = 0; k + 2 < corners; ++k) triangle(0, k + 1, k + 2, 0);
    if (mat.doubleSided == 1)
      for (int k = 0; k + 2 < corners; ++k) triangle(0, k + 2, k + 1, CORNER_BACK);
  }
}

// A normal (or position) as a prepared corner's flags turn it.
inline Float3 CornerFlip(Float3 v, uint8_t flags, bool normal) {
  if (flags & CORNER_MIRROR) v[0] = -v[0];
  if (normal && (flags & CORNER_BACK)) v = Float3{-v[0], -v[1], -v[2]};
  return v;
}

}  // namespace KX_Lib
