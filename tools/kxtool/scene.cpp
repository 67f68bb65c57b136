// The scene runner behind every kxtool render: the library started as a game
// starts it, the file loaded by the command's hook, then the library's own
// frame loop until the wanted frame has been presented and saved.
#include "scene.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kx.h"
#include "kxtool.h"

namespace kxtool {

namespace {

Scene* g_scene = nullptr;
const Recording* g_recording = nullptr;
Viewer* g_viewer = nullptr;

bool ParseInt(const std::string& text, long lo, long hi, long& value) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
  value = v;
  return true;
}

bool ParseColour(const std::string& text, uint8_t rgb[3]) {
  unsigned r = 0, g = 0, b = 0;
  char tail = 0;
  if (text.find(',') != std::string::npos) {
    if (std::sscanf(text.c_str(), "%u,%u,%u%c", &r, &g, &b, &tail) != 3 || r > 255 || g > 255 || b > 255)
      return false;
  } else {
    // RRGGBB in hexadecimal, as earlier versions of kxtool took it.
    if (text.size() != 6 || std::sscanf(text.c_str(), "%2x%2x%2x%c", &r, &g, &b, &tail) != 3) return false;
  }
  rgb[0] = uint8_t(r);
  rgb[1] = uint8_t(g);
  rgb[2] = uint8_t(b);
  return true;
}

}  // namespace

int SceneParse(const std::vector<std::string>& args, Scene& scene, const char* usage, bool needOut) {
  auto fail = [&](const char* why) {
    if (why) std::fprintf(stderr, "kxtool: %s\n", why);
    std::fprintf(stderr, "usage: %s\n", usage);
    return 2;
  };
  if (args.empty() || args[0].rfind("--", 0) == 0) return fail(nullptr);
  scene.file = AbsolutePath(args[0]);
  if (needOut) {
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) return fail(nullptr);
    scene.out = AbsolutePath(args[1]);
  }
  long v = 0;
  if (std::string s = Option(args, "--frame"); !s.empty()) {
    if (!ParseInt(s, 0, 1000000, v)) return fail("--frame takes a frame number from 0");
    scene.frame = int(v);
  }
  if (std::string s = Option(args, "--motion"); !s.empty()) {
    if (!ParseInt(s, 0, 1000000, v)) return fail("--motion takes a motion number from 0");
    scene.motion = int(v);
  }
  if (std::string s = Option(args, "--seed"); !s.empty()) {
    if (!ParseInt(s, 0, 0xFFFFFFFFL, v)) return fail("--seed takes a number");
    scene.seed = unsigned(v);
  }
  if (std::string s = Option(args, "--background"); !s.empty()) {
    if (!ParseColour(s, scene.background)) return fail("--background takes R,G,B (0-255 each)");
  }
  if (std::string s = Option(args, "--size"); !s.empty()) {
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(s.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192)
      return fail("--size takes WIDTHxHEIGHT (16 to 8192 each)");
    scene.width = w;
    scene.height = h;
  }
  return 0;
}

void SetRecording(const Recording* recording) { g_recording = recording; }
void SetViewer(Viewer* viewer) { g_viewer = viewer; }

void RewindScene(const Scene& scene) {
  using namespace KX_Lib;
  KX.RandomSeed(scene.seed);
  KX.Particle_Clear();
  for (int h = 0; h < KX.Obj2_Count(); ++h)
    if (OBJ2_OBJECT* o = KX.Obj2_Get(h)) {
      o->frame = -1;
      o->frameAccumulator = 0;
    }
  for (int s = 0; s < KXB_MAX_OBJECTS; ++s)
    if (KXB_OBJECT* o = KX.KxbInUse[s] ? KX.KXB_Get(s) : nullptr) {
      o->frame = -1;
      o->frameClock = 0;
    }
  for (int s = 0; s < KXO_MAX_OBJECTS; ++s)
    if (KXO_OBJECT* o = KX.KxoInUse[s] ? KX.KXO_Get(s) : nullptr) {
      o->frame = -1;
      o->frameClock = 0;
    }
  for (int i = 0; i < KX.Chara_Count(); ++i)
    if (CHARA_OBJECT* c = KX.Chara_Get(i); c && c->inUse) {
      c->frame = -1;
      c->frameClock = 0;
    }
  for (int h = 0; h < KX.Effect_InstanceCount(); ++h) KX.Effect_InstanceFrameSet(h, -1);
  if (KX.Movie.loaded == 1) KX.Movie.currentFrame = -1;
  if (scene.rewind) scene.rewind();
}

