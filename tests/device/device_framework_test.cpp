// The device framework over the recording device: enumeration and the best
// windowed and fullscreen choices on tables of adapters, creation with its
// fall-back, the error boxes, the switches, and the lost-device path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/start_antialias.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

// One recorded message box: its text and the MB_ icon type it was shown with.
struct Box {
  std::string text;
  UINT type;
};
// Every box shown through the hook since SetUp cleared it; tests count these to prove that each
// failure shows exactly one box.
std::vector<Box> g_boxes;
// A null text is stored as an empty string so comparisons still work; the caption argument is
// ignored.
void HookBox(const char* text, const char*, UINT type) { g_boxes.push_back({text ? text : "", type}); }
int BoxesOfType(UINT type) {
  return int(std::count_if(g_boxes.begin(), g_boxes.end(), [&](const Box& b) { return b.type == type; }));
}

// Runs each test on the recording device with a fresh adapter table, a hooked message box and
// default requirements; the device and window are torn down afterwards.
class Framework : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps any video driver already chosen in the environment and sets
    // offscreen only when none is set.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    D3D9_UseRecorder(true);
    // Each test edits the recorder's adapter table through Config(), so it is reset here and again
    // in TearDown.
    D3D9_RecorderConfigReset();
    g_boxes.clear();
    MessageBox_SetHook(HookBox);
    KX.LogToStderr = false;
    if (!KX.LogWindowExists()) KX.LogWindow_Create();
    KX.Device_ResetState();
    // After the first fatal error later ones are silent (see ErrorTextsAndKinds), so a flag left
    // set by an earlier test would hide its boxes.
    KX.FatalErrorShown = false;
    // Defaults: a depth buffer of at least 15 bits, no stencil, a 1920x1080 screen and a 640x360
    // window.
    KX.AppMinDepthBits = 15;
    KX.AppMinStencilBits = 0;
    KX.ScreenWidth = 1920;
    KX.ScreenHeight = 1080;
    KX.WindowWidth = 640;
    KX.WindowHeight = 360;
    KX.AntiAliasSupported = true;
    KX.AntiAliasWanted = false;
    KX.HwLevel = 6;
  }
  void TearDown() override {
    // The device is shut down before its window is destroyed, and posted messages are dropped so
    // none reaches the next test.
    KX.Device_Shutdown();
    if (KX.MainWindow) {
      DestroyWindow(KX.MainWindow);
      KX.MainWindow = nullptr;
      KX.FocusWindow = nullptr;
    }
    Message_ResetQueue();
    MessageBox_SetHook(nullptr);
    D3D9_RecorderConfigReset();
    D3D9_UseRecorder(false);
  }
  D3D9RecorderConfig& Config() { return D3D9_RecorderConfig(); }
  // Creates the Direct3D object itself because Device_Enumerate works on KX.pD3D; Start below
  // needs no such step.
  HRESULT Enumerate(bool stencil = false) {
    KX.pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    KX.Device_SetRequirements(true, stencil);
    return KX.Device_Enumerate();
  }
  HRESULT Start(bool stencil = false) {
    KX.Device_SetRequirements(true, stencil);
    return KX.Device_Start(nullptr);
  }
  D3D9Recording* Rec() { return D3D9_Recording(KX.pd3dDevice); }
  static bool LogHas(const std::string& line) {
    auto lines = KX.LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static std::string LastLog() {
    auto lines = KX.LogLines();
    return lines.empty() ? std::string() : lines.back();
  }
  // Returns the first windowed combo of adapter 0's HAL device with the given back-buffer format,
  // or null when there is none.
  const DEVICE_COMBO* WindowedCombo(D3DFORMAT bb) {
    for (auto& d : KX.AdapterInfoList[0].DeviceInfoList)
      if (d.DevType == D3DDEVTYPE_HAL)
        for (auto& c : d.DeviceComboList)
          if (c.IsWindowed && c.BackBufferFormat == bb) return &c;
    return nullptr;
  }
};

}  // namespace

