// .x meshes into the model record, through the D3DX mesh stand-in.
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <string>

#include "d3dx/d3dx_mesh.h"
#include "diag/resolve.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

// A texture named in a .x file is looked for beside the file first, then
// where the name itself leads (the current directory).
std::string TexturePathFor(const std::string& xPath, const std::string& name) {
  std::string folder = std::filesystem::path(xPath).parent_path().string();
  if (!folder.empty()) {
    std::string beside = folder + "/" + name;
    if (std::filesystem::exists(Path_Resolve(beside))) return beside;
  }
  return name;
}

}  // namespace

int KxModel::Model3_LoadX(int handle, const char* path) {
  MODEL3* m = Model3_Get(handle);
  if (!m || !path) return E_FAIL;
  const std::string resolved = Path_Resolve(path);
  D3DXMESH_DATA mesh;
  if (!D3DX_LoadMeshFromX(resolved.c_str(), mesh)) return E_FAIL;
  std::snprintf(m->file, sizeof m->file, "%s", path);

  const size_t materialCount = std::min<size_t>(mesh.materials.size(), MODEL3_MAX_MATERIALS);
  m->materials.assign(std::max<size_t>(materialCount, 1), MODEL3_MATERIAL{});
  MODEL3_TEXSET* ts = Model3_TexSet(handle);
  for (size_t j = 0; j < materialCount; ++j) {
    const D3DXMESH_MATERIAL& xm = mesh.materials[j];
    MODEL3_MATERIAL& mat = m->materials[j];
    mat.textureSlot = 0;
    mat.importByte = 10;
    mat.diffuse[0] = xm.Diffuse.r * 255.0f;
    mat.diffuse[1] = xm.Diffuse.g * 255.0f;
    mat.diffuse[2] = xm.Diffuse.b * 255.0f;
    mat.diffuse[3] = xm.Diffuse.a * 255.0f;
    if (xm.TextureFilename.empty() || m->textureCount() >= MODEL3_MAX_TEXTURES) continue;
    const int slot = m->textureCount();
    MODEL3_TEXTURE t;
    t.use = 1;
    std::snprintf(t.file, sizeof t.file, "%s", xm.TextureFilename.c_str());
    m->textures.push_back(t);
    // The texture set must have the slot before the texture can go into it.
    if (ts) ts->Resize(size_t(m->textureCount()));
    Model3_TextureLoad(handle, slot, TexturePathFor(resolved, xm.TextureFilename).c_str());
    std::string stem = xm.TextureFilename;
    size_t cut = stem.find_last_of("/\\");
    if (cut != std::string::npos) stem = stem.substr(cut + 1);
    size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.resize(dot);
    std::snprintf(mat.name, sizeof mat.name, "%s", stem.c_str());
    mat.textureSlot = slot;
    // A material that names a picture is drawn with it (the renderer leaves
    // out textures of materials whose texture flag is off).
    mat.textureOn = 1;
  }

  const size_t vertexCount = std::min<size_t>(mesh.vertices.size(), size_t(std::max(KX.MaxVertices, 0)));
  m->positions.assign(vertexCount, Float3{});
  m->normals.assign(vertexCount, Float3{});
  m->colors.assign(vertexCount, Float4{});
  m->uvs.assign(vertexCount, Float2{});
  m->skin.assign(vertexCount, SKIN_BIND{});
  for (size_t i = 0; i < vertexCount; ++i) {
    const D3DXVERTEX_152& v = mesh.vertices[i];
    m->positions[i] = {v.x, v.y, v.z};
    m->normals[i] = {v.nx, v.ny, v.nz};
    if (v.diffuse >> 24)
      m->colors[i] = {float((v.diffuse >> 16) & 0xff), float((v.diffuse >> 8) & 0xff), float(v.diffuse & 0xff), 255.0f};
    else
      m->colors[i] = {255, 255, 255, 255};
    m->uvs[i] = {v.u, v.v};
  }

  int faces = int(mesh.GetNumFaces());
  if (faces > KX.MaxPolygons) {
    KX.LogPrint("%s : ポリゴン数 %d ( 最大%dを超えています )", path, faces, KX.MaxPolygons);
    faces = KX.MaxPolygons;
  }
  m->polygons.assign(size_t(std::max(faces, 0)), MODEL3_POLYGON{});
  for (int f = 0; f < faces; ++f) {
    MODEL3_POLYGON& p = m->polygons[size_t(f)];
    DWORD attribute = 0;
    for (const D3DXATTRIBUTERANGE& r : mesh.attributeTable)
      if (DWORD(f) >= r.FaceStart && DWORD(f) < r.FaceStart + r.FaceCount) attribute = r.AttribId;
    p.material = attribute < m->materials.size() ? int32_t(attribute) : 0;
    p.cornerCount = 3;
    // Corners follow the mesh's own index list (vertices are shared between faces).
    for (int k = 0; k < 3; ++k) {
      uint32_t index = mesh.indices[size_t(f) * 3 + size_t(k)];
      int32_t i = index < vertexCount ? int32_t(index) : 0;
      p.corners[k] = {i, i, i, i, 0};
    }
  }

  for (float& c : m->color) c = 255.0f;
  for (int b = 0; b < std::clamp(m->boneCount, 0, MODEL3_MAX_BONES); ++b) {
    auto& tracks = m->bones[size_t(b)].tracks;
    if (tracks.empty()) tracks.resize(1);
    tracks[0].resize(16);
  }
  Model3_WeldData(*m);
  return 1;
}
