// A game's own System/HLSL effects in Direct3D 9 effect source (HLSL),
// drawn through the library's frame loop in shader mode; damaged ones fall
// back to the library's own effects with one log line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "render3d/render3d_support.h"
#include "support/kxtool_run.h"
#include "support/temp_dir.h"
#include "win/win.h"

namespace {

using namespace r3d;

// Written for this test. The scene pass paints every material one constant
// orange; the blend pass copies the scene (Tex2) through a sampler_state.
const char kHlsl3D[] = R"(
float4x4 World;
float4x4 WVProj;
texture Tex1;
texture Tex2;
sampler SceneSampler = sampler_state { Texture = <Tex2>; MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP; AddressV = CLAMP; };

float4 SceneVS(float4 pos : POSITION) : POSITION { return mul(mul(float4(pos.xyz, 1), World), WVProj); }
float4 OrangePS() : COLOR0 { return float4(1.0, 0.5, 0.0, 1.0); }
float4 OnePS() : COLOR0 { return 1; }
float4 ZeroPS() : COLOR0 { return 0; }
float4 BlendPS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(SceneSampler, uv); }

technique ShadowMapTexZ_Technique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 OnePS(); } }
technique ShadowMapTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 OrangePS(); } }
technique ReflectionModokiTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 OrangePS(); } }
technique DepthOfFieldTexTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 ZeroPS(); } }
technique BlendTechnique { pass P0 { VertexShader = NULL; PixelShader = compile ps_3_0 BlendPS(); ZEnable = FALSE; } }
)";

// The seven screen techniques; the library puts the scene on stage 0.
const char kHlsl2D[] = R"(
float g_fTime;
float3 op;
sampler Scene : register(s0);

float4 ScenePS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, uv); }
float4 MonochromePS(float2 uv : TEXCOORD0) : COLOR0 {
  float4 c = tex2D(Scene, uv);
  float y = dot(c.rgb, float3(0.299, 0.587, 0.114));
  return float4(y, y, y, c.a);
}
float4 SepiaPS(float2 uv : TEXCOORD0) : COLOR0 {
  float4 c = tex2D(Scene, uv);
  float y = dot(c.rgb, float3(0.299, 0.587, 0.114));
  return float4(y * 1.0, y * 0.8, y * 0.55, c.a);
}
float4 ReversePS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); return float4(1 - c.rgb, c.a); }
float4 ShadePS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); return float4(c.rgb * (1 - op.x), c.a); }
float4 MosaicPS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, (floor(uv * 4) + 0.5) / 4); }
float4 YuraYuraPS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, uv + float2(0.2 * sin(uv.y * 20 + g_fTime), 0)); }

technique RenderSceneTechnique { pass P0 { PixelShader = compile ps_2_0 ScenePS(); } }
technique RenderMonochromeTechnique { pass P0 { PixelShader = compile ps_2_0 MonochromePS(); } }
technique RenderSepiaTechnique { pass P0 { PixelShader = compile ps_2_0 SepiaPS(); } }
technique RenderReverseTechnique { pass P0 { PixelShader = compile ps_2_0 ReversePS(); } }
technique RenderShadeTechnique { pass P0 { PixelShader = compile ps_2_0 ShadePS(); } }
technique RenderMosaicTechnique { pass P0 { PixelShader = compile ps_2_0 MosaicPS(); } }
technique RenderYuraYuraTechnique { pass P0 { PixelShader = compile ps_2_0 YuraYuraPS(); } }
)";

class GameEffectsTest : public PixelsTest {
 protected:
  void SetUp() override {
    PixelsTest::SetUp();
    MessageBox_SetHook(&CountBox);
    boxes = 0;
    KX.LogToStderr = false;
    KX.LogWindow_Create();
    KX.SystemFolder = dir.path() + "/System";
    KX.ShaderMode = true;
    Place(Ready(Model({1})));
    KX.Camera_AtSet(0, 0, 0);
    KX.Camera_Apply();
  }
  void TearDown() override {
    MessageBox_SetHook(nullptr);
    KX.ScreenEffect = KX_Lib::SCREEN_EFFECT{};
    KX.ShaderMode = false;
    KX.Chara_DeleteAll();
    KX.Effects_Release();
    for (DWORD stage = 0; stage < 8; ++stage) KX.pd3dDevice->SetTexture(stage, nullptr);
  }
  // The frame after the effects are loaded again (as after a device reset).
  Shot Reloaded() {
    KX.Effects_Release();
    Frame();
    return Frame();
  }
  // Whether a line since the `from`th holds both a and b.
  bool LoggedWith(const std::string& a, const std::string& b, size_t from = 0) {
    const std::vector<std::string> lines = KX.LogLines();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].find(a) != std::string::npos && lines[i].find(b) != std::string::npos) return true;
    return false;
  }
  static void CountBox(const char*, const char*, UINT) { ++boxes; }
  static inline int boxes = 0;
  TempDir dir;
};

