// kxtool render for 3D models: the model placed at the origin as one object
// instance (a KXO object as itself) and drawn by the library's own frame loop,
// so the picture is what a game shows.
//
//   kxtool render MODEL OUT.png [--frame N] [--motion M] [--eye X,Y,Z]
//       [--at X,Y,Z] [--light X,Y,Z] [--mode PATH] [--shadow TYPE] [--fit]
//       [--size WxH] [--seed S] [--background R,G,B] [--shader [--effect TYPE]]
//
// --shader draws the frame in shader mode: the model on a floor of its own,
// lit from above and to the side (unless --light is given) so that its
// shadow-map shadow falls on the floor, and the scene put on the screen
// through screen effect TYPE (0-6, default 0).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kx.h"
#include "kxtool.h"
#include "scene.h"

using namespace KX_Lib;

namespace {

const char* const kUsage =
    "kxtool render MODEL OUT.png [--frame N] [--motion M] [--eye X,Y,Z] [--at X,Y,Z] [--light X,Y,Z] "
    "[--mode PATH] [--shadow TYPE] [--fit] [--size WxH] [--seed S] [--background R,G,B] [--shader [--effect TYPE]]";

bool ParseVector(const std::string& text, D3DXVECTOR3& v) {
  float x = 0, y = 0, z = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%f,%f,%f%c", &x, &y, &z, &tail) != 3) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  v = D3DXVECTOR3(x, y, z);
  return true;
}

bool HasFlag(const std::vector<std::string>& args, const char* name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

struct ModelView {
  D3DXVECTOR3 eye{0, 0, -15}, at{0, 0, 0}, light{0, 0, 0};
  bool eyeGiven = false, atGiven = false, lightGiven = false, fit = false;
  bool shader = false;
  int effect = 0;
  int motion = 0, mode = -1, shadow = -1;
  int instance = -1, model = -1;
  bool kxo = false;
};

// Eye and target that frame the model's bounds from the front (-z side).
void FitView(const MODEL3& m, ModelView& v) {
  D3DXVECTOR3 lo(m.boundsMin[0], m.boundsMin[1], m.boundsMin[2]), hi(m.boundsMax[0], m.boundsMax[1], m.boundsMax[2]);
  if (m.positions.empty()) return;
  if (lo == hi) {
    lo = hi = D3DXVECTOR3(m.positions[0][0], m.positions[0][1], m.positions[0][2]);
    for (const Float3& p : m.positions) {
      lo = D3DXVECTOR3(std::min(lo.x, p[0]), std::min(lo.y, p[1]), std::min(lo.z, p[2]));
      hi = D3DXVECTOR3(std::max(hi.x, p[0]), std::max(hi.y, p[1]), std::max(hi.z, p[2]));
    }
  }
  const D3DXVECTOR3 centre = (lo + hi) * 0.5f;
  const D3DXVECTOR3 half = (hi - lo) * 0.5f;
  const float radius = std::max(D3DXVec3Length(&half), 1e-3f);
  // The library's field of view is 45 degrees: 2.8 radii keep the whole
  // sphere on screen with a margin.
  if (!v.atGiven) v.at = centre;
  if (!v.eyeGiven) v.eye = centre + D3DXVECTOR3(0, radius * 0.35f, -radius * 2.8f);
}

void ApplyView(const ModelView& v) {
  KX.Camera_EyeSet(v.eye.x, v.eye.y, v.eye.z);
  KX.Camera_AtSet(v.at.x, v.at.y, v.at.z);
  KX.LightPosition = v.lightGiven || v.shader ? v.light : v.eye;
  // The shadow map looks from the light at its target.
  if (v.shader) KX.LightTargetSet(v.at.x, v.at.y, v.at.z);
  D3DXVECTOR3 dir = v.at - KX.LightPosition;
  if (D3DXVec3Length(&dir) > 0.0f) {
    D3DXVec3Normalize(&dir, &dir);
    KX.Light_DirectionSet(dir.x, dir.y, dir.z, 1.0f);
  }
}

// The floor of a shader-mode render: a grey square under the model's
// bounds, four times as wide, for its shadow to fall on.
void AddFloor(const MODEL3& model) {
  const float radius = std::max({model.boundsMax[0] - model.boundsMin[0], model.boundsMax[2] - model.boundsMin[2],
                                 model.boundsMax[1] - model.boundsMin[1], 1e-3f});
  const float cx = (model.boundsMin[0] + model.boundsMax[0]) * 0.5f;
  const float cz = (model.boundsMin[2] + model.boundsMax[2]) * 0.5f;
  const float y = model.boundsMin[1], s = radius * 2.0f;
  const int h = KX.Model3_Create();
  MODEL3* m = KX.Model3_Get(h);
  MODEL3_MATERIAL mat;
  mat.diffuse[0] = mat.diffuse[1] = mat.diffuse[2] = 200;
  m->materials = {mat};
  m->positions = {{cx - s, y, cz + s}, {cx + s, y, cz + s}, {cx + s, y, cz - s}, {cx - s, y, cz - s}};
  m->normals.assign(4, {0, 1, 0});
  m->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  m->skin.assign(4, SKIN_BIND{});
  MODEL3_POLYGON p;
  p.cornerCount = 4;
  for (int k = 0; k < 4; ++k) p.corners[k].position = p.corners[k].normal = p.corners[k].uv = k;
  m->polygons = {p};
  KX.Model3_Bounds(h);
  KX.Model3_SubMeshBuild(m);
  if (MODEL3_TEXSET* ts = KX.Model3_TexSet(h)) ts->ready[0] = ts->ready[1] = 1;
  m->loaded = 1;
  KX.Chara_ModelSet(KX.Chara_Get(KX.Chara_Create()), h);
}

// A light above the model, to its left and in front, far enough that the
// whole model casts.
D3DXVECTOR3 ShaderLight(const MODEL3& m, const D3DXVECTOR3& at) {
  const float radius = std::max({m.boundsMax[0] - m.boundsMin[0], m.boundsMax[1] - m.boundsMin[1],
                                 m.boundsMax[2] - m.boundsMin[2], 1e-3f});
  return at + D3DXVECTOR3(-0.8f, 2.0f, -0.6f) * (radius * 2.0f);
}

int RenderModel(const std::vector<std::string>& args) {
  kxtool::Scene scene;
  if (int status = kxtool::SceneParse(args, scene, kUsage)) return status;
  ModelView view;
  auto fail = [](const char* why) {
    std::fprintf(stderr, "kxtool: %s\nusage: %s\n", why, kUsage);
    return 2;
  };
  if (std::string s = kxtool::Option(args, "--eye"); !s.empty()) {
    if (!ParseVector(s, view.eye)) return fail("--eye takes X,Y,Z");
    view.eyeGiven = true;
  }
  if (std::string s = kxtool::Option(args, "--at"); !s.empty()) {
    if (!ParseVector(s, view.at)) return fail("--at takes X,Y,Z");
    view.atGiven = true;
  }
  if (std::string s = kxtool::Option(args, "--light"); !s.empty()) {
    if (!ParseVector(s, view.light)) return fail("--light takes X,Y,Z");
    view.lightGiven = true;
  }
  view.motion = kxtool::IntOption(args, "--motion", 0);
  view.mode = kxtool::IntOption(args, "--mode", -1);
  view.shadow = kxtool::IntOption(args, "--shadow", -1);
  view.fit = HasFlag(args, "--fit");
  view.shader = HasFlag(args, "--shader");
  view.effect = kxtool::IntOption(args, "--effect", 0);
  if (!kxtool::Option(args, "--effect").empty() && !view.shader) return fail("--effect needs --shader");
  if (view.effect < 0 || view.effect >= KxEffect2D::ScreenEffectTypes) return fail("--effect takes a screen effect 0-6");
  if (view.motion < 0) return fail("--motion takes a motion number from 0");
  if (view.mode != -1 && (view.mode < 0 || view.mode > 9)) return fail("--mode takes a drawing path 0-9");
  if (view.eye == view.at) return fail("--eye and --at must differ");
  view.kxo = kxtool::Extension(scene.file) == "kxo";
  if (view.kxo && view.shader) return fail("--shader draws models (shader mode leaves KXO objects out)");

  scene.load = [&] {
    if (view.kxo) {
      if (!KX.KXO_Load(0, scene.file.c_str())) return false;
      if (KXO_OBJECT* o = KX.KXO_Get(0)) o->motion = view.motion;
      ApplyView(view);
      return true;
    }
    view.model = KX.Model3_LoadWait(scene.file.c_str());
    MODEL3* m = KX.Model3_Get(view.model);
    if (view.model < 0 || !m || !KX.Model3_IsLoaded(view.model)) return false;
    view.instance = KX.Chara_Create();
    CHARA_OBJECT* c = KX.Chara_Get(view.instance);
    KX.Chara_ModelSet(c, view.model);
    // A model with bones and motions is posed as a game poses it: marked
    // animated (files do not say so), or --motion and --frame would show
    // only its rest pose.
    if (m->boneCount > 1 && !m->motions.empty()) m->animated = 1;
    if (view.motion > 0) KX.Chara_MotionSet(c, view.motion);
    if (view.mode >= 0) KX.Chara_RenderModeSet(c, view.mode);
    if (view.shadow >= 0) m->shadowType = view.shadow;
    if (view.fit) FitView(*m, view);
    if (view.shader) {
      AddFloor(*m);
      if (!view.lightGiven) view.light = ShaderLight(*m, view.at);
      KX.ShaderMode = true;
      KX.ScreenEffect.Type = view.effect;
      // Shade, mosaic and sway need an amount to show.
      const float op[7] = {0, 0, 0, 0, 0.5f, 8.0f, 8.0f};
      KX.ScreenEffect.Op[0] = op[view.effect];
    }
    ApplyView(view);
    return true;
  };
  // The camera is the game's to set every step (a device reset would drop it).
  scene.update = [&] { ApplyView(view); };
  // Stencil shadows need stencil bits, which the device gets only at start.
  if (view.shadow == 4) KX.StencilWanted = true;
  return kxtool::RunScene(scene);
}

const kxtool::Registration renderModels{"render", {"kxp", "x", "mqo", "lwo", "dxf", "rok", "mx", "kxo"}, &RenderModel};

}  // namespace
