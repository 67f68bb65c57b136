// Input: keys, the mouse and a gamepad. Arrow keys or the left stick move
// the square; Space or pad A makes it jump; the mouse draws a cursor and
// left clicks leave marks. Escape or pad Back closes the window.
// 入力: キーボード・マウス・ゲームパッド。矢印キーか左スティックで四角を動かし、
// スペースか A ボタンで跳ねる。マウスの位置とクリックも表示する。
//
// Run it headless:  KX_HEADLESS=1 KX_FRAMES=60 KX_SCREENSHOT=input.png ./input
#include <kx.h>

#include <vector>

static float x = 640, y = 500;   // the square
static float jump = 0;           // height above the ground
static float jumpSpeed = 0;
static std::vector<POINT> marks; // where the left button was pressed

// Input is read in App_Update. The key table is indexed by Windows virtual-key
// codes: VK_LEFT, VK_SPACE, 'A' ... (letters and digits by their capital
// character). KX.Key_IsDown(k) is true while the key is held; KX.Key_Get(k) is
// 1 in the one update after the key went down, 2 while held, 3 in the update
// after it was released, 0 when up. Pads work the same way with Pad_IsDown
// and Pad_Get, plus Pad_Axis for sticks (-1..1) and triggers (0..1).
void App_Update() {
  float dx = KX.Pad_Axis(0, PAD_LX);   // 0 inside the stick's dead zone
  if (KX.Key_IsDown(VK_LEFT) || KX.Pad_IsDown(0, PAD_LEFT)) dx = -1;
  if (KX.Key_IsDown(VK_RIGHT) || KX.Pad_IsDown(0, PAD_RIGHT)) dx = 1;
  x += dx * 8.0f;
  if (x < 40) x = 40;
  if (x > 1240) x = 1240;

  // Pressed: once per press, however long the key is held.
  if ((KX.Key_Get(VK_SPACE) == 1 || KX.Pad_Get(0, PAD_A) == 1) && jump == 0) {
    jumpSpeed = 14;
    KX.Pad_Rumble(0, 0.3f, 0.6f, 120);   // a short shake when the pad can
  }
  jump += jumpSpeed;
  jumpSpeed -= 0.8f;
  if (jump <= 0) jump = jumpSpeed = 0;

  // The mouse: KX.MouseX/MouseY in window pixels, MouseL/R/M 1 while held,
  // and where each button was last pressed (MouseLDown) and released.
  static int wasDown = 0;
  if (KX.MouseL && !wasDown) marks.push_back(KX.MouseLDown);
  wasDown = KX.MouseL;

  if (KX.Key_Get(VK_ESCAPE) == 3 || KX.Pad_Get(0, PAD_BACK) == 3) SendMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
}

void App_Draw() {
  KX.Image_TextureSet(-1);   // the primitives below are drawn without a picture
  KX.Draw_LineColor(0, 540, 1280, 540, 200, 200, 200, 255);   // the ground
  const int sx = int(x), sy = int(y - jump);
  // Draw_Quad: four corners, each with a colour and a texture coordinate.
  KX.Draw_Quad(sx - 30, sy - 40, 255, 200, 60, 255, 0, 0, sx + 30, sy - 40, 255, 200, 60, 255, 0, 0,
               sx + 30, sy + 40, 200, 100, 20, 255, 0, 0, sx - 30, sy + 40, 200, 100, 20, 255, 0, 0);

  // Mouse positions are in window pixels; drawing is in 1280 x 720 design
  // coordinates. Scale when the window has another size.
  const int mx = KX.MouseX * KX.DesignWidth / KX.WindowWidth;
  const int my = KX.MouseY * KX.DesignHeight / KX.WindowHeight;
  KX.Draw_LineColor(mx - 12, my, mx + 12, my, 255, 255, 255, 255);
  KX.Draw_LineColor(mx, my - 12, mx, my + 12, 255, 255, 255, 255);
  for (const POINT& p : marks) {
    const int px = p.x * KX.DesignWidth / KX.WindowWidth, py = p.y * KX.DesignHeight / KX.WindowHeight;
    KX.Draw_Box(px - 5, py - 5, px + 5, py + 5, 120, 255, 120, 255);
  }

  KX.Text_Print(20, 20, "矢印キー / 左スティック: 移動   Space / A: ジャンプ   Esc / Back: 終了");
  KX.Text_Print(20, 50, "Arrows / left stick: move   Space / A: jump   Esc / Back: quit");
  KX.Text_Print(20, 90, "Space key state %d   mouse (%d, %d) L%d R%d M%d", KX.Key_Get(VK_SPACE), KX.MouseX, KX.MouseY,
                KX.MouseL, KX.MouseR, KX.MouseM);
  if (KX.Pad_Connected(0))
    KX.Text_Print(20, 120, "pad 0: %s  stick (%.2f, %.2f)  A %d", KX.Pad_Name(0), KX.Pad_Axis(0, PAD_LX),
                  KX.Pad_Axis(0, PAD_LY), KX.Pad_Get(0, PAD_A));
  else
    KX.Text_Print(20, 120, "no pad: plug one in at any time");
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(30, 60, 90);
  KX.LibMainLoop();
  return 0;
}
