// Start-up: LibInit and the settings it owns.
#include "kx.h"

#include <ctime>

#include "device/start_antialias.h"

// Returns 8 whatever system it runs on.
int KxCore::OS_VersionGet() {
  // We run on the NT line of today: major 6 or more with minor 2 or more.
  return 8;
}

void KxCore::BackColorSet(int r, int g, int b) {
  BackColor[0] = uint8_t(r);
  BackColor[1] = uint8_t(g);
  BackColor[2] = uint8_t(b);
}

int KxCore::MessageShow(const char* text) {
  // The box is owned by the main window and titled with the window title.
  int r = MessageBoxA(MainWindow, text, WindowTitle.c_str(), MB_OK);
  // The time spent in the box is not game time.
  ClockRestartRequest();
  return r;
}

namespace {
// The level is the highest major version from 1 to 4 that the low word reaches: 0x0201 gives 2,
// 0x0000 gives 0.
int ShaderLevel(DWORD version) {
  // Version words compare unsigned: 0xFFFE0300 is vertex shader 3.0.
  DWORD v = version & 0xFFFF;
  int level = 0;
  for (int major = 1; major <= 4; ++major)
    if (v >= DWORD(major << 8)) level = major;
  return level;
}
}  // namespace

bool KxCore::LibInit(HINSTANCE instance) {
  KX.LogPrint("KXライブラリ %s", versionText_);
  OsCode = OS_VersionGet();

  KX.Device_ResetState();
  FrameMoving = true;
  SingleStep = false;
  Active = false;
  // Raises the pause count to 1, so Active is false and the frame timer stops; FrameTimer(1) near
  // the end resumes the timer.
  Pause(true);

  ProcessorCount = Processor_Count();
  ProcessorVendor = Processor_Vendor();

  ScreenWidth = GetSystemMetrics(SM_CXSCREEN);
  ScreenHeight = GetSystemMetrics(SM_CYSCREEN);
  KX.LogPrint("モニター %d×%d", ScreenWidth, ScreenHeight);
  // The window is never larger than the monitor in either direction.
  WindowWidth = std::min(WindowWidth, ScreenWidth);
  WindowHeight = std::min(WindowHeight, ScreenHeight);

  // A headless seed makes runs repeat; otherwise the clock seeds the generator.
  RandomSeed(Headless().hasSeed ? Headless().seed : unsigned(std::time(nullptr)));

  // The setting is held to 10000-65000 polygons at four vertices each: 80000 gives 65000 and
  // 260000 vertices, 5000 gives 10000 and 40000.
  MaxPolygons = std::clamp(VertexCapacitySetting, 10000, 65000);
  MaxVertices = 4 * MaxPolygons;

  KX.Device_SetRequirements(true, StencilWanted);
  kx_device::StartWithAntiAlias(true);
  if (FAILED(KX.Device_Start(instance))) return false;

  // The executable's folder, and Data beside it as the current directory.
  std::string exe = GetModuleFileNameA();
  size_t slash = exe.rfind('/');
  // A path without '/' keeps its first 255 characters as the folder.
  ExeFolder = slash == std::string::npos ? exe.substr(0, 255) : exe.substr(0, slash);
  DataFolder = ExeFolder + "/Data";
  // A SystemFolder set before LibInit is kept.
  if (SystemFolder.empty()) SystemFolder = DataFolder + "/System";
  KX.Dir_Set(DataFolder.c_str());

  KX.Init_AfterFolders();

  // Capabilities of adapter 0's hardware device decide the hardware level
  // and whether anti-aliasing is wanted.
  D3DADAPTER_IDENTIFIER9 id{};
  if (KX.pD3D && SUCCEEDED(KX.pD3D->GetAdapterIdentifier(0, 0, &id))) KX.LogPrint("%s", id.Description);
  D3DCAPS9 caps{};
  bool haveCaps = KX.pD3D && SUCCEEDED(KX.pD3D->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps));
  // Without capabilities every count reads 0 and the levels stay 0.
  if (!haveCaps) caps = D3DCAPS9{};
  MaxVertexBlendMatrices = int(caps.MaxVertexBlendMatrices);
  MaxVertexBlendMatrixIndex = int(caps.MaxVertexBlendMatrixIndex);
  MaxPrimitiveCount = int(caps.MaxPrimitiveCount);
  MaxVertexIndex = int(caps.MaxVertexIndex);
  AntiAliasWanted = false;
  HwLevel = 0;
  // Levels need vertex blending; a 2.0 vertex shader gives level 5, and every shader from 1.0 up
  // asks for anti-aliasing.
  if (haveCaps && caps.MaxVertexBlendMatrices != 0) {
    HwLevel = 1;
    DWORD vs = caps.VertexShaderVersion;
    if (vs >= D3DVS_VERSION(1, 0)) { HwLevel = 3; AntiAliasWanted = true; }
    if (vs >= D3DVS_VERSION(2, 0)) HwLevel = 5;
    if (vs >= D3DVS_VERSION(3, 0)) HwLevel = 6;
    if (vs >= D3DVS_VERSION(4, 0)) HwLevel = 8;
  }
  VertexShaderLevel = haveCaps ? ShaderLevel(caps.VertexShaderVersion) : 0;
  PixelShaderLevel = haveCaps ? ShaderLevel(caps.PixelShaderVersion) : 0;

  hInstance = instance;
  CaptureMode = 5;
  AmbientColor[0] = AmbientColor[1] = AmbientColor[2] = 0.125f;
  BackColor[0] = BackColor[1] = BackColor[2] = 0;
  ShaderLightSwitch = 1;
  MovieRecordStep = 1;
  KX.PN_TablesBuild();
  timeBeginPeriod(1);
  if (!FocusWindow) FocusWindow = MainWindow;
  GetWindowRect(MainWindow, &SavedWindowRect);
  GetClientRect(MainWindow, &SavedClientRect);
  KX.Render3D_ScratchInit(MaxPolygons);

  KX.Init_Sound();
  Window_SizeUpdate();

  // 4-sample anti-aliasing on the current display format.
  D3DDISPLAYMODE mode{};
  AntiAliasSupported = false;
  if (KX.pD3D && SUCCEEDED(KX.pD3D->GetAdapterDisplayMode(0, &mode))) {
    DWORD quality = 0;
    AntiAliasSupported = SUCCEEDED(KX.pD3D->CheckDeviceMultiSampleType(
        0, D3DDEVTYPE_HAL, mode.Format, FALSE, D3DMULTISAMPLE_4_SAMPLES, &quality));
  }
  KX.LogPrint(AntiAliasSupported ? "アンチエイリアス 対応( 4 Sample )" : "アンチエイリアス 未対応( 4 Sample )");
  KX.AntiAliasSet(AntiAliasWanted);

  KX.Init_Fonts();
  if (ToonWanted) KX.Toon_Load();

  if (IDirect3DDevice9* dev = KX.pd3dDevice) {
    // One black frame is shown before the first pass.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
  }
  FadeSpeed = 0.03f;
  FrameTimer(1);
  Initialised = true;
  // The time start-up took is not played as updates on the first pass.
  ClockRestartRequest();
  KX.LogPrint("KX.LibInit() 初期化 終了");
  KX.LogPrint("-----------------------------------------------------------------------");
  return true;
}
