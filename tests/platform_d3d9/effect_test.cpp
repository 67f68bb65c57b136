// Effects: the file format, the effect object on the recorder and on the
// OpenGL device, and the .x mesh object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d3dx/d3dx_effect.h"
#include "d3dx/d3dx_xmesh.h"
#include "platform_d3d9/effect_support.h"
#include "platform_d3d9/gl_fixture.h"
#include "platform_d3d9/recorder_device.h"

namespace {

// A small effect: a colour from a parameter, a bone palette in a block, a
// texture on stage 1.
const char kEffect[] = R"(# test effect
parameter float4 Tint = 1 0 0 1
parameter float Scale
parameter float4x4 Palette[128]
parameter bool Flag = true
parameter texture Tex1

glsl VS
out vec4 tint;
uniform vec4 Tint;
layout(std140) uniform Bones { mat4 Palette[128]; };
void main() {
  tint = Tint;
  vec4 p = kx_position;
  p.x += Palette[127][3][0];   // row 3 of bone 127: its translation
  gl_Position = kx_ClipFromD3D(kx_ClipFromPixels(p));
}
endglsl

glsl PS
in vec4 tint;
out vec4 color;
void main() { color = tint; }
endglsl

technique Plain
  pass P0
    vertex VS
    fragment PS
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
    state ZFUNC ALWAYS
  endpass
endtechnique

technique Two
  pass First
    vertex VS
    fragment PS
    sampler 1 Tex1 filter point address clamp
  endpass
  pass Second
    vertex VS
    fragment PS
    state DEPTHBIAS 0.5
  endpass
endtechnique
)";

}  // namespace