// One test: a second shader-mode fixture in the same process fails to reset
// the device at its start (seen with the library's own effects too). First a
// bytecode .fxo, a file that does not compile and an empty file, each named in
// the log with its reason while the frame is the one the library's own
// effects draw; then a game's own HLSL_3D and HLSL_2D drawing the scene and
// every screen technique.
TEST_F(GameEffectsTest, DamagedFilesFallBackToTheLibrarysOwnAndAGamesHlslEffectsDraw) {
  const Shot builtin = Reloaded();
  EXPECT_TRUE(LoggedWith("HLSL_3D.fx/.fxo: not found", "the library's own HLSL_3D is used"));
  struct Case {
    const char* file;
    std::string text;
    const char* reason;
  } cases[] = {
      {"HLSL_3D.fxo", std::string("\x01\x09\xff\xfe\x00\x00\x00\x00", 8), "HLSL_3D.fxo(1): error: compiled effect bytecode"},
      {"HLSL_3D.fx", "float4x4 World;\nfloat4 PS() : COLOR0 { return World }\ntechnique T { pass P { PixelShader = compile ps_2_0 PS(); } }\n",
       "HLSL_3D.fx(2): error: "},
      {"HLSL_3D.fx", "", "HLSL_3D.fx(1): error: the file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.Write(std::string("System/HLSL/") + c.file, c.text);
    const size_t mark = KX.LogLines().size();
    const Shot s = Reloaded();
    EXPECT_TRUE(LoggedWith(c.reason, "the library's own HLSL_3D is used", mark));
    int differ = 0;
    for (size_t i = 0; i < s.bgra.size() && i < builtin.bgra.size(); ++i) differ += s.bgra[i] != builtin.bgra[i];
    EXPECT_EQ(differ, 0) << s.w << "x" << s.h;
    if (const char* out = std::getenv("KX_TEST_DUMP")) {
      D3DX_SavePixelsPNG((std::string(out) + "/fallback_" + std::to_string(&c - cases) + ".png").c_str(), s.bgra, s.w, s.h);
      D3DX_SavePixelsPNG((std::string(out) + "/builtin.png").c_str(), builtin.bgra, builtin.w, builtin.h);
    }
    std::remove(path.c_str());
  }
  EXPECT_EQ(boxes, 0);

  // ---- a game's own effects
  dir.Write("System/HLSL/HLSL_3D.fx", kHlsl3D);
  dir.Write("System/HLSL/HLSL_2D.fx", kHlsl2D);
  Shot s = Reloaded();
  if (const char* out = std::getenv("KX_TEST_DUMP")) D3DX_SavePixelsPNG((std::string(out) + "/game_hlsl.png").c_str(), s.bgra, s.w, s.h);
  // The quad (in the middle) is the pixel shader's orange; around it, the back colour.
  EXPECT_EQ(s.R(cx(), cy()), 255);
  EXPECT_NEAR(s.G(cx(), cy()), 128, 1);
  EXPECT_EQ(s.B(cx(), cy()), 0);
  EXPECT_EQ(s.R(2, 2) + s.G(2, 2) + s.B(2, 2), 0);
  EXPECT_EQ(boxes, 0);

  auto centre = [&](int type, float op = 0) {
    KX.ScreenEffect.Type = type;
    KX.ScreenEffect.Op[0] = op;
    return Frame();
  };
  Shot grey = centre(1);
  EXPECT_NEAR(grey.R(cx(), cy()), 151, 2);   // 0.299 + 0.587 / 2
  EXPECT_EQ(grey.R(cx(), cy()), grey.G(cx(), cy()));
  EXPECT_EQ(grey.G(cx(), cy()), grey.B(cx(), cy()));
  Shot sepia = centre(2);
  EXPECT_GT(sepia.R(cx(), cy()), sepia.G(cx(), cy()));
  EXPECT_GT(sepia.G(cx(), cy()), sepia.B(cx(), cy()));
  EXPECT_GT(sepia.B(cx(), cy()), 0);
  Shot negative = centre(3);
  EXPECT_EQ(negative.R(cx(), cy()), 0);
  EXPECT_NEAR(negative.G(cx(), cy()), 127, 1);
  EXPECT_EQ(negative.B(cx(), cy()), 255);
  EXPECT_EQ(negative.B(2, 2), 255);   // the background too
  Shot shaded = centre(4, 0.5f);
  EXPECT_NEAR(shaded.R(cx(), cy()), 128, 1);
  // Mosaic and sway move the scene's pixels: the frame differs from the plain
  // one, while the colours in it stay the scene's.
  Shot plain = centre(0);
  for (int type : {5, 6}) {
    Shot moved = centre(type, 8);
    int differ = 0;
    for (size_t i = 0; i < moved.bgra.size(); ++i) differ += (moved.bgra[i] & 0xffffff) != (plain.bgra[i] & 0xffffff);
    EXPECT_GT(differ, int(moved.bgra.size() / 100)) << "type " << type;
  }
  EXPECT_EQ(boxes, 0);
}

// kxtool info lists what the library reads of an effect file, or its error.
TEST(KxtoolEffectInfo, ListsTechniquesAndParametersOrTheFirstError) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(Kxtool("info '" + dir.Write("HLSL_3D.fx", kHlsl3D) + "'", &out), 0) << out;
  EXPECT_NE(out.find("\"compiles\": true"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"name\": \"BlendTechnique\", \"passes\": [\"P0\"]}"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"name\": \"World\", \"type\": \"float\", \"rows\": 4, \"columns\": 4}"), std::string::npos) << out;
  const std::string bad = dir.Write("bad.fx", "float4 PS() : COLOR {\n  return nothing;\n}\ntechnique T { pass P { PixelShader = compile ps_2_0 PS(); } }\n");
  EXPECT_EQ(Kxtool("info '" + bad + "'", &out), 1) << out;
  EXPECT_NE(out.find("\"compiles\": false"), std::string::npos) << out;
  EXPECT_NE(out.find("bad.fx(2): error: 'nothing'"), std::string::npos) << out;
}

}  // namespace
