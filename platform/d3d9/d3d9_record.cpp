// The recording device: answers every query from a table a test can replace
// and keeps each draw (with its vertices and the state in force) in memory.
// Also home of Direct3DCreate9, which picks between it and the OpenGL device.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "d3d9/d3d9_internal.h"

namespace d3d9 {
namespace {

// Set only through D3D9_UseRecorder. Together with the environment variable KX_D3D equal to
// "record", it makes Direct3DCreate9 return the recording object instead of the OpenGL one.
bool g_useRecorder = false;

// Builds the table every recording Direct3D object answers from. It has one adapter with a
// 1920x1080, 60 Hz X8R8G8B8 desktop, HAL and REF device types carrying D3D9_DefaultCaps, and the
// format and multisample lists. D3D9_RecorderConfigReset rebuilds the whole table from this
// function.
D3D9RecorderConfig MakeDefaultConfig() {
  D3D9RecorderConfig c;
  D3D9RecorderAdapter a;
  std::strcpy(a.identifier.Driver, "kx-opengl");
  std::strcpy(a.identifier.Description, "KX OpenGL 3.3 device (recording)");
  std::strcpy(a.identifier.DeviceName, "\\\\.\\DISPLAY1");
  a.identifier.VendorId = 0x4b58;
  a.desktop = D3DDISPLAYMODE{1920, 1080, 60, D3DFMT_X8R8G8B8};
  // Each size is listed once per display format in the loop below, so the adapter has twelve
  // modes. GetAdapterModeCount therefore reports 6 for X8R8G8B8, 6 for R5G6B5 and 0 for any other
  // format.
  static const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
  for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
    for (auto& s : sizes) a.modes.push_back(D3DDISPLAYMODE{s[0], s[1], 60, f});
  D3D9RecorderDeviceType hal;
  hal.type = D3DDEVTYPE_HAL;
  hal.caps = D3D9_DefaultCaps(D3DDEVTYPE_HAL);
  D3D9RecorderDeviceType ref;
  ref.type = D3DDEVTYPE_REF;
  ref.caps = D3D9_DefaultCaps(D3DDEVTYPE_REF);
  a.devices = {hal, ref};
  c.adapters.push_back(a);
  c.backBufferFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5};
  c.depthFormats = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32};
  c.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,     D3DFMT_X1R5G5B5,
                      D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8,         D3DFMT_L8,
                      D3DFMT_A8L8,     D3DFMT_R16F,     D3DFMT_R32F,       D3DFMT_G16R16F,
                      D3DFMT_G32R32F,  D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F};
  // Each listed type reports one quality level. D3DMULTISAMPLE_NONE is not listed because
  // CheckDeviceMultiSampleType answers it before reaching this list.
  c.multiSamples = {{D3DMULTISAMPLE_NONMASKABLE, 1}, {D3DMULTISAMPLE_2_SAMPLES, 1}, {D3DMULTISAMPLE_4_SAMPLES, 1}};
  return c;
}

// A function-local static, built on first use. Every RecordDirect3D copies it when constructed, so
// later edits reach only objects created afterwards. RecordDevice::CreateTexture reads this live
// table directly, so it does see later edits.
D3D9RecorderConfig& Config() {
  static D3D9RecorderConfig c = MakeDefaultConfig();
  return c;
}

// Linear search, which is enough for lists of a few formats.
bool Contains(const std::vector<D3DFORMAT>& v, D3DFORMAT f) { return std::find(v.begin(), v.end(), f) != v.end(); }

// The back-buffer formats a display format can carry (the same apart from alpha).
bool BackBufferFits(D3DFORMAT adapter, D3DFORMAT bb, BOOL windowed) {
  switch (adapter) {
    case D3DFMT_X8R8G8B8: return bb == D3DFMT_X8R8G8B8 || bb == D3DFMT_A8R8G8B8;
    case D3DFMT_X1R5G5B5: return bb == D3DFMT_X1R5G5B5 || bb == D3DFMT_A1R5G5B5;
    case D3DFMT_R5G6B5: return bb == D3DFMT_R5G6B5;
    case D3DFMT_A2R10G10B10: return !windowed && bb == D3DFMT_A2R10G10B10;
    default: return false;
  }
}

