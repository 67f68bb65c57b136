// The OpenGL device's own declarations, shared by its three files:
//  - d3d9_gl_device.cpp: the device (creation, resources, state to GL,
//    programs, batches, draws, clears and copies, Reset);
//  - d3d9_gl_swapchain.cpp: the swap chain the device holds (back buffers,
//    drawing in the window, multisampling, Present, read-backs);
//  - d3d9_gl_direct3d.cpp: the Direct3D object (adapters, modes, caps) that
//    creates the device.
// Only these files include it: the library reaches the device through
// d3d9.h, and what both devices share is in d3d9_internal.h.
#pragma once

#include <SDL.h>
#include <epoxy/gl.h>

#include <tuple>
#include <unordered_map>

#include "d3d9/d3d9_ffp.h"
#include "d3d9/d3d9_internal.h"

namespace d3d9 {

// ---------------------------------------------------------------- helpers
struct GLFormat {
  GLenum internal = 0, format = 0, type = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};
// The OpenGL storage of a Direct3D format (internal 0: none).
GLFormat GLFormatOf(D3DFORMAT f);

inline bool FormatHasAlpha(D3DFORMAT f) { return Format(f).a > 0; }

inline void ColorToFloats(D3DCOLOR c, float out[4]) {
  out[0] = float((c >> 16) & 0xff) / 255.0f;
  out[1] = float((c >> 8) & 0xff) / 255.0f;
  out[2] = float(c & 0xff) / 255.0f;
  out[3] = float((c >> 24) & 0xff) / 255.0f;
}

// What a framebuffer holds at one attachment point.
struct Attachment {
  GLenum kind = 0;     // GL_TEXTURE_2D, cube face target, or GL_RENDERBUFFER
  GLuint name = 0;
  GLint level = 0;
  bool operator<(const Attachment& o) const {
    return std::tie(kind, name, level) < std::tie(o.kind, o.name, o.level);
  }
  bool operator==(const Attachment& o) const { return kind == o.kind && name == o.name && level == o.level; }
};

// A fixed-function program and where its uniforms are.
struct Program {
  GLuint id = 0;
  GLint uWorldView, uNormalMat, uProj, uTexMat, uVp, uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive, uMatPower,
      uGlobalAmbient, uLightDiffuse, uLightSpecular, uLightAmbient, uLightPos, uLightDir, uLightAtt, uLightSpot,
      uFogParams, uFogColor, uPointSize, uClipPlane, uWorld0, uTFactor, uConstant, uAlphaRef, uTexelBias;
  uint64_t seen[8] = {};   // versions of the uniform groups last uploaded
};

enum UniformGroup { UTransform, ULights, UMaterial, URender, UViewport, UTss, UClip, UTexel, UCount };

// ---------------------------------------------------------------- the swap chain
// The device's one swap chain: the window, the OpenGL storage of the back
// buffer, where this frame is drawn, and what Present last showed. Its size,
// format and multisampling are the device's present parameters, and the back
// buffer and automatic depth surfaces are DeviceBase's: the recorder has them
// too. Only the device's own code touches it (d3d9_gl_swapchain.cpp mostly;
// draws and clears read where the frame goes).
struct GLSwapChain {
  SDL_Window* window = nullptr;
  bool ownWindow = false;        // made by the device (no window given)
  // The window's framebuffer as the back buffer (see d3d9_gl_swapchain.cpp).
  struct { GLint red = 0, green = 0, blue = 0, alpha = -1, depth = 0, stencil = 0; } windowBits;
  bool inWindow = false;         // this frame's back buffer is the window's framebuffer
  bool windowTouched = false;    // and something was cleared or drawn in it
  int outOfWindowFrames = 0;     // frames left to draw in our own framebuffers
  bool windowDrawingOff = false;
  // A whole clear of the window's depth and stencil, held back until a draw
  // uses them: a frame that never tests depth (most 2D frames) skips it.
  struct { bool on = false; float z = 1.0f; GLint stencil = 0; } depthClear;

  // The back buffer as objects of our own: two textures drawn into in turn,
  // a multisampled colour renderbuffer, and the automatic depth surface's.
  GLuint bbTex[2] = {}, msaaColor = 0, depthRb = 0;
  GLFormat bbFormat{};
  int bbIndex = 0;
  // Multisampled, the back buffer's renderbuffers are made when a frame
  // first draws: until then a whole clear is only remembered, and a frame of
  // nothing else is presented by clearing the window. A program that turns
  // anti-aliasing off before it draws never makes them.
  GLsizei msaaSamples = 0;
  struct { bool on = false; DWORD flags = 0; D3DCOLOR color = 0; float z = 1.0f; DWORD stencil = 0; } backClear;

