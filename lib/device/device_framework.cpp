// The Direct3D device framework (see device_framework.h).
#include "device/device_framework.h"

#include <SDL.h>

#include <algorithm>
#include <new>
#include <string>

#include "d3dx/d3dx9.h"
#include "device/start_antialias.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

[[maybe_unused]] void ReleaseAndNull(IUnknown*& p) {
  if (p) p->Release();
  p = nullptr;
}
// Releases and nulls in one step, so calling it again on the same pointer does nothing.
template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// An unknown value falls back to software processing. Only PURE_HARDWARE_VP adds
// D3DCREATE_PUREDEVICE, which Device_Confirm tests for.
DWORD BehaviorFlagsFor(int vertexProcessingType) {
  switch (vertexProcessingType) {
    case SOFTWARE_VP: return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    case MIXED_VP: return D3DCREATE_MIXED_VERTEXPROCESSING;
    case HARDWARE_VP: return D3DCREATE_HARDWARE_VERTEXPROCESSING;
    case PURE_HARDWARE_VP: return D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
  }
  return D3DCREATE_SOFTWARE_VERTEXPROCESSING;
}

}  // namespace

// ================================================================ start-up helpers
void KxDevice::Device_ResetState() {
  // The device is released before the Direct3D object that made it. Both settings are cleared
  // along with the lists because they hold pointers into those lists.
  SafeRelease(pd3dDevice);
  SafeRelease(pD3D);
  AdapterInfoList.clear();
  AdapterFormatList.clear();
  WindowedSettings = DEVICE_SETTINGS{};
  FullscreenSettings = DEVICE_SETTINGS{};
  SettingsWindowed = true;
  Windowed = true;
  DeviceLost = false;
  DeviceObjectsInited = false;
  DeviceObjectsRestored = false;
  IgnoreSizeChange = false;
  BehaviorFlags = 0;
  ShowCursorWhenFullscreen = false;
  StartFullscreen = false;
  ClipCursorWhenFullscreen = true;
}

// Asking for a stencil raises the minimums to 16 depth bits and 4 stencil bits, which
// Device_BuildCombos uses to filter depth formats. Passing false leaves earlier minimums as they
// were. ConfirmDeviceOn makes each vertex-processing type go through Device_Confirm.
void KxDevice::Device_SetRequirements(bool usesDepthBuffer, bool stencilWanted) {
  AppUsesDepthBuffer = usesDepthBuffer;
  if (stencilWanted) {
    AppMinDepthBits = 16;
    AppMinStencilBits = 4;
  }
  ConfirmDeviceOn = true;
}

// ================================================================ start
namespace {
// A one-shot request set through StartWithAntiAlias. Device_Start clears it after reading it,
// whether or not 4 samples were applied.
bool g_startWithAntiAlias = false;
// The device was made with the anti-aliasing LibInit then asks for: its
// first AntiAliasSet finds nothing to reset.
bool g_antiAliasMadeAtCreation = false;

// LibInit's rule for its anti-alias switch: 4 samples wanted from vertex
// shader 1.0 on (with blend matrices) and supported on the display format;
// here also possible with the chosen combination and its depth format.
bool StartAntiAliasPossible(IDirect3D9* d3d, const DEVICE_SETTINGS& s) {
  // Caps and the display mode are queried on adapter 0 whatever adapter the settings chose. Any
  // failed query counts as not possible.
  if (!d3d || !s.pDeviceCombo || s.DevType() != D3DDEVTYPE_HAL) return false;
  D3DCAPS9 caps{};
  if (FAILED(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps)) || caps.MaxVertexBlendMatrices == 0 ||
      caps.VertexShaderVersion < D3DVS_VERSION(1, 0))
    return false;
  D3DDISPLAYMODE mode{};
  DWORD quality = 0;
  if (FAILED(d3d->GetAdapterDisplayMode(0, &mode)) ||
      FAILED(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, mode.Format, FALSE, D3DMULTISAMPLE_4_SAMPLES,
                                             &quality)))
    return false;
  const DEVICE_COMBO& c = *s.pDeviceCombo;
  if (std::find(c.MultiSampleTypeList.begin(), c.MultiSampleTypeList.end(), D3DMULTISAMPLE_4_SAMPLES) ==
      c.MultiSampleTypeList.end())
    return false;
  // A depth format recorded by Device_BuildCombos as conflicting with 4 samples rules the
  // combination out.
  for (const DSMS_CONFLICT& k : c.DSMSConflictList)
    if (k.DSFormat == s.DepthStencilBufferFormat && k.MSType == D3DMULTISAMPLE_4_SAMPLES) return false;
  return true;
}
}  // namespace

void kx_device::StartWithAntiAlias(bool on) { g_startWithAntiAlias = on; }

// The order is: Direct3D object, enumeration, window, initial choice, optional 4 samples, device.
// The window comes before the choice because Device_FindBestWindowed reads its client size.
HRESULT KxDevice::Device_Start(HINSTANCE) {
  pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  // This failure comes before the fail lambda exists, since nothing else has been made yet that
  // would need releasing.
  if (!pD3D) return ErrorShow(D3DAPPERR_NODIRECT3D, ERROR_KIND_FATAL);

  // Any failure below leaves nothing half-made: the device (if any) and the
  // Direct3D object are released before the one error box is shown.
  auto fail = [this](HRESULT hr) {
    Device_Cleanup();
    SafeRelease(pD3D);
    AdapterInfoList.clear();
    WindowedSettings = DEVICE_SETTINGS{};
    FullscreenSettings = DEVICE_SETTINGS{};
    return ErrorShow(hr, ERROR_KIND_FATAL);
  };

  HRESULT hr = Device_Enumerate();
  if (FAILED(hr)) return fail(hr);
  if (!KX.Window_Create()) return fail(D3DAPPERR_NOWINDOW);
  hr = Device_ChooseInitial();
  if (FAILED(hr)) return fail(hr);
  KX.FrameTimer(1);
  // Cleared first so that a restart never inherits the flag from an earlier device.
  g_antiAliasMadeAtCreation = false;
  DEVICE_SETTINGS& start = CurrentSettings();
  // Only a windowed start that has no multisampling chosen already gets 4 samples, at quality 0.
  if (g_startWithAntiAlias && Windowed && SettingsWindowed && start.MultisampleType == D3DMULTISAMPLE_NONE &&
      StartAntiAliasPossible(pD3D, start)) {
    start.MultisampleType = D3DMULTISAMPLE_4_SAMPLES;
    start.MultisampleQuality = 0;
    g_antiAliasMadeAtCreation = true;
  }
  // Used up here whatever the outcome, so a later Device_Start needs a new request.
  g_startWithAntiAlias = false;
  hr = Device_Create();
  // If Device_Create fails even after dropping the added samples, fail releases everything and
  // shows one fatal error.
  if (FAILED(hr)) return fail(hr);
  KX.Pause(false);
  return S_OK;
}

