// Direct3D 9 effect source: any bytes through the reader and the compile
// step (glslang's preprocessor and HLSL front end, SPIRV-Cross). A file that
// reads has every technique with a pass, every pass with a program for each
// stage or none at all, and samplers on stages 0-7.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "d3dx/d3dx_effect.h"
#include "effect_decl_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)d3dx_fx::Classify(text);
  d3dx_fx::EffectDecl fx;
  std::string error;
  const bool read = d3dx_fx::ParseHlsl(text, "", fx, error);
  EffectDeclCheck(read, fx, error, [](const d3dx_fx::PassDecl& p) {
    if (!p.hlsl || p.vertexSource.empty() != p.fragmentSource.empty()) std::abort();
  });
  return 0;
}
