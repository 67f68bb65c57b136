// The device settings dialog: its texts, the cascade of lists over the
// recording device's adapter tables, OK and Cancel through the scripted
// offscreen view, and what happens when the chosen device cannot be made.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "device/settings_dialog.h"
#include "kx.h"
#include "win/tool_window.h"

using namespace KX_Lib;

namespace {

// One message box caught by the hook: its text and its type flags, so a test can check which icon
// and words the user would have seen without a real box opening.
struct Box {
  std::string text;
  UINT type;
};
// Filled only by HookBox and cleared in SetUp, so an empty vector at the end of a test means the
// code under test showed no box at all.
std::vector<Box> g_boxes;
// A null text is stored as an empty string; the caption is ignored.
void HookBox(const char* text, const char*, UINT type) { g_boxes.push_back({text ? text : "", type}); }

// Each test gets the recording device with a default adapter table, message boxes diverted into
// g_boxes, and the same screen and window sizes, so the lists the dialog builds depend only on
// what the test changes in Config() before starting the device.
class SettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a video driver already set in the environment; only an unset one
    // becomes offscreen.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    D3D9_UseRecorder(true);
    // Undoes table edits left by an earlier test; a test's own edits must come after this and
    // before Start, which enumerates the table.
    D3D9_RecorderConfigReset();
    g_boxes.clear();
    MessageBox_SetHook(HookBox);
    KX.LogToStderr = false;
    // The log window is made once for the whole run and kept, since Logged reads its lines.
    if (!KX.LogWindowExists()) KX.LogWindow_Create();
    KX.Device_ResetState();
    // Reset here because the fallback test checks that a fatal error is raised only when even the
    // old settings fail.
    KX.FatalErrorShown = false;
    KX.ScreenWidth = 1920;
    KX.ScreenHeight = 1080;
    KX.WindowWidth = 640;
    KX.WindowHeight = 360;
    // OkRebuildsTheDeviceWithTheChoice clears FrameMoving and then expects SingleStep to have been
    // set by OK, so both start from known values.
    KX.FrameMoving = true;
    KX.SingleStep = false;
  }
  // Clearing the driver first makes a later test without its own driver take the unscripted path;
  // the rest undoes SetUp in reverse, with the recorder switched off last.
  void TearDown() override {
    SettingsDialog_SetDriver(nullptr);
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
  // Edits reach only objects made afterwards: Start for the enumeration, RemakeDirect3D for device
  // creation.
  D3D9RecorderConfig& Config() { return D3D9_RecorderConfig(); }
  // The depth flag decides whether a depth buffer is required, which in turn decides whether the
  // depth list offers formats or "(not used)".
  HRESULT Start(bool depth = true) {
    KX.Device_SetRequirements(depth, false);
    return KX.Device_Start(nullptr);
  }
  // Replaces the Direct3D object with one made from the current table (the
  // object copies the table when it is made), keeping the enumeration.
  void RemakeDirect3D() {
    // KX.AdapterInfoList is left as it was, so the dialog keeps listing the same adapters and
    // devices while creation now goes through the new table.
    KX.pD3D->Release();
    KX.pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  }
  // Built over the framework's adapter list and both settings sets, starting in the mode
  // KX.SettingsWindowed says; Init fills every list, and the model edits its own copies of the
  // sets.
  SettingsDialogModel Model(bool depth = true) {
    SettingsDialogModel m(KX.AdapterInfoList, KX.WindowedSettings, KX.FullscreenSettings, KX.SettingsWindowed, depth);
    m.Init();
    return m;
  }
  static std::vector<std::string> Texts(const SettingsDialogModel& m, int id) { return m.List(id).texts; }
  // An empty string when nothing is selected, so the test fails on a comparison instead of
  // indexing with a negative selection.
  static std::string Chosen(const SettingsDialogModel& m, int id) {
    const SETTINGS_LIST& l = m.List(id);
    return l.HasSelection() ? l.texts[size_t(l.selection)] : std::string();
  }
  // -1 when the text is not in the list; the tests also use this to check whether a choice is
  // offered.
  static int IndexOf(const SettingsDialogModel& m, int id, const std::string& text) {
    const auto& t = m.List(id).texts;
    auto it = std::find(t.begin(), t.end(), text);
    return it == t.end() ? -1 : int(it - t.begin());
  }
  // rfind starting at position 0 can only match at the start, so this is a prefix test over every
  // log line.
  static bool Logged(const std::string& prefix) {
    for (auto& l : KX.LogLines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
};

using Strings = std::vector<std::string>;

}  // namespace

// Each text helper maps values it knows to their constant names and anything else to a fixed
// "Unknown ..." text; R16F is a real format that simply has no name in the table.
TEST(SettingsDialogTexts, NamesOfEveryKindAndTheirUnknowns) {
  EXPECT_STREQ(DevTypeText(D3DDEVTYPE_HAL), "D3DDEVTYPE_HAL");
  EXPECT_STREQ(DevTypeText(D3DDEVTYPE_REF), "D3DDEVTYPE_REF");
  EXPECT_STREQ(DevTypeText(D3DDEVTYPE_SW), "D3DDEVTYPE_SW");
  EXPECT_STREQ(DevTypeText(D3DDEVTYPE(9)), "Unknown devType");
  EXPECT_STREQ(FormatText(D3DFMT_UNKNOWN), "D3DFMT_UNKNOWN");
  EXPECT_STREQ(FormatText(D3DFMT_X8R8G8B8), "D3DFMT_X8R8G8B8");
  EXPECT_STREQ(FormatText(D3DFMT_D24S8), "D3DFMT_D24S8");
  EXPECT_STREQ(FormatText(D3DFMT_DXT5), "D3DFMT_DXT5");
  EXPECT_STREQ(FormatText(D3DFMT_YUY2), "D3DFMT_YUY2");
  EXPECT_STREQ(FormatText(D3DFMT_MULTI2_ARGB8), "D3DFMT_MULTI2_ARGB8");
  EXPECT_STREQ(FormatText(D3DFMT_R16F), "Unknown format");
  EXPECT_STREQ(FormatText(D3DFORMAT(12345)), "Unknown format");
  EXPECT_STREQ(MultisampleTypeText(D3DMULTISAMPLE_NONE), "D3DMULTISAMPLE_NONE");
  EXPECT_STREQ(MultisampleTypeText(D3DMULTISAMPLE_NONMASKABLE), "D3DMULTISAMPLE_NONMASKABLE");
  EXPECT_STREQ(MultisampleTypeText(D3DMULTISAMPLE_16_SAMPLES), "D3DMULTISAMPLE_16_SAMPLES");
  EXPECT_STREQ(MultisampleTypeText(D3DMULTISAMPLE_TYPE(17)), "Unknown Multisample Type");
  EXPECT_STREQ(VertexProcessingText(PURE_HARDWARE_VP), "PURE_HARDWARE_VP");
  EXPECT_STREQ(VertexProcessingText(4), "Unknown VertexProcessingType");
  EXPECT_STREQ(PresentIntervalText(D3DPRESENT_INTERVAL_IMMEDIATE), "D3DPRESENT_INTERVAL_IMMEDIATE");
  EXPECT_STREQ(PresentIntervalText(D3DPRESENT_INTERVAL_DEFAULT), "D3DPRESENT_INTERVAL_DEFAULT");
  EXPECT_STREQ(PresentIntervalText(D3DPRESENT_INTERVAL_FOUR), "D3DPRESENT_INTERVAL_FOUR");
  EXPECT_STREQ(PresentIntervalText(0x10), "Unknown PresentInterval");
  // These two return std::string, so they are compared with EXPECT_EQ rather than EXPECT_STREQ; a
  // refresh rate of 0 reads as the default.
  EXPECT_EQ(ResolutionText(1280, 720), "1280 by 720");
  EXPECT_EQ(RefreshRateText(0), "Default Rate");
  EXPECT_EQ(RefreshRateText(75), "75 Hz");

  // A description that fills its whole field has no terminator: the text
  // stops at the field's end.
  struct {
    // The extra bytes after the identifier are filled with 'A' as well, so a reader that ran past
    // the Description field would return more than its 512 characters.
    D3DADAPTER_IDENTIFIER9 id;
    char after[16];
  } probe;
  std::memset(&probe, 'A', sizeof probe);
  EXPECT_EQ(AdapterDescriptionText(probe.id), std::string(512, 'A'));
}

// In a window the adapter format, resolution and refresh rate can only be the desktop's, so each
// of those lists holds one selected, disabled entry, while the other lists stay open to choice.
TEST_F(SettingsDialog, WindowedShowsOnlyTheDesktopModeDisabled) {
  ASSERT_EQ(Start(), D3D_OK);
  SettingsDialogModel m = Model();
  EXPECT_EQ(Texts(m, IDC_ADAPTER_COMBO), Strings{"KX OpenGL 3.3 device (recording)"});
  EXPECT_EQ(Texts(m, IDC_DEVICE_COMBO), (Strings{"D3DDEVTYPE_HAL", "D3DDEVTYPE_REF"}));
  EXPECT_EQ(Chosen(m, IDC_DEVICE_COMBO), "D3DDEVTYPE_HAL");
  EXPECT_TRUE(m.RadioChecked(IDC_WINDOW));
  EXPECT_TRUE(m.RadioEnabled(IDC_WINDOW));
  EXPECT_TRUE(m.RadioEnabled(IDC_FULLSCREEN));
  // The << id tells which of the three lists failed.
  for (auto [id, text] : {std::pair<int, const char*>{IDC_ADAPTERFORMAT_COMBO, "D3DFMT_X8R8G8B8"},
                          {IDC_RESOLUTION_COMBO, "1920 by 1080"}, {IDC_REFRESHRATE_COMBO, "60 Hz"}}) {
    EXPECT_EQ(Texts(m, id), Strings{text}) << id;
    EXPECT_EQ(m.List(id).selection, 0) << id;
    EXPECT_FALSE(m.List(id).enabled) << id;
  }
  EXPECT_EQ(Texts(m, IDC_BACKBUFFERFORMAT_COMBO), (Strings{"D3DFMT_A8R8G8B8", "D3DFMT_X8R8G8B8"}));
  // The back buffer starts on the same format as the desktop list above, not on the first entry.
  EXPECT_EQ(Chosen(m, IDC_BACKBUFFERFORMAT_COMBO), "D3DFMT_X8R8G8B8");
  EXPECT_EQ(Texts(m, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO),
            (Strings{"D3DFMT_D24X8", "D3DFMT_D24S8", "D3DFMT_D32"}));
  EXPECT_EQ(Texts(m, IDC_MULTISAMPLE_COMBO),
            (Strings{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_NONMASKABLE", "D3DMULTISAMPLE_2_SAMPLES",
                     "D3DMULTISAMPLE_4_SAMPLES"}));
  EXPECT_EQ(Texts(m, IDC_MULTISAMPLE_QUALITY_COMBO), Strings{"0"});
  EXPECT_EQ(Texts(m, IDC_VERTEXPROCESSING_COMBO), (Strings{"HARDWARE_VP", "SOFTWARE_VP"}));
  EXPECT_EQ(Texts(m, IDC_PRESENTINTERVAL_COMBO),
            (Strings{"D3DPRESENT_INTERVAL_IMMEDIATE", "D3DPRESENT_INTERVAL_DEFAULT", "D3DPRESENT_INTERVAL_ONE"}));
  EXPECT_EQ(Chosen(m, IDC_PRESENTINTERVAL_COMBO), "D3DPRESENT_INTERVAL_ONE");
  EXPECT_TRUE(m.OkEnabled());
  // The dialog edits copies: the framework's sets are untouched until OK.
  m.Select(IDC_PRESENTINTERVAL_COMBO, 0);
  // Only the model's copy of the windowed set changes; the framework's set still holds the
  // interval it started with.
  EXPECT_EQ(m.Windowed.PresentInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(KX.WindowedSettings.PresentInterval, D3DPRESENT_INTERVAL_ONE);
}

TEST_F(SettingsDialog, FullscreenListsFormatsSizesAndRatesOfTheAdapter) {
  // Added before Start so that enumeration sees a 75 Hz rate for a size that already has a 60 Hz
  // mode.
  Config().adapters[0].modes.push_back(D3DDISPLAYMODE{1024, 768, 75, D3DFMT_X8R8G8B8});
  ASSERT_EQ(Start(), D3D_OK);
  SettingsDialogModel m = Model();
  m.Check(IDC_FULLSCREEN);
  EXPECT_FALSE(m.SettingsWindowed);
  EXPECT_EQ(Texts(m, IDC_ADAPTERFORMAT_COMBO), (Strings{"D3DFMT_X8R8G8B8", "D3DFMT_R5G6B5"}));
  EXPECT_TRUE(m.List(IDC_RESOLUTION_COMBO).enabled);
  // Each size appears once even when it has several rates; the rates get a list of their own.
  EXPECT_EQ(Texts(m, IDC_RESOLUTION_COMBO), (Strings{"640 by 480", "800 by 600", "1024 by 768", "1280 by 720",
                                                     "1280 by 1024", "1920 by 1080"}));
  EXPECT_EQ(Chosen(m, IDC_RESOLUTION_COMBO), "1920 by 1080");
  EXPECT_EQ(Chosen(m, IDC_PRESENTINTERVAL_COMBO), "D3DPRESENT_INTERVAL_DEFAULT");
  // Fullscreen combos offer the longer intervals too.
  EXPECT_EQ(Texts(m, IDC_PRESENTINTERVAL_COMBO).size(), 6u);

  m.Select(IDC_RESOLUTION_COMBO, IndexOf(m, IDC_RESOLUTION_COMBO, "1024 by 768"));
  EXPECT_EQ(Texts(m, IDC_REFRESHRATE_COMBO), (Strings{"60 Hz", "75 Hz"}));
  // Index 1 is "75 Hz" in the list just checked, and choosing it writes width, height and rate
  // into the fullscreen display mode together.
  m.Select(IDC_REFRESHRATE_COMBO, 1);
  EXPECT_EQ(m.Fullscreen.DisplayMode.Width, 1024u);
  EXPECT_EQ(m.Fullscreen.DisplayMode.Height, 768u);
  EXPECT_EQ(m.Fullscreen.DisplayMode.RefreshRate, 75u);

  // A 16-bit display mode carries only a 16-bit back buffer.
  m.Select(IDC_ADAPTERFORMAT_COMBO, 1);
  EXPECT_EQ(Texts(m, IDC_BACKBUFFERFORMAT_COMBO), Strings{"D3DFMT_R5G6B5"});
  ASSERT_NE(m.Fullscreen.pDeviceCombo, nullptr);
  EXPECT_EQ(m.Fullscreen.pDeviceCombo->AdapterFormat, D3DFMT_R5G6B5);
  EXPECT_FALSE(m.Fullscreen.pDeviceCombo->IsWindowed);
  // The 75 Hz mode was added in X8R8G8B8 only, so changing the format drops the rate back to one
  // the new format has.
  EXPECT_EQ(Chosen(m, IDC_REFRESHRATE_COMBO), "60 Hz");   // 1024 x 768 has no 75 Hz in 16 bits
  EXPECT_TRUE(m.OkEnabled());

  // Back to a window: the windowed set is edited again, untouched meanwhile.
  m.Check(IDC_WINDOW);
  EXPECT_TRUE(m.SettingsWindowed);
  EXPECT_EQ(Texts(m, IDC_RESOLUTION_COMBO), Strings{"1920 by 1080"});
  // The windowed device combination is still the framework's pointer, so the fullscreen edits
  // never reached the windowed set.
  EXPECT_EQ(m.Windowed.pDeviceCombo, KX.WindowedSettings.pDeviceCombo);
}

TEST_F(SettingsDialog, OnlyModesWithCombinationsAreOffered) {
  // A device that can only run in a window: Fullscreen is disabled and never
  // checked, even when the settings asked for fullscreen.
  KX.AppRequiresWindowed = true;
  ASSERT_EQ(Start(), D3D_OK);
  KX.AppRequiresWindowed = false;
  // Passes false for windowed on purpose, to show the model still starts in a window when no
  // fullscreen combination exists.
  SettingsDialogModel m(KX.AdapterInfoList, KX.WindowedSettings, KX.FullscreenSettings, false, true);
  m.Init();
  EXPECT_FALSE(m.RadioEnabled(IDC_FULLSCREEN));
  EXPECT_TRUE(m.RadioChecked(IDC_WINDOW));
  EXPECT_TRUE(m.SettingsWindowed);
  // Checking a disabled radio button changes nothing.
  m.Check(IDC_FULLSCREEN);
  EXPECT_TRUE(m.SettingsWindowed);
  EXPECT_TRUE(m.OkEnabled());
  // The second part needs a fresh enumeration, hence the shutdown and state reset before starting
  // again.
  KX.Device_Shutdown();

  // A fullscreen format without display modes is not listed; with none left,
  // Fullscreen is disabled.
  KX.Device_ResetState();
  ASSERT_EQ(Start(), D3D_OK);
  // A reference into the framework's list: the modes removed after Start are missing when the next
  // model is built, so the model reads display modes when it is built rather than at enumeration.
  auto& modes = KX.AdapterInfoList[0].DisplayModeList;
  modes.erase(std::remove_if(modes.begin(), modes.end(), [](auto& mo) { return mo.Format == D3DFMT_R5G6B5; }),
              modes.end());
  SettingsDialogModel f = Model();
  f.Check(IDC_FULLSCREEN);
  EXPECT_EQ(Texts(f, IDC_ADAPTERFORMAT_COMBO), Strings{"D3DFMT_X8R8G8B8"});
  // With no display mode left, no fullscreen format remains to offer.
  modes.clear();
  SettingsDialogModel none = Model();
  EXPECT_FALSE(none.RadioEnabled(IDC_FULLSCREEN));
}

TEST_F(SettingsDialog, WithoutADepthBufferTheListSaysNotUsed) {
  ASSERT_EQ(Start(false), D3D_OK);
  SettingsDialogModel m = Model(false);
  EXPECT_EQ(Texts(m, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO), Strings{"(not used)"});
  EXPECT_EQ(m.List(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO).selection, 0);
  EXPECT_FALSE(m.List(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO).enabled);
  // Four types, the same count as the depth case in the windowed test, so the missing depth buffer
  // removes no type.
  EXPECT_EQ(Texts(m, IDC_MULTISAMPLE_COMBO).size(), 4u);
  EXPECT_TRUE(m.OkEnabled());
}

TEST_F(SettingsDialog, MultisampleTypesAndQualitiesFollowTheDepthFormat) {
  // The 4-sample type has three quality levels and the 2-sample type one; the conflict forbids
  // D24S8 with 4 samples.
  Config().multiSamples = {{D3DMULTISAMPLE_2_SAMPLES, 1}, {D3DMULTISAMPLE_4_SAMPLES, 3}};
  Config().multiSampleConflicts = {{D3DFMT_D24S8, D3DMULTISAMPLE_4_SAMPLES}};
  ASSERT_EQ(Start(), D3D_OK);
  SettingsDialogModel m = Model();
  m.Select(IDC_MULTISAMPLE_COMBO, IndexOf(m, IDC_MULTISAMPLE_COMBO, "D3DMULTISAMPLE_4_SAMPLES"));
  // Quality texts run from 0 to one less than the level count: three levels give "0", "1" and "2".
  EXPECT_EQ(Texts(m, IDC_MULTISAMPLE_QUALITY_COMBO), (Strings{"0", "1", "2"}));
  m.Select(IDC_MULTISAMPLE_QUALITY_COMBO, 2);
  EXPECT_EQ(m.Windowed.MultisampleQuality, 2u);

  // A type with fewer levels: the quality comes back to 0.
  m.Select(IDC_MULTISAMPLE_COMBO, IndexOf(m, IDC_MULTISAMPLE_COMBO, "D3DMULTISAMPLE_2_SAMPLES"));
  EXPECT_EQ(Texts(m, IDC_MULTISAMPLE_QUALITY_COMBO), Strings{"0"});
  EXPECT_EQ(m.Windowed.MultisampleQuality, 0u);

  // D24S8 cannot be multisampled 4 times: the type is not offered.
  m.Select(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, IndexOf(m, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, "D3DFMT_D24S8"));
  // The conflicting type drops out of the list as soon as D24S8 is chosen.
  EXPECT_EQ(Texts(m, IDC_MULTISAMPLE_COMBO), (Strings{"D3DMULTISAMPLE_NONE", "D3DMULTISAMPLE_2_SAMPLES"}));
  m.Select(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, IndexOf(m, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, "D3DFMT_D32"));
  // D32 has no conflict, so the 4-sample type comes back.
  EXPECT_NE(IndexOf(m, IDC_MULTISAMPLE_COMBO, "D3DMULTISAMPLE_4_SAMPLES"), -1);

  // A stale quality left in the settings is reset when the list is built.
  KX.WindowedSettings.MultisampleQuality = 7;
  SettingsDialogModel stale = Model();
  EXPECT_EQ(stale.Windowed.MultisampleQuality, 0u);
}

TEST_F(SettingsDialog, AnAdapterWithoutAMatchingCombinationDisablesOk) {
  // A second adapter whose desktop is 16-bit: the windowed display mode of
  // the first has no combination there. The first adapter's combination
  // must not stay chosen.
  D3D9RecorderAdapter second = Config().adapters[0];
  // The copy shares every other entry of the first adapter, so only the desktop format tells the
  // two apart.
  std::strcpy(second.identifier.Description, "Second adapter");
  second.desktop.Format = D3DFMT_R5G6B5;
  Config().adapters.push_back(second);
  ASSERT_EQ(Start(), D3D_OK);
  SettingsDialogModel m = Model();
  ASSERT_EQ(Texts(m, IDC_ADAPTER_COMBO).size(), 2u);
  // The windowed combination must match the new adapter's 16-bit desktop; none does, so every list
  // that depends on it is empty and OK stays disabled.
  m.Select(IDC_ADAPTER_COMBO, 1);
  EXPECT_EQ(m.Windowed.pAdapterInfo, &KX.AdapterInfoList[1]);
  EXPECT_TRUE(Texts(m, IDC_BACKBUFFERFORMAT_COMBO).empty());
  EXPECT_EQ(m.Windowed.pDeviceCombo, nullptr);
  EXPECT_TRUE(Texts(m, IDC_VERTEXPROCESSING_COMBO).empty());
  EXPECT_FALSE(m.OkEnabled());
  // Its fullscreen modes are whole choices.
  m.Check(IDC_FULLSCREEN);
  ASSERT_NE(m.Fullscreen.pDeviceCombo, nullptr);
  EXPECT_EQ(m.Fullscreen.pDeviceCombo->AdapterOrdinal, 1u);
  EXPECT_TRUE(m.OkEnabled());
}

// ---------------------------------------------------------------- running the dialog

TEST_F(SettingsDialog, HeadlessAnswersCancelAtOnceWithALogLine) {
  // No driver is installed, so the dialog returns S_OK straight away, keeps the device and only
  // writes a log line, with no box.
  ASSERT_EQ(Start(), D3D_OK);
  IDirect3DDevice9* before = KX.pd3dDevice;
  EXPECT_EQ(KX.Device_SettingsDialog(), S_OK);
  EXPECT_EQ(KX.pd3dDevice, before);
  EXPECT_TRUE(Logged("Direct3D Settings: "));
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(SettingsDialog, CancelLeavesTheDeviceAndReturnsToFullscreen) {
  ASSERT_EQ(Start(), D3D_OK);
  IDirect3DDevice9* before = KX.pd3dDevice;
  // Counted before the dialog so that an unchanged count shows Cancel neither reset nor replaced
  // the device.
  const size_t resets = D3D9_Recording(before)->resets.size();
  // The driver runs in place of a user: it is given the view and its window and presses controls
  // through them.
  SettingsDialog_SetDriver([](SettingsDialogView& view, ToolWindow&) { view.ClickControl(IDC_CANCEL); });
  EXPECT_EQ(KX.Device_SettingsDialog(), S_OK);
  EXPECT_EQ(KX.pd3dDevice, before);
  EXPECT_EQ(D3D9_Recording(before)->resets.size(), resets);

  // From fullscreen: the dialog opens over a window, Cancel goes back.
  ASSERT_EQ(KX.Device_ToggleFullscreen(), S_OK);
  ASSERT_FALSE(KX.Windowed);
  // Captured inside the driver, since only there is the dialog open; it shows the switch to a
  // window happened before the dialog appeared.
  bool windowedWhileOpen = false;
  SettingsDialog_SetDriver([&](SettingsDialogView& view, ToolWindow&) {
    windowedWhileOpen = KX.Windowed;
    // Escape counts as Cancel: fullscreen comes back, and SettingsWindowed is false again as well.
    view.PressEscape();
  });
  EXPECT_EQ(KX.Device_SettingsDialog(), S_OK);
  EXPECT_TRUE(windowedWhileOpen);
  EXPECT_FALSE(KX.Windowed);
  EXPECT_FALSE(KX.SettingsWindowed);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(SettingsDialog, OkRebuildsTheDeviceWithTheChoice) {
  ASSERT_EQ(Start(), D3D_OK);
  // With frames stopped, OK is expected to turn on single stepping so that one frame shows the new
  // device.
  KX.FrameMoving = false;
  SettingsDialog_SetDriver([](SettingsDialogView& view, ToolWindow&) {
    // Indices follow the windowed lists: interval 0 is IMMEDIATE and device 1 is the reference
    // device.
    view.ClickItem(IDC_PRESENTINTERVAL_COMBO, 0);   // IMMEDIATE
    view.ClickItem(IDC_DEVICE_COMBO, 1);            // the reference device
    view.ClickControl(IDC_OK);
  });
  EXPECT_EQ(KX.Device_SettingsDialog(), S_OK);
  ASSERT_NE(KX.pd3dDevice, nullptr);
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  // The recording of the new device shows what it was actually created with, not just what the
  // settings say.
  EXPECT_EQ(rec->creation.DeviceType, D3DDEVTYPE_REF);
  EXPECT_EQ(rec->presentParameters.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(KX.WindowedSettings.PresentInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_TRUE(KX.SingleStep);   // frames stopped: one frame shows the new device
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(SettingsDialog, ViewDrawnOffscreenChangesTheResolutionAndPressesOk) {
  ASSERT_EQ(Start(), D3D_OK);
  const std::string png = std::string(KX_BINARY_DIR) + "/settings_dialog.png";
  // Removed first so the file check at the end proves this run wrote the picture.
  std::remove(png.c_str());
  std::vector<uint32_t> pixels;
  SettingsDialog_SetDriver([&](SettingsDialogView& view, ToolWindow& window) {
    // An ASSERT in the lambda leaves only the lambda, but it still marks the test failed.
    ASSERT_TRUE(view.ClickControl(IDC_FULLSCREEN));
    // Index 2 is 1024 by 768 in the default fullscreen resolution list.
    ASSERT_TRUE(view.ClickItem(IDC_RESOLUTION_COMBO, 2));   // 1024 by 768
    ASSERT_TRUE(window.SavePNG(png.c_str()));
    int w = 0, h = 0;
    ASSERT_TRUE(window.ReadPixels(pixels, w, h));
    EXPECT_EQ(w, SettingsDialogView::kWidth);
    EXPECT_EQ(h, SettingsDialogView::kHeight);
    view.ClickControl(IDC_OK);
  });
  EXPECT_EQ(KX.Device_SettingsDialog(), S_OK);
  EXPECT_FALSE(KX.Windowed);
  EXPECT_EQ(KX.FullscreenSettings.DisplayMode.Width, 1024u);
  EXPECT_EQ(KX.FullscreenSettings.DisplayMode.Height, 768u);
  D3D9Recording* rec = D3D9_Recording(KX.pd3dDevice);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->presentParameters.BackBufferWidth, 1024u);
  EXPECT_FALSE(rec->presentParameters.Windowed);
  // Text was drawn: a good share of the picture is dark glyph pixels on the light face.
  size_t dark = std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xff) < 96; });
  EXPECT_GT(dark, 1000u);
  EXPECT_TRUE(std::ifstream(png).good());
}

TEST_F(SettingsDialog, AFailedChoiceFallsBackToTheSettingsThatRan) {
  ASSERT_EQ(Start(), D3D_OK);
  // Set after Start, so the enumeration still lists the reference device; RemakeDirect3D makes
  // creating it fail.
  Config().adapters[0].devices[1].createResult = D3DERR_NOTAVAILABLE;   // the reference device
  RemakeDirect3D();
  SettingsDialog_SetDriver([](SettingsDialogView& view, ToolWindow&) {
    view.ClickItem(IDC_DEVICE_COMBO, 1);
    view.ClickControl(IDC_OK);
  });
  // The call returns the creation failure, yet a device exists: it was made again with the HAL
  // settings that ran before, with a warning box, no fatal error, and the main window kept.
  EXPECT_EQ(KX.Device_SettingsDialog(), D3DERR_NOTAVAILABLE);
  ASSERT_NE(KX.pd3dDevice, nullptr);
  EXPECT_EQ(D3D9_Recording(KX.pd3dDevice)->creation.DeviceType, D3DDEVTYPE_HAL);
  EXPECT_FALSE(KX.FatalErrorShown);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].type, UINT(MB_ICONWARNING));
  EXPECT_EQ(g_boxes[0].text, "Could not reset the Direct3D device.");
  EXPECT_NE(KX.MainWindow, nullptr);

  // When even the old settings cannot be made, the error is fatal.
  g_boxes.clear();
  // Every device now fails, the old settings included, so there is nothing left to fall back to.
  for (auto& d : Config().adapters[0].devices) d.createResult = D3DERR_OUTOFVIDEOMEMORY;
  RemakeDirect3D();
  SettingsDialog_SetDriver([](SettingsDialogView& view, ToolWindow&) { view.ClickControl(IDC_OK); });
  EXPECT_EQ(KX.Device_SettingsDialog(), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_TRUE(KX.FatalErrorShown);
  ASSERT_FALSE(g_boxes.empty());
  EXPECT_EQ(g_boxes.back().type, UINT(MB_ICONERROR));
  EXPECT_EQ(g_boxes.back().text, "Not enough video memory.");
}

// ---------------------------------------------------------------- a real desktop (Xvfb)

namespace {
// Called from the dialog's own event loop: presses Enter in the dialog's
// window once it has drawn a few frames (and leaves a picture of the screen).
int g_pumps = 0;
// Runs on every pump of the dialog's event loop; the count goes up even before the dialog window
// exists, and the key goes down on the twentieth pump and up on the twenty-fourth, so the dialog
// has drawn before Enter arrives.
void PressEnterInTheDialog(void*) {
  ++g_pumps;
  SDL_Window* dialog = nullptr;
  // Finds the dialog by its title among SDL window IDs 1 to 63; returns without a key when it is
  // not open yet.
  for (Uint32 id = 1; id < 64 && !dialog; id++)
    if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == "Direct3D Settings")
      dialog = w;
  if (!dialog) return;
  SDL_Event key{};
  key.key.windowID = SDL_GetWindowID(dialog);
  key.key.keysym.scancode = SDL_SCANCODE_RETURN;
  key.key.keysym.sym = SDLK_RETURN;
  if (g_pumps == 20) {
    // The screen picture is taken just before Enter, while the dialog is still showing.
    if (const char* shot = std::getenv("KX_XVFB_SHOT"))
      std::system(("xwd -root -silent > '" + std::string(shot) + "' 2>/dev/null").c_str());
    key.type = SDL_KEYDOWN;
    SDL_PushEvent(&key);
  } else if (g_pumps == 24) {
    key.type = SDL_KEYUP;
    SDL_PushEvent(&key);
  }
}
}  // namespace

// Runs this binary again under xvfb-run with only the inner test selected, the headless and driver
// variables removed so a real X window opens, and KX_XVFB_INNER set so the inner test does not
// skip; its output goes to a file.
TEST(SettingsDialogXvfb, RealWindowAnswersOkAndTheGameGoesOn) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const std::string out = std::string(KX_BINARY_DIR) + "/settings_dialog_xvfb.txt";
  const std::string cmd = "cd '" + std::string(KX_BINARY_DIR) +
                          "' && env -u KX_HEADLESS -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY KX_XVFB_INNER=1 "
                          "KX_XVFB_SHOT='" + std::string(KX_BINARY_DIR) + "/settings_dialog_xvfb.xwd' "
                          "xvfb-run -a -s '-screen 0 1920x1080x24' ./test_device "
                          "--gtest_filter=SettingsDialogXvfbInner.* > '" + out + "' 2>&1";
  // Two servers started at once may pick the same display: a run that never
  // reached the test is tried again.
  int rc = 0;
  std::string text;
  // Up to three runs; the loop stops as soon as the output shows gtest reached the test, whatever
  // the result.
  for (int attempt = 0; attempt < 3; attempt++) {
    rc = std::system(cmd.c_str());
    std::ifstream f(out);
    text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (text.find("[ RUN      ]") != std::string::npos) break;
  }
  // The code and the output are those of the last run; the output is printed when either check
  // fails.
  ASSERT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

TEST(SettingsDialogXvfbInner, OkRebuildsTheOpenGLDevice) {
  // Skipped in a plain run; only the outer test sets this variable.
  if (!std::getenv("KX_XVFB_INNER")) GTEST_SKIP() << "run by SettingsDialogXvfb under xvfb-run";
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LibInit(nullptr));
  ASSERT_TRUE(Desktop_Available());
  // Installed before the dialog opens so Enter arrives through the dialog's own loop, and removed
  // after so later pumps send nothing.
  Window_AddPumpHook(&PressEnterInTheDialog, nullptr);
  KX.Pause(true);
  EXPECT_EQ(KX.Device_SettingsDialog(), S_OK);
  KX.Pause(false);
  Window_RemovePumpHook(&PressEnterInTheDialog, nullptr);
  // At least twenty pumps means the key-down was pushed.
  EXPECT_GE(g_pumps, 20);   // Enter was pressed in the dialog
  ASSERT_NE(KX.pd3dDevice, nullptr);
  ASSERT_NE(KX.MainWindow, nullptr);
  EXPECT_TRUE(KX.Windowed);
  // The game draws on the new device until its last frame.
  setenv("KX_FRAMES", "5", 1);
  Headless_Reload();
  KX.LibMainLoop();
  EXPECT_EQ(KX.FramesRendered, 5);
}
