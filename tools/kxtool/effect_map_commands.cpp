// kxtool over KXE effects (.kxe), Map3 scenes (.map3) and MapData lists
// (.mapdata): info, convert and render, all through the library's own
// loaders, savers and frame loop.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "kxtool.h"
#include "scene.h"

using namespace KX_Lib;

namespace {

namespace fs = std::filesystem;

using kxtool::Json;

// "%g" gives the short form: 1.5f prints "1.5" and 1e8f prints "1e+08".
std::string Num(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", double(v));
  return b;
}

// Prints n floats from v as a JSON list. Three suits positions, and six are used for Map3 bounds.
std::string Vec(const float* v, int n = 3) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + Num(v[i]);
  return s + "]";
}

using kxtool::JsonList;

int LoadKxe(const std::string& file) {
  fs::path p(kxtool::AbsolutePath(file));
  return KX.Effect_Load(p.parent_path().string().c_str(), p.filename().string().c_str());
}

const char* LayerType(int type) {
  // Layer types 0 to 4 index this table; any other value prints "unknown".
  static const char* names[] = {"image", "emitter", "obj2", "object", "model"};
  return type >= 0 && type <= 4 ? names[type] : "unknown";
}

// ---------------------------------------------------------------- info

int InfoKxe(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  if (!kxtool::Readable(args[0])) return 1;
  // A failed load gives a handle Effect_Get does not know, so e is null and the command fails.
  const KXE_EFFECT* e = KX.Effect_Get(LoadKxe(args[0]));
  if (!e) return 1;
  // An asset counts as loaded when the library gave it a handle of 0 or more.
  auto assets = [](const std::vector<KXE_ASSET>& list) {
    return JsonList(list.size(), [&](size_t i) {
      return "{\"name\": " + Json(list[i].name) + ", \"file\": " + Json(list[i].file) +
             ", \"loaded\": " + (list[i].handle >= 0 ? "true" : "false") + "}";
    });
  };
  std::printf("{\"format\": \"KXE\", \"version\": %d, \"length\": %d,\n", e->version, e->length);
  std::printf(" \"images\": %s,\n", assets(e->images).c_str());
  std::printf(" \"models\": %s,\n", assets(e->models).c_str());
  std::printf(" \"layers\": %s}\n", JsonList(e->layers.size(), [&](size_t i) {
                const KXE_LAYER& l = e->layers[i];
                // keyCount is clamped to 0..16: a negative count prints no keys, and 20 prints the
                // first 16.
                std::string keys = JsonList(size_t(std::clamp(l.keyCount, 0, 16)), [&](size_t k) {
                  const KXE_KEY& key = l.keys[k];
                  std::string s = "{\"frame\": " + std::to_string(key.frame) +
                                  ", \"visible\": " + std::to_string(key.visible) +
                                  ", \"position\": " + Vec(key.position) + ", \"image\": " + std::to_string(key.image);
                  // interval and count are shown only for emitter layers.
                  if (l.type == KXE_LAYER_EMITTER)
                    s += ", \"interval\": " + std::to_string(key.interval) + ", \"count\": " + std::to_string(key.count);
                  return s + "}";
                });
                // The leading newline puts each layer on its own line of output.
                return "\n  {\"name\": " + Json(l.name) + ", \"type\": \"" + LayerType(l.type) +
                       "\", \"origin\": " + Vec(l.origin) + ", \"keys\": " + keys + "}";
              }).c_str());
  return 0;
}

