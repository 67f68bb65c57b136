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

}  // namespace KX_Lib