// ---------------------------------------------------------------- the device
class RecordDevice final : public DeviceBase {
 public:
  // DeviceBase is constructed first, so the surfaces below take their size, format and multisample
  // type from its pp_. The depth surface exists only when automatic depth-stencil was requested.
  RecordDevice(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
               const D3DPRESENT_PARAMETERS& pp)
      : DeviceBase(d3d, adapter, type, focus, flags, pp) {
    backBuffer_ = new Surface(this, Surface::BackBuffer, pp_.BackBufferWidth, pp_.BackBufferHeight,
                              pp_.BackBufferFormat, D3DPOOL_DEFAULT, pp_.MultiSampleType, true);
    if (pp_.EnableAutoDepthStencil)
      autoDepth_ = new Surface(this, Surface::AutoDepth, pp_.BackBufferWidth, pp_.BackBufferHeight,
                               pp_.AutoDepthStencilFormat, D3DPOOL_DEFAULT, pp_.MultiSampleType, false);
    ResetStates();
    rec_.presentParameters = pp_;
    rec_.creation = D3DDEVICE_CREATION_PARAMETERS{adapter, type, focus, flags};
    // The recording points at the device's live state, so this pointer is valid only while the
    // device exists. Each recorded draw holds its own copy of the state instead.
    rec_.state = &st_.s;
  }
  ~RecordDevice() override = default;

