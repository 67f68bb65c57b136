// kxtool view, driven headless by a script of key and mouse events sent
// through SDL's queue: the frame it saves is, pixel for pixel, what
// `kxtool render` draws for the same file, frame and settings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "render3d/cube_files.h"
#include "render3d/kxtool_fixtures.h"
#include "sound/builders.h"
#include "support/temp_dir.h"

namespace {

int RunKxtool(const std::string& args, std::string* out) {
  TempDir log;
  // KX_FRAMES ends a run whose script forgot to quit.
  const std::string cmd = "env KX_HEADLESS=1 KX_LOG_QUIET=1 KX_FRAMES=400 '" + std::string(KX_BINARY_DIR) +
                          "/kxtool' " + args + " > '" + (log / "out.txt") + "' 2>&1";
  const int rc = std::system(cmd.c_str());
  *out = TempDir::Read(log / "out.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::vector<uint32_t> Pixels(const std::string& png, UINT& w, UINT& h) {
  std::vector<uint32_t> bgra;
  D3DXIMAGE_INFO info{};
  const std::string bytes = TempDir::Read(png);
  if (!D3DX_DecodePicture(bytes.data(), bytes.size(), bgra, w, h, &info)) bgra.clear();
  return bgra;
}

struct Saved {
  int frame = -1, mode = -1;
};

// Runs the view with `script`, then checks its saved frame against render.
Saved ViewMatchesRender(TempDir& dir, const std::string& file, const std::string& options, const std::string& script) {
  Saved s;
  const std::string scriptPath = dir.Write("script.txt", script);
  const std::string saved = dir / "view.png", rendered = dir / "render.png";
  std::remove(saved.c_str());
  std::string out;
  EXPECT_EQ(RunKxtool("view '" + file + "' " + options + " --save '" + saved + "' --script '" + scriptPath + "'", &out), 0)
      << out;
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\"frame\": (\\d+), \"motion\": \\d+, \"mode\": (-?\\d+)"))) {
    ADD_FAILURE() << "nothing saved: " << out;
    return s;
  }
  s.frame = std::stoi(m[1]);
  s.mode = std::stoi(m[2]);
  std::string renderOptions = options + " --frame " + std::to_string(s.frame);
  if (s.mode >= 0) renderOptions += " --mode " + std::to_string(s.mode);
  EXPECT_EQ(RunKxtool("render '" + file + "' '" + rendered + "' " + renderOptions, &out), 0) << out;
  UINT w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  const std::vector<uint32_t> a = Pixels(saved, w1, h1), b = Pixels(rendered, w2, h2);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(w1, w2);
  EXPECT_EQ(h1, h2);
  size_t differing = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) differing += a[i] != b[i];
  EXPECT_EQ(differing, 0u) << "frame " << s.frame << " mode " << s.mode;
  return s;
}

// Play a few frames, pause, step, move the slider (a click on its track),
// save, quit. The slider runs across the panel from x 8 to 352 on the row
// at y 63.
const char* const kPlayStepSlide =
    "1 key space\n"
    "5 key space\n"
    "7 key right\n"
    "8 panel-click 120 63\n"
    "11 key f12\n"
    "13 quit\n";

}  // namespace

