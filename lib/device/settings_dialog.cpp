// The device settings dialog's model and the command that runs it (see
// settings_dialog.h).
//
// The lists depend on each other in a chain: adapter → device → windowed or
// fullscreen → adapter format → resolution → refresh rate, and adapter format
// → back-buffer format → depth/stencil, vertex processing, interval →
// multisample type → quality. Choosing an entry refills the next list and
// chooses in it ("the set's value, else the first"), one level at a time
// through a queue of change notices, the way a dialog's lists notify it.
#include "device/settings_dialog.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kx.h"
#include "win/tool_window.h"

namespace KX_Lib {

// ================================================================ texts
const char* DevTypeText(D3DDEVTYPE type) {
  // Returns string literals, so the pointer stays valid for the whole program; any type other than
  // the three named ones gets the fallback text.
  switch (type) {
    case D3DDEVTYPE_HAL: return "D3DDEVTYPE_HAL";
    case D3DDEVTYPE_REF: return "D3DDEVTYPE_REF";
    case D3DDEVTYPE_SW: return "D3DDEVTYPE_SW";
    default: return "Unknown devType";
  }
}

const char* FormatText(D3DFORMAT format) {
  switch (format) {
// Each KX_FMT(name) expands to a case that returns the enumerator's own spelling, so the text
// always matches the constant; a format not in the list falls to the default.
#define KX_FMT(name) \
  case name: return #name;
    KX_FMT(D3DFMT_UNKNOWN) KX_FMT(D3DFMT_R8G8B8) KX_FMT(D3DFMT_A8R8G8B8) KX_FMT(D3DFMT_X8R8G8B8)
    KX_FMT(D3DFMT_R5G6B5) KX_FMT(D3DFMT_X1R5G5B5) KX_FMT(D3DFMT_A1R5G5B5) KX_FMT(D3DFMT_A4R4G4B4)
    KX_FMT(D3DFMT_R3G3B2) KX_FMT(D3DFMT_A8) KX_FMT(D3DFMT_A8R3G3B2) KX_FMT(D3DFMT_X4R4G4B4)
    KX_FMT(D3DFMT_A2B10G10R10) KX_FMT(D3DFMT_A8B8G8R8) KX_FMT(D3DFMT_X8B8G8R8) KX_FMT(D3DFMT_G16R16)
    KX_FMT(D3DFMT_A2R10G10B10) KX_FMT(D3DFMT_A16B16G16R16) KX_FMT(D3DFMT_A8P8) KX_FMT(D3DFMT_P8)
    KX_FMT(D3DFMT_L8) KX_FMT(D3DFMT_A8L8) KX_FMT(D3DFMT_A4L4) KX_FMT(D3DFMT_V8U8) KX_FMT(D3DFMT_L6V5U5)
    KX_FMT(D3DFMT_X8L8V8U8) KX_FMT(D3DFMT_Q8W8V8U8) KX_FMT(D3DFMT_V16U16) KX_FMT(D3DFMT_A2W10V10U10)
    KX_FMT(D3DFMT_UYVY) KX_FMT(D3DFMT_R8G8_B8G8) KX_FMT(D3DFMT_YUY2) KX_FMT(D3DFMT_G8R8_G8B8)
    KX_FMT(D3DFMT_DXT1) KX_FMT(D3DFMT_DXT2) KX_FMT(D3DFMT_DXT3) KX_FMT(D3DFMT_DXT4) KX_FMT(D3DFMT_DXT5)
    KX_FMT(D3DFMT_D16_LOCKABLE) KX_FMT(D3DFMT_D32) KX_FMT(D3DFMT_D15S1) KX_FMT(D3DFMT_D24S8)
    KX_FMT(D3DFMT_D24X8) KX_FMT(D3DFMT_D24X4S4) KX_FMT(D3DFMT_D16) KX_FMT(D3DFMT_L16)
    KX_FMT(D3DFMT_D32F_LOCKABLE) KX_FMT(D3DFMT_D24FS8) KX_FMT(D3DFMT_VERTEXDATA) KX_FMT(D3DFMT_INDEX16)
    KX_FMT(D3DFMT_INDEX32) KX_FMT(D3DFMT_Q16W16V16U16) KX_FMT(D3DFMT_MULTI2_ARGB8)
#undef KX_FMT
    default: return "Unknown format";
  }
}

const char* MultisampleTypeText(D3DMULTISAMPLE_TYPE type) {
  // Indexed by the enum value: NONE is 0, NONMASKABLE is 1, and each sample count from 2 to 16
  // sits at its own number.
  static const char* const names[] = {
      "D3DMULTISAMPLE_NONE",        "D3DMULTISAMPLE_NONMASKABLE", "D3DMULTISAMPLE_2_SAMPLES",
      "D3DMULTISAMPLE_3_SAMPLES",   "D3DMULTISAMPLE_4_SAMPLES",   "D3DMULTISAMPLE_5_SAMPLES",
      "D3DMULTISAMPLE_6_SAMPLES",   "D3DMULTISAMPLE_7_SAMPLES",   "D3DMULTISAMPLE_8_SAMPLES",
      "D3DMULTISAMPLE_9_SAMPLES",   "D3DMULTISAMPLE_10_SAMPLES",  "D3DMULTISAMPLE_11_SAMPLES",
      "D3DMULTISAMPLE_12_SAMPLES",  "D3DMULTISAMPLE_13_SAMPLES",  "D3DMULTISAMPLE_14_SAMPLES",
      "D3DMULTISAMPLE_15_SAMPLES",  "D3DMULTISAMPLE_16_SAMPLES"};
  // The unsigned cast turns negative values into large ones, so one comparison rejects both ends:
  // 8 gives names[8], and 17 gives the fallback.
  return uint32_t(type) <= 16 ? names[type] : "Unknown Multisample Type";
}

const char* VertexProcessingText(int type) {
  switch (type) {
    case SOFTWARE_VP: return "SOFTWARE_VP";
    case MIXED_VP: return "MIXED_VP";
    case HARDWARE_VP: return "HARDWARE_VP";
    case PURE_HARDWARE_VP: return "PURE_HARDWARE_VP";
    default: return "Unknown VertexProcessingType";
  }
}

const char* PresentIntervalText(UINT interval) {
  switch (interval) {
    case D3DPRESENT_INTERVAL_IMMEDIATE: return "D3DPRESENT_INTERVAL_IMMEDIATE";
    case D3DPRESENT_INTERVAL_DEFAULT: return "D3DPRESENT_INTERVAL_DEFAULT";
    case D3DPRESENT_INTERVAL_ONE: return "D3DPRESENT_INTERVAL_ONE";
    case D3DPRESENT_INTERVAL_TWO: return "D3DPRESENT_INTERVAL_TWO";
    case D3DPRESENT_INTERVAL_THREE: return "D3DPRESENT_INTERVAL_THREE";
    case D3DPRESENT_INTERVAL_FOUR: return "D3DPRESENT_INTERVAL_FOUR";
    default: return "Unknown PresentInterval";
  }
}

std::string ResolutionText(UINT width, UINT height) {
  char buf[64];
  // Both numbers are printed as int, so 1024 and 768 give "1024 by 768"; the buffer is far larger
  // than two numbers need.
  std::snprintf(buf, sizeof buf, "%d by %d", int(width), int(height));
  return buf;
}

std::string RefreshRateText(UINT rate) {
  // A rate of zero gets a word instead of "0 Hz"; 60 gives "60 Hz".
  if (rate == 0) return "Default Rate";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d Hz", int(rate));
  return buf;
}

std::string AdapterDescriptionText(const D3DADAPTER_IDENTIFIER9& id) {
  // A driver may fill the whole field without a terminator.
  const size_t limit = std::min<size_t>(sizeof id.Description, 512);
  // strnlen stops at the first zero byte or at the limit, whichever comes first, so an
  // unterminated field yields exactly its bytes and nothing past them.
  return std::string(id.Description, strnlen(id.Description, limit));
}

// ================================================================ lists
int SETTINGS_LIST::Find(uintptr_t value) const {
  // Linear scan that returns the first matching index, so with duplicate values the earlier entry
  // wins; returns -1 when the value is absent.
  for (size_t i = 0; i < values.size(); i++)
    if (values[i] == value) return int(i);
  return -1;
}

void SETTINGS_LIST::Add(std::string text, uintptr_t value) {
  // Texts and values are pushed together so that index i of each describes the same entry.
  texts.push_back(std::move(text));
  values.push_back(value);
}

namespace {
// Width goes in the low 16 bits and height in the next 16, so one integer can serve as a list
// value and be compared by Find: 1024 by 768 packs to 0x03000400. Sizes above 65535 lose their
// high bits.
uintptr_t PackResolution(UINT width, UINT height) { return uintptr_t((height & 0xffff) << 16 | (width & 0xffff)); }
// Adapter and device entries store the element's address as their value, and the handlers cast it
// back, so the enumeration vectors must not be resized while the model lives.
template <typename T>
uintptr_t V(T* p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

// ================================================================ the model
SettingsDialogModel::SettingsDialogModel(std::vector<ADAPTER_INFO>& adapters, const DEVICE_SETTINGS& windowed,
                                         const DEVICE_SETTINGS& fullscreen, bool settingsWindowed,
                                         bool usesDepthBuffer)
    : Windowed(windowed), Fullscreen(fullscreen), SettingsWindowed(settingsWindowed), adapters_(adapters),
      usesDepthBuffer_(usesDepthBuffer) {
  // Every list the handlers use exists from the start, so List() returns the real entry rather
  // than the shared empty one, even before the first fill.
  for (int id : {IDC_ADAPTER_COMBO, IDC_DEVICE_COMBO, IDC_ADAPTERFORMAT_COMBO, IDC_RESOLUTION_COMBO,
                 IDC_REFRESHRATE_COMBO, IDC_BACKBUFFERFORMAT_COMBO, IDC_DEPTHSTENCILBUFFERFORMAT_COMBO,
                 IDC_MULTISAMPLE_COMBO, IDC_MULTISAMPLE_QUALITY_COMBO, IDC_VERTEXPROCESSING_COMBO,
                 IDC_PRESENTINTERVAL_COMBO})
    lists_[id] = SETTINGS_LIST{};
  // The radio follows the incoming flag until OnDevice recomputes it from the modes the device can
  // run.
  windowedChecked_ = settingsWindowed;
}

const SETTINGS_LIST& SettingsDialogModel::List(int id) const {
  // An unknown id gets this shared, always-empty list, whose Selected() is 0, so callers can read
  // any id without checking it first.
  static const SETTINGS_LIST empty;
  auto it = lists_.find(id);
  return it == lists_.end() ? empty : it->second;
}

void SettingsDialogModel::SelectValue(int id, uintptr_t value) {
  SETTINGS_LIST& l = L(id);
  // Example: values {A, B, C} and value B select index 1; a value not present selects 0; an empty
  // list stays at -1 and posts nothing, which is how the chain stops at a level with no entries.
  l.selection = l.Find(value);
  if (l.selection < 0 && !l.values.empty()) l.selection = 0;
  if (l.selection >= 0) Post(id);
}

void SettingsDialogModel::Settle() {
  // Every notice refills only the next level, so the chain ends; the bound
  // is a guard against a cycle, not a limit a real dialog reaches.
  for (int guard = 0; !posted_.empty() && guard < 10000; guard++) {
    // Notices run first in, first out, so a level posted earlier is handled before the levels that
    // its own handler posts.
    int id = posted_.front();
    posted_.pop_front();
    Handle(id);
  }
  // Drops whatever the guard left behind, so the next Select or Check starts from an empty queue.
  posted_.clear();
}

void SettingsDialogModel::Handle(int id) {
  switch (id) {
    // Both radio ids reach the same handler, which reads windowedChecked_ rather than the id.
    case IDC_ADAPTER_COMBO: OnAdapter(); break;
    case IDC_DEVICE_COMBO: OnDevice(); break;
    case IDC_WINDOW: case IDC_FULLSCREEN: OnWindowedFullscreen(); break;
    case IDC_ADAPTERFORMAT_COMBO: OnAdapterFormat(); break;
    case IDC_RESOLUTION_COMBO: OnResolution(); break;
    case IDC_REFRESHRATE_COMBO: OnRefreshRate(); break;
    case IDC_BACKBUFFERFORMAT_COMBO: OnBackBufferFormat(); break;
    case IDC_DEPTHSTENCILBUFFERFORMAT_COMBO: OnDepthStencil(); break;
    case IDC_MULTISAMPLE_COMBO: OnMultisampleType(); break;
    case IDC_MULTISAMPLE_QUALITY_COMBO: OnMultisampleQuality(); break;
    case IDC_VERTEXPROCESSING_COMBO: OnVertexProcessing(); break;
    case IDC_PRESENTINTERVAL_COMBO: OnPresentInterval(); break;
    default: break;
  }
}

void SettingsDialogModel::Init() {
  // List values are addresses of adapters_ elements, so selecting by the edited set's pAdapterInfo
  // finds the adapter it already points at; a null or foreign pointer falls back to the first
  // adapter.
  SETTINGS_LIST& l = L(IDC_ADAPTER_COMBO);
  l.Clear();
  for (ADAPTER_INFO& a : adapters_) l.Add(AdapterDescriptionText(a.AdapterIdentifier), V(&a));
  SelectValue(IDC_ADAPTER_COMBO, V(Edited().pAdapterInfo));
  Settle();
}

void SettingsDialogModel::Select(int id, int index) {
  auto it = lists_.find(id);
  // Choosing the index that is already selected still posts, so every dependent list is refilled
  // even when nothing changed.
  if (it == lists_.end() || !it->second.enabled || index < 0 || size_t(index) >= it->second.values.size()) return;
  it->second.selection = index;
  Post(id);
  Settle();
}

void SettingsDialogModel::Check(int radioId) {
  if (radioId != IDC_WINDOW && radioId != IDC_FULLSCREEN) return;
  if (!RadioEnabled(radioId)) return;
  windowedChecked_ = radioId == IDC_WINDOW;
  Post(radioId);
  Settle();
}

// A mode is offered only when the device can run it: a windowed combination,
// or a fullscreen one whose adapter format has display modes to choose from.
bool SettingsDialogModel::DeviceHasMode(const DEVICE_INFO* device, bool windowed) const {
  // With no device chosen, neither mode is offered.
  if (!device) return false;
  // Reads the adapter list's selection, so OnAdapter must have run before a device's modes are
  // judged.
  const ADAPTER_INFO* adapter = reinterpret_cast<const ADAPTER_INFO*>(List(IDC_ADAPTER_COMBO).Selected());
  for (const DEVICE_COMBO& c : device->DeviceComboList) {
    if (c.IsWindowed != windowed) continue;
    // One windowed combination is enough; a fullscreen one also needs a display mode in its
    // adapter format, checked combination by combination until one has it.
    if (windowed) return true;
    if (!adapter) continue;
    for (const D3DDISPLAYMODE& m : adapter->DisplayModeList)
      if (m.Format == c.AdapterFormat) return true;
  }
  return false;
}

void SettingsDialogModel::ClearCombo() {
  // Nothing of the old combination (perhaps of another device) may stay
  // chosen: OK waits until a back-buffer format that has one is picked.
  Edited().pDeviceCombo = nullptr;
  // The back-buffer list is left to the caller; these five lists depend on the combination alone.
  for (int id : {IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, IDC_MULTISAMPLE_COMBO, IDC_MULTISAMPLE_QUALITY_COMBO,
                 IDC_VERTEXPROCESSING_COMBO, IDC_PRESENTINTERVAL_COMBO})
    L(id).Clear();
}

// Handler: adapter chosen.
void SettingsDialogModel::OnAdapter() {
  auto* adapter = reinterpret_cast<ADAPTER_INFO*>(List(IDC_ADAPTER_COMBO).Selected());
  if (!adapter) return;
  Edited().pAdapterInfo = adapter;
  SETTINGS_LIST& l = L(IDC_DEVICE_COMBO);
  l.Clear();
  for (DEVICE_INFO& d : adapter->DeviceInfoList) l.Add(DevTypeText(d.DevType), V(&d));
  // Matching the old device's type keeps, for example, HAL when the new adapter has it. If several
  // devices share the type, the last one wins; with no match or no current device, wanted stays 0
  // and SelectValue takes the first.
  const DEVICE_INFO* current = Edited().pDeviceInfo;
  // The device of the same type on the chosen adapter.
  uintptr_t wanted = 0;
  for (DEVICE_INFO& d : adapter->DeviceInfoList)
    if (current && d.DevType == current->DevType) wanted = V(&d);
  SelectValue(IDC_DEVICE_COMBO, wanted);
}

// Handler: device chosen.
void SettingsDialogModel::OnDevice() {
  auto* device = reinterpret_cast<DEVICE_INFO*>(List(IDC_DEVICE_COMBO).Selected());
  if (!device) return;
  Edited().pDeviceInfo = device;
  // Each radio is enabled only if the device has a combination for that mode.
  windowedEnabled_ = DeviceHasMode(device, true);
  fullscreenEnabled_ = DeviceHasMode(device, false);
  // A mode the device cannot run is never checked, even when the flag asks for it.
  windowedChecked_ = (SettingsWindowed && windowedEnabled_) || !fullscreenEnabled_;
  // Called directly rather than posted, so the mode lists are rebuilt within this notice, ahead of
  // anything still queued.
  OnWindowedFullscreen();
}

// Handler: windowed or fullscreen.
void SettingsDialogModel::OnWindowedFullscreen() {
  auto* adapter = reinterpret_cast<ADAPTER_INFO*>(List(IDC_ADAPTER_COMBO).Selected());
  auto* device = reinterpret_cast<DEVICE_INFO*>(List(IDC_DEVICE_COMBO).Selected());
  SETTINGS_LIST& formats = L(IDC_ADAPTERFORMAT_COMBO);
  SETTINGS_LIST& sizes = L(IDC_RESOLUTION_COMBO);
  SETTINGS_LIST& rates = L(IDC_REFRESHRATE_COMBO);
  formats.Clear();
  // Switching SettingsWindowed here makes Edited() return the other set for every handler that
  // follows.
  if (windowedChecked_) {
    SettingsWindowed = true;
    Windowed.pAdapterInfo = adapter;
    Windowed.pDeviceInfo = device;
    const D3DDISPLAYMODE& mode = Windowed.DisplayMode;
    // Windowed mode gets exactly one format, size and rate, taken from the windowed set's display
    // mode and disabled. Each SelectValue posts, so the adapter-format notice runs, while the
    // resolution and rate notices return early.
    formats.Add(FormatText(mode.Format), uintptr_t(mode.Format));
    formats.enabled = false;
    SelectValue(IDC_ADAPTERFORMAT_COMBO, uintptr_t(mode.Format));
    sizes.Clear();
    sizes.Add(ResolutionText(mode.Width, mode.Height), PackResolution(mode.Width, mode.Height));
    sizes.enabled = false;
    SelectValue(IDC_RESOLUTION_COMBO, PackResolution(mode.Width, mode.Height));
    rates.Clear();
    rates.Add(RefreshRateText(mode.RefreshRate), mode.RefreshRate);
    rates.enabled = false;
    SelectValue(IDC_REFRESHRATE_COMBO, mode.RefreshRate);
  } else {
    SettingsWindowed = false;
    Fullscreen.pAdapterInfo = adapter;
    Fullscreen.pDeviceInfo = device;
    if (device && adapter) {
      for (const DEVICE_COMBO& c : device->DeviceComboList) {
        // Only fullscreen combinations count, and each adapter format is listed once even when
        // several combinations share it.
        if (c.IsWindowed || formats.Find(uintptr_t(c.AdapterFormat)) >= 0) continue;
        // Formats without a display mode would leave nothing to choose.
        bool hasMode = std::any_of(adapter->DisplayModeList.begin(), adapter->DisplayModeList.end(),
                                   [&](const D3DDISPLAYMODE& m) { return m.Format == c.AdapterFormat; });
        if (hasMode) formats.Add(FormatText(c.AdapterFormat), uintptr_t(c.AdapterFormat));
      }
    }
    formats.enabled = sizes.enabled = rates.enabled = true;
    // The saved fullscreen format is preferred, else the first one listed.
    SelectValue(IDC_ADAPTERFORMAT_COMBO, uintptr_t(Fullscreen.DisplayMode.Format));
    // With no format, SelectValue posted nothing, so the lower lists would keep stale entries;
    // they are cleared here instead.
    if (!formats.HasSelection()) {
      sizes.Clear();
      rates.Clear();
      L(IDC_BACKBUFFERFORMAT_COMBO).Clear();
      ClearCombo();
    }
  }
}

// Handler: adapter format chosen.
void SettingsDialogModel::OnAdapterFormat() {
  auto* adapter = reinterpret_cast<ADAPTER_INFO*>(List(IDC_ADAPTER_COMBO).Selected());
  auto* device = reinterpret_cast<DEVICE_INFO*>(List(IDC_DEVICE_COMBO).Selected());
  // A format fits in a list value, so the selection converts straight back; with no selection it
  // is 0.
  const D3DFORMAT format = D3DFORMAT(List(IDC_ADAPTERFORMAT_COMBO).Selected());
  if (!SettingsWindowed) {
    Fullscreen.DisplayMode.Format = format;
    SETTINGS_LIST& sizes = L(IDC_RESOLUTION_COMBO);
    sizes.Clear();
    if (adapter)
      for (const D3DDISPLAYMODE& m : adapter->DisplayModeList) {
        if (m.Format != format) continue;
        const uintptr_t v = PackResolution(m.Width, m.Height);
        // Display modes repeat a size once per refresh rate, so Find keeps one entry per size.
        if (sizes.Find(v) < 0) sizes.Add(ResolutionText(m.Width, m.Height), v);
      }
    // Prefers the saved width and height, packed the same way as the entries.
    SelectValue(IDC_RESOLUTION_COMBO, PackResolution(Fullscreen.DisplayMode.Width, Fullscreen.DisplayMode.Height));
    if (!sizes.HasSelection()) L(IDC_REFRESHRATE_COMBO).Clear();
  }
  SETTINGS_LIST& bb = L(IDC_BACKBUFFERFORMAT_COMBO);
  bb.Clear();
  // Read after the fullscreen format was stored, so in either mode this is the format just chosen
  // for the edited set.
  const D3DFORMAT displayFormat = Edited().DisplayMode.Format;
  if (device)
    for (const DEVICE_COMBO& c : device->DeviceComboList)
      if (c.IsWindowed == SettingsWindowed && c.AdapterFormat == displayFormat &&
          bb.Find(uintptr_t(c.BackBufferFormat)) < 0)
        bb.Add(FormatText(c.BackBufferFormat), uintptr_t(c.BackBufferFormat));
  // Keeps the edited set's back-buffer format when the new adapter format offers it, else the
  // first; with none, the combination is cleared so OK stays off.
  SelectValue(IDC_BACKBUFFERFORMAT_COMBO, uintptr_t(Edited().BackBufferFormat()));
  if (!bb.HasSelection()) ClearCombo();
}

// Handler: resolution chosen (fullscreen only).
void SettingsDialogModel::OnResolution() {
  // The windowed size comes from the windowed set, not from this list.
  if (SettingsWindowed) return;
  auto* adapter = reinterpret_cast<ADAPTER_INFO*>(List(IDC_ADAPTER_COMBO).Selected());
  const uintptr_t v = List(IDC_RESOLUTION_COMBO).Selected();
  // Unpacks what PackResolution built: 0x03000400 gives width 1024 and height 768.
  Fullscreen.DisplayMode.Width = UINT(v & 0xffff);
  Fullscreen.DisplayMode.Height = UINT((v >> 16) & 0xffff);
  SETTINGS_LIST& rates = L(IDC_REFRESHRATE_COMBO);
  rates.Clear();
  if (adapter)
    for (const D3DDISPLAYMODE& m : adapter->DisplayModeList)
      if (m.Format == Fullscreen.DisplayMode.Format && m.Width == Fullscreen.DisplayMode.Width &&
          m.Height == Fullscreen.DisplayMode.Height && rates.Find(m.RefreshRate) < 0)
        rates.Add(RefreshRateText(m.RefreshRate), m.RefreshRate);
  // Keeps the saved rate when this size has it, else the first rate listed for the size.
  SelectValue(IDC_REFRESHRATE_COMBO, Fullscreen.DisplayMode.RefreshRate);
}

// Handler: refresh rate chosen (fullscreen only).
void SettingsDialogModel::OnRefreshRate() {
  if (SettingsWindowed) return;
  Fullscreen.DisplayMode.RefreshRate = UINT(List(IDC_REFRESHRATE_COMBO).Selected());
}

// Handler: back-buffer format chosen.
void SettingsDialogModel::OnBackBufferFormat() {
  auto* device = reinterpret_cast<DEVICE_INFO*>(List(IDC_DEVICE_COMBO).Selected());
  const D3DFORMAT adapterFormat = D3DFORMAT(List(IDC_ADAPTERFORMAT_COMBO).Selected());
  const D3DFORMAT bbFormat = D3DFORMAT(List(IDC_BACKBUFFERFORMAT_COMBO).Selected());
  // Uses the first combination that matches mode, adapter format and back-buffer format; the
  // pointer points into the device's own list, which OkEnabled checks.
  DEVICE_COMBO* combo = nullptr;
  if (device)
    for (DEVICE_COMBO& c : device->DeviceComboList)
      if (c.IsWindowed == SettingsWindowed && c.AdapterFormat == adapterFormat && c.BackBufferFormat == bbFormat) {
        combo = &c;
        break;
      }
  if (!combo) {
    ClearCombo();
    return;
  }
  DEVICE_SETTINGS& s = Edited();
  s.pDeviceCombo = combo;

  SETTINGS_LIST& ds = L(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO);
  ds.Clear();
  if (usesDepthBuffer_) {
    ds.enabled = true;
    for (D3DFORMAT f : combo->DepthStencilFormatList) ds.Add(FormatText(f), uintptr_t(f));
    SelectValue(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, uintptr_t(s.DepthStencilBufferFormat));
  } else {
    ds.enabled = false;
    // With no depth buffer, a single disabled entry of value 0 (D3DFMT_UNKNOWN when read back) is
    // still selected and posted, so the multisample list still gets built.
    ds.Add("(not used)", 0);
    SelectValue(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, 0);
  }

  SETTINGS_LIST& vp = L(IDC_VERTEXPROCESSING_COMBO);
  vp.Clear();
  for (int t : combo->VertexProcessingTypeList) vp.Add(VertexProcessingText(t), uintptr_t(t));
  SelectValue(IDC_VERTEXPROCESSING_COMBO, uintptr_t(s.VertexProcessingType));

  SETTINGS_LIST& pi = L(IDC_PRESENTINTERVAL_COMBO);
  pi.Clear();
  for (UINT i : combo->PresentIntervalList) pi.Add(PresentIntervalText(i), i);
  // These three SelectValue calls queue depth, vertex processing and interval in that order; the
  // depth notice then queues the multisample type, which runs after the other two.
  SelectValue(IDC_PRESENTINTERVAL_COMBO, s.PresentInterval);
}

// Handler: depth/stencil format chosen.
void SettingsDialogModel::OnDepthStencil() {
  DEVICE_SETTINGS& s = Edited();
  const DEVICE_COMBO* combo = s.pDeviceCombo;
  // Returns when ClearCombo, or a search with no match, left the set without a combination.
  if (!combo) return;
  const D3DFORMAT ds = D3DFORMAT(List(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO).Selected());
  // When the app uses no depth buffer, the set keeps its depth format, so the placeholder 0 never
  // overwrites it.
  if (usesDepthBuffer_) s.DepthStencilBufferFormat = ds;
  SETTINGS_LIST& ms = L(IDC_MULTISAMPLE_COMBO);
  ms.Clear();
  // A type is dropped when the conflict list pairs it with the chosen depth format, so the list
  // offers only types the combination accepts with that format.
  for (D3DMULTISAMPLE_TYPE t : combo->MultiSampleTypeList) {
    bool conflict = std::any_of(combo->DSMSConflictList.begin(), combo->DSMSConflictList.end(),
                                [&](const DSMS_CONFLICT& c) { return c.DSFormat == ds && c.MSType == t; });
    if (!conflict) ms.Add(MultisampleTypeText(t), uintptr_t(t));
  }
  SelectValue(IDC_MULTISAMPLE_COMBO, uintptr_t(s.MultisampleType));
  // With no type left, SelectValue posted nothing, so the stale quality entries are removed here.
  if (!ms.HasSelection()) L(IDC_MULTISAMPLE_QUALITY_COMBO).Clear();
}

// Handler: multisample type chosen.
void SettingsDialogModel::OnMultisampleType() {
  DEVICE_SETTINGS& s = Edited();
  const DEVICE_COMBO* combo = s.pDeviceCombo;
  if (!combo) return;
  s.MultisampleType = D3DMULTISAMPLE_TYPE(List(IDC_MULTISAMPLE_COMBO).Selected());
  DWORD count = 0;
  // The type list and the quality list are parallel: a type's quality count sits at the same
  // index. The loop stops at the shorter list, and a type that is not found leaves count at 0.
  for (size_t i = 0; i < combo->MultiSampleTypeList.size() && i < combo->MultiSampleQualityList.size(); i++)
    if (combo->MultiSampleTypeList[i] == s.MultisampleType) count = combo->MultiSampleQualityList[i];
  // A quality the new type does not have would make creation fail.
  if (s.MultisampleQuality >= count) s.MultisampleQuality = 0;
  SETTINGS_LIST& q = L(IDC_MULTISAMPLE_QUALITY_COMBO);
  q.Clear();
  // Example: a count of 3 lists "0", "1" and "2", and a saved quality of 5 was reset to 0 above. A
  // count of 0 leaves the list empty and posts nothing.
  for (DWORD i = 0; i < count; i++) q.Add(std::to_string(i), i);
  SelectValue(IDC_MULTISAMPLE_QUALITY_COMBO, s.MultisampleQuality);
}

void SettingsDialogModel::OnMultisampleQuality() {
  Edited().MultisampleQuality = DWORD(List(IDC_MULTISAMPLE_QUALITY_COMBO).Selected());
}

void SettingsDialogModel::OnVertexProcessing() {
  Edited().VertexProcessingType = int(List(IDC_VERTEXPROCESSING_COMBO).Selected());
}

void SettingsDialogModel::OnPresentInterval() {
  Edited().PresentInterval = UINT(List(IDC_PRESENTINTERVAL_COMBO).Selected());
}

bool SettingsDialogModel::OkEnabled() const {
  const DEVICE_SETTINGS& s = Edited();
  const DEVICE_COMBO* combo = s.pDeviceCombo;
  if (!combo || !s.pDeviceInfo || !s.pAdapterInfo) return false;
  const auto& list = s.pDeviceInfo->DeviceComboList;
  // The pointer must lie inside the edited device's combination array, so a combination left over
  // from another device never enables OK.
  if (combo < list.data() || combo >= list.data() + list.size()) return false;
  // The combination must also match the current mode and the display-mode format, which a later
  // change of either can break.
  if (combo->IsWindowed != SettingsWindowed || combo->AdapterFormat != s.DisplayMode.Format) return false;
  if (!List(IDC_VERTEXPROCESSING_COMBO).HasSelection() || !List(IDC_PRESENTINTERVAL_COMBO).HasSelection() ||
      !List(IDC_MULTISAMPLE_COMBO).HasSelection())
    return false;
  // Windowed settings need no display-mode match; fullscreen needs an exact format, size and rate
  // among the adapter's modes.
  if (SettingsWindowed) return true;
  for (const D3DDISPLAYMODE& m : s.pAdapterInfo->DisplayModeList)
    if (m.Format == s.DisplayMode.Format && m.Width == s.DisplayMode.Width && m.Height == s.DisplayMode.Height &&
        m.RefreshRate == s.DisplayMode.RefreshRate)
      return true;
  return false;
}

// ================================================================ running the dialog
namespace {
SettingsDialogDriver& Driver() {
  // Built on first use; an empty function tests false, which selects the on-screen path.
  static SettingsDialogDriver d;
  return d;
}

// Runs the view until it has an answer. IDCANCEL when no window can be shown.
int RunDialog(SettingsDialogModel& model) {
  ToolWindow window;
  if (Driver()) {
    if (!window.OpenOffscreen(SettingsDialogView::kWidth, SettingsDialogView::kHeight)) return IDCANCEL;
    SettingsDialogView view(model, window);
    // One frame is drawn before the driver takes control, so ControlRect already has positions to
    // click.
    view.Frame();
    Driver()(view, window);
    // A driver that gives up leaves the result at 0, which counts as Cancel.
    return view.Result() == IDOK ? IDOK : IDCANCEL;
  }
  if (!Desktop_Available()) {
    KX.LogPrint("Direct3D Settings: デスクトップがないので、キャンセルとして扱います。");
    return IDCANCEL;
  }
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  RECT r{};
  // Centers over the main window: a window from (0,0) to (1280,720) gives x = (1280 - 480) / 2 =
  // 400 and y = (720 - 424) / 2 = 148. Otherwise SDL centers the dialog.
  if (KX.MainWindow && GetWindowRect(KX.MainWindow, &r)) {
    x = r.left + (r.right - r.left - SettingsDialogView::kWidth) / 2;
    y = r.top + (r.bottom - r.top - SettingsDialogView::kHeight) / 2;
  }
  if (!window.Open("Direct3D Settings", x, y, SettingsDialogView::kWidth, SettingsDialogView::kHeight)) {
    KX.LogPrint("*** ERROR *** Direct3D Settings: ウィンドウを作れませんでした。");
    return IDCANCEL;
  }
  if (KX.MainWindow) window.SetModalFor(Window_SDL(KX.MainWindow));
  window.Raise();
  SettingsDialogView view(model, window);
  // Modal: the game's own messages wait in its queue until the dialog ends.
  while (view.Result() == 0) {
    Window_PumpEvents();
    // Closing the window ends the loop with the result still 0, which is answered as Cancel.
    if (window.TakeCloseRequest()) break;
    view.Frame();
    // About 16 ms between frames keeps the loop from spinning.
    SDL_Delay(16);
  }
  return view.Result() == IDOK ? IDOK : IDCANCEL;
}
}  // namespace

// Passing an empty function puts the dialog back on screen.
void SettingsDialog_SetDriver(SettingsDialogDriver driver) { Driver() = std::move(driver); }

}  // namespace KX_Lib

using namespace KX_Lib;

HRESULT LIBRARY::Device_SettingsDialog() {
  // The dialog is a window beside the game's: leave fullscreen first.
  const bool wasFullscreen = !Windowed;
  // If leaving fullscreen fails, the error is shown as fatal and the dialog never opens.
  if (wasFullscreen && FAILED(Device_ToggleFullscreen())) {
    ErrorShow(D3DAPPERR_RESETFAILED, ERROR_KIND_FATAL);
    return E_FAIL;
  }

  // The model edits copies, so the library's sets change only after OK.
  SettingsDialogModel model(AdapterInfoList, WindowedSettings, FullscreenSettings, SettingsWindowed,
                            AppUsesDepthBuffer);
  model.Init();
  const int answer = RunDialog(model);
  ClockRestartRequest();

  if (answer != IDOK) {
    // Cancel changes nothing: the device goes back to fullscreen if it was.
    if (wasFullscreen && FAILED(Device_ToggleFullscreen())) return E_FAIL;
    return S_OK;
  }

  // Saved before the swap, so a failed creation can fall back to them.
  const DEVICE_SETTINGS savedWindowed = WindowedSettings;
  const DEVICE_SETTINGS savedFullscreen = FullscreenSettings;
  const bool savedFlag = SettingsWindowed;
  WindowedSettings = model.Windowed;
  FullscreenSettings = model.Fullscreen;
  SettingsWindowed = model.SettingsWindowed;
  // Windowed follows the chosen mode before the device is rebuilt.
  Windowed = SettingsWindowed;
  Device_Cleanup();
  HRESULT hr = Device_Create();
  if (FAILED(hr)) {
    // The settings the game ran with a moment ago are the best bet.
    LogPrint("*** ERROR *** Direct3D Settings: 選んだ設定でデバイスを作れませんでした 0x%08X", unsigned(hr));
    WindowedSettings = savedWindowed;
    FullscreenSettings = savedFullscreen;
    SettingsWindowed = savedFlag;
    Windowed = savedFlag;
    Device_Cleanup();
    HRESULT again = Device_Create();
    if (SUCCEEDED(again)) {
      // Recovery worked: the user gets a warning (the out-of-memory code as itself, anything else
      // as a reset failure), and the caller still receives the first failure code.
      ErrorShow(hr == D3DERR_OUTOFVIDEOMEMORY ? hr : D3DAPPERR_RESETFAILED, ERROR_KIND_WARNING);
      Window_SizeUpdate();
      return hr;
    }
    // Even the previous settings failed: a fullscreen state is switched back to windowed, with
    // window style and position restored, before the fatal error is shown.
    if (!Windowed) {
      Windowed = true;
      SettingsWindowed = true;
      Window_StyleSwitch(true);
      Window_RestorePosition();
    }
    ErrorShow(hr == D3DERR_OUTOFVIDEOMEMORY ? hr : D3DAPPERR_RESETFAILED, ERROR_KIND_FATAL);
    return hr;
  }
  // On success the window size is brought up to date for the new device.
  Window_SizeUpdate();
  if (!FrameMoving) {
    SingleStep = true;
    FrameTimer(1);
    FrameTimer(2);
  }
  return S_OK;
}
