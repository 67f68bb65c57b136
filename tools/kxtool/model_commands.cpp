// kxtool over the model formats: KXP models, KXO part objects, KXB bone
// sprites, KXM motion lists and .x meshes (info), KXP and KXB (convert to
// the newest version) and KXB (render at a frame). Everything goes through
// the library's own readers and writers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

using kxtool::Json;

// Uses %.9g, like Number in the import commands, but without folding negative zero, so -0 can
// print as "-0".
std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

std::string Floats(const float* f, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + Num(f[i]);
  return s + "]";
}

// Same shape as kxtool::JsonList but counted with int, matching the library's int counts.
template <typename F>
std::string List(int n, F item) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + item(i);
  return s + "]";
}

// The JSON summary of a model record (KXP, KXM over a new model, .x).
void PrintModel(const char* format, const MODEL3_DATA& m) {
  // The format name is written as given, without escaping, so callers pass plain literals.
  std::string s = "{\"format\": \"" + std::string(format) + "\", \"version\": " + std::to_string(m.version);
  s += ", \"positions\": " + std::to_string(m.positionCount()) + ", \"normals\": " + std::to_string(m.normalCount());
  s += ", \"colors\": " + std::to_string(m.colorCount()) + ", \"uvs\": " + std::to_string(m.uvCount());
  s += ", \"polygons\": " + std::to_string(m.polygonCount());
  s += ", \"materials\": " + List(m.materialCount(), [&](int i) {
         const MODEL3_MATERIAL& mat = m.materials[size_t(i)];
         // "triangles" is the size of the material's subPolygons, not a count taken from the
         // polygon list.
         return "{\"name\": " + Json(mat.name) + ", \"texture\": " + std::to_string(mat.textureSlot) +
                ", \"diffuse\": " + Floats(mat.diffuse, 4) + ", \"drawType\": " + std::to_string(mat.drawType) +
                ", \"triangles\": " + std::to_string(mat.subPolygons.size()) + "}";
       });
  s += ", \"textures\": " + List(m.textureCount(), [&](int i) {
         const MODEL3_TEXTURE& t = m.textures[size_t(i)];
         return "{\"use\": " + std::to_string(t.use) + ", \"file\": " + Json(t.file) + "}";
       });
  // boneCount is clamped to 0..MODEL3_MAX_BONES. A negative count lists no bones, and a larger one
  // lists at most MODEL3_MAX_BONES of them.
  s += ", \"bones\": " + List(std::clamp(m.boneCount, 0, MODEL3_MAX_BONES), [&](int i) {
         const MODEL3_BONE& b = m.bones[size_t(i)];
         size_t keys = 0;
         // "keys" is the sum of the key counts of all of the bone's tracks.
         for (auto& t : b.tracks) keys += t.size();
         return "{\"name\": " + Json(b.name) + ", \"parent\": " + std::to_string(b.parent) +
                ", \"rest\": " + Floats(b.restTranslation, 3) + ", \"keys\": " + std::to_string(keys) + "}";
       });
  s += ", \"motions\": " + List(m.motionCount(), [&](int i) {
         const MODEL3_MOTION& mo = m.motions[size_t(i)];
         return "{\"name\": " + Json(mo.name) + ", \"frames\": " + std::to_string(mo.frameCount) +
                ", \"loop\": " + std::to_string(mo.loop) + ", \"next\": " + std::to_string(mo.next) + "}";
       });
  s += ", \"names\": " + List(m.nameCount, [&](int i) { return Json(m.names[i]); });
  // The bounds are printed as the record holds them. Only InfoX recomputes them before calling
  // this.
  s += ", \"bounds\": {\"min\": " + Floats(m.boundsMin, 3) + ", \"max\": " + Floats(m.boundsMax, 3) + "}}";
  std::printf("%s\n", s.c_str());
}

// Reads a KXP file as a game does (Model3_LoadWait: the loader thread, the
// version's defaults, the library's messages); -1 when it refused the file.
int ReadKxp(const std::string& in) {
  std::vector<uint8_t> bytes;
  // The bytes are read only so that an unopenable file gets its message before the library starts.
  if (!kxtool::ReadAll(in, bytes)) return -1;
  // Textures load through the recorder as they would in a game, and nothing is drawn.
  D3D9_UseRecorder(true);   // textures are loaded as a game loads them; nothing is drawn
  KX.LogWindow_Create();
  // LibInit runs after the log window is created and before any model can be loaded.
  if (!KX.LibInit(nullptr)) {
    std::fprintf(stderr, "kxtool: the library could not start\n");
    return -1;
  }
  const fs::path path(in);
  // The loader is given the file's folder and its bare name separately.
  const int h = KX.Model3_LoadWait(path.parent_path().string().c_str(), path.filename().string().c_str());
  MODEL3* m = KX.Model3_Get(h);
  // The handle is rejected if it is negative, if no model is found for it, or if the model is not
  // loaded or failed to load.
  if (h < 0 || !m || !m->loaded || m->loadFailed) return -1;
  return h;
}

