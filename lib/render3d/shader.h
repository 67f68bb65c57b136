// Shader mode: the effect slots shared by the 2D screen effect, the 3D
// effect, GPU skinning and bump mapping; the off-screen targets the 3D scene
// is drawn into (with a shadow map); and the pass that puts the result on
// the screen. All of it lives in the device's default pool, so it is
// released before every device reset (Effects_Release) and made again at the
// next frame that needs it.
// Calls (through KX): core, device, diag, graphics2d, model.
#pragma once

#include <cstdint>
#include <string>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "d3dx/d3dx_effect.h"

namespace KX_Lib {
struct DRAW_ITEM;
}

namespace KX_Lib {

// One loaded effect and whether it must be (re)loaded at its next use.
struct EFFECT_SLOT {
  ID3DXEffect* effect = nullptr;   // owned
  uint8_t reload = 1;
};

// Which effect each slot holds.
enum EFFECT_SLOT_INDEX {
  EFFECT_SLOT_2D = 0,           // HLSL_2D: the screen effect
  EFFECT_SLOT_3D = 1,           // HLSL_3D: shadow map, scene, reflection, depth of field, blend
  EFFECT_SLOT_BONE = 2,         // Bone.fx: skinning on the GPU
  EFFECT_SLOT_BUMPMAP = 3,      // BumpMap.fx
  EFFECT_SLOT_BUMPGROUND = 4,   // BumpGround.fx
  EFFECT_SLOT_COUNT = 6,
};

// The off-screen targets of shader mode (ShaderTex / ShaderSurface). The
// effects may use the three between the depth-of-field output and the scene
// for their own passes.
enum SHADER_TARGET {
  SHADER_TARGET_DEPTH_OF_FIELD = 0,   // the depth-of-field (or bloom) mask
  SHADER_TARGET_SCENE = 4,            // the shadowed scene
  SHADER_TARGET_BLEND = 5,            // their blend, which the screen effect reads
  SHADER_TARGET_COUNT = 6,
};

}  // namespace KX_Lib

class KxShader {
 public:
  // ---------------------------------------------------------------- settings of the 3D passes
  D3DXVECTOR3 LightTarget{0, 0, 0};
  void LightTargetSet(float x, float y, float z) { LightTarget = D3DXVECTOR3(x, y, z); }
  void ShadowMapSet(bool on);
  bool BloomOn = false;       // no operation of the library turns it on
  float BloomPower = 1.0f;

  // ---- Inside the library: the renderer, the frame and the device call these.
  // ---------------------------------------------------------------- effect slots
  KX_Lib::EFFECT_SLOT EffectSlots[KX_Lib::EFFECT_SLOT_COUNT];

  // Loads the slot's effect when it is marked for reload: "<SystemFolder>/
  // HLSL/<name>.fx" (SystemFolder is DataFolder's "System"), then (when
  // `tryCompiled`) "<name>.fxo", as Direct3D 9 effect source or in our own
  // format. A file that is missing or does not compile gives way to the
  // library's own effect of that name, with one log line saying why. The
  // flag is cleared whatever happens, so nothing is tried again until the
  // next Effects_Release (device reset). Only when no effect can be made at
  // all does the log get "*** ERROR *** <name>.fxo" (or ".fx", when
  // `logFailure`) and a box titled "ERROR" show the compiler's text, else
  // the path tried last. Returns the slot's effect (null when it has none).
  ID3DXEffect* Shader_EffectLoad(int slot, const char* name, bool tryCompiled, bool logFailure);

  // Releases every effect and every shader resource and marks every slot for
  // reload. Runs before every device reset and when the device goes.
  void Effects_Release();

  // ---------------------------------------------------------------- shader resources
  static constexpr UINT ShaderTexSize = 1024;
  // Indexed by SHADER_TARGET; 1-3 are made and kept for the effects' own use.
  IDirect3DTexture9* ShaderTex[KX_Lib::SHADER_TARGET_COUNT] = {};
  IDirect3DSurface9* ShaderSurface[KX_Lib::SHADER_TARGET_COUNT] = {};
  IDirect3DSurface9* ShaderDepth = nullptr;
  IDirect3DTexture9* ShadowMap = nullptr;        // R32F, else R16F
  IDirect3DSurface9* ShadowMapSurface = nullptr;
  IDirect3DSurface9* ShadowDepth = nullptr;
  IDirect3DCubeTexture9* EnvCube = nullptr;
  // A target of the same size that a pass samples in place of the target it
  // draws into (a pass must not read what it writes).
  IDirect3DTexture9* ShaderSpare = nullptr;
  IDirect3DSurface9* ShaderSpareSurface = nullptr;
  bool ShaderMade = false;

  // Makes the shader resources. A target that cannot be made leaves the
  // shadow map absent (and everything else released), which the next frame
  // reads as "no shadow map": shader mode then turns itself off.
  void Shader_Init();
  // The shader path of the frame, after BeginScene.
  void Shader_ModePass();
  // The 3D passes into the off-screen targets: shadow map, shadowed scene,
  // reflections, the game's own 3D drawing, depth-of-field mask, and their
  // blend into ShaderTex[SHADER_TARGET_BLEND]. Loads "HLSL_3D" first; with no 3D effect the
  // blend output is cleared to the back colour.
  void Shader_Render3D();
  // Draws the renderer's lists with the effect's current technique (3D
  // drawing on); "g_fTime" grows by 0.01 per call.
  void RenderHLSL_3D(ID3DXEffect* fx);
  float ShaderTime3D = 0.0f;
  // Draws one queued material with the effect's current technique: its
  // world matrix, lighting flag, texture or colour and uv scroll go to the
  // effect, then every pass draws the material's geometry.
  void Shader_DrawMaterial(ID3DXEffect* fx, const KX_Lib::DRAW_ITEM& item);
  // The reflection pass: every drawable instance's reflective materials,
  // which the lists leave out in shader mode.
  void Shader_DrawReflections(ID3DXEffect* fx);
  // Copies ShaderTex[index] into ShaderSpare and returns the copy, for a pass
  // that reads the target it draws into. Null when there is nothing to copy.
  IDirect3DTexture9* Shader_TargetCopy(int index);

  // The light's view for the shadow map: eye = light position − 200 × the
  // normalised direction (light target − light position), looking at the
  // target. The usual up (0, 1, 0) is parallel to a light straight above or
  // below its target; (0, 0, 1) is used there. False (matrix untouched) when
  // the light sits at its target: there is no direction to shadow along.
  static bool Shader_LightView(const D3DXVECTOR3& position, const D3DXVECTOR3& target, D3DXMATRIX* view);

 protected:
  void Shader_ReleaseResources();
  // Draws ShaderTex[SHADER_TARGET_BLEND] over the back buffer through the fixed-function
  // pipeline (no HLSL_2D to do it).
  void Shader_DrawSceneFixed();
};
