// What the foreign model readers share: names into the record, texture
// loading, and the table from extension to reader.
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