// Five parameters, in file order: Tint, Scale, Palette, Flag, Tex1. An array with no initial
// values still gets 128 * 16 initial floats, one 4 x 4 block per element, and a bool true becomes
// 1.
TEST(EffectFormat, ParsesTechniquesPassesParametersStatesAndSamplers) {
  d3dx_fx::EffectDecl fx;
  std::string error;
  ASSERT_TRUE(d3dx_fx::Parse(kEffect, fx, error)) << error;
  ASSERT_EQ(fx.params.size(), 5u);
  EXPECT_EQ(fx.params[0].name, "Tint");
  EXPECT_EQ(fx.params[0].columns, 4u);
  EXPECT_EQ(fx.params[0].initial, (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(fx.params[2].elements, 128u);
  EXPECT_EQ(fx.params[2].initial.size(), 128u * 16u);
  EXPECT_EQ(fx.params[3].initial, (std::vector<float>{1}));
  EXPECT_EQ(fx.params[4].type, d3dx_fx::ParamType::Texture);
  ASSERT_EQ(fx.techniques.size(), 2u);
  const d3dx_fx::PassDecl& plain = fx.techniques[0].passes[0];
  ASSERT_EQ(plain.states.size(), 3u);
  EXPECT_EQ(plain.states[0].state, D3DRS_ALPHABLENDENABLE);
  // FALSE becomes 0 and ALWAYS becomes D3DCMP_ALWAYS; the states keep their file order.
  EXPECT_EQ(plain.states[0].value, 0u);
  EXPECT_EQ(plain.states[2].value, DWORD(D3DCMP_ALWAYS));
  ASSERT_EQ(fx.techniques[1].passes.size(), 2u);
  // "filter point" gives two settings and "address clamp" two more; the checks below expect
  // MAGFILTER first and ADDRESSU third.
  const d3dx_fx::SamplerBinding& s = fx.techniques[1].passes[0].samplers.at(0);
  EXPECT_EQ(s.stage, 1u);
  EXPECT_EQ(s.texture, "Tex1");
  ASSERT_EQ(s.settings.size(), 4u);
  EXPECT_EQ(s.settings[0].state, D3DSAMP_MAGFILTER);
  EXPECT_EQ(s.settings[1].value, DWORD(D3DTEXF_POINT));
  EXPECT_EQ(s.settings[2].state, D3DSAMP_ADDRESSU);
  EXPECT_EQ(s.settings[3].value, DWORD(D3DTADDRESS_CLAMP));
  float bias = 0;
  // DEPTHBIAS is a float render state, so its DWORD holds the bits of 0.5; memcpy reads those bits
  // back as a float.
  std::memcpy(&bias, &fx.techniques[1].passes[1].states[0].value, 4);
  EXPECT_EQ(bias, 0.5f);
  // Error lines of the compiler are the file's: the block's code starts on line 9.
  const std::string vs = d3dx_fx::StageSource(fx, plain, true);
  EXPECT_NE(vs.find("#line 9\nout vec4 tint;"), std::string::npos);
}

TEST(EffectFormat, RejectsDamagedFilesWithTheirLine) {
  const std::string pass = "glsl A\nvoid main(){}\nendglsl\n";
  struct Case {
    std::string text;
    std::string error;   // start of the error
  } cases[] = {
      {"", "1: the file declares no technique"},
      {"parameter float4 X = 1 2 3 4 5\n", "1: more initial values"},
      {"parameter half X\n", "1: unknown parameter type"},
      {"parameter float X\nparameter float X\n", "2: parameter 'X' declared twice"},
      {"parameter float X[0]\n", "1: bad array size"},
      {"parameter float X[99999]\n", "1: bad array size"},
      {"parameter float X = one\n", "1: bad number"},
      {"glsl A\nvoid main(){}\n", "1: glsl block 'A' has no 'endglsl'"},
      {pass + "technique T\n pass P\n  vertex B\n", "6: no glsl block 'B'"},
      {pass + "technique T\n pass P\n  vertex A\n  fragment A\n endpass\n", "4: technique 'T' has no 'endtechnique'"},
      {pass + "technique T\n pass P\n  vertex A\n endpass\nendtechnique\n", "5: pass 'P' needs a vertex and a fragment"},
      {pass + "technique T\n pass P\n  vertex A\n  fragment A\n  state ZENABLE MAYBE\n endpass\nendtechnique\n",
       "8: bad value 'MAYBE' for ZENABLE"},
      {pass + "technique T\n pass P\n  vertex A\n  fragment A\n  state NOSUCH 1\n endpass\nendtechnique\n",
       "8: unknown render state"},
      {pass + "technique T\n pass P\n  vertex A\n  fragment A\n  sampler 8 X\n endpass\nendtechnique\n", "8: expected 'sampler"},
      {pass + "technique T\n pass P\n  vertex A\n  fragment A\n  sampler 0 Nope\n endpass\nendtechnique\n",
       "8: 'Nope' is not a texture parameter"},
      {pass + "technique T\nendtechnique\n", "4: technique 'T' has no pass"},
      {"bogus\n", "1: unknown word 'bogus'"},
      {std::string("technique T\0", 12), "1: the file is not text"},
  };
  // Errors are compared by prefix. Every rejected file must leave both the techniques and the
  // parameters empty, whatever was read before the error; the last case keeps its NUL byte because
  // it is built with an explicit length of 12.
  for (const Case& c : cases) {
    d3dx_fx::EffectDecl fx;
    std::string error;
    EXPECT_FALSE(d3dx_fx::Parse(c.text, fx, error)) << c.text;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text << "\n-> " << error;
    EXPECT_TRUE(fx.techniques.empty() && fx.params.empty());
  }
}

TEST(EffectRecorder, KeepsParametersAndDrawsThroughThePassToken) {
  IDirect3D9* d3d = nullptr;
  // RecorderDevice returns the recording device and hands back the IDirect3D9 through d3d; both
  // are released at the end.
  IDirect3DDevice9* dev = RecorderDevice(&d3d);
  ASSERT_NE(dev, nullptr);
  ID3DXEffect* fx = nullptr;
  ID3DXBuffer* errors = nullptr;
  // The length leaves out the array's final NUL.
  ASSERT_EQ(D3DXCreateEffect(dev, kEffect, UINT(sizeof kEffect - 1), nullptr, nullptr, 0, nullptr, &fx, &errors), D3D_OK);
  EXPECT_EQ(errors, nullptr);

  // Handles and names are interchangeable.
  D3DXHANDLE scale = fx->GetParameterByName(nullptr, "Scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(fx->SetFloat(scale, 2.5f), D3D_OK);
  float f = 0;
  fx->GetFloat("Scale", &f);
  EXPECT_EQ(f, 2.5f);
  D3DXVECTOR4 tint;
  fx->GetVector("Tint", &tint);
  EXPECT_EQ(tint.x, 1.0f);
  BOOL flag = FALSE;
  fx->GetBool("Flag", &flag);
  EXPECT_TRUE(flag);
  // Unknown parameter and technique names are rejected with D3DERR_INVALIDCALL.
  EXPECT_EQ(fx->SetFloat("Missing", 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(fx->SetTechnique("Nope"), D3DERR_INVALIDCALL);
  D3DXMATRIX bones[128];
  for (int i = 0; i < 128; ++i) D3DXMatrixTranslation(&bones[i], float(i), 0, 0);
  // Bone i holds a translation of i along x; reading back a single matrix returns bone 0, whose
  // _41 is 0.
  EXPECT_EQ(fx->SetMatrixArray("Palette", bones, 128), D3D_OK);
  D3DXMATRIX back;
  fx->GetMatrixArray("Palette", &back, 1);
  EXPECT_EQ(back._41, 0.0f);

  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  EXPECT_EQ(fx->SetTexture("Tex1", tex), D3D_OK);

  D3D9Recording* rec = D3D9_Recording(dev);
  dev->BeginScene();
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  ASSERT_EQ(fx->SetTechnique("Two"), D3D_OK);
  UINT passes = 0;
  ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
  EXPECT_EQ(passes, 2u);
  // Four pre-transformed vertices of an 8 x 8 quad, drawn as a fan of two triangles.
  V2D quad[4] = {{0, 0, 0, 1, 0xffffffff, 0, 0}, {8, 0, 0, 1, 0xffffffff, 1, 0}, {8, 8, 0, 1, 0xffffffff, 1, 1}, {0, 8, 0, 1, 0xffffffff, 0, 1}};
  dev->SetFVF(kFVF2D);
  for (UINT i = 0; i < passes; ++i) {
    // Pass(i) binds pass i for the next draw without a BeginPass/EndPass pair.
    fx->Pass(i);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V2D));
  }
  fx->End();
  // A third draw after End shows what the device holds once the effect has let go.
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V2D));
  dev->EndScene();

  // Each recorded draw keeps the device state of its own moment: one draw per pass plus the one
  // after End makes three.
  ASSERT_EQ(rec->draws.size(), 3u);
  // Each pass gets its own program token, the one D3DX_EffectPassToken reports for technique Two
  // and that pass index; a token of 0 means no effect program.
  EXPECT_EQ(rec->draws[0].state.userProgram, D3DX_EffectPassToken(fx, "Two", 0));
  EXPECT_EQ(rec->draws[1].state.userProgram, D3DX_EffectPassToken(fx, "Two", 1));
  EXPECT_NE(rec->draws[0].state.userProgram, rec->draws[1].state.userProgram);
  EXPECT_EQ(rec->draws[2].state.userProgram, 0u);   // the fixed pipeline again after End
  // The First pass binds the texture set as Tex1 to stage 1 with clamp addressing.
  EXPECT_EQ(rec->draws[0].state.texture[1], tex);
  EXPECT_EQ(rec->draws[0].state.samplerState[1][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_CLAMP));
  float bias = 0;
  std::memcpy(&bias, &rec->draws[1].state.renderState[D3DRS_DEPTHBIAS], 4);
  EXPECT_EQ(bias, 0.5f);
  // End put back what the passes changed.
  EXPECT_EQ(rec->draws[2].state.texture[1], nullptr);
  EXPECT_EQ(rec->draws[2].state.renderState[D3DRS_DEPTHBIAS], 0u);
  EXPECT_EQ(rec->draws[2].state.samplerState[1][D3DSAMP_ADDRESSU], DWORD(D3DTADDRESS_WRAP));

  fx->Release();
  tex->Release();
  EXPECT_EQ(dev->Release(), 0u);   // the effect let go of the device and the texture
  d3d->Release();
}

TEST(EffectRecorder, AFileThatDoesNotParseGivesItsTextAndNoEffect) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = RecorderDevice(&d3d);
  // Preset to a nonzero value so that the check below proves the failing call wrote null.
  ID3DXEffect* fx = reinterpret_cast<ID3DXEffect*>(1);
  ID3DXBuffer* errors = nullptr;
  const char bad[] = "parameter float X\ntechnique T\n";
  EXPECT_TRUE(FAILED(D3DXCreateEffect(dev, bad, UINT(sizeof bad - 1), nullptr, nullptr, 0, nullptr, &fx, &errors)));
  EXPECT_EQ(fx, nullptr);
  EXPECT_EQ(ErrorText(errors), "(memory)(2): error: technique 'T' has no 'endtechnique'");
  fx = reinterpret_cast<ID3DXEffect*>(1);
  // A missing file gives D3DERR_NOTFOUND, and the call must still write null into both
  // out-pointers.
  EXPECT_EQ(D3DXCreateEffectFromFileA(dev, "/nonexistent/x.fx", nullptr, nullptr, 0, nullptr, &fx, &errors),
            D3DERR_NOTFOUND);
  EXPECT_EQ(fx, nullptr);
  EXPECT_EQ(errors, nullptr);   // nothing to say but the path
  dev->Release();
  d3d->Release();
}

