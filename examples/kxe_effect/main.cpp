// A KXE effect with particles: a fountain of sparks loaded from a KXE file
// and played by three instances; a click (or pad A) starts another where the
// mouse is. The library advances the instances, moves the particles and
// draws them by itself.
// KXE エフェクトとパーティクル: 火花の噴水を KXE ファイルから読み込み、三つの
// インスタンスで再生する。クリック (または A ボタン) でマウスの位置にもう一つ出す。
//
// An effect is a timeline of layers (pictures, particle emitters, objects,
// models), each with keys; it plays through instances, each with its own
// position, angles, scale and frame. examples/assets makes fountain.kxe with
// KX.Effect_Save, as an effect editor would.
#include <kx.h>

using namespace KX_Lib;

static int fountain = -1;   // the effect's handle

// A new instance of the effect at (x, y) on the screen (is3D 0: 2D).
void Start(float x, float y) {
  const int instance = KX.Effect_InstanceCreate(fountain, 0);
  KX.Effect_InstancePosSet(instance, x, y, 0.0f);
}

void App_Update() {
  static int wasDown = 0;
  const float mx = float(KX.MouseX * KX.DesignWidth / KX.WindowWidth);
  const float my = float(KX.MouseY * KX.DesignHeight / KX.WindowHeight);
  if ((KX.MouseL && !wasDown) || KX.Pad_Get(0, PAD_A) == 1) Start(mx, my);
  wasDown = KX.MouseL;
}

void App_Draw() {
  KX.Text_Print(20, 20, "fountain.kxe: %d instances, %d particles  (click / A: one more)",
                KX.Effect_InstanceCount(), int(KX.Particles.size()));
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(10, 12, 30);
  // Effect_Load(folder, file) returns the effect's handle or -1; its
  // pictures are read from the same folder.
  fountain = KX.Effect_Load(KX.DataFolder.c_str(), "fountain.kxe");
  if (fountain < 0) return 1;
  Start(320, 560);
  Start(640, 600);
  Start(960, 560);
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  return 0;
}