  // Every resource of this device is asked to keep a CPU copy, whatever its usage and pool. The
  // draw methods read vertex and index bytes from those copies.
  bool KeepsCpuCopy(DWORD, D3DPOOL) const override { return true; }
  bool IsRecorder() const override { return true; }
  // A render target of a format the table does not list cannot be made
  // (as on a card without floating-point targets).
  HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                        IDirect3DTexture9** pp, HANDLE* shared) override {
    // Only render-target textures are checked against the live textureFormats list. Any other
    // texture goes to DeviceBase unchecked, and on refusal the output pointer is cleared when one
    // was given.
    if ((usage & D3DUSAGE_RENDERTARGET) && !Contains(Config().textureFormats, fmt)) {
      if (pp) *pp = nullptr;
      return D3DERR_NOTAVAILABLE;
    }
    return DeviceBase::CreateTexture(w, h, levels, usage, fmt, pool, pp, shared);
  }
  // The multisample type must be supported for the back buffer and its depth format.
  bool MultiSampleOk(const D3DPRESENT_PARAMETERS& p) {
    if (p.MultiSampleType == D3DMULTISAMPLE_NONE) return true;
    if (FAILED(d3d_->CheckDeviceMultiSampleType(adapter_, type_, p.BackBufferFormat, p.Windowed, p.MultiSampleType,
                                                nullptr)))
      return false;
    return !p.EnableAutoDepthStencil ||
           SUCCEEDED(d3d_->CheckDeviceMultiSampleType(adapter_, type_, p.AutoDepthStencilFormat, p.Windowed,
                                                      p.MultiSampleType, nullptr));
  }
  // Refreshes the two resource counts on each call before returning. The reference lives inside
  // the device and stays valid until the device is destroyed.
  D3D9Recording& recording() {
    rec_.liveResources = ResourceCount();
    rec_.liveDefaultPoolResources = LosableCount();
    return rec_;
  }

  // A failure placed in rec_.cooperativeLevel by a test wins over everything. Otherwise the answer
  // is D3DERR_DEVICENOTRESET while resetPending_ is set, which happens when Reset fails here.
  HRESULT TestCooperativeLevel() override {
    if (rec_.cooperativeLevel != D3D_OK) return rec_.cooperativeLevel;
    return resetPending_ ? D3DERR_DEVICENOTRESET : D3D_OK;
  }
  // The call is logged before any check, so failed resets also appear in calls. A null pointer
  // fails without marking the device lost. A forced resetResult or an unsupported multisample type
  // sets resetPending_, so Present returns D3DERR_DEVICELOST and draws are refused afterwards.
  HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override {
    rec_.calls.push_back("Reset");
    if (!pp) return D3DERR_INVALIDCALL;
    if (FAILED(rec_.resetResult)) {
      resetPending_ = true;
      return rec_.resetResult;
    }
    if (!MultiSampleOk(*pp)) {
      resetPending_ = true;
      return D3DERR_INVALIDCALL;
    }
    HRESULT hr = BeginReset(*pp);
    if (FAILED(hr)) return hr;
    // pp_ now holds the parameters BeginReset accepted. They are stored as the current parameters
    // and appended to resets, one entry per successful Reset.
    rec_.presentParameters = pp_;
    rec_.resets.push_back(pp_);
    return D3D_OK;
  }
  // While a reset is pending, Present fails and is not counted. Otherwise it is counted and then
  // returns presentResult, so a test can force a failure that still counts as a present.
  HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override {
    rec_.calls.push_back("Present");
    if (resetPending_) return D3DERR_DEVICELOST;
    rec_.presents++;
    return rec_.presentResult;
  }
  HRESULT BeginScene() override {
    rec_.calls.push_back("BeginScene");
    return DeviceBase::BeginScene();
  }
  HRESULT EndScene() override {
    rec_.calls.push_back("EndScene");
    return DeviceBase::EndScene();
  }
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
    rec_.calls.push_back("Clear");
    // The rect count and pointer must agree: count 2 with null rects fails, and so does count 0
    // with a pointer.
    if ((count && !rects) || (!count && rects)) return D3DERR_INVALIDCALL;
    // Clearing depth or stencil needs a bound depth-stencil surface. Clearing stencil also needs
    // that surface's format to have stencil bits.
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && Format(depthStencil_->format()).stencil == 0) return D3DERR_INVALIDCALL;
    D3D9RecordedClear c{count, {}, flags, color, z, stencil};
    // The rectangles are copied, so the caller's array may be freed once Clear returns.
    if (rects) c.rects.assign(rects, rects + count);
    rec_.clears.push_back(std::move(c));
    return D3D_OK;
  }
  // Only width and height are compared; formats are not. Bytes move only when both surfaces hold
  // CPU copies of equal size. Otherwise the call still returns D3D_OK and leaves the destination
  // as it was.
  HRESULT GetRenderTargetData(IDirect3DSurface9* srcI, IDirect3DSurface9* dstI) override {
    auto* src = dynamic_cast<Surface*>(srcI);
    auto* dst = dynamic_cast<Surface*>(dstI);
    if (!src || !dst || src->width() != dst->width() || src->height() != dst->height()) return D3DERR_INVALIDCALL;
    SubResource* s = src->cpu();
    SubResource* d = dst->cpu();
    if (s && d && s->bytes.size() == d->bytes.size()) d->bytes = s->bytes;
    return D3D_OK;
  }
  // StretchRect and ColorFill only log the call and check the surface pointers; no pixels change.
  HRESULT StretchRect(IDirect3DSurface9* src, const RECT*, IDirect3DSurface9* dst, const RECT*,
                      D3DTEXTUREFILTERTYPE) override {
    rec_.calls.push_back("StretchRect");
    return src && dst ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT ColorFill(IDirect3DSurface9* surf, const RECT*, D3DCOLOR) override {
    rec_.calls.push_back("ColorFill");
    return surf ? D3D_OK : D3DERR_INVALIDCALL;
  }

  // Reads stream 0 only. For example, with stride 32, offset 0, start 4 and six vertices, from is
  // 128 and bytes is 192, so the buffer needs at least 320 bytes.
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override {
    rec_.calls.push_back("DrawPrimitive");
    if (!Drawable(type, count)) return D3DERR_INVALIDCALL;
    const StreamSource& s = st_.streams[0];
    auto* vb = static_cast<VertexBuffer*>(s.buffer);
    if (!vb || s.stride == 0) return D3DERR_INVALIDCALL;
    const UINT n = VertexCount(type, count);
    // The arithmetic is done in size_t, so large start or offset values cannot wrap around in UINT
    // before the bounds check.
    const size_t from = size_t(s.offset) + size_t(start) * s.stride;
    const size_t bytes = size_t(n) * s.stride;
    if (from + bytes > vb->data.size()) return D3DERR_INVALIDCALL;
    Record(D3D9RecordedDraw::Primitive, type, count, s.stride, vb->data.data() + from, bytes, {});
    return D3D_OK;
  }
  // Indices are read raw from the bound index buffer. The recorded vertex bytes begin at vertex
  // base, so the recorded indices stay relative to the copied vertices. minIndex and numVertices
  // are ignored.
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices, UINT startIndex,
                               UINT count) override {
    rec_.calls.push_back("DrawIndexedPrimitive");
    if (!Drawable(type, count)) return D3DERR_INVALIDCALL;
    const StreamSource& s = st_.streams[0];
    auto* vb = static_cast<VertexBuffer*>(s.buffer);
    auto* ib = static_cast<IndexBuffer*>(st_.indices);
    if (!vb || !ib || s.stride == 0) return D3DERR_INVALIDCALL;
    // Any index format other than INDEX32 is read as two bytes per index.
    const UINT isize = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
    const UINT n = VertexCount(type, count);
    if ((size_t(startIndex) + n) * isize > ib->data.size()) return D3DERR_INVALIDCALL;
    std::vector<uint32_t> idx(n);
    UINT maxIndex = 0;
    for (UINT i = 0; i < n; i++) {
      const uint8_t* p = ib->data.data() + (size_t(startIndex) + i) * isize;
      uint32_t v = 0;
      // Copies isize bytes into a zeroed uint32_t. For 16-bit indices on a little-endian host,
      // this fills the low half.
      std::memcpy(&v, p, isize);
      idx[i] = v;
      maxIndex = std::max(maxIndex, v);
    }
    const int64_t first = int64_t(s.offset) + int64_t(base) * s.stride;
    // The copied span reaches up to the largest index used. For example, offset 0, base 10, stride
    // 16 and largest index 5 give first 160 and bytes 96, so the buffer needs at least 256 bytes.
    // A negative base that puts first below zero is refused.
    const size_t bytes = size_t(maxIndex + 1) * s.stride;
    if (first < 0 || size_t(first) + bytes > vb->data.size()) return D3DERR_INVALIDCALL;
    (void)minIndex;
    (void)numVertices;
    Record(D3D9RecordedDraw::IndexedPrimitive, type, count, s.stride, vb->data.data() + first, bytes, std::move(idx));
    return D3D_OK;
  }
  // No stream state is used. The byte count comes from the primitive count and stride, and that
  // many bytes are copied from the caller's pointer.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override {
    rec_.calls.push_back("DrawPrimitiveUP");
    if (!Drawable(type, count) || !data || stride == 0) return D3DERR_INVALIDCALL;
    Record(D3D9RecordedDraw::PrimitiveUP, type, count, stride, data, size_t(VertexCount(type, count)) * stride, {});
    return D3D_OK;
  }
  // Every index must be below minIndex + numVertices, and that many vertices are copied from the
  // start of data. For example, minIndex 0, numVertices 4 and stride 20 allow indices 0 to 3 and
  // copy 80 bytes.
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                 const void* indexData, D3DFORMAT indexFormat, const void* data,
                                 UINT stride) override {
    rec_.calls.push_back("DrawIndexedPrimitiveUP");
    if (!Drawable(type, count) || !data || !indexData || stride == 0 ||
        (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
      return D3DERR_INVALIDCALL;
    const UINT n = VertexCount(type, count);
    std::vector<uint32_t> idx(n);
    for (UINT i = 0; i < n; i++) {
      idx[i] = indexFormat == D3DFMT_INDEX32 ? static_cast<const uint32_t*>(indexData)[i]
                                             : static_cast<const uint16_t*>(indexData)[i];
      if (idx[i] >= minIndex + numVertices) return D3DERR_INVALIDCALL;
    }
    Record(D3D9RecordedDraw::IndexedPrimitiveUP, type, count, stride, data, size_t(minIndex + numVertices) * stride,
           std::move(idx));
    return D3D_OK;
  }

 private:
  // A draw needs an open scene, no pending reset, a type from point list to triangle fan, a
  // nonzero count, and either a vertex shader or a valid current vertex layout.
  bool Drawable(D3DPRIMITIVETYPE type, UINT count) {
    if (!inScene_ || resetPending_) return false;
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || count == 0) return false;
    return st_.s.vertexShader || CurrentLayout().valid;
  }
  // Takes a snapshot: vertex bytes, indices, the whole state and the enabled lights are copied.
  // Later state changes or buffer writes therefore leave recorded draws unchanged.
  void Record(D3D9RecordedDraw::Kind kind, D3DPRIMITIVETYPE type, UINT count, UINT stride, const void* data,
              size_t bytes, std::vector<uint32_t> indices) {
    D3D9RecordedDraw d;
    d.kind = kind;
    d.type = type;
    d.primitiveCount = count;
    d.stride = stride;
    d.vertices.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    d.indices = std::move(indices);
    d.state = st_.s;
    for (const LightSlot& l : EnabledLights()) d.lights.push_back(l.light);
    rec_.draws.push_back(std::move(d));
  }

  // OrphanAll runs while the device's members still exist. After delete this, nothing may touch
  // the object.
  void DestroyDevice() override {
    OrphanAll();
    delete this;
  }

  // Everything a test reads back through RecordingOf.
  D3D9Recording rec_;
};

