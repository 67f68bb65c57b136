// The core of the library object: settings and paths, start-up, the frame
// loop and its clock, the window and input, the camera, the screen fade and
// the random numbers.
// Calls (through KX): device, diag, movie, render3d.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "win/win.h"

class KxCore {
 public:
  KxCore();

  // ---------------------------------------------------------------- settings
  std::string WindowTitle = "2D描画のサンプル";
  int WindowWidth = 1280, WindowHeight = 720;
  int ScreenWidth = 0, ScreenHeight = 0;
  int DesignWidth = 1280, DesignHeight = 720;
  bool DesignScaleOn = true;
  int MaxPolygons = 65000;
  int MaxVertices = 4 * 65000;
  int VertexCapacitySetting = 65000;   // MaxPolygons after LibInit
  bool StencilWanted = false;
  bool ToonWanted = false;
  bool ShaderMode = false;
  bool BloomWanted = false;
  int OsCode = 0;
  std::string ExeFolder;                // no trailing separator
  std::string DataFolder;               // ExeFolder + "/Data"
  // The library's own files (tex_null.bmp, Toon.JPG, shadow2d.png, HLSL/):
  // DataFolder + "/System" unless the program set another folder before
  // LibInit. Tools that move DataFolder to a file's folder keep their own.
  std::string SystemFolder;
  std::string SystemFile(const char* name) const { return SystemFolder + "/" + name; }
  uint8_t BackColor[3] = {0, 0, 0};
  float AmbientColor[3] = {0.125f, 0.125f, 0.125f};
  float FadeLevel = 0.0f;
  float FadeSpeed = 0.0f;
  int CaptureMode = 5;                  // 5 none, 11 AVI recording
  D3DXVECTOR3 CameraEye{0, 0, -15};
  D3DXVECTOR3 CameraAt{0, 0, 0};
  D3DXVECTOR3 CameraUp{0, 1, 0};
  bool ShadowMapOn = true;
  bool Draw3DEnabled = true;
  bool AntiAliasWanted = false;
  bool AntiAliasSupported = false;
  int HwLevel = 0, VertexShaderLevel = 0, PixelShaderLevel = 0;
  int MaxVertexBlendMatrices = 0, MaxVertexBlendMatrixIndex = 0;
  int MaxPrimitiveCount = 0, MaxVertexIndex = 0;
  int ProcessorCount = 1;
  std::string ProcessorVendor;
  float LightColor[3] = {1, 1, 1};
  D3DXVECTOR3 LightPosition{0, 0, 0};
  int ShaderLightSwitch = 0;            // the lighting switch read by the effect shaders
  int MovieRecordStep = 0;              // movie frame step while an AVI is recorded
  bool Initialised = false;

  static constexpr double LibVersion = 2022.0528;
  // The version as the log's first line prints it ("2022.0528").
  const char* LibVersionText() const { return versionText_; }

  // ---------------------------------------------------------------- window
  HWND MainWindow = nullptr;
  HWND FocusWindow = nullptr;
  HINSTANCE hInstance = nullptr;
  bool SavedWindowed = true;
  RECT SavedWindowRect{}, SavedClientRect{};
  RECT FullscreenSavedRect{};

  // ---------------------------------------------------------------- start-up
  bool LibInit(HINSTANCE instance);
  int MessageShow(const char* text);
  void BackColorSet(int r, int g, int b);
  int OS_VersionGet();

  // ---------------------------------------------------------------- camera
  void Camera_EyeSet(float x, float y, float z);
  void Camera_AtSet(float x, float y, float z);
  D3DXVECTOR3 Camera_EyeGet() const { return CameraEye; }
  void Camera_Apply();
  // Projects a world point to design (or window) coordinates; depth is z before the division by w.
  void WorldToScreen(float x, float y, float z, float* sx, float* sy, float* depth);
  D3DXMATRIX ViewGet();
  D3DXMATRIX ProjectionGet();

  // ---------------------------------------------------------------- fade
  void Fade_Set(float level);
  void Fade_In(float speed);
  void Fade_Out(float speed);

  // ---------------------------------------------------------------- random
  // A 15-bit generator (0..32767), the range games written for the library
  // assume; seeded from the clock or KX_SEED.
  void RandomSeed(unsigned seed);
  int RandomRaw();
  int RandomInt(int n);
  float RandomFloat(float x);

  // ---------------------------------------------------------------- frame loop
  // Runs the game: the message pump and one pass (updates and a frame) per
  // idle turn, until the window closes. Pause stops the clock (counted);
  // FrameTimer is the timer of the application framework (reset, start,
  // stop, advance, read).
  void LibMainLoop();
  void Pause(bool pause);
  float FrameTimer(int command);

