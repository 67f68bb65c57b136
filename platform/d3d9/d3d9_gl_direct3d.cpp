// The Direct3D object of the OpenGL device: one adapter, its display modes
// (the desktop's through SDL, or a fixed list headless), the format and
// multisample checks, the caps, and CreateDevice. Direct3DCreate9 makes it
// (d3d9_record.cpp, unless the recorder is asked for); the library's device
// enumeration and settings dialog ask it what the machine offers.
#include <algorithm>
#include <cstdio>
#include <initializer_list>

#include "d3d9/d3d9_gl.h"

namespace d3d9 {
namespace {

// Holds the adapter's modes. The desktop defaults to 1920x1080 at 60 Hz in X8R8G8B8, and that
// default is kept when neither SDL nor the headless settings supply a size.
struct Modes {
  D3DDISPLAYMODE desktop{1920, 1080, 60, D3DFMT_X8R8G8B8};
  std::vector<D3DDISPLAYMODE> modes;
};

// SDL's desktop and mode list are used only when not headless, no screen width is configured and
// SDL video is already running. Otherwise the result is a fixed list of sizes that fit the
// desktop, plus the desktop size itself. Each mode then also gets an R5G6B5 copy.
Modes ReadModes() {
  Modes m;
  const HeadlessSettings& hs = Headless();
  std::vector<std::pair<UINT, UINT>> sizes;
  UINT rate = 60;
  bool fromSdl = false;
  if (!hs.headless && hs.screenWidth == 0 && SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_DisplayMode dm;
    // A refresh rate of zero means SDL does not know it, so 60 Hz is reported in its place.
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0 && dm.w > 0 && dm.h > 0) {
      m.desktop = D3DDISPLAYMODE{UINT(dm.w), UINT(dm.h), UINT(dm.refresh_rate > 0 ? dm.refresh_rate : 60), D3DFMT_X8R8G8B8};
      int n = SDL_GetNumDisplayModes(0);
      for (int i = 0; i < n; i++)
        if (SDL_GetDisplayMode(0, i, &dm) == 0)
          m.modes.push_back(D3DDISPLAYMODE{UINT(dm.w), UINT(dm.h), UINT(dm.refresh_rate > 0 ? dm.refresh_rate : 60), D3DFMT_X8R8G8B8});
      // If SDL gives a desktop but no modes, the fixed list below is used, sized against SDL's
      // desktop.
      fromSdl = !m.modes.empty();
    }
  }
  if (!fromSdl) {
    if (hs.screenWidth > 0 && hs.screenHeight > 0)
      m.desktop = D3DDISPLAYMODE{UINT(hs.screenWidth), UINT(hs.screenHeight), rate, D3DFMT_X8R8G8B8};
    // For example, a 1366x768 desktop keeps 640x480, 800x600, 1024x768 and 1280x720. It then
    // appends 1366x768 because that size is missing, giving five sizes and ten modes after the
    // 16-bit copies.
    static const UINT common[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1600, 900}, {1920, 1080}};
    for (auto& s : common)
      if (s[0] <= m.desktop.Width && s[1] <= m.desktop.Height)
        m.modes.push_back(D3DDISPLAYMODE{s[0], s[1], rate, D3DFMT_X8R8G8B8});
    bool haveDesktop = false;
    for (auto& d : m.modes) haveDesktop |= d.Width == m.desktop.Width && d.Height == m.desktop.Height;
    if (!haveDesktop) m.modes.push_back(m.desktop);
  }
  // Every size is also offered in 16-bit colour, as a Windows desktop offers it.
  size_t n = m.modes.size();
  // The count is taken before the loop, so the appended copies are not copied again. Using the
  // growing size() here would never end.
  for (size_t i = 0; i < n; i++) {
    // Copied by value because push_back may reallocate and invalidate a reference into the vector.
    D3DDISPLAYMODE d = m.modes[i];
    d.Format = D3DFMT_R5G6B5;
    m.modes.push_back(d);
  }
  return m;
}