// ---------------------------------------------------------------- the Direct3D object
class RecordDirect3D final : public RefObject<IDirect3D9> {
 public:
  // cfg_ is a value copy of the table taken at construction.
  RecordDirect3D() : cfg_(Config()) {}
  // Accepts any pointer and does nothing with it.
  HRESULT RegisterSoftwareDevice(void*) override { return D3D_OK; }
  UINT GetAdapterCount() override { return UINT(cfg_.adapters.size()); }
  HRESULT GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
    if (!id || a >= cfg_.adapters.size()) return D3DERR_INVALIDCALL;
    *id = cfg_.adapters[a].identifier;
    return D3D_OK;
  }
  // Counts only the modes whose format matches exactly. An unknown adapter has zero modes.
  UINT GetAdapterModeCount(UINT a, D3DFORMAT f) override {
    if (a >= cfg_.adapters.size()) return 0;
    UINT n = 0;
    for (auto& m : cfg_.adapters[a].modes)
      if (m.Format == f) n++;
    return n;
  }
  // The index counts only modes of the requested format. In the default table, R5G6B5 index 0 is
  // the 640x480 R5G6B5 mode, which is the seventh entry overall. An index past the last match
  // fails.
  HRESULT EnumAdapterModes(UINT a, D3DFORMAT f, UINT index, D3DDISPLAYMODE* mode) override {
    if (!mode || a >= cfg_.adapters.size()) return D3DERR_INVALIDCALL;
    UINT n = 0;
    for (auto& m : cfg_.adapters[a].modes)
      if (m.Format == f && n++ == index) {
        *mode = m;
        return D3D_OK;
      }
    return D3DERR_INVALIDCALL;
  }
  HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) override {
    if (!mode || a >= cfg_.adapters.size()) return D3DERR_INVALIDCALL;
    *mode = cfg_.adapters[a].desktop;
    return D3D_OK;
  }
  // Windowed mode needs the adapter format to equal the desktop format, while full-screen needs at
  // least one mode in it. By default, R5G6B5 fails windowed against the X8R8G8B8 desktop but
  // passes full-screen, where six such modes exist.
  HRESULT CheckDeviceType(UINT a, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT bbFormat,
                          BOOL windowed) override {
    const D3D9RecorderDeviceType* dev = Device(a, type);
    if (!dev) return D3DERR_NOTAVAILABLE;
    if (!Contains(cfg_.backBufferFormats, bbFormat) || !BackBufferFits(adapterFormat, bbFormat, windowed))
      return D3DERR_NOTAVAILABLE;
    if (windowed) return adapterFormat == cfg_.adapters[a].desktop.Format ? D3D_OK : D3DERR_NOTAVAILABLE;
    return GetAdapterModeCount(a, adapterFormat) > 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // The order of the checks matters. Depth-stencil usage is judged only against depthFormats. A
  // post-pixel-shader blending query fails when the flag is off, before the render-target test.
  // The adapter format and resource type are ignored.
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE,
                            D3DFORMAT fmt) override {
    if (!Device(a, type)) return D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_DEPTHSTENCIL) return Contains(cfg_.depthFormats, fmt) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !cfg_.postPixelShaderBlending) return D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET)
      return Contains(cfg_.backBufferFormats, fmt) || Contains(cfg_.textureFormats, fmt) ? D3D_OK
                                                                                          : D3DERR_NOTAVAILABLE;
    return Contains(cfg_.textureFormats, fmt) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Conflicts are checked first, even for D3DMULTISAMPLE_NONE. NONE otherwise reports one quality
  // level, a listed type reports its own count, and the quality output is optional.
  HRESULT CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE type, D3DFORMAT fmt, BOOL, D3DMULTISAMPLE_TYPE ms,
                                     DWORD* quality) override {
    if (!Device(a, type)) return D3DERR_NOTAVAILABLE;
    for (auto& c : cfg_.multiSampleConflicts)
      if (c.first == fmt && c.second == ms) return D3DERR_NOTAVAILABLE;
    if (ms == D3DMULTISAMPLE_NONE) {
      if (quality) *quality = 1;
      return D3D_OK;
    }
    for (auto& m : cfg_.multiSamples)
      if (m.type == ms) {
        if (quality) *quality = m.qualityLevels;
        return D3D_OK;
      }
    return D3DERR_NOTAVAILABLE;
  }
  // Only the depth format is judged. The adapter and render-target formats are ignored.
  HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT, D3DFORMAT ds) override {
    if (!Device(a, type)) return D3DERR_NOTAVAILABLE;
    return Contains(cfg_.depthFormats, ds) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // Any conversion is accepted whenever the device type exists.
  HRESULT CheckDeviceFormatConversion(UINT a, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT) override {
    return Device(a, type) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  // The caps come from the table, then DeviceType and AdapterOrdinal are overwritten, so a HAL
  // entry built with ordinal 0 reports the adapter actually asked for. An unknown adapter is an
  // invalid call; a known adapter without that device type is not available.
  HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE type, D3DCAPS9* caps) override {
    if (!caps) return D3DERR_INVALIDCALL;
    const D3D9RecorderDeviceType* dev = Device(a, type);
    if (!dev) return a >= cfg_.adapters.size() ? D3DERR_INVALIDCALL : D3DERR_NOTAVAILABLE;
    *caps = dev->caps;
    caps->DeviceType = type;
    caps->AdapterOrdinal = a;
    return D3D_OK;
  }
  // There is no monitor handle for any adapter.
  HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
  // *out is cleared before the parameters are checked, so every failure after the null check
  // leaves it null. A test can force failure for one device type through createResult.
  HRESULT CreateDevice(UINT a, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                       IDirect3DDevice9** out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!pp) return D3DERR_INVALIDCALL;
    const D3D9RecorderDeviceType* dev = Device(a, type);
    if (!dev) return D3DERR_NOTAVAILABLE;
    if (FAILED(dev->createResult)) return dev->createResult;
    D3DPRESENT_PARAMETERS p = *pp;
    // Zero sizes become 640x480, an unknown back-buffer format becomes the desktop format, and a
    // zero count becomes 1. These filled-in values are written back to *pp before the device is
    // built.
    if (p.BackBufferWidth == 0) p.BackBufferWidth = 640;
    if (p.BackBufferHeight == 0) p.BackBufferHeight = 480;
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = cfg_.adapters[a].desktop.Format;
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    // An automatic depth-stencil format whose format entry has no depth bits is refused before the
    // multisample check.
    if (p.EnableAutoDepthStencil && Format(p.AutoDepthStencilFormat).depth == 0) return D3DERR_INVALIDCALL;
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE &&
        (FAILED(CheckDeviceMultiSampleType(a, type, p.BackBufferFormat, p.Windowed, p.MultiSampleType, nullptr)) ||
         (p.EnableAutoDepthStencil &&
          FAILED(CheckDeviceMultiSampleType(a, type, p.AutoDepthStencilFormat, p.Windowed, p.MultiSampleType, nullptr)))))
      return D3DERR_INVALIDCALL;
    *pp = p;
    *out = new RecordDevice(this, a, type, focus, flags, p);
    return D3D_OK;
  }

 private:
  // The first entry of the requested type wins. Setting capsFail on it hides that type, so every
  // check on it reports not available.
  const D3D9RecorderDeviceType* Device(UINT a, D3DDEVTYPE type) const {
    if (a >= cfg_.adapters.size()) return nullptr;
    for (auto& d : cfg_.adapters[a].devices)
      if (d.type == type) return d.capsFail ? nullptr : &d;
    return nullptr;
  }
  D3D9RecorderConfig cfg_;
};

}  // namespace

