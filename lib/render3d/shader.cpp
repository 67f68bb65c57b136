// Effect slots, shader-mode targets and the shader path of the frame.
#include "render3d/shader.h"

#include <cmath>

#include "diag/resolve.h"
#include "kx.h"
#include "render3d/builtin_effects.h"
#include "model/model_internal.h"

using kxm::SafeRelease;

namespace {

D3DCOLOR BackColorArgb() {
  return D3DCOLOR_ARGB(255, KX.BackColor[0], KX.BackColor[1], KX.BackColor[2]);
}

// Clears the current target (and its depth, when it has one).
void ClearCurrent(IDirect3DDevice9* dev, D3DCOLOR color) {
  IDirect3DSurface9* depth = nullptr;
  const bool haveDepth = SUCCEEDED(dev->GetDepthStencilSurface(&depth)) && depth;
  SafeRelease(depth);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | (haveDepth ? D3DCLEAR_ZBUFFER : 0u), color, 1.0f, 0);
}

}  // namespace

// ================================================================ effect slots
ID3DXEffect* KxShader::Shader_EffectLoad(int slot, const char* name, bool tryCompiled, bool logFailure) {
  if (slot < 0 || slot >= KX_Lib::EFFECT_SLOT_COUNT) return nullptr;
  KX_Lib::EFFECT_SLOT& s = EffectSlots[slot];
  if (!s.reload) return s.effect;
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return nullptr;   // tried when there is a device
  s.reload = 0;
  SafeRelease(s.effect);

  // The game's own file first (Direct3D 9 effect source, or our format),
  // from the library's folder of system files (the data folder's "System"
  // unless the program chose another), like the null texture and the toon ramp.
  std::string errorText, tried;
  auto attempt = [&](const char* extension) -> ID3DXEffect* {
    tried = KX.SystemFile("HLSL/") + name + extension;
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCreateEffectFromFileA(dev, Path_Resolve(tried).c_str(), nullptr, nullptr, D3DXSHADER_DEBUG,
                                           nullptr, &fx, &errors);
    // A file that does not compile says why; a missing compiled form says
    // nothing, and must not hide what the text form said.
    if (errors) {
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      if (text && *text && errorText.empty()) errorText = text;
      errors->Release();
    }
    return SUCCEEDED(hr) ? fx : nullptr;
  };
  ID3DXEffect* fx = attempt(".fx");
  if (!fx && tryCompiled) fx = attempt(".fxo");
  if (!fx) {
    // Never a blank screen: the library's own effect of that name, with one
    // line saying why the game's was not used.
    const std::string_view builtin = BuiltinEffect(name);
    ID3DXBuffer* errors = nullptr;
    if (!builtin.empty() &&
        SUCCEEDED(D3DXCreateEffect(dev, builtin.data(), UINT(builtin.size()), nullptr, nullptr, D3DXSHADER_DEBUG,
                                   nullptr, &fx, &errors))) {
      if (errorText.empty()) {
        KX.LogPrint("%s%s: not found; the library's own %s is used", name, tryCompiled ? ".fx/.fxo" : ".fx", name);
      } else {
        const std::string first = errorText.substr(0, errorText.find('\n'));
        KX.LogPrint("*** ERROR *** %s; the library's own %s is used", first.c_str(), name);
      }
    } else if (errors) {
      const char* text = static_cast<const char*>(errors->GetBufferPointer());
      if (text && *text && errorText.empty()) errorText = text;
    }
    if (errors) errors->Release();
  }
  if (!fx) {
    if (logFailure) KX.LogPrint("*** ERROR *** %s%s", name, tryCompiled ? ".fxo" : ".fx");
    else KX.DebugPrint("*** ERROR *** %s%s", name, tryCompiled ? ".fxo" : ".fx");
    MessageBoxA(nullptr, errorText.empty() ? tried.c_str() : errorText.c_str(), "ERROR", MB_OK);
    KX.ClockRestartRequest();
    return nullptr;
  }
  s.effect = fx;
  return fx;
}

