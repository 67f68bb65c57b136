// What the two devices share: reference counting, resources with their CPU
// copies, all device state with Direct3D 9's defaults, state blocks, and the
// validation of every call. The OpenGL device and the recorder derive from
// DeviceBase and add only what reaches pixels (or the record).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "d3d9/d3d9.h"

namespace d3d9 {

class DeviceBase;

// ---------------------------------------------------------------- formats
struct FormatInfo {
  UINT bytes = 0;          // per pixel (0: block-compressed or unknown)
  UINT r = 0, g = 0, b = 0, a = 0, depth = 0, stencil = 0;
  bool color = false;      // a colour format a texture or target may have
};
const FormatInfo& Format(D3DFORMAT f);

// ---------------------------------------------------------------- vertex layouts
// One vertex attribute as the fixed-function pipeline sees it.
struct VertexElement {
  BYTE stream, type, usage, usageIndex;
  WORD offset;
};
struct VertexLayout {
  std::vector<VertexElement> elements;
  bool positionT = false;    // pre-transformed (XYZRHW / POSITIONT)
  UINT fvfStride = 0;        // the FVF's own vertex size (0 for declarations)
  bool valid = false;
};
VertexLayout LayoutFromFVF(DWORD fvf);
VertexLayout LayoutFromDecl(const std::vector<D3DVERTEXELEMENT9>& decl);
UINT DeclTypeSize(BYTE type);
UINT DeclTypeComponents(BYTE type);

// ---------------------------------------------------------------- reference counting
template <class I>
class RefObject : public I {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) Destroy();
    return r;
  }

 protected:
  virtual void Destroy() { delete this; }
  std::atomic<ULONG> refs_{1};
};

// Everything a device creates. The device keeps a list of them so that it
// can count the default-pool ones at Reset and let go of their OpenGL
// objects when it is destroyed first ("orphaned": they then keep only their
// CPU copy and answer GetDevice with an error).
class ResourceBase {
 public:
  ResourceBase(DeviceBase* dev, D3DPOOL pool, bool track = true);
  virtual ~ResourceBase();
  DeviceBase* device() const { return dev_; }
  D3DPOOL pool() const { return pool_; }
  // Counts towards the resources a Reset requires to be gone.
  virtual bool losable() const { return pool_ == D3DPOOL_DEFAULT; }
  // The device is going away.
  virtual void Orphan();
  // A device takes over an orphan that kept its CPU copy (a managed texture
  // still held by the game when its device was re-created): registered with
  // the new device, uploaded again at its first use there.
  virtual void Adopt(DeviceBase* dev);
  void Unregister();

  // Backend data (OpenGL object names), owned by the device that made it.
  enum GLKind : uint8_t { GLNone, GLTexture, GLBuffer, GLRenderbuffer };
  GLKind glKind = GLNone;
  uint32_t glName = 0;
  uint32_t glName2 = 0;     // a second object (the ping-pong copy of the back buffer)
  std::atomic<bool> gpuDirty{true};

 protected:
  DeviceBase* dev_;
  D3DPOOL pool_;
  bool registered_ = false;
  friend class TexStorage;   // moves its level surfaces along with it
};

class Surface;