  // The frame loop's clock. The target rate (60) is how many update steps
  // a second of play holds; with the variable step on (the default) each
  // pass runs as many updates as the time elapsed holds, times the speed;
  // off, each pass runs `speed` updates whatever the time. The second-step
  // flag is kept for games that set it and changes nothing here.
  int FrameRateGet() const { return TargetFrameRate; }
  void FrameRateSet(int fps) { TargetFrameRate = fps; }
  float SpeedGet() const { return Speed; }
  void SpeedSet(float s) { Speed = s; }
  bool VariableStepGet() const { return VariableStep; }
  void VariableStepSet(bool on) { VariableStep = on; }
  bool SecondStepGet() const { return SecondStepFlag; }
  void SecondStepSet(bool on) { SecondStepFlag = on; }
  // Frames presented in the last second, and the seconds the last pass
  // spent in its updates and in drawing its frame.
  int FPS_Get() const { return FpsInt; }
  double UpdateTimeGet() const { return UpdateDuration; }
  double DrawTimeGet() const { return DrawDuration; }

  int TargetFrameRate = 60;
  bool VariableStep = true;
  bool SecondStepFlag = true;
  float Speed = 1.0f;
  float StepAmount = 0.0f;
  float UpdateAccum = 0.0f;
  int PauseCount = 0;
  bool Active = false;
  bool FrameMoving = true;
  bool SingleStep = false;
  float AppTime = 0.0f, ElapsedFrameTime = 0.0f;
  double LastTime = 0, CurrentTime = 0, Elapsed = 0;
  double UpdateDuration = 0, DrawDuration = 0;
  std::atomic<int> FpsFrames{0};
  float FpsTime = 0.0f;
  float Fps = 0.0f;
  int FpsInt = 0;
  long FramesRendered = 0;              // every frame presented since start
  // Called after every presented frame with FramesRendered (tools that
  // watch a run, such as kxtool's renders); null when nobody watches.
  void (*OnPresented)(long frame) = nullptr;
  int UpdatesRun = 0;                   // updates run by the last pass

  // ---------------------------------------------------------------- input
  std::array<int32_t, 256> KeyDown{};
  std::array<int32_t, 256> KeyState{};   // 0 up, 1 pressed, 2 held, 3 released
  int32_t MouseX = 0, MouseY = 0;
  int32_t MouseL = 0, MouseR = 0, MouseM = 0;
  POINT MouseLDown{}, MouseLUp{}, MouseRDown{}, MouseRUp{}, MouseMDown{}, MouseMUp{};
  int Key_Get(int vk) const { return vk >= 0 && vk < 256 ? KeyState[size_t(vk)] : 0; }
  bool Key_IsDown(int vk) const { return vk >= 0 && vk < 256 && KeyDown[size_t(vk)] != 0; }
  void Key_Age();

  // ---------------------------------------------------------------- window
  // The client height that holds a 16:9 client area for a width.
  static int Window_HeightFor(int width);
  // The turn a virtual trackball of radius r (1: the window's half size)
  // gives for the mouse's place in the window's client area.
  D3DXQUATERNION CursorRotation(HWND hwnd, float r);

  // ---- Inside the library: start-up, the window procedure, the loaders and tests.
  // One idle pass of the loop (the body of the active branch): updates, the
  // frame and the clock. Tests drive it directly with a fake clock.
  void LibMainLoop_Pass();
  // Starts the clock as LibMainLoop does before its first pass.
  void LibMainLoop_Begin();
  // The next pass starts the clock afresh (after a load, a dialog, a reset),
  // so time spent there is not played as updates. Safe from any thread.
  void ClockRestartRequest() { clockRestart_ = true; }
  bool Window_Create();
  void Window_SizeUpdate();
  LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

 protected:
  void Update_One();
  void Update_Subsystems();
  void Pass_Subsystems();
  void Render_Frame();
  void Draw_Scene();
  void Frame_Draw3D();
  void Frame_Draw2D();
  void Headless_FrameDone();
  double Clock_Now() const;

 private:
  char versionText_[32] = {};
  std::atomic<bool> clockRestart_{false};   // requested from the loader thread too
  LONGLONG clockFreq_ = 0, clockOrigin_ = 0;
  unsigned randomState_ = 1;
  // FrameTimer state
  bool ftInit_ = false, ftStopped_ = false;
  LONGLONG ftFreq_ = 0, ftBase_ = 0, ftLast_ = 0, ftStop_ = 0;
};

// The game's routines. A game defines those it needs; the library calls
// each one that exists (App_Update once per update step, App_Draw in the 2D
// pass, App_Draw3D in the 3D pass, App_MsgProc before the library's own
// handling of every window message).
void App_Update() __attribute__((weak));
void App_Draw() __attribute__((weak));
void App_Draw3D() __attribute__((weak));
void App_MsgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) __attribute__((weak));