TEST_F(Framework, ChoosesTheDesktopFormatForAWindow) {
  struct Case { D3DFORMAT desktop; D3DFORMAT expected; };
  // Each case sets the desktop format, so the windowed combo takes that format as both adapter and
  // back-buffer format.
  for (Case c : {Case{D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8}, Case{D3DFMT_R5G6B5, D3DFMT_R5G6B5}}) {
    Config().adapters[0].desktop.Format = c.desktop;   // a 16-bit desktop uses 16-bit combos
    ASSERT_EQ(Enumerate(), D3D_OK);
    ASSERT_TRUE(KX.Device_FindBestWindowed(false, false));
    const DEVICE_SETTINGS& s = KX.WindowedSettings;
    EXPECT_EQ(s.pDeviceCombo->AdapterFormat, c.desktop);
    EXPECT_EQ(s.pDeviceCombo->BackBufferFormat, c.expected);
    EXPECT_EQ(s.pDeviceCombo->DevType, D3DDEVTYPE_HAL);
    EXPECT_TRUE(s.pDeviceCombo->IsWindowed);
    // A window syncs with interval ONE, while the fullscreen choice below takes DEFAULT.
    EXPECT_EQ(s.PresentInterval, D3DPRESENT_INTERVAL_ONE);
    EXPECT_EQ(s.MultisampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(s.VertexProcessingType, HARDWARE_VP);   // pure hardware is never offered
    EXPECT_TRUE(KX.SettingsWindowed);
    // Shutting down between cases lets the next Enumerate start from an empty adapter list.
    KX.Device_Shutdown();
  }
}

TEST_F(Framework, FullscreenTakesTheDesktopModeOrOneOfItsWidth) {
  ASSERT_EQ(Enumerate(), D3D_OK);
  ASSERT_TRUE(KX.Device_FindBestFullscreen(false, false));
  const DEVICE_SETTINGS& s = KX.FullscreenSettings;
  EXPECT_EQ(s.DisplayMode.Width, 1920u);
  EXPECT_EQ(s.DisplayMode.Height, 1080u);
  EXPECT_EQ(s.DisplayMode.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(s.PresentInterval, D3DPRESENT_INTERVAL_DEFAULT);
  EXPECT_FALSE(KX.SettingsWindowed);
  KX.Device_Shutdown();

  // No mode at the desktop's rate: a mode of the desktop's width is taken.
  Config().adapters[0].desktop.RefreshRate = 75;
  ASSERT_EQ(Enumerate(), D3D_OK);
  ASSERT_TRUE(KX.Device_FindBestFullscreen(false, false));
  EXPECT_EQ(KX.FullscreenSettings.DisplayMode.Width, 1920u);
  EXPECT_EQ(KX.FullscreenSettings.DisplayMode.RefreshRate, 60u);
}

TEST_F(Framework, DepthStencilFormatsFollowTheRequirements) {
  struct Case { std::vector<D3DFORMAT> supported; bool stencil; std::vector<D3DFORMAT> expected; };
  // Each row gives the supported formats, whether stencil is required, and the list expected.
  // Without stencil, D24X8, D24S8 and D32 are kept but D16 is not, even with 15 depth bits
  // allowed. With stencil only the stencil formats pass, and when none is supported the list holds
  // D16 alone.
  const Case cases[] = {
      {{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, false, {D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}},
      {{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, true, {D3DFMT_D24S8}},
      {{D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24X4S4}, true, {D3DFMT_D24X4S4}},
      {{D3DFMT_D16, D3DFMT_D24X8}, true, {D3DFMT_D16}},   // nothing passes: D16 unchecked
  };
  for (const Case& c : cases) {
    Config().depthFormats = c.supported;
    // Reset on every pass so each row starts from the same depth and stencil minimum.
    KX.AppMinDepthBits = 15;
    KX.AppMinStencilBits = 0;
    ASSERT_EQ(Enumerate(c.stencil), D3D_OK);
    const DEVICE_COMBO* combo = WindowedCombo(D3DFMT_X8R8G8B8);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->DepthStencilFormatList, c.expected) << "stencil " << c.stencil;
    KX.Device_Shutdown();
  }
}

TEST_F(Framework, CombosListMultisampleConflictsAndIntervals) {
  // D24S8 is marked unusable at 4 samples, so the combo still lists 4 samples and records that
  // pair as its one conflict.
  Config().multiSampleConflicts = {{D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES}};
  ASSERT_EQ(Enumerate(), D3D_OK);
  const DEVICE_COMBO* combo = WindowedCombo(D3DFMT_X8R8G8B8);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->MultiSampleTypeList.front(), D3DMULTISAMPLE_NONE);
  EXPECT_NE(std::find(combo->MultiSampleTypeList.begin(), combo->MultiSampleTypeList.end(), D3DMULTISAMPLE_4_SAMPLES),
            combo->MultiSampleTypeList.end());
  ASSERT_EQ(combo->DSMSConflictList.size(), 1u);
  EXPECT_EQ(combo->DSMSConflictList[0].DSFormat, D3DFMT_D24S8);
  EXPECT_EQ(combo->DSMSConflictList[0].MSType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(combo->PresentIntervalList,
            (std::vector<UINT>{D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE}));
  // Fullscreen combos list six intervals: the windowed three plus TWO, THREE and FOUR.
  for (auto& c : KX.AdapterInfoList[0].DeviceInfoList[0].DeviceComboList)
    if (!c.IsWindowed) {
      EXPECT_EQ(c.PresentIntervalList.size(), 6u);   // TWO, THREE, FOUR fullscreen only
    }
  // Both device types were kept, HAL first.
  ASSERT_EQ(KX.AdapterInfoList[0].DeviceInfoList.size(), 2u);
  EXPECT_EQ(KX.AdapterInfoList[0].DeviceInfoList[0].DevType, D3DDEVTYPE_HAL);
  EXPECT_EQ(KX.AdapterInfoList[0].DeviceInfoList[1].DevType, D3DDEVTYPE_REF);
}

TEST_F(Framework, StartCreatesTheDeviceAndSetsTheProjection) {
  ASSERT_EQ(Start(), D3D_OK);
  ASSERT_NE(KX.pd3dDevice, nullptr);
  EXPECT_TRUE(KX.DeviceObjectsInited);
  EXPECT_TRUE(KX.DeviceObjectsRestored);
  EXPECT_TRUE(KX.Windowed);
  // Hardware vertex processing is used together with the multithreaded flag.
  EXPECT_EQ(KX.BehaviorFlags, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED));
  const D3DPRESENT_PARAMETERS& p = KX.d3dpp;
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_TRUE(p.EnableAutoDepthStencil);
  EXPECT_EQ(p.Flags, DWORD(D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL));
  // In a window the refresh rate is left 0; the back-buffer description must match the present
  // parameters.
  EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
  EXPECT_EQ(KX.d3dsdBackBuffer.Width, p.BackBufferWidth);
  D3DXMATRIX proj, want;
  KX.pd3dDevice->GetTransform(D3DTS_PROJECTION, &proj);
  // The expected projection has a quarter-pi field of view, the back buffer's width over height as
  // aspect, and planes at 0.1 and 65000.
  D3DXMatrixPerspectiveFovLH(&want, D3DX_PI / 4, float(p.BackBufferWidth) / float(p.BackBufferHeight), 0.1f, 65000.0f);
  EXPECT_EQ(proj, want);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Framework, NoUsableDeviceIsOneFatalError) {
  // When every device fails its caps query, nothing is usable: one error box, and the Direct3D
  // object is released too.
  for (auto& d : Config().adapters[0].devices) d.capsFail = true;
  EXPECT_EQ(Start(), D3DAPPERR_NOCOMPATIBLEDEVICES);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].type, UINT(MB_ICONERROR));
  EXPECT_EQ(g_boxes[0].text,
            "ビデオカードが、DirectX 9 に対応していない可能性があります。\n使用できる Direct3D デバイスが、見つかりませんでした。");
  EXPECT_EQ(KX.pD3D, nullptr);   // nothing left half-made
  EXPECT_EQ(KX.pd3dDevice, nullptr);
}

