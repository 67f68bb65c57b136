// The frame loop: messages, fixed update steps, one rendered frame per pass.
#include "kx.h"

#include <cmath>
#include <vector>

// Seconds since LibMainLoop_Begin; 0 while no frequency has been read.
double KxCore::Clock_Now() const {
  LONGLONG now = 0;
  QueryPerformanceCounter(&now);
  return clockFreq_ ? double(now - clockOrigin_) / double(clockFreq_) : 0.0;
}

void KxCore::LibMainLoop_Begin() {
  QueryPerformanceFrequency(&clockFreq_);
  QueryPerformanceCounter(&clockOrigin_);
  Elapsed = 0;
  UpdateDuration = 0;
  DrawDuration = 0;
}

void KxCore::LibMainLoop() {
  MSG msg{};
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  LibMainLoop_Begin();
  // A quit already waiting ends the loop before any pass.
  if (msg.message == WM_QUIT) return;
  msg.message = WM_NULL;
  while (msg.message != WM_QUIT) {
    // While active, messages are peeked and each idle turn runs a pass; while inactive, GetMessage
    // blocks until a message comes, so no pass runs. A WM_QUIT from GetMessage is dispatched and
    // ends the loop.
    bool got = Active ? PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != 0
                      : (GetMessageA(&msg, nullptr, 0, 0), true);
    if (got) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      continue;
    }
    // A lost device slows the loop to about ten turns a second.
    if (KX.DeviceLost) Sleep(100);
    if (!Active) continue;
    LibMainLoop_Pass();
  }
}

void KxCore::LibMainLoop_Pass() {
  double now = Clock_Now();
  // A restart makes this pass's Elapsed 0, so it runs the one update the floor below gives.
  if (clockRestart_) {
    clockRestart_ = false;
    LastTime = CurrentTime = now;
    Elapsed = 0;
  }
  // The updates the last pass's time holds: 60 updates a second times 0.0333 s gives 2.
  float step = float(TargetFrameRate) * float(Elapsed);
  // While recording, the step follows the recording's rate: 30 fps gives 2 updates a frame.
  if (CaptureMode == 11 && KX.AVI_FrameRate() > 0) step = 60.0f / float(KX.AVI_FrameRate());
  if (Headless().fixedStep) {
    // Deterministic runs: exactly one update per rendered frame, or while
    // recording the recording's own step (two updates per frame at 30 fps).
    if (CaptureMode == 11 && KX.AVI_FrameRate() > 0) {
      StepAmount = step;
      UpdateAccum += step;
    } else {
      StepAmount = 1.0f;
      UpdateAccum = 0.0f;
    }
  } else if (VariableStep) {
    StepAmount = step * Speed;
    UpdateAccum += step * Speed;
  } else {
    StepAmount = Speed;
    UpdateAccum += Speed;
  }
  KX.Loader_Poll();
  // Every pass runs at least one update; a fraction carries over. E.g. 2.5 runs 2 updates and
  // keeps 0.5; a next step of 0.4 makes 0.9, raised to 1, one update, nothing kept.
  if (UpdateAccum < 1.0f) UpdateAccum = 1.0f;
  UpdatesRun = 0;
  while (UpdateAccum >= 1.0f) {
    UpdateAccum -= 1.0f;
    Update_One();
    ++UpdatesRun;
  }
  Pass_Subsystems();
  double t1 = Clock_Now();
  // The update time includes the once-per-pass poses.
  UpdateDuration = t1 - now;
  Render_Frame();
  double t2 = Clock_Now();
  DrawDuration = t2 - t1;
  KX.Frame_RemoveReleased();
  CurrentTime = Clock_Now();
  // Elapsed spans end to end of consecutive passes, so message handling and drawing count as
  // played time.
  Elapsed = CurrentTime - LastTime;
  LastTime = CurrentTime;
}

void KxCore::Update_One() {
  KX.Pad_Update();
  if (App_Update) App_Update();
  // While a video plays only the game's update and the fade advance.
  if (!KX.Media_VideoPlaying()) Update_Subsystems();
  FadeLevel += FadeSpeed;
  // The fade stops at either end: speed 0.03 from 0 reaches 1 after 34 updates and the speed is
  // cleared.
  if (FadeLevel < 0.0f) {
    FadeLevel = 0.0f;
    FadeSpeed = 0.0f;
  } else if (FadeLevel > 1.0f) {
    FadeLevel = 1.0f;
    FadeSpeed = 0.0f;
  }
  // Aging after App_Update lets the game see a press (1) or release (3) in exactly one update.
  Key_Age();
  KX.Frame_ReleaseModels();
}

