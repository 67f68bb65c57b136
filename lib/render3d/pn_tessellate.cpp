// Curved point-normal (PN) triangles on the processor: each flat triangle
// becomes a cubic Bezier patch through its corners, bulged by the corner
// normals, evaluated on a regular grid whose weights are tabulated once.
#include <algorithm>

#include "kx.h"
#include "render3d/render3d.h"

using namespace KX_Lib;

namespace {

// Grid points are numbered with the three corners first (0: w1 = 1,
// 1: w2 = 1, 2: w3 = 1), then the other points in table order.
int GridIndex(int i, int j, int s, const std::vector<int>& inner) {
  // Corners never get an entry in the inner table, so they are recognised by their coordinates;
  // every other (i, j) with i + j <= s reads the index stored during the build.
  if (i == 0 && j == 0) return 0;
  if (i == s && j == 0) return 1;
  if (i == 0 && j == s) return 2;
  return inner[size_t(i * (s + 1) + j)];
}

}  // namespace

bool KxRender3D::PN_TablesBuild() {
  if (PN_Built) return false;
  for (int k = 1; k <= 12; ++k) {
    PN_LEVEL& level = PN_Levels[k];
    // Level k cuts each edge into k + 1 segments, giving s * s small triangles: level 1 (s = 2)
    // tabulates 3 inner points and 4 triangles.
    const int s = k + 1;
    level.segments = s;
    level.points.clear();
    level.triangles.clear();
    const float e = 1.0f / float(s);
    std::vector<int> inner(size_t((s + 1) * (s + 1)), -1);
    for (int i = 0; i <= s; ++i)
      for (int j = 0; i + j <= s; ++j) {
        if ((i == 0 && j == 0) || (i == s && j == 0) || (i == 0 && j == s)) continue;
        // Barycentric weights of the grid point: s = 2, i = 1, j = 0 gives w1 = 0.5, w2 = 0.5, w3
        // = 0.
        const float w2 = float(i) * e, w3 = float(j) * e, w1 = 1.0f - w2 - w3;
        inner[size_t(i * (s + 1) + j)] = 3 + int(level.points.size());
        // Ten cubic Bernstein weights in the order of PN_Tessellate's control array, summing to
        // (w1 + w2 + w3)^3 = 1, then w2 and w3 for the attributes that are blended linearly.
        level.points.push_back({w1 * w1 * w1, w2 * w2 * w2, w3 * w3 * w3, 3 * w1 * w1 * w2, 3 * w1 * w2 * w2,
                                3 * w2 * w2 * w3, 3 * w2 * w3 * w3, 3 * w1 * w3 * w3, 3 * w1 * w1 * w3,
                                6 * w1 * w2 * w3, w2, w3});
      }
    // Both kinds of small triangle keep the winding of (corner 1, 2, 3).
    for (int i = 0; i < s; ++i)
      for (int j = 0; i + j < s; ++j) {
        level.triangles.push_back({uint16_t(GridIndex(i, j, s, inner)), uint16_t(GridIndex(i + 1, j, s, inner)),
                                   uint16_t(GridIndex(i, j + 1, s, inner))});
        // The downward triangle of a cell exists only while it stays inside the big triangle; for
        // s = 2 that is one, beside three upward ones.
        if (i + j + 2 <= s)
          level.triangles.push_back({uint16_t(GridIndex(i + 1, j, s, inner)),
                                     uint16_t(GridIndex(i + 1, j + 1, s, inner)),
                                     uint16_t(GridIndex(i, j + 1, s, inner))});
      }
  }
  PN_Built = true;
  return true;
}

void KxRender3D::PN_TablesFree() {
  for (PN_LEVEL& l : PN_Levels) {
    l.points.clear();
    l.points.shrink_to_fit();
    l.triangles.clear();
    l.triangles.shrink_to_fit();
    l.segments = 0;
  }
  PN_Built = false;
}