  // What Present showed, for the read-backs.
  int presentedIndex = -1;       // bbTex holding it (-1: none kept)
  UINT presentedW = 0, presentedH = 0;
  bool drawnSincePresent = true;   // into the back buffer
  bool keepPresented = false;      // copy frames drawn in the window for ReadPresented
  // Test support: what the last Present put in the window's drawable.
  bool keepWindowPixels = false;
  std::vector<uint32_t> windowPixels;
  int windowW = 0, windowH = 0;
};

// ================================================================ the device
class GLDevice final : public DeviceBase {
 public:
  GLDevice(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& pp)
      : DeviceBase(d3d, adapter, type, focus, flags, pp) {}

  HRESULT Init(HWND deviceWindow);
  bool KeepsCpuCopy(DWORD usage, D3DPOOL) const override {
    return !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
  }

  // ---- backend hooks
  void BeforeStateChange() override {
    if (batch_.open) Flush();
  }
  void OnTargetsChanged() override {
    if (batch_.open) Flush();
  }
  void OnTextureWrite(TexStorage*) override {
    if (batch_.open && std::this_thread::get_id() == glThread_) Flush();
  }
  void OnResourceDestroyed(ResourceBase* r) override;

  // ---- IDirect3DDevice9 (back-end parts)
  HRESULT TestCooperativeLevel() override { return resetPending_ ? D3DERR_DEVICENOTRESET : D3D_OK; }
  HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override;
  HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override;
  HRESULT EndScene() override {
    if (batch_.open) Flush();
    return DeviceBase::EndScene();
  }
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* src, IDirect3DSurface9* dst) override;
  HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                      D3DTEXTUREFILTERTYPE filter) override;
  HRESULT ColorFill(IDirect3DSurface9* surf, const RECT* rect, D3DCOLOR color) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices, UINT startIndex,
                               UINT count) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                 const void* indexData, D3DFORMAT indexFormat, const void* data, UINT stride) override;

  // ---- our own entry points
  HRESULT ReadPresented(std::vector<uint32_t>& out, UINT& w, UINT& h);
  void AllowWindowDrawing(bool allow) {
    swap_.windowDrawingOff = !allow;
    swap_.outOfWindowFrames = 0;
    if (!allow && MakeCurrent()) LeaveWindow();
  }
  bool DrawsInWindow() const { return swap_.inWindow; }
  GLSwapChain& swapChain() { return swap_; }
  HRESULT ReadSurface(Surface* s, std::vector<uint32_t>& out, UINT& w, UINT& h);
  void Flush();
  void InvalidateGL() {
    glCache_ = GLCache{};
    currentProgram_ = nullptr;
    boundFbo_ = ~0u;
    dirty = DirtyAll;
  }
  bool MakeCurrent() {
    if (SDL_GL_GetCurrentContext() != ctx_) return SDL_GL_MakeCurrent(swap_.window, ctx_) == 0;
    return true;
  }
  SDL_Window* window() const { return swap_.window; }
  void SetUserProgram(uint32_t program, void (*beforeDraw)(void*), void* context) override {
    if (program == userProgram_ && beforeDraw == beforeDraw_ && context == beforeDrawContext_) return;
    if (batch_.open) Flush();
    userProgram_ = program;
    beforeDraw_ = beforeDraw;
    beforeDrawContext_ = context;
    st_.s.userProgram = program;
    programDirty_ = true;
    glCache_.program = ~0u;
  }
  uint64_t drawCount() const { return drawCount_; }

 private:
  struct Batch {
    bool open = false;
    uint64_t version = 0;
    UINT stride = 0;
    GLenum mode = 0;
    VertexLayout layout;
    std::vector<uint8_t> vertices;
    std::vector<uint32_t> indices;
    uint32_t count = 0;   // vertices
    // Whether every triangle so far maps at most one texel of stage 0's
    // texture to a pixel: the sampler then never minifies, and sampling
    // level 0 alone gives the very same pixels as the mip filter.
    bool level0 = false;
    float texW = 0, texH = 0;
    WORD uvOffset = 0;
  };
  struct GLCache {
    int blend = -1, depthTest = -1, depthMask = -1, stencil = -1, cull = -1, scissor = -1, multisample = -1;
    int polygonOffset = -1;
    GLuint program = ~0u;
  };
  struct PendingDelete {
    ResourceBase::GLKind kind;
    GLuint a, b;
  };

  void DestroyDevice() override;
  void OrphanAllWithoutGL() {
    SDL_GLContext keep = ctx_;
    ctx_ = nullptr;   // OnResourceDestroyed then frees nothing
    OrphanAll();
    ctx_ = keep;
  }
  // ---- the swap chain (d3d9_gl_swapchain.cpp)
  bool OpenWindow(HWND deviceWindow);
  void ReadWindowBits();
  bool CreateBackBuffer();
  bool AllocBackBuffer();
  void FreeBackBuffer();
  void EnsureFrameStorage();
  bool WindowFits() const;
  void LeaveWindow();
  void ApplyDepthClear();
  void WriteWholeBuffers();
  void EnsureMultisample();
  void ReadAttachment(const Attachment& a, UINT w, UINT h, std::vector<uint32_t>& out);
  // ---- the device (d3d9_gl_device.cpp)
  void SetClipOrigin(bool upper);
  void ProcessPendingDeletes();
  void DeleteGL(ResourceBase::GLKind kind, GLuint a, GLuint b);
  Attachment AttachmentOf(Surface* s);
  GLuint Framebuffer(const Attachment& color, const Attachment& depth);
  void BindTarget();
  void EnsureTexture(TexStorage* t);
  void EnsureBuffer(ResourceBase* r, std::vector<uint8_t>& data, GLenum target);
  void EnsureSurfaceStorage(Surface* s);
  bool Prepare(const VertexLayout& layout, bool level0 = false);
  bool Level0Eligible(const VertexLayout& layout);
  void CheckLevel0(D3DPRIMITIVETYPE type, UINT count, const uint8_t* v, UINT stride);
  void ApplyRaster();
  void UploadUniforms(Program& p);
  Program* ProgramFor(const FFPKey& k);
  void ApplySampler(TexStorage* t, UINT stage, bool level0 = false);
  void SetupAttributes(const VertexLayout& layout, const GLuint* buffers, const size_t* baseOffsets,
                       const UINT* strides);
  bool Drawable(D3DPRIMITIVETYPE type, UINT count) const {
    return inScene_ && !resetPending_ && type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN && count > 0;
  }
  static GLenum Mode(D3DPRIMITIVETYPE t) {
    switch (t) {
      case D3DPT_POINTLIST: return GL_POINTS;
      case D3DPT_LINELIST: return GL_LINES;
      case D3DPT_LINESTRIP: return GL_LINE_STRIP;
      case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
      case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
      default: return GL_TRIANGLE_FAN;
    }
  }

  GLSwapChain swap_;
  bool videoInited_ = false;
  SDL_GLContext ctx_ = nullptr;
  bool clipControl_ = false;
  std::thread::id glThread_;
  GLuint vao_ = 0, streamVbo_ = 0, streamIbo_ = 0;
  // OpenGL state as last set, so that only changes are sent.
  bool clipUpper_ = false;       // the clip origin is GL_UPPER_LEFT (drawing in the window)
  bool viewportFlipped_ = false;
  D3DVIEWPORT9 glViewport_{};
  std::map<std::pair<Attachment, Attachment>, GLuint> fbos_;
  GLuint boundFbo_ = ~0u;
  std::unordered_map<FFPKey, Program, FFPKeyHash> programs_;
  Program* currentProgram_ = nullptr;
  bool programDirty_ = true;
  GLuint userProgram_ = 0;
  void (*beforeDraw_)(void*) = nullptr;
  void* beforeDrawContext_ = nullptr;
  uint64_t versions_[UCount] = {1, 1, 1, 1, 1, 1, 1, 1};
  GLCache glCache_;
  Batch batch_;
  uint64_t drawCount_ = 0;
  std::mutex pendingLock_;
  std::vector<PendingDelete> pending_;
};

// The OpenGL device behind an interface (null for the recorder's and foreign ones).
inline GLDevice* GLOf(IDirect3DDevice9* dev) { return dev ? dynamic_cast<GLDevice*>(dev) : nullptr; }

}  // namespace d3d9
