// The screen effect pass of shader mode.
#include "graphics2d/effect2d.h"

#include "kx.h"

const char* const KxEffect2D::ScreenEffectTechniques[ScreenEffectTypes] = {
    "RenderSceneTechnique", "RenderMonochromeTechnique", "RenderSepiaTechnique", "RenderReverseTechnique",
    "RenderShadeTechnique", "RenderMosaicTechnique",     "RenderYuraYuraTechnique"};

bool KxEffect2D::Effect2D_Load() {
  return KX.Shader_EffectLoad(KX_Lib::EFFECT_SLOT_2D, "HLSL_2D", true, false) != nullptr;
}

bool KxEffect2D::Effect2D_Render() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || !Effect2D_Load()) return false;
  ID3DXEffect* fx = KX.EffectSlots[KX_Lib::EFFECT_SLOT_2D].effect;

  // Edges half a pixel outside the pixel centres (whole numbers for
  // pre-transformed vertices): the first and last rows and columns are
  // covered whole, not cut in half at the edge.
  const float w = float(KX.WindowWidth) - 0.5f, h = float(KX.WindowHeight) - 0.5f;
  const VERTEX2D quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                            {w, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                            {w, h, 0, 1, 0xFFFFFFFFu, 1, 1},
                            {-0.5f, h, 0, 1, 0xFFFFFFFFu, 0, 1}};

  // Negative types included: only 0..6 name a technique.
  const int type = ScreenEffect.Type;
  if (type >= 0 && type < ScreenEffectTypes) fx->SetTechnique(ScreenEffectTechniques[type]);

  ScreenEffectTime += 0.001f;
  if (ScreenEffectTime >= ScreenEffectTimePeriod) ScreenEffectTime -= ScreenEffectTimePeriod;
  fx->SetFloat("g_fTime", ScreenEffectTime);
  fx->SetFloatArray("op", ScreenEffect.Op, 3);

  UINT passes = 0;
  if (FAILED(fx->Begin(&passes, 0))) return true;
  for (UINT i = 0; i < passes; ++i) {
    fx->Pass(i);
    dev->SetTexture(0, KX.ShaderTex[KX_Lib::SHADER_TARGET_BLEND]);
    dev->SetFVF(VERTEX2D_FVF);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(VERTEX2D));
  }
  fx->End();
  return true;
}
