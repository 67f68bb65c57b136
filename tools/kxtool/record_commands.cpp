// kxtool record FILE OUT.avi [--frames N] [--fps F] [--codec C] [render options]
//
// Records what `kxtool render FILE` draws, frame after frame, through the
// library's own recorder (KX.AVI_RecordStart), under the render conventions:
// headless, one frame per recorded frame and 60 / fps updates per frame, so
// the video plays at game speed. The render options (--seed, --background,
// --size, and each kind's own) keep their meaning.
//
// kxtool play MEDIA [--seconds S] [--loop]
//
// Plays AVI, MPEG, WMV/ASF/ASX, MP3 and OGG files through the library's media
// player (KX.Media.Play); videos through the frame loop, headless. It returns
// when the media has ended, or after S seconds. With SDL_AUDIODRIVER=disk the
// sound lands in SDL_DISKAUDIOFILE.
#include <SDL.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kx.h"
#include "kxtool.h"
#include "scene.h"

namespace {

const char* kRecordUsage =
    "kxtool record FILE OUT.avi [--frames N] [--fps F] [--codec dib|mjpg|ffv1|h264] [render options]";

bool IsPicture(const std::string& ext) {
  for (const char* e : {"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds"})
    if (ext == e) return true;
  return false;
}

int Record(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].rfind("--", 0) == 0) {
    std::fprintf(stderr, "usage: %s\n", kRecordUsage);
    return 2;
  }
  kxtool::Recording rec;
  rec.out = kxtool::AbsolutePath(args[1]);
  rec.frames = kxtool::IntOption(args, "--frames", 60);
  rec.fps = kxtool::IntOption(args, "--fps", 30);
  rec.codec = kxtool::Option(args, "--codec", "");
  if (rec.frames < 1 || rec.frames > 1000000 || rec.fps < 1 || rec.fps > 240) {
    std::fprintf(stderr, "kxtool record: --frames takes 1 or more, --fps 1 to 240\nusage: %s\n", kRecordUsage);
    return 2;
  }
  if (kxtool::Extension(rec.out) != "avi") {
    std::fprintf(stderr, "kxtool record: the output is an .avi file\nusage: %s\n", kRecordUsage);
    return 2;
  }
  const kxtool::Handler render = kxtool::HandlerFor("render", kxtool::Extension(args[0]));
  if (!render) {
    std::fprintf(stderr, "kxtool record: %s: kxtool cannot render files of this kind\n", args[0].c_str());
    return 1;
  }
  // The render command's own arguments, without ours; its picture goes to
  // a name of its own, never over the recording.
  std::vector<std::string> renderArgs;
  for (size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--frames" || args[i] == "--fps" || args[i] == "--codec") && i + 1 < args.size()) {
      ++i;
      continue;
    }
    renderArgs.push_back(args[i]);
  }
  const std::string shot = rec.out + ".render.png";
  renderArgs[1] = shot;
  namespace fs = std::filesystem;
  std::error_code ec;
  int status;
  kxtool::SetRecording(&rec);
  // The library's log is kept (not echoed) for what it says of the recording.
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  const std::string ext = kxtool::Extension(args[0]);
  if (IsPicture(ext)) {
    // A picture as `render` shows it: drawn with Image_Draw at the top left.
    kxtool::Scene scene;
    status = kxtool::SceneParse(renderArgs, scene, kRecordUsage);
    int image = -1;
    scene.load = [&] { return (image = KX.Image_Load(scene.file.c_str())) >= 0; };
    scene.draw = [&] { KX.ImageHandles[image].Image_Draw(0, 0); };
    if (status == 0) status = kxtool::RunScene(scene);
  } else {
    status = render(renderArgs);
  }
  kxtool::SetRecording(nullptr);
  fs::remove(shot, ec);
  if (status != 0) return status;
  if (!rec.started) {
    std::fprintf(stderr, "kxtool record: %s: this kind of file is not yet drawn through the frame loop\n",
                 args[0].c_str());
    return 1;
  }
  if (!fs::exists(rec.out, ec)) {
    std::fprintf(stderr, "kxtool record: %s was not written\n", rec.out.c_str());
    return 1;
  }
  if (KX.AviRecordFailed) {
    // The library's own lines say why and how many frames the file kept.
    for (const std::string& line : KX.LogLines())
      if (line.find("AVI") != std::string::npos && line.rfind("*** ERROR ***", 0) == 0)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "kxtool record: %s is incomplete: a write failed\n", rec.out.c_str());
    return 1;
  }
  std::printf("{\"file\": %s, \"out\": %s, \"frames\": %d, \"fps\": %d}\n", kxtool::JsonString(args[0]).c_str(),
              kxtool::JsonString(rec.out).c_str(), rec.frames, rec.fps);
  return 0;
}

