// Effect file reader: any bytes. A file that parses has every technique with
// a pass, and every pass's blocks and sampler textures declared; building
// the GLSL of each stage must not fail on it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "d3dx/d3dx_effect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  d3dx_fx::EffectDecl fx;
  std::string error;
  if (!d3dx_fx::Parse(std::string_view(reinterpret_cast<const char*>(data), size), fx, error)) {
    if (error.empty() || !fx.techniques.empty() || !fx.params.empty()) std::abort();
    return 0;
  }
  if (fx.techniques.empty() || fx.techniques.size() > d3dx_fx::kMaxTechniques) std::abort();
  if (fx.params.size() > d3dx_fx::kMaxParams) std::abort();
  for (const d3dx_fx::TechniqueDecl& t : fx.techniques) {
    if (t.passes.empty() || t.passes.size() > d3dx_fx::kMaxPasses) std::abort();
    for (const d3dx_fx::PassDecl& p : t.passes) {
      if (p.vertex.empty() || p.fragment.empty()) std::abort();
      for (const d3dx_fx::SamplerBinding& s : p.samplers)
        if (s.stage > 7) std::abort();
      (void)d3dx_fx::StageSource(fx, p, true);
      (void)d3dx_fx::StageSource(fx, p, false);
    }
  }
  return 0;
}
