// The drawing paths that go through effect files: skinning on the GPU
// (Bone.fx, and the shader-mode effect handed the same palette), the bump
// path and the bump ground. Logic on the recorder; the skinning and the bump
// lighting on the OpenGL device, compared with the processor's skinning and
// with the light turned.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "d3dx/d3dx_xmesh.h"
#include "model/model_math.h"
#include "render3d/render3d_support.h"
#include "support/library_test.h"
#include "support/temp_dir.h"
#include "support/presented_frame.h"
#include "win/win.h"

using namespace r3d;

namespace {

// A strip of quads standing along y, facing the camera at -z, one binding per
// row of positions. Bone 0 is the root, bone 1 rests at (0, -1, 0) and bone
// 2 at (0, 1, 0). The bindings cover one bone, two bones, weights the
// processor clamps (above 1, below 0, NaN) and a bone the model lacks.
const SKIN_BIND kRows[] = {
    {0, 0, 1.0f, 1}, {1, 0, 0.25f, 1}, {1, 2, 0.6f, 1},   {2, 1, 1.5f, 1},
    {2, 1, -1.0f, 1}, {1, 2, NAN, 1},  {40, 2, 0.5f, 1},
};
constexpr int kRowCount = int(sizeof kRows / sizeof kRows[0]);

MODEL3_DATA Strip() {
  MODEL3_DATA m;
  m.animated = 1;
  m.boneCount = 3;
  m.bones[1].restTranslation[1] = -1.0f;
  m.bones[2].restTranslation[1] = 1.0f;
  m.materials.assign(1, MODEL3_MATERIAL{});
  m.colors = {Float4{255, 255, 255, 255}};
  m.normals = {Float3{0, 0, -1}};
  for (int r = 0; r < kRowCount; ++r) {
    const float y = -3.0f + 6.0f * float(r) / float(kRowCount - 1);
    for (float x : {-1.5f, 1.5f}) {
      m.positions.push_back({x, y, 0});
      m.uvs.push_back({x < 0 ? 0.0f : 1.0f, 1.0f - float(r) / float(kRowCount - 1)});
      m.skin.push_back(kRows[r]);
    }
  }
  for (int r = 0; r + 1 < kRowCount; ++r) {
    MODEL3_POLYGON p;
    p.cornerCount = 4;
    p.normal[2] = -1;
    const int order[4] = {2 * (r + 1), 2 * (r + 1) + 1, 2 * r + 1, 2 * r};   // clockwise from the front
    for (int k = 0; k < 4; ++k) p.corners[k] = {order[k], 0, 0, order[k], 0};
    m.polygons.push_back(p);
  }
  Model3_SubMeshBuild(m, 65000);
  Model3_BoundsData(m);
  return m;
}

// The pose both roads draw: bone 1 turned and moved, bone 2 turned the other
// way and moved, the root still.
void Pose(int index) {
  CHARA_POSE* pose = KX.Chara_PoseGet(index);
  pose->bones[0].matrix = kxm::Identity();
  pose->bones[1].matrix = kxm::Mul(kxm::RotationZ(0.5f), kxm::Translation(0.6f, -1.0f, 0));
  pose->bones[2].matrix = kxm::Mul(kxm::RotationZ(-0.6f), kxm::Translation(-0.7f, 1.2f, 0));
}

// The skinning hook poses every instance by hand before the processor skins it.
void HookPose() {
  KX.Chara_SkinHook = [](int index) {
    Pose(index);
    KX.Chara_Skin(index);
  };
}

std::vector<BLEND_VERTEX> BlendVertices(IDirect3DVertexBuffer9* vb) {
  D3DVERTEXBUFFER_DESC desc{};
  vb->GetDesc(&desc);
  std::vector<BLEND_VERTEX> out(desc.Size / sizeof(BLEND_VERTEX));
  void* data = nullptr;
  if (SUCCEEDED(vb->Lock(0, 0, &data, D3DLOCK_READONLY)) && data) {
    std::memcpy(out.data(), data, out.size() * sizeof(BLEND_VERTEX));
    vb->Unlock();
  }
  return out;
}

class EffectPathsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_TRUE(g2d::Start(true));
    KX.Camera_Apply();
  }
  int Boxes() const { return int(boxes().size()); }
  static uint32_t Token(int slot, const char* technique) {
    return D3DX_EffectPassToken(KX.EffectSlots[slot].effect, technique, 0);
  }
};

}  // namespace

