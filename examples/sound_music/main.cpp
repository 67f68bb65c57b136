// Sound and music: a WAV sound effect played with different volumes and pans
// as a ball bounces across the screen, over a looping MIDI tune.
// 音と音楽: 跳ねるボールに合わせて効果音 (WAV) を音量・左右の定位を変えて鳴らし、
// MIDI の曲をくり返し流す。
//
// Keys: M stops or restarts the music. Headless (KX_HEADLESS=1) the sound
// goes nowhere; with SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=out.raw it lands
// in a file.
#include <kx.h>

#include <cmath>

static int blip = -1;            // the sound effect's handle
static float x = 100, y = 200;   // the ball
static float vx = 7, vy = 0;
static bool musicOn = true;
static int lastVolume = 0, lastPan = 0;

// Plays the blip: louder for harder bounces, panned where the ball is.
// Volume (0-100) and pan (-100 left .. 100 right) are library-wide and
// taken by every play that follows, so set them just before playing.
void Blip(float speed) {
  lastVolume = speed > 20 ? 100 : int(speed * 5);
  lastPan = int((x - 640) / 640 * 100);
  KX.Sound_VolumeSet(lastVolume);
  KX.Sound_PanSet(lastPan);
  KX.Sound_Play(blip, 0);   // 0: once; 1 would loop it (one looped sound at a time)
}

void App_Update() {
  vy += 0.5f;   // gravity
  x += vx;
  y += vy;
  if (y > 620) {   // the floor: bounce, losing a little speed
    y = 620;
    Blip(vy);
    vy = -vy * 0.9f;
    if (vy > -6) vy = -22;   // kick it up again when it has nearly stopped
  }
  if (x < 40 || x > 1240) {   // the walls
    vx = -vx;
    x = x < 40 ? 40 : 1240;
    Blip(12);
  }
  if (KX.Key_Get('M') == 1) {
    musicOn = !musicOn;
    if (musicOn) KX.Music_Play("tune.mid", 1);
    else KX.Music_Stop();
  }
}

void App_Draw() {
  KX.Image_TextureSet(-1);
  // A ball as a fan of triangles around its centre.
  for (int i = 0; i < 24; ++i) {
    const double a0 = i * 6.2831853 / 24, a1 = (i + 1) * 6.2831853 / 24;
    KX.Draw_Triangle(int(x), int(y), 255, 240, 120, 255, 0, 0, int(x + 30 * std::cos(a0)), int(y + 30 * std::sin(a0)),
                     255, 140, 40, 255, 0, 0, int(x + 30 * std::cos(a1)), int(y + 30 * std::sin(a1)), 255, 140, 40,
                     255, 0, 0);
  }
  KX.Draw_LineColor(0, 650, 1280, 650, 200, 200, 200, 255);
  KX.Text_Print(20, 20, "効果音: 音量 %d  定位 %d    Sound: volume %d  pan %d", lastVolume, lastPan, lastVolume, lastPan);
  KX.Text_Print(20, 50, "音楽 Music: tune.mid %s   (M)", musicOn ? "playing" : "stopped");
}

int main() {
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return 1;
  KX.BackColorSet(20, 30, 50);
  // Sounds are read whole into memory; play them as often as you like.
  blip = KX.Sound_Load("blip.wav");
  // MIDI plays through FluidSynth with the TimGM6mb SoundFont; 1 loops it.
  KX.Music_Play("tune.mid", 1);
  KX.ClockRestartRequest();
  KX.LibMainLoop();
  return 0;
}
