// Text: lines of Latin and Japanese text in several sizes and colours, a
// counter that changes every update, and text that follows a moving point.
// 文字: 英数字と日本語を、大きさと色を変えて表示する。
//
// Run it headless:  KX_HEADLESS=1 KX_FRAMES=60 KX_SCREENSHOT=text.png ./text
#include <kx.h>

#include <cmath>

static int steps = 0;

void App_Update() { ++steps; }

void App_Draw() {
  // Text_Print works like printf. Lines are queued and drawn after App_Draw,
  // in a Japanese Mincho face (IPA Mincho on Linux); sources are UTF-8.
  KX.Text_Print(40, 30, "Hello, KX!  こんにちは、KX!");

  // Size and colour stay set for the lines printed after them. Size 1 is
  // the base height (21 pixels at 1280 x 720); each size is a font of its own.
  const float sizes[] = {0.75f, 1.0f, 1.5f, 2.0f, 3.0f};
  int y = 90;
  for (float s : sizes) {
    KX.Text_SizeSet(s);
    KX.Text_ColorSet(255, 255, 255, 255);
    KX.Text_Print(40, y, "Size %.2f  大きさ %.2f  漢字とかな", s, s);
    y += int(26 * s) + 10;
  }

  // Colours: red, green, blue, alpha. Alpha below 255 lets the background through.
  KX.Text_SizeSet(1.5f);
  KX.Text_ColorSet(255, 120, 120, 255);
  KX.Text_Print(40, 460, "赤 red");
  KX.Text_ColorSet(120, 255, 120, 255);
  KX.Text_Print(240, 460, "緑 green");
  KX.Text_ColorSet(140, 160, 255, 255);
  KX.Text_Print(480, 460, "青 blue");
  KX.Text_ColorSet(255, 255, 255, 100);
  KX.Text_Print(720, 460, "半透明 faint");

  // Numbers that change: a counter (KX.FPS_Get() gives the frame rate).
  KX.Text_SizeSet(1.0f);
  KX.Text_ColorSet(255, 230, 120, 255);
  KX.Text_Print(40, 540, "更新 %d 回 / %d updates", steps, steps);

  // Text placed like any sprite: it follows a point around a circle.
  const double a = steps * 0.03;
  KX.Text_ColorSet(255, 255, 255, 255);
  KX.Text_Print(1000 + int(120 * std::cos(a)), 580 + int(80 * std::sin(a)), "くるくる ★");
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(40, 44, 60);
  KX.LibMainLoop();
  return 0;
}