void KxRender3D::PN_Tessellate(const VERTEX3D* v, int level) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || !v) return;
  if (!PN_Built) PN_TablesBuild();
  // Levels outside 1..8 are clamped into that range.
  const int k = std::clamp(level, 1, 8);
  const PN_LEVEL& L = PN_Levels[k];
  const D3DXVECTOR3 P[3] = {{v[0].x, v[0].y, v[0].z}, {v[1].x, v[1].y, v[1].z}, {v[2].x, v[2].y, v[2].z}};
  const D3DXVECTOR3 N[3] = {{v[0].nx, v[0].ny, v[0].nz}, {v[1].nx, v[1].ny, v[1].nz}, {v[2].nx, v[2].ny, v[2].nz}};
  // Edge control point (2 P[i] + P[j] - w N[i]) / 3: a third of the way along the edge with the
  // part along N[i] removed, so with unit normals the patch leaves each corner in that corner's
  // tangent plane.
  auto edge = [&](int i, int j) {
    const D3DXVECTOR3 d = P[j] - P[i];
    const float w = D3DXVec3Dot(&d, &N[i]);
    return P[i] + (d - N[i] * w) / 3.0f;
  };
  const D3DXVECTOR3 b210 = edge(0, 1), b120 = edge(1, 0), b021 = edge(1, 2), b012 = edge(2, 1), b102 = edge(2, 0),
                    b201 = edge(0, 2);
  // Centre point E + (E - V) / 2, with E the mean of the six edge points and V the mean of the
  // corners, folded into these two terms.
  const D3DXVECTOR3 b111 =
      (b210 + b120 + b021 + b012 + b102 + b201) * 0.25f - (P[0] + P[1] + P[2]) / 6.0f;
  const D3DXVECTOR3 control[10] = {P[0], P[1], P[2], b210, b120, b021, b012, b102, b201, b111};

  std::vector<VERTEX3D> grid(3 + L.points.size());
  grid[0] = v[0];
  grid[1] = v[1];
  grid[2] = v[2];
  auto channel = [](D3DCOLOR c, int shift) { return float((c >> shift) & 0xff); };
  for (size_t i = 0; i < L.points.size(); ++i) {
    const auto& w = L.points[i];
    D3DXVECTOR3 p(0, 0, 0);
    for (int c = 0; c < 10; ++c) p += control[c] * w[size_t(c)];
    const float w2 = w[10], w3 = w[11];
    VERTEX3D& o = grid[3 + i];
    o.x = p.x; o.y = p.y; o.z = p.z;
    // Normals, colours and texture coordinates are linear in w2 and w3 from corner 0; only the
    // position follows the cubic patch.
    o.nx = v[0].nx + (v[1].nx - v[0].nx) * w2 + (v[2].nx - v[0].nx) * w3;
    o.ny = v[0].ny + (v[1].ny - v[0].ny) * w2 + (v[2].ny - v[0].ny) * w3;
    o.nz = v[0].nz + (v[1].nz - v[0].nz) * w2 + (v[2].nz - v[0].nz) * w3;
    uint32_t argb = 0;
    for (int shift : {24, 16, 8, 0}) {
      const float a = channel(v[0].diffuse, shift), b = channel(v[1].diffuse, shift), c = channel(v[2].diffuse, shift);
      const float x = a + (b - a) * w2 + (c - a) * w3;
      argb |= uint32_t(uint8_t(std::clamp(x, 0.0f, 255.0f))) << shift;
    }
    o.diffuse = argb;
    o.specular = v[0].specular & 0x00FFFFFFu;
    o.u = v[0].u + (v[1].u - v[0].u) * w2 + (v[2].u - v[0].u) * w3;
    o.v = v[0].v + (v[1].v - v[0].v) * w2 + (v[2].v - v[0].v) * w3;
  }
  dev->SetFVF(VERTEX3D_FVF);
  // One draw call per small triangle: level 8 issues 81 of them for each input triangle.
  for (const auto& t : L.triangles) {
    const VERTEX3D tri[3] = {grid[t[0]], grid[t[1]], grid[t[2]]};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(VERTEX3D));
  }
}
