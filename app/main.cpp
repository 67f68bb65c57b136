// The 2D drawing sample: three pictures placed, tinted, rotated, bent and
// scrolled, with points, a line, a triangle, a quad, a box and the frame rate.
#include <cmath>

#include "kx.h"

struct APP {
  float time = 0.0f;   // grows by 0.1 per update; drives every animation
};
static APP App;

void App_Init() {
  KX.BackColorSet(64, 64, 128);
  // The results are not checked: a missing picture leaves its handle at -1,
  // and every draw through it then does nothing.
  KX.Image_Load("KX.bmp");
  KX.Image_Load("box.bmp");
  KX.Image_Load("tex.jpg");
  // Loading time is not game time.
  KX.ClockRestartRequest();
}

void App_Update() {
  App.time = App.time + 0.1f;
  // A pad does what the keys do, on release as they do: Back closes,
  // Start switches full screen, Y switches anti-aliasing.
  if (KX.Pad_Get(0, PAD_BACK) == 3) SendMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
  if (KX.Pad_Get(0, PAD_START) == 3) KX.Device_ToggleFullscreen();
  if (KX.Pad_Get(0, PAD_Y) == 3) KX.AntiAliasSet(!KX.AntiAliasGet());
}

void App_Draw() {
  const float t = App.time;
  IMAGE_HANDLE* image = KX.ImageHandles;

  KX.Text_Print(5, 5, "%dFPS", KX.FPS_Get());

  // sin in double, narrowed, multiplied in single precision: 10 .. 250.
  const float st = float(std::sin(double(t)));
  const int fade = 130 - int(st * -120.0f);

  image[0].Image_Draw(200, 200);
  image[1].Image_Draw(300, 200);
  image[2].Image_Draw(400, 200);

  image[1].Image_DrawColor(150, 220, 0, 255, 255, 255);
  image[2].Image_DrawColor(250, 220, 255, 255, 255, fade);
  image[0].Image_DrawColor(350, 220, 255, 255, 255, fade);

  // A 164 × 164 square whose corners sway.
  const int e = int(std::cos(double(t)) * -50.0);
  const int f = int(std::sin(double(t)) * -50.0);
  image[2].Image_DrawFree(100 - f, 300, 264, 300 - e, 264 - f, 464, 100, 464 - e, 255, 255, 255, fade);

  // A 40 × 31 pixel window of the picture sliding by up to 16 pixels,
  // stretched over a wobbling 80 × 100 quad.
  const double s8 = 8.0 * std::sin(double(t));
  const double c8 = 8.0 * std::cos(double(t));
  const double s16 = 16.0 * std::sin(double(t));
  image[2].Image_DrawFreeUV(320 + s8, 300, 400, 300 + c8, 400 + s8, 400, 320, 400 + c8,
                            s16 + 32, 0, s16 + 72, 0, s16 + 72, 31, s16 + 32, 31, 255, 255, 255, 255);

  // One clockwise turn every 360 updates.
  image[0].Image_DrawRotate(480, 360, double(t * 10.0f), 255, 255, 255, 255);

  // Untextured primitives.
  KX.Image_TextureSet(-1);
  for (int i = 0; i < 100; ++i) {
    // The five numbers of a point are drawn in this order.
    const int b = KX.RandomInt(255);
    const int g = KX.RandomInt(255);
    const int r = KX.RandomInt(255);
    const int y = 100 + KX.RandomInt(50);
    const int x = 580 + KX.RandomInt(50);
    KX.Draw_Point(x, y, r, g, b, 255, 0, 0);
  }
  KX.Draw_Line(545, 100, 255, 255, 0, 255, 0, 0, 630, 70, 127, 255, 255, 255, 0, 0);
  KX.Draw_Triangle(550, 30, 255, 0, 0, 255, 0, 0,
                   575, 80, 0, 255, 0, 255, 0, 0,
                   525, 80, 0, 0, 255, 255, 0, 0);
  KX.Draw_Quad(580, 10, 255, 0, 0, 255, 0, 0,
               630, 10, 128, 0, 128, 255, 0, 0,
               630, 60, 0, 0, 255, 255, 0, 0,
               580, 60, 128, 0, 128, 255, 0, 0);
  KX.Draw_Box(600, 160, 630, 190, 0, 255, 255, 255);
}

void App_Draw3D() {}

void App_MsgProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
  if (msg != WM_KEYUP) return;
  switch (wParam) {
    case VK_ESCAPE:
      SendMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
      break;
    case VK_F1:
      KX.Device_ToggleFullscreen();
      break;
    case VK_F2:
      KX.AntiAliasSet(!KX.AntiAliasGet());
      break;
    default:
      break;
  }
}

// The benchmarks build this file without its entry to time the sample's frame.
#ifndef KX_SAMPLE_NO_MAIN
int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) {
    KX.MessageShow("初期化に失敗しました。");
    return -1;
  }
  KX.LogPrint("012abcABC漢字もＯＫ！");
  App_Init();
  KX.LibMainLoop();
  return 0;
}
#endif
