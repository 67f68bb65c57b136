// A KXV movie: a timeline of items, each with keys. This one drops in a
// title picture, lets a bone sprite swim across the screen and shows two
// captions. The library plays a loaded movie by itself; the game only
// starts it again when it has ended.
// KXV ムービー: キーを持つアイテムを並べたタイムライン。タイトルの絵が降りてきて、
// ボーンスプライトが画面を横切り、字幕が二つ出る。再生はライブラリが自動で行い、
// ゲームは終わったムービーをもう一度始めるだけ。
//
// Between two keys an item moves along a smooth curve. Items can be
// pictures, KXA and KXB objects, 3D models, the camera, sound cues,
// captions and KXE effects. examples/assets makes intro.kxv with
// KX.MovieSave, as an editor would.
#include <kx.h>

using namespace KX_Lib;

static int plays = 0;

void App_Update() {
  // playState: 1 playing, 2 ended (the movie is then released).
  if (KX.Movie.playState != 1 && KX.MovieLoad("intro.kxv")) ++plays;
}

void App_Draw() {
  KX.Text_Print(20, 20, "intro.kxv: frame %d / %d, %d items, played %d times", KX.Movie.currentFrame,
                KX.Movie.frameCount, KX.Movie_ItemCount(), plays);
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(30, 30, 50);

  // MovieLoad reads the movie and everything its items name (pictures,
  // objects, models, sounds) from the data folder, and starts it at frame 0.
  // false if the file is missing or not a KXV file (the reason is in the log).
  if (!KX.MovieLoad("intro.kxv")) return 1;
  plays = 1;
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  return 0;
}