// Setting direct3DMissing makes creation fail with null, as when no runtime is present.
IDirect3D9* CreateRecordDirect3D() {
  if (Config().direct3DMissing) return nullptr;
  return new RecordDirect3D();
}

// Returns null for any device that is not a RecordDevice. The pointer is valid only as long as the
// device exists.
D3D9Recording* RecordingOf(IDirect3DDevice9* dev) {
  auto* rd = dynamic_cast<RecordDevice*>(dev);
  return rd ? &rd->recording() : nullptr;
}

}  // namespace d3d9

// ================================================================ public entry points
using namespace d3d9;

// The SDK version must match exactly. The environment variable is read on every call, so it can be
// changed between creations.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
  if (sdkVersion != D3D_SDK_VERSION) return nullptr;
  const char* env = std::getenv("KX_D3D");
  if (g_useRecorder || (env && std::strcmp(env, "record") == 0)) return CreateRecordDirect3D();
  return CreateGLDirect3D();
}

void D3D9_UseRecorder(bool on) { g_useRecorder = on; }
// The same test Direct3DCreate9 applies, read fresh each time.
bool D3D9_UsingRecorder() {
  const char* env = std::getenv("KX_D3D");
  return g_useRecorder || (env && std::strcmp(env, "record") == 0);
}
D3D9RecorderConfig& D3D9_RecorderConfig() { return Config(); }
// Replaces the whole table. Direct3D objects that already exist keep their own copies.
void D3D9_RecorderConfigReset() { Config() = MakeDefaultConfig(); }
D3D9Recording* D3D9_Recording(IDirect3DDevice9* dev) { return RecordingOf(dev); }

