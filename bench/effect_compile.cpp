// Loading the five System effects at their first use: a game's HLSL
// (Direct3D 9 effect source, translated by glslang and SPIRV-Cross, then
// compiled by OpenGL) beside the library's built-in effects in our GLSL
// format (compiled by OpenGL only), on the same device in the same run.
// The HLSL is written for this benchmark with the techniques, parameters and
// vertex layouts the library uses; each timed HLSL load differs from the
// last by a comment, so the translation cache never answers. A third timing
// loads the same HLSL again: what a device reset costs with the cache.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "d3dx/d3dx_effect.h"
#include "kx.h"
#include "render3d/builtin_effects.h"

namespace {

// Five techniques in one effect; the first four share SceneVS, which stores clip w over 1000 as
// depth. One pass writes light-space depth as grey. One lights the scene when both flags are set
// and tints toward LightColor where the light depth minus Margin exceeds the shadow texture. One
// blends toward the Tex2 texture by Reflectivity. One puts a smoothstep of depth into alpha.
// BlendTechnique, the only one asking for ps_3_0, mixes a 3 × 3 blur of the scene by the mask's
// alpha.
const char kHlsl3D[] = R"(
float4x4 World; float4x4 WVProj; float4x4 LightVProj;
float4 vLightDir; float4 Ambient; bool LightFlag; bool ModelLightFlag; bool ShadowMapFlag;
float4 LightColor; float Margin; bool TexFlag; float4 Diffuse; float Reflectivity;
float uv_offset_u; float uv_offset_v; float bloom_power; bool BloomFlag; float g_fTime;
texture ShadowTex; texture Tex1; texture Tex2; texture g_txScene;
sampler TexS = sampler_state { Texture = <Tex1>; MinFilter = LINEAR; MagFilter = LINEAR; };
sampler ShadowS = sampler_state { Texture = <ShadowTex>; MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP; AddressV = CLAMP; };
sampler SceneS = sampler_state { Texture = <Tex2>; MinFilter = LINEAR; MagFilter = LINEAR; AddressU = CLAMP; AddressV = CLAMP; };
struct VS_OUT { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; float3 n : TEXCOORD1; float4 light : TEXCOORD2; float depth : TEXCOORD3; };
VS_OUT SceneVS(float4 pos : POSITION, float3 n : NORMAL, float4 color : COLOR0, float2 uv : TEXCOORD0) {
  VS_OUT o;
  float4 w = mul(float4(pos.xyz, 1), World);
  o.pos = mul(w, WVProj); o.color = color; o.uv = uv + float2(uv_offset_u, uv_offset_v);
  o.n = mul(n, (float3x3)World); o.light = mul(w, LightVProj); o.depth = o.pos.w / 1000;
  return o;
}
float4 Base(VS_OUT i) { return TexFlag ? tex2D(TexS, i.uv) * i.color : Diffuse; }
float4 ShadowPS(VS_OUT i) : COLOR0 { float z = i.light.w / 1000; return float4(z, z, z, 1); }
float4 ScenePS(VS_OUT i) : COLOR0 {
  float4 c = Base(i);
  if (LightFlag && ModelLightFlag) c.rgb *= min(1, Ambient.rgb + max(0, dot(normalize(i.n), -vLightDir.xyz)));
  float2 at = float2(i.light.x / i.light.w * 0.5 + 0.5, 0.5 - i.light.y / i.light.w * 0.5);
  if (ShadowMapFlag && i.light.w / 1000 - Margin > tex2D(ShadowS, at).r) c.rgb = lerp(c.rgb, LightColor.rgb, LightColor.a);
  return c;
}
float4 ReflectPS(VS_OUT i) : COLOR0 { float4 c = Base(i); return float4(lerp(c.rgb, tex2D(SceneS, i.uv).rgb, Reflectivity), c.a); }
float4 DofPS(VS_OUT i) : COLOR0 { return float4(Base(i).rgb * bloom_power, smoothstep(0.9, 1.0, i.depth)); }
float4 BlendPS(float2 uv : TEXCOORD0) : COLOR0 {
  float4 scene = tex2D(SceneS, uv), mask = tex2D(TexS, uv);
  float3 blur = 0;
  for (int y = -1; y <= 1; ++y) for (int x = -1; x <= 1; ++x) blur += tex2D(SceneS, uv + float2(x, y) / 512).rgb;
  float3 c = lerp(scene.rgb, blur / 9, mask.a);
  if (BloomFlag) c += mask.rgb;
  return float4(c, 1);
}
technique ShadowMapTexZ_Technique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 ShadowPS(); CullMode = NONE; } }
technique ShadowMapTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 ScenePS(); } }
technique ReflectionModokiTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 ReflectPS(); } }
technique DepthOfFieldTexTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 DofPS(); AlphaBlendEnable = FALSE; } }
technique BlendTechnique { pass P0 { PixelShader = compile ps_3_0 BlendPS(); ZEnable = FALSE; ZWriteEnable = FALSE; } }
)";

