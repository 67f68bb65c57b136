// Pictures and sprites: load pictures, then draw them plain, tinted, rotated,
// scaled and half transparent, with a colour key that cuts a background away.
// 絵とスプライト: 画像を読み込み、そのまま・色付き・回転・拡大・半透明で描く。
// カラーキーで背景色を抜く。
//
// Run it headless:  KX_HEADLESS=1 KX_FRAMES=60 KX_SCREENSHOT=sprites.png ./sprites
#include <kx.h>

#include <cmath>

// Image handles are plain integers: -1 means "no picture", and every draw
// through -1 simply does nothing, so a missing file never crashes a game.
static int tile = -1;
static int ship = -1;
static int shipKeyed = -1;
static float t = 0;   // game time: one step per update

// Called 60 times a second, whatever the frame rate: move things here.
void App_Update() { t += 1.0f; }

// Called once per frame in the 2D pass: draw here. Coordinates are in the
// design resolution, 1280 x 720, whatever the window's size.
void App_Draw() {
  // A floor of tiles. Image_Draw puts the picture's top-left corner at (x, y).
  // The same picture drawn many times in a row is sent to the GPU in one batch.
  for (int y = 0; y < 720; y += 64)
    for (int x = 0; x < 1280; x += 64) KX.Image_Draw(tile, x, y);

  // Without a colour key the magenta ground shows; with one it is cut away.
  KX.Image_Draw(ship, 100, 100);
  KX.Image_Draw(shipKeyed, 200, 100);

  // Tinted: the colour multiplies the picture (red, green, blue, alpha 0-255).
  KX.Image_DrawColor(shipKeyed, 300, 100, 255, 80, 80, 255);
  KX.Image_DrawColor(shipKeyed, 400, 100, 80, 255, 80, 255);
  KX.Image_DrawColor(shipKeyed, 500, 100, 80, 80, 255, 255);

  // Half transparent: alpha 128, then fading in and out over time.
  KX.Image_DrawColor(shipKeyed, 600, 100, 255, 255, 255, 128);
  const int fade = int(127.5 + 127.5 * std::sin(t * 0.05));
  KX.Image_DrawColor(shipKeyed, 700, 100, 255, 255, 255, fade);

  // Rotated about its centre (degrees, clockwise), and rotated and scaled.
  KX.Image_DrawRotate(shipKeyed, 300, 400, t * 2.0, 255, 255, 255, 255);
  const float pulse = 1.5f + std::sin(t * 0.04f);
  KX.Image_DrawRotateScale(shipKeyed, 600, 400, -t, pulse, pulse, 255, 220, 160, 255);

  // A ring of ships flying around a point: the angle follows the path.
  for (int i = 0; i < 8; ++i) {
    const float a = t * 0.02f + float(i) * 3.14159265f / 4.0f;
    const int x = 1000 + int(160.0f * std::cos(a)), y = 420 + int(160.0f * std::sin(a));
    KX.Image_DrawRotate(shipKeyed, x, y, a * 180.0f / 3.14159265f + 180.0f, 255, 255, 255, 255);
  }

  // Text is queued and drawn after App_Draw, on top of the pictures.
  KX.Text_Print(100, 60, "plain / colour key / tinted / half transparent / fading");
  KX.Text_Print(200, 560, "rotated, rotated and scaled, following a path");
}

int main() {
  KX.LogWindow_Create();                 // the log (_Log.txt beside the program)
  if (!KX.LibInit(nullptr)) return 1;    // window, device, sound; the data folder becomes current
  KX.BackColorSet(0, 0, 0);

  // Files are read from Data/ beside the program.
  tile = KX.Image_Load("tile.bmp");
  ship = KX.Image_Load("ship.bmp");
  // The colour key applies to the loads that follow it: magenta becomes
  // transparent. Set it back to all 0 (no key) afterwards.
  KX.Image_ColorKeySet(255, 0, 255, 255);
  shipKeyed = KX.Image_Load("ship.bmp");
  KX.Image_ColorKeySet(0, 0, 0, 0);

  KX.ClockRestartRequest();   // loading time is not game time
  KX.LibMainLoop();           // runs until the window closes
  return 0;
}
