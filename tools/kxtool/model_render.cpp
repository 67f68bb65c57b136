// kxtool render for 3D models: the model placed at the origin as one object
// instance (a KXO object as itself) and drawn by the library's own frame loop,
// so the picture is what a game shows.
//
// Without --eye the camera frames the model's bounds from the front, a
// little above, wherever the model's geometry lies. The library draws an
// object only while its origin is on the screen, so a static model whose
// geometry lies away from its origin is moved onto it first (a game would
// place such a model where its origin shows). A model with motions plays
// motion M (--motion, default 0) from its start: --frame N shows its frame N.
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

struct ModelView {
  D3DXVECTOR3 eye{0, 0, -15}, at{0, 0, 0}, light{0, 0, 0};
  bool eyeGiven = false, atGiven = false, lightGiven = false, fit = false;
  bool shader = false;
  int effect = 0;
  int shadow = -1;
  int modeApplied = -1;             // the drawing path last given to the instance
  int instance = -1, model = -1;
  bool kxo = false;
};

// The model's bounds (its positions' when the record has none).
void ModelBounds(const MODEL3& m, D3DXVECTOR3& lo, D3DXVECTOR3& hi) {
  lo = D3DXVECTOR3(m.boundsMin[0], m.boundsMin[1], m.boundsMin[2]);
  hi = D3DXVECTOR3(m.boundsMax[0], m.boundsMax[1], m.boundsMax[2]);
  if (m.positions.empty() || (lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z && lo != hi)) return;
  lo = hi = D3DXVECTOR3(m.positions[0][0], m.positions[0][1], m.positions[0][2]);
  for (const Float3& p : m.positions) {
    lo = D3DXVECTOR3(std::min(lo.x, p[0]), std::min(lo.y, p[1]), std::min(lo.z, p[2]));
    hi = D3DXVECTOR3(std::max(hi.x, p[0]), std::max(hi.y, p[1]), std::max(hi.z, p[2]));
  }
}

// Whether any motion of the model moves a bone (most files carry one
// motion whose keys only hold the rest pose).
bool MovesBones(const MODEL3& m) {
  for (int b = 0; b < std::clamp(m.boneCount, 0, MODEL3_MAX_BONES); ++b)
    for (const auto& track : m.bones[size_t(b)].tracks)
      for (const BONE_KEY& k : track)
        if (track.size() > 1 || k.translation[0] != 0 || k.translation[1] != 0 || k.translation[2] != 0 ||
            k.rotation[0] != 0 || k.rotation[1] != 0 || k.rotation[2] != 0 || k.scale[0] != 1 || k.scale[1] != 1 ||
            k.scale[2] != 1)
          return true;
  return false;
}

// A static model whose geometry lies off its origin (more than its own
// radius away) is moved so that its bounds are centred on the origin: the
// library culls an object whose origin is off the screen. Models whose
// motions move bones keep their geometry (the bones turn about the
// origin); their framing takes in the origin instead.
void CentreOnOrigin(int handle, MODEL3& m) {
  D3DXVECTOR3 lo, hi;
  ModelBounds(m, lo, hi);
  const D3DXVECTOR3 centre = (lo + hi) * 0.5f, half = (hi - lo) * 0.5f;
  if (D3DXVec3Length(&centre) <= D3DXVec3Length(&half) || MovesBones(m)) return;
  for (Float3& p : m.positions)
    for (int k = 0; k < 3; ++k) p[k] -= centre[k];
  KX.Model3_Bounds(handle);
  KX.Model3_SubMeshBuild(&m);
}

// Eye and target that frame the model's bounds from the front (-z side),
// a little above.
void FitView(const MODEL3& m, ModelView& v) {
  if (m.positions.empty()) return;
  D3DXVECTOR3 lo, hi;
  ModelBounds(m, lo, hi);
  if (MovesBones(m)) {
    // The origin of a model that moves its bones stays where it is: keep
    // it in view.
    lo = D3DXVECTOR3(std::min(lo.x, 0.0f), std::min(lo.y, 0.0f), std::min(lo.z, 0.0f));
    hi = D3DXVECTOR3(std::max(hi.x, 0.0f), std::max(hi.y, 0.0f), std::max(hi.z, 0.0f));
  }
  const D3DXVECTOR3 centre = (lo + hi) * 0.5f;
  const D3DXVECTOR3 half = (hi - lo) * 0.5f;
  const float radius = std::max(D3DXVec3Length(&half), 1e-3f);
  // The library's field of view is 45 degrees: 2.8 radii keep the whole
  // sphere on screen with a margin.
  if (!v.atGiven) v.at = centre;
  if (!v.eyeGiven) v.eye = centre + D3DXVECTOR3(0, radius * 0.35f, -radius * 2.8f);
}

// The eye turned about the target by the viewer's orbit (kxtool view):
// yaw about the vertical, pitch towards it, the distance scaled by zoom and
// both points moved across the view by the pan.
void Orbit(const kxtool::Scene::Orbit& o, D3DXVECTOR3& eye, D3DXVECTOR3& at) {
  if (o.IsHome()) return;
  D3DXVECTOR3 back = eye - at;
  const float distance = D3DXVec3Length(&back);
  if (distance <= 0.0f) return;
  const float yaw = std::atan2(back.x, -back.z) + D3DXToRadian(o.yaw);
  const float flat = std::sqrt(back.x * back.x + back.z * back.z);
  const float pitch = std::clamp(std::atan2(back.y, flat) + D3DXToRadian(o.pitch), -1.55f, 1.55f);
  const float d = distance * std::max(o.zoom, 1e-3f);
  back = D3DXVECTOR3(std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)) * d;
  const D3DXVECTOR3 right(std::cos(yaw), 0, std::sin(yaw));
  D3DXVECTOR3 up, forward = -back;
  D3DXVec3Cross(&up, &forward, &right);
  D3DXVec3Normalize(&up, &up);
  at += (right * o.panX + up * o.panY) * distance;
  eye = at + back;
}