void KxShader::Shader_ReleaseResources() {
  // A stage still holding one of the targets keeps it alive, and a device
  // with default-pool resources alive refuses to reset.
  if (IDirect3DDevice9* dev = KX.pd3dDevice) {
    for (DWORD stage = 0; stage < 8; ++stage) {
      IDirect3DBaseTexture9* t = nullptr;
      if (FAILED(dev->GetTexture(stage, &t)) || !t) continue;
      bool ours = t == ShadowMap || t == ShaderSpare || t == EnvCube;
      for (IDirect3DTexture9* s : ShaderTex) ours = ours || t == s;
      t->Release();
      if (ours) dev->SetTexture(stage, nullptr);
    }
  }
  for (int i = 0; i < KX_Lib::SHADER_TARGET_COUNT; ++i) {
    SafeRelease(ShaderSurface[i]);
    SafeRelease(ShaderTex[i]);
  }
  SafeRelease(ShaderDepth);
  SafeRelease(ShadowMapSurface);
  SafeRelease(ShadowMap);
  SafeRelease(ShadowDepth);
  SafeRelease(EnvCube);
  SafeRelease(ShaderSpareSurface);
  SafeRelease(ShaderSpare);
}

void KxShader::Effects_Release() {
  ShaderMade = false;
  for (KX_Lib::EFFECT_SLOT& s : EffectSlots) {
    s.reload = 1;
    if (s.effect) {
      // A pass left open would keep the device drawing with the effect's program.
      s.effect->End();
      SafeRelease(s.effect);
    }
  }
  Shader_ReleaseResources();
}

void KxShader::ShadowMapSet(bool on) { KX.ShadowMapOn = on; }

// ================================================================ targets
void KxShader::Shader_Init() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  ShaderMade = true;
  KX.LogPrint("Shader 初期化");
  KX.LogPrint("Shader TexSize %d×%d", int(ShaderTexSize), int(ShaderTexSize));
  if (!dev) return;
  const UINT size = ShaderTexSize;
  bool ok = true;
  for (int i = 0; i < KX_Lib::SHADER_TARGET_COUNT; ++i) {
    SafeRelease(ShaderSurface[i]);
    SafeRelease(ShaderTex[i]);
    if (FAILED(dev->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                  &ShaderTex[i], nullptr)) ||
        FAILED(ShaderTex[i]->GetSurfaceLevel(0, &ShaderSurface[i])))
      ok = false;
  }
  SafeRelease(ShaderDepth);
  if (FAILED(dev->CreateDepthStencilSurface(size, size, D3DFMT_D24X8, D3DMULTISAMPLE_NONE, 0, TRUE, &ShaderDepth,
                                            nullptr)))
    ok = false;

  SafeRelease(ShadowMapSurface);
  SafeRelease(ShadowMap);
  KX.LogPrint("ShadowMap D3DFMT_R32F");
  if (FAILED(dev->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &ShadowMap,
                                nullptr))) {
    KX.LogPrint("ShadowMap D3DFMT_R16F");
    if (FAILED(dev->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R16F, D3DPOOL_DEFAULT, &ShadowMap,
                                  nullptr)))
      KX.LogPrint("ShadowMap 未対応");
  }
  if (ShadowMap && FAILED(ShadowMap->GetSurfaceLevel(0, &ShadowMapSurface))) ok = false;

  SafeRelease(ShadowDepth);
  if (FAILED(dev->CreateDepthStencilSurface(size, size, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &ShadowDepth,
                                            nullptr)))
    ok = false;
  SafeRelease(EnvCube);
  // The cube is kept for the effects; nothing draws into it, so shader mode
  // does without it.
  dev->CreateCubeTexture(size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &EnvCube, nullptr);
  SafeRelease(ShaderSpareSurface);
  SafeRelease(ShaderSpare);
  if (FAILED(dev->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                &ShaderSpare, nullptr)) ||
      FAILED(ShaderSpare->GetSurfaceLevel(0, &ShaderSpareSurface)))
    ok = false;

  if (!ok) {
    // Drawing through a half-made set would use missing targets: without
    // the set there is no shadow map, and the next shader frame turns
    // shader mode off.
    KX.LogPrint("*** Init Error *** Shader_Init()");
    Shader_ReleaseResources();
  }
}

