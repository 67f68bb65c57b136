// .x meshes through Assimp, brought back to what D3DX gives.
//
// Assimp's .x importer turns the file into its own right-handed frame: z of
// positions, normals and frames negated, uv v flipped and every face's
// winding reversed. We undo exactly that here, by hand rather than with
// Assimp's post-processing steps (which stop the program on some damaged
// files), so the vertices, uvs and triangle order come out as the file wrote
// them. Polygons of more than three corners become fans from corner 0, as
// D3DX makes them.
#include "d3dx/d3dx_mesh.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__SANITIZE_ADDRESS__)
#define KX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_SANITIZED 1
#endif
#endif
#ifndef KX_SANITIZED
#define KX_SANITIZED 0
#endif
#if KX_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

#ifdef KX_HAVE_ASSIMP
#include <assimp/cimport.h>
#include <assimp/scene.h>
#ifdef KX_ASSIMP_SONAME
#include "shared_library.h"
#endif
#endif

namespace {

#ifdef KX_HAVE_ASSIMP

// Assimp is opened at the first .x file, not linked: most games never load
// one, and linked it would be loaded and relocated before main() of every
// game (some 3 MiB resident). The parent opens it, so the parser's child
// process below finds it loaded.
struct AssimpApi {
  decltype(&::aiImportFileFromMemory) importFromMemory = nullptr;
  decltype(&::aiReleaseImport) release = nullptr;
  decltype(&::aiGetMaterialColor) materialColor = nullptr;
  decltype(&::aiGetMaterialFloatArray) materialFloats = nullptr;
  decltype(&::aiGetMaterialTexture) materialTexture = nullptr;
};

const AssimpApi* AssimpLoaded() {
#ifdef KX_ASSIMP_SONAME
  return SharedLibrary_Table<AssimpApi>(KX_ASSIMP_SONAME, "Assimp", nullptr, [](AssimpApi& a, auto find) {
    find("aiImportFileFromMemory", a.importFromMemory);
    find("aiReleaseImport", a.release);
    find("aiGetMaterialColor", a.materialColor);
    find("aiGetMaterialFloatArray", a.materialFloats);
    find("aiGetMaterialTexture", a.materialTexture);
  });
#else
  static const AssimpApi api{&::aiImportFileFromMemory, &::aiReleaseImport, &::aiGetMaterialColor,
                             &::aiGetMaterialFloatArray, &::aiGetMaterialTexture};
  return &api;
#endif
}

D3DCOLOR PackColor(const aiColor4D& c) {
  auto b = [](float f) {
    if (!(f > 0.0f)) return 0u;
    if (f >= 1.0f) return 255u;
    return unsigned(f * 255.0f + 0.5f);
  };
  return D3DCOLOR((b(c.a) << 24) | (b(c.r) << 16) | (b(c.g) << 8) | b(c.b));
}

struct FaceRecord {
  DWORD attribute;
  uint32_t corner[3];
};

void Collect(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, D3DXMESH_DATA& out,
             std::vector<FaceRecord>& faces, int depth) {
  if (!node || depth > 256) return;
  const aiMatrix4x4 transform = parent * node->mTransformation;
  aiMatrix3x3 normalMatrix(transform);
  normalMatrix.Inverse().Transpose();
  for (unsigned i = 0; i < node->mNumMeshes; ++i) {
    if (node->mMeshes[i] >= scene->mNumMeshes) continue;
    const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
    if (!mesh || !mesh->mVertices) continue;
    const uint32_t base = uint32_t(out.vertices.size());
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      D3DXVERTEX_152 vx{};
      aiVector3D p = transform * mesh->mVertices[v];
      vx.x = p.x;
      vx.y = p.y;
      vx.z = -p.z;
      if (mesh->mNormals) {
        aiVector3D n = normalMatrix * mesh->mNormals[v];
        float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (len > 0 && std::isfinite(len)) n /= len;
        vx.nx = n.x;
        vx.ny = n.y;
        vx.nz = -n.z;
      }
      if (mesh->mColors[0]) vx.diffuse = PackColor(mesh->mColors[0][v]);
      if (mesh->mTextureCoords[0]) {
        vx.u = mesh->mTextureCoords[0][v].x;
        vx.v = 1.0f - mesh->mTextureCoords[0][v].y;
      }
      out.vertices.push_back(vx);
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      const unsigned n = face.mNumIndices;
      if (n < 3 || !face.mIndices) continue;
      bool inside = true;
      for (unsigned k = 0; k < n; ++k)
        if (face.mIndices[k] >= mesh->mNumVertices) inside = false;
      if (!inside) continue;
      // The file's corner order is the reverse of Assimp's.
      auto corner = [&](unsigned k) { return base + face.mIndices[n - 1 - k]; };
      for (unsigned k = 0; k + 2 < n; ++k) faces.push_back({mesh->mMaterialIndex, {corner(0), corner(k + 1), corner(k + 2)}});
    }
  }
  for (unsigned c = 0; c < node->mNumChildren; ++c) Collect(scene, node->mChildren[c], transform, out, faces, depth + 1);
}