int InfoKxp(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  // AbsolutePath is taken before ReadKxp starts the library, since the library changes the current
  // directory.
  int h = ReadKxp(kxtool::AbsolutePath(args[0]));
  if (h < 0) return 1;
  PrintModel("KXP", *KX.Model3_Get(h));
  return 0;
}

int InfoKxm(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  const std::string in = kxtool::AbsolutePath(args[0]);
  int h = KX.Model3_Create();
  // KXM_Load signals success with 1; any other value means the library refused the file.
  if (KX.KXM_Load(h, in.c_str()) != 1) return 1;
  PrintModel("KXM", *KX.Model3_Get(h));
  return 0;
}

int InfoX(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  const std::string in = kxtool::AbsolutePath(args[0]);
  std::vector<uint8_t> bytes;
  if (!kxtool::ReadAll(in, bytes)) return 1;
  int h = KX.Model3_Create();
  if (KX.Model3_LoadX(h, in.c_str()) != 1) {
    std::fprintf(stderr, "*** Load Error *** %s\n", in.c_str());
    return 1;
  }
  MODEL3* m = KX.Model3_Get(h);
  // The .x reader's bounds are computed here, before printing, so "bounds" reflects the loaded
  // positions.
  Model3_BoundsData(*m);
  PrintModel("X", *m);
  return 0;
}

int InfoKxo(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  const std::string in = kxtool::AbsolutePath(args[0]);
  std::vector<uint8_t> bytes;
  if (!kxtool::ReadAll(in, bytes)) return 1;
  auto o = std::make_unique<KXO_OBJECT>();
  // KXO_Parse marks in this array which part slots it filled.
  bool used[KXO_MAX_PARTS] = {};
  const ReadResult read = KXO_Parse(*o, used, bytes.data(), bytes.size());
  // A damaged file gets the generic load error. Any other refusal is loaded again through KXO_Load
  // only so the library prints its own reason.
  if (read == ReadStatus::Damaged) {
    std::fprintf(stderr, "*** Load Error *** %s\n", in.c_str());
    return 1;
  }
  if (!read) {
    KX.KXO_Load(0, in.c_str());   // says why
    return 1;
  }
  std::string s = "{\"format\": \"KXO\", \"version\": " + std::to_string(read.version);
  s += ", \"motions\": " + List(o->motionCount, [&](int i) {
         const KXO_MOTION& mo = o->motions[i];
         return "{\"use\": " + std::to_string(mo.use) + ", \"name\": " + Json(mo.name) +
                ", \"frames\": " + std::to_string(mo.frameCount) + ", \"keys\": " + std::to_string(mo.keyCount) + "}";
       });
  s += ", \"parts\": " + List(o->partCount, [&](int i) {
         // Part 0 is always reported as used, and its file is shown as the input path itself.
         return "{\"use\": " + std::string(used[i] || i == 0 ? "1" : "0") + ", \"file\": " +
                Json(i == 0 ? in.c_str() : o->parts[i].file) + ", \"parent\": " + std::to_string(o->parts[i].parent) +
                ", \"offset\": " + Floats(o->partOffset[i], 3) + "}";
       });
  std::printf("%s}\n", s.c_str());
  return 0;
}