// ---------------------------------------------------------------- textures
// The bytes of a CPU copy. Held in a std::malloc block so that a loader can
// hand over pixels it already has (D3D9_CreateTextureUncleared) instead of
// copying them. resize leaves new bytes uninitialised, assign clears: CPU
// copies are cleared where a caller may read them before writing, and left
// alone where a loader writes every texel (20 MB for the mip chain of a
// 2048 x 2048 picture).
class CpuBytes {
 public:
  CpuBytes() = default;
  CpuBytes(const CpuBytes& o) { *this = o; }
  CpuBytes(CpuBytes&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  ~CpuBytes() { std::free(p_); }
  CpuBytes& operator=(const CpuBytes& o) {
    if (this != &o) {
      resize(o.n_);
      if (n_) std::memcpy(p_, o.p_, n_);
    }
    return *this;
  }
  CpuBytes& operator=(CpuBytes&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    return *this;
  }
  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  uint8_t& operator[](size_t i) { return p_[i]; }
  const uint8_t& operator[](size_t i) const { return p_[i]; }
  // Throws std::bad_alloc like a vector, for the creators' handlers.
  void resize(size_t n) {
    if (n == n_) return;
    void* q = n ? std::malloc(n) : nullptr;
    if (n && !q) throw std::bad_alloc();
    if (p_ && q) std::memcpy(q, p_, std::min(n, n_));
    std::free(p_);
    p_ = static_cast<uint8_t*>(q);
    n_ = n;
  }
  void assign(size_t n, uint8_t v) {
    if (n != n_) adopt(nullptr, 0);   // nothing old worth copying
    resize(n);
    if (n) std::memset(p_, v, n);
  }
  // Takes a std::malloc block of at least n bytes, freeing the bytes held.
  void adopt(void* block, size_t n) {
    std::free(p_);
    p_ = static_cast<uint8_t*>(block);
    n_ = n;
  }

 private:
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
};

struct SubResource {
  UINT width = 0, height = 0, pitch = 0;
  CpuBytes bytes;                  // CPU copy (empty when the texels live only on the GPU)
  bool locked = false;
};

class TexStorage : public ResourceBase {
 public:
  // `cleared`: the CPU copy starts as zeros (false: uninitialised, for a
  // creator that writes every texel of every level before any use).
  // `level0`: a std::malloc block taken as the CPU copy of face 0, level 0.
  TexStorage(DeviceBase* dev, D3DRESOURCETYPE type, UINT w, UINT h, UINT levels, UINT faces, DWORD usage,
             D3DFORMAT fmt, D3DPOOL pool, bool cpuCopy, bool cleared = true, void* level0 = nullptr);
  ~TexStorage() override;
  bool losable() const override { return pool_ == D3DPOOL_DEFAULT; }
  SubResource& sub(UINT face, UINT level) { return subs[face * levels + level]; }
  HRESULT Lock(UINT face, UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags);
  HRESULT Unlock(UINT face, UINT level);
  HRESULT LevelDesc(UINT level, D3DSURFACE_DESC* desc) const;
  Surface* SurfaceAt(UINT face, UINT level);
  bool isRenderTarget() const { return (usage & D3DUSAGE_RENDERTARGET) != 0; }
  bool hasCpuCopy() const { return cpuCopy_; }
  void Orphan() override;
  void Adopt(DeviceBase* dev) override;
  // The interface object this storage belongs to (texture or cube texture).
  virtual IDirect3DBaseTexture9* Iface() = 0;

  D3DRESOURCETYPE type;
  UINT width, height, levels, faces;
  DWORD usage;
  D3DFORMAT format;
  std::vector<SubResource> subs;
  std::vector<std::unique_ptr<Surface>> surfaces;
  DWORD lod = 0;
  D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;
  std::mutex lock;
  // Sampler state last applied to the OpenGL texture (GL device only):
  // mag, min, mip, address u, v, w, border colour, LOD bias bits, max mip level.
  DWORD glParams[9] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, 0, 0, 0};

 private:
  bool cpuCopy_;
};

class Texture final : public RefObject<IDirect3DTexture9>, public TexStorage {
 public:
  Texture(DeviceBase* dev, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, bool cpuCopy,
          bool cleared = true, void* level0 = nullptr)
      : TexStorage(dev, D3DRTYPE_TEXTURE, w, h, levels, 1, usage, fmt, pool, cpuCopy, cleared, level0) {}
  IDirect3DBaseTexture9* Iface() override { return this; }
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD v) override { DWORD o = lod; lod = v < levels ? v : levels - 1; return o; }
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levels; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override { autoGenFilter = f; return D3D_OK; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** out) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* r, const RECT* rect, DWORD flags) override {
    return Lock(0, level, r, rect, flags);
  }
  HRESULT UnlockRect(UINT level) override { return Unlock(0, level); }
  HRESULT AddDirtyRect(const RECT*) override { gpuDirty = true; return D3D_OK; }
};

class CubeTexture final : public RefObject<IDirect3DCubeTexture9>, public TexStorage {
 public:
  CubeTexture(DeviceBase* dev, UINT edge, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, bool cpuCopy)
      : TexStorage(dev, D3DRTYPE_CUBETEXTURE, edge, edge, levels, 6, usage, fmt, pool, cpuCopy) {}
  IDirect3DBaseTexture9* Iface() override { return this; }
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD SetLOD(DWORD v) override { DWORD o = lod; lod = v < levels ? v : levels - 1; return o; }
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return levels; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override { autoGenFilter = f; return D3D_OK; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
  HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** out) override;
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* r, const RECT* rect, DWORD flags) override {
    return face > 5 ? D3DERR_INVALIDCALL : Lock(face, level, r, rect, flags);
  }
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override {
    return face > 5 ? D3DERR_INVALIDCALL : Unlock(face, level);
  }
  HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { gpuDirty = true; return D3D_OK; }
};

// The TexStorage behind a texture interface (null for foreign objects).
TexStorage* StorageOf(IDirect3DBaseTexture9* t);