void KxCore::Key_Age() {
  for (auto& k : KeyState) {
    if (k == 1) k = 2;
    else if (k == 3) k = 0;
  }
}

void KxCore::Update_Subsystems() {
  // Animation clocks, one step each, in this order: movie, Obj2 frame
  // counters, KXB objects, effect instances, KXO objects, 3D object motions.
  KX.Frame_UpdateAnimations();
}

void KxCore::Pass_Subsystems() {
  // Once per pass: Obj2 objects, KXB objects and 3D poses up to date.
  KX.Frame_PoseAll();
}

void KxCore::Render_Frame() {
  // Every call counts, even the early returns below; the counter resets once a second, which the
  // slot threads observe.
  ++FpsFrames;
  float t = float(timeGetTime()) * 0.001f;
  if (t - FpsTime > 1.0f) {
    Fps = float(FpsFrames.load()) / (t - FpsTime);
    FpsInt = int(Fps);
    FpsFrames = 0;
    FpsTime = t;
  }
  if (KX.Media_VideoPlaying()) {
    // The video fills the window in place of the game's frame; its frames
    // count for KX_FRAMES, so a headless run that plays one still ends.
    if (KX.Media.VideoPresent()) Headless_FrameDone();
    return;
  }
  // No frame is drawn while the device is lost.
  if (!KX.Device_TestLost()) return;

  float appTime = FrameTimer(5);
  float elapsedTime = FrameTimer(6);
  // Reading command 6 advances the timer's last mark; a stopped timer reads 0 here, so no frame is
  // drawn while paused with FrameMoving on.
  if (elapsedTime == 0.0f && FrameMoving) return;
  if (FrameMoving || SingleStep) {
    AppTime = appTime;
    ElapsedFrameTime = elapsedTime;
    SingleStep = false;
  }
  Draw_Scene();
  KX.Device_Present();
  KX.AVI_CaptureFrame();
  Headless_FrameDone();
}

void KxCore::Draw_Scene() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  if (ShaderMode) KX.Shader_Prepare();
  if (KX.Media_VideoPlaying()) return;
  KX.Frame_PrepareScene();

  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  D3DMATERIAL9 mtrl{};
  mtrl.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
  mtrl.Ambient = D3DCOLORVALUE{1, 1, 1, 1};
  mtrl.Power = 20;
  dev->SetMaterial(&mtrl);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = D3DCOLORVALUE{LightColor[0], LightColor[1], LightColor[2], 0};
  light.Specular = D3DCOLORVALUE{1, 1, 1, 0};
  light.Ambient = D3DCOLORVALUE{AmbientColor[0], AmbientColor[1], AmbientColor[2], 0};
  light.Position = D3DVECTOR{LightPosition.x, LightPosition.y, LightPosition.z};
  light.Direction = D3DVECTOR{1, -1, 1};
  light.Range = 65000;
  dev->SetLight(1, &light);
  dev->LightEnable(1, TRUE);

  if (!ShaderMode) {
    // The stencil is cleared only when a stencil was asked for; in shader mode nothing is cleared
    // here.
    DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (StencilWanted ? D3DCLEAR_STENCIL : 0);
    dev->Clear(0, nullptr, flags, D3DCOLOR_ARGB(255, BackColor[0], BackColor[1], BackColor[2]), 1.0f, 0);
  }
  if (ShaderMode) {
    // A failed BeginScene skips the whole frame, 2D included, and EndScene is not called.
    if (FAILED(dev->BeginScene())) return;
    KX.Shader_Draw3D();
  } else {
    if (FAILED(dev->BeginScene())) return;
    KX.Frame_DefaultStates();
    if (Draw3DEnabled) {
      dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      Frame_Draw3D();
    }
  }
  // The 2D pass runs after either 3D path, inside the same scene.
  Frame_Draw2D();
  dev->EndScene();
}

void KxCore::Frame_Draw3D() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  KX.Frame_Draw3DPasses();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The world transform returns to identity after the passes and again after the effects, so
  // App_Draw3D starts from identity with no texture on stage 0.
  dev->SetTransform(D3DTS_WORLD, &identity);
  KX.Frame_DrawEffects();
  dev->SetTransform(D3DTS_WORLD, &identity);
  dev->SetTexture(0, nullptr);
  if (App_Draw3D) App_Draw3D();
}

void KxCore::Frame_Draw2D() { KX.Frame_Draw2DPass(); }