int InfoKxb(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  const std::string in = kxtool::AbsolutePath(args[0]);
  std::vector<uint8_t> bytes;
  if (!kxtool::ReadAll(in, bytes)) return 1;
  auto o = std::make_unique<KXB_OBJECT>();
  const ReadResult read = KXB_Parse(*o, bytes.data(), bytes.size());
  if (read == ReadStatus::Damaged) {
    std::fprintf(stderr, "*** Load Error *** %s\n", in.c_str());
    return 1;
  }
  if (!read) {
    KX.KXB_Load(0, in.c_str());   // says why (a version between the known ones: nothing)
    return 1;
  }
  // The bounds start at ±99999. A KXB with no vertices therefore prints min [99999, 99999] and max
  // [-99999, -99999].
  float lo[2] = {99999, 99999}, hi[2] = {-99999, -99999};
  for (auto& v : o->vertices)
    for (int k = 0; k < 2; ++k) {
      // Only the first two coordinates of each vertex are taken, giving 2D bounds.
      lo[k] = std::min(lo[k], v[size_t(k)]);
      hi[k] = std::max(hi[k], v[size_t(k)]);
    }
  std::string s = "{\"format\": \"KXB\", \"version\": " + std::to_string(read.version);
  s += ", \"vertices\": " + std::to_string(o->vertices.size()) + ", \"colors\": " + std::to_string(o->colors.size());
  s += ", \"uvs\": " + std::to_string(o->uvs.size()) + ", \"polygons\": " + std::to_string(o->polygons.size());
  s += ", \"textures\": " + List(o->textureCount, [&](int i) {
         return "{\"use\": " + std::to_string(o->textures[i].use) + ", \"file\": " + Json(o->textures[i].file) + "}";
       });
  s += ", \"groups\": " + List(o->groupCount, [&](int i) {
         const KXB_GROUP& g = o->groups[i];
         return "{\"name\": " + Json(g.name) + ", \"texture\": " + std::to_string(g.texture) +
                ", \"color\": " + Floats(g.color, 4) + ", \"drawn\": " + std::to_string(g.drawn) + "}";
       });
  s += ", \"motions\": " + List(o->motionCount, [&](int i) {
         return "{\"use\": " + std::to_string(o->motions[i].use) + ", \"name\": " + Json(o->motions[i].name) +
                ", \"frames\": " + std::to_string(o->motions[i].frameCount) + "}";
       });
  s += ", \"bones\": " + List(o->boneCount, [&](int i) {
         const KXB_BONE& b = o->bones[i];
         // The rest pose is listed as x, y, angle, scaleX, scaleY.
         const float rest[5] = {b.x, b.y, b.angle, b.scaleX, b.scaleY};
         return "{\"name\": " + Json(b.name) + ", \"parent\": " + std::to_string(b.parent) +
                ", \"rest\": " + Floats(rest, 5) + "}";
       });
  s += ", \"bounds\": {\"min\": " + Floats(lo, 2) + ", \"max\": " + Floats(hi, 2) + "}}";
  std::printf("%s\n", s.c_str());
  return 0;
}

int ConvertKxp(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kxtool convert IN.kxp OUT.kxp\n");
    return 2;
  }
  // The file goes through the same game-style read as info. KXP_Write then writes the loaded model
  // to OUT.
  int h = ReadKxp(kxtool::AbsolutePath(args[0]));
  if (h < 0) return 1;
  if (!KX.KXP_Write(KX.Model3_Get(h), kxtool::AbsolutePath(args[1]).c_str())) {
    std::fprintf(stderr, "kxtool convert: %s cannot be written\n", args[1].c_str());
    return 1;
  }
  return 0;
}

int ConvertKxb(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kxtool convert IN.kxb OUT.kxb\n");
    return 2;
  }
  // IN is loaded into slot 0 and saved from that same slot, so the written file is whatever the
  // library kept from IN.
  if (KX.KXB_Load(0, kxtool::AbsolutePath(args[0]).c_str()) != 1) return 1;
  if (KX.KXB_Save(0, kxtool::AbsolutePath(args[1]).c_str()) != 1) {
    std::fprintf(stderr, "kxtool convert: %s cannot be written\n", args[1].c_str());
    return 1;
  }
  return 0;
}

int RenderKxb(const std::vector<std::string>& args) {
  static const char* usage =
      "kxtool render FILE.kxb OUT.png [--frame N] [--motion M] [--x X] [--y Y] [--size WxH] [--background R,G,B]";
  kxtool::Scene scene;
  // SceneParse returns a nonzero exit status when the arguments are wrong. That status is returned
  // as it is.
  if (int status = kxtool::SceneParse(args, scene, usage)) return status;
  // The object is drawn by the library's 2D pass, as a game's is; the
  // current folder is the file's, where its textures are.
  scene.load = [&] {
    // This runs inside RunScene. The references to scene and args stay valid because RunScene
    // returns before this function does.
    if (KX.KXB_Load(0, scene.file.c_str()) != 1) return false;
    KXB_OBJECT* o = KX.KXB_Get(0);
    o->motion = scene.motion;
    // Without --x and --y the object sits at the centre of the design screen. For example, a
    // design width of 640 puts x at 320.
    KX.KXB_PosSet(o, float(kxtool::IntOption(args, "--x", KX.DesignWidth / 2)),
                  float(kxtool::IntOption(args, "--y", KX.DesignHeight / 2)));
    return true;
  };
  return kxtool::RunScene(scene);
}

// These registrations fill the verb table during static initialisation, before main looks anything
// up.
const kxtool::Registration infoKxp{"info", {"kxp"}, &InfoKxp};
const kxtool::Registration infoKxo{"info", {"kxo"}, &InfoKxo};
const kxtool::Registration infoKxb{"info", {"kxb"}, &InfoKxb};
const kxtool::Registration infoKxm{"info", {"kxm"}, &InfoKxm};
const kxtool::Registration infoX{"info", {"x"}, &InfoX};
const kxtool::Registration convertKxp{"convert", {"kxp"}, &ConvertKxp};
const kxtool::Registration convertKxb{"convert", {"kxb"}, &ConvertKxb};
const kxtool::Registration renderKxb{"render", {"kxb"}, &RenderKxb};

}  // namespace
