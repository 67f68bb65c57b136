// What both effect readers promise of a file they read or refuse, checked
// the same way by their fuzz targets: a refusal says why and leaves nothing
// behind; a file that reads has every technique with a pass, no table past
// its limit and samplers on stages 0-7. `pass` checks what each reader
// promises of a pass beside that.
#pragma once

#include <cstdlib>
#include <string>

#include "d3dx/d3dx_effect.h"

template <typename PassCheck>
void EffectDeclCheck(bool read, const d3dx_fx::EffectDecl& fx, const std::string& error, PassCheck pass) {
  if (!read) {
    if (error.empty() || !fx.techniques.empty() || !fx.params.empty()) std::abort();
    return;
  }
  if (fx.techniques.empty() || fx.techniques.size() > d3dx_fx::kMaxTechniques) std::abort();
  if (fx.params.size() > d3dx_fx::kMaxParams) std::abort();
  for (const d3dx_fx::TechniqueDecl& t : fx.techniques) {
    if (t.passes.empty() || t.passes.size() > d3dx_fx::kMaxPasses) std::abort();
    for (const d3dx_fx::PassDecl& p : t.passes) {
      for (const d3dx_fx::SamplerBinding& s : p.samplers)
        if (s.stage > 7) std::abort();
      pass(p);
    }
  }
}