TEST(KxtoolView, SavedFramesAreTheRenderedFrames) {
  using namespace kxtool_fixtures;
  TempDir dir;
  Marker(dir);
  for (const auto& [kind, make] : std::vector<std::pair<const char*, std::function<std::string(TempDir&)>>>{
           {"kxa", Kxa}, {"kxe", Kxe}, {"kxv", Kxv}}) {
    SCOPED_TRACE(kind);
    const std::string at = kind == std::string("kxe") ? " --x 100 --y 100" : "";
    const Saved s = ViewMatchesRender(dir, make(dir), "--size 640x360" + at, kPlayStepSlide);
    EXPECT_GT(s.frame, 6) << "the slider moved the frame past where play and step left it";
  }
  {
    SCOPED_TRACE("picture");
    const std::string pic = dir.Write("p.kxi", g2d::Kxi(32, 16, [](int x, int y) { return 0xFF000000u | uint32_t(x * 8) << 16 | uint32_t(y * 16); }));
    ViewMatchesRender(dir, pic, "--size 320x180", "2 key f12\n4 quit\n");
  }
  {
    SCOPED_TRACE("model");
    cube::WriteAll(dir.path());
    // Drawing path 1 from the keyboard; a drag turns the camera, and a
    // click on the panel's "camera home" button (at 50, 254) turns it back.
    const Saved s = ViewMatchesRender(dir, dir / "cube.kxp", "--size 320x180",
                                      "1 key 1\n2 drag left 100 90 160 60\n4 panel-click 50 254\n6 key f12\n8 quit\n");
    EXPECT_EQ(s.mode, 1);
  }
}

// A sound has no frames: the panel plays it (a click on Play, at 25, 40),
// and a file that is not a sound ends the view with status 1.
TEST(KxtoolView, SoundsPlayFromThePanel) {
  TempDir dir;
  const std::string wav = dir / "tone.wav";
  soundtest::WriteFile(wav, soundtest::Wav(1, 16, 22050, soundtest::Constant16(2205, 1, 8000)));
  std::string out;
  EXPECT_EQ(RunKxtool("view '" + wav + "' --size 320x180 --script '" +
                          dir.Write("s.txt", "2 panel-click 25 40\n3 panel-save " + (dir / "panel.png") + "\n5 quit\n") +
                          "'",
                      &out),
            0)
      << out;
  UINT w = 0, h = 0;
  EXPECT_FALSE(Pixels(dir / "panel.png", w, h).empty());
  cube::Write(dir / "bad.wav", "not a sound");
  EXPECT_EQ(RunKxtool("view '" + (dir / "bad.wav") + "'", &out), 1) << out;
}

// The README's pictures of the tool, made only when KX_KEEP_RENDERS names a
// folder to write them into.
TEST(KxtoolView, ScreenshotsForPeople) {
  const char* keep = std::getenv("KX_KEEP_RENDERS");
  if (!keep) GTEST_SKIP() << "KX_KEEP_RENDERS names no folder";
  const std::string folder = std::filesystem::absolute(keep).string();
  TempDir dir;
  std::string out;
  cube::WriteAll(dir.path());
  EXPECT_EQ(RunKxtool("view '" + (dir / "cube.kxp") + "' --size 640x360 --script '" +
                    dir.Write("s.txt", "1 drag left 300 200 260 180\n3 window-save " + folder +
                                           "/kxtool-view-model.png\n4 quit\n") +
                    "'",
                &out),
            0)
      << out;
  // A spray of soft orange sparks, three an update, flying up and right.
  dir.Write("spark.kxi", g2d::Kxi(12, 12, [](int x, int y) {
    const int d2 = (x - 6) * (x - 6) + (y - 6) * (y - 6);
    const uint32_t a = d2 >= 36 ? 0 : uint32_t(255 - d2 * 7);
    return a << 24 | 0xFFA040u;
  }));
  kxe_test::Effect e;
  e.images = {{"spark", "spark.kxi"}};
  kxe_test::Layer l;
  l.type = 1;
  l.keys[0].count = 3;
  l.keys[0].particle[0][0][0] = 5;     // velocity
  l.keys[0].particle[0][0][1] = -3;
  l.keys[0].particle[0][1][0] = 2;     // its spread
  l.keys[0].particle[0][1][1] = 2;
  e.layers = {l};
  const std::string fx = dir.Write("spray.kxe", kxe_test::Build(e));
  EXPECT_EQ(RunKxtool("view '" + fx + "' --size 640x360 --x 300 --y 600 --frame 40 --script '" +
                    dir.Write("s.txt", "2 window-save " + folder + "/kxtool-view-effect.png\n3 quit\n") + "'",
                &out),
            0)
      << out;
}