// Path 5 vertices carry both bones of their binding, and a weight the effect
// can blend with exactly as the processor does: 0 < w < 1 blends, anything
// else is the first bone alone (weight 1); a missing bone is the root. The
// draw goes through BoneTechnique with the blend states on, and they are off
// again afterwards.
TEST_F(EffectPathsTest, BlendVerticesCarryBothBonesAndTheProcessorsWeight) {
  const int h = Ready(Strip());
  HookPose();
  CHARA_OBJECT* c = Place(h, 5);
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(c->renderMode, 5);
  const MODEL3_MATERIAL& mat = KX.Model3_Get(h)->materials[0];
  const RENDER_SLOT& slot = KX.Chara_PoseGet(c->index)->slots[0];
  ASSERT_NE(slot.vertexBuffer, nullptr);
  const std::vector<BLEND_VERTEX> vs = BlendVertices(slot.vertexBuffer);
  ASSERT_EQ(vs.size(), mat.subPositions.size());
  struct Want {
    uint8_t b0, b1;
    float weight;
  };
  const Want want[] = {{0, 0, 1.0f}, {1, 0, 0.25f}, {1, 2, 0.6f}, {2, 1, 1.0f}, {2, 1, 1.0f}, {1, 2, 1.0f}, {0, 2, 0.5f}};
  for (size_t i = 0; i < vs.size(); ++i) {
    const int row = int(std::lround((mat.subPositions[i][1] + 3.0f) * float(kRowCount - 1) / 6.0f));
    SCOPED_TRACE(testing::Message() << "row " << row);
    EXPECT_EQ(vs[i].bones[0], want[row].b0);
    EXPECT_EQ(vs[i].bones[1], want[row].b1);
    EXPECT_EQ(vs[i].bones[2], 0);
    EXPECT_EQ(vs[i].bones[3], 0);
    EXPECT_FLOAT_EQ(vs[i].weight, want[row].weight);
  }

  ASSERT_EQ(draws.size(), 1u);
  const D3D9RecordedDraw& d = draws[0];
  EXPECT_EQ(d.kind, D3D9RecordedDraw::IndexedPrimitive);
  EXPECT_EQ(d.stride, 44u);
  EXPECT_EQ(d.state.fvf, 0x1158u);
  EXPECT_EQ(d.primitiveCount, UINT(2 * (kRowCount - 1)));
  EXPECT_EQ(d.state.userProgram, Token(EFFECT_SLOT_BONE, "BoneTechnique"));
  EXPECT_EQ(d.state.renderState[D3DRS_INDEXEDVERTEXBLENDENABLE], DWORD(TRUE));
  EXPECT_EQ(d.state.renderState[D3DRS_VERTEXBLEND], DWORD(D3DVBF_1WEIGHTS));
  EXPECT_TRUE(d.state.softwareVertexProcessing);
  DWORD blend = 1, weights = 1;
  KX.pd3dDevice->GetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, &blend);
  KX.pd3dDevice->GetRenderState(D3DRS_VERTEXBLEND, &weights);
  EXPECT_EQ(blend, DWORD(FALSE));
  EXPECT_EQ(weights, DWORD(D3DVBF_DISABLE));
  EXPECT_FALSE(KX.pd3dDevice->GetSoftwareVertexProcessing());

  // The palette Bone.fx was given, and the one a shader-mode effect is
  // handed: (P - rest) x posed matrix per bone. Other paths are not skinned.
  ID3DXEffect* bone = KX.EffectSlots[EFFECT_SLOT_BONE].effect;
  ID3DXEffect* fx = nullptr;
  ASSERT_EQ(D3DXCreateEffectFromFileA(KX.pd3dDevice, (KX.DataFolder + "/System/HLSL/HLSL_3D.fx").c_str(), nullptr,
                                      nullptr, 0, nullptr, &fx, nullptr),
            D3D_OK);
  EXPECT_TRUE(KX.Render3D_BonePaletteSet(c->index, fx));
  BOOL skinned = FALSE;
  fx->GetBool("Skinned", &skinned);
  EXPECT_TRUE(skinned);
  D3DXMATRIX palette[3];
  fx->GetMatrixArray("matWorld", palette, 3);
  const float p[3] = {0.3f, -0.2f, 0.1f};
  for (int b = 0; b < 3; ++b) {
    float viaPalette[3], direct[3];
    kxm::TransformPoint(palette[b], p, viaPalette);
    const D3DXVECTOR3 rest = KX.Model3_BoneRestPos(KX.Model3_Get(h), b);
    const float moved[3] = {p[0] - rest.x, p[1] - rest.y, p[2] - rest.z};
    kxm::TransformPoint(KX.Chara_PoseGet(c->index)->bones[size_t(b)].matrix, moved, direct);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(viaPalette[k], direct[k], 1e-5f) << "bone " << b;
  }
  Frame();
  D3DXMATRIX fromBone[3];
  bone->GetMatrixArray("matWorld", fromBone, 3);
  EXPECT_EQ(std::memcmp(fromBone, palette, sizeof palette), 0);
  c->renderMode = 3;
  EXPECT_FALSE(KX.Render3D_BonePaletteSet(c->index, fx));
  fx->GetBool("Skinned", &skinned);
  EXPECT_FALSE(skinned);
  fx->Release();
}