TEST(EffectMesh, LoadsAndDrawsSubsetsOfAnXFile) {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = RecorderDevice(&d3d);
  ID3DXMesh* mesh = nullptr;
  ID3DXBuffer* materials = nullptr;
  DWORD count = 0;
  const std::string path = std::string(KX_SOURCE_DIR) + "/tests/fixtures/model/quad.x";
  ASSERT_EQ(D3DXLoadMeshFromXA(path.c_str(), D3DXMESH_SYSTEMMEM, dev, nullptr, &materials, nullptr, &count, &mesh),
            D3D_OK);
  ASSERT_EQ(count, 2u);
  // The materials buffer holds count D3DXMATERIAL records; a material without a texture has a null
  // file name.
  auto* mat = static_cast<D3DXMATERIAL*>(materials->GetBufferPointer());
  EXPECT_FLOAT_EQ(mat[0].MatD3D.Diffuse.r, 1.0f);
  EXPECT_EQ(mat[0].pTextureFilename, nullptr);
  EXPECT_STREQ(mat[1].pTextureFilename, "skin.png");
  EXPECT_EQ(mesh->GetNumFaces(), 2u);
  EXPECT_EQ(mesh->GetFVF(), DWORD(0x152));
  DWORD n = 0;
  // A null table together with a count pointer asks only for the number of attribute ranges, one
  // per material here.
  mesh->GetAttributeTable(nullptr, &n);
  EXPECT_EQ(n, 2u);
  dev->BeginScene();
  EXPECT_EQ(mesh->DrawSubset(0), D3D_OK);   // the second face of the file is material 0
  EXPECT_EQ(mesh->DrawSubset(5), D3D_OK);   // no such subset: nothing drawn
  dev->EndScene();
  D3D9Recording* rec = D3D9_Recording(dev);
  // Only DrawSubset(0) records a draw: one indexed triangle.
  ASSERT_EQ(rec->draws.size(), 1u);
  EXPECT_EQ(rec->draws[0].kind, D3D9RecordedDraw::IndexedPrimitive);
  EXPECT_EQ(rec->draws[0].primitiveCount, 1u);
  EXPECT_EQ(rec->draws[0].stride, 36u);
  ID3DXMesh* clone = nullptr;
  // XYZ, NORMAL and TEX1 take 12 + 12 + 8 = 32 bytes per vertex.
  ASSERT_EQ(mesh->CloneMeshFVF(0, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, dev, &clone), D3D_OK);
  EXPECT_EQ(clone->GetNumBytesPerVertex(), 32u);
  clone->Release();
  mesh->Release();
  // The failing load writes null into mesh, which is checked below after the materials buffer is
  // released.
  EXPECT_FALSE(SUCCEEDED(D3DXLoadMeshFromXA("/nonexistent.x", 0, dev, nullptr, nullptr, nullptr, nullptr, &mesh)));
  materials->Release();
  EXPECT_EQ(mesh, nullptr);
  EXPECT_EQ(dev->Release(), 0u);
  d3d->Release();
}

