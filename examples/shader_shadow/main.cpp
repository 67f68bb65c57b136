// Shadows and shader mode: the waving arm of model_motion on a floor, with a
// planar shadow in the fixed-function drawing; S (or pad A) switches shader
// mode, where a shadow map casts the shadow and a screen effect (E or pad B:
// the next of seven) colours the whole picture.
// 影とシェーダーモード: 床の上で腕を振るモデル。通常の描画では平面影、S (A ボタン)
// でシェーダーモードに切り替えるとシャドウマップの影になり、画面エフェクト (E、
// B ボタンで次へ) が画面全体の色を変える。
#include <kx.h>

using namespace KX_Lib;

static const float effectAmount[7] = {0, 0, 0, 0, 0.5f, 8.0f, 6.0f};   // shade, mosaic and sway need one

void App_Update() {
  if (KX.Key_Get('S') == 1 || KX.Pad_Get(0, PAD_A) == 1) KX.ShaderMode = !KX.ShaderMode;
  if (KX.Key_Get('E') == 1 || KX.Pad_Get(0, PAD_B) == 1) {
    // 0 the scene as it is, 1 monochrome, 2 sepia, 3 negative, 4 shade, 5 mosaic, 6 sway.
    KX.ScreenEffect.Type = (KX.ScreenEffect.Type + 1) % 7;
    KX.ScreenEffect.Op[0] = effectAmount[KX.ScreenEffect.Type];
  }
}

void App_Draw() {
  if (KX.ShaderMode)
    KX.Text_Print(20, 20, "shader mode: shadow map, screen effect %d  (S: fixed, E: next effect)", KX.ScreenEffect.Type);
  else
    KX.Text_Print(20, 20, "fixed-function drawing: planar shadow  (S: shader mode)");
}

int main(int argc, char** argv) {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(70, 80, 110);
  KX.Camera_EyeSet(6.0f, 9.0f, -14.0f);
  KX.Camera_AtSet(0.0f, 2.5f, 0.0f);

  // The light: its position lights the fixed-function drawing and is where
  // the shadow map looks from, towards its target; the direction is what the
  // planar shadow falls along.
  KX.LightPosition = D3DXVECTOR3(-10.0f, 18.0f, -8.0f);
  KX.LightTargetSet(0.0f, 0.0f, 0.0f);
  KX.Light_DirectionSet(1.0f, -1.8f, 0.8f);
  KX.ShadowColorSet(0, 0, 0, 0.35f);   // how much of the picture a shadow takes away

  const int floor = KX.Model3_LoadWait(KX.DataFolder.c_str(), "floor.kxp");
  const int arm = KX.Model3_LoadWait(KX.DataFolder.c_str(), "arm.kxp");
  if (floor < 0 || arm < 0) return 1;
  MODEL3* m = KX.Model3_Get(arm);
  m->animated = 1;            // its bones follow the motion
  m->shadowType = 3;          // a planar shadow on the ground (1 blob, 4 stencil)
  m->shadowHeight = 0.02f;    // just above the floor, so it is not hidden in it

  for (int model : {floor, arm}) {
    const int index = KX.Chara_Create();
    KX.Chara_ModelSet(KX.Chara_Get(index), model);
    if (model == arm) KX.Chara_MotionSetByName(KX.Chara_Get(index), "wave");
  }
  // Shader mode draws every frame three times (from the light into the
  // shadow map, the scene, the depth-of-field mask) and puts it on the screen
  // through the screen effect. `./shader_shadow --shader` starts in it.
  KX.ShaderMode = argc > 1;
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  return 0;
}
