// kxtool over KXV movies: info, convert, render and play. Every command loads
// the movie with MovieLoad, as a game does, so the tool shows what a game gets.
//
//   kxtool info MOVIE.kxv
//   kxtool convert IN.kxv OUT.kxv [--lossy]  (writes the newest version; refuses
//                                      when anything of IN would be lost, unless
//                                      --lossy, which lists what it drops)
//   kxtool render MOVIE.kxv OUT.png [--frame N] [--seed S] [--background R,G,B] [--size WxH]
//   kxtool play MOVIE.kxv             (a window on a desktop, until the movie ends)
#include <cstdio>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "kxtool.h"
#include "scene.h"

using namespace KX_Lib;

namespace {

using kxtool::Json;
using kxtool::JsonList;

// MovieLoad, and whether the library read the file as a movie (its own
// message is on stderr when it did not).
bool Load(const std::string& path) {
  if (!kxtool::Readable(path)) return false;
  KX.MovieLoad(path.c_str());
  return KX.Movie.loaded == 1 && KX.MovieReadResult == ReadStatus::Ok;
}

// What writing the loaded movie in the newest version would lose.
std::vector<std::string> Losses() {
  std::vector<std::string> lost = KX.MovieReadReport.dropped;
  if (KX.MovieReadReport.truncated) lost.push_back("the file ends early");
  for (int i = 0; i < KX.Movie_ItemCount(); ++i) {
    const MOVIE_ITEM& item = *KX.Movie_ItemGet(i);
    const bool block = (item.type >= 0 && item.type <= MOVIE_MODEL) || item.type == MOVIE_EFFECT ||
                       item.type == MOVIE_EFFECT2;
    // The newest layout keeps setting D only for the items that load a file.
    if (!block && item.settingD != 0)
      lost.push_back("item " + std::to_string(i) + ": setting D " + std::to_string(item.settingD));
  }
  return lost;
}

int Info(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  KX.LogToStderr = false;
  const std::string path = kxtool::AbsolutePath(args[0]);
  if (!Load(path)) return 1;
  const MOVIE_DATA& m = KX.Movie;
  std::printf("{\"format\": \"KXV\", \"version\": %d, \"frames\": %d,\n", m.version, m.frameCount);
  std::printf(" \"items\": %s,\n", JsonList(KX.Movie_ItemCount(), [&](int i) {
                const MOVIE_ITEM& it = *m.items[size_t(i)];
                return "{\"name\": " + Json(it.name) + ", \"type\": " + std::to_string(it.type) +
                       ", \"keys\": " + std::to_string(it.keyCount) + ", \"folder\": " + Json(it.folder) +
                       ", \"file\": " + Json(it.file) + "}";
              }).c_str());
  std::printf(" \"music\": {\"flag\": %d, \"folder\": %s, \"file\": %s, \"volume\": %d},\n", m.musicFlag,
              Json(m.musicFolder).c_str(), Json(m.musicFile).c_str(), m.musicVolume);
  std::printf(" \"sounds\": %s,\n", JsonList(std::max(m.Sounds() - 1, 0), [&](int i) {
                return "{\"number\": " + std::to_string(i + 1) + ", \"folder\": " + Json(m.soundFolders[i + 1]) +
                       ", \"file\": " + Json(m.soundFiles[i + 1]) + ", \"volume\": " +
                       std::to_string(m.soundVolumes[i + 1]) + "}";
              }).c_str());
  std::printf(" \"captions\": %s,\n",
              JsonList(std::max(m.Captions() - 1, 0), [&](int i) { return Json(m.captions[i + 1]); }).c_str());
  std::printf(" \"chain\": {\"setting\": %d, \"next\": %s},\n", m.chainSetting, Json(m.nextMovie).c_str());
  std::printf(" \"map\": {\"flag\": %d, \"folder\": %s, \"file\": %s},\n", m.mapFlag, Json(m.mapFolder).c_str(),
              Json(m.mapFile).c_str());
  std::printf(" \"shader\": %d,\n", m.shaderFlag);
  const std::vector<std::string> lost = Losses();
  std::printf(" \"dropped\": %s}\n",
              JsonList(int(lost.size()), [&](int i) { return kxtool::JsonString(lost[size_t(i)]); }).c_str());
  return 0;
}

int Convert(const std::vector<std::string>& args) {
  kxtool::UseHeadless();
  KX.LogToStderr = false;
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kxtool convert IN.kxv OUT.kxv\n");
    return 2;
  }
  if (!Load(kxtool::AbsolutePath(args[0]))) return 1;
  if (!kxtool::LossesAllowed(args, args[0], Losses())) return 1;
  if (!KX.MovieSave(kxtool::AbsolutePath(args[1]).c_str())) {
    std::fprintf(stderr, "kxtool convert: %s cannot be written\n", args[1].c_str());
    return 1;
  }
  return 0;
}

int Render(const std::vector<std::string>& args) {
  kxtool::Scene scene;
  if (int status = kxtool::SceneParse(
          args, scene, "kxtool render MOVIE.kxv OUT.png [--frame N] [--seed S] [--background R,G,B] [--size WxH]"))
    return status;
  scene.load = [&] {
    if (!Load(scene.file)) return false;
    if (scene.frame >= KX.Movie.endFrame)
      std::fprintf(stderr, "kxtool render: the movie has %d frames; frame %d shows it ended\n", KX.Movie.endFrame,
                   scene.frame);
    return true;
  };
  // A movie that has ended is released: seeking back loads it again.
  scene.rewind = [&] {
    if (KX.Movie.loaded == 1) return;
    Load(scene.file);
    KX.Movie.currentFrame = -1;
  };
  return kxtool::RunScene(scene);
}

void CloseWhenPlayed(long) {
  if (KX.Movie.playState != 1) PostMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
}

int Play(const std::vector<std::string>& args) {
  const std::string path = kxtool::AbsolutePath(args[0]);
  if (!kxtool::Readable(path)) return 1;
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) {
    std::fprintf(stderr, "kxtool play: the library could not start (no desktop?)\n");
    return 1;
  }
  KX.Fade_Set(1.0f);
  const std::string folder = path.substr(0, path.find_last_of('/'));
  KX.DataFolder = folder;
  KX.Dir_Set(folder.c_str());
  if (!Load(path)) return 1;
  KX.OnPresented = &CloseWhenPlayed;
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  KX.OnPresented = nullptr;
  std::printf("{\"file\": %s, \"frames\": %d, \"ended\": %s}\n", kxtool::JsonString(args[0]).c_str(),
              KX.Movie.endFrame, KX.Movie.playState == 1 ? "false" : "true");
  return 0;
}

const kxtool::Registration infoReg{"info", {"kxv"}, &Info};
const kxtool::Registration convertReg{"convert", {"kxv"}, &Convert};
const kxtool::Registration renderReg{"render", {"kxv"}, &Render};
const kxtool::Registration playReg{"play", {"kxv"}, &Play};

}  // namespace