// ---------------------------------------------------------------- OpenGL

TEST_F(EffectGL, DrawsWithThePassProgramAndAParameterSetInsideThePassKeepsMergedDrawsApart) {
  ID3DXEffect* fx = Make(kEffect);
  ASSERT_NE(fx, nullptr);
  auto px = Frame([&] {
    UINT passes = 0;
    fx->Begin(&passes, 0);
    fx->BeginPass(0);
    // The pass programs output Tint, which is red by the file's default, on the left half.
    Quad(0, 0, 32, 64, 0xffffffff);          // Tint red, as the file says
    D3DXVECTOR4 green(0, 1, 0, 1);
    // A parameter change between two draws of one pass must split draws the device could otherwise
    // merge, so the second quad is green while the first stays red.
    fx->SetVector("Tint", &green);           // between two merged draws
    Quad(32, 0, 64, 32, 0xffffffff);
    fx->EndPass();
    fx->End();
    // After End the fixed pipeline draws the vertex colour, blue.
    Quad(32, 32, 64, 64, 0xff0000ff);        // the fixed pipeline again
  });
  EXPECT_EQ(At(px, 10, 10), 0xffff0000u);
  EXPECT_EQ(At(px, 50, 10), 0xff00ff00u);
  EXPECT_EQ(At(px, 50, 50), 0xff0000ffu);
  fx->Release();
}