// The default capabilities for either device type. AdapterOrdinal is always 0 here, and
// GetDeviceCaps replaces it with the adapter asked for.
D3DCAPS9 D3D9_DefaultCaps(D3DDEVTYPE type) {
  D3DCAPS9 c{};
  c.DeviceType = type;
  c.AdapterOrdinal = 0;
  c.Caps2 = D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_DYNAMICTEXTURES | D3DCAPS2_FULLSCREENGAMMA;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO |
                            D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
              D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
              D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_TEXTURENONLOCALVIDMEM |
              D3DDEVCAPS_DRAWPRIMITIVES2 | D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT |
              D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_CLIPTLVERTS | D3DPMISCCAPS_TSSARGTEMP |
                        D3DPMISCCAPS_BLENDOP | D3DPMISCCAPS_INDEPENDENTWRITEMASKS | D3DPMISCCAPS_PERSTAGECONSTANT |
                        D3DPMISCCAPS_FOGANDSPECULARALPHA | D3DPMISCCAPS_SEPARATEALPHABLEND;
  c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                 D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY |
                 D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE | D3DPRASTERCAPS_SCISSORTEST |
                 D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_MULTISAMPLE_TOGGLE;
  // The raw masks on this and the following lines are left as they stand.
  c.ZCmpCaps = c.AlphaCmpCaps = 0xff;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3fff;
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_PROJECTED |
                  D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  c.TextureFilterCaps = c.CubeTextureFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR |
                                                  D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MIPFPOINT |
                                                  D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                                                  D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.TextureAddressCaps = 0x3f;
  c.LineCaps = 0x1f;
  c.MaxTextureWidth = c.MaxTextureHeight = 8192;
  c.MaxVolumeExtent = 2048;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 8192;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  c.GuardBandLeft = c.GuardBandTop = -32768.0f;
  c.GuardBandRight = c.GuardBandBottom = 32768.0f;
  c.StencilCaps = 0x1ff;
  // The low bits hold the texture-coordinate set count, 8 here, next to the two named flags.
  c.FVFCaps = 8 | D3DFVFCAPS_DONOTSTRIPELEMENTS | D3DFVFCAPS_PSIZE;
  c.TextureOpCaps = 0x03ffffff;
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  c.VertexProcessingCaps = D3DVTXPCAPS_TEXGEN | D3DVTXPCAPS_MATERIALSOURCE7 | D3DVTXPCAPS_DIRECTIONALLIGHTS |
                           D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER | D3DVTXPCAPS_TEXGEN_SPHEREMAP;
  c.MaxActiveLights = 8;
  c.MaxUserClipPlanes = 6;
  c.MaxVertexBlendMatrices = 4;
  c.MaxVertexBlendMatrixIndex = 0;
  c.MaxPointSize = 256.0f;
  // Limits used by the caps answer, among them the largest primitive count and vertex index a draw
  // may claim.
  c.MaxPrimitiveCount = 0xfffff;
  c.MaxVertexIndex = 0xffffff;
  c.MaxStreams = 4;
  c.MaxStreamStride = 255;
  c.VertexShaderVersion = D3DVS_VERSION(3, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  c.PixelShader1xMaxValue = 65504.0f;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
               D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = D3DDTCAPS_UBYTE4 | D3DDTCAPS_UBYTE4N | D3DDTCAPS_SHORT2N | D3DDTCAPS_SHORT4N | D3DDTCAPS_FLOAT16_2 |
                D3DDTCAPS_FLOAT16_4;
  c.NumSimultaneousRTs = 1;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                            D3DPTFILTERCAPS_MAGFLINEAR;
  // The initializers fill the structs' fields in their declared order.
  c.VS20Caps = D3DVSHADERCAPS2_0{1, 24, 32, 4};
  c.PS20Caps = D3DPSHADERCAPS2_0{0x1f, 24, 32, 4, 512};
  c.MaxVShaderInstructionsExecuted = 65535;
  c.MaxPShaderInstructionsExecuted = 65535;
  c.MaxVertexShader30InstructionSlots = 512;
  c.MaxPixelShader30InstructionSlots = 512;
  return c;
}
