// The 3D sample: a few models built in code through the library's model
// record, placed on a floor, with the three kinds of shadow, seen by a
// camera that turns around them.
//
//   - a lit, textured cube that spins, casting a stencil shadow;
//   - a column skinned to two bones that bends back and forth, casting a
//     planar shadow;
//   - a small pyramid with a blob shadow under it;
//   - the floor they stand on.
//
// S switches shader mode on and off (start in it with --shader): the scene is
// then drawn with the shadow map and shown through one of the seven screen
// effects, which changes every three seconds; E moves to the next at once.
// The arrow keys turn the camera faster or back. A pad does the same: A for
// S, B for E, the left stick or the pad's arrows to turn.
#include <cmath>
#include <cstring>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

namespace {

struct APP3D {
  float time = 0.0f;   // grows by 1 per update
  int cube = -1;       // instance indices
  int column = -1;
  int pyramid = -1;
  int effectSteps = 0;   // updates since the screen effect last changed
  float turn = 0.0f;     // the camera's angle added by the player
};
APP3D App;

// A new model slot with one material; the caller fills the geometry.
MODEL3* NewModel(int* handle, float r, float g, float b) {
  *handle = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(*handle);
  MODEL3_MATERIAL mat;
  mat.diffuse[0] = r;
  mat.diffuse[1] = g;
  mat.diffuse[2] = b;
  m->materials = {mat};
  return m;
}

// The model is complete: bounds, bone links, and the flags the frame reads
// before it draws a model.
void Finish(int handle) {
  KX.Model3_LinkBones(handle);
  KX.Model3_Bounds(handle);
  MODEL3* m = KX.Model3_Get(handle);
  KX.Model3_SubMeshBuild(m);
  if (MODEL3_TEXSET* ts = KX.Model3_TexSet(handle)) {
    if (ts->textures.size() < m->textures.size()) ts->Resize(m->textures.size());
    ts->ready[0] = ts->ready[1] = 1;
  }
  m->loaded = 1;
}

void Quad(MODEL3* m, int a, int b, int c, int d, int uvBase = -1) {
  MODEL3_POLYGON p;
  p.cornerCount = 4;
  const int idx[4] = {a, b, c, d};
  for (int k = 0; k < 4; ++k) {
    p.corners[k].position = idx[k];
    p.corners[k].normal = idx[k];
    p.corners[k].uv = uvBase >= 0 ? uvBase + k : 0;
  }
  m->polygons.push_back(p);
}

// A box from (x0, y0, z0) to (x1, y1, z1): 24 positions (four per face, so
// each face keeps its own normal and uvs), faces clockwise seen from outside.
void Box(MODEL3* m, float x0, float y0, float z0, float x1, float y1, float z1) {
  struct Face {
    float n[3];
    float c[4][3];
  } faces[6] = {
      {{0, 1, 0}, {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}}},
      {{0, -1, 0}, {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}},
      {{0, 0, -1}, {{x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}}},
      {{0, 0, 1}, {{x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1}}},
      {{-1, 0, 0}, {{x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}, {x0, y0, z1}}},
      {{1, 0, 0}, {{x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}}},
  };
  const int uv0 = int(m->uvs.size());
  m->uvs.insert(m->uvs.end(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  for (const Face& f : faces) {
    const int base = int(m->positions.size());
    for (const auto& c : f.c) {
      m->positions.push_back({c[0], c[1], c[2]});
      m->normals.push_back({f.n[0], f.n[1], f.n[2]});
      m->skin.push_back(SKIN_BIND{});
    }
    Quad(m, base, base + 1, base + 2, base + 3, uv0);
  }
}

int MakeFloor() {
  int h;
  MODEL3* m = NewModel(&h, 150, 170, 150);
  m->positions = {{-12, 0, 12}, {12, 0, 12}, {12, 0, -12}, {-12, 0, -12}};
  m->normals.assign(4, {0, 1, 0});
  m->uvs = {{0, 0}, {6, 0}, {6, 6}, {0, 6}};
  m->skin.assign(4, SKIN_BIND{});
  Quad(m, 0, 1, 2, 3, 0);
  Finish(h);
  return h;
}

// The cube wears the sample's striped picture on every face.
int MakeCube() {
  int h;
  MODEL3* m = NewModel(&h, 255, 255, 255);
  Box(m, -1, 0, -1, 1, 2, 1);
  m->textures.resize(2);
  std::snprintf(m->textures[1].file, sizeof m->textures[1].file, "tex.jpg");
  m->materials[0].textureSlot = 1;
  m->materials[0].textureOn = 1;
  m->shadowType = 4;
  Finish(h);
  KX.Model3_TextureLoad(h, 1, "tex.jpg");
  return h;
}

// A square column four high on two bones: bone 1 at its foot, bone 2 at
// its middle. The middle ring is shared half and half, so the column bends
// smoothly when bone 2 turns.
int MakeColumn() {
  int h;
  MODEL3* m = NewModel(&h, 230, 150, 60);
  const float s = 0.5f;
  for (int ring = 0; ring < 3; ++ring) {
    const float y = 2.0f * float(ring);
    const float corners[4][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}};
    for (auto& c : corners) {
      m->positions.push_back({c[0], y, c[1]});
      m->normals.push_back({c[0] * 2, 0, c[1] * 2});
      m->skin.push_back(ring == 0 ? SKIN_BIND{1, 1, 1.0f, 1} : ring == 1 ? SKIN_BIND{1, 2, 0.5f, 1} : SKIN_BIND{2, 2, 1.0f, 1});
    }
  }
  m->uvs = {{0, 0}};
  // Sides: ring r corners k, k+1 to ring r+1; clockwise seen from outside.
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 4; ++k) {
      const int a = r * 4 + k, b = r * 4 + (k + 1) % 4;
      Quad(m, a + 4, b + 4, b, a);
    }
  Quad(m, 11, 10, 9, 8);   // top
  Quad(m, 0, 1, 2, 3);     // bottom
  m->boneCount = 3;
  m->bones[1].parent = 0;
  m->bones[2].parent = 1;
  m->bones[2].restTranslation[1] = 2.0f;
  std::snprintf(m->bones[1].name, sizeof m->bones[1].name, "foot");
  std::snprintf(m->bones[2].name, sizeof m->bones[2].name, "middle");
  MODEL3_MOTION bend;
  std::snprintf(bend.name, sizeof bend.name, "bend");
  bend.frameCount = 120;
  m->motions = {bend};
  m->TracksFit();
  // Bone 2 leans 40 degrees one way, then the other, about z.
  auto& track = m->bones[2].tracks[0];
  track.assign(2, BONE_KEY{});
  const float a = 40.0f * 3.14159265f / 180.0f;
  track[0].rotation[2] = std::sin(a / 2);
  track[0].rotation[3] = std::cos(a / 2);
  track[1].frame = 60;
  track[1].rotation[2] = -std::sin(a / 2);
  track[1].rotation[3] = std::cos(a / 2);
  m->animated = 1;
  m->shadowType = 3;
  m->shadowHeight = 0.02f;
  Finish(h);
  return h;
}

