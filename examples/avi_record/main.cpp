// AVI recording: the game records its own screen into an AVI file for two
// seconds in Motion JPEG, then goes on drawing with a note of what it wrote.
// AVI 録画: ゲーム自身の画面を 2 秒間 AVI ファイルに録画し、そのあとは何を
// 書いたかを表示しながら描画を続ける。
//
// While a recording runs, the library advances the game by exactly one
// video frame per presented frame (60 / fps updates), so the video plays at
// game speed however long drawing takes. The file is written beside its
// target and renamed at the end, so a failed recording never destroys an
// earlier clip. KX_AVI_CODEC overrides the program's choice (dib, mjpg, ffv1, h264).
#include <kx.h>

#include <cmath>

static int steps = 0;
static int recordedSteps = 0;   // updates since the recording started

void App_Update() {
  ++steps;
  // Stop after two seconds of game time: 120 updates, 60 video frames at 30
  // per second (each frame of the clip is two updates of the game).
  if (KX.AVI_IsRecording() && ++recordedSteps >= 120) KX.AVI_RecordEnd();
}

void App_Draw() {
  KX.Image_TextureSet(-1);
  // Something that moves, so the clip shows motion: a turning fan of blades.
  for (int i = 0; i < 12; ++i) {
    const double a0 = steps * 0.03 + i * 3.14159265 / 6, a1 = a0 + 0.35;
    const int r = 40 + 18 * i, g = 255 - 18 * i;
    KX.Draw_Triangle(640, 380, 255, 255, 255, 255, 0, 0,
                     640 + int(220 * std::cos(a0)), 380 + int(220 * std::sin(a0)), r, g, 160, 255, 0, 0,
                     640 + int(220 * std::cos(a1)), 380 + int(220 * std::sin(a1)), r, g, 160, 255, 0, 0);
  }
  if (KX.AVI_IsRecording())
    KX.Text_Print(20, 20, "● REC clip.avi  frame %d", recordedSteps / 2);
  else
    KX.Text_Print(20, 20, "clip.avi: 2 秒 (60 frames at 30 fps) を書きました / written beside the program");
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(24, 24, 32);
  // Motion JPEG keeps the clip small (uncompressed, two seconds of 1280 x 720
  // take 160 MB); on a desktop without this call a box offers the choice.
  KX.AVI_CodecSet("mjpg");
  // Starts recording ExeFolder/clip.avi at 30 frames per second; false when
  // the file cannot be written or the compressor choice was cancelled.
  if (!KX.AVI_RecordStart("clip", 30)) KX.LogPrint("録画できません / cannot record");
  KX.LibMainLoop();   // a recording still running when the window closes is completed
  return 0;
}