TEST_F(Framework, MissingDirect3DIsReported) {
  Config().direct3DMissing = true;
  EXPECT_EQ(Start(), D3DAPPERR_NODIRECT3D);
  ASSERT_EQ(g_boxes.size(), 1u);
  // rfind with position 0 checks only that the text starts with this sentence; more may follow.
  EXPECT_EQ(g_boxes[0].text.rfind("Could not initialize Direct3D.", 0), 0u);
}

TEST_F(Framework, AFailedHardwareDeviceFallsBackToTheReferenceRasterizer) {
  // Only the HAL device fails to create, so Start falls back to the REF device, sets HwLevel to 0
  // and shows one warning box.
  Config().adapters[0].devices[0].createResult = D3DERR_NOTAVAILABLE;
  ASSERT_EQ(Start(), D3D_OK);
  ASSERT_NE(KX.pd3dDevice, nullptr);
  EXPECT_EQ(Rec()->creation.DeviceType, D3DDEVTYPE_REF);
  EXPECT_TRUE(KX.Windowed);
  EXPECT_EQ(KX.HwLevel, 0);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].type, UINT(MB_ICONWARNING));
  const std::string note =
      "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\nDirect3D feature set, "
      "but runs very slowly.";
  // This error has no text of its own, so the box shows the generic text followed by the note
  // about switching.
  EXPECT_EQ(g_boxes[0].text, std::string("Generic application error. Enable\ndebug output for detailed information.") + note);
}

