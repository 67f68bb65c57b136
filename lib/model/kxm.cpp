// KXM: a motion list (motion names and lengths, and the name list) laid
// over a model that is already loaded.
#include <cstdio>
#include <memory>

#include "binary_reader.h"
#include "diag/resolve.h"
#include "kx.h"

namespace KX_Lib {

bool KXM_Parse(MODEL3_DATA& model, const uint8_t* data, size_t size) {
  BinaryReader r(data, size);
  char magic[3];
  r.bytes(magic, 3);
  r.i32();
  auto m = std::make_unique<MODEL3_DATA>(model);
  const int32_t firstFrames = r.i32();
  for (int32_t& v : m->kxmHeader) v = r.i32();
  const int32_t n = r.count(16);
  // At most the table's hundred motions are kept; the rest are read past.
  const int32_t kept = std::min(n, MODEL3_MAX_MOTIONS);
  m->motions.resize(size_t(kept));
  for (int32_t i = 0; i < n && r.ok(); ++i) {
    r.i32();
    char name[256];
    r.str_into(name, sizeof name);
    r.i32();
    int32_t frames = r.i32();
    if (i < kept) {
      std::snprintf(m->motions[size_t(i)].name, sizeof name, "%s", name);
      m->motions[size_t(i)].frameCount = frames;
    }
  }
  if (!m->motions.empty()) m->motions[0].frameCount = firstFrames;
  const int32_t k = r.count(4);
  m->nameCount = std::min(k, MODEL3_MAX_NAMES);
  for (int32_t i = 0; i < k && r.ok(); ++i) {
    char name[256];
    r.str_into(name, sizeof name);
    if (i < MODEL3_MAX_NAMES) std::snprintf(m->names[i], sizeof m->names[i], "%s", name);
  }
  if (!r.ok()) return false;
  // New motions need key tracks on every bone before anything samples them.
  m->TracksFit();
  for (auto& mo : m->motions) mo.materialTracks.resize(MODEL3_MAX_MATERIALS);
  model = std::move(*m);
  return true;
}

}  // namespace KX_Lib

using namespace KX_Lib;

int KxModel::KXM_Load(int handle, const char* path) {
  if (!path || !*path) {
    KX.MessageShow("ファイル名が指定されていません。");
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (!File_ReadAll(path, bytes)) {
    KX.LogPrint("%s を開くことができませんでした。", path);
    return 0;
  }
  char text[1200];
  if (bytes.size() < 3 || bytes[0] != 'K' || bytes[1] != 'X' || bytes[2] != 'M') {
    std::snprintf(text, sizeof text, "%s は、KXM形式ではありません。", path);
    KX.MessageShow(text);
    return 0;
  }
  BinaryReader header(bytes);
  header.skip(3);
  const int32_t version = header.i32();
  if (version <= 2002039) {
    std::snprintf(text, sizeof text, "KXM形式のバージョンが古いので\n読み込むことができません。\n\n%s", path);
    KX.MessageShow(text);
    return 0;
  }
  if (version >= 2002041) {
    std::snprintf(text, sizeof text,
                  "KXM形式のバージョンが新しいので\n読み込むことができません。\n最新版へバージョンアップして下さい。\n\n%s",
                  path);
    KX.MessageShow(text);
    return 0;
  }
  MODEL3* m = Model3_Get(handle);
  if (!m) return 0;
  if (!KXM_Parse(*m, bytes.data(), bytes.size())) {
    KX.LogPrint("*** Load Error *** %s", path);
    return 0;
  }
  // The name list (from entry 1 on) would go to a per-name hook here; the
  // library loads nothing for it.
  return 1;
}
