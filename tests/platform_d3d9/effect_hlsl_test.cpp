// Direct3D 9 effect source (HLSL): the reader, and the effects it gives
// drawing on the OpenGL device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d3dx/d3dx_effect.h"
#include "platform_d3d9/effect_support.h"

namespace {

// Written for these tests: a transform by a matrix, a constant colour, a
// texture through a sampler_state, a pass over pre-transformed vertices
// without a vertex shader, an alpha-tested pass and a pass with two shaders
// handed arguments by their compile statements.
const char kEffect[] = R"(// test effect
#define HALF 0.5
float4x4 Move : WORLDVIEWPROJECTION < string UIName = "move"; >;
float4 Tint = float4(1, 0, 0, 1);
float Gain = HALF;
float3 Rgb[2] = { 0, 1, 0,  0, 0, 1 };
bool Flag = true;
texture Picture;
sampler PictureSampler : register(s2) = sampler_state {
  Texture = <Picture>;
  MinFilter = POINT; MagFilter = Point;
  AddressU = Clamp; AddressV = CLAMP;
};

struct VS_OUT {
  float4 pos : POSITION;
  float4 color : COLOR0;
  float2 uv : TEXCOORD0;
};

// Pixels to clip space for a 64 x 64 target, then Move (row vectors: mul(p, M)).
VS_OUT MoveVS(float4 pos : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0) {
  VS_OUT o;
  float4 clip = float4(pos.x / 32.0 - 1.0, 1.0 - pos.y / 32.0, pos.z, 1.0);
  o.pos = mul(clip, Move);
  o.color = color;
  o.uv = uv;
  return o;
}

float4 TintPS(float4 color : COLOR0) : COLOR0 { return Tint; }
float4 PicturePS(float2 uv : TEXCOORD0) : COLOR { return tex2D(PictureSampler, uv); }
float4 PickPS(VS_OUT i, uniform int which, uniform float scale) : COLOR0 {
  return float4(Rgb[which] * scale, 1);
}
float4 FadedPS(float4 color : COLOR0) : COLOR0 { return float4(color.rgb, Gain * 0.5); }

technique Moved < string Note = "first"; > {
  pass P0 {
    VertexShader = compile vs_2_0 MoveVS();
    PixelShader = compile ps_2_0 TintPS();
    ZEnable = FALSE;
    CullMode = NONE;
  }
}
technique Screen {
  pass Picture {
    VertexShader = NULL;
    PixelShader = compile ps_2_0 PicturePS();
  }
}
technique Picked {
  pass Blue { PixelShader = compile ps_2_0 PickPS(1, 1.0); }
  pass Green { PixelShader = compile ps_2_0 PickPS(0, 0.5); }
}
technique Faded {
  pass P0 {
    PixelShader = compile ps_2_0 FadedPS();
    AlphaTestEnable = TRUE;
    AlphaFunc = GREATER;
    AlphaRef = 0x80;
  }
}
)";

