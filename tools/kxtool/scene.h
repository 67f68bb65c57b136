// kxtool's renders run the library's real frame loop, the road a game takes,
// so that a render shows exactly what a game shows. The conventions are the
// same for every kind of file:
//
//  - headless (offscreen video, no audio device), one update per frame;
//  - the start-up fade already finished: full brightness from the first frame;
//  - the library's data folder and the current folder are the folder of the
//    file given, so pictures, models and sounds beside it or in its
//    sub-folders are found as a game finds them (the library's own System
//    files still come from kxtool's Data/System);
//  - the random generator seeded with 1 unless --seed S is given;
//  - the background (64,64,128) unless --background R,G,B is given;
//  - a 1280x720 frame unless --size WxH is given;
//  - frame N (--frame N) is what a game shows after N updates of objects
//    that started at frame 0: every clock of the scene is put one frame
//    before its start (RewindScene), and the first pass runs N + 1 updates
//    before it draws.
//
// A command fills a Scene and its hooks and calls RunScene:
//
//   kxtool::Scene scene;
//   if (int status = kxtool::SceneParse(args, scene)) return status;
//   scene.load = [&] { return (handle = KX.Obj2_Load(scene.file.c_str())) >= 0; };
//   return kxtool::RunScene(scene);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kxtool {

struct Scene {
  std::string file;                 // absolute path of the file given
  std::string out;                  // absolute path of the PNG to write ("" writes none)
  int frame = 0;                    // which frame to keep (--frame N), counted from 0
  int motion = 0;                   // --motion M, for the kinds of file that have motions
  unsigned seed = 1;                // --seed S
  uint8_t background[3] = {64, 64, 128};  // --background R,G,B
  int width = 1280, height = 720;   // --size WxH

  // After start-up, with the folders set. Returns false when the library
  // refused the file (its message is already on stderr): exit status 1.
  std::function<bool()> load;
  // The game's routines for the run (each optional).
  std::function<void()> update;     // App_Update, once per update step
  std::function<void()> draw3d;     // App_Draw3D
  std::function<void()> draw;       // App_Draw, in the 2D pass
  // Called after each presented frame with the frame's number from 1.
  std::function<void(long frame)> presented;
  // What RewindScene cannot do by itself for this kind of file (a clock it
  // does not know, an effect instance that ended and must be made again).
  std::function<void()> rewind;

  // How the viewer has turned the camera of a 3D scene away from the one
  // the command chose: angles in degrees about the target, the distance
  // as a factor, and a pan in fractions of the distance.
  struct Orbit {
    float yaw = 0, pitch = 0, zoom = 1, panX = 0, panY = 0;
    bool IsHome() const { return yaw == 0 && pitch == 0 && zoom == 1 && panX == 0 && panY == 0; }
  };
  Orbit orbit;
  Orbit light;                      // the light turned about the target the same way
  // The drawing path of a model scene (--mode; -1 the library's default),
  // which the viewer's panel changes.
  int mode = -1;
};

// kxtool record: while one is set, RunScene records every presented frame
// into `out` through the library's recorder (KX.AVI_RecordStart) for
// `frames` frames instead of keeping one frame as a PNG; the render
// command's own OUT argument is ignored.
struct Recording {
  std::string out;                  // absolute path of the AVI file
  int frames = 60;
  int fps = 30;
  std::string codec;                // "" (the library's default), dib, mjpg, ffv1, h264
  mutable bool started = false;     // RunScene started the recording
};
void SetRecording(const Recording* recording);

// kxtool view: while one is set, RunScene runs the scene in a window until
// it is closed (headless only when KX_HEADLESS is set) and hands every
// presented frame to the viewer instead of keeping one.
class Viewer {
 public:
  virtual ~Viewer() = default;
  // After the file has loaded (false ends the run with status 1).
  virtual bool Started(Scene& scene) = 0;
  // After every presented frame, numbered from 1. The viewer sets how many
  // updates the next pass runs (KX.SpeedSet) and rewinds the scene to seek.
  virtual void Presented(Scene& scene, long frame) = 0;
};
void SetViewer(Viewer* viewer);

// Puts every clock of the running scene one frame before its start, the
// particles away and the random generator back to the scene's seed, so that
// the next N + 1 updates show frame N, as they did after loading.
void RewindScene(const Scene& scene);

// Reads FILE and OUT.png (args[0], args[1]) and the common options (--frame,
// --motion, --seed, --background, --size). Returns 0, or 2 after printing `usage` when
// the arguments are wrong. `needOut` false: args[1] is not required.
int SceneParse(const std::vector<std::string>& args, Scene& scene, const char* usage, bool needOut = true);

// Starts the library headless with the conventions above, calls scene.load,
// rewinds the scene, then runs the frame loop and keeps frame scene.frame.
// Writes scene.out and returns the exit status (0 done, 1 refused or not
// written).
int RunScene(Scene& scene);

}  // namespace kxtool
