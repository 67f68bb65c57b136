// What the foreign model readers share: names into the record, texture
// loading, and the table from extension to reader.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "diag/resolve.h"
#include "import/import.h"
#include "kx.h"

using namespace KX_Lib;

namespace kx_import {

void CopyName(char* dst, size_t cap, std::string_view bytes) {
  if (cap == 0) return;
  std::string text = Text_CutUtf8(Text_ToUtf8(bytes), cap - 1);
  std::memcpy(dst, text.data(), text.size());
  dst[text.size()] = 0;
}

namespace {

std::string FolderOf(const char* path) {
  std::string p = path ? path : "";
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(Path_Resolve(path), ec);
}

}  // namespace

void LoadTextures(int handle, const char* modelPath) {
  MODEL3* m = KX.Model3_Get(handle);
  MODEL3_TEXSET* ts = KX.Model3_TexSet(handle);
  if (!m || !ts) return;
  // Model3_TextureLoad only fills places the set already has.
  ts->Resize(size_t(m->textureCount()));
  const std::string beside = FolderOf(modelPath);
  for (int32_t j = 0; j < m->textureCount(); ++j) {
    MODEL3_TEXTURE& t = m->textures[size_t(j)];
    if (t.use != 1 || !t.file[0]) continue;
    const std::string joined = t.folder[0] ? std::string(t.folder) + "\\" + t.file : std::string(t.file);
    CopyName(t.path, sizeof t.path, joined);
    // Modelling programs keep textures next to the model file; the model's
    // folder is where a game that loads "sub/model.mqo" from its data
    // folder keeps them.
    std::string full;
    if (!beside.empty() && Exists(beside + "/" + t.path))
      full = beside + "/" + t.path;
    else if (m->folder[0])
      full = std::string(m->folder) + "/" + t.path;
    else
      full = t.path;
    KX.Model3_TextureLoad(handle, j, full.c_str());
  }
}

namespace {

// The face's normal by Newell's rule (sound for concave faces too).
Float3 PlaneNormal(const Float3* p, size_t n) {
  Float3 r{0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const Float3& a = p[i];
    const Float3& b = p[(i + 1) % n];
    r[0] += (a[1] - b[1]) * (a[2] + b[2]);
    r[1] += (a[2] - b[2]) * (a[0] + b[0]);
    r[2] += (a[0] - b[0]) * (a[1] + b[1]);
  }
  return r;
}

// The corners flattened onto the plane across the normal's largest axis,
// turned so that the face runs counter-clockwise in the flat picture.
std::vector<std::array<double, 2>> Flatten(const Float3* p, size_t n) {
  const Float3 nn = PlaneNormal(p, n);
  const float ax = std::fabs(nn[0]), ay = std::fabs(nn[1]), az = std::fabs(nn[2]);
  const int drop = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
  const int u = (drop + 1) % 3, v = (drop + 2) % 3;
  const bool flip = nn[size_t(drop)] < 0;
  std::vector<std::array<double, 2>> q(n);
  for (size_t i = 0; i < n; ++i) q[i] = {double(p[i][size_t(u)]), double(flip ? -p[i][size_t(v)] : p[i][size_t(v)])};
  return q;
}

double Cross(const std::array<double, 2>& a, const std::array<double, 2>& b, const std::array<double, 2>& c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

}  // namespace

std::vector<std::array<int, 3>> Triangulate(const std::vector<Float3>& corners) {
  const size_t n = corners.size();
  std::vector<std::array<int, 3>> out;
  if (n < 3) return out;
  const std::vector<std::array<double, 2>> q = Flatten(corners.data(), n);
  std::vector<int> ring(n);
  for (size_t i = 0; i < n; ++i) ring[i] = int(i);
  auto same = [&](int a, int b) { return q[size_t(a)] == q[size_t(b)]; };
  while (ring.size() > 3) {
    const size_t m = ring.size();
    bool clipped = false;
    for (size_t i = 0; i < m && !clipped; ++i) {
      const int a = ring[(i + m - 1) % m], b = ring[i], c = ring[(i + 1) % m];
      if (Cross(q[size_t(a)], q[size_t(b)], q[size_t(c)]) <= 0) continue;   // reflex or flat
      // An ear holds no other corner (corners on its edges or on its own
      // corners, as a keyhole's bridge has, do not count).
      bool holds = false;
      for (int o : ring) {
        if (o == a || o == b || o == c || same(o, a) || same(o, b) || same(o, c)) continue;
        if (Cross(q[size_t(a)], q[size_t(b)], q[size_t(o)]) > 0 && Cross(q[size_t(b)], q[size_t(c)], q[size_t(o)]) > 0 &&
            Cross(q[size_t(c)], q[size_t(a)], q[size_t(o)]) > 0) {
          holds = true;
          break;
        }
      }
      if (holds) continue;
      out.push_back({a, b, c});
      ring.erase(ring.begin() + std::ptrdiff_t(i));
      clipped = true;
    }
    if (!clipped) {
      // A face that folds over itself has no ear left: the rest as a fan.
      for (size_t k = 1; k + 1 < ring.size(); ++k) out.push_back({ring[0], ring[k], ring[k + 1]});
      return out;
    }
  }
  out.push_back({ring[0], ring[1], ring[2]});
  return out;
}

int QuadFanStart(const Float3 (&corners)[4]) {
  const std::vector<std::array<double, 2>> q = Flatten(corners, 4);
  for (int i = 0; i < 4; ++i)
    if (Cross(q[size_t((i + 3) % 4)], q[size_t(i)], q[size_t((i + 1) % 4)]) < 0) return i;
  return 0;
}

int LoadWith(int handle, const char* path, const std::vector<uint8_t>& bytes, ImportParser parse) {
  MODEL3* m = KX.Model3_Get(handle);
  if (!m) return 0;
  std::snprintf(m->file, sizeof m->file, "%s", path ? path : "");
  if (!parse(*m, bytes.data(), bytes.size())) {
    KX.LogPrint("*** Load Error *** %s", path ? path : "");
    return 0;
  }
  LoadTextures(handle, path);
  return 1;
}

}  // namespace kx_import

namespace KX_Lib {

ImportLoader Import_LoaderFor(std::string_view ext) {
  if (ext == "mqo") return &MQO_Load;
  if (ext == "lwo") return &LWO_Load;
  if (ext == "dxf") return &DXF_Load;
  if (ext == "rok") return &ROK_Load;
  if (ext == "mx") return &MX_Load;
  return nullptr;
}

ImportParser Import_ParserFor(std::string_view ext) {
  if (ext == "mqo") return &MQO_Parse;
  if (ext == "lwo") return &LWO_Parse;
  if (ext == "dxf") return &DXF_Parse;
  if (ext == "rok") return &ROK_Parse;
  if (ext == "mx") return &MX_Parse;
  return nullptr;
}

}  // namespace KX_Lib
