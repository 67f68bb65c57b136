// Effect file reader: any bytes. A file that parses has every technique with
// a pass, and every pass's blocks and sampler textures declared; building
// the GLSL of each stage must not fail on it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "d3dx/d3dx_effect.h"
#include "effect_decl_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3dx_fx::EffectDecl fx;
  std::string error;
  const bool read = d3dx_fx::Parse(std::string_view(reinterpret_cast<const char*>(data), size), fx, error);
  EffectDeclCheck(read, fx, error, [&](const d3dx_fx::PassDecl& p) {
    if (p.vertex.empty() || p.fragment.empty()) std::abort();
    (void)d3dx_fx::StageSource(fx, p, true);
    (void)d3dx_fx::StageSource(fx, p, false);
  });
  return 0;
}
