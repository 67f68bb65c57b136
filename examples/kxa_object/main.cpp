// A KXA animated object: a pinwheel made of parts (a hub that turns and four
// petals that pulse and change colour), loaded from a KXA file and placed
// several times. The library advances and draws every loaded object by itself.
// KXA アニメーションオブジェクト: パーツを組んだ風車を KXA ファイルから読み込み、
// 何か所にも置く。オブジェクトの再生と描画はライブラリが毎フレーム自動で行う。
//
// An object is a tree of parts, each showing one of its pictures, and named
// motions in which every part has keys (position, angle, scale, colour);
// between keys the parts move along smooth curves. examples/assets makes
// pinwheel.kxa with KX.Obj2_Save, as an editor would.
#include <kx.h>

#include <cmath>

using namespace KX_Lib;

static int wheels[5] = {-1, -1, -1, -1, -1};
static float t = 0;

void App_Update() {
  t += 1.0f;
  // Objects can be moved at any time; the last one glides across the screen.
  KX.Obj2_PositionSet(KX.Obj2_Get(wheels[4]), 640 + int(400 * std::sin(t * 0.01f)), 560);
}

void App_Draw() {
  // The objects are already drawn when App_Draw runs: this text lies on top.
  KX.Text_Print(20, 20, "pinwheel.kxa: 5 objects, one file, one texture");
  if (OBJ2_OBJECT* o = KX.Obj2_Get(wheels[0]))
    KX.Text_Print(20, 50, "motion \"%s\" frame %d / %d, parts %d", o->motions[0].name, o->frame,
                  o->motions[0].frameCount, o->partCount - 1);
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(30, 70, 60);

  // Obj2_Load(folder, file) returns the object's handle (-1 if the file is
  // missing or not a KXA file; the reason is in the log). The object's
  // pictures are read from the same folder. Objects made from one file
  // share its pictures, so five cost the memory of one.
  for (int i = 0; i < 5; ++i) {
    wheels[i] = KX.Obj2_Load(KX.DataFolder.c_str(), "pinwheel.kxa");
    OBJ2_OBJECT* o = KX.Obj2_Get(wheels[i]);
    if (!o) return 1;
    KX.Obj2_PositionSet(o, 240 + 200 * i, i % 2 ? 260 : 360);
    KX.Obj2_FrameSet(o, i * 24);   // each starts at another point of its motion
  }
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  return 0;
}
