// Direct3D 9 effect source: any bytes through the reader and the compile
// step (glslang's preprocessor and HLSL front end, SPIRV-Cross). A file that
// reads has every technique with a pass, every pass with a program for each
// stage or none at all, and samplers on stages 0-7.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "d3dx/d3dx_effect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)d3dx_fx::Classify(text);
  d3dx_fx::EffectDecl fx;
  std::string error;
  if (!d3dx_fx::ParseHlsl(text, "", fx, error)) {
    if (error.empty() || !fx.techniques.empty() || !fx.params.empty()) std::abort();
    return 0;
  }
  if (fx.techniques.empty() || fx.techniques.size() > d3dx_fx::kMaxTechniques) std::abort();
  if (fx.params.size() > d3dx_fx::kMaxParams) std::abort();
  for (const d3dx_fx::TechniqueDecl& t : fx.techniques) {
    if (t.passes.empty() || t.passes.size() > d3dx_fx::kMaxPasses) std::abort();
    for (const d3dx_fx::PassDecl& p : t.passes) {
      if (!p.hlsl || p.vertexSource.empty() != p.fragmentSource.empty()) std::abort();
      for (const d3dx_fx::SamplerBinding& s : p.samplers)
        if (s.stage > 7) std::abort();
    }
  }
  return 0;
}