TEST_F(EffectGL, AHundredAndTwentyEightBonePaletteReachesTheProgram) {
  ID3DXEffect* fx = Make(kEffect);
  ASSERT_NE(fx, nullptr);
  D3DXMATRIX bones[128];
  for (int i = 0; i < 128; ++i) D3DXMatrixIdentity(&bones[i]);
  // Only bone 127 moves; the vertex program adds Palette[127][3][0], the _41 of that matrix, so x
  // gains 32 pixels.
  D3DXMatrixTranslation(&bones[127], 32, 0, 0);   // moves the quad 32 pixels right
  fx->SetMatrixArray("Palette", bones, 128);
  auto px = Frame([&] {
    // Begin accepts a null pass count.
    fx->Begin(nullptr, 0);
    fx->BeginPass(0);
    Quad(0, 0, 32, 64, 0xffffffff);
    fx->EndPass();
    fx->End();
  });
  EXPECT_EQ(At(px, 10, 10), 0xff000000u);
  EXPECT_EQ(At(px, 50, 10), 0xffff0000u);
  fx->Release();
}

TEST_F(EffectGL, ACompileErrorNamesThePassAndTheFileLine) {
  const char text[] = "glsl VS\nvoid main() { gl_Position = vec4(0); }\nendglsl\nglsl PS\nout vec4 c;\n"
                      "void main() { c = undeclared; }\nendglsl\n"
                      "technique T\npass P\nvertex VS\nfragment PS\nendpass\nendtechnique\n";
  std::string error;
  EXPECT_EQ(Make(text, &error), nullptr);
  // The message must name the technique, the pass and the failing stage, as well as the file line
  // and the undeclared name.
  EXPECT_NE(error.find("technique T, pass P, fragment program"), std::string::npos) << error;
  EXPECT_NE(error.find("6"), std::string::npos) << error;   // the line of "undeclared"
  EXPECT_NE(error.find("undeclared"), std::string::npos) << error;
}

// Our effect files compile, and hold every technique and parameter under the
// names the library uses.
TEST_F(EffectGL, TheLibrarysEffectFilesCompileWithTheirNames) {
  struct File {
    const char* name;
    std::vector<const char*> techniques, params;
  } files[] = {
      {"HLSL_2D.fx",
       {"RenderSceneTechnique", "RenderMonochromeTechnique", "RenderSepiaTechnique", "RenderReverseTechnique",
        "RenderShadeTechnique", "RenderMosaicTechnique", "RenderYuraYuraTechnique"},
       {"g_fTime", "op"}},
      {"HLSL_3D.fx",
       {"ShadowMapTexZ_Technique", "ShadowMapTechnique", "ReflectionModokiTechnique", "DepthOfFieldTexTechnique",
        "BlendTechnique"},
       {"World", "WVProj", "Ambient", "vLightDir", "LightFlag", "ShadowMapFlag", "ShadowTex", "LightColor", "Margin",
        "LightVProj", "Tex1", "Tex2", "Diffuse", "Reflectivity", "g_txScene", "bloom_power", "BloomFlag",
        "ModelLightFlag", "TexFlag", "uv_offset_u", "uv_offset_v", "g_fTime", "Skinned", "matWorld"}},
      {"Bone.fx", {"BoneTechnique"}, {"vLightDir", "matWorld", "bLight", "fTime", "mViewProj", "uv_offset_u", "uv_offset_v"}},
      {"BumpMap.fx", {"BumpMapDraw"}, {"mWVP", "vLightDir", "vEyePos", "DecaleTex", "NormalMap"}},
      {"BumpGround.fx",
       {"RenderScene"},
       {"g_fTime", "g_mWorldViewProjection", "g_mWorld", "g_mWorldInv", "vLightDir", "vLightInv", "vEyePos",
        "g_txScene", "g_tex_nor"}},
  };
  for (const File& f : files) {
    // Each file is read from the source tree's Data/System/HLSL and built with D3DXSHADER_DEBUG.
    const std::string path = std::string(KX_SOURCE_DIR) + "/Data/System/HLSL/" + f.name;
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* errors = nullptr;
    EXPECT_EQ(D3DXCreateEffectFromFileA(dev, path.c_str(), nullptr, nullptr, D3DXSHADER_DEBUG, nullptr, &fx, &errors),
              D3D_OK)
        << f.name;
    EXPECT_EQ(ErrorText(errors), "") << f.name;
    // A failed creation is already reported above; without an effect the name checks are skipped.
    if (!fx) continue;
    for (const char* t : f.techniques) EXPECT_NE(fx->GetTechniqueByName(t), nullptr) << f.name << " " << t;
    for (const char* p : f.params) EXPECT_NE(fx->GetParameterByName(nullptr, p), nullptr) << f.name << " " << p;
    fx->Release();
  }
}