TEST_F(Framework, AFailedCreationLeavesNothingHalfMadeAndOneFatalBox) {
  // Every device fails for lack of video memory: no fallback succeeds, and only one fatal box is
  // shown.
  for (auto& d : Config().adapters[0].devices) d.createResult = D3DERR_OUTOFVIDEOMEMORY;
  EXPECT_TRUE(FAILED(Start()));
  EXPECT_EQ(KX.pd3dDevice, nullptr);
  EXPECT_EQ(KX.pD3D, nullptr);
  EXPECT_FALSE(KX.DeviceObjectsInited);
  EXPECT_FALSE(KX.DeviceObjectsRestored);
  EXPECT_EQ(BoxesOfType(MB_ICONERROR), 1);
  EXPECT_EQ(g_boxes.back().text, "Not enough video memory.");

  // Missing media never tries the reference rasterizer.
  KX.Device_ResetState();
  KX.FatalErrorShown = false;
  g_boxes.clear();
  // Only the HAL device returns missing media; the single box and the returned code show that no
  // REF attempt followed.
  Config().adapters[0].devices[0].createResult = D3DAPPERR_MEDIANOTFOUND;
  EXPECT_EQ(Start(), D3DAPPERR_MEDIANOTFOUND);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Could not load required media.");
}

TEST_F(Framework, ErrorTextsAndKinds) {
  struct Case { HRESULT code; const char* text; };
  // A code with no text of its own, like the last one, gets the generic text.
  const Case texts[] = {
      {E_OUTOFMEMORY, "Not enough memory."},
      {D3DAPPERR_RESETFAILED, "Could not reset the Direct3D device."},
      {D3DAPPERR_NULLREFDEVICE, "ビデオカードが、DirectX 9 に対応していない可能性があります。\nD3DAPPERR_NULLREFDEVICE"},
      {D3DAPPERR_NOHARDWAREDEVICE, "No hardware-accelerated Direct3D devices\nwere found."},
      {D3DAPPERR_NONZEROREFCOUNT, "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up)."},
      {D3DERR_DRIVERINTERNALERROR, "A serious problem occured inside the display driver."},
      {HRESULT(0x80004005u), "Generic application error. Enable\ndebug output for detailed information."},
  };
  for (const Case& c : texts) EXPECT_EQ(std::string(KxDevice::ErrorText(c.code)), c.text);

  // ErrorShow returns the code it was given, with a warning icon when warning is asked for.
  EXPECT_EQ(KX.ErrorShow(D3DAPPERR_MEDIANOTFOUND, ERROR_KIND_WARNING), D3DAPPERR_MEDIANOTFOUND);
  EXPECT_EQ(g_boxes.back().type, UINT(MB_ICONWARNING));
  KX.ErrorShow(D3DERR_DRIVERINTERNALERROR, ERROR_KIND_WARNING);   // always fatal
  EXPECT_EQ(g_boxes.back().type, UINT(MB_ICONERROR));
  EXPECT_TRUE(KX.FatalErrorShown);
  // After the first fatal error every later one is silent.
  KX.ErrorShow(D3DAPPERR_RESETFAILED, ERROR_KIND_FATAL);
  KX.ErrorShow(D3DAPPERR_MEDIANOTFOUND, ERROR_KIND_WARNING);
  // The two boxes counted are the warning and the first fatal error; the last two calls added
  // none.
  EXPECT_EQ(g_boxes.size(), 2u);
}