bool FromScene(const aiScene* scene, D3DXMESH_DATA& out) {
  out = D3DXMESH_DATA{};
  if (!scene || !scene->mRootNode) return false;
  std::vector<FaceRecord> faces;
  Collect(scene, scene->mRootNode, aiMatrix4x4(), out, faces, 0);
  if (faces.empty()) {
    out = D3DXMESH_DATA{};
    return false;
  }
  const AssimpApi& ai = *AssimpLoaded();
  for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
    const aiMaterial* mat = scene->mMaterials[i];
    D3DXMESH_MATERIAL m;
    aiColor4D diffuse(1, 1, 1, 1);
    if (ai.materialColor(mat, AI_MATKEY_COLOR_DIFFUSE, &diffuse) == AI_SUCCESS) {
      m.Diffuse = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
      ai_real opacity = 1;
      if (ai.materialFloats(mat, AI_MATKEY_OPACITY, &opacity, nullptr) == AI_SUCCESS) m.Diffuse.a = float(opacity);
    }
    aiString tex;
    if (ai.materialTexture(mat, aiTextureType_DIFFUSE, 0, &tex, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr) == AI_SUCCESS)
      m.TextureFilename = tex.C_Str();
    out.materials.push_back(m);
  }
  if (out.materials.empty()) out.materials.push_back(D3DXMESH_MATERIAL{});
  // Faces sorted by material, keeping their order inside each material.
  std::stable_sort(faces.begin(), faces.end(),
                   [](const FaceRecord& a, const FaceRecord& b) { return a.attribute < b.attribute; });
  for (size_t f = 0; f < faces.size(); ++f) {
    const FaceRecord& r = faces[f];
    out.attributes.push_back(r.attribute);
    out.indices.insert(out.indices.end(), r.corner, r.corner + 3);
    if (out.attributeTable.empty() || out.attributeTable.back().AttribId != r.attribute)
      out.attributeTable.push_back({r.attribute, DWORD(f), 0, 0, 0});
    D3DXATTRIBUTERANGE& range = out.attributeTable.back();
    range.FaceCount += 1;
  }
  for (D3DXATTRIBUTERANGE& range : out.attributeTable) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (DWORD f = range.FaceStart; f < range.FaceStart + range.FaceCount; ++f)
      for (int k = 0; k < 3; ++k) {
        lo = std::min(lo, out.indices[size_t(f) * 3 + size_t(k)]);
        hi = std::max(hi, out.indices[size_t(f) * 3 + size_t(k)]);
      }
    range.VertexStart = lo;
    range.VertexCount = hi - lo + 1;
  }
  return true;
}

constexpr unsigned kFlags = 0;

#endif

}  // namespace