const kxtool::Registration recordReg{
    "record",
    {"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds", "kxa", "kxb", "kxe", "kxv", "kxp", "kxo", "x",
     "mqo", "lwo", "dxf", "rok", "mx", "map2", "kxl", "map3", "fx"},
    &Record};

// ------------------------------------------------------------------ play

struct PlayRun {
  double limit = -1;
  Uint64 start = 0;
  bool Due() const { return limit >= 0 && double(SDL_GetTicks64() - start) / 1000.0 >= limit; }
};
PlayRun g_play;

}  // namespace

int PlayMedia(const std::vector<std::string>& args) {
  const std::string file = kxtool::AbsolutePath(args[0]);
  const std::string secondsText = kxtool::Option(args, "--seconds");
  if (!secondsText.empty()) {
    std::setlocale(LC_NUMERIC, "C");
    char* end = nullptr;
    g_play.limit = std::strtod(secondsText.c_str(), &end);
    if (!end || *end || g_play.limit < 0) {
      std::fprintf(stderr, "kxtool play: --seconds needs a number of seconds, not '%s'\n", secondsText.c_str());
      return 2;
    }
  }
  const bool loop = kxtool::HasFlag(args, "--loop");
  KX.LogWindow_Create();   // the library's own messages go to stderr
  // The window and the frame loop show a video (headless without a desktop).
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) kxtool::UseHeadless();
  Headless_Reload();
  int status = 0;
  double played = 0;
  bool wasVideo = false;
  g_play.start = SDL_GetTicks64();
  if (!KX.LibInit(nullptr)) {
    std::fprintf(stderr, "kxtool play: the library could not start\n");
    return 1;
  }
  if (!KX.Media.Play(file.c_str(), loop)) {
    status = 1;
  } else if ((wasVideo = KX.Media.video)) {
    // The window closes when the media has ended or the time has passed.
    KX.OnPresented = [](long) {
      if (KX.MainWindow && (KX.Media.playing == 0 || g_play.Due())) PostMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
    };
    KX.LibMainLoop();
    KX.OnPresented = nullptr;
  } else {
    // Sound only: the window procedure still hears the end (and loops).
    while (!g_play.Due() && KX.Media.playing) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      SDL_Delay(10);
    }
  }
  played = double(SDL_GetTicks64() - g_play.start) / 1000.0;
  if (KX.Media.IsOpen()) KX.Media.Stop();
  if (status != 0) {
    std::fprintf(stderr, "kxtool play: %s: not a media file that can be played\n", file.c_str());
    return status;
  }
  std::printf("{\"file\": %s, \"kind\": \"media\", \"video\": %s, \"played\": %.3f, \"output\": %s}\n",
              kxtool::JsonString(file).c_str(), wasVideo ? "true" : "false", played,
              kxtool::JsonString(Audio_Output().driver).c_str());
  return 0;
}

namespace {
const kxtool::Registration playReg{"play", {"avi", "mpg", "mpeg", "wmv", "asf", "asx", "mp3", "ogg"}, &PlayMedia};
}  // namespace