int MakePyramid() {
  int h;
  MODEL3* m = NewModel(&h, 90, 140, 240);
  m->positions = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, {0, 2, 0}};
  // Smooth normals, one per position: out and up at the foot, up at the tip.
  m->normals = {{-0.67f, 0.33f, -0.67f}, {0.67f, 0.33f, -0.67f}, {0.67f, 0.33f, 0.67f}, {-0.67f, 0.33f, 0.67f}, {0, 1, 0}};
  m->uvs = {{0, 0}};
  m->skin.assign(5, SKIN_BIND{});
  auto tri = [&](int a, int b, int c) {
    MODEL3_POLYGON p;
    p.cornerCount = 3;
    const int idx[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) p.corners[k].position = p.corners[k].normal = idx[k];
    m->polygons.push_back(p);
  };
  tri(4, 1, 0);
  tri(4, 2, 1);
  tri(4, 3, 2);
  tri(4, 0, 3);
  Quad(m, 0, 1, 2, 3);
  m->shadowType = 1;
  m->shadowSize = 0.3f;
  m->shadowHeight = 0.02f;
  Finish(h);
  return h;
}

int Place(int model, float x, float y, float z) {
  int i = KX.Chara_Create();
  CHARA_OBJECT* c = KX.Chara_Get(i);
  KX.Chara_ModelSet(c, model);
  KX.Chara_PosSet(c, x, y, z);
  return i;
}

