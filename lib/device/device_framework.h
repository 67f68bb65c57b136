// The Direct3D device framework: owns the Direct3D object and the one device.
// It enumerates what every adapter can do, picks the best windowed and
// fullscreen settings, creates, resets and releases the device, switches
// between windowed and fullscreen, applies the anti-alias and V-sync switches
// and shows the framework's error messages. Two complete sets of settings are
// kept, one for windowed and one for fullscreen use.
// Calls (through KX): core, diag, graphics2d, render3d.
#pragma once

#include <vector>

#include "d3d9/d3d9.h"
#include "win/win.h"


namespace KX_Lib {

// Vertex processing types, as the enumeration lists them in each combo.
enum VERTEX_PROCESSING_TYPE : int {
  SOFTWARE_VP = 0,
  MIXED_VP = 1,
  HARDWARE_VP = 2,
  PURE_HARDWARE_VP = 3,
};

// A depth-stencil format that cannot be combined with a multisample type.
struct DSMS_CONFLICT {
  D3DFORMAT DSFormat;
  D3DMULTISAMPLE_TYPE MSType;
};

// One adapter format / back-buffer format / windowed combination a device can run.
struct DEVICE_COMBO {
  UINT AdapterOrdinal = 0;
  D3DDEVTYPE DevType = D3DDEVTYPE_HAL;
  D3DFORMAT AdapterFormat = D3DFMT_UNKNOWN;
  D3DFORMAT BackBufferFormat = D3DFMT_UNKNOWN;
  bool IsWindowed = false;
  std::vector<D3DFORMAT> DepthStencilFormatList;
  std::vector<D3DMULTISAMPLE_TYPE> MultiSampleTypeList;
  std::vector<DWORD> MultiSampleQualityList;     // parallel to MultiSampleTypeList
  std::vector<DSMS_CONFLICT> DSMSConflictList;
  std::vector<int> VertexProcessingTypeList;     // VERTEX_PROCESSING_TYPE values
  std::vector<UINT> PresentIntervalList;
};

struct DEVICE_INFO {
  UINT AdapterOrdinal = 0;
  D3DDEVTYPE DevType = D3DDEVTYPE_HAL;
  D3DCAPS9 Caps{};
  std::vector<DEVICE_COMBO> DeviceComboList;
};

struct ADAPTER_INFO {
  UINT AdapterOrdinal = 0;
  D3DADAPTER_IDENTIFIER9 AdapterIdentifier{};
  std::vector<D3DDISPLAYMODE> DisplayModeList;   // sorted: width, height, format, refresh rate
  std::vector<DEVICE_INFO> DeviceInfoList;
};

// One complete choice of device. The three pointers point into the
// enumeration (KxDevice::AdapterInfoList); they stay valid until the next
// Device_Enumerate, which clears both settings.
struct DEVICE_SETTINGS {
  ADAPTER_INFO* pAdapterInfo = nullptr;
  DEVICE_INFO* pDeviceInfo = nullptr;
  DEVICE_COMBO* pDeviceCombo = nullptr;
  D3DDISPLAYMODE DisplayMode{};
  D3DFORMAT DepthStencilBufferFormat = D3DFMT_UNKNOWN;
  D3DMULTISAMPLE_TYPE MultisampleType = D3DMULTISAMPLE_NONE;
  DWORD MultisampleQuality = 0;
  int VertexProcessingType = SOFTWARE_VP;
  UINT PresentInterval = D3DPRESENT_INTERVAL_DEFAULT;
  // Windowed set only: the client size when the set was chosen.
  int WindowedWidth = 0, WindowedHeight = 0;

  UINT AdapterOrdinal() const { return pDeviceCombo ? pDeviceCombo->AdapterOrdinal : 0; }
  D3DDEVTYPE DevType() const { return pDeviceCombo ? pDeviceCombo->DevType : D3DDEVTYPE_HAL; }
  D3DFORMAT BackBufferFormat() const { return pDeviceCombo ? pDeviceCombo->BackBufferFormat : D3DFMT_UNKNOWN; }
};

}  // namespace KX_Lib