// Seven pixel-only techniques over the picture in sampler s0: a copy, a grey version, a colour
// matrix, inversion, darkening by op.x, blocks op.x / 1024 of the picture wide, and a sideways
// sway driven by op.x and g_fTime.
const char kHlsl2D[] = R"(
float g_fTime; float3 op;
sampler Scene : register(s0);
float4 ScenePS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, uv); }
float4 MonoPS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); float y = dot(c.rgb, float3(0.299, 0.587, 0.114)); return float4(y, y, y, c.a); }
float4 SepiaPS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); return float4(saturate(mul(c.rgb, float3x3(0.393, 0.349, 0.272, 0.769, 0.686, 0.534, 0.189, 0.168, 0.131))), c.a); }
float4 ReversePS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); return float4(1 - c.rgb, c.a); }
float4 ShadePS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); return float4(c.rgb * (1 - saturate(op.x)), c.a); }
float4 MosaicPS(float2 uv : TEXCOORD0) : COLOR0 { float n = max(op.x, 1) / 1024; return tex2D(Scene, (floor(uv / n) + 0.5) * n); }
float4 SwayPS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, uv + float2(op.x / 1280 * sin(6.2831853 * (uv.y * 11.25 + 16 * g_fTime)), 0)); }
technique RenderSceneTechnique { pass P0 { PixelShader = compile ps_2_0 ScenePS(); } }
technique RenderMonochromeTechnique { pass P0 { PixelShader = compile ps_2_0 MonoPS(); } }
technique RenderSepiaTechnique { pass P0 { PixelShader = compile ps_2_0 SepiaPS(); } }
technique RenderReverseTechnique { pass P0 { PixelShader = compile ps_2_0 ReversePS(); } }
technique RenderShadeTechnique { pass P0 { PixelShader = compile ps_2_0 ShadePS(); } }
technique RenderMosaicTechnique { pass P0 { PixelShader = compile ps_2_0 MosaicPS(); } }
technique RenderYuraYuraTechnique { pass P0 { PixelShader = compile ps_2_0 SwayPS(); } }
)";