// ---------------------------------------------------------------- surfaces
// A surface is a level of a texture (its reference count is the texture's),
// the back buffer, the automatic depth-stencil surface, or a surface of its
// own (render target, depth-stencil, offscreen plain).
class Surface : public IDirect3DSurface9, public ResourceBase {
 public:
  enum Kind { Level, BackBuffer, AutoDepth, RenderTarget, DepthStencil, Offscreen };
  // A level of a texture.
  Surface(TexStorage* owner, UINT face, UINT level);
  // A surface of its own.
  Surface(DeviceBase* dev, Kind kind, UINT w, UINT h, D3DFORMAT fmt, D3DPOOL pool, D3DMULTISAMPLE_TYPE ms,
          bool cpuCopy);
  ~Surface() override;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(IDirect3DBaseTexture9** ppContainer) override;
  HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
  HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
  HRESULT UnlockRect() override;
  bool losable() const override { return kind_ != Level && kind_ != BackBuffer && kind_ != AutoDepth && pool_ == D3DPOOL_DEFAULT; }

  Kind kind() const { return kind_; }
  TexStorage* owner() const { return owner_; }
  UINT face() const { return face_; }
  UINT level() const { return level_; }
  UINT width() const { return desc_.Width; }
  UINT height() const { return desc_.Height; }
  D3DFORMAT format() const { return desc_.Format; }
  D3DMULTISAMPLE_TYPE multiSample() const { return desc_.MultiSampleType; }
  // CPU copy of a surface of its own (or the texture level's).
  SubResource* cpu();
  // The back buffer and the automatic depth surface change size at Reset.
  void Resize(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms);
  // Internal references that do not count as the application's.
  void DeviceRelease() { if (--refs_ == 0) delete this; }

 private:
  Kind kind_;
  TexStorage* owner_ = nullptr;
  UINT face_ = 0, level_ = 0;
  D3DSURFACE_DESC desc_{};
  SubResource own_;
  std::atomic<ULONG> refs_{1};
};

// ---------------------------------------------------------------- buffers
template <class I, class Desc>
class Buffer : public RefObject<I>, public ResourceBase {
 public:
  Buffer(DeviceBase* dev, UINT size, DWORD usage, D3DFORMAT fmt, DWORD fvf, D3DPOOL pool, D3DRESOURCETYPE type)
      : ResourceBase(dev, pool), data(size), size_(size), usage_(usage), format_(fmt), fvf_(fvf), type_(type) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return type_; }
  HRESULT Lock(UINT offset, UINT sizeToLock, void** ppbData, DWORD flags) override {
    if (!ppbData) return D3DERR_INVALIDCALL;
    if (offset > size_ || (sizeToLock && offset + sizeToLock > size_)) return D3DERR_INVALIDCALL;
    *ppbData = data.data() + offset;
    if (!(flags & D3DLOCK_READONLY)) gpuDirty = true;
    locks_++;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    if (locks_ > 0) locks_--;
    return D3D_OK;
  }
  HRESULT GetDesc(Desc* d) override;
  UINT size() const { return size_; }
  DWORD usage() const { return usage_; }
  D3DFORMAT format() const { return format_; }
  std::vector<uint8_t> data;

 private:
  UINT size_;
  DWORD usage_;
  D3DFORMAT format_;
  DWORD fvf_;
  D3DRESOURCETYPE type_;
  int locks_ = 0;
};
using VertexBuffer = Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// ---------------------------------------------------------------- small objects
class VertexDeclaration final : public RefObject<IDirect3DVertexDeclaration9> {
 public:
  VertexDeclaration(DeviceBase* dev, std::vector<D3DVERTEXELEMENT9> e);
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) override;
  std::vector<D3DVERTEXELEMENT9> elements;   // without the end marker
  VertexLayout layout;
  DeviceBase* dev;
};

template <class I>
class Shader final : public RefObject<I> {
 public:
  Shader(DeviceBase* dev, std::vector<DWORD> code) : dev(dev), code(std::move(code)) {}
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT GetFunction(void* data, UINT* size) override {
    if (!size) return D3DERR_INVALIDCALL;
    UINT bytes = UINT(code.size() * sizeof(DWORD));
    if (data) {
      if (*size < bytes) return D3DERR_INVALIDCALL;
      std::copy(code.begin(), code.end(), static_cast<DWORD*>(data));
    }
    *size = bytes;
    return D3D_OK;
  }
  DeviceBase* dev;
  std::vector<DWORD> code;
};

// ---------------------------------------------------------------- state
struct LightSlot {
  D3DLIGHT9 light{};
  bool enabled = false;
};
struct StreamSource {
  IDirect3DVertexBuffer9* buffer = nullptr;   // referenced
  UINT offset = 0, stride = 0, freq = 1;
};