// The bump path draws the material it is called for; the renderer calls it
// once per queued material, so three materials make three draws (not nine),
// each of its own fans. The first call only makes the effect ready. The
// ground of path 7 is drawn once per instance whatever its material count,
// and only from the frame after the one that loaded it.
TEST_F(EffectPathsTest, BumpDrawsTheQueuedMaterialAndTheGroundOncePerInstance) {
  MODEL3_DATA data = Model({1, 2, 1});
  for (MODEL3_MATERIAL& mat : data.materials) {
    mat.bumpOn = 1;
    mat.bumpTexture = 1;
  }
  data.materials[2].diffuse[3] = 128;   // translucent: blended once, not three times
  data.textures.resize(2);
  const int h = Ready(data);
  SetTexture(h, 1, Texture(2, 2, [](int, int) { return 0xFF8080FFu; }));
  CHARA_OBJECT* c = Place(h);
  EXPECT_EQ(Frame().size(), 2u) << "the call that makes the effect ready draws nothing";
  ASSERT_EQ(c->renderMode, 6);
  std::vector<D3D9RecordedDraw> draws = Frame();
  ASSERT_EQ(draws.size(), 3u);
  const UINT triangles[] = {2, 4, 2};   // opaque 0 and 1, then the translucent 2
  for (size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i].stride, 44u);
    EXPECT_EQ(draws[i].primitiveCount, triangles[i]);
    EXPECT_EQ(draws[i].state.userProgram, Token(EFFECT_SLOT_BUMPMAP, "BumpMapDraw"));
  }
  // The tangent is the face normal (0, 0, -1) turned -90 degrees about y.
  BUMP_VERTEX v{};
  std::memcpy(&v, draws[0].vertices.data(), sizeof v);
  EXPECT_NEAR(v.tx, 1.0f, 1e-5f);
  EXPECT_NEAR(v.tz, 0.0f, 1e-5f);

  // Two ground instances of a three-material model: the ground twice.
  c->renderMode = 7;
  CHARA_OBJECT* second = Place(h);
  second->rebuild = 0;
  second->renderMode = 7;
  // The first instance's draw loads the ground; the second one draws it.
  draws = Frame();
  ASSERT_TRUE(KX.BumpGround.loaded);
  const DWORD subsets = KX.BumpGround.subsetCount;
  ASSERT_GE(subsets, 1u);
  EXPECT_EQ(draws.size(), subsets);
  draws = Frame();
  EXPECT_EQ(draws.size(), 2 * subsets);
  for (const D3D9RecordedDraw& d : draws) EXPECT_EQ(d.state.userProgram, Token(EFFECT_SLOT_BUMPGROUND, "RenderScene"));
}

