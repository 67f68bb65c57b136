// The device settings dialog: the user picks adapter, device, windowed or
// fullscreen mode, display mode, formats, multisampling, vertex processing
// and presentation interval from the enumeration, and OK rebuilds the device.
//
// The model (SettingsDialogModel) is the dialog without a face: its lists,
// what each choice refills, and the two settings sets it edits. The view
// (settings_dialog_view.cpp) draws it in a tool window and feeds it clicks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/device_framework.h"

class ToolWindow;

namespace KX_Lib {

// Control identifiers of the dialog (the lists send their changes under these).
enum SETTINGS_CONTROL : int {
  IDC_DEVICE_COMBO = 1000,
  IDC_ADAPTER_COMBO = 1002,
  IDC_ADAPTERFORMAT_COMBO = 1003,
  IDC_RESOLUTION_COMBO = 1004,
  IDC_MULTISAMPLE_COMBO = 1005,
  IDC_REFRESHRATE_COMBO = 1006,
  IDC_BACKBUFFERFORMAT_COMBO = 1007,
  IDC_DEPTHSTENCILBUFFERFORMAT_COMBO = 1008,
  IDC_VERTEXPROCESSING_COMBO = 1009,
  IDC_PRESENTINTERVAL_COMBO = 1010,
  IDC_MULTISAMPLE_QUALITY_COMBO = 1011,
  IDC_WINDOW = 1016,
  IDC_FULLSCREEN = 1018,
  IDC_OK = 1,
  IDC_CANCEL = 2,
};

// One drop-down list: its texts, the value behind each entry, the selection
// (-1: none) and whether the user may change it.
struct SETTINGS_LIST {
  std::vector<std::string> texts;
  std::vector<uintptr_t> values;
  int selection = -1;
  bool enabled = true;

  int Find(uintptr_t value) const;
  bool HasSelection() const { return selection >= 0 && size_t(selection) < values.size(); }
  uintptr_t Selected() const { return HasSelection() ? values[size_t(selection)] : 0; }
  void Clear() {
    texts.clear();
    values.clear();
    selection = -1;
  }
  void Add(std::string text, uintptr_t value);
};

// Display texts.
const char* DevTypeText(D3DDEVTYPE type);
const char* FormatText(D3DFORMAT format);
const char* MultisampleTypeText(D3DMULTISAMPLE_TYPE type);
const char* VertexProcessingText(int type);
const char* PresentIntervalText(UINT interval);
std::string ResolutionText(UINT width, UINT height);
std::string RefreshRateText(UINT rate);
// An adapter's description as the list shows it: at most the field's 512
// bytes, whether or not the driver ended it.
std::string AdapterDescriptionText(const D3DADAPTER_IDENTIFIER9& id);

class SettingsDialogModel {
 public:
  // Edits copies of the two sets and the flag; `adapters` is the enumeration
  // the sets point into. With `usesDepthBuffer` false the depth list shows
  // "(not used)".
  SettingsDialogModel(std::vector<ADAPTER_INFO>& adapters, const DEVICE_SETTINGS& windowed,
                      const DEVICE_SETTINGS& fullscreen, bool settingsWindowed, bool usesDepthBuffer);

  // Fills the adapter list and lets every dependent list settle.
  void Init();
  // The user picks entry `index` of list `id` (ignored when the list is
  // disabled or the index is out of range); dependent lists settle.
  void Select(int id, int index);
  // The user clicks a radio button (IDC_WINDOW or IDC_FULLSCREEN; ignored when disabled).
  void Check(int radioId);

  const SETTINGS_LIST& List(int id) const;
  bool RadioEnabled(int radioId) const { return radioId == IDC_WINDOW ? windowedEnabled_ : fullscreenEnabled_; }
  bool RadioChecked(int radioId) const { return radioId == IDC_WINDOW ? windowedChecked_ : !windowedChecked_; }
  // OK only while the edited set is a whole, valid choice of the selected
  // device (a combination of the mode, a display mode for fullscreen).
  bool OkEnabled() const;

  DEVICE_SETTINGS Windowed;
  DEVICE_SETTINGS Fullscreen;
  bool SettingsWindowed = true;

 private:
  DEVICE_SETTINGS& Edited() { return SettingsWindowed ? Windowed : Fullscreen; }
  const DEVICE_SETTINGS& Edited() const { return SettingsWindowed ? Windowed : Fullscreen; }
  SETTINGS_LIST& L(int id) { return lists_[id]; }
  // Selects the entry with this value, else the first, and posts the change.
  void SelectValue(int id, uintptr_t value);
  void Post(int id) { posted_.push_back(id); }
  void Settle();
  void Handle(int id);
  bool DeviceHasMode(const DEVICE_INFO* device, bool windowed) const;
  void ClearCombo();

  void OnAdapter();
  void OnDevice();
  void OnWindowedFullscreen();
  void OnAdapterFormat();
  void OnResolution();
  void OnRefreshRate();
  void OnBackBufferFormat();
  void OnDepthStencil();
  void OnMultisampleType();
  void OnMultisampleQuality();
  void OnVertexProcessing();
  void OnPresentInterval();

  std::vector<ADAPTER_INFO>& adapters_;
  bool usesDepthBuffer_;
  std::map<int, SETTINGS_LIST> lists_;
  std::deque<int> posted_;
  bool windowedEnabled_ = false, fullscreenEnabled_ = false, windowedChecked_ = true;
};

// ---------------------------------------------------------------- the view (settings_dialog_view.cpp)
// Draws the model in a tool window: three groups ("Adapter and device",
// "Display mode settings", "Device settings") with the lists and radio
// buttons under their labels, and OK / Cancel.
class SettingsDialogView {
 public:
  SettingsDialogView(SettingsDialogModel& model, ToolWindow& window);
  // Draws one frame (taking the input that arrived).
  void Frame();
  // IDOK or IDCANCEL once the dialog has ended, else 0.
  int Result() const { return result_; }

  // Scripting (offscreen use): each call clicks through frames of the view.
  // Clicks a control (a list opens, a radio button or a button is pressed).
  bool ClickControl(int id);
  // Opens list `id` and clicks its entry `index`.
  bool ClickItem(int id, int index);
  bool PressEscape();
  // Where the last frame drew a control (false when it did not).
  bool ControlRect(int id, float& x0, float& y0, float& x1, float& y1) const;

  static constexpr int kWidth = 480;
  static constexpr int kHeight = 424;

 private:
  struct Rect { float x0, y0, x1, y1; };
  void Click(const Rect& r);
  void DrawList(int id, const char* label);
  void DrawRadio(int id, const char* label);
  SettingsDialogModel& model_;
  ToolWindow& window_;
  int result_ = 0;
  std::map<int, Rect> rects_;
  std::map<std::pair<int, int>, Rect> itemRects_;
};

// The test hook: when set, the dialog runs offscreen (with or without a
// desktop) and this function drives it; it returns once the view has a result
// or gives up (then the dialog answers Cancel).
using SettingsDialogDriver = std::function<void(SettingsDialogView& view, ToolWindow& window)>;
void SettingsDialog_SetDriver(SettingsDialogDriver driver);

}  // namespace KX_Lib
