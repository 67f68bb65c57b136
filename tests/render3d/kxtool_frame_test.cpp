// kxtool render --frame N shows frame N, whatever the kind of file: the
// frame a game shows after N updates of objects started at frame 0. Each
// file (kxtool_fixtures.h) moves one white marker; the marker's place at
// frame N against its place at frame 0 is worked out by hand from the keys.
#include <gtest/gtest.h>

#include <functional>

#include "map/map3_builder.h"
#include "render3d/kxtool_fixtures.h"
#include "support/kxtool_run.h"
#include "support/temp_dir.h"

namespace {

using namespace kxtool_fixtures;

// The frame as BGRA words (1280 x 720), empty when it could not be read.
std::vector<uint32_t> Render(const std::string& file, const std::string& options, const std::string& png) {
  std::string out;
  EXPECT_EQ(Kxtool("render '" + file + "' '" + png + "' " + options, &out), 0) << out;
  std::vector<uint32_t> bgra;
  UINT w = 0, h = 0;
  D3DXIMAGE_INFO info{};
  const std::string bytes = TempDir::Read(png);
  if (!D3DX_DecodePicture(bytes.data(), bytes.size(), bgra, w, h, &info) || w != 1280 || h != 720) bgra.clear();
  return bgra;
}

// Mean x of the pixels that are not the background (-1 when none is).
double MarkerX(const std::vector<uint32_t>& bgra) {
  double sum = 0;
  long n = 0;
  for (size_t i = 0; i < bgra.size(); ++i)
    if ((bgra[i] & 0xFFFFFF) != 0x404080) {
      sum += double(i % 1280);
      ++n;
    }
  return n ? sum / double(n) : -1.0;
}

// Map3: the effect above placed at the origin, seen from (0, 0, -15): a 3D
// instance's particles move in pixels about its projected place, the middle
// of the frame, so frame N is again 5N pixels right of frame 0.
std::string Map3(TempDir& dir) {
  Kxe(dir);
  map3_test::Map m;
  m.effects.resize(1);
  m.effects[0].file = "e.kxe";
  return dir.Write("s.map3", map3_test::Build(m));
}

}  // namespace

TEST(KxtoolFrame, FrameNIsTheFrameAGameShowsAfterNUpdates) {
  TempDir dir;
  Marker(dir);
  struct Case {
    const char* kind;
    std::function<std::string(TempDir&)> make;
    int frame;
    double moved;       // pixels right of frame 0, worked out above
    double tolerance;   // half the move one frame more or less would add
  } cases[] = {
      {"kxa", Kxa, 10, 50.0, 3.0},
      {"kxb", Kxb, 20, 40.0, 1.4},
      {"kxe", Kxe, 4, 20.0, 2.4},
      {"kxv", Kxv, 30, 200.0, 3.0},
      {"map3", Map3, 4, 20.0, 2.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string file = c.make(dir);
    const std::string at = c.kind == std::string("kxe") ? " --x 100 --y 100" : "";
    const double x0 = MarkerX(Render(file, "--frame 0" + at, dir / "f0.png"));
    const double xn = MarkerX(Render(file, "--frame " + std::to_string(c.frame) + at, dir / "fn.png"));
    ASSERT_GE(x0, 0);
    ASSERT_GE(xn, 0);
    EXPECT_NEAR(xn - x0, c.moved, c.tolerance) << "frame 0 at " << x0 << ", frame " << c.frame << " at " << xn;
  }
}