const char kBone[] = R"(
float4x4 matWorld[128]; float4x4 mViewProj; float4 vLightDir; bool bLight; float fTime; float uv_offset_u; float uv_offset_v;
sampler Decal : register(s0);
struct VS_IN { float4 pos : POSITION; float weight : BLENDWEIGHT; float4 bones : BLENDINDICES; float3 n : NORMAL; float4 color : COLOR0; float2 uv : TEXCOORD0; };
struct VS_OUT { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; float3 n : TEXCOORD1; };
VS_OUT BoneVS(VS_IN i) {
  float w = saturate(i.weight);
  float4x4 m = matWorld[(int)(i.bones.x + 0.5)] * w + matWorld[(int)(i.bones.y + 0.5)] * (1 - w);
  VS_OUT o; o.pos = mul(mul(float4(i.pos.xyz, 1), m), mViewProj); o.n = mul(i.n, (float3x3)m);
  o.color = i.color; o.uv = i.uv + float2(uv_offset_u, uv_offset_v); return o;
}
float4 BonePS(VS_OUT i) : COLOR0 {
  float4 c = i.color * tex2D(Decal, i.uv);
  if (bLight) c.rgb *= min(1, 0.125 + max(0, dot(normalize(i.n), normalize(vLightDir.xyz))));
  return c;
}
technique BoneTechnique { pass P0 { VertexShader = compile vs_2_0 BoneVS(); PixelShader = compile ps_2_0 BonePS(); } }
)";

// Per vertex, the light direction is carried into the surface's frame of tangent, cross(normal,
// tangent) and normal. The normal map, unpacked from 0..1 to -1..1, is lit against it, with
// vLightDir.w as the floor of the lighting before saturate.
const char kBumpMap[] = R"(
float4x4 mWVP; float4 vLightDir; float4 vEyePos; texture DecaleTex; texture NormalMap;
sampler DecalS : register(s0);
sampler NormalS = sampler_state { Texture = <NormalMap>; MinFilter = LINEAR; MagFilter = LINEAR; };
struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 light : TEXCOORD1; };
VS_OUT BumpVS(float4 pos : POSITION, float3 n : NORMAL, float3 t : TANGENT, float2 uv : TEXCOORD0) {
  VS_OUT o; o.pos = mul(pos, mWVP); o.uv = uv;
  float3 b = cross(n, t);
  o.light = float3(dot(vLightDir.xyz, t), dot(vLightDir.xyz, b), dot(vLightDir.xyz, n));
  return o;
}
float4 BumpPS(VS_OUT i) : COLOR0 {
  float3 n = tex2D(NormalS, i.uv).xyz * 2 - 1;
  return tex2D(DecalS, i.uv) * saturate(vLightDir.w + max(0, dot(normalize(n), normalize(i.light))));
}
technique BumpMapDraw { pass P0 { VertexShader = compile vs_2_0 BumpVS(); PixelShader = compile ps_2_0 BumpPS(); } }
)";

// The normal map is read with y and z swapped, then lit with diffuse plus a specular term raised
// to the power 16, over a constant 0.3.
const char kBumpGround[] = R"(
float4x4 g_mWorldViewProjection; float4x4 g_mWorld; float4x4 g_mWorldInv; float g_fTime;
float4 vLightDir; float4 vLightInv; float4 vEyePos; texture g_txScene; texture g_tex_nor;
sampler DecalS = sampler_state { Texture = <g_txScene>; MinFilter = LINEAR; MagFilter = LINEAR; };
sampler NormalS = sampler_state { Texture = <g_tex_nor>; MinFilter = LINEAR; MagFilter = LINEAR; };
struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 eye : TEXCOORD1; };
VS_OUT GroundVS(float4 pos : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
  VS_OUT o; o.pos = mul(pos, g_mWorldViewProjection); o.uv = uv; o.eye = vEyePos.xyz - pos.xyz; return o;
}
float4 GroundPS(VS_OUT i) : COLOR0 {
  float3 n = normalize(tex2D(NormalS, i.uv).xzy * 2 - 1);
  float d = max(0, dot(n, -normalize(vLightDir.xyz)));
  float s = pow(max(0, dot(reflect(normalize(vLightDir.xyz), n), normalize(i.eye))), 16);
  return float4(tex2D(DecalS, i.uv).rgb * (0.3 + d) + s, 1);
}
technique RenderScene { pass P0 { VertexShader = compile vs_2_0 GroundVS(); PixelShader = compile ps_2_0 GroundPS(); } }
)";