IDirect3DTexture9* KxShader::Shader_TargetCopy(int index) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || index < 0 || index >= KX_Lib::SHADER_TARGET_COUNT || !ShaderSurface[index] || !ShaderSpareSurface) return nullptr;
  if (FAILED(dev->StretchRect(ShaderSurface[index], nullptr, ShaderSpareSurface, nullptr, D3DTEXF_NONE)))
    return nullptr;
  return ShaderSpare;
}

bool KxShader::Shader_LightView(const D3DXVECTOR3& position, const D3DXVECTOR3& target, D3DXMATRIX* view) {
  D3DXVECTOR3 dir = target - position;
  const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  if (!(length > 1e-6f) || !view) return false;
  D3DXVec3Normalize(&dir, &dir);
  const D3DXVECTOR3 eye = position - dir * 200.0f;
  // Straight above or below: (0, 1, 0) would be parallel to the view.
  const D3DXVECTOR3 up = std::fabs(dir.y) > 0.999f ? D3DXVECTOR3(0, 0, 1) : D3DXVECTOR3(0, 1, 0);
  D3DXMatrixLookAtLH(view, &eye, &target, &up);
  return true;
}

// ================================================================ the frame
void KxShader::Shader_DrawSceneFixed() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev || !ShaderTex[KX_Lib::SHADER_TARGET_BLEND]) return;
  const float w = float(KX.WindowWidth), h = float(KX.WindowHeight);
  const VERTEX2D quad[4] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0},
                            {w, 0, 0, 1, 0xFFFFFFFFu, 1, 0},
                            {w, h, 0, 1, 0xFFFFFFFFu, 1, 1},
                            {0, h, 0, 1, 0xFFFFFFFFu, 0, 1}};
  DWORD blend = TRUE;
  dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  dev->SetTexture(0, ShaderTex[KX_Lib::SHADER_TARGET_BLEND]);
  dev->SetFVF(VERTEX2D_FVF);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(VERTEX2D));
  dev->SetTexture(0, nullptr);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
}

