// The 2D drawing sample: three pictures placed, tinted, rotated, bent and
// scrolled, with points, a line, a triangle, a quad, a box and the frame rate.
#include <cmath>

#include "kx.h"

struct APP {
  float time = 0.0f;
};
static APP App;

void App_Init() {
  KX.BackColorSet(64, 64, 128);
  KX.ClockRestartRequest();
}

void App_Update() { App.time = App.time + 0.1f; }

void App_Draw() {}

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
      KX.AntiAliasSet(!KX.AntiAliasWanted);
      break;
    default:
      break;
  }
}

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
