// A 3D model from a file with a motion: an arm of three joints, loaded from a
// KXP file, placed three times and playing its "wave" motion, each from
// another frame, seen by a camera the mouse or a pad's right stick can turn.
// 3D モデルとモーション: KXP ファイルから関節が三つの腕を読み込み、三体置いて
// "wave" モーションを再生する。カメラはマウスの左ドラッグか右スティックで回る。
//
// A model is loaded once into the model table; instances (Chara_*) place it in
// the world, each with its own position, angles and motion clock. The library
// advances the motions and draws every instance by itself. examples/assets
// makes arm.kxp with KX.KXP_Write; .x, .mqo, .lwo, .dxf, .rok and .mx load the
// same way.
#include <kx.h>

#include <cmath>

using namespace KX_Lib;

static float turn = 0;   // the camera's angle around the arms

void App_Update() {
  // Left drag or the right stick turns the camera.
  static int lastX = 0;
  if (KX.MouseL) turn += float(KX.MouseX - lastX) * 0.01f;
  lastX = KX.MouseX;
  turn += KX.Pad_Axis(0, PAD_RX) * 0.04f + 0.003f;
  KX.Camera_EyeSet(14.0f * std::sin(turn), 6.0f, -14.0f * std::cos(turn));
  KX.Camera_AtSet(0.0f, 3.0f, 0.0f);
}

void App_Draw() {
  KX.Text_Print(20, 20, "arm.kxp: 3 bones, motion \"wave\"  (drag / right stick: turn)");
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(60, 60, 80);
  KX.LightPosition = D3DXVECTOR3(-10.0f, 20.0f, -15.0f);   // the lamp

  // Model3_LoadWait reads the file on the library's loader thread and waits
  // for it (Model3_Load returns at once; the model shows when it is ready).
  // It returns the model's handle, or -1.
  const int arm = KX.Model3_LoadWait(KX.DataFolder.c_str(), "arm.kxp");
  if (arm < 0) return 1;
  // Bones follow their motion, and the skin them, only in a model marked
  // `animated`: a model that never moves costs nothing per frame.
  KX.Model3_Get(arm)->animated = 1;

  for (int i = 0; i < 3; ++i) {
    const int index = KX.Chara_Create();        // a new instance
    CHARA_OBJECT* c = KX.Chara_Get(index);
    KX.Chara_ModelSet(c, arm);
    KX.Chara_PosSet(c, -4.0f + 4.0f * float(i), 0.0f, 0.0f);
    KX.Chara_AnglesSet(c, 30.0f * float(i - 1), 0.0f, 0.0f);   // degrees about y, x, z
    KX.Chara_MotionSetByName(c, "wave");        // or Chara_MotionSet(c, 0)
    c->frame = 40 * i;                          // each a third of the motion behind the last
  }
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  return 0;
}
