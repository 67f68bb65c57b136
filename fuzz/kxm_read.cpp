// KXM reader: any bytes laid over a new model. What reads keeps every bone
// with one key track per motion and every name inside its field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kx.h"

using namespace KX_Lib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = std::make_unique<MODEL3_DATA>();
  if (!KXM_Parse(*m, data, size)) return 0;
  if (m->motionCount() > MODEL3_MAX_MOTIONS || m->nameCount > MODEL3_MAX_NAMES) std::abort();
  for (const auto& b : m->bones)
    if (b.tracks.size() != m->motions.size()) std::abort();
  for (int i = 0; i < m->nameCount; ++i)
    if (strnlen(m->names[i], 256) > 255) std::abort();
  return 0;
}
