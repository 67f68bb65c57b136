// KXV reader: any bytes. A file that reads must write, read back as the same
// movie, and play 200 frames (key search, interpolation, motion tables,
// cues, pictures) without leaving a table or producing a NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kx.h"

using namespace KX_Lib;

namespace {

void CheckFinite(const MOVIE_ITEM& item) {
  const float* groups[] = {item.position, item.target, item.rotation, item.scale};
  for (const float* g : groups)
    for (int i = 0; i < 3; ++i)
      if (std::isnan(g[i])) std::abort();
  for (float c : item.color)
    if (std::isnan(c)) std::abort();
  if (std::isnan(item.fraction)) std::abort();
  if (item.currentKey < 0 || item.currentKey >= MOVIE_KEY_MAX || item.nextKey < 0 || item.nextKey >= MOVIE_KEY_MAX)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (KX.LogToStderr = false, true);
  (void)quiet;
  MOVIE_DATA first;
  if (KXV_Read(data, size, first) != ReadStatus::Ok) return 0;
  std::vector<uint8_t> a = KXV_Write(first);
  MOVIE_DATA second;
  if (KXV_Read(a.data(), a.size(), second) != ReadStatus::Ok) std::abort();
  if (KXV_Write(second) != a) std::abort();
  if (second.items.size() != first.items.size() || second.frameCount != first.frameCount) std::abort();

  // Play it as the library plays a loaded movie.
  KX.Movie_Reset();
  KX.Movie = std::move(second);
  KX.Movie.loaded = 1;
  KX.Movie.playState = 1;
  KX.Movie.currentFrame = 0;
  KX.Movie.endFrame = KX.Movie.frameCount;
  KX.Movie.soundHandles.assign(size_t(std::max(KX.Movie.Sounds(), 1)), -1);
  for (auto& item : KX.Movie.items) item->resourceIndex = -1;
  KX.Movie_MotionFrames();
  for (int f = 0; f < 200 && KX.Movie.loaded; ++f) {
    KX.Movie_Update();
    for (auto& item : KX.Movie.items) {
      KX.Movie_Interpolate(item.get());
      if (item->Keys() > 0) CheckFinite(*item);
      (void)item->MotionFrameAt(KX.Movie.currentFrame);
    }
    KX.Movie_DrawPictures();
  }
  KX.Movie_Reset();
  return 0;
}