// ================================================================ enumeration
HRESULT KxDevice::Device_Enumerate() {
  if (!pD3D) return D3DAPPERR_NODIRECT3D;
  // Settings point into the lists about to be rebuilt.
  WindowedSettings = DEVICE_SETTINGS{};
  FullscreenSettings = DEVICE_SETTINGS{};
  AdapterInfoList.clear();
  AdapterFormatList.clear();
  try {
    // The display formats considered for each adapter. A mode must also meet the app's minimum
    // width, height and colour bits.
    static const D3DFORMAT allowed[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_A2R10G10B10};
    // Device types are tried in this order, so a HAL entry always comes first in an adapter's
    // DeviceInfoList.
    static const D3DDEVTYPE types[] = {D3DDEVTYPE_HAL, D3DDEVTYPE_SW, D3DDEVTYPE_REF};
    UINT adapterCount = pD3D->GetAdapterCount();
    for (UINT a = 0; a < adapterCount; a++) {
      ADAPTER_INFO ai;
      ai.AdapterOrdinal = a;
      pD3D->GetAdapterIdentifier(a, 0, &ai.AdapterIdentifier);
      std::vector<D3DFORMAT> adapterFormats;
      for (D3DFORMAT fmt : allowed) {
        UINT modeCount = pD3D->GetAdapterModeCount(a, fmt);
        for (UINT m = 0; m < modeCount; m++) {
          D3DDISPLAYMODE mode{};
          if (FAILED(pD3D->EnumAdapterModes(a, fmt, m, &mode))) continue;
          if (mode.Width < AppMinFullscreenWidth || mode.Height < AppMinFullscreenHeight ||
              D3D9_FormatColorBits(mode.Format) < AppMinColorChannelBits)
            continue;
          ai.DisplayModeList.push_back(mode);
          if (std::find(adapterFormats.begin(), adapterFormats.end(), mode.Format) == adapterFormats.end())
            adapterFormats.push_back(mode.Format);
          if (std::find(AdapterFormatList.begin(), AdapterFormatList.end(), mode.Format) == AdapterFormatList.end())
            AdapterFormatList.push_back(mode.Format);
        }
      }
      // Sorted by width, then height, format and refresh rate, which fixes the order
      // Device_FindBestFullscreen scans modes in.
      std::sort(ai.DisplayModeList.begin(), ai.DisplayModeList.end(),
                [](const D3DDISPLAYMODE& x, const D3DDISPLAYMODE& y) {
                  if (x.Width != y.Width) return x.Width < y.Width;
                  if (x.Height != y.Height) return x.Height < y.Height;
                  if (x.Format != y.Format) return x.Format < y.Format;
                  return x.RefreshRate < y.RefreshRate;
                });
      for (D3DDEVTYPE type : types) {
        DEVICE_INFO di;
        di.AdapterOrdinal = a;
        di.DevType = type;
        if (FAILED(pD3D->GetDeviceCaps(a, type, &di.Caps))) continue;
        Device_BuildCombos(ai, di, adapterFormats);
        // Device types without a usable combo are dropped, and so are adapters without a device
        // type, so every entry kept has at least one combo.
        if (!di.DeviceComboList.empty()) ai.DeviceInfoList.push_back(std::move(di));
      }
      if (!ai.DeviceInfoList.empty()) AdapterInfoList.push_back(std::move(ai));
    }
  } catch (const std::bad_alloc&) {
    // Any partial list is dropped, and Device_Start shows E_OUTOFMEMORY through its fail path.
    AdapterInfoList.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Adds one combo for each adapter format, back-buffer format and windowed/fullscreen pair the
// device type accepts that ends with at least one sample type and one vertex-processing type. For
// example, 2 adapter formats × 6 back-buffer formats × 2 modes give at most 24 combos.
void KxDevice::Device_BuildCombos(ADAPTER_INFO& adapter, DEVICE_INFO& device,
                                  const std::vector<D3DFORMAT>& adapterFormats) {
  static const D3DFORMAT backBufferFormats[] = {D3DFMT_A8R8G8B8,    D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10,
                                                D3DFMT_R5G6B5,      D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5};
  static const D3DFORMAT depthFormats[] = {D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32};
  const UINT a = adapter.AdapterOrdinal;
  const D3DDEVTYPE type = device.DevType;
  for (D3DFORMAT adapterFormat : adapterFormats) {
    for (D3DFORMAT bbFormat : backBufferFormats) {
      // Back-buffer formats with fewer alpha bits than the app's minimum are skipped.
      if (D3D9_FormatAlphaBits(bbFormat) < AppMinAlphaChannelBits) continue;
      // w = 0 is fullscreen and w = 1 is windowed; AppRequiresWindowed or AppRequiresFullscreen
      // skips one of them.
      for (int w = 0; w < 2; w++) {
        const bool windowed = w == 1;
        if (!windowed && AppRequiresWindowed) continue;
        if (windowed && AppRequiresFullscreen) continue;
        if (FAILED(pD3D->CheckDeviceType(a, type, adapterFormat, bbFormat, windowed))) continue;

        DEVICE_COMBO combo;
        combo.AdapterOrdinal = a;
        combo.DevType = type;
        combo.AdapterFormat = adapterFormat;
        combo.BackBufferFormat = bbFormat;
        combo.IsWindowed = windowed;

        if (AppUsesDepthBuffer) {
          for (D3DFORMAT ds : depthFormats) {
            if (D3D9_FormatDepthBits(ds) < AppMinDepthBits) continue;
            if (D3D9_FormatStencilBits(ds) < AppMinStencilBits) continue;
            if (FAILED(pD3D->CheckDeviceFormat(a, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, ds)))
              continue;
            if (FAILED(pD3D->CheckDepthStencilMatch(a, type, adapterFormat, bbFormat, ds))) continue;
            combo.DepthStencilFormatList.push_back(ds);
          }
          // When no listed format passes, D16 is added without the checks above, so the list is
          // never empty while the app uses depth. Entry 0 is what the choice functions take.
          if (combo.DepthStencilFormatList.empty()) combo.DepthStencilFormatList.push_back(D3DFMT_D16);
        }

        // Sample types 0 to 16 are probed. The quality count returned is kept at the same index as
        // its type.
        for (UINT ms = 0; ms <= 16; ms++) {
          DWORD quality = 0;
          if (SUCCEEDED(pD3D->CheckDeviceMultiSampleType(a, type, bbFormat, windowed, D3DMULTISAMPLE_TYPE(ms),
                                                         &quality))) {
            combo.MultiSampleTypeList.push_back(D3DMULTISAMPLE_TYPE(ms));
            combo.MultiSampleQualityList.push_back(quality);
          }
        }
        // A combo with no sample type at all is dropped.
        if (combo.MultiSampleTypeList.empty()) continue;

        // Each depth format and sample type pair the device rejects is recorded as a conflict;
        // StartAntiAliasPossible reads these.
        for (D3DFORMAT ds : combo.DepthStencilFormatList)
          for (D3DMULTISAMPLE_TYPE ms : combo.MultiSampleTypeList)
            if (FAILED(pD3D->CheckDeviceMultiSampleType(a, type, ds, windowed, ms, nullptr)))
              combo.DSMSConflictList.push_back({ds, ms});

        // With ConfirmDeviceOn false every type passes; otherwise Device_Confirm decides for each
        // type.
        auto confirm = [&](int vp) {
          return !ConfirmDeviceOn || Device_Confirm(device.Caps, vp, adapterFormat, bbFormat);
        };
        // The list order is the order of preference: pure hardware, hardware, mixed (only if
        // AppUsesMixedVP), then software. The choice functions take entry 0.
        if (device.Caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
          if ((device.Caps.DevCaps & D3DDEVCAPS_PUREDEVICE) && confirm(PURE_HARDWARE_VP))
            combo.VertexProcessingTypeList.push_back(PURE_HARDWARE_VP);
          if (confirm(HARDWARE_VP)) combo.VertexProcessingTypeList.push_back(HARDWARE_VP);
          if (AppUsesMixedVP && confirm(MIXED_VP)) combo.VertexProcessingTypeList.push_back(MIXED_VP);
        }
        if (confirm(SOFTWARE_VP)) combo.VertexProcessingTypeList.push_back(SOFTWARE_VP);
        if (combo.VertexProcessingTypeList.empty()) continue;

        // IMMEDIATE is listed first when supported, DEFAULT is always listed, and intervals two to
        // four are listed only for fullscreen.
        const DWORD intervals = device.Caps.PresentationIntervals;
        if (intervals & D3DPRESENT_INTERVAL_IMMEDIATE) combo.PresentIntervalList.push_back(D3DPRESENT_INTERVAL_IMMEDIATE);
        combo.PresentIntervalList.push_back(D3DPRESENT_INTERVAL_DEFAULT);
        if (intervals & D3DPRESENT_INTERVAL_ONE) combo.PresentIntervalList.push_back(D3DPRESENT_INTERVAL_ONE);
        if (!windowed) {
          if (intervals & D3DPRESENT_INTERVAL_TWO) combo.PresentIntervalList.push_back(D3DPRESENT_INTERVAL_TWO);
          if (intervals & D3DPRESENT_INTERVAL_THREE) combo.PresentIntervalList.push_back(D3DPRESENT_INTERVAL_THREE);
          if (intervals & D3DPRESENT_INTERVAL_FOUR) combo.PresentIntervalList.push_back(D3DPRESENT_INTERVAL_FOUR);
        }
        device.DeviceComboList.push_back(std::move(combo));
      }
    }
  }
}

// A pure device is always refused, so while ConfirmDeviceOn is set PURE_HARDWARE_VP never enters a
// combo. Otherwise the back-buffer format must allow render-target use with post-pixel-shader
// blending, and the texture caps must include alpha or alpha palette.
bool KxDevice::Device_Confirm(const D3DCAPS9& caps, int vertexProcessingType, D3DFORMAT adapterFormat,
                              D3DFORMAT backBufferFormat) {
  if (BehaviorFlagsFor(vertexProcessingType) & D3DCREATE_PUREDEVICE) return false;
  if (!pD3D) return false;
  if (FAILED(pD3D->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, adapterFormat,
                                     D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                                     D3DRTYPE_SURFACE, backBufferFormat)))
    return false;
  return (caps.TextureCaps & (D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_ALPHAPALETTE)) != 0;
}

// ================================================================ choice
HRESULT KxDevice::Device_ChooseInitial() {
  // The fullscreen search runs first and leaves SettingsWindowed false. The windowed search then
  // sets it back to true when it finds a combo.
  bool fullscreenFound = Device_FindBestFullscreen(false, false);
  bool windowedFound = Device_FindBestWindowed(false, false);
  if (StartFullscreen && fullscreenFound) SettingsWindowed = false;
  // A windowed result wins unless StartFullscreen was asked for and a fullscreen combo exists. If
  // only fullscreen was found, it is used either way.
  if (windowedFound) return S_OK;
  if (fullscreenFound) {
    SettingsWindowed = false;
    return S_OK;
  }
  return D3DAPPERR_NOCOMPATIBLEDEVICES;
}

// Only windowed combos on adapter 0's desktop format qualify. The first one found becomes the
// best; a HAL combo then replaces a non-HAL best, and a HAL combo whose back buffer matches its
// adapter format ends the search.
bool KxDevice::Device_FindBestWindowed(bool requireHal, bool requireRef) {
  if (!pD3D) return false;
  D3DDISPLAYMODE desktop{};
  if (FAILED(pD3D->GetAdapterDisplayMode(0, &desktop))) return false;

  ADAPTER_INFO* bestAdapter = nullptr;
  DEVICE_INFO* bestDevice = nullptr;
  DEVICE_COMBO* bestCombo = nullptr;
  for (ADAPTER_INFO& ai : AdapterInfoList) {
    for (DEVICE_INFO& di : ai.DeviceInfoList) {
      if (requireHal && di.DevType != D3DDEVTYPE_HAL) continue;
      if (requireRef && di.DevType != D3DDEVTYPE_REF) continue;
      for (DEVICE_COMBO& dc : di.DeviceComboList) {
        if (!dc.IsWindowed || dc.AdapterFormat != desktop.Format) continue;
        const bool bbMatchesAdapter = dc.BackBufferFormat == dc.AdapterFormat;
        if (!bestCombo || (bestCombo->DevType != D3DDEVTYPE_HAL && dc.DevType == D3DDEVTYPE_HAL) ||
            (dc.DevType == D3DDEVTYPE_HAL && bbMatchesAdapter)) {
          bestAdapter = &ai;
          bestDevice = &di;
          bestCombo = &dc;
          // The goto leaves all three loops at once. The other branch only replaces the best when
          // no HAL combo has been found yet.
          if (dc.DevType == D3DDEVTYPE_HAL && bbMatchesAdapter) goto found;
        }
      }
    }
  }
found:
  if (!bestCombo) return false;

  DEVICE_SETTINGS s;
  s.pAdapterInfo = bestAdapter;
  s.pDeviceInfo = bestDevice;
  s.pDeviceCombo = bestCombo;
  s.DisplayMode = desktop;
  RECT rc{};
  // Uses the window's client size when the window exists, otherwise the configured WindowWidth and
  // WindowHeight.
  if (KX.MainWindow && GetClientRect(KX.MainWindow, &rc)) {
    s.WindowedWidth = rc.right - rc.left;
    s.WindowedHeight = rc.bottom - rc.top;
  } else {
    s.WindowedWidth = KX.WindowWidth;
    s.WindowedHeight = KX.WindowHeight;
  }
  // Entry 0 of each list is the preferred one. Neither the sample-type list nor the
  // vertex-processing list can be empty, because combos without them were dropped.
  if (!bestCombo->DepthStencilFormatList.empty()) s.DepthStencilBufferFormat = bestCombo->DepthStencilFormatList[0];
  s.MultisampleType = bestCombo->MultiSampleTypeList[0];
  s.MultisampleQuality = 0;
  s.VertexProcessingType = bestCombo->VertexProcessingTypeList[0];
  // A windowed start always waits for V-sync; V_SyncSet relies on this value.
  s.PresentInterval = D3DPRESENT_INTERVAL_ONE;
  WindowedSettings = s;
  SettingsWindowed = true;
  return true;
}

// Scans fullscreen combos on every adapter, each against that adapter's own desktop format. A HAL
// combo replaces a non-HAL best. A HAL combo on its desktop format replaces a best that is off its
// desktop format, or any best when its back buffer also matches; that last case ends the search.
bool KxDevice::Device_FindBestFullscreen(bool requireHal, bool requireRef) {
  if (!pD3D) return false;
  ADAPTER_INFO* bestAdapter = nullptr;
  DEVICE_INFO* bestDevice = nullptr;
  DEVICE_COMBO* bestCombo = nullptr;
  D3DDISPLAYMODE bestDesktop{};
  for (ADAPTER_INFO& ai : AdapterInfoList) {
    D3DDISPLAYMODE desktop{};
    pD3D->GetAdapterDisplayMode(ai.AdapterOrdinal, &desktop);
    for (DEVICE_INFO& di : ai.DeviceInfoList) {
      if (requireHal && di.DevType != D3DDEVTYPE_HAL) continue;
      if (requireRef && di.DevType != D3DDEVTYPE_REF) continue;
      for (DEVICE_COMBO& dc : di.DeviceComboList) {
        if (dc.IsWindowed) continue;
        const bool matchesDesktop = dc.AdapterFormat == desktop.Format;
        const bool bbMatchesAdapter = dc.BackBufferFormat == dc.AdapterFormat;
        if (!bestCombo || (bestCombo->DevType != D3DDEVTYPE_HAL && di.DevType == D3DDEVTYPE_HAL) ||
            (dc.DevType == D3DDEVTYPE_HAL && matchesDesktop &&
             (bestCombo->AdapterFormat != bestDesktop.Format || bbMatchesAdapter))) {
          bestAdapter = &ai;
          bestDevice = &di;
          bestCombo = &dc;
          bestDesktop = desktop;
          if (dc.DevType == D3DDEVTYPE_HAL && matchesDesktop && bbMatchesAdapter) goto found;
        }
      }
    }
  }
found:
  if (!bestCombo) return false;

  D3DDISPLAYMODE mode{};
  bool picked = false;
  // An exact desktop match (size and refresh) wins and ends the scan. Otherwise the last mode with
  // the desktop width is taken, or failing that the first mode in the combo's format. Example:
  // desktop 1920×1080@60 with modes 1920×1080@75 and 1920×1200@60 ends on 1920×1200@60, the later
  // of the two.
  for (const D3DDISPLAYMODE& m : bestAdapter->DisplayModeList) {
    if (m.Format != bestCombo->AdapterFormat) continue;
    if (m.Width == bestDesktop.Width && m.Height == bestDesktop.Height && m.RefreshRate == bestDesktop.RefreshRate) {
      mode = m;
      picked = true;
      break;
    }
    if (m.Width == bestDesktop.Width || !picked) {
      mode = m;
      picked = true;
    }
  }

  DEVICE_SETTINGS s;
  s.pAdapterInfo = bestAdapter;
  s.pDeviceInfo = bestDevice;
  s.pDeviceCombo = bestCombo;
  s.DisplayMode = mode;
  // Unlike the windowed choice, the depth format is set only when the app uses a depth buffer.
  if (AppUsesDepthBuffer && !bestCombo->DepthStencilFormatList.empty())
    s.DepthStencilBufferFormat = bestCombo->DepthStencilFormatList[0];
  s.MultisampleType = bestCombo->MultiSampleTypeList[0];
  s.MultisampleQuality = 0;
  s.VertexProcessingType = bestCombo->VertexProcessingTypeList[0];
  s.PresentInterval = D3DPRESENT_INTERVAL_DEFAULT;
  FullscreenSettings = s;
  // Leaves SettingsWindowed false. Device_ChooseInitial relies on the windowed search, run
  // afterwards, to set it back.
  SettingsWindowed = false;
  return true;
}

// ================================================================ presentation parameters
void KxDevice::Device_BuildPresentParams() {
  // Rebuilds d3dpp from scratch from the current settings. In a window the back buffer is the
  // client area, or the configured size clamped to at least 1×1; in fullscreen it is the chosen
  // display mode.
  const DEVICE_SETTINGS& s = CurrentSettings();
  d3dpp = D3DPRESENT_PARAMETERS{};
  if (Windowed) {
    RECT rc{};
    if (KX.MainWindow && GetClientRect(KX.MainWindow, &rc)) {
      d3dpp.BackBufferWidth = UINT(rc.right - rc.left);
      d3dpp.BackBufferHeight = UINT(rc.bottom - rc.top);
    } else {
      d3dpp.BackBufferWidth = UINT(std::max(1, KX.WindowWidth));
      d3dpp.BackBufferHeight = UINT(std::max(1, KX.WindowHeight));
    }
  } else {
    d3dpp.BackBufferWidth = s.DisplayMode.Width;
    d3dpp.BackBufferHeight = s.DisplayMode.Height;
  }
  d3dpp.BackBufferFormat = s.BackBufferFormat();
  d3dpp.BackBufferCount = 1;
  d3dpp.MultiSampleType = s.MultisampleType;
  d3dpp.MultiSampleQuality = s.MultisampleQuality;
  d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  d3dpp.hDeviceWindow = KX.MainWindow;
  d3dpp.Windowed = Windowed;
  d3dpp.EnableAutoDepthStencil = AppUsesDepthBuffer;
  d3dpp.AutoDepthStencilFormat = s.DepthStencilBufferFormat;
  // The depth-stencil contents are discarded at each present only when a depth buffer is in use.
  d3dpp.Flags = AppUsesDepthBuffer ? D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL : 0;
  // A window must use 0; fullscreen takes the mode's refresh rate.
  d3dpp.FullScreen_RefreshRateInHz = Windowed ? 0 : s.DisplayMode.RefreshRate;
  d3dpp.PresentationInterval = s.PresentInterval;
}

// ================================================================ create, reset, cleanup
HRESULT KxDevice::Device_Create() {
  if (!pD3D) return D3DAPPERR_NODIRECT3D;
  DEVICE_SETTINGS& s = CurrentSettings();
  if (!s.pDeviceCombo || !s.pDeviceInfo) return D3DAPPERR_NOCOMPATIBLEDEVICES;

  // Windowed follows the chosen settings. The window style is switched before d3dpp reads the
  // client size.
  Windowed = SettingsWindowed;
  Window_StyleSwitch(Windowed);
  Device_BuildPresentParams();

  // A device whose caps report a null reference gets a warning, and creation still goes ahead.
  if (s.pDeviceInfo->Caps.PrimitiveMiscCaps & D3DPMISCCAPS_NULLREFERENCE)
    ErrorShow(D3DAPPERR_NULLREFDEVICE, ERROR_KIND_WARNING);

  // D3DCREATE_MULTITHREADED is always added. On success BehaviorFlags keeps the full set.
  const DWORD flags = BehaviorFlagsFor(s.VertexProcessingType) | D3DCREATE_MULTITHREADED;
  const D3DDEVTYPE type = s.DevType();
  HRESULT hr = pD3D->CreateDevice(s.AdapterOrdinal(), type, KX.FocusWindow, flags, &d3dpp, &pd3dDevice);
  // Retries without 4 samples only when Device_Start added them; a multisample type chosen any
  // other way gets no retry.
  if (FAILED(hr) && g_antiAliasMadeAtCreation) {
    // Made without, as it would have been, and left to the anti-alias switch.
    g_antiAliasMadeAtCreation = false;
    s.MultisampleType = D3DMULTISAMPLE_NONE;
    Device_BuildPresentParams();
    hr = pD3D->CreateDevice(s.AdapterOrdinal(), type, KX.FocusWindow, flags, &d3dpp, &pd3dDevice);
  }
  if (SUCCEEDED(hr) && pd3dDevice) {
    if (Windowed) Window_RestorePosition();
    pd3dDevice->GetDeviceCaps(&d3dCaps);
    BehaviorFlags = flags;
    // A reference device gets HwLevel 0 and no anti-aliasing wanted.
    if (type == D3DDEVTYPE_REF) {
      KX.HwLevel = 0;
      KX.AntiAliasWanted = false;
    }
    Device_ReadBackBuffer();
    Device_ClipCursor();
    // On a failed restore the objects are invalidated, on a failed make they are deleted, then
    // Device_Cleanup runs. The flags make Cleanup undo only the steps that had succeeded, each
    // once.
    hr = Device_ObjectsMake();
    if (SUCCEEDED(hr)) {
      DeviceObjectsInited = true;
      hr = Device_ObjectsRestore();
      if (SUCCEEDED(hr)) {
        DeviceObjectsRestored = true;
        return S_OK;
      }
      Device_ObjectsInvalidate();
    } else {
      Device_ObjectsDelete();
    }
    Device_Cleanup();
  } else {
    // CreateDevice succeeding without a device pointer counts as E_FAIL.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    pd3dDevice = nullptr;
  }

  // A hardware device that cannot be made falls back to the reference
  // rasterizer in a window (missing media is no reason to).
  if (hr != D3DAPPERR_MEDIANOTFOUND && hr != D3DAPPERR_FILENOTFOUND && type == D3DDEVTYPE_HAL) {
    // Switches to the best windowed REF combo and recurses. The recursion ends because a REF
    // device never enters this branch, which needs type HAL.
    if (Device_FindBestWindowed(false, true)) {
      Windowed = true;
      Window_StyleSwitch(true);
      Window_RestorePosition();
      ErrorShow(hr, ERROR_KIND_WARNING_SWITCHTOREF);
      return Device_Create();
    }
  }
  return hr;
}

// Refreshes the saved rectangles whenever size changes are not ignored and a window exists,
// fullscreen included. Returns true only in a window whose non-empty client area differs from
// d3dpp's back buffer, with d3dpp then holding the new size.
bool KxDevice::Device_SizeUpdateParams() {
  if (IgnoreSizeChange || !KX.MainWindow) return false;
  GetWindowRect(KX.MainWindow, &KX.SavedWindowRect);
  GetClientRect(KX.MainWindow, &KX.SavedClientRect);
  // In a window the back buffer follows the client area. Comparing with the
  // back buffer itself (not with the last rectangle read) also catches a
  // window system that reports the new size only after the device changed,
  // as X11 does when leaving fullscreen.
  if (!Windowed) return false;
  const LONG w = KX.SavedClientRect.right - KX.SavedClientRect.left;
  const LONG h = KX.SavedClientRect.bottom - KX.SavedClientRect.top;
  if (w <= 0 || h <= 0) return false;   // minimised
  // A 1280×720 client area against a 1280×720 back buffer needs no reset.
  if (UINT(w) == d3dpp.BackBufferWidth && UINT(h) == d3dpp.BackBufferHeight) return false;
  d3dpp.BackBufferWidth = UINT(w);
  d3dpp.BackBufferHeight = UINT(h);
  return true;
}

HRESULT KxDevice::Device_SizeCheck() {
  if (!Device_SizeUpdateParams()) return S_OK;
  KX.Pause(true);
  HRESULT hr = S_OK;
  // Runs paused around the reset and reports a failure, since a size change is known here.
  if (pd3dDevice) hr = Device_ResetNow(true);
  KX.Pause(false);
  return hr;
}

// Always resets when there is a device. A failure is reported only when the size changed;
// otherwise only the HRESULT comes back.
HRESULT KxDevice::Device_Reset() {
  if (!pd3dDevice) return S_OK;
  // The size check folds a changed client size into this reset, so one
  // reset serves both (a failure is then reported as the size check would).
  const bool sizeChanged = Device_SizeUpdateParams();
  if (sizeChanged) KX.Pause(true);
  HRESULT hr = Device_ResetNow(sizeChanged);
  if (sizeChanged) KX.Pause(false);
  return hr;
}

HRESULT KxDevice::Device_ResetNow(bool reportFailure) {
  // Invalidated only if restored, so a reset after a failed restore does not invalidate twice.
  if (DeviceObjectsRestored) {
    DeviceObjectsRestored = false;
    Device_ObjectsInvalidate();
  }
  // ---- release of the device-dependent objects of other facilities ----
  // The text facility releases its D3DX font here (re-made at the next text
  // flush), and the effects release the effect slots and the shader
  // resources (default-pool targets a Reset refuses to keep).
  KX.Text_FontRelease();
  KX.Effects_Release();
  // ----
  HRESULT hr = pd3dDevice->Reset(&d3dpp);
  if (FAILED(hr)) {
    if (reportFailure)
      ErrorShow(hr == D3DERR_OUTOFVIDEOMEMORY ? hr : D3DAPPERR_RESETFAILED, ERROR_KIND_FATAL);
    return hr;
  }
  // The back-buffer description is read again before restoring, because Device_ObjectsRestore
  // takes its aspect ratio from it.
  Device_ReadBackBuffer();
  Device_ClipCursor();
  hr = Device_ObjectsRestore();
  if (FAILED(hr)) {
    Device_ObjectsInvalidate();
    return hr;
  }
  DeviceObjectsRestored = true;
  // With movement stopped, SingleStep is set and FrameTimer called with 1 then 2.
  if (!KX.FrameMoving) {
    KX.SingleStep = true;
    KX.FrameTimer(1);
    KX.FrameTimer(2);
  }
  return S_OK;
}

// The order is the other facilities' resources, invalidate, delete, then the device. Returning
// early when there is no device makes a second call do nothing.
void KxDevice::Device_Cleanup() {
  if (!pd3dDevice) return;
  // The text facility's D3DX font and the effects go with the device.
  KX.Text_FontRelease();
  KX.Effects_Release();
  if (DeviceObjectsRestored) {
    Device_ObjectsInvalidate();
    DeviceObjectsRestored = false;
  }
  if (DeviceObjectsInited) {
    Device_ObjectsDelete();
    DeviceObjectsInited = false;
  }
  // Release returns the references left; above zero means some object still holds the device, and
  // this is only logged.
  ULONG left = pd3dDevice->Release();
  pd3dDevice = nullptr;
  if (left > 0) KX.LogPrint("*** ERROR *** Direct3D デバイスの参照が %u 個残っています。", unsigned(left));
}

void KxDevice::Device_Shutdown() {
  Device_Cleanup();
  SafeRelease(pD3D);
}

// ================================================================ switches
HRESULT KxDevice::Device_ToggleFullscreen() {
  // The adapter and device type are recorded before the switch. If the new mode uses the same
  // ones, a Reset is enough; otherwise the device is made again.
  DEVICE_SETTINGS& before = CurrentSettings();
  const UINT oldAdapter = before.AdapterOrdinal();
  const D3DDEVTYPE oldType = before.DevType();
  KX.Pause(true);
  // Keeps Device_SizeUpdateParams from changing d3dpp while the window style changes.
  IgnoreSizeChange = true;

  // The windowed rectangle is kept before the window becomes fullscreen,
  // so that coming back restores it rather than the fullscreen one.
  if (Windowed && KX.MainWindow) GetWindowRect(KX.MainWindow, &KX.FullscreenSavedRect);

  Windowed = !Windowed;
  SettingsWindowed = Windowed;
  Window_StyleSwitch(Windowed);

  DEVICE_SETTINGS& now = CurrentSettings();
  HRESULT hr;
  if (!now.pDeviceCombo) {
    hr = D3DAPPERR_NOCOMPATIBLEDEVICES;
  } else if (now.AdapterOrdinal() == oldAdapter && now.DevType() == oldType && pd3dDevice) {
    Device_BuildPresentParams();
    // Resets with failure reporting off, so a failure is shown only once, below.
    hr = pd3dDevice ? Device_ResetNow(false) : E_FAIL;
  } else {
    Device_Cleanup();
    hr = Device_Create();
  }
  IgnoreSizeChange = false;

  // On failure the window goes back to windowed and the fatal reset error is shown; out of video
  // memory is shown as itself.
  if (FAILED(hr)) {
    if (!Windowed) {
      Windowed = true;
      SettingsWindowed = true;
      Window_StyleSwitch(true);
      Window_RestorePosition();
    }
    ErrorShow(hr == D3DERR_OUTOFVIDEOMEMORY ? hr : D3DAPPERR_RESETFAILED, ERROR_KIND_FATAL);
    return hr;
  }

  if (KX.MainWindow) {
    if (Windowed) {
      const RECT& r = KX.FullscreenSavedRect;
      // Puts back the window rectangle saved before going fullscreen, if that rectangle has a
      // size.
      if (r.right > r.left && r.bottom > r.top) MoveWindow(KX.MainWindow, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    GetWindowRect(KX.MainWindow, &KX.SavedWindowRect);
    GetClientRect(KX.MainWindow, &KX.SavedClientRect);
  }
  KX.Window_SizeUpdate();
  KX.Pause(false);
  return S_OK;
}

// Always makes the device again. Device_Create sets Windowed from SettingsWindowed, which
// Device_FindBestWindowed has just set to true. A failure is fatal.
HRESULT KxDevice::Device_ForceWindowed() {
  if (Windowed) return S_OK;
  if (!Device_FindBestWindowed(false, false)) return E_FAIL;
  Windowed = true;
  KX.Pause(true);
  Device_Cleanup();
  HRESULT hr = Device_Create();
  if (FAILED(hr)) ErrorShow(hr, ERROR_KIND_FATAL);
  KX.Pause(false);
  return hr;
}

// The creation flag is used up on the first call, so the path without a reset can run only once.
// In a window the device is reset with 4 samples or none; in fullscreen only AntiAliasWanted is
// cleared.
HRESULT KxDevice::AntiAliasSet(bool on) {
  HRESULT hr = S_OK;
  const bool madeWith = g_antiAliasMadeAtCreation;
  g_antiAliasMadeAtCreation = false;
  if (Windowed && madeWith && on && KX.AntiAliasSupported &&
      d3dpp.MultiSampleType == D3DMULTISAMPLE_4_SAMPLES) {
    // LibInit's switch, on a device made with it: nothing to reset.
    KX.AntiAliasWanted = true;
  } else if (Windowed) {
    // The effective value: 4 samples only where they are supported.
    KX.AntiAliasWanted = on && KX.AntiAliasSupported;
    // Writes both d3dpp and WindowedSettings, so the choice survives a later
    // Device_BuildPresentParams.
    auto apply = [this](bool aa) {
      const D3DMULTISAMPLE_TYPE type = aa ? D3DMULTISAMPLE_4_SAMPLES : D3DMULTISAMPLE_NONE;
      d3dpp.MultiSampleType = type;
      d3dpp.MultiSampleQuality = 0;
      WindowedSettings.MultisampleType = type;
      WindowedSettings.MultisampleQuality = 0;
      return Device_Reset();
    };
    hr = apply(KX.AntiAliasWanted);
    if (FAILED(hr)) {
      KX.LogPrint("*** ERROR *** KX.AntiAliasSet() Reset 0x%08X", unsigned(hr));
      // Back to what worked before: without multisampling. If even that
      // fails the device is gone, which is the fatal reset error.
      if (KX.AntiAliasWanted) {
        KX.AntiAliasWanted = false;
        if (FAILED(apply(false))) ErrorShow(D3DAPPERR_RESETFAILED, ERROR_KIND_FATAL);
      } else {
        ErrorShow(D3DAPPERR_RESETFAILED, ERROR_KIND_FATAL);
      }
    }
  } else {
    KX.AntiAliasWanted = false;
  }
  KX.LogPrint(KX.AntiAliasWanted ? "アンチエイリアス ON" : "アンチエイリアス OFF");
  return hr;
}

bool KxDevice::AntiAliasGet() const { return KX.AntiAliasWanted; }

HRESULT KxDevice::V_SyncSet(bool on) {
  HRESULT hr = S_OK;
  // In fullscreen only vSync_ is stored; the presentation interval is left alone.
  if (Windowed) {
    // Only the presentation parameters change: the windowed set keeps
    // interval ONE, so a later rebuild (a fullscreen round trip) brings
    // V-sync back.
    d3dpp.PresentationInterval = on ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    hr = Device_Reset();
  }
  vSync_ = on;
  KX.LogPrint(on ? "垂直同期を待つ KX.V_SyncSet()" : "垂直同期を待たない KX.V_SyncSet()");
  KX.ClockRestartRequest();
  return hr;
}

void KxDevice::CPU_PossessionSet(bool on) {
  cpuPossession_ = on;
  KX.LogPrint(on ? "CPU占有する KX.CPU_PossessionSet()" : "CPU占有しない KX.CPU_PossessionSet()");
}

// ================================================================ errors
const char* KxDevice::ErrorText(HRESULT code) {
  // Any code not listed falls through to the generic message at the end.
  switch (uint32_t(code)) {
    case 0x8007000Eu: return "Not enough memory.";
    case 0x82000001u:
      return "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is correctly "
             "installed on your\nsystem.  Also make sure that this program\nwas compiled with header files that "
             "match\nthe installed DirectX DLLs.";
    case 0x82000003u:
      return "ビデオカードが、DirectX 9 に対応していない可能性があります。\n使用できる Direct3D "
             "デバイスが、見つかりませんでした。";
    case 0x82000004u:
      return "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change your "
             "desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
    case 0x82000005u: return "No hardware-accelerated Direct3D devices\nwere found.";
    case 0x82000006u: return "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator.";
    case 0x82000007u:
      return "Your Direct3D hardware accelerator cannot\nrender into a window.\nPress F2 while the app is running to "
             "see a\nlist of available devices and modes.";
    case 0x82000008u:
      return "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
             "settings.\nPress F2 while the app is running to see a\nlist of available devices and modes.";
    case 0x82000009u:
      return "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator with "
             "the current desktop display\nsettings.\nPress F2 while the app is running to see a\nlist of available "
             "devices and modes.";
    case 0x8200000Au:
      return "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
    case 0x8200000Bu: return "Could not load required media.";
    case 0x8200000Cu: return "Could not reset the Direct3D device.";
    case 0x8200000Du: return "ビデオカードが、DirectX 9 に対応していない可能性があります。\nD3DAPPERR_NULLREFDEVICE";
    case 0x8876017Cu: return "Not enough video memory.";
    case 0x88760827u: return "A serious problem occured inside the display driver.";
  }
  return "Generic application error. Enable\ndebug output for detailed information.";
}

// Once a fatal error has been shown, every later call returns its code without a box. A
// driver-internal error is always fatal, and a fatal box is followed by WM_CLOSE, which runs the
// window's teardown.
HRESULT KxDevice::ErrorShow(HRESULT code, int kind) {
  if (FatalErrorShown) return code;
  std::string text = ErrorText(code);
  if (code == D3DERR_DRIVERINTERNALERROR) kind = ERROR_KIND_FATAL;
  if (kind == ERROR_KIND_FATAL) {
    FatalErrorShown = true;
    MessageBoxA(nullptr, text.c_str(), KX.WindowTitle.c_str(), MB_ICONERROR);
    if (KX.MainWindow) SendMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
  } else {
    if (kind == ERROR_KIND_WARNING_SWITCHTOREF)
      text += "\n\nSwitching to the reference rasterizer,\na software device that implements the entire\nDirect3D "
              "feature set, but runs very slowly.";
    MessageBoxA(nullptr, text.c_str(), KX.WindowTitle.c_str(), MB_ICONWARNING);
  }
  return code;
}

// Total and free are the same estimate, so used is always 0. With OsCode above 5, or no device,
// all three are 0.
void KxDevice::VideoMemoryGet(DWORD* total, DWORD* freeMemory, DWORD* used) {
  DWORD t = 0, f = 0;
  // There is no DirectDraw to ask; the device's estimate stands in for it
  // where the library would have asked.
  if (KX.OsCode <= 5 && pd3dDevice) t = f = pd3dDevice->GetAvailableTextureMem();
  if (total) *total = t;
  if (freeMemory) *freeMemory = f;
  if (used) *used = t - f;
}

// ================================================================ window side
void KxDevice::Window_StyleSwitch(bool windowed) {
  if (KX.MainWindow) Window_SetFullscreen(KX.MainWindow, !windowed);
}

void KxDevice::Window_RestorePosition() {
  if (!KX.MainWindow) return;
  const RECT& r = KX.SavedWindowRect;
  if (r.right > r.left && r.bottom > r.top) MoveWindow(KX.MainWindow, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

// Grabs the cursor into the window only in fullscreen with ClipCursorWhenFullscreen set; in every
// other case the grab is released.
void KxDevice::Device_ClipCursor() {
  if (!KX.MainWindow) return;
  SDL_Window* w = Window_SDL(KX.MainWindow);
  if (!w) return;
  SDL_SetWindowGrab(w, (!Windowed && ClipCursorWhenFullscreen) ? SDL_TRUE : SDL_FALSE);
}

void KxDevice::Device_ReadBackBuffer() {
  // Zeroed first, so with no device or back buffer the size reads 0×0, which Device_ObjectsRestore
  // turns into aspect 1.
  d3dsdBackBuffer = D3DSURFACE_DESC{};
  if (!pd3dDevice) return;
  IDirect3DSurface9* back = nullptr;
  if (SUCCEEDED(pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back) {
    back->GetDesc(&d3dsdBackBuffer);
    back->Release();
  }
}

// ================================================================ per frame
bool KxDevice::Device_TestLost() {
  // Returns whether drawing can go on this call. While lost, a device not yet resettable gives
  // false. A resettable one is reset and still gives false; a later call clears DeviceLost once
  // TestCooperativeLevel succeeds.
  if (!pd3dDevice) return false;
  if (!DeviceLost) return true;
  HRESULT hr = pd3dDevice->TestCooperativeLevel();
  if (FAILED(hr)) {
    if (hr != D3DERR_DEVICENOTRESET) return false;
    if (Windowed && pD3D) {
      // The user may have changed the desktop depth meanwhile.
      D3DDISPLAYMODE mode{};
      // In a window the back buffer has to match the desktop format.
      if (SUCCEEDED(pD3D->GetAdapterDisplayMode(WindowedSettings.AdapterOrdinal(), &mode)))
        d3dpp.BackBufferFormat = mode.Format;
    }
    Device_Reset();
    return false;
  }
  DeviceLost = false;
  KX.LogPrint("デバイスロストから復帰");
  return true;
}

HRESULT KxDevice::Device_Present() {
  if (!pd3dDevice) return D3DERR_INVALIDCALL;
  // Frames are read back only when someone will read them: otherwise the
  // device copies nothing at Present.
  const HeadlessSettings& h = Headless();
  // A screenshot is due when this present is frame number h.frames: with frames = 300, it is the
  // present after 299 frames were rendered.
  const bool screenshotDue = !h.screenshot.empty() && h.frames > 0 && KX.FramesRendered + 1 == h.frames;
  D3D9_KeepPresentedFrames(pd3dDevice, KeepPresentedFrames || KX.CaptureMode == 11 || screenshotDue);
  HRESULT hr = pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  // Only DEVICELOST sets the flag; Device_TestLost then handles recovery.
  if (hr == D3DERR_DEVICELOST) {
    DeviceLost = true;
    KX.LogPrint("デバイスロスト発生");
  }
  return hr;
}

// ================================================================ device-object hooks
HRESULT KxDevice::Device_ObjectsMake() {
  // DebugFont, whose glyph texture (managed: it survives resets) is made
  // when it first draws. A machine without the face still gets its device:
  // nothing in the library needs the debug font to draw.
  KX.DebugFont.FontTexture_Create(pd3dDevice);
  return S_OK;
}

HRESULT KxDevice::Device_ObjectsRestore() {
  // DebugFont's vertex buffer and state blocks, after creation and every
  // reset (a failure leaves the debug font unable to draw, nothing more).
  KX.DebugFont.FontTexture_Restore();
  if (pd3dDevice) {
    // The aspect ratio comes from the back buffer read just before; a zero height gives 1. The
    // projection uses a 45° field of view, near 0.1 and far 65000.
    float aspect = d3dsdBackBuffer.Height ? float(d3dsdBackBuffer.Width) / float(d3dsdBackBuffer.Height) : 1.0f;
    D3DXMATRIX proj;
    D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 4, aspect, 0.1f, 65000.0f);
    pd3dDevice->SetTransform(D3DTS_PROJECTION, &proj);
  }
  return S_OK;
}

// Paired with Device_ObjectsRestore: runs before every reset and at cleanup, and releases only the
// debug font's buffers.
HRESULT KxDevice::Device_ObjectsInvalidate() {
  KX.DebugFont.FontTexture_ReleaseBuffers();
  return S_OK;
}

// Paired with Device_ObjectsMake: runs only when the device itself goes, and releases the debug
// font's texture.
HRESULT KxDevice::Device_ObjectsDelete() {
  KX.DebugFont.FontTexture_ReleaseTexture();
  return S_OK;
}