// With the game's effect files missing: each path draws with the library's
// own effect (one log line per device lifetime, again after a reset; never
// a box); BumpGround without its ground files draws no ground. The game's
// data folder is never replaced by the library's own.
TEST_F(EffectPathsTest, MissingEffectsUseTheLibrarysOwnAndKeepTheDataFolder) {
  const std::string folder = dir.path();
  const std::string exeFolder = KX.ExeFolder;
  KX.DataFolder = folder;
  KX.SystemFolder = folder + "/System";
  KX.ExeFolder = folder;   // the ground is read from the Data folder beside the program
  struct Case {
    int mode;
    const char* line;
  } cases[] = {{5, "Bone.fx/.fxo: not found; the library's own Bone is used"},
               {6, "BumpMap.fx/.fxo: not found; the library's own BumpMap is used"},
               {7, "BumpGround.fx: not found; the library's own BumpGround is used"}};
  auto logged = [](const char* line) {
    int n = 0;
    for (const std::string& l : KX.LogLines()) n += l == line;
    return n;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << k.mode);
    KX.Chara_DeleteAll();
    KX.Effects_Release();
    KX.BumpGround_Release();   // an earlier test may have loaded the ground
    boxes().clear();
    const int before = logged(k.line);
    MODEL3_DATA data = Strip();
    if (k.mode == 6) {
      data.materials[0].bumpOn = 1;
      data.materials[0].bumpTexture = 1;
    }
    CHARA_OBJECT* c = Place(Ready(data), k.mode == 6 ? -1 : k.mode);
    HookPose();
    std::vector<D3D9RecordedDraw> draws;
    for (int f = 0; f < 3; ++f) draws = Frame();
    EXPECT_EQ(Boxes(), 0);
    EXPECT_EQ(logged(k.line), before + 1);
    EXPECT_EQ(c->renderMode, k.mode);
    if (k.mode != 7) {
      ASSERT_FALSE(draws.empty());
      EXPECT_NE(draws[0].state.userProgram, 0u);   // through the effect
    } else {
      EXPECT_TRUE(draws.empty());
      EXPECT_TRUE(Logged("*** Load Error *** BumpGround\\BumpGround.jpg"));
    }
    EXPECT_EQ(KX.DataFolder, folder);
    KX.Effects_Release();   // as a device reset does
    Frame();
    Frame();
    EXPECT_EQ(logged(k.line), before + 2);
    EXPECT_EQ(Boxes(), 0);
  }
  KX.ExeFolder = exeFolder;
}

// ---------------------------------------------------------------- on OpenGL
namespace {

using EffectPathsGL = PixelsTest;

void Dump(const Shot& s, const char* name) {
  const char* dir = std::getenv("KX_TEST_DUMP");
  if (!dir) return;
  FILE* f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6 %u %u 255\n", s.w, s.h);
  for (uint32_t p : s.bgra) {
    const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

// Pixels of `a` or `b` that are not background, and those that differ by
// more than `tolerance` in a channel (or, for silhouettes, that are covered
// in one picture only).
struct Difference {
  int covered = 0, differing = 0;
};
Difference Compare(const Shot& a, const Shot& b, int tolerance = 40, bool silhouette = false) {
  Difference d;
  for (size_t i = 0; i < std::min(a.bgra.size(), b.bgra.size()); ++i) {
    const uint32_t x = a.bgra[i] & 0xFFFFFFu, y = b.bgra[i] & 0xFFFFFFu;
    if (x || y) ++d.covered;
    if (silhouette) {
      d.differing += (x != 0) != (y != 0);
      continue;
    }
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int(x >> s & 0xff) - int(y >> s & 0xff)) > tolerance) {
        ++d.differing;
        break;
      }
  }
  return d;
}

// A checker picture, so that the inside of every quad shows where it went.
IDirect3DTexture9* Checker() {
  return Texture(16, 16, [](int x, int y) { return (x / 2 + y / 2) % 2 ? 0xFFFF4000u : 0xFF20C0FFu; });
}

}  // namespace