#ifdef KX_HAVE_ASSIMP
namespace {

// Assimp's .x parser can crash or stop the program on some damaged files.
// It therefore runs in a child process that hands the finished mesh back
// through a pipe: a file that brings the parser down only fails to load.

template <class T>
void Put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
template <class T>
void PutVector(std::string& out, const std::vector<T>& v) {
  Put(out, uint64_t(v.size()));
  if (!v.empty()) out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

std::string Serialize(const D3DXMESH_DATA& m) {
  std::string out;
  PutVector(out, m.vertices);
  PutVector(out, m.indices);
  PutVector(out, m.attributes);
  PutVector(out, m.attributeTable);
  Put(out, uint64_t(m.materials.size()));
  for (const auto& mat : m.materials) {
    Put(out, mat.Diffuse);
    Put(out, uint64_t(mat.TextureFilename.size()));
    out += mat.TextureFilename;
  }
  return out;
}

struct Cursor {
  const std::string& s;
  size_t pos = 0;
  bool ok = true;
  template <class T>
  T Get() {
    T v{};
    if (s.size() - pos < sizeof v) {
      ok = false;
      return v;
    }
    std::memcpy(&v, s.data() + pos, sizeof v);
    pos += sizeof v;
    return v;
  }
  template <class T>
  void GetVector(std::vector<T>& v) {
    uint64_t n = Get<uint64_t>();
    if (!ok || n > (s.size() - pos) / sizeof(T)) {
      ok = false;
      return;
    }
    v.resize(size_t(n));
    if (n) std::memcpy(v.data(), s.data() + pos, size_t(n) * sizeof(T));
    pos += size_t(n) * sizeof(T);
  }
};

bool Deserialize(const std::string& s, D3DXMESH_DATA& m) {
  Cursor c{s};
  c.GetVector(m.vertices);
  c.GetVector(m.indices);
  c.GetVector(m.attributes);
  c.GetVector(m.attributeTable);
  uint64_t n = c.Get<uint64_t>();
  if (!c.ok || n > s.size()) return false;
  for (uint64_t i = 0; i < n && c.ok; ++i) {
    D3DXMESH_MATERIAL mat;
    mat.Diffuse = c.Get<D3DCOLORVALUE>();
    uint64_t len = c.Get<uint64_t>();
    if (!c.ok || len > s.size() - c.pos) return false;
    mat.TextureFilename.assign(s.data() + c.pos, size_t(len));
    c.pos += size_t(len);
    m.materials.push_back(std::move(mat));
  }
  return c.ok && c.pos == s.size();
}

constexpr int kParseSeconds = 30;

bool ParseIsolated(const void* data, size_t size, D3DXMESH_DATA& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (child == 0) {
    close(fds[0]);
    // A crash of the parser ends the child quietly, whatever handlers the
    // program had installed.
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE}) signal(sig, SIG_DFL);
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
#if KX_SANITIZED
    // Under the sanitizers a failure of the parser is this child's own end,
    // not a finding in the program that asked.
    __sanitizer_set_death_callback(nullptr);
#endif
    D3DXMESH_DATA mesh;
    bool ok = false;
    {
      const AssimpApi& ai = *AssimpLoaded();
      const aiScene* scene = ai.importFromMemory(static_cast<const char*>(data), unsigned(size), kFlags, "x");
      ok = FromScene(scene, mesh);
      if (scene) ai.release(scene);
    }
    if (ok) {
      std::string bytes = Serialize(mesh);
      const char* p = bytes.data();
      size_t left = bytes.size();
      while (left > 0) {
        ssize_t n = write(fds[1], p, left);
        if (n <= 0) {
          if (n < 0 && errno == EINTR) continue;
          _exit(2);
        }
        p += n;
        left -= size_t(n);
      }
    }
    close(fds[1]);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::string bytes;
  char buf[65536];
  bool timedOut = false;
  for (;;) {
    pollfd pfd{fds[0], POLLIN, 0};
    int r = poll(&pfd, 1, kParseSeconds * 1000);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timedOut = true;
      break;
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buf, size_t(n));
  }
  close(fds[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  D3DXMESH_DATA mesh;
  if (!Deserialize(bytes, mesh)) return false;
  out = std::move(mesh);
  return true;
}

}  // namespace
#endif

bool D3DX_LoadMeshFromX(const char* path, D3DXMESH_DATA& out) {
  out = D3DXMESH_DATA{};
  if (!path || !*path) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return D3DX_LoadMeshFromXInMemory(bytes.data(), bytes.size(), out);
}

bool D3DX_LoadMeshFromXInMemory(const void* data, size_t size, D3DXMESH_DATA& out) {
  out = D3DXMESH_DATA{};
#ifdef KX_HAVE_ASSIMP
  if (!data || size == 0 || size > 0xFFFFFFFFu || !AssimpLoaded()) return false;
  return ParseIsolated(data, size, out);
#else
  (void)data;
  (void)size;
  return false;
#endif
}
