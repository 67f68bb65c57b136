// The screen effect of shader mode: the 3D scene, drawn into ShaderTex[SHADER_TARGET_BLEND],
// goes to the back buffer through one technique of "HLSL_2D" chosen by the
// screen effect settings below.
// Calls (through KX): core, device, diag, model, movie, render3d.
#pragma once

#include "d3d9/d3d9.h"

namespace KX_Lib {

// The screen effect settings; a game sets them directly (KX.ScreenEffect.Type = 1).
struct SCREEN_EFFECT {
  // Technique: 0 scene as it is, 1 monochrome, 2 sepia, 3 reverse (negative),
  // 4 shade, 5 mosaic, 6 sway ("yura yura"). Any other value keeps the
  // technique chosen last (the effect file's first one at the start).
  int Type = 0;
  // How strongly the 3D effect pass applies its effects (read by HLSL_3D).
  float Strength = 1.0f;
  // Handed to the screen effect every frame as "op"; what each technique
  // makes of it is written in HLSL_2D.fx (shade: op[0] darkening 0..1,
  // mosaic: op[0] block size in pixels, sway: op[0] amplitude in pixels).
  float Op[3] = {0, 0, 0};
};

}  // namespace KX_Lib

class KxEffect2D {
 public:
  static constexpr int ScreenEffectTypes = 7;
  static const char* const ScreenEffectTechniques[ScreenEffectTypes];

  KX_Lib::SCREEN_EFFECT ScreenEffect;
  // "g_fTime": grows by 0.001 per drawn frame. It is kept below
  // ScreenEffectTimePeriod (a whole number of every periodic motion in
  // HLSL_2D.fx), so it never grows to where a float stops counting
  // thousandths; the wrap does not show.
  float ScreenEffectTime = 0.0f;
  static constexpr float ScreenEffectTimePeriod = 64.0f;

  // ---- Inside the library: shader mode's frame.
  // Loads "HLSL_2D" into effect slot 0 when it is marked for reload. True
  // when the slot holds an effect.
  bool Effect2D_Load();
  // Draws ShaderTex[SHADER_TARGET_BLEND] over the whole back buffer through the chosen
  // technique. False (nothing drawn) without an HLSL_2D effect.
  bool Effect2D_Render();
};