// The framework's own failure codes.
constexpr HRESULT D3DAPPERR_NODIRECT3D = HRESULT(0x82000001u);
constexpr HRESULT D3DAPPERR_NOWINDOW = HRESULT(0x82000002u);
constexpr HRESULT D3DAPPERR_NOCOMPATIBLEDEVICES = HRESULT(0x82000003u);
constexpr HRESULT D3DAPPERR_NOWINDOWABLEDEVICES = HRESULT(0x82000004u);
constexpr HRESULT D3DAPPERR_NOHARDWAREDEVICE = HRESULT(0x82000005u);
constexpr HRESULT D3DAPPERR_HALNOTCOMPATIBLE = HRESULT(0x82000006u);
constexpr HRESULT D3DAPPERR_NOWINDOWEDHAL = HRESULT(0x82000007u);
constexpr HRESULT D3DAPPERR_NODESKTOPHAL = HRESULT(0x82000008u);
constexpr HRESULT D3DAPPERR_NOHALTHISMODE = HRESULT(0x82000009u);
constexpr HRESULT D3DAPPERR_NONZEROREFCOUNT = HRESULT(0x8200000Au);
constexpr HRESULT D3DAPPERR_MEDIANOTFOUND = HRESULT(0x8200000Bu);
constexpr HRESULT D3DAPPERR_RESETFAILED = HRESULT(0x8200000Cu);
constexpr HRESULT D3DAPPERR_NULLREFDEVICE = HRESULT(0x8200000Du);
// win32 "file not found" as an HRESULT: a missing file is no reason to try
// the reference rasterizer.
constexpr HRESULT D3DAPPERR_FILENOTFOUND = HRESULT(0x80070002u);

// Kinds of ErrorShow.
enum : int { ERROR_KIND_WARNING = 0, ERROR_KIND_FATAL = 1, ERROR_KIND_WARNING_SWITCHTOREF = 2 };

class KxDevice {
 public:
  KxDevice() = default;
  virtual ~KxDevice() = default;

  // ---------------------------------------------------------------- the device
  IDirect3D9* pD3D = nullptr;
  IDirect3DDevice9* pd3dDevice = nullptr;
  D3DPRESENT_PARAMETERS d3dpp{};
  D3DCAPS9 d3dCaps{};                      // of the created device
  D3DSURFACE_DESC d3dsdBackBuffer{};       // read after every creation and reset
  bool Windowed = true;
  bool DeviceLost = false;
  bool DeviceObjectsInited = false;        // made
  bool DeviceObjectsRestored = false;
  bool IgnoreSizeChange = false;           // true during a fullscreen toggle
  bool StartFullscreen = false;
  bool ClipCursorWhenFullscreen = true;
  bool ShowCursorWhenFullscreen = false;
  bool FatalErrorShown = false;
  DWORD BehaviorFlags = 0;
  // Every presented frame stays readable with D3D9_ReadPresentedFrame (tools
  // and tests that read frames back). AVI recording and the headless
  // screenshot keep the frames they read by themselves.
  bool KeepPresentedFrames = false;

  // ---------------------------------------------------------------- enumeration requirements
  UINT AppMinFullscreenWidth = 640, AppMinFullscreenHeight = 480;
  UINT AppMinColorChannelBits = 5;
  UINT AppMinAlphaChannelBits = 0;
  UINT AppMinDepthBits = 15;
  UINT AppMinStencilBits = 0;
  bool AppUsesDepthBuffer = false;
  bool AppUsesMixedVP = false;
  bool AppRequiresWindowed = false;
  bool AppRequiresFullscreen = false;
  // The library's confirm-device check is used from LibInit on (no check before).
  bool ConfirmDeviceOn = false;

  // ---------------------------------------------------------------- enumeration result and settings
  std::vector<KX_Lib::ADAPTER_INFO> AdapterInfoList;
  std::vector<D3DFORMAT> AdapterFormatList;    // adapter formats met while enumerating modes
  KX_Lib::DEVICE_SETTINGS WindowedSettings;
  KX_Lib::DEVICE_SETTINGS FullscreenSettings;
  bool SettingsWindowed = true;
  KX_Lib::DEVICE_SETTINGS& CurrentSettings() { return SettingsWindowed ? WindowedSettings : FullscreenSettings; }