// The full state, with references to the objects it names.
struct FullState {
  D3D9State s{};
  std::map<DWORD, LightSlot> lights;
  StreamSource streams[4];
  IDirect3DIndexBuffer9* indices = nullptr;     // referenced
  float vsConst[256][4]{};
  float psConst[224][4]{};
};

class StateBlock;

// Which states a state block holds.
struct StateMask {
  bool renderState[D3D9_RENDERSTATE_COUNT]{};
  bool tss[D3D9_MAX_STAGES][D3D9_TSS_COUNT]{};
  bool samp[D3D9_MAX_SAMPLERS][D3D9_SAMP_COUNT]{};
  bool texture[D3D9_MAX_SAMPLERS]{};
  bool world[4]{}, view = false, projection = false, texTransform[D3D9_MAX_STAGES]{};
  bool viewport = false, material = false, scissor = false, clipPlane[6]{};
  bool fvf = false, decl = false, vs = false, ps = false, indices = false, stream[4]{};
  bool allLights = false;
  std::set<DWORD> lightSet, lightEnable;
  bool vsConst = false, psConst = false;
  void SetAll();
  void SetPixel();
  void SetVertex();
};

// ---------------------------------------------------------------- the device
class DeviceBase : public IDirect3DDevice9 {
 public:
  DeviceBase(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
             const D3DPRESENT_PARAMETERS& pp);
  ~DeviceBase() override;

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  // ---- backend hooks
  // Before any state that affects drawing changes (the GL device draws what it holds back).
  virtual void BeforeStateChange() {}
  virtual void OnResourceDestroyed(ResourceBase*) {}
  // A resource's CPU copy is about to be read (render targets drawn on the GPU bring it up to date).
  virtual void SyncToCpu(TexStorage*) {}
  // A texture's CPU copy is about to be written (the GL device draws what it
  // holds back first, when called on its own thread).
  virtual void OnTextureWrite(TexStorage*) {}
  // Surfaces the device draws into were replaced.
  virtual void OnTargetsChanged() {}
  virtual bool IsRecorder() const { return false; }
  // D3D9_SetUserProgram. The recorder only keeps the value in the state.
  virtual void SetUserProgram(uint32_t program, void (*beforeDraw)(void*), void* context) {
    if (st_.s.userProgram == program) return;
    BeforeStateChange();
    st_.s.userProgram = program;
    Changed(DirtyShader);
  }
  // Whether textures of this pool and usage keep a CPU copy.
  virtual bool KeepsCpuCopy(DWORD usage, D3DPOOL pool) const = 0;

  // ---- state access for backends
  FullState& state() { return st_; }
  const D3DPRESENT_PARAMETERS& presentParams() const { return pp_; }
  Surface* backBuffer() const { return backBuffer_; }
  Surface* autoDepth() const { return autoDepth_; }
  Surface* renderTarget() const { return renderTarget_; }
  Surface* depthStencil() const { return depthStencil_; }
  std::vector<LightSlot> EnabledLights() const;
  std::recursive_mutex& mutex() { return mutex_; }
  // Resource list (also used from the loader thread).
  void Register(ResourceBase* r);
  void Unregister(ResourceBase* r);
  int LosableCount();
  int ResourceCount();
  IDirect3D9* d3d() const { return d3d_; }
  // State version: changes whenever anything that affects drawing changes.
  uint64_t stateVersion() const { return stateVersion_; }

