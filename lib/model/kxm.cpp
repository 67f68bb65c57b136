// KXM: a motion list (motion names and lengths, and the name list) laid
// over a model that is already loaded.
#include <cstdio>
#include <memory>

#include "binary_reader.h"
#include "diag/resolve.h"
#include "kx.h"

namespace KX_Lib {

ReadResult KXM_Parse(MODEL3_DATA& model, const uint8_t* data, size_t size) {
  const ReadResult header = File_ReadHeader(data, size, "KXM", 2002040, 2002040);
  if (!header) return header;
  const int32_t version = header.version;
  BinaryReader r(data, size);
  r.skip(7);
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
  if (!r.ok()) return {ReadStatus::Damaged, version};
  // New motions need key tracks on every bone before anything samples them.
  m->TracksFit();
  for (auto& mo : m->motions) mo.materialTracks.resize(MODEL3_MAX_MATERIALS);
  model = std::move(*m);
  return {ReadStatus::Ok, version};
}

}  // namespace KX_Lib

using namespace KX_Lib;

int KxModel::KXM_Load(int handle, const char* path) {
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return 0;
  // The header is checked (and said so) even for a handle that holds no
  // model; damaged records of such a load are not.
  MODEL3* m = Model3_Get(handle);
  auto unused = m ? nullptr : std::make_unique<MODEL3_DATA>();
  const ReadResult read = KXM_Parse(m ? *m : *unused, bytes.data(), bytes.size());
  if (!m && read == ReadStatus::Damaged) return 0;
  if (!File_LoadReport(read, "KXM", path, false) || !m) return 0;
  // The name list (from entry 1 on) would go to a per-name hook here; the
  // library loads nothing for it.
  return 1;
}