// Bone.fx puts every vertex where the processor's skinning puts it, for the
// same pose: one bone, two bones, clamped weights and a missing bone. The
// picture through path 5 matches path 0's within the edges' rounding, and
// differs plainly from the rest pose.
// The textured strip in its pose through path 0 (the processor's skinning)
// and through path 5 (the Bone.fx effect), compared.
static Difference SkinnedBothWays(const std::function<Shot()>& frame, const char* dump, Shot* gpuShot = nullptr) {
  KX.ShaderLightSwitch = 0;   // colours as they are on both roads
  MODEL3_DATA data = Strip();
  data.materials[0].textureSlot = 1;
  data.materials[0].textureOn = 1;
  data.textures.resize(2);
  const int h = Ready(data);
  SetTexture(h, 1, Checker());
  HookPose();
  CHARA_OBJECT* c = Place(h, 0);
  frame();
  const Shot cpu = frame();
  KX.Chara_RenderModeSet(c, 5);
  frame();
  const Shot gpu = frame();
  EXPECT_EQ(c->renderMode, 5);
  EXPECT_NE(KX.EffectSlots[EFFECT_SLOT_BONE].effect, nullptr);
  Dump(cpu, "bone_cpu");
  Dump(gpu, dump);
  if (gpuShot) *gpuShot = gpu;
  return Compare(cpu, gpu);
}

TEST_F(EffectPathsGL, BoneEffectSkinsLikeTheProcessor) {
  Shot gpu;
  const Difference d = SkinnedBothWays([&] { return Frame(); }, "bone_gpu", &gpu);
  EXPECT_GT(d.covered, 5000);
  EXPECT_LT(d.differing, d.covered / 100) << d.differing << " of " << d.covered;

  // The rest pose is far from it (the comparison above can tell).
  KX.Chara_SkinHook = [](int i) { KX.Chara_Skin(i); };
  Frame();
  const Shot rest = Frame();
  EXPECT_GT(Compare(rest, gpu).differing, d.covered / 10);
}