void KxShader::RenderHLSL_3D(ID3DXEffect* fx) {
  if (!fx) {
    KX.LogPrint("*** Error *** RenderHLSL_3D() fx == NULL");
    return;
  }
  // Wrapped like the screen effect's time: HLSL_3D moves nothing with it,
  // and a float that stops counting hundredths helps no effect of a game.
  ShaderTime3D += 0.01f;
  if (ShaderTime3D >= KxEffect2D::ScreenEffectTimePeriod) ShaderTime3D -= KxEffect2D::ScreenEffectTimePeriod;
  fx->SetFloat("g_fTime", ShaderTime3D);
  if (!KX.Draw3DEnabled || !KX.pd3dDevice) return;
  // The order of the flush: the opaque list, then the transparent one far
  // to near, so blending reads what lies behind.
  for (const KX_Lib::DRAW_ITEM& item : KX.Render3D.opaque) Shader_DrawMaterial(fx, item);
  for (const KX_Lib::DRAW_ITEM& item : KX.Render3D.transparent) Shader_DrawMaterial(fx, item);
  KX.pd3dDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

void KxShader::Shader_DrawMaterial(ID3DXEffect* fx, const KX_Lib::DRAW_ITEM& item) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  KX_Lib::MODEL3* m = KX.Model3_Get(item.model);
  if (!fx || !dev || !m || item.material < 0 || item.material >= m->materialCount()) return;
  // A material this pass leaves out (the shadow pass draws only lit casters)
  // costs no Begin and no parameter uploads.
  if (!KX.Render3D_PassDraws(m, item.material)) return;
  const KX_Lib::MODEL3_MATERIAL& mat = m->materials[size_t(item.material)];
  D3DXMATRIX world;
  if (!KX.Render3D_WorldOf(item.instance, item.model, &world)) {
    if (item.instance >= 0) return;   // an instance without its pose: the flush skips it too
    D3DXMatrixIdentity(&world);
  }
  fx->SetMatrix("World", &world);
  fx->SetBool("ModelLightFlag", m->lighting == 1);
  IDirect3DBaseTexture9* texture = KX.Render3D_MaterialTexture(item.instance, item.model, item.material);
  fx->SetBool("TexFlag", texture != nullptr);
  fx->SetTexture("Tex1", texture);
  if (!texture) {
    const D3DXVECTOR4 diffuse(mat.diffuse[0] / 255.0f, mat.diffuse[1] / 255.0f, mat.diffuse[2] / 255.0f,
                              mat.diffuse[3] / 255.0f);
    fx->SetVector("Diffuse", &diffuse);
  }
  fx->SetTexture("g_txScene", KX.NullTexture);
  // Vertices that carry the scroll already must not be moved twice.
  const bool baked = KX.Render3D_ScrollBaked(item.instance, item.model, item.material);
  fx->SetFloat("uv_offset_u", baked ? 0.0f : float(mat.offsetU));
  fx->SetFloat("uv_offset_v", baked ? 0.0f : float(mat.offsetV));
  // GPU-skinned instances hand their palette over; every other one turns
  // skinning off for this draw.
  KX.Render3D_BonePaletteSet(item.instance, fx);
  KX.Render3D_AlphaTestEffect(fx, m, item.material);

  // What the rasterizer takes from the material; a pass that sets its own
  // (the shadow and depth passes turn blending off) overrides it.
  KX.Render3D_MaterialRasterBegin(m, item.material);

  UINT passes = 0;
  if (SUCCEEDED(fx->Begin(&passes, 0))) {
    for (UINT i = 0; i < passes; ++i) {
      if (FAILED(fx->BeginPass(i))) continue;
      KX.Render3D_DrawGeometry(item.instance, item.model, item.material);
      fx->EndPass();
    }
    fx->End();
  }
  KX.Render3D_MaterialRasterEnd();
}

void KxShader::Shader_DrawReflections(ID3DXEffect* fx) {
  if (!fx || !KX.Draw3DEnabled) return;
  for (int i = 0; i < KX.Chara_Count(); ++i) {
    if (!KX.Chara_IsDrawable(i)) continue;
    const int model = KX.Chara_Get(i)->model;
    KX_Lib::MODEL3* m = KX.Model3_Get(model);
    D3DXMATRIX world;
    if (!KX.Model3_IsReady(m) || !KX.Render3D_WorldOf(i, model, &world)) continue;
    fx->SetMatrix("World", &world);
    for (int mi = 0; mi < m->materialCount(); ++mi) {
      const KX_Lib::MODEL3_MATERIAL& mat = m->materials[size_t(mi)];
      if (!mat.reflective || !mat.drawn) continue;
      fx->SetFloat("Reflectivity", mat.reflectivity);
      KX_Lib::DRAW_ITEM item;
      item.instance = i;
      item.model = model;
      item.material = mi;
      Shader_DrawMaterial(fx, item);
    }
  }
}