int RunScene(Scene& scene) {
  namespace fs = std::filesystem;
  // The viewer is a window on the desktop unless the person (or a test)
  // asked for a headless run.
  if (!g_viewer) UseHeadless();
  // The frame is written beside its target first, so a failed run never
  // leaves half a picture or destroys the one that was there.
  std::string shot = scene.out.empty() || g_recording || g_viewer ? std::string() : scene.out + ".part.png";
  // A recording takes one update per frame; a render takes all its updates
  // in its one pass (below); the viewer decides pass by pass.
  setenv("KX_FIXED_STEP", g_recording ? "1" : "0", 1);
  if (!g_viewer) setenv("KX_FRAMES", std::to_string(g_recording ? g_recording->frames : 1).c_str(), 1);
  setenv("KX_SEED", std::to_string(scene.seed).c_str(), 1);
  if (shot.empty())
    unsetenv("KX_SCREENSHOT");
  else
    setenv("KX_SCREENSHOT", shot.c_str(), 1);
  // A desktop large enough that the window is never clamped.
  if (!g_viewer || Headless().headless) {
    const std::string screen =
        std::to_string(std::max(scene.width, 1920)) + "x" + std::to_string(std::max(scene.height, 1080));
    setenv("KX_SCREEN", screen.c_str(), 1);
  }
  Headless_Reload();

  // The library's own files stay kxtool's, whatever folder the file is in.
  // Beside kxtool in a build tree; under share/kx once installed (bin/kxtool).
  const std::string exe = GetModuleFileNameA();
  const std::string exeFolder = exe.substr(0, exe.rfind('/'));
  KX.SystemFolder = exeFolder + "/Data/System";
  if (!fs::is_directory(KX.SystemFolder) && fs::is_directory(exeFolder + "/../share/kx/Data/System"))
    KX.SystemFolder = exeFolder + "/../share/kx/Data/System";
  KX.WindowWidth = scene.width;
  KX.WindowHeight = scene.height;
  if (!KX.LibInit(nullptr)) {
    std::fprintf(stderr, "kxtool: the library could not start\n");
    return 1;
  }
  KX.BackColorSet(scene.background[0], scene.background[1], scene.background[2]);
  KX.Fade_Set(1.0f);
  KX.RandomSeed(scene.seed);
  const std::string folder = fs::path(scene.file).parent_path().string();
  KX.DataFolder = folder;
  if (KX.Dir_Set(folder.c_str()) != 0) {
    std::fprintf(stderr, "kxtool: cannot enter the folder %s\n", folder.c_str());
    return 1;
  }

  g_scene = &scene;
  if (scene.load && !scene.load()) return 1;
  RewindScene(scene);
  if (g_recording) {
    // The library's own recorder, as a game records; the window's close
    // after the last frame completes the file.
    if (!KX.AVI_CodecSet(g_recording->codec.c_str()) || !KX.AVI_RecordStart(g_recording->out.c_str(), g_recording->fps)) {
      std::fprintf(stderr, "kxtool record: %s cannot be recorded\n", g_recording->out.c_str());
      return 1;
    }
    g_recording->started = true;
  }
  if (g_viewer && !g_viewer->Started(scene)) return 1;
  // Each pass runs as many updates as the speed says: frame N is one pass
  // of N + 1 updates from the rewound scene, then one update a pass.
  KX.VariableStepSet(false);
  KX.SpeedSet(g_recording ? 1.0f : float(scene.frame) + 1.0f);
  KX.OnPresented = [](long frame) {
    KX.SpeedSet(1.0f);
    if (g_scene->presented) g_scene->presented(frame);
    if (g_viewer) g_viewer->Presented(*g_scene, frame);
  };
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  KX.OnPresented = nullptr;
  g_scene = nullptr;

  if (shot.empty()) return 0;
  std::error_code ec;
  if (!fs::exists(shot, ec)) {
    std::fprintf(stderr, "kxtool: the frame could not be read back\n");
    return 1;
  }
  fs::rename(shot, scene.out, ec);
  if (ec) {
    std::fprintf(stderr, "kxtool: %s cannot be written (%s)\n", scene.out.c_str(), ec.message().c_str());
    fs::remove(shot, ec);
    return 1;
  }
  return 0;
}

}  // namespace kxtool

// The game's routines of a kxtool run: whatever the command's scene asks for.
void App_Update() {
  if (kxtool::g_scene && kxtool::g_scene->update) kxtool::g_scene->update();
}
void App_Draw() {
  if (kxtool::g_scene && kxtool::g_scene->draw) kxtool::g_scene->draw();
}
void App_Draw3D() {
  if (kxtool::g_scene && kxtool::g_scene->draw3d) kxtool::g_scene->draw3d();
}
