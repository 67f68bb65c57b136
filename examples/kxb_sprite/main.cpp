// A KXB bone sprite: a worm whose flat body is skinned to a chain of bones,
// loaded three times and swimming with a wave that runs down its body. The
// library poses, skins and draws every loaded bone sprite by itself.
// KXB ボーンスプライト: ボーンの鎖にスキニングした平らな体のミミズを三匹読み込む。
// ポーズ、スキニング、描画はライブラリが毎フレーム自動で行う。
//
// A bone sprite is a mesh of 2D vertices, each bound to one or two bones,
// and motions in which every bone has keys (place, angle, scale). Up to 32
// sprites live in numbered slots. examples/assets makes worm.kxb with
// KX.KXB_Save, as an editor would.
#include <kx.h>

#include <cmath>

using namespace KX_Lib;

static float t = 0;

void App_Update() {
  t += 1.0f;
  // A sprite can be moved at any time: the third one rises and sinks.
  KX.KXB_PosSet(KX.KXB_Get(2), 880, 420 + 60 * std::sin(t * 0.03f));
}

void App_Draw() {
  // The sprites are already drawn when App_Draw runs: this lies on top.
  KX.Text_Print(20, 20, "worm.kxb: 3 bone sprites, 5 bones, motion \"swim\"");
  for (int slot = 0; slot < 3; ++slot) {
    KXB_OBJECT* o = KX.KXB_Get(slot);
    if (!o) continue;
    // Where the head is this frame: the tip of bone 4 (60 pixels along it)
    // through the bone's posed matrix, plus the sprite's place.
    D3DXVECTOR3 head = KX.KXB_BoneTransform(slot, 4, D3DXVECTOR3(60, 0, 0));
    const int x = int(head.x + o->position[0]), y = int(head.y + o->position[1]);
    KX.Draw_Box(x - 6, y - 6, x + 6, y + 6, 255, 255, 255, 255);
    KX.Text_Print(x + 10, y - 10, "frame %d", o->frame);
  }
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(40, 60, 90);

  // KXB_Load(slot, file) reads the sprite into slot 0-31 and returns 1 (0 if
  // the file is missing or not a KXB file; the reason is in the log).
  for (int slot = 0; slot < 3; ++slot) {
    if (KX.KXB_Load(slot, "worm.kxb") != 1) return 1;
    KXB_OBJECT* o = KX.KXB_Get(slot);
    KX.KXB_PosSet(o, 160 + 360 * slot, slot == 1 ? 300 : 420);
    o->frame = 20 * slot;   // each starts at another point of its motion
  }
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  return 0;
}