// A game's own Bone.fx in HLSL (written for this test: the same two-bone
// blend) skins like the processor too.
TEST_F(EffectPathsGL, AGamesHlslBoneEffectSkinsLikeTheProcessor) {
  TempDir dir;
  dir.Write("System/HLSL/Bone.fx", R"(
float4x4 matWorld[128];
float4x4 mViewProj;
float4 vLightDir;
bool bLight;
float fTime;
float uv_offset_u;
float uv_offset_v;
sampler Decal : register(s0);
struct VS_IN {
  float4 pos : POSITION; float weight : BLENDWEIGHT; float4 bones : BLENDINDICES;
  float3 normal : NORMAL; float4 color : COLOR0; float2 uv : TEXCOORD0;
};
struct VS_OUT { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
VS_OUT BoneVS(VS_IN i) {
  float w = saturate(i.weight);
  float4 p = float4(i.pos.xyz, 1);
  float4 skinned = mul(p, matWorld[(int)(i.bones.x + 0.5)]) * w + mul(p, matWorld[(int)(i.bones.y + 0.5)]) * (1 - w);
  VS_OUT o;
  o.pos = mul(skinned, mViewProj);
  o.color = i.color;
  o.uv = i.uv + float2(uv_offset_u, uv_offset_v);
  return o;
}
float4 BonePS(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR0 { return color * tex2D(Decal, uv); }
technique BoneTechnique { pass P0 { VertexShader = compile vs_2_0 BoneVS(); PixelShader = compile ps_2_0 BonePS(); } }
)");
  KX.SystemFolder = dir.path() + "/System";
  const Difference d = SkinnedBothWays([&] { return Frame(); }, "bone_hlsl");
  EXPECT_NE(KX.EffectSlots[EFFECT_SLOT_BONE].effect->GetParameterByName(nullptr, "matWorld"), nullptr);
  for (const std::string& l : KX.LogLines()) EXPECT_EQ(l.find("the library's own Bone"), std::string::npos) << l;
  EXPECT_GT(d.covered, 5000);
  EXPECT_LT(d.differing, d.covered / 100) << d.differing << " of " << d.covered;
}

// A shader-mode effect handed the palette draws the path-5 vertices in the
// pose too: the skinned silhouette of HLSL_3D's scene technique is the
// processor's.
TEST_F(EffectPathsGL, ShaderModeEffectsBlendWithThePalette) {
  KX.ShaderLightSwitch = 0;
  const int h = Ready(Strip());
  HookPose();
  CHARA_OBJECT* c = Place(h, 0);
  Frame();
  const Shot cpu = Frame();

  KX.Chara_RenderModeSet(c, 5);
  KX.Chara_PoseAll();
  ID3DXEffect* fx = nullptr;
  IDirect3DDevice9* dev = KX.pd3dDevice;
  ASSERT_EQ(D3DXCreateEffectFromFileA(dev, (KX.DataFolder + "/System/HLSL/HLSL_3D.fx").c_str(), nullptr, nullptr, 0,
                                      nullptr, &fx, nullptr),
            D3D_OK);
  D3DXMATRIX world(KX.Chara_PoseGet(c->index)->world), view, projection, vp;
  dev->GetTransform(D3DTS_VIEW, &view);
  dev->GetTransform(D3DTS_PROJECTION, &projection);
  D3DXMatrixMultiply(&vp, &view, &projection);
  fx->SetMatrix("World", &world);
  fx->SetMatrix("WVProj", &vp);
  fx->SetBool("LightFlag", FALSE);
  fx->SetBool("ShadowMapFlag", FALSE);
  fx->SetBool("TexFlag", FALSE);
  const D3DXVECTOR4 white(1, 1, 1, 1);
  fx->SetVector("Diffuse", &white);
  fx->SetTechnique("ShadowMapTechnique");
  dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  dev->BeginScene();
  dev->SetTransform(D3DTS_WORLD, &world);
  KX.ShaderMode = true;
  UINT passes = 0;
  fx->Begin(&passes, 0);
  fx->BeginPass(0);
  EXPECT_TRUE(KX.Render3D_BonePaletteSet(c->index, fx));
  KX.Render3D_DrawMaterial(c->index, h, 0);
  fx->EndPass();
  fx->End();
  KX.ShaderMode = false;
  dev->EndScene();
  Shot shader;
  ASSERT_EQ(PresentAndRead(dev, shader.bgra, shader.w, shader.h), D3D_OK);
  fx->Release();
  Dump(cpu, "shader_cpu");
  Dump(shader, "shader_gpu");
  const Difference d = Compare(cpu, shader, 0, true);
  EXPECT_GT(d.covered, 5000);
  EXPECT_LT(d.differing, d.covered / 100) << d.differing << " of " << d.covered;
}

// The bump path lights each bump from where the light is: turning the
// library's light direction from the left to the right of a bumpy quad
// changes what it shows.
TEST_F(EffectPathsGL, BumpLightingFollowsTheLightDirection) {
  MODEL3_DATA data = Model({1});
  data.materials[0].bumpOn = 1;
  data.materials[0].bumpTexture = 2;
  data.materials[0].textureSlot = 1;
  data.lighting = 0;
  data.textures.resize(3);
  // Slopes facing +x on the left half, -x on the right (tangent-space
  // normals; the tangent runs along +x).
  const int h = Ready(data);
  SetTexture(h, 1, Texture(4, 4, [](int, int) { return 0xFFFFFFFFu; }));
  SetTexture(h, 2, Texture(16, 16, [](int x, int) { return x < 8 ? 0xFFDA80DAu : 0xFF2580DAu; }));
  CHARA_OBJECT* c = Place(h);
  KX.Light_DirectionSet(1, 0, 1);   // shining towards +x: from the left
  Frame();
  const Shot fromLeft = Frame();
  ASSERT_EQ(c->renderMode, 6);
  KX.Light_DirectionSet(-1, 0, 1);
  const Shot fromRight = Frame();
  const int cx = int(fromLeft.w) / 2, cy = int(fromLeft.h) / 2;
  auto g = [](const Shot& s, int x, int y) { return int(s.bgra[size_t(y) * s.w + size_t(x)] >> 8 & 0xff); };
  const int lx = cx - 20, rx = cx + 20;
  // The slopes that face the light are the bright ones, on either side.
  EXPECT_GT(g(fromLeft, rx, cy) - g(fromLeft, lx, cy), 80);
  EXPECT_GT(g(fromRight, lx, cy) - g(fromRight, rx, cy), 80);
  EXPECT_GT(g(fromRight, lx, cy) - g(fromLeft, lx, cy), 80);
}