// BumpMap.fx lights the bumps of its normal map from the side the light
// comes from: light from the left and from the right give different
// pictures, while without a normal map (a flat surface) both are the same.
TEST_F(EffectGL, BumpLightingFollowsTheLightDirection) {
  const std::string dir = std::string(KX_SOURCE_DIR) + "/Data/";
  ID3DXEffect* fx = nullptr;
  ASSERT_EQ(D3DXCreateEffectFromFileA(dev, (dir + "System/HLSL/BumpMap.fx").c_str(), nullptr, nullptr, 0, nullptr, &fx,
                                      nullptr),
            D3D_OK);
  IDirect3DTexture9* normals = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(dev, (dir + "BumpGround/BumpGroundNormal.tga").c_str(), &normals), D3D_OK);
  // Position, normal and tangent take three floats each and the texture coordinate two, at offsets
  // 0, 12, 24 and 36, matching the eleven floats (44 bytes) of BumpVertex.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                        {0, 24, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
                                        {0, 36, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(dev->CreateVertexDeclaration(elements, &decl), D3D_OK);
  struct BumpVertex {
    float x, y, z, nx, ny, nz, tx, ty, tz, u, v;
  };
  // Facing the viewer (normal -z), clockwise on the screen; mWVP stays identity.
  const BumpVertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 1, 0, 0, 0, 0},
                              {1, 1, 0.5f, 0, 0, -1, 1, 0, 0, 1, 0},
                              {1, -1, 0.5f, 0, 0, -1, 1, 0, 0, 1, 1},
                              {-1, -1, 0.5f, 0, 0, -1, 1, 0, 0, 0, 1}};
  // Sets the light's x direction and the normal map, keeps the eye fixed, draws the quad through
  // pass 0 of BumpMapDraw and returns the frame's pixels; a null normal map stands for a flat
  // surface.
  auto draw = [&](float lightX, IDirect3DTexture9* normalMap) {
    D3DXVECTOR4 light(lightX, 0, 0, 0.8f);
    fx->SetVector("vLightDir", &light);
    fx->SetTexture("NormalMap", normalMap);
    D3DXVECTOR4 eye(0, 0, -1000, 0);   // far in front: the same highlight for both lights
    fx->SetVector("vEyePos", &eye);
    return Frame([&] {
      fx->SetTechnique("BumpMapDraw");
      fx->Begin(nullptr, 0);
      fx->Pass(0);
      dev->SetVertexDeclaration(decl);
      dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(BumpVertex));
      fx->End();
    });
  };
  // The mean over pixels of the summed absolute red, green and blue differences; alpha, in bits 24
  // to 31, is left out.
  auto difference = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    long sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
      for (int s = 0; s < 24; s += 8) sum += std::abs(int((a[i] >> s) & 0xff) - int((b[i] >> s) & 0xff));
    return double(sum) / double(a.size());
  };
  auto fromLeft = draw(1, normals), fromRight = draw(-1, normals);
  auto flatLeft = draw(1, nullptr), flatRight = draw(-1, nullptr);
  // With the normal map the two light directions must differ by more than 10 per pixel on average,
  // while on the flat surface they must agree within 0.5.
  EXPECT_GT(difference(fromLeft, fromRight), 10.0);
  EXPECT_LT(difference(flatLeft, flatRight), 0.5);
  EXPECT_NE(At(flatLeft, 32, 32), 0xff000000u);   // the quad is there at all
  decl->Release();
  normals->Release();
  fx->Release();
}
