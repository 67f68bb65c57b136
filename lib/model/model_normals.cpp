// Normals for models whose files carry none: every corner without a usable
// normal gets the average of the face normals around its position, taken
// over the faces that meet it at no more than the crease angle, so curved
// surfaces look smooth and hard edges stay hard.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "model/model3.h"
#include "model/skin_access.h"

namespace KX_Lib {

namespace {

bool Usable(const Float3& n) { return std::isfinite(n[0] + n[1] + n[2]) && n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1e-12f; }

// A position and the smoothing group it is smoothed in, compared exactly
// (signed zeros alike).
struct SpotKey {
  float p[3];
  int32_t group;
  bool operator==(const SpotKey& o) const {
    return p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2] && group == o.group;
  }
};
struct SpotHash {
  size_t operator()(const SpotKey& k) const {
    uint64_t h = 1469598103934665603ull ^ uint32_t(k.group);
    for (float f : k.p) {
      if (f == 0.0f) f = 0.0f;
      uint32_t b;
      std::memcpy(&b, &f, 4);
      h = (h ^ b) * 1099511628211ull;
    }
    return size_t(h);
  }
};

}  // namespace

void Model3_NormalsFill(MODEL3_DATA& m, const std::vector<int32_t>* polygonGroup, const std::vector<float>* groupCrease) {
  const size_t np = m.positions.size();
  auto groupOf = [&](size_t pi) { return polygonGroup && pi < polygonGroup->size() ? (*polygonGroup)[pi] : 0; };
  auto creaseOf = [&](int32_t g) {
    const float deg = groupCrease && g >= 0 && size_t(g) < groupCrease->size() ? (*groupCrease)[size_t(g)] : 60.0f;
    return std::cos(std::clamp(deg, 0.0f, 180.0f) * 3.14159265f / 180.0f);
  };
  auto needs = [&](const MODEL3_CORNER& cn) {
    return cn.normal < 0 || size_t(cn.normal) >= m.normals.size() || !Usable(m.normals[size_t(cn.normal)]);
  };
  bool any = false;
  for (const MODEL3_POLYGON& p : m.polygons)
    for (int k = 0; k < DrawnCorners(p, p.material, np); ++k) any = any || needs(p.corners[k]);
  if (!any) return;

  // The face normals that meet at each position (within one smoothing
  // group), each distinct one once with the number of faces that have it: a
  // file of thousands of faces on one spot costs a count, not a square. A
  // spot where more distinct faces meet than any real model has is not
  // smoothed: its corners keep their face normals.
  constexpr size_t kMostFacesAtASpot = 512;
  struct Around {
    std::vector<Float3> normals;
    std::vector<uint32_t> counts;
    bool over = false;
    void Add(const Float3& f) {
      if (over) return;
      for (size_t i = 0; i < normals.size(); ++i)
        if (normals[i] == f) {
          ++counts[i];
          return;
        }
      if (normals.size() == kMostFacesAtASpot) {
        over = true;
        normals.clear();
        counts.clear();
        return;
      }
      normals.push_back(f);
      counts.push_back(1);
    }
  };
  std::vector<Float3> faces(m.polygons.size());
  std::unordered_map<SpotKey, Around, SpotHash> around;
  auto keyOf = [&](size_t pi, int k) {
    const Float3& p = m.positions[size_t(m.polygons[pi].corners[k].position)];
    return SpotKey{{p[0], p[1], p[2]}, groupOf(pi)};
  };
  for (size_t pi = 0; pi < m.polygons.size(); ++pi) {
    const MODEL3_POLYGON& p = m.polygons[pi];
    const int corners = DrawnCorners(p, p.material, np);
    if (corners == 0) continue;
    faces[pi] = FaceNormalOf(nullptr, m, pi);
    for (int k = 0; k < corners; ++k) around[keyOf(pi, k)].Add(faces[pi]);
  }

  // New normals are shared by every corner that comes out alike.
  std::unordered_map<SpotKey, int32_t, SpotHash> made;
  for (size_t pi = 0; pi < m.polygons.size(); ++pi) {
    MODEL3_POLYGON& p = m.polygons[pi];
    const int corners = DrawnCorners(p, p.material, np);
    const float limit = creaseOf(groupOf(pi));
    const bool mirror = p.material >= 0 && p.material < m.materialCount() && m.materials[size_t(p.material)].mirror == 1;
    for (int k = 0; k < corners; ++k) {
      MODEL3_CORNER& cn = p.corners[k];
      if (!needs(cn)) continue;
      const Float3& f = faces[pi];
      Float3 sum{0, 0, 0};
      const Around& a = around[keyOf(pi, k)];
      if (a.over) sum = f;
      for (size_t j = 0; j < a.normals.size(); ++j) {
        const Float3& g = a.normals[j];
        // The face's own normal always counts (it is within any angle of itself).
        if (g != f && f[0] * g[0] + f[1] * g[1] + f[2] * g[2] < limit - 1e-6f) continue;
        for (int i = 0; i < 3; ++i) sum[size_t(i)] += g[size_t(i)] * float(a.counts[j]);
      }
      // On the seam of a mirrored object the mirrored half adds the opposite
      // x: the sum leaves x out there.
      if (mirror && m.positions[size_t(cn.position)][0] == 0.0f) sum[0] = 0.0f;
      const float len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
      const Float3 n = len > 1e-7f ? Float3{sum[0] / len, sum[1] / len, sum[2] / len} : f;
      const SpotKey key{{n[0], n[1], n[2]}, 0};
      auto it = made.find(key);
      if (it == made.end()) {
        it = made.emplace(key, int32_t(m.normals.size())).first;
        m.normals.push_back(n);
      }
      cn.normal = it->second;
    }
  }
}

}  // namespace KX_Lib