TEST_F(Framework, VSyncComesBackAfterAFullscreenRoundTrip) {
  ASSERT_EQ(Start(), D3D_OK);
  // Turning sync off logs a line and resets the device with the IMMEDIATE interval.
  KX.V_SyncSet(false);
  EXPECT_EQ(LastLog(), "垂直同期を待たない KX.V_SyncSet()");
  EXPECT_EQ(Rec()->presentParameters.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_FALSE(KX.V_SyncGet());
  ASSERT_EQ(KX.Device_ToggleFullscreen(), D3D_OK);
  EXPECT_FALSE(KX.Windowed);
  EXPECT_FALSE(Rec()->presentParameters.Windowed);
  // Fullscreen takes the desktop width of 1920.
  EXPECT_EQ(Rec()->presentParameters.BackBufferWidth, 1920u);
  ASSERT_EQ(KX.Device_ToggleFullscreen(), D3D_OK);
  EXPECT_TRUE(KX.Windowed);
  // Back in a window the interval returns to ONE, as the windowed settings hold it, even though
  // sync was turned off before the round trip.
  EXPECT_EQ(Rec()->presentParameters.PresentationInterval, D3DPRESENT_INTERVAL_ONE);
}

TEST_F(Framework, AntiAliasingFollowsWhatIsSupportedAndOnlyInAWindow) {
  ASSERT_EQ(Start(), D3D_OK);
  // AntiAliasWanted ends up true only when it is both wanted and supported; unsupported, it stays
  // off with no multisampling.
  KX.AntiAliasSupported = false;   // the effective value: wanted and supported
  KX.AntiAliasSet(true);
  EXPECT_FALSE(KX.AntiAliasWanted);
  EXPECT_EQ(Rec()->presentParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(LastLog(), "アンチエイリアス OFF");
  KX.AntiAliasSupported = true;
  KX.AntiAliasSet(true);
  EXPECT_TRUE(KX.AntiAliasWanted);
  // Once supported, the reset uses 4 samples, and the windowed settings keep that for later
  // resets.
  EXPECT_EQ(Rec()->presentParameters.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(KX.WindowedSettings.MultisampleType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(LastLog(), "アンチエイリアス ON");

  ASSERT_EQ(KX.Device_ToggleFullscreen(), D3D_OK);
  const size_t resets = Rec()->resets.size();
  // In fullscreen the switch turns anti-aliasing off and logs it without resetting the device.
  KX.AntiAliasSet(true);   // fullscreen: off, nothing reset
  EXPECT_FALSE(KX.AntiAliasWanted);
  EXPECT_EQ(Rec()->resets.size(), resets);
  EXPECT_EQ(LastLog(), "アンチエイリアス OFF");
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Framework, StartMadeWithAntiAliasingNeedsNoResetForLibInitsSwitch) {
  // Asked for before Start, so the device is created with 4 samples already.
  kx_device::StartWithAntiAlias(true);
  ASSERT_EQ(Start(), D3D_OK);
  EXPECT_EQ(Rec()->presentParameters.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(KX.WindowedSettings.MultisampleType, D3DMULTISAMPLE_4_SAMPLES);
  const size_t resets = Rec()->resets.size();
  // The first switch on matches what was created and succeeds with no reset.
  EXPECT_EQ(KX.AntiAliasSet(true), D3D_OK);
  EXPECT_TRUE(KX.AntiAliasWanted);
  EXPECT_EQ(Rec()->resets.size(), resets);
  EXPECT_EQ(LastLog(), "アンチエイリアス ON");
  // Only that first switch is spared: turning it off resets as ever.
  KX.AntiAliasSet(false);
  EXPECT_EQ(Rec()->resets.size(), resets + 1);
  EXPECT_EQ(Rec()->presentParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Framework, StartWithoutAntiAliasingWhereTheDepthFormatCannotHaveIt) {
  // D24X8 is the depth format chosen here and cannot take 4 samples, so Start quietly creates the
  // device without multisampling.
  Config().multiSampleConflicts = {{D3DFMT_D24X8, D3DMULTISAMPLE_4_SAMPLES}};
  kx_device::StartWithAntiAlias(true);
  ASSERT_EQ(Start(), D3D_OK);
  EXPECT_EQ(Rec()->presentParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Framework, AFailedAntiAliasResetIsReportedAndUndone) {
  // The chosen depth format cannot be multisampled: the reset fails.
  Config().multiSampleConflicts = {{D3DFMT_D24X8, D3DMULTISAMPLE_4_SAMPLES}};
  ASSERT_EQ(Start(), D3D_OK);
  // Asserting the depth format makes sure the configured conflict is the one the reset meets.
  ASSERT_EQ(KX.d3dpp.AutoDepthStencilFormat, D3DFMT_D24X8);
  // The failed reset is undone: anti-aliasing is off, the parameters are back to NONE, the device
  // is usable, an OFF line is logged and no box is shown.
  EXPECT_TRUE(FAILED(KX.AntiAliasSet(true)));
  EXPECT_FALSE(KX.AntiAliasWanted);
  EXPECT_EQ(KX.d3dpp.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(KX.pd3dDevice->TestCooperativeLevel(), D3D_OK);   // working again without it
  EXPECT_TRUE(LogHas("アンチエイリアス OFF"));
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(Framework, LostDeviceIsResetAndRecovered) {
  ASSERT_EQ(Start(), D3D_OK);
  D3D9Recording* rec = Rec();
  // A working device reads as not lost; a present returning DEVICELOST marks the device lost and
  // logs it.
  EXPECT_TRUE(KX.Device_TestLost());
  rec->presentResult = D3DERR_DEVICELOST;
  KX.Device_Present();
  EXPECT_TRUE(KX.DeviceLost);
  EXPECT_TRUE(LogHas("デバイスロスト発生"));
  rec->cooperativeLevel = D3DERR_DEVICELOST;
  // While still lost, no reset is attempted.
  EXPECT_FALSE(KX.Device_TestLost());
  const size_t resets = rec->resets.size();
  // Once the device reports it can be reset, exactly one reset is made, but the test still reads
  // false on that call.
  rec->cooperativeLevel = D3DERR_DEVICENOTRESET;
  EXPECT_FALSE(KX.Device_TestLost());
  EXPECT_EQ(rec->resets.size(), resets + 1);
  rec->cooperativeLevel = D3D_OK;
  rec->presentResult = D3D_OK;
  // With the device working again, the lost flag clears and the recovery line is logged last.
  EXPECT_TRUE(KX.Device_TestLost());
  EXPECT_FALSE(KX.DeviceLost);
  EXPECT_EQ(LastLog(), "デバイスロストから復帰");
}

TEST_F(Framework, ForceWindowedAndCleanup) {
  ASSERT_EQ(Start(), D3D_OK);
  ASSERT_EQ(KX.Device_ToggleFullscreen(), D3D_OK);
  // Forcing a window from fullscreen resets the device as windowed; Cleanup then releases it and
  // clears both object flags.
  ASSERT_EQ(KX.Device_ForceWindowed(), D3D_OK);
  EXPECT_TRUE(KX.Windowed);
  EXPECT_TRUE(Rec()->presentParameters.Windowed);
  KX.Device_Cleanup();
  EXPECT_EQ(KX.pd3dDevice, nullptr);
  EXPECT_FALSE(KX.DeviceObjectsInited);
  EXPECT_FALSE(KX.DeviceObjectsRestored);
}

TEST_F(Framework, TheBackBufferFollowsTheClientArea) {
  ASSERT_EQ(Start(), D3D_OK);
  ASSERT_NE(KX.MainWindow, nullptr);
  MoveWindow(KX.MainWindow, 10, 10, 800, 450, TRUE);
  // A reset takes its back-buffer size from the window's 800x450 client area.
  ASSERT_EQ(KX.Device_Reset(), D3D_OK);   // what WM_SIZE does
  EXPECT_EQ(Rec()->presentParameters.BackBufferWidth, 800u);
  EXPECT_EQ(Rec()->presentParameters.BackBufferHeight, 450u);
  EXPECT_EQ(KX.d3dsdBackBuffer.Width, 800u);
  // Back from fullscreen the back buffer matches the window again, even
  // when the window reports its size only after the device was reset.
  ASSERT_EQ(KX.Device_ToggleFullscreen(), D3D_OK);
  // After a round trip through fullscreen and a further reset, the back buffer equals the client
  // rectangle, whatever size the window reports.
  ASSERT_EQ(KX.Device_ToggleFullscreen(), D3D_OK);
  KX.Device_Reset();
  RECT rc{};
  GetClientRect(KX.MainWindow, &rc);
  EXPECT_EQ(Rec()->presentParameters.BackBufferWidth, UINT(rc.right - rc.left));
  EXPECT_EQ(Rec()->presentParameters.BackBufferHeight, UINT(rc.bottom - rc.top));
  // An unchanged size resets nothing.
  const size_t resets = Rec()->resets.size();
  // SizeCheck compares the client area with the back buffer and resets only when they differ.
  EXPECT_EQ(KX.Device_SizeCheck(), D3D_OK);
  EXPECT_EQ(Rec()->resets.size(), resets);
}