void ApplyView(const ModelView& view, const kxtool::Scene& scene) {
  ModelView v = view;
  Orbit(scene.orbit, v.eye, v.at);
  KX.Camera_EyeSet(v.eye.x, v.eye.y, v.eye.z);
  KX.Camera_AtSet(v.at.x, v.at.y, v.at.z);
  D3DXVECTOR3 light = v.lightGiven || v.shader ? v.light : v.eye, target = v.at;
  Orbit(scene.light, light, target);
  KX.LightPosition = light;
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
  scene.mode = kxtool::IntOption(args, "--mode", -1);
  view.shadow = kxtool::IntOption(args, "--shadow", -1);
  view.fit = kxtool::HasFlag(args, "--fit");
  view.shader = kxtool::HasFlag(args, "--shader");
  view.effect = kxtool::IntOption(args, "--effect", 0);
  if (!kxtool::Option(args, "--effect").empty() && !view.shader) return fail("--effect needs --shader");
  if (view.effect < 0 || view.effect >= KxEffect2D::ScreenEffectTypes) return fail("--effect takes a screen effect 0-6");
  if (scene.mode != -1 && (scene.mode < 0 || scene.mode > 9)) return fail("--mode takes a drawing path 0-9");
  if (view.eye == view.at) return fail("--eye and --at must differ");
  view.kxo = kxtool::Extension(scene.file) == "kxo";
  if (view.kxo && view.shader) return fail("--shader draws models (shader mode leaves KXO objects out)");

  scene.load = [&] {
    if (view.kxo) {
      if (!kxtool::Readable(scene.file) || !KX.KXO_Load(0, scene.file.c_str())) return false;
      if (KXO_OBJECT* o = KX.KXO_Get(0)) o->motion = scene.motion;
      ApplyView(view, scene);
      return true;
    }
    if (!kxtool::Readable(scene.file)) return false;
    view.model = KX.Model3_LoadWait(scene.file.c_str());
    MODEL3* m = KX.Model3_Get(view.model);
    if (view.model < 0 || !m || !KX.Model3_IsLoaded(view.model)) return false;
    // The readers leave a file they refused as an empty model (with their
    // message shown): nothing to draw is no picture, not a picture of nothing.
    if (m->polygons.empty()) {
      std::fprintf(stderr, "kxtool render: %s: no model could be read from this file\n", scene.file.c_str());
      return false;
    }
    if (scene.motion > 0 && scene.motion >= m->motionCount()) {
      std::fprintf(stderr, "kxtool render: %s has %d motions; there is no motion %d\n", scene.file.c_str(),
                   m->motionCount(), scene.motion);
      return false;
    }
    if (!view.eyeGiven && !view.atGiven) CentreOnOrigin(view.model, *m);
    view.instance = KX.Chara_Create();
    CHARA_OBJECT* c = KX.Chara_Get(view.instance);
    KX.Chara_ModelSet(c, view.model);
    if (view.shadow >= 0) m->shadowType = view.shadow;
    if (view.fit || !view.eyeGiven) FitView(*m, view);
    if (view.shader) {
      AddFloor(*m);
      if (!view.lightGiven) view.light = ShaderLight(*m, view.at);
      KX.ShaderMode = true;
      KX.ScreenEffect.Type = view.effect;
      // Shade, mosaic and sway need an amount to show.
      const float op[7] = {0, 0, 0, 0, 0.5f, 8.0f, 8.0f};
      KX.ScreenEffect.Op[0] = op[view.effect];
    }
    ApplyView(view, scene);
    return true;
  };
  scene.update = [&] {
    // A game marks a model with motions animated and sets the motion once
    // the model is ready (the first update); the motion starts there, so
    // that the update's own step shows its frame 0.
    MODEL3* m = KX.Model3_Get(view.model);
    CHARA_OBJECT* c = KX.Chara_Get(view.instance);
    if (c && m && KX.Model3_IsReady(m) && scene.motion < m->motionCount() &&
        (!m->animated || c->motion != scene.motion)) {
      m->animated = 1;
      KX.Chara_MotionSet(c, scene.motion);
      c->frame = -1;
      c->frameClock = 0;
    }
    if (c && scene.mode >= 0 && view.modeApplied != scene.mode) KX.Chara_RenderModeSet(c, view.modeApplied = scene.mode);
    // The camera is the game's to set every step (a device reset would drop it).
    ApplyView(view, scene);
  };
  // Stencil shadows need stencil bits, which the device gets only at start.
  if (view.shadow == 4) KX.StencilWanted = true;
  return kxtool::RunScene(scene);
}

const kxtool::Registration renderModels{"render", {"kxp", "x", "mqo", "lwo", "dxf", "rok", "mx", "kxo"}, &RenderModel};

}  // namespace