  // Anti-aliasing: only in windowed mode, and only when 4 samples are
  // supported; the effective value is what AntiAliasWanted ends up holding.
  // Returns the reset's result (D3D_OK when nothing had to be reset).
  HRESULT AntiAliasSet(bool on);
  bool AntiAliasGet() const;
  HRESULT V_SyncSet(bool on);
  bool V_SyncGet() const { return vSync_; }
  void CPU_PossessionSet(bool on);
  bool CPU_PossessionGet() const { return cpuPossession_; }

  // Shows the framework's message for the code (kind: ERROR_KIND_*), once
  // for fatal errors; returns the code.
  HRESULT ErrorShow(HRESULT code, int kind);
  // The message text ErrorShow uses for a code.
  static const char* ErrorText(HRESULT code);
  // Video memory in bytes: all 0 when OsCode is above 5 (as on Windows since
  // Vista); otherwise the device's estimate of texture memory.
  void VideoMemoryGet(DWORD* total, DWORD* freeMemory, DWORD* used);

  // ---- Inside the library: start-up, the frame loop, the window and the dialog.
  // ---------------------------------------------------------------- start-up helpers (LibInit)
  // LibInit step 3: no Direct3D object, device, windows; windowed; flags cleared.
  void Device_ResetState();
  // LibInit step 10: depth buffer use, and 16 depth / 4 stencil bits when a
  // stencil is wanted; turns the library's confirm-device check on.
  void Device_SetRequirements(bool usesDepthBuffer, bool stencilWanted);

  // ---------------------------------------------------------------- operations
  HRESULT Device_Start(HINSTANCE instance);
  HRESULT Device_Enumerate();
  HRESULT Device_ChooseInitial();
  bool Device_FindBestWindowed(bool requireHal, bool requireRef);
  bool Device_FindBestFullscreen(bool requireHal, bool requireRef);
  void Device_BuildPresentParams();
  HRESULT Device_Create();
  HRESULT Device_Reset();
  void Device_Cleanup();
  HRESULT Device_ToggleFullscreen();
  HRESULT Device_ForceWindowed();
  // Releases device objects, the device and the Direct3D object (WM_CLOSE and exit).
  void Device_Shutdown();

  // ---------------------------------------------------------------- window side
  // The size check that starts every reset.
  HRESULT Device_SizeCheck();
  void Window_StyleSwitch(bool windowed);
  void Window_RestorePosition();

  // ---------------------------------------------------------------- per frame
  // Render-frame step 3: lost-device test and reset. True when the frame may be drawn.
  bool Device_TestLost();
  // Present; on D3DERR_DEVICELOST marks the device lost and logs it.
  HRESULT Device_Present();

  // ---------------------------------------------------------------- device-object hooks
  HRESULT Device_ObjectsMake();
  HRESULT Device_ObjectsRestore();
  HRESULT Device_ObjectsInvalidate();
  HRESULT Device_ObjectsDelete();

 protected:
  // The library's confirm-device check (vertex processing type → behaviour flags).
  bool Device_Confirm(const D3DCAPS9& caps, int vertexProcessingType, D3DFORMAT adapterFormat,
                      D3DFORMAT backBufferFormat);
  void Device_BuildCombos(KX_Lib::ADAPTER_INFO& adapter, KX_Lib::DEVICE_INFO& device,
                          const std::vector<D3DFORMAT>& adapterFormats);
  void Device_ClipCursor();
  void Device_ReadBackBuffer();
  // Re-reads the window and client rectangles; a changed client size goes
  // into the presentation parameters. True when the size changed.
  bool Device_SizeUpdateParams();
  // Steps 3-8 of a reset (the size check already done).
  HRESULT Device_ResetNow(bool reportFailure);

 private:
  bool vSync_ = true;
  bool cpuPossession_ = false;
};