// Both HLSL benchmarks load all five texts per iteration, in this order.
const char* const kHlsl[] = {kHlsl2D, kHlsl3D, kBone, kBumpMap, kBumpGround};
// The names passed to BuiltinEffect, in the same order as kHlsl, so each iteration of every
// benchmark creates five effects.
const char* const kNames[] = {"HLSL_2D", "HLSL_3D", "Bone", "BumpMap", "BumpGround"};

// Creates the effect from text with an explicit length and drops it at once, so the timing covers
// creation alone. Compiler messages are printed even when the effect was still made, and the
// result is false only when no effect came back.
bool Load(const std::string& text) {
  ID3DXEffect* fx = nullptr;
  ID3DXBuffer* errors = nullptr;
  D3DXCreateEffect(KX.pd3dDevice, text.data(), UINT(text.size()), nullptr, nullptr, 0, nullptr, &fx, &errors);
  if (errors) {
    std::fprintf(stderr, "%s\n", static_cast<const char*>(errors->GetBufferPointer()));
    errors->Release();
  }
  if (!fx) return false;
  fx->Release();
  return true;
}

void BM_FiveEffectsFromHlsl(benchmark::State& state) {
  // The three benchmarks share one process: whichever runs first starts the library, and the
  // others find the device already there.
  if (!KX.pd3dDevice && !kxbench::StartHeadless()) return state.SkipWithError("no device");
  // Static, so the appended comment stays unique across every call Google Benchmark makes to this
  // function while sizing the run, not only within one loop; the seventh set of loads ends in "//
  // 7".
  static int run = 0;
  for (auto _ : state) {
    ++run;
    for (const char* text : kHlsl)
      if (!Load(std::string(text) + "\n// " + std::to_string(run) + "\n")) return state.SkipWithError("an effect did not compile");
    // Waits for the GPU after the five loads, so any work they queued is charged to this iteration
    // and not the next.
    kxbench::FinishFrame(KX.pd3dDevice);
  }
}

void BM_FiveEffectsFromHlslCached(benchmark::State& state) {
  if (!KX.pd3dDevice && !kxbench::StartHeadless()) return state.SkipWithError("no device");
  // Untimed first loads of the unchanged texts, so every timed load below finds its translation
  // already cached. Failures here are ignored and caught in the loop.
  for (const char* text : kHlsl) Load(text);
  for (auto _ : state) {
    for (const char* text : kHlsl)
      if (!Load(text)) return state.SkipWithError("an effect did not compile");
    kxbench::FinishFrame(KX.pd3dDevice);
  }
}

void BM_FiveEffectsBuiltIn(benchmark::State& state) {
  if (!KX.pd3dDevice && !kxbench::StartHeadless()) return state.SkipWithError("no device");
  for (auto _ : state) {
    // The built-in text is copied into a string because Load takes its length from it.
    for (const char* name : kNames)
      if (!Load(std::string(BuiltinEffect(name)))) return state.SkipWithError("a built-in effect did not compile");
    kxbench::FinishFrame(KX.pd3dDevice);
  }
}

// Registered in this order, but a filter may run any one alone, which is why each starts the
// library itself.
BENCHMARK(BM_FiveEffectsFromHlsl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveEffectsFromHlslCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveEffectsBuiltIn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  // The reporter records each successful run's time under its name while printing the usual table.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Time per iteration of one benchmark over the other: 60 ms from HLSL over 12 ms built in prints
  // 5.00 real. The names carry no "/real_time" suffix because these benchmarks do not ask for real
  // time, and nothing prints when either was skipped, failed or filtered out.
  reporter.PrintRatio("Five effects from HLSL / built in (first use)", "BM_FiveEffectsFromHlsl", "BM_FiveEffectsBuiltIn");
  reporter.PrintRatio("Five effects from HLSL, translation cached / built in", "BM_FiveEffectsFromHlslCached",
                      "BM_FiveEffectsBuiltIn");
  benchmark::Shutdown();
  return 0;
}