std::string Map3Json(const MAP3& m) {
  std::string s = "{\"format\": \"Map3\", \"version\": " + std::to_string(m.version) + ", \"bounds\": " +
                  Vec(m.bounds, 6) + ",\n \"sixFloatRecords\": " + std::to_string(m.sixCount) +
                  ", \"fiveFloatRecords\": " + std::to_string(m.fiveCount) + ", \"mapModel\": " +
                  Json(m.mapModelName) + ", \"extraModel\": " + Json(m.extraFlags[0] == 1 ? m.extraNames[0] : "") +
                  ",\n \"models\": " + JsonList(m.models.size(), [&](size_t i) {
                    const MAP3_MODEL& e = m.models[i];
                    return "{\"folder\": " + Json(e.folder) + ", \"file\": " + Json(e.file) +
                           ", \"loaded\": " + (e.handle >= 0 ? "true" : "false") + "}";
                  }) +
                  ",\n \"placements\": " + JsonList(m.placements.size(), [&](size_t i) {
                    const MAP3_PLACEMENT& p = m.placements[i];
                    return "{\"model\": " + std::to_string(p.model) + ", \"shown\": " + std::to_string(p.shown) +
                           ", \"position\": " + Vec(p.position) + "}";
                  }) +
                  ",\n \"effects\": " + JsonList(m.effects.size(), [&](size_t i) {
                    const MAP3_EFFECT& e = m.effects[i];
                    return "{\"folder\": " + Json(e.folder) + ", \"file\": " + Json(e.file) + ", \"position\": " +
                           Vec(e.position) + ", \"loaded\": " + (e.instance >= 0 ? "true" : "false") + "}";
                  }) +
                  ",\n \"named\": " + JsonList(m.named.size(), [&](size_t i) { return Json(m.named[i].name); }) + "}";
  return s;
}

// A game keeps its current folder at its data folder: here, the file's own.
void EnterFolderOf(const std::string& path) {
  std::string folder = fs::path(path).parent_path().string();
  // Both the library's DataFolder and the process's current directory point at the file's folder.
  KX.DataFolder = folder;
  KX.Dir_Set(folder.c_str());
}

int InfoMap3(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  std::string path = kxtool::AbsolutePath(args[0]);
  if (!kxtool::Readable(path)) return 1;
  EnterFolderOf(path);
  // Map3_Load's handle goes straight to Map3_Get, which gives null on a failed load.
  const MAP3* m = KX.Map3_Get(KX.Map3_Load(path.c_str()));
  if (!m) return 1;
  std::printf("%s\n", Map3Json(*m).c_str());
  return 0;
}

int InfoMapData(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  std::string path = kxtool::AbsolutePath(args[0]);
  if (!kxtool::Readable(path)) return 1;
  EnterFolderOf(path);
  const MAPDATA* d = KX.MapData_Get(KX.MapData_Load(path.c_str()));
  if (!d) return 1;
  std::printf("{\"format\": \"MapData\", \"version\": %d, \"entries\": %s}\n", d->version,
              JsonList(d->entries.size(), [&](size_t i) {
                const MAPDATA_ENTRY& e = d->entries[i];
                return "\n  {\"folder\": " + Json(e.folder) + ", \"file\": " + Json(e.file) + ", \"offset\": " +
                       Vec(e.offset) + ", \"loaded\": " + (e.map >= 0 ? "true" : "false") + "}";
              }).c_str());
  return 0;
}

// ---------------------------------------------------------------- convert

using kxtool::Convert;

int ConvertKxe(const std::vector<std::string>& args) {
  int h = -1;
  return Convert(
      args,
      [&](const std::string& in) {
        // Loading is not enough: kxtool::LossesAllowed must also accept what KX.EffectReadDropped
        // reports for args[0], or the conversion stops before saving.
        return (h = LoadKxe(in)) >= 0 && kxtool::LossesAllowed(args, args[0], KX.EffectReadDropped);
      },
      [&](const std::string& out) {
        // Effect_Save, like Effect_Load, takes the folder and the file name apart.
        fs::path p(out);
        return KX.Effect_Save(KX.Effect_Get(h), p.parent_path().string().c_str(), p.filename().string().c_str());
      });
}

int ConvertMapData(const std::vector<std::string>& args) {
  int h = -1;
  return Convert(
      args,
      [&](const std::string& in) {
        // The folder is entered before loading, so the entries' relative paths resolve from the
        // mapdata file's folder.
        EnterFolderOf(in);
        return (h = KX.MapData_Load(in.c_str())) >= 0;
      },
      [&](const std::string& out) { return KX.MapData_Save(KX.MapData_Get(h), out.c_str()); });
}

// ---------------------------------------------------------------- render

const char* kRenderKxeUsage = "kxtool render FILE.kxe OUT.png [--frame N] [--x X --y Y] [--seed S] [--background R,G,B] [--size WxH]";
const char* kRenderMapUsage =
    "kxtool render FILE.map3|FILE.mapdata OUT.png [--frame N] [--eye X,Y,Z] [--at X,Y,Z] [--light X,Y,Z] [--seed S] "
    "[--background R,G,B] [--size WxH]";