  // ---- IDirect3DDevice9 (the parts both devices share)
  UINT GetAvailableTextureMem() override { return 512u << 20; }
  HRESULT EvictManagedResources() override { return D3D_OK; }
  HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
  HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
  HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
  HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3D_OK; }
  void SetCursorPosition(int, int, DWORD) override {}
  BOOL ShowCursor(BOOL) override { return FALSE; }
  UINT GetNumberOfSwapChains() override { return 1; }
  HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                        IDirect3DSurface9** ppBackBuffer) override;
  HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS* s) override {
    if (!s) return D3DERR_INVALIDCALL;
    *s = D3DRASTER_STATUS{};
    return D3D_OK;
  }
  HRESULT SetDialogBoxMode(BOOL) override { return D3D_OK; }
  void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {}
  void GetGammaRamp(UINT, D3DGAMMARAMP* r) override;
  HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                        IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
  // CreateTexture with the CPU copy left uninitialised (D3D9_CreateTextureUncleared).
  HRESULT CreateTextureUncleared(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                 IDirect3DTexture9** ppTexture, void* level0);
  HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
  HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                             IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
  HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                            IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
  HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                             DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                             HANDLE* pSharedHandle) override;
  HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                    DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                    HANDLE* pSharedHandle) override;
  HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                        const POINT* dstPoint) override;
  HRESULT UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) override;
  HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                      IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
  HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
  HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
  HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
  HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
  HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
  HRESULT LightEnable(DWORD Index, BOOL Enable) override;
  HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
  HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
  HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
  HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
  HRESULT BeginStateBlock() override;
  HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) override;
  HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
  HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
  HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
  HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
  HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
  HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
  HRESULT ValidateDevice(DWORD* pNumPasses) override;
  HRESULT SetScissorRect(const RECT* pRect) override;
  HRESULT GetScissorRect(RECT* pRect) override;
  HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) override;
  BOOL GetSoftwareVertexProcessing() override { return st_.s.softwareVertexProcessing; }
  HRESULT SetNPatchMode(float nSegments) override;
  float GetNPatchMode() override { return st_.s.nPatchMode; }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                  IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
  HRESULT SetFVF(DWORD FVF) override;
  HRESULT GetFVF(DWORD* pFVF) override;
  HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
  HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
  HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                          UINT Stride) override;
  HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                          UINT* pStride) override;
  HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
  HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
  HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
  HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
  HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;

  // ---- shared pieces of Reset, draws and Present
  // Every state back to Direct3D 9's defaults (creation and Reset).
  void ResetStates();
  // The vertex layout in force (FVF or declaration).
  const VertexLayout& CurrentLayout();
  // Validates the common parts of a Reset and takes the new parameters.
  HRESULT BeginReset(const D3DPRESENT_PARAMETERS& pp);
  static UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives);
  bool inScene() const { return inScene_; }

  // Dirty flags for the backend: set when the matching state changes.
  enum Dirty : uint32_t {
    DirtyRender = 1u << 0,
    DirtyTss = 1u << 1,
    DirtySampler = 1u << 2,
    DirtyTexture = 1u << 3,
    DirtyTransform = 1u << 4,
    DirtyViewport = 1u << 5,
    DirtyMaterial = 1u << 6,
    DirtyLights = 1u << 7,
    DirtyLayout = 1u << 8,
    DirtyTarget = 1u << 9,
    DirtyScissor = 1u << 10,
    DirtyClip = 1u << 11,
    DirtyStreams = 1u << 12,
    DirtyShader = 1u << 13,
    DirtyAll = 0xffffffffu,
  };
  uint32_t dirty = DirtyAll;

 protected:
  void Changed(uint32_t bits) {
    dirty |= bits;
    stateVersion_++;
  }
  virtual void DestroyDevice() { delete this; }
  void OrphanAll();
  void SetTargetsToDefault();
  HRESULT NewTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, IDirect3DTexture9** pp,
                     bool cleared, void* level0);

  IDirect3D9* d3d_;
  UINT adapter_;
  D3DDEVTYPE type_;
  HWND focus_;
  DWORD flags_;
  D3DPRESENT_PARAMETERS pp_;
  D3DCAPS9 caps_;
  std::atomic<ULONG> refs_{1};
  FullState st_;
  Surface* backBuffer_ = nullptr;
  Surface* autoDepth_ = nullptr;
  Surface* renderTarget_ = nullptr;   // referenced
  Surface* depthStencil_ = nullptr;   // referenced
  bool inScene_ = false;
  bool resetPending_ = false;         // a Reset failed: drawing waits for a good one
  StateBlock* recording_ = nullptr;
  std::recursive_mutex mutex_;
  std::mutex resourceLock_;
  std::set<ResourceBase*> resources_;
  VertexLayout fvfLayout_;
  DWORD fvfLayoutCode_ = 0xffffffffu;
  uint64_t stateVersion_ = 1;
  friend class StateBlock;
};

class StateBlock final : public RefObject<IDirect3DStateBlock9> {
 public:
  explicit StateBlock(DeviceBase* dev) : dev_(dev) {}
  ~StateBlock() override;
  HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
  HRESULT Capture() override;
  HRESULT Apply() override;
  StateMask mask;
  FullState values;
  std::map<DWORD, LightSlot> lights;
  void HoldRefs();

 private:
  DeviceBase* dev_;
};

// The recorder's device, for D3D9_Recording.
D3D9Recording* RecordingOf(IDirect3DDevice9* dev);
// The OpenGL back end's object.
IDirect3D9* CreateGLDirect3D();
IDirect3D9* CreateRecordDirect3D();
// Defaults of the render, stage and sampler states (for the tests of the recorder too).
void DefaultState(D3D9State& s, bool autoDepth);

}  // namespace d3d9