// The sampler and the struct are not parameters, so six remain, in the order declared: Move, Tint,
// Gain, Rgb, Flag, Picture. Annotation values keep their quotes, and Gain's HALF is expanded by
// the preprocessor before its value is read.
TEST(EffectHlsl, ReadsParametersSamplersTechniquesAndStates) {
  d3dx_fx::EffectDecl fx;
  std::string error;
  ASSERT_EQ(d3dx_fx::Classify(kEffect), d3dx_fx::FileKind::Hlsl);
  ASSERT_TRUE(d3dx_fx::ParseHlsl(kEffect, "", fx, error)) << error;
  ASSERT_EQ(fx.params.size(), 6u);
  EXPECT_EQ(fx.params[0].name, "Move");
  EXPECT_EQ(fx.params[0].semantic, "WORLDVIEWPROJECTION");
  ASSERT_EQ(fx.params[0].annotations.size(), 1u);
  EXPECT_EQ(fx.params[0].annotations[0].value, "\"move\"");
  EXPECT_EQ(fx.params[1].initial, (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(fx.params[2].initial, (std::vector<float>{0.5f}));   // through the preprocessor
  EXPECT_EQ(fx.params[3].elements, 2u);
  // A float3[2] keeps its six initial numbers flat: two elements of three.
  EXPECT_EQ(fx.params[3].initial, (std::vector<float>{0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(fx.params[4].type, d3dx_fx::ParamType::Bool);
  EXPECT_EQ(fx.params[5].type, d3dx_fx::ParamType::Texture);
  ASSERT_EQ(fx.techniques.size(), 4u);
  const d3dx_fx::PassDecl& moved = fx.techniques[0].passes[0];
  // Shader assignments in a pass are not counted as states, so Moved keeps only ZEnable and
  // CullMode.
  ASSERT_EQ(moved.states.size(), 2u);
  EXPECT_EQ(moved.states[0].state, D3DRS_ZENABLE);
  EXPECT_EQ(moved.states[1].value, DWORD(D3DCULL_NONE));
  const d3dx_fx::PassDecl& picture = fx.techniques[1].passes[0];
  EXPECT_EQ(picture.vertexEntry, "NULL");
  ASSERT_EQ(picture.samplers.size(), 1u);
  // register(s2) puts the sampler on stage 2; its four settings are the filter and address lines,
  // where POINT, Point and CLAMP differ only in case.
  EXPECT_EQ(picture.samplers[0].stage, 2u);
  EXPECT_EQ(picture.samplers[0].texture, "Picture");
  EXPECT_EQ(picture.samplers[0].settings.size(), 4u);
  EXPECT_NE(picture.fragmentSource.find("kx_tex2"), std::string::npos);
  EXPECT_EQ(fx.techniques[2].passes[1].name, "Green");
  const d3dx_fx::PassDecl& faded = fx.techniques[3].passes[0];
  ASSERT_EQ(faded.states.size(), 3u);
  // Faded keeps its states in file order: AlphaTestEnable, then AlphaFunc as D3DCMP_GREATER, then
  // AlphaRef read from the hex number 0x80.
  EXPECT_EQ(faded.states[1].value, DWORD(D3DCMP_GREATER));
  EXPECT_EQ(faded.states[2].value, 0x80u);
}

// What each damaged file says: its kind, or the line of its first error.
TEST(EffectHlsl, RefusesBytecodeAndNamesTheLineOfTheFirstError) {
  // Compiled effect bytes are recognised by kind rather than parsed.
  const uint8_t fxo[] = {0x01, 0x09, 0xFF, 0xFE, 0, 0, 0, 0};
  EXPECT_EQ(d3dx_fx::Classify(std::string_view(reinterpret_cast<const char*>(fxo), sizeof fxo)),
            d3dx_fx::FileKind::Bytecode);
  EXPECT_EQ(d3dx_fx::Classify(" \n\t\n"), d3dx_fx::FileKind::Empty);
  // A leading '#' line followed by a 'parameter' line marks the other text format, the one
  // effect_test.cpp reads.
  EXPECT_EQ(d3dx_fx::Classify("# ours\nparameter float x\n"), d3dx_fx::FileKind::KxText);
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"float4 PS() : COLOR { return undeclared; }\ntechnique T { pass P { PixelShader = compile ps_2_0 PS(); } }\n",
       "1: 'undeclared'"},
      {"float4 x;\n\nfloat4 PS() : COLOR { return x }\ntechnique T { pass P { PixelShader = compile ps_2_0 PS(); } }\n",
       "3: "},
      {"float4 PS() : COLOR { return 1; }\ntechnique T { pass P { PixelShader = compile ps_2_0 Missing(); } }\n",
       "2: "},
      {"float4 PS() : COLOR { return 1; }\ntechnique T {\n pass P { ZFunc = SIDEWAYS; } }\n", "3: bad value for ZFunc"},
      {"float4 PS() : COLOR { return 1; }\ntechnique T { pass P { PixelShader = asm { ps_2_0 }; } }\n",
       "2: shader assembly"},
      {"float4 PS() : COLOR { return 1; }\n", "1: the file declares no technique"},
      {"technique T { pass P {\n", "2: expected a state name at the end of the file"},
      {"#if\n", "2: 'preprocessor evaluation'"},
  };
  // Each error starts with a line number and a colon, and rfind(prefix, 0) == 0 checks that the
  // message begins with the expected text. An error at the end of the file is reported on the line
  // after the last newline, as the unclosed pass and the lone '#if' show, and a failed parse
  // leaves no techniques behind.
  for (const Case& c : cases) {
    d3dx_fx::EffectDecl fx;
    std::string error;
    EXPECT_FALSE(d3dx_fx::ParseHlsl(c.text, "", fx, error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n-> " << error;
    EXPECT_TRUE(fx.techniques.empty());
  }
}

class EffectHlslGL : public EffectGL {
 protected:
  // Sets the technique, runs Begin, then for each pass calls BeginPass, the caller's quads with
  // the pass index and EndPass, and finally End, all inside one Frame whose pixels it returns.
  // SetTechnique is checked with EXPECT, so a wrong name still draws and the pixel checks fail as
  // well.
  template <class F>
  std::vector<uint32_t> Draw(ID3DXEffect* fx, const char* technique, F quads) {
    EXPECT_EQ(fx->SetTechnique(technique), D3D_OK);
    return Frame([&] {
      UINT passes = 0;
      fx->Begin(&passes, 0);
      for (UINT i = 0; i < passes; ++i) {
        fx->BeginPass(i);
        quads(i);
        fx->EndPass();
      }
      fx->End();
    });
  }
};

TEST_F(EffectHlslGL, ATranslatedPassDrawsWhereItsMatrixPutsIt) {
  ID3DXEffect* fx = Make(kEffect);
  ASSERT_NE(fx, nullptr);
  D3DXMATRIX move;
  // Clip space is 2 units wide, so x + 1 moves by 32 of the 64 pixels and the quad over columns 0
  // to 31 lands on 32 to 63. Only a row-vector mul(clip, Move) picks up the offset in row four.
  D3DXMatrixTranslation(&move, 1.0f, 0, 0);   // half the target to the right: row vectors or nothing
  fx->SetMatrix("Move", &move);
  auto px = Draw(fx, "Moved", [&](UINT) { Quad(0, 0, 32, 64, 0xffffffff); });
  // The left half stays background black and the right half shows the initial Tint, red.
  EXPECT_EQ(At(px, 10, 10), 0xff000000u);
  EXPECT_EQ(At(px, 50, 10), 0xffff0000u);
  D3DXVECTOR4 green(0, 1, 0, 1);
  fx->SetVector("Tint", &green);
  px = Draw(fx, "Moved", [&](UINT) { Quad(0, 0, 32, 64, 0xffffffff); });
  // After SetVector the next frame draws green, so a parameter change reaches a later Begin.
  EXPECT_EQ(At(px, 50, 60), 0xff00ff00u);
  fx->Release();
}

TEST_F(EffectHlslGL, PassesWithoutAVertexShaderReadTheirSamplerAndCompileArguments) {
  ID3DXEffect* fx = Make(kEffect);
  ASSERT_NE(fx, nullptr);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  static_cast<uint32_t*>(lr.pBits)[0] = 0xffffff00u;   // yellow, then cyan
  static_cast<uint32_t*>(lr.pBits)[1] = 0xff00ffffu;
  tex->UnlockRect(0);
  fx->SetTexture("Picture", tex);
  // Screen has no vertex shader, so the quad's pixel coordinates are used as given; with point
  // filtering the 2 x 1 texture splits the quad into a yellow left half and a cyan right half.
  auto px = Draw(fx, "Screen", [&](UINT) { Quad(0, 0, 64, 64, 0xffffffff); });
  EXPECT_EQ(At(px, 10, 30), 0xffffff00u);
  EXPECT_EQ(At(px, 50, 30), 0xff00ffffu);
  DWORD texturesLeft = 1;
  IDirect3DBaseTexture9* stage2 = nullptr;
  // Stage 2 is read back after the frame; a null texture there shows that End undid the binding
  // the pass made.
  dev->GetTexture(2, &stage2);
  texturesLeft = stage2 != nullptr;
  EXPECT_EQ(texturesLeft, 0u);   // End put back what the stage held
  // Each pass moves its quad 32 pixels further right: pass 0 (Blue, PickPS(1, 1.0)) gives Rgb[1] =
  // (0, 0, 1) on the left, and pass 1 (Green, PickPS(0, 0.5)) gives (0, 0.5, 0) on the right.
  px = Draw(fx, "Picked", [&](UINT pass) { Quad(pass * 32.0f, 0, pass * 32.0f + 32, 64, 0xffffffff); });
  EXPECT_EQ(At(px, 10, 30), 0xff0000ffu);
  // Green 0.5 may come out as 0x7f or 0x80, so one step either way is accepted.
  EXPECT_NEAR(int((At(px, 50, 30) >> 8) & 0xff), 0x80, 1);
  tex->Release();
  fx->Release();
}

TEST_F(EffectHlslGL, APassAlphaTestDropsThePixelsItsStatesSay) {
  ID3DXEffect* fx = Make(kEffect);
  ASSERT_NE(fx, nullptr);
  // FadedPS returns alpha Gain * 0.5. With AlphaRef 0x80 and GREATER, 0.5 (128 at most) fails the
  // test and the pixel stays black, while Gain 1.2 gives 0.6, about 153, which passes.
  fx->SetFloat("Gain", 1.0f);   // alpha 0.5: 128 is not above 0x80
  auto px = Draw(fx, "Faded", [&](UINT) { Quad(0, 0, 64, 64, 0xffffffff); });
  EXPECT_EQ(At(px, 30, 30), 0xff000000u);
  fx->SetFloat("Gain", 1.2f);   // 0.6: drawn
  px = Draw(fx, "Faded", [&](UINT) { Quad(0, 0, 64, 64, 0xffffffff); });
  EXPECT_EQ(At(px, 30, 30), 0xffffffffu);
  DWORD alphaTest = TRUE;
  dev->GetRenderState(D3DRS_ALPHATESTENABLE, &alphaTest);
  // End turned the alpha test back off.
  EXPECT_EQ(alphaTest, DWORD(FALSE));
  fx->Release();
}

TEST_F(EffectHlslGL, AShaderThatDoesNotCompileGivesNoEffectAndItsLine) {
  std::string error;
  EXPECT_EQ(Make("float4 PS() : COLOR {\n  return nothing;\n}\ntechnique T { pass P { PixelShader = compile ps_2_0 PS(); } }\n",
                 &error),
            nullptr);
  EXPECT_EQ(error.rfind("(memory)(2): error: 'nothing'", 0), 0u) << error;
}

}  // namespace