// Linear search of a short, fixed list of formats.
bool In(std::initializer_list<D3DFORMAT> l, D3DFORMAT f) { return std::find(l.begin(), l.end(), f) != l.end(); }

class GLDirect3D final : public RefObject<IDirect3D9> {
 public:
  GLDirect3D() {
    // SDL video is started only when no one else has started it, and the flag records that so the
    // destructor shuts down only what this object started. It runs before ReadModes, which reads
    // SDL only if video is initialised.
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) videoInited_ = true;
    modes_ = ReadModes();
  }
  ~GLDirect3D() override {
    if (videoInited_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  HRESULT RegisterSoftwareDevice(void*) override { return D3D_OK; }
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    // Only adapter 0 exists. The struct is zeroed first, so fields that are not filled in stay
    // empty.
    if (!id || a != 0) return D3DERR_INVALIDCALL;
    *id = D3DADAPTER_IDENTIFIER9{};
    std::snprintf(id->Driver, sizeof id->Driver, "kx-opengl");
    std::snprintf(id->Description, sizeof id->Description, "KX OpenGL 3.3 device (%s)",
                  SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "no video");
    std::snprintf(id->DeviceName, sizeof id->DeviceName, "\\\\.\\DISPLAY1");
    id->VendorId = 0x4b58;
    return D3D_OK;
  }
  UINT GetAdapterModeCount(UINT a, D3DFORMAT f) override {
    if (a != 0) return 0;
    UINT n = 0;
    // Counts modes of exactly this format. With the five sizes from the example above, X8R8G8B8
    // and R5G6B5 give 5 each and any other format gives 0.
    for (auto& m : modes_.modes) n += m.Format == f;
    return n;
  }
  HRESULT EnumAdapterModes(UINT a, D3DFORMAT f, UINT index, D3DDISPLAYMODE* mode) override {
    if (!mode || a != 0) return D3DERR_INVALIDCALL;
    UINT n = 0;
    for (auto& m : modes_.modes)
      if (m.Format == f && n++ == index) {
        *mode = m;
        return D3D_OK;
      }
    return D3DERR_INVALIDCALL;
  }
  HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) override {
    if (!mode || a != 0) return D3DERR_INVALIDCALL;
    *mode = modes_.desktop;
    return D3D_OK;
  }
  HRESULT CheckDeviceType(UINT a, D3DDEVTYPE type, D3DFORMAT af, D3DFORMAT bb, BOOL windowed) override {
    if (a != 0 || !TypeOk(type)) return D3DERR_NOTAVAILABLE;
    // Only these adapter/back-buffer pairs are accepted. X1R5G5B5 passes this test but then fails
    // both branches below, because ReadModes makes no modes in it and the desktop is X8R8G8B8.
    bool fits = (af == D3DFMT_X8R8G8B8 && (bb == D3DFMT_X8R8G8B8 || bb == D3DFMT_A8R8G8B8)) ||
                (af == D3DFMT_R5G6B5 && bb == D3DFMT_R5G6B5) ||
                (af == D3DFMT_X1R5G5B5 && (bb == D3DFMT_X1R5G5B5 || bb == D3DFMT_A1R5G5B5));
    if (!fits) return D3DERR_NOTAVAILABLE;
    // Windowed use needs the desktop's format. Fullscreen use needs at least one mode in the
    // adapter format.
    if (windowed) return af == modes_.desktop.Format ? D3D_OK : D3DERR_NOTAVAILABLE;
    return GetAdapterModeCount(a, af) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE rtype,
                            D3DFORMAT f) override {
    if (a != 0 || !TypeOk(type)) return D3DERR_NOTAVAILABLE;
    // Depth-stencil usage is checked before render-target usage, so a request with both flags is
    // judged as depth only.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return In({D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, f) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET) {
      bool ok = In({D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                    D3DFMT_A2R10G10B10, D3DFMT_R16F, D3DFMT_R32F, D3DFMT_G16R16F, D3DFMT_G32R32F,
                    D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
                   f);
      return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    if (rtype == D3DRTYPE_VOLUMETEXTURE) return D3DERR_NOTAVAILABLE;
    // Any other resource must have an OpenGL format and be a colour format.
    return GLFormatOf(f).internal && Format(f).color ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE type, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms,
                                     DWORD* quality) override {
    if (a != 0 || !TypeOk(type)) return D3DERR_NOTAVAILABLE;
    if (ms == D3DMULTISAMPLE_NONE || ms == D3DMULTISAMPLE_NONMASKABLE || ms == D3DMULTISAMPLE_2_SAMPLES ||
        ms == D3DMULTISAMPLE_4_SAMPLES) {
      // A quality count of 1 means only quality level 0 exists for each accepted sample count.
      if (quality) *quality = 1;
      return D3D_OK;
    }
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT, D3DFORMAT ds) override {
    if (a != 0 || !TypeOk(type)) return D3DERR_NOTAVAILABLE;
    return In({D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, ds) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return D3D_OK; }
  HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (!caps) return D3DERR_INVALIDCALL;
    if (a != 0) return D3DERR_INVALIDCALL;
    if (!TypeOk(type)) return D3DERR_NOTAVAILABLE;
    *caps = D3D9_DefaultCaps(type);
    return D3D_OK;
  }
  HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
  HRESULT CreateDevice(UINT a, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                       IDirect3DDevice9** out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!pp || a != 0) return D3DERR_INVALIDCALL;
    if (!TypeOk(type)) return D3DERR_NOTAVAILABLE;
    D3DPRESENT_PARAMETERS p = *pp;
    // The device window takes precedence over the focus window, both for the size and for Init.
    HWND wnd = p.hDeviceWindow ? p.hDeviceWindow : focus;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
      RECT rc{};
      if (wnd && GetClientRect(wnd, &rc)) {
        // Clamped to 1 so an empty client rectangle still gives a back buffer of nonzero size.
        if (!p.BackBufferWidth) p.BackBufferWidth = UINT(std::max<LONG>(1, rc.right - rc.left));
        if (!p.BackBufferHeight) p.BackBufferHeight = UINT(std::max<LONG>(1, rc.bottom - rc.top));
      } else {
        // Without a window, or when its rectangle cannot be read, missing sizes default to
        // 640x480.
        if (!p.BackBufferWidth) p.BackBufferWidth = 640;
        if (!p.BackBufferHeight) p.BackBufferHeight = 480;
      }
    }
    // An unknown format takes the desktop's format, which ReadModes always sets to X8R8G8B8.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = modes_.desktop.Format;
    if (!GLFormatOf(p.BackBufferFormat).internal || !Format(p.BackBufferFormat).color) return D3DERR_INVALIDCALL;
    // An automatic depth surface needs a format that has depth bits.
    if (p.EnableAutoDepthStencil && Format(p.AutoDepthStencilFormat).depth == 0) return D3DERR_INVALIDCALL;
    auto* dev = new GLDevice(this, a, type, focus, flags, p);
    HRESULT hr = dev->Init(wnd);
    if (FAILED(hr)) {
      // Releasing the failed device here means the caller receives nothing and *out stays null.
      dev->Release();
      return hr;
    }
    *pp = dev->presentParams();
    *out = dev;
    return D3D_OK;
  }

 private:
  // HAL and REF are both served by the same OpenGL device. Every other device type is refused by
  // each check.
  static bool TypeOk(D3DDEVTYPE t) { return t == D3DDEVTYPE_HAL || t == D3DDEVTYPE_REF; }
  Modes modes_;
  bool videoInited_ = false;
};

}  // namespace

IDirect3D9* CreateGLDirect3D() { return new GLDirect3D(); }

}  // namespace d3d9