void KxCore::Headless_FrameDone() {
  ++FramesRendered;
  if (OnPresented) OnPresented(FramesRendered);
  const HeadlessSettings& h = Headless();
  // The headless actions fire only on the frame whose count equals the setting, once.
  if (h.frames <= 0 || FramesRendered != h.frames) return;
  if (!h.screenshot.empty() && KX.pd3dDevice) {
    std::vector<uint32_t> bgra;
    UINT w = 0, ht = 0;
    if (SUCCEEDED(D3D9_ReadPresentedFrame(KX.pd3dDevice, bgra, w, ht)) && w && ht) {
      if (D3DX_SavePixelsPNG(h.screenshot.c_str(), bgra, w, ht))
        KX.LogPrint("Screenshot %s", h.screenshot.c_str());
      else
        KX.LogPrint("*** ERROR *** Screenshot %s", h.screenshot.c_str());
    }
  }
  // Closing the window ends the run after the screenshot.
  if (MainWindow) PostMessageA(MainWindow, WM_CLOSE, 0, 0);
}

void KxCore::Pause(bool pause) {
  // Pauses nest: two Pause(true) and one Pause(false) leave the count at 1 and the loop inactive.
  // The timer stops on the first pause and resumes when the count returns to 0.
  PauseCount += pause ? 1 : -1;
  Active = PauseCount == 0;
  if (pause && PauseCount == 1 && FrameMoving) FrameTimer(2);
  if (PauseCount == 0 && FrameMoving) FrameTimer(1);
}

float KxCore::FrameTimer(int command) {
  if (!ftInit_) {
    ftInit_ = true;
    QueryPerformanceFrequency(&ftFreq_);
  }
  LONGLONG now = 0;
  // While stopped, every command but 1 and 4 reads the stop instant, so time reads do not advance.
  if (ftStop_ != 0 && command != 1 && command != 4)
    now = ftStop_;
  else
    QueryPerformanceCounter(&now);
  const double freq = double(ftFreq_ ? ftFreq_ : 1);
  switch (command) {
    case 0:
      ftBase_ = ftLast_ = now;
      ftStop_ = 0;
      ftStopped_ = false;
      return 0.0f;
    case 1:
      // Resuming moves the base by the stopped span: stopped at 10 s, resumed at 13 s, app time
      // goes on from 10 s.
      if (ftStopped_) ftBase_ += now - ftStop_;
      ftLast_ = now;
      ftStop_ = 0;
      ftStopped_ = false;
      return 0.0f;
    case 2:
      if (!ftStopped_) {
        ftStop_ = now;
        ftLast_ = now;
        ftStopped_ = true;
      }
      return 0.0f;
    case 3:
      // Command 3 moves the stop instant on by a tenth of a second, stepping a stopped timer.
      ftStop_ += ftFreq_ / 10;
      return 0.0f;
    case 4:
      return float(double(now) / freq);
    case 5:
      return float(double(now - ftBase_) / freq);
    case 6: {
      double e = double(now - ftLast_) / freq;
      ftLast_ = now;
      return float(e);
    }
    default:
      return -1.0f;
  }
}

void KxCore::Fade_Set(float level) {
  FadeLevel = level;
  FadeSpeed = 0.0f;
}
void KxCore::Fade_In(float speed) { FadeSpeed = speed; }
void KxCore::Fade_Out(float speed) { FadeSpeed = -speed; }

void KxCore::RandomSeed(unsigned seed) { randomState_ = seed; }

int KxCore::RandomRaw() {
  // The classic 15-bit linear congruential generator of the C runtime that
  // games for this library were built with.
  randomState_ = randomState_ * 214013u + 2531011u;
  // Bits 16-30 of the state give 0..32767.
  return int((randomState_ >> 16) & 0x7fff);
}

// n of 0 or less gives 0.
int KxCore::RandomInt(int n) { return n > 0 ? RandomRaw() % n : 0; }

float KxCore::RandomFloat(float x) {
  // NaN reads as 0. The generator gives at most 32767, so any range from
  // 32.768 up draws the same numbers: hold it there, which also keeps the
  // conversion to int defined for huge values.
  if (!(x > 0.0f)) return 0.0f;
  const float scaled = x * 1000.0f;
  // x of 2.5 gives m 2500 and a result from 0 to 2.499 in steps of 0.001; below 0.001 m is 0 and
  // the result is 0.
  int m = scaled >= 32768.0f ? 32768 : int(scaled);
  if (m <= 0) return 0.0f;
  return float(RandomRaw() % m) * 0.001f;
}
