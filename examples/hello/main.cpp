// The smallest KX game: a coloured box and a line of text. Built against an
// installed KX (find_package(KX) or pkg-config), outside the library's tree.
// Run it with KX_HEADLESS=1 KX_FRAMES=30 KX_SCREENSHOT=hello.png to try it
// without a display.
#include <kx.h>

static int frames = 0;

void App_Update() { ++frames; }

void App_Draw() {
  KX.Image_TextureSet(-1);
  KX.Draw_Box(540, 260, 740, 460, 255, 200, 0, 255);
  KX.Text_Print(560, 480, "Hello, KX! %d", frames);
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(32, 48, 96);
  KX.LibMainLoop();
  return 0;
}