// The next of the seven screen effects, with the amount the shade, mosaic
// and sway effects need to show.
void ScreenEffectSet(int type) {
  static const float op[KxEffect2D::ScreenEffectTypes] = {0, 0, 0, 0, 0.5f, 8.0f, 6.0f};
  KX.ScreenEffect.Type = type % KxEffect2D::ScreenEffectTypes;
  KX.ScreenEffect.Op[0] = op[KX.ScreenEffect.Type];
  App.effectSteps = 0;
}

void CameraTurn() {
  const float a = App.time * 0.004f + App.turn;
  KX.Camera_EyeSet(16.0f * std::sin(a), 9.0f, -16.0f * std::cos(a));
  KX.Camera_AtSet(0.0f, 1.0f, 0.0f);
  KX.Camera_Apply();
}

}  // namespace

void App_Init() {
  KX.BackColorSet(64, 64, 128);
  // The lamp above and in front of the scene; shadows fall away from it
  // (the stencil shadows follow the light direction).
  KX.LightPosition = D3DXVECTOR3(-12.0f, 18.0f, -12.0f);
  KX.Light_DirectionSet(1.0f, -1.5f, 1.0f);
  Place(MakeFloor(), 0, 0, 0);
  App.cube = Place(MakeCube(), -4, 0, 1);
  App.column = Place(MakeColumn(), 1, 0, -1);
  App.pyramid = Place(MakePyramid(), 5, 0, 3);
  // The shadow map looks from the lamp at the middle of the floor.
  KX.LightTargetSet(0.0f, 0.0f, 0.0f);
  ScreenEffectSet(0);
  CameraTurn();
  KX.ClockRestartRequest();
}

void App_Update() {
  App.time += 1.0f;
  KX.Chara_AnglesSet(KX.Chara_Get(App.cube), App.time * 0.8f, 0, 0);
  float turn = KX.Pad_Axis(0, PAD_LX);
  if (KX.Key_IsDown(VK_LEFT) || KX.Pad_IsDown(0, PAD_LEFT)) turn = -1.0f;
  if (KX.Key_IsDown(VK_RIGHT) || KX.Pad_IsDown(0, PAD_RIGHT)) turn = 1.0f;
  App.turn += turn * 0.03f;
  CameraTurn();
  if (KX.Key_Get('S') == 1 || KX.Pad_Get(0, PAD_A) == 1) KX.ShaderMode = !KX.ShaderMode;
  const bool next = KX.Key_Get('E') == 1 || KX.Pad_Get(0, PAD_B) == 1;
  if (KX.ShaderMode && (next || ++App.effectSteps >= 180)) ScreenEffectSet(KX.ScreenEffect.Type + 1);
}

void App_Draw() {
  KX.Text_Print(5, 5, "%dFPS", KX.FPS_Get());
  if (KX.ShaderMode)
    KX.Text_Print(5, 30, "shader mode (S: off, E: next effect): shadow map, screen effect %d %s", KX.ScreenEffect.Type,
                  KxEffect2D::ScreenEffectTechniques[KX.ScreenEffect.Type]);
  else
    KX.Text_Print(5, 30, "3D sample: textured cube (stencil shadow), bending column (planar), pyramid (blob); S: shader mode");
}

int main(int argc, char** argv) {
  // Stencil shadows need stencil bits in the depth buffer: ask before start.
  KX.StencilWanted = true;
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) {
    KX.MessageShow("初期化に失敗しました。");
    return -1;
  }
  App_Init();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--shader") == 0) KX.ShaderMode = true;
  KX.LibMainLoop();
  return 0;
}