int RenderKxe(const std::vector<std::string>& args) {
  kxtool::Scene scene;
  if (int status = kxtool::SceneParse(args, scene, kRenderKxeUsage)) return status;
  if (!kxtool::Readable(scene.file)) return 1;
  // The position is parsed once, before the frame loop, and defaults to 0,0.
  const float x = float(kxtool::IntOption(args, "--x", 0)), y = float(kxtool::IntOption(args, "--y", 0));
  // fx is set by scene.load, and scene.rewind reads it, so the effect must be loaded before any
  // rewind.
  int fx = -1;
  // Each rewind starts the effect again in a new instance: one that has
  // ended is gone from the library's table.
  scene.rewind = [&] {
    // Clearing every instance first leaves exactly one playing after each rewind.
    KX.Effect_InstanceDeleteAll();
    int h = KX.Effect_InstanceCreate(fx, 0);
    KX.Effect_InstancePosSet(h, x, y, 0);
    KX.Effect_InstanceFrameSet(h, -1);
  };
  scene.load = [&] { return (fx = LoadKxe(scene.file)) >= 0; };
  return kxtool::RunScene(scene);
}

bool ParseVector(const std::vector<std::string>& args, const char* name, D3DXVECTOR3& v) {
  std::string s = kxtool::Option(args, name);
  // An option left out keeps the caller's default in v.
  if (s.empty()) return true;
  char tail = 0;
  // Only a count of exactly 3 passes: "1,2,3" is accepted, "1,2,3x" fills tail and counts 4, and
  // "1,2" counts 2, so both are rejected.
  if (std::sscanf(s.c_str(), "%f,%f,%f%c", &v.x, &v.y, &v.z, &tail) == 3) return true;
  std::fprintf(stderr, "kxtool: %s takes X,Y,Z\nusage: %s\n", name, kRenderMapUsage);
  return false;
}

int RenderMap(const std::vector<std::string>& args, bool mapData) {
  kxtool::Scene scene;
  if (int status = kxtool::SceneParse(args, scene, kRenderMapUsage)) return status;
  // By default the camera sits at z = -15 and looks at the origin.
  D3DXVECTOR3 eye(0, 0, -15), at(0, 0, 0), light(0, 0, 0);
  // Bad vectors return 2, like other usage errors; an unreadable file returns 1.
  if (!ParseVector(args, "--eye", eye) || !ParseVector(args, "--at", at)) return 2;
  // Set after --eye is parsed, so moving the eye moves the default light with it.
  light = eye;   // the light sits at the eye unless given
  if (!ParseVector(args, "--light", light)) return 2;
  if (!kxtool::Readable(scene.file)) return 1;
  scene.load = [&] {
    // Camera and light are set inside load, after the library has started and before the map is
    // read.
    KX.Camera_EyeSet(eye.x, eye.y, eye.z);
    KX.Camera_AtSet(at.x, at.y, at.z);
    KX.LightPosition = light;
    // mapData picks the loader; either one succeeds on a handle of 0 or more.
    return mapData ? KX.MapData_Load(scene.file.c_str()) >= 0 : KX.Map3_Load(scene.file.c_str()) >= 0;
  };
  return kxtool::RunScene(scene);
}

// Both formats share RenderMap and differ only in which loader it calls.
int RenderMap3(const std::vector<std::string>& args) { return RenderMap(args, false); }
int RenderMapData(const std::vector<std::string>& args) { return RenderMap(args, true); }

// These bind the info, convert and render verbs to the extensions above. Map3 has no convert entry
// here.
const kxtool::Registration infoKxe{"info", {"kxe"}, &InfoKxe};
const kxtool::Registration infoMap3{"info", {"map3"}, &InfoMap3};
const kxtool::Registration infoMapData{"info", {"mapdata"}, &InfoMapData};
const kxtool::Registration convertKxe{"convert", {"kxe"}, &ConvertKxe};
const kxtool::Registration convertMapData{"convert", {"mapdata"}, &ConvertMapData};
const kxtool::Registration renderKxe{"render", {"kxe"}, &RenderKxe};
const kxtool::Registration renderMap3{"render", {"map3"}, &RenderMap3};
const kxtool::Registration renderMapData{"render", {"mapdata"}, &RenderMapData};

}  // namespace
