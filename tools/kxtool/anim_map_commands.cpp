// kxtool over Obj2 objects (.kxa), MAP2 tile maps (.map2) and KXL layouts
// (.kxl): info, convert and render. Everything goes through the library's
// own loaders and savers, so the tool shows what a game would get.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "kxtool.h"
#include "scene.h"

using namespace KX_Lib;

namespace {

namespace fs = std::filesystem;

// The version a MAP2 file holds, as the library's reader reads it: the map
// keeps its own for a version between the known ones, which reads nothing.
int32_t Map2FileVersion(const std::string& path) {
  // A fresh MAP2_DATA serves only as the reader's output and is thrown away; the version comes
  // from the value MAP2_Read returns, and a file that cannot be read reports 0.
  std::vector<uint8_t> b;
  auto scratch = std::make_unique<MAP2_DATA>();
  return File_ReadAll(path, b) ? MAP2_Read(b.data(), b.size(), *scratch).version : 0;
}

using kxtool::Json;
using kxtool::JsonList;

// ---------------------------------------------------------------- loading

int LoadKxa(const std::string& file) {
  std::string path = kxtool::AbsolutePath(file);
  fs::path p(path);
  // Obj2_Load takes the folder and the file name apart, so the absolute path is split. The handle
  // it returns is negative on failure, which callers test.
  return KX.Obj2_Load(p.parent_path().string().c_str(), p.filename().string().c_str());
}

bool LoadMap2(const std::string& file) {
  std::string path = kxtool::AbsolutePath(file);
  // Tile names are relative to the current directory, which a game keeps at
  // its data folder: here, the map's own folder.
  KX.Dir_Set(fs::path(path).parent_path().string().c_str());
  // The map data is created only when none exists yet, so a later load reuses the same global map.
  if (!KX.Map2Data) KX.Map2_Create();
  return KX.Map2_Load(path.c_str());
}

int LoadKxl(const std::string& file) {
  std::string path = kxtool::AbsolutePath(file);
  // Same reason as in LoadMap2: names inside the layout resolve against the current directory, set
  // here to the layout's folder.
  KX.Dir_Set(fs::path(path).parent_path().string().c_str());
  return KX.KXL_LoadNew(path.c_str());
}

// ---------------------------------------------------------------- info

int InfoKxa(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  if (!kxtool::Readable(args[0])) return 1;
  int h = LoadKxa(args[0]);
  OBJ2_OBJECT* o = KX.Obj2_Get(h);
  // Both are tested, since a bad handle can also give a null object.
  if (h < 0 || !o) return 1;
  std::printf("{\"format\": \"KXA\", \"version\": %d, \"images\": %d, \"parts\": %d, \"motions\": %d,\n", o->version,
              o->imageCount, o->partCount, int(o->motions.size()));
  std::printf(" \"imageNames\": %s,\n", JsonList(o->imageCount, [&](int i) { return Json(o->imageNames[i]); }).c_str());
  std::printf(" \"pivots\": %s,\n", JsonList(o->imageCount, [&](int i) {
                return "[" + std::to_string(o->pivotX[i]) + ", " + std::to_string(o->pivotY[i]) + "]";
              }).c_str());
  std::printf(" \"partNames\": %s,\n", JsonList(o->partCount, [&](int i) { return Json(o->partNames[i]); }).c_str());
  std::printf(" \"parents\": %s,\n", JsonList(o->partCount, [&](int i) { return std::to_string(o->parent[i]); }).c_str());
  std::printf(" \"motionList\": %s}\n", JsonList(int(o->motions.size()), [&](int m) {
                const OBJ2_MOTION& mo = o->motions[size_t(m)];
                std::string keys = "[";
                // Part 0 is left out, so three parts give two counts, "[a, b]", for parts 1 and 2.
                // A motion at or beyond OBJ2_TRACK_MAX has no track slot and prints "[]".
                for (int p = 1; p < o->partCount && m < OBJ2_TRACK_MAX; ++p)
                  keys += (p > 1 ? ", " : "") + std::to_string(o->parts[size_t(p)].tracks[size_t(m)].Count());
                return "{\"name\": " + Json(mo.name) + ", \"frames\": " + std::to_string(mo.frameCount) +
                       ", \"keysPerPart\": " + keys + "]}";
              }).c_str());
  return 0;
}

int InfoMap2(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  if (!kxtool::Readable(args[0]) || !LoadMap2(args[0])) return 1;
  const MAP2_DATA& m = *KX.Map2Data;
  // The version is read from the file a second time, not taken from the loaded map; see
  // Map2FileVersion.
  std::printf("{\"format\": \"MAP2\", \"version\": %d, \"images\": %d, \"width\": %d, \"height\": %d,\n",
              Map2FileVersion(kxtool::AbsolutePath(args[0])), m.imageCount, m.width, m.height);
  std::printf(" \"imageNames\": %s,\n", JsonList(m.imageCount, [&](int i) { return Json(m.imageNames[i]); }).c_str());
  std::printf(" \"attributes\": %s}\n",
              JsonList(m.imageCount, [&](int i) { return std::to_string(m.attributes[i]); }).c_str());
  return 0;
}

int InfoKxl(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  if (!kxtool::Readable(args[0])) return 1;
  int h = LoadKxl(args[0]);
  KXL_LAYOUT* l = KX.KXL_Get(h);
  if (h < 0 || !l) return 1;
  std::printf("{\"format\": \"KXL\", \"version\": %d, \"items\": %d, \"images\": %d,\n", l->version,
              int(l->items.size()), int(l->images.size()));
  std::printf(" \"imageNames\": %s}\n",
              JsonList(int(l->images.size()), [&](int i) { return Json(l->images[size_t(i)].name); }).c_str());
  return 0;
}

// ---------------------------------------------------------------- convert

using kxtool::Convert;

int ConvertKxa(const std::vector<std::string>& args) {
  // h starts at -1. The load lambda sets it, and the save lambda reads it through the same
  // reference.
  int h = -1;
  return Convert(
      args, [&](const std::string& in) { return (h = LoadKxa(in)) >= 0; },
      [&](const std::string& out) { return KX.Obj2_Save(KX.Obj2_Get(h), out.c_str()); });
}

// MAP2 has one global map, KX.Map2Data, so no handle passes between load and save.
int ConvertMap2(const std::vector<std::string>& args) {
  return Convert(
      args, [](const std::string& in) { return LoadMap2(in); },
      [](const std::string& out) { return KX.Map2_Save(out.c_str()); });
}

int ConvertKxl(const std::vector<std::string>& args) {
  int h = -1;
  return Convert(
      args, [&](const std::string& in) { return (h = LoadKxl(in)) >= 0; },
      [&](const std::string& out) { return KX.KXL_Save(KX.KXL_Get(h), out.c_str()); });
}

// ---------------------------------------------------------------- render

// Renders through the real frame loop (kxtool::RunScene): `load` reads the
// file once the library has started, `draw` is the game's App_Draw.
int Render(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& load,
           const std::function<void()>& draw) {
  static const char* usage =
      "kxtool render FILE OUT.png [--frame N] [--motion M] [--x X] [--y Y] [--size WxH] [--background R,G,B]";
  kxtool::Scene scene;
  // A nonzero status from SceneParse (a bad option, or usage shown) is returned as it is.
  if (int status = kxtool::SceneParse(args, scene, usage)) return status;
  if (!kxtool::Readable(scene.file)) return 1;
  // The wrapper hands the parsed scene.file to the format's own loader.
  scene.load = [&] { return load(scene.file); };
  scene.draw = draw;
  return kxtool::RunScene(scene);
}

int RenderKxa(const std::vector<std::string>& args) {
  int h = -1;
  return Render(
      args,
      [&](const std::string& in) {
        h = LoadKxa(in);
        OBJ2_OBJECT* o = KX.Obj2_Get(h);
        if (h < 0 || !o) return false;
        // Without --motion the object shows motion 0.
        o->currentMotion = kxtool::IntOption(args, "--motion", 0);
        // The object's origin at the middle of the screen unless told otherwise.
        KX.Obj2_PositionSet(o, kxtool::IntOption(args, "--x", KX.DesignWidth / 2), kxtool::IntOption(args, "--y", KX.DesignHeight / 2));
        return true;
      },
      [&] { KX.Obj2_Draw(KX.Obj2_Get(h)); });
}

int RenderMap2(const std::vector<std::string>& args) {
  return Render(
      args, [](const std::string& in) { return LoadMap2(in); },
      [&] { KX.Map2_Draw(kxtool::IntOption(args, "--x", 0), kxtool::IntOption(args, "--y", 0)); });
}

int RenderKxl(const std::vector<std::string>& args) {
  int h = -1;
  return Render(
      args, [&](const std::string& in) { return (h = LoadKxl(in)) >= 0; },
      [&] {
        KXL_LAYOUT* l = KX.KXL_Get(h);
        // Without --x or --y the layout keeps the offset it was saved with. The null test only
        // supplies a default of 0.
        KX.KXL_OffsetSet(l, kxtool::IntOption(args, "--x", l ? l->offsetX : 0), kxtool::IntOption(args, "--y", l ? l->offsetY : 0));
        KX.KXL_Draw(l);
      });
}

// Each registration binds a verb and the file extensions it handles to one of the commands above.
const kxtool::Registration infoKxa{"info", {"kxa"}, &InfoKxa};
const kxtool::Registration infoMap2{"info", {"map2"}, &InfoMap2};
const kxtool::Registration infoKxl{"info", {"kxl"}, &InfoKxl};
const kxtool::Registration convertKxa{"convert", {"kxa"}, &ConvertKxa};
const kxtool::Registration convertMap2{"convert", {"map2"}, &ConvertMap2};
const kxtool::Registration convertKxl{"convert", {"kxl"}, &ConvertKxl};
const kxtool::Registration renderKxa{"render", {"kxa"}, &RenderKxa};
const kxtool::Registration renderMap2{"render", {"map2"}, &RenderMap2};
const kxtool::Registration renderKxl{"render", {"kxl"}, &RenderKxl};

}  // namespace