void KxShader::Shader_Render3D() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  ID3DXEffect* fx = Shader_EffectLoad(KX_Lib::EFFECT_SLOT_3D, "HLSL_3D", true, true);
  IDirect3DSurface9 *savedTarget = nullptr, *savedDepth = nullptr;
  dev->GetRenderTarget(0, &savedTarget);
  dev->GetDepthStencilSurface(&savedDepth);
  if (!fx) {
    // No 3D effect: the screen effect reads the back colour, not what an
    // earlier frame or device left in the target.
    dev->SetRenderTarget(0, ShaderSurface[KX_Lib::SHADER_TARGET_BLEND]);
    dev->SetDepthStencilSurface(ShaderDepth);
    ClearCurrent(dev, BackColorArgb());
  } else {
    // 1. What every pass reads.
    D3DXMATRIX identity, view, projection, m;
    D3DXMatrixIdentity(&identity);
    fx->SetMatrix("World", &identity);
    D3DXMatrixLookAtLH(&view, &KX.CameraEye, &KX.CameraAt, &KX.CameraUp);
    dev->GetTransform(D3DTS_PROJECTION, &projection);
    D3DXMatrixMultiply(&m, &view, &projection);
    fx->SetMatrix("WVProj", &m);
    const D3DXVECTOR4 ambient(KX.AmbientColor[0], KX.AmbientColor[1], KX.AmbientColor[2], 0);
    fx->SetVector("Ambient", &ambient);
    D3DXVECTOR3 dir = LightTarget - KX.LightPosition;
    if (D3DXVec3Length(&dir) > 0) D3DXVec3Normalize(&dir, &dir);
    const D3DXVECTOR4 lightDir(dir.x, dir.y, dir.z, 0.3f);
    fx->SetVector("vLightDir", &lightDir);
    fx->SetBool("LightFlag", KX.ShaderLightSwitch != 0);
    fx->SetBool("ShadowMapFlag", KX.ShadowMapOn);
    fx->SetTexture("ShadowTex", ShadowMap);
    const D3DXVECTOR4 shadowColor(KX.ShadowColor[0], KX.ShadowColor[1], KX.ShadowColor[2], KX.ShadowColor[3]);
    fx->SetVector("LightColor", &shadowColor);
    fx->SetFloat("Margin", 0.001f);
    // Instances that animate while drawn advance once in this frame.
    KX.Render3D_ShaderFrameBegin();

    // 2. The light's view. 3. The shadow map, cleared to "nothing nearer"
    // even when there is no light direction to draw it along.
    D3DXMATRIX lightView, lightProjection;
    const bool haveLight = Shader_LightView(KX.LightPosition, LightTarget, &lightView);
    D3DXMatrixPerspectiveLH(&lightProjection, 1, 1, 1, 1000);
    if (haveLight) {
      D3DXMatrixMultiply(&m, &lightView, &lightProjection);
      fx->SetMatrix("LightVProj", &m);
    }
    dev->SetRenderTarget(0, ShadowMapSurface);
    dev->SetDepthStencilSurface(ShadowDepth);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFFu, 1.0f, 0);
    if (haveLight) {
      // The renderer in shadow mode: only lit materials that cast shadows.
      fx->SetTechnique("ShadowMapTexZ_Technique");
      KX.Render3D.passKind = KX_Lib::PASS_SHADOW_MAP;
      RenderHLSL_3D(fx);
      KX.Render3D.passKind = KX_Lib::PASS_NORMAL;
    }

    // 4. The shadowed scene.
    dev->SetRenderTarget(0, ShaderSurface[KX_Lib::SHADER_TARGET_SCENE]);
    dev->SetDepthStencilSurface(ShaderDepth);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, BackColorArgb(), 1.0f, 0);
    fx->SetTechnique("ShadowMapTechnique");
    RenderHLSL_3D(fx);

    // 5. Reflections read a copy of the scene they draw into.
    fx->SetTechnique("ReflectionModokiTechnique");
    fx->SetTexture("Tex2", Shader_TargetCopy(KX_Lib::SHADER_TARGET_SCENE));
    const D3DXVECTOR4 white(1, 1, 1, 1);
    fx->SetVector("Diffuse", &white);
    Shader_DrawReflections(fx);

    // 6. What the game draws in 3D itself, into the scene.
    dev->SetTransform(D3DTS_WORLD, &identity);
    fx->SetMatrix("World", &identity);
    fx->SetTexture("g_txScene", KX.NullTexture);
    KX.Frame_DrawEffects();
    dev->SetTransform(D3DTS_WORLD, &identity);
    dev->SetTexture(0, nullptr);
    if (App_Draw3D) App_Draw3D();

    // 7. The depth-of-field mask, reading a copy of its (cleared) target.
    dev->SetRenderTarget(0, ShaderSurface[KX_Lib::SHADER_TARGET_DEPTH_OF_FIELD]);
    dev->SetDepthStencilSurface(ShaderDepth);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    fx->SetFloat("bloom_power", BloomPower);
    fx->SetTexture("Tex1", Shader_TargetCopy(KX_Lib::SHADER_TARGET_DEPTH_OF_FIELD));
    fx->SetTechnique("DepthOfFieldTexTechnique");
    // With bloom on this is the bloom pass: only the glowing materials.
    KX.Render3D.passKind = BloomOn ? KX_Lib::PASS_BLOOM : KX_Lib::PASS_NORMAL;
    RenderHLSL_3D(fx);
    KX.Render3D.passKind = KX_Lib::PASS_NORMAL;

    // 8, 9. The blend of the scene and the mask.
    fx->SetBool("BloomFlag", BloomOn);
    dev->SetRenderTarget(0, ShaderSurface[KX_Lib::SHADER_TARGET_BLEND]);
    dev->SetDepthStencilSurface(ShaderDepth);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    fx->SetTechnique("BlendTechnique");
    fx->SetTexture("Tex1", ShaderTex[KX_Lib::SHADER_TARGET_DEPTH_OF_FIELD]);
    fx->SetTexture("Tex2", ShaderTex[KX_Lib::SHADER_TARGET_SCENE]);
    // Pre-transformed pixel centres lie on whole numbers: the quad's edges
    // go half a pixel outside them, so every texel of the target is covered
    // whole and reads the source at its own centre.
    const float size = float(ShaderTexSize) - 0.5f;
    const VERTEX2D quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                              {size, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                              {size, size, 0, 1, 0xFFFFFFFFu, 1, 1},
                              {-0.5f, size, 0, 1, 0xFFFFFFFFu, 0, 1}};
    UINT passes = 0;
    if (SUCCEEDED(fx->Begin(&passes, 0))) {
      for (UINT i = 0; i < passes; ++i) {
        fx->Pass(i);
        dev->SetFVF(VERTEX2D_FVF);
        dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(VERTEX2D));
      }
      fx->End();
    }
    // The targets go back to the stages only while they are drawn.
    fx->SetTexture("Tex1", nullptr);
    fx->SetTexture("Tex2", nullptr);
    fx->SetTexture("ShadowTex", nullptr);
  }
  dev->SetRenderTarget(0, savedTarget);
  dev->SetDepthStencilSurface(savedDepth);
  SafeRelease(savedTarget);
  SafeRelease(savedDepth);
}

void KxShader::Shader_ModePass() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  if (!ShadowMapSurface) {
    KX.ShaderMode = false;
    KX.LogPrint("ShadowMap 未対応のため、シェーダーモードを使用できません。");
    // The frame was not cleared for shader mode; it goes on without the 3D
    // passes, so it starts from the back colour.
    ClearCurrent(dev, BackColorArgb());
    return;
  }
  KX.Draw_DefaultStates();
  Shader_Render3D();
  const bool have2D = KX.Effect2D_Load();
  const bool have3D = EffectSlots[KX_Lib::EFFECT_SLOT_3D].effect != nullptr;
  // Shader mode never clears the back buffer: with either effect missing,
  // nothing else would cover what an earlier frame left there.
  if (!have2D || !have3D) ClearCurrent(dev, BackColorArgb());
  if (have2D) KX.Effect2D_Render();
  else Shader_DrawSceneFixed();
}
