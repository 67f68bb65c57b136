// The Direct3D 9 device on OpenGL 3.3 core.
//
// Render targets are our own framebuffer objects, drawn top row first
// (Direct3D's y-down order, so texture rows, render targets and read-backs
// need no flips).
//
// The back buffer is, whenever it can be, the window's own framebuffer: the
// frame is drawn straight into it with the clip origin at the upper left (and
// the viewport and scissor rectangles turned over), and Present only swaps.
// That needs the window to match the back buffer in size and format, no
// multisampling, and the automatic depth surface to be the window's.
// Otherwise, or once a frame needs the back buffer as an object of its own
// (a copy from or to it, a read-back, another depth surface, an effect's
// program that reads gl_FragCoord), the frame is drawn into two textures used
// in turn, as is everything for a while after that: Present then copies the
// finished frame to the window, flipped, and swaps, and the frame just
// presented stays intact for D3D9_ReadPresentedFrame while the next one draws
// into the other texture. A frame drawn in the window is copied into that
// texture at Present only when presented frames are to be kept
// (D3D9_KeepPresentedFrames). With multisampling the frame is drawn into a
// multisampled renderbuffer and resolved into the texture at Present.
//
// Consecutive DrawPrimitiveUP calls with unchanged state are gathered into
// one vertex and index array and drawn together when anything changes (a
// state whose value really changes, a target, a texture write, Present).
#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "d3d9/d3d9_ffp.h"
#include "d3d9/d3d9_internal.h"

namespace d3d9 {
namespace {

// One Direct3D format as OpenGL stores and uploads it: the internal format, the client-side format
// and type that texture uploads use, and a swizzle for channels OpenGL lacks. An internal format
// of 0 means the format has no mapping, which the callers treat as unsupported.
struct GLFormat {
  GLenum internal = 0, format = 0, type = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};

// Unlisted formats fall through to the default and come back with internal 0, which is how
// CreateDevice, CheckDeviceFormat, AllocBackBuffer and EnsureSurfaceStorage tell an unsupported
// format apart. The packed `_REV` types with GL_BGRA read each 32-bit or 16-bit word from its low
// bits upward, so a Direct3D pixel stored as a little-endian DWORD uploads without any byte
// shuffling.
GLFormat GLFormatOf(D3DFORMAT f) {
  GLFormat g;
  switch (f) {
    case D3DFMT_A8R8G8B8: g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV}; break;
    // The X byte holds nothing defined, so the texture's alpha is swizzled to a constant 1 rather
    // than read from storage.
    case D3DFMT_X8R8G8B8:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_A8B8G8R8: g = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}; break;
    case D3DFMT_X8B8G8R8: g = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}; g.swizzle[3] = GL_ONE; break;
    case D3DFMT_R5G6B5: g = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5}; break;
    case D3DFMT_X1R5G5B5:
      g = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_A1R5G5B5: g = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV}; break;
    case D3DFMT_A4R4G4B4: g = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV}; break;
    case D3DFMT_X4R4G4B4: g = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV}; g.swizzle[3] = GL_ONE; break;
    case D3DFMT_A2R10G10B10: g = {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV}; break;
    case D3DFMT_A2B10G10R10: g = {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV}; break;
    // An alpha-only format is kept in the red channel; the swizzle sends it to alpha and makes the
    // colour read as black.
    case D3DFMT_A8:
      g = {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
      g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_ZERO;
      g.swizzle[3] = GL_RED;
      break;
    // Luminance is replicated into red, green and blue, with opaque alpha.
    case D3DFMT_L8:
      g = {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
      g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_RED;
      g.swizzle[3] = GL_ONE;
      break;
    // Luminance comes from red and alpha from green, in the order the two bytes sit in memory.
    case D3DFMT_A8L8:
      g = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
      g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_RED;
      g.swizzle[3] = GL_GREEN;
      break;
    // The channels a float format lacks read as 1, as Direct3D's sampler returns them.
    case D3DFMT_R16F: g = {GL_R16F, GL_RED, GL_HALF_FLOAT}; g.swizzle[1] = g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_R32F: g = {GL_R32F, GL_RED, GL_FLOAT}; g.swizzle[1] = g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_G16R16F: g = {GL_RG16F, GL_RG, GL_HALF_FLOAT}; g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_G32R32F: g = {GL_RG32F, GL_RG, GL_FLOAT}; g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_A16B16G16R16F: g = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}; break;
    case D3DFMT_A32B32G32R32F: g = {GL_RGBA32F, GL_RGBA, GL_FLOAT}; break;
    // Lockable variants share the plain format's storage, because locking is handled on the CPU
    // side.
    case D3DFMT_D16: case D3DFMT_D16_LOCKABLE: g = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}; break;
    case D3DFMT_D24X8: g = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT}; break;
    case D3DFMT_D32: case D3DFMT_D32F_LOCKABLE: g = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT}; break;
    // Every format with stencil bits is widened to 24-bit depth with 8-bit stencil. D15S1 and
    // D24X4S4 therefore get 8 stencil bits here.
    case D3DFMT_D15S1: case D3DFMT_D24S8: case D3DFMT_D24X4S4: case D3DFMT_D24FS8:
      g = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
      break;
    default: break;
  }
  return g;
}

// Reads the alpha bit count from the shared format table, so an X8 or X1 format counts as having
// no alpha.
bool FormatHasAlpha(D3DFORMAT f) { return Format(f).a > 0; }

// Every value not listed, D3DCMP_ALWAYS included, becomes GL_ALWAYS.
GLenum GLCompare(DWORD f) {
  switch (f) {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
  }
}
// Direct3D's saturating INCRSAT and DECRSAT are OpenGL's clamping GL_INCR and GL_DECR. Direct3D's
// plain INCR and DECR wrap around, which OpenGL calls the _WRAP forms. Unknown values keep the
// stencil value.
GLenum GLStencilOp(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}
// The BOTHSRCALPHA and BOTHINVSRCALPHA modes set both factors at once, so ApplyRaster handles them
// before calling this. Anything unknown becomes GL_ONE.
GLenum GLBlend(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}
// Unknown operations, D3DBLENDOP_ADD included, become addition.
GLenum GLBlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}
// MIRRORONCE also maps to GL_MIRRORED_REPEAT. WRAP and unknown values repeat.
GLenum GLAddress(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
  }
}

// A D3DCOLOR packs 0xAARRGGBB. For example, 0x80FF0000 gives r=1, g=0, b=0 and a=128/255≈0.502.
// The output is in RGBA order, as glClearColor and the uniform uploads expect.
void ColorToFloats(D3DCOLOR c, float out[4]) {
  out[0] = float((c >> 16) & 0xff) / 255.0f;
  out[1] = float((c >> 8) & 0xff) / 255.0f;
  out[2] = float(c & 0xff) / 255.0f;
  out[3] = float((c >> 24) & 0xff) / 255.0f;
}
// Float render and sampler states are stored as the bit pattern of the float inside a DWORD.
// memcpy reinterprets those bits without breaking strict aliasing.
float DW2F(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// The product a·b for Direct3D's row-vector matrices, so Mul(world, view) applies world first. The
// result goes through a temporary, so r may be the same object as a or b.
void Mul(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX& r) {
  D3DMATRIX t;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      t.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  r = t;
}

// The matrix that takes normals (row vectors) with a: inverse transpose of
// its upper 3x3, laid out as GLSL reads a row-major 3x3.
void NormalMatrix(const D3DMATRIX& m, float out[9]) {
  double a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  double D = -(b * i - c * h), E = a * i - c * g, F = -(a * h - b * g);
  double G = b * f - c * e, H = -(a * f - c * d), I = a * e - b * d;
  double det = a * A + b * B + c * C;
  // A singular or nearly singular matrix, such as one with a zero scale, divides the cofactors by
  // 1 rather than by a value close to zero, which keeps infinities and NaNs out of the shader.
  if (std::fabs(det) < 1e-30) det = 1.0;
  // inverse = adj / det, adj = cofactor^T; (inverse)^T = cofactor / det.
  double n[9] = {A / det, B / det, C / det, D / det, E / det, F / det, G / det, H / det, I / det};
  for (int k = 0; k < 9; k++) out[k] = float(n[k]);
}

// One image that can be attached to a framebuffer. A zero name means nothing is attached. The
// ordering lets a colour and depth pair act as the key of the fbos_ map.
struct Attachment {
  GLenum kind = 0;     // GL_TEXTURE_2D, cube face target, or GL_RENDERBUFFER
  GLuint name = 0;
  GLint level = 0;
  bool operator<(const Attachment& o) const {
    return std::tie(kind, name, level) < std::tie(o.kind, o.name, o.level);
  }
  bool operator==(const Attachment& o) const { return kind == o.kind && name == o.name && level == o.level; }
};

// A linked fixed-function program with its uniform locations. A location of -1 means the generated
// source has no such uniform, and UploadUniforms skips it.
struct Program {
  GLuint id = 0;
  GLint uWorldView, uNormalMat, uProj, uTexMat, uVp, uMatDiffuse, uMatAmbient, uMatSpecular, uMatEmissive, uMatPower,
      uGlobalAmbient, uLightDiffuse, uLightSpecular, uLightAmbient, uLightPos, uLightDir, uLightAtt, uLightSpot,
      uFogParams, uFogColor, uPointSize, uClipPlane, uWorld0, uTFactor, uConstant, uAlphaRef, uTexelBias;
  // These start at 0 while versions_ starts at 1, so a freshly linked program uploads every group
  // the first time it is used.
  uint64_t seen[8] = {};   // versions of the uniform groups last uploaded
};

// Indexes both versions_ and Program::seen. UCount is 8, the size of both arrays.
enum UniformGroup { UTransform, ULights, UMaterial, URender, UViewport, UTss, UClip, UTexel, UCount };

}  // namespace

// ================================================================ the device
class GLDevice final : public DeviceBase {
 public:
  GLDevice(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& pp)
      : DeviceBase(d3d, adapter, type, focus, flags, pp) {}

  HRESULT Init(HWND deviceWindow);
  // Render targets and depth surfaces live only in OpenGL. Every other resource keeps a CPU copy,
  // and the device uploads that copy when its gpuDirty flag is set.
  bool KeepsCpuCopy(DWORD usage, D3DPOOL) const override {
    return !(usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
  }

  // ---- backend hooks
  void BeforeStateChange() override {
    if (batch_.open) Flush();
  }
  // The batch belongs to the old target, so it is drawn there before the switch.
  void OnTargetsChanged() override {
    if (batch_.open) Flush();
  }
  // Flushing makes OpenGL calls, which can only be made on the context's thread. A write from any
  // other thread leaves the batch open.
  void OnTextureWrite(TexStorage*) override {
    if (batch_.open && std::this_thread::get_id() == glThread_) Flush();
  }
  void OnResourceDestroyed(ResourceBase* r) override;

  // ---- IDirect3DDevice9 (back-end parts)
  HRESULT TestCooperativeLevel() override { return resetPending_ ? D3DERR_DEVICENOTRESET : D3D_OK; }
  HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override;
  HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override;
  // Everything gathered during the scene is drawn before the scene ends.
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
  // Read by Present: when set, a frame drawn in the window is also copied into a back-buffer
  // texture so ReadPresented can return it.
  bool keepPresented = false;   // copy frames drawn in the window for ReadPresented
  // Turning window drawing off moves the current frame out of the window at once, copying what has
  // been drawn so far. Either way the stay-out counter is zeroed, so the next Present's WindowFits
  // decides again from the conditions alone.
  void AllowWindowDrawing(bool allow) {
    windowDrawingOff_ = !allow;
    outOfWindowFrames_ = 0;
    if (!allow && MakeCurrent()) LeaveWindow();
  }
  bool DrawsInWindow() const { return inWindow_; }
  // Test support: what the last Present put in the window's drawable.
  bool keepWindowPixels = false;
  std::vector<uint32_t> windowPixels;
  int windowW = 0, windowH = 0;
  HRESULT ReadSurface(Surface* s, std::vector<uint32_t>& out, UINT& w, UINT& h);
  void Flush();
  // Used after outside code has changed OpenGL state behind the device. It forgets the cached
  // enables, program and framebuffer binding, and marks every state dirty, so the next Prepare
  // issues all of them again.
  void InvalidateGL() {
    glCache_ = GLCache{};
    currentProgram_ = nullptr;
    boundFbo_ = ~0u;
    dirty = DirtyAll;
  }
  // Switches contexts only when another one is current, so the common case costs one query.
  bool MakeCurrent() {
    if (SDL_GL_GetCurrentContext() != ctx_) return SDL_GL_MakeCurrent(window_, ctx_) == 0;
    return true;
  }
  SDL_Window* window() const { return window_; }
  // Setting the same program, callback and context again does nothing, so the batch survives.
  // Otherwise the batch is drawn with the old program first, and the cached program is forgotten
  // so the next Prepare issues glUseProgram.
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
  // The open DrawPrimitiveUP batch. `version` is the device's stateVersion_ when the batch opened,
  // and a mismatch closes the batch. `mode` is always GL_POINTS, GL_LINES or GL_TRIANGLES, because
  // strips and fans are expanded into index lists.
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
    // The size of stage 0's texture and the byte offset of its coordinates in a vertex.
    // Level0Eligible sets these and CheckLevel0 reads them.
    float texW = 0, texH = 0;
    WORD uvOffset = 0;
  };
  // The last enable state sent for each switch, where -1 means unknown. Comparing against it skips
  // glEnable and glDisable calls that would change nothing.
  struct GLCache {
    int blend = -1, depthTest = -1, depthMask = -1, stencil = -1, cull = -1, scissor = -1, multisample = -1;
    int polygonOffset = -1;
    GLuint program = ~0u;
  };
  // Names released on another thread. They wait here until the OpenGL thread deletes them in
  // Prepare, Clear or DestroyDevice.
  struct PendingDelete {
    ResourceBase::GLKind kind;
    GLuint a, b;
  };

  void DestroyDevice() override;
  // With ctx_ null, OnResourceDestroyed returns before touching OpenGL, so orphaning needs no
  // context.
  void OrphanAllWithoutGL() {
    SDL_GLContext keep = ctx_;
    ctx_ = nullptr;   // OnResourceDestroyed then frees nothing
    OrphanAll();
    ctx_ = keep;
  }
  bool AllocBackBuffer();
  void FreeBackBuffer();
  void EnsureFrameStorage();
  bool WindowFits() const;
  void LeaveWindow();
  void SetClipOrigin(bool upper);
  void ApplyDepthClear();
  void WriteWholeBuffers();
  void EnsureMultisample();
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
  // Drawing is only accepted between BeginScene and EndScene, with no reset pending, a known
  // primitive type and at least one primitive.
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
  void ReadAttachment(const Attachment& a, UINT w, UINT h, std::vector<uint32_t>& out);

  // The window being drawn to; ownWindow_ says whether DestroyDevice must destroy it.
  SDL_Window* window_ = nullptr;
  bool ownWindow_ = false;
  bool videoInited_ = false;
  SDL_GLContext ctx_ = nullptr;
  bool clipControl_ = false;
  // The thread that created the context. OnResourceDestroyed and OnTextureWrite compare against it
  // before making OpenGL calls.
  std::thread::id glThread_;
  // One vertex array object stays bound for the device's life. The two stream buffers receive the
  // vertex and index data of user-pointer draws.
  GLuint vao_ = 0, streamVbo_ = 0, streamIbo_ = 0;
  // The back-buffer textures used in turn (the second is 0 when multisampling), the multisampled
  // colour renderbuffer, and the automatic depth surface's renderbuffer. All are made lazily.
  GLuint bbTex_[2] = {}, msaaColor_ = 0, depthRb_ = 0;
  GLFormat bbFormat_{};
  // Multisampled, the back buffer's renderbuffers are made when a frame
  // first draws: until then a whole clear is only remembered, and a frame of
  // nothing else is presented by clearing the window. A program that turns
  // anti-aliasing off before it draws never makes them.
  GLsizei msaaSamples_ = 0;
  // A whole clear of the multisampled back buffer, recorded while its storage does not exist yet.
  // EnsureMultisample replays it, and Present uses its colour if nothing else happened.
  struct { bool on = false; DWORD flags = 0; D3DCOLOR color = 0; float z = 1.0f; DWORD stencil = 0; } backClear_;
  // Which of bbTex_ the current frame draws into. Present toggles it so the frame just presented
  // is left alone.
  int bbIndex_ = 0;
  // The window's framebuffer as the back buffer (see the top of this file).
  struct { GLint red = 0, green = 0, blue = 0, alpha = -1, depth = 0, stencil = 0; } windowBits_;
  bool inWindow_ = false;        // this frame's back buffer is the window's framebuffer
  bool windowTouched_ = false;   // and something was cleared or drawn in it
  bool clipUpper_ = false;       // the clip origin is GL_UPPER_LEFT
  bool viewportFlipped_ = false;
  int outOfWindowFrames_ = 0;    // frames left to draw in our own framebuffers
  bool windowDrawingOff_ = false;
  // A whole clear of the window's depth and stencil, held back until a draw
  // uses them: a frame that never tests depth (most 2D frames) skips it.
  struct { bool on = false; float z = 1.0f; GLint stencil = 0; } depthClear_;
  // The bbTex_ index holding the last presented frame, or -1 when no frame was kept.
  int presentedIndex_ = -1;
  UINT presentedW_ = 0, presentedH_ = 0;
  // Framebuffers cached by their colour and depth attachments. DeleteGL and FreeBackBuffer remove
  // entries when an attached object goes.
  std::map<std::pair<Attachment, Attachment>, GLuint> fbos_;
  // The framebuffer believed bound: 0 is the window, ~0u is unknown and makes Prepare rebind.
  GLuint boundFbo_ = ~0u;
  std::unordered_map<FFPKey, Program, FFPKeyHash> programs_;
  Program* currentProgram_ = nullptr;
  bool programDirty_ = true;
  GLuint userProgram_ = 0;
  void (*beforeDraw_)(void*) = nullptr;
  void* beforeDrawContext_ = nullptr;
  // Bumped by Prepare for each dirty uniform group. Each program compares its seen[] against
  // these, so every cached program notices a change, not just the current one.
  uint64_t versions_[UCount] = {1, 1, 1, 1, 1, 1, 1, 1};
  GLCache glCache_;
  Batch batch_;
  uint64_t drawCount_ = 0;
  // Starts true so that a read-back before the first Present reads the live back buffer.
  bool drawnSincePresent_ = true;   // into the back buffer
  std::mutex pendingLock_;
  std::vector<PendingDelete> pending_;
  // The viewport last sent to OpenGL, compared byte for byte to skip glViewport when nothing
  // changed.
  D3DVIEWPORT9 glViewport_{};
};

// ---------------------------------------------------------------- creation
HRESULT GLDevice::Init(HWND deviceWindow) {
  // Recorded first, because the destruction hooks compare against it even if Init fails later.
  glThread_ = std::this_thread::get_id();
  // The video subsystem is started only when nobody has started it yet, and only then is it shut
  // down in DestroyDevice.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return D3DERR_NOTAVAILABLE;
    videoInited_ = true;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // The window's framebuffer can then be the back buffer (see the top of
  // this file): the same as Window_Create asks for.
  Window_GLAttributes();
  window_ = deviceWindow ? Window_SDL(deviceWindow) : nullptr;
  if (!window_) {
    // No window given: a hidden one of our own (tests, tools).
    window_ = SDL_CreateWindow("kx-d3d9", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               int(std::max(1u, pp_.BackBufferWidth)), int(std::max(1u, pp_.BackBufferHeight)),
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) return D3DERR_NOTAVAILABLE;
    ownWindow_ = true;
  }
  ctx_ = SDL_GL_CreateContext(window_);
  if (!ctx_) {
    std::fprintf(stderr, "d3d9: no OpenGL 3.3 core context: %s\n", SDL_GetError());
    return D3DERR_NOTAVAILABLE;
  }
  // The requested attributes ask for 3.3 core, but the context may be older, so the version
  // actually obtained is checked.
  SDL_GL_MakeCurrent(window_, ctx_);
  if (epoxy_gl_version() < 33) return D3DERR_NOTAVAILABLE;
  clipControl_ = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
  // A lower-left origin with a 0-to-1 depth range matches Direct3D's depth range. Whether clip
  // control is available is also passed to the vertex shader generator, and the window path
  // requires it.
  if (clipControl_) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Asks the window's default framebuffer how many bits each buffer has. An error gives -1, which
  // WindowFits never accepts.
  auto bits = [](GLenum attachment, GLenum what) {
    GLint v = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, what, &v);
    return glGetError() == GL_NO_ERROR ? v : -1;
  };
  windowBits_.red = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE);
  windowBits_.green = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE);
  windowBits_.blue = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE);
  windowBits_.alpha = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE);
  windowBits_.depth = bits(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE);
  windowBits_.stencil = bits(GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE);
  // Direct3D's flat shading takes the first vertex of each primitive. The strip and fan expansion
  // in DrawPrimitiveUP keeps that vertex first for this reason.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Lets the vertex shader set gl_PointSize.
  glEnable(GL_PROGRAM_POINT_SIZE);
  // Alignment 1 lets rows of any width move without padding. For example, a 3-pixel-wide L8 level
  // is 3 bytes a row.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &streamVbo_);
  glGenBuffers(1, &streamIbo_);
  // With rows stored top first (and the upper-left clip origin in the window), a triangle that is
  // clockwise on Direct3D's screen ends up front-facing in OpenGL. ApplyRaster relies on this.
  glFrontFace(GL_CCW);

  if (pp_.BackBufferFormat == D3DFMT_UNKNOWN) pp_.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (pp_.BackBufferCount == 0) pp_.BackBufferCount = 1;
  // The surface objects only hold the description at this point. Their OpenGL storage is made by
  // AllocBackBuffer, EnsureFrameStorage and EnsureMultisample.
  backBuffer_ = new Surface(this, Surface::BackBuffer, pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.BackBufferFormat,
                            D3DPOOL_DEFAULT, pp_.MultiSampleType, false);
  if (pp_.EnableAutoDepthStencil)
    autoDepth_ = new Surface(this, Surface::AutoDepth, pp_.BackBufferWidth, pp_.BackBufferHeight,
                             pp_.AutoDepthStencilFormat, D3DPOOL_DEFAULT, pp_.MultiSampleType, false);
  if (!AllocBackBuffer()) return D3DERR_OUTOFVIDEOMEMORY;
  ResetStates();
  // Any presentation interval other than IMMEDIATE waits for vertical sync.
  SDL_GL_SetSwapInterval(pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  return D3D_OK;
}

// Sets up the back buffer's format, sample count and starting mode for a new swap chain. No
// textures or renderbuffers are made here; the window is cleared when it is to be drawn in.
bool GLDevice::AllocBackBuffer() {
  GLFormat f = GLFormatOf(pp_.BackBufferFormat);
  if (!f.internal) f = GLFormatOf(D3DFMT_X8R8G8B8);
  // A back buffer without alpha has none in OpenGL either: destination
  // alpha then reads 1 and every draw can write all channels (a partial
  // write mask is a slow path on some rasterizers).
  if (f.internal == GL_RGBA8 && !FormatHasAlpha(pp_.BackBufferFormat)) f.internal = GL_RGB8;
  bbFormat_ = f;
  // A multisample type's value is its sample count, and NONE and NONMASKABLE (below 2) mean no
  // multisampling. For example, a request for 8 samples on a driver whose maximum is 4 gets 4.
  const GLsizei samples = pp_.MultiSampleType >= D3DMULTISAMPLE_2_SAMPLES ? GLsizei(pp_.MultiSampleType) : 0;
  GLint maxSamples = 4;
  if (samples) glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  msaaSamples_ = samples ? std::min<GLsizei>(samples, maxSamples) : 0;
  backClear_.on = false;
  bbIndex_ = 0;
  presentedIndex_ = -1;
  outOfWindowFrames_ = 0;
  depthClear_.on = false;
  inWindow_ = WindowFits();
  windowTouched_ = false;
  // Our own framebuffers are made when a frame first needs them.
  if (inWindow_) {
    // Black, as a fresh swap chain shows (the window may hold anything).
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    WriteWholeBuffers();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  boundFbo_ = ~0u;
  // Any OpenGL error raised along the way counts as failure. Init reports it as out of video
  // memory, and Reset then leaves a reset pending.
  return glGetError() == GL_NO_ERROR;
}

// Makes the multisampled colour renderbuffer, and a multisampled depth renderbuffer of the same
// sample count, the first time a frame really needs them. It does nothing when multisampling is
// off or the storage already exists.
void GLDevice::EnsureMultisample() {
  if (!msaaSamples_ || msaaColor_) return;
  const GLsizei w = GLsizei(pp_.BackBufferWidth), h = GLsizei(pp_.BackBufferHeight);
  glGenRenderbuffers(1, &msaaColor_);
  glBindRenderbuffer(GL_RENDERBUFFER, msaaColor_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, msaaSamples_, bbFormat_.internal, w, h);
  if (autoDepth_) {
    glGenRenderbuffers(1, &depthRb_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, msaaSamples_, GLFormatOf(pp_.AutoDepthStencilFormat).internal, w,
                                     h);
    // The automatic depth surface's name points at the multisampled renderbuffer, so later
    // attachment lookups find it.
    autoDepth_->glName = depthRb_;
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // Replays the whole clear recorded by Clear, so the storage starts as if that clear had run on
  // it.
  if (backClear_.on) {
    // The clear the frame asked for before anything was drawn.
    backClear_.on = false;
    const Attachment depth = depthRb_ ? Attachment{GL_RENDERBUFFER, depthRb_, 0} : Attachment{};
    glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(Attachment{GL_RENDERBUFFER, msaaColor_, 0}, depth));
    WriteWholeBuffers();
    float c[4];
    ColorToFloats(backClear_.color, c);
    // A back buffer without alpha clears to opaque, whatever the colour's alpha byte is.
    if (!FormatHasAlpha(pp_.BackBufferFormat)) c[3] = 1.0f;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClearDepth(std::clamp(backClear_.z, 0.0f, 1.0f));
    glClearStencil(GLint(backClear_.stencil & 0xff));
    GLbitfield mask = 0;
    if (backClear_.flags & D3DCLEAR_TARGET) mask |= GL_COLOR_BUFFER_BIT;
    if (depthRb_ && (backClear_.flags & D3DCLEAR_ZBUFFER)) mask |= GL_DEPTH_BUFFER_BIT;
    if (depthRb_ && (backClear_.flags & D3DCLEAR_STENCIL)) mask |= GL_STENCIL_BUFFER_BIT;
    glClear(mask);
    // Creating the framebuffer and the whole-buffer writes changed the binding and the masks, so
    // the target and raster state are set again before the next draw.
    boundFbo_ = ~0u;
    dirty |= DirtyRender | DirtyScissor | DirtyTarget;
  }
}

// The back-buffer textures (and, without multisampling, the automatic depth
// surface's renderbuffer), for frames drawn outside the window.
void GLDevice::EnsureFrameStorage() {
  // The storage persists until FreeBackBuffer, so the textures are made at most once per swap
  // chain.
  const UINT w = pp_.BackBufferWidth, h = pp_.BackBufferHeight;
  if (!bbTex_[0]) {
    // Multisampled, the frame is drawn into its own renderbuffer and the
    // texture only takes each resolved frame: one is enough.
    glGenTextures(msaaSamples_ ? 1 : 2, bbTex_);
    // Skips the second name, which stays 0 when multisampling.
    for (GLuint t : bbTex_) {
      if (!t) continue;
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(bbFormat_.internal), GLsizei(w), GLsizei(h), 0, bbFormat_.format,
                   bbFormat_.type, nullptr);
      // With a single level the texture is complete, whatever its filter, when Present or a
      // read-back uses it.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Cleared to black, as a fresh swap chain shows.
    WriteWholeBuffers();
    glClearColor(0, 0, 0, 1);
    for (GLuint t : bbTex_) {
      if (!t) continue;
      // Each texture gets its own framebuffer, and making it binds it.
      glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(Attachment{GL_TEXTURE_2D, t, 0}, Attachment{}));
      glClear(GL_COLOR_BUFFER_BIT);
    }
    boundFbo_ = ~0u;
    dirty |= DirtyRender | DirtyTarget;
    // The back buffer's names follow the textures, so a lookup of backBuffer_ finds them.
    backBuffer_->glName = bbTex_[0];
    backBuffer_->glName2 = bbTex_[1];
  }
  // With multisampling the depth renderbuffer comes from EnsureMultisample instead, with the
  // matching sample count.
  if (autoDepth_ && !depthRb_ && !msaaSamples_) {
    // 24 bits of depth are stored as the window stores them, with stencil
    // bits beside them that nothing uses when the format has none: a frame
    // that leaves the window can then copy its depth over.
    GLenum internal = GLFormatOf(pp_.AutoDepthStencilFormat).internal;
    if (internal == GL_DEPTH_COMPONENT24) internal = GL_DEPTH24_STENCIL8;
    glGenRenderbuffers(1, &depthRb_);
    glBindRenderbuffer(GL_RENDERBUFFER, depthRb_);
    glRenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(w), GLsizei(h));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    autoDepth_->glName = depthRb_;
  }
}

// Whether the next frame can be drawn in the window's own framebuffer.
bool GLDevice::WindowFits() const {
  // The window is refused when there is no clip control (no upper-left origin), when
  // multisampling, when drawing in it has been turned off, or during the stay-out frames after
  // LeaveWindow.
  if (!clipControl_ || msaaSamples_ || windowDrawingOff_ || outOfWindowFrames_ > 0) return false;
  // The same pixels as our own framebuffer would hold: 8 bits a channel,
  // alpha exactly when the back buffer has it, and the depth surface's
  // 24 bits of depth (stencil is used only when the format has it).
  const bool alpha = pp_.BackBufferFormat == D3DFMT_A8R8G8B8;
  // Only the two 32-bit formats can match the window. For example, an R5G6B5 back buffer is always
  // drawn in our own textures.
  if (pp_.BackBufferFormat != D3DFMT_X8R8G8B8 && !alpha) return false;
  if (windowBits_.red != 8 || windowBits_.green != 8 || windowBits_.blue != 8 || windowBits_.alpha != (alpha ? 8 : 0))
    return false;
  const D3DFORMAT depth = autoDepth_ ? autoDepth_->format() : D3DFMT_UNKNOWN;
  // Without an automatic depth surface, depth is UNKNOWN and the window is refused.
  if ((depth != D3DFMT_D24S8 && depth != D3DFMT_D24X8) || windowBits_.depth != 24 || windowBits_.stencil != 8)
    return false;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  // Present never stretches in this mode, so the drawable must match the back buffer exactly. For
  // example, a 1280×720 back buffer in a 1280×800 drawable is drawn off-window.
  return UINT(dw) == pp_.BackBufferWidth && UINT(dh) == pp_.BackBufferHeight;
}

// The rest of this frame, and the frames after it for a while, are drawn in
// our own framebuffers: what the window holds so far is copied over.
void GLDevice::LeaveWindow() {
  if (!inWindow_) return;
  // The open batch was recorded for the window, so it is drawn there before its pixels are copied.
  if (batch_.open) Flush();
  inWindow_ = false;
  // A game that needs the back buffer once tends to need it every frame:
  // switching back and forth would cost a copy each way.
  constexpr int kStayOut = 60;
  // Present counts this down by one each frame, and WindowFits refuses the window until it reaches
  // 0.
  outOfWindowFrames_ = kStayOut;
  EnsureFrameStorage();
  // A held-back depth clear is applied to the window's depth first, so the copy carries cleared
  // depth rather than stale values.
  ApplyDepthClear();
  // When nothing has been cleared or drawn in the window this frame, the texture is left as it is.
  if (windowTouched_) {
    const GLint w = GLint(pp_.BackBufferWidth), h = GLint(pp_.BackBufferHeight);
    const Attachment depth = depthRb_ ? Attachment{GL_RENDERBUFFER, depthRb_, 0} : Attachment{};
    const GLuint drawFb = Framebuffer(Attachment{GL_TEXTURE_2D, bbTex_[bbIndex_], 0}, depth);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFb);
    WriteWholeBuffers();
    // The source rows run from the bottom and ours from the top, so the destination's y runs from
    // h to 0 to turn the image over.
    glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Depth and stencil are copied together. This relies on EnsureFrameStorage storing 24-bit
    // depth with stencil, as the window does, because a depth blit needs matching formats.
    if (depthRb_) glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  }
  windowTouched_ = false;
  // Our own framebuffers use the lower-left clip origin.
  SetClipOrigin(false);
  boundFbo_ = ~0u;
  dirty |= DirtyTarget | DirtyViewport | DirtyScissor | DirtyRender;
}

// Always clears the window's framebuffer (name 0), whose depth the held-back clear belongs to. The
// flag is cleared first, so the clear runs at most once.
void GLDevice::ApplyDepthClear() {
  if (!depthClear_.on) return;
  depthClear_.on = false;
  if (boundFbo_ != 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    boundFbo_ = 0;
  }
  WriteWholeBuffers();
  glClearDepth(depthClear_.z);
  glClearStencil(depthClear_.stencil);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Before a whole-buffer clear or copy: no scissor, and every colour, depth
// and stencil bit written. The draw states are set again before the next
// draw.
void GLDevice::WriteWholeBuffers() {
  // The scissor test also limits glClear and glBlitFramebuffer, and the masks limit clears, so all
  // are opened fully here. The raster state is marked dirty so the next draw sets them back.
  glDisable(GL_SCISSOR_TEST);
  glCache_.scissor = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xff);
  dirty |= DirtyRender | DirtyScissor;
}

void GLDevice::SetClipOrigin(bool upper) {
  // Does nothing without clip control, so the window path (which needs clip control) is the only
  // user of the upper-left origin.
  if (!clipControl_ || clipUpper_ == upper) return;
  glClipControl(upper ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  clipUpper_ = upper;
}

// Deletes the back buffer's textures and renderbuffers together with every cached framebuffer
// holding one of them, so no cached framebuffer keeps a deleted name. The names are zeroed so the
// Ensure functions make new storage.
void GLDevice::FreeBackBuffer() {
  // Matches by name alone, whatever the attachment kind.
  auto purge = [this](GLuint name) {
    for (auto it = fbos_.begin(); it != fbos_.end();) {
      if (it->first.first.name == name || it->first.second.name == name) {
        glDeleteFramebuffers(1, &it->second);
        it = fbos_.erase(it);
      } else {
        ++it;
      }
    }
  };
  for (GLuint& t : bbTex_) {
    if (t) { purge(t); glDeleteTextures(1, &t); }
    t = 0;
  }
  if (msaaColor_) { purge(msaaColor_); glDeleteRenderbuffers(1, &msaaColor_); }
  if (depthRb_) { purge(depthRb_); glDeleteRenderbuffers(1, &depthRb_); }
  msaaColor_ = depthRb_ = 0;
  boundFbo_ = ~0u;
}

void GLDevice::DestroyDevice() {
  // The batch is dropped without being drawn.
  batch_ = Batch{};
  if (ctx_ && MakeCurrent()) {
    // Orphaning runs with the context current, so each resource's names are deleted right away in
    // OnResourceDestroyed. The pending deletes and the device's own objects follow, and the
    // context is deleted last.
    OrphanAll();
    ProcessPendingDeletes();
    FreeBackBuffer();
    for (auto& [key, fb] : fbos_) glDeleteFramebuffers(1, &fb);
    fbos_.clear();
    for (auto& [key, p] : programs_) glDeleteProgram(p.id);
    programs_.clear();
    glDeleteBuffers(1, &streamVbo_);
    glDeleteBuffers(1, &streamIbo_);
    glDeleteVertexArrays(1, &vao_);
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(ctx_);
  } else {
    // No context (creation failed): nothing of OpenGL's to free.
    glThread_ = std::thread::id();
    {
      std::lock_guard<std::mutex> g(pendingLock_);
      pending_.clear();
    }
    OrphanAllWithoutGL();
  }
  if (ownWindow_ && window_) SDL_DestroyWindow(window_);
  if (videoInited_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The object deletes itself, so no member may be used after this line.
  delete this;
}

// ---------------------------------------------------------------- resources
void GLDevice::DeleteGL(ResourceBase::GLKind kind, GLuint a, GLuint b) {
  for (GLuint name : {a, b}) {
    if (!name) continue;
    // Framebuffers that hold this texture or renderbuffer (names are only
    // unique within their kind: a buffer's may be a texture's too).
    auto holds = [&](const Attachment& at) {
      if (at.name != name) return false;
      // For example, texture 5 and renderbuffer 5 are different objects, so removing renderbuffer
      // 5 leaves the framebuffers of texture 5 in place.
      if (kind == ResourceBase::GLRenderbuffer) return at.kind == GL_RENDERBUFFER;
      return kind == ResourceBase::GLTexture && at.kind != GL_RENDERBUFFER;
    };
    for (auto it = fbos_.begin(); it != fbos_.end();) {
      if (holds(it->first.first) || holds(it->first.second)) {
        // A deleted framebuffer must not remain the believed binding, or BindTarget would skip the
        // rebind.
        if (boundFbo_ == it->second) boundFbo_ = ~0u;
        glDeleteFramebuffers(1, &it->second);
        it = fbos_.erase(it);
      } else {
        ++it;
      }
    }
    switch (kind) {
      case ResourceBase::GLTexture: glDeleteTextures(1, &name); break;
      case ResourceBase::GLBuffer: glDeleteBuffers(1, &name); break;
      case ResourceBase::GLRenderbuffer: glDeleteRenderbuffers(1, &name); break;
      default: break;
    }
  }
}

// May run on any thread that releases a resource. Deletion is deferred to the OpenGL thread
// through pending_, under the lock.
void GLDevice::OnResourceDestroyed(ResourceBase* r) {
  if (!r->glName && !r->glName2) return;
  if (!ctx_) return;
  // The back buffer and the automatic depth surface are the device's own.
  if (r == backBuffer_ || r == autoDepth_) {
    r->glName = r->glName2 = 0;
    return;
  }
  if (std::this_thread::get_id() != glThread_) {
    std::lock_guard<std::mutex> g(pendingLock_);
    pending_.push_back({r->glKind, r->glName, r->glName2});
  } else {
    // The open batch may sample this texture or draw into it, so it is drawn before the names go.
    if (batch_.open) Flush();
    MakeCurrent();
    DeleteGL(r->glKind, r->glName, r->glName2);
  }
  // Zeroed on every path, so a later call finds nothing to free.
  r->glName = r->glName2 = 0;
}

// Swapping under the lock leaves pending_ empty for other threads while the deletions run without
// holding the lock.
void GLDevice::ProcessPendingDeletes() {
  std::vector<PendingDelete> p;
  {
    std::lock_guard<std::mutex> g(pendingLock_);
    p.swap(pending_);
  }
  for (auto& d : p) DeleteGL(d.kind, d.a, d.b);
}

// Creates the OpenGL texture with storage for every face and level on first use, then uploads the
// whole CPU copy whenever it changed. Binding it changes the active unit's binding, which Prepare
// rebinds right after.
void GLDevice::EnsureTexture(TexStorage* t) {
  const GLenum target = t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  GLFormat f = GLFormatOf(t->format);
  if (!t->glName) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(target, name);
    for (UINT face = 0; face < t->faces; face++) {
      const GLenum img = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
      for (UINT l = 0; l < t->levels; l++) {
        SubResource& s = t->sub(face, l);
        glTexImage2D(img, GLint(l), GLint(f.internal), GLsizei(s.width), GLsizei(s.height), 0, f.format, f.type,
                     nullptr);
      }
    }
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    // The maximum level is the texture's last level, so a texture with fewer levels than a full
    // chain is still complete.
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(t->levels - 1));
    if (f.swizzle[0] != GL_RED || f.swizzle[1] != GL_GREEN || f.swizzle[2] != GL_BLUE || f.swizzle[3] != GL_ALPHA)
      glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    t->glName = name;
    // Set for a new texture, so its CPU contents are uploaded just below.
    t->gpuDirty = true;
  }
  // exchange(false) claims the flag atomically, so a write on another thread after this point sets
  // it again for the next draw. Textures with no CPU copy (render targets) hold their data only in
  // OpenGL.
  if (t->hasCpuCopy() && t->gpuDirty.exchange(false)) {
    glBindTexture(target, t->glName);
    for (UINT face = 0; face < t->faces; face++) {
      const GLenum img = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
      for (UINT l = 0; l < t->levels; l++) {
        SubResource& s = t->sub(face, l);
        glTexSubImage2D(img, GLint(l), 0, 0, GLsizei(s.width), GLsizei(s.height), f.format, f.type, s.bytes.data());
      }
    }
  }
}

// Creates the buffer on first use and re-specifies its whole contents whenever the CPU copy
// changed, so a changed size needs no special case. The buffer is left bound to `target`, and
// DrawIndexedPrimitive relies on that for its indices.
void GLDevice::EnsureBuffer(ResourceBase* r, std::vector<uint8_t>& data, GLenum target) {
  if (!r->glName) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    r->glName = name;
    r->gpuDirty = true;
  }
  glBindBuffer(target, r->glName);
  if (r->gpuDirty.exchange(false))
    glBufferData(target, GLsizeiptr(data.size()), data.data(),
                 r->pool() == D3DPOOL_DEFAULT ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

// Gives a standalone render-target or depth surface its own renderbuffer. Texture levels use their
// texture, the back buffer and automatic depth surface are the device's, and offscreen surfaces
// stay CPU-only with name 0, which callers reject.
void GLDevice::EnsureSurfaceStorage(Surface* s) {
  if (s->glName || s->kind() == Surface::Level || s->kind() == Surface::BackBuffer || s->kind() == Surface::AutoDepth)
    return;
  if (s->kind() == Surface::Offscreen) return;
  GLFormat f = GLFormatOf(s->format());
  // A format with no OpenGL mapping leaves the name at 0.
  if (!f.internal) return;
  GLuint rb = 0;
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  // Clamped to the driver's maximum sample count, as for the back buffer.
  const GLsizei samples = s->multiSample() >= D3DMULTISAMPLE_2_SAMPLES ? GLsizei(s->multiSample()) : 0;
  if (samples) {
    GLint maxSamples = 4;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, std::min<GLsizei>(samples, maxSamples), f.internal,
                                     GLsizei(s->width()), GLsizei(s->height()));
  } else {
    glRenderbufferStorage(GL_RENDERBUFFER, f.internal, GLsizei(s->width()), GLsizei(s->height()));
  }
  s->glName = rb;
}

// Returns the image to attach for a surface, making storage as needed. Naming the back buffer or
// automatic depth surface this way means the frame can no longer stay in the window, whose
// framebuffer cannot be attached, so it leaves the window first.
Attachment GLDevice::AttachmentOf(Surface* s) {
  if (!s) return Attachment{};
  switch (s->kind()) {
    case Surface::BackBuffer:
      LeaveWindow();
      EnsureFrameStorage();
      EnsureMultisample();
      // Multisampled, the frame is drawn into the renderbuffer, and the texture only receives
      // resolved frames.
      if (msaaColor_) return Attachment{GL_RENDERBUFFER, msaaColor_, 0};
      return Attachment{GL_TEXTURE_2D, bbTex_[bbIndex_], 0};
    case Surface::AutoDepth:
      LeaveWindow();
      EnsureFrameStorage();
      EnsureMultisample();
      return Attachment{GL_RENDERBUFFER, depthRb_, 0};
    case Surface::Level: {
      TexStorage* t = s->owner();
      // Makes the texture exist (and brings its CPU copy up to date) before it is attached.
      EnsureTexture(t);
      GLenum target = t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s->face() : GL_TEXTURE_2D;
      return Attachment{target, t->glName, GLint(s->level())};
    }
    default:
      EnsureSurfaceStorage(s);
      return Attachment{GL_RENDERBUFFER, s->glName, 0};
  }
}

// Returns the cached framebuffer for a colour and depth pair, making one on a miss. Making one
// leaves it bound to GL_FRAMEBUFFER, and the renderbuffer binding changes as well, so callers that
// need another binding set it afterwards.
GLuint GLDevice::Framebuffer(const Attachment& color, const Attachment& depth) {
  auto key = std::make_pair(color, depth);
  auto it = fbos_.find(key);
  if (it != fbos_.end()) return it->second;
  GLuint fb = 0;
  glGenFramebuffers(1, &fb);
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  boundFbo_ = fb;
  auto attach = [](GLenum point, const Attachment& a) {
    if (!a.name) return;
    if (a.kind == GL_RENDERBUFFER) glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, a.name);
    else glFramebufferTexture2D(GL_FRAMEBUFFER, point, a.kind, a.name, a.level);
  };
  attach(GL_COLOR_ATTACHMENT0, color);
  if (depth.name) {
    GLint fmt = 0;
    // Depth attachments are renderbuffers here. Their internal format decides whether stencil
    // shares the attachment.
    glBindRenderbuffer(GL_RENDERBUFFER, depth.name);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &fmt);
    attach(fmt == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, depth);
  }
  // An incomplete framebuffer is cached as it is, with its depth detached when it had one.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE && depth.name) {
    // A depth surface that cannot go with this target (size or samples): draw without it.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  }
  fbos_[key] = fb;
  return fb;
}

// Binds the current render target and depth surface. When both are the device's own, no effect
// program is set and the frame is in the window, it binds the window's framebuffer and marks it
// touched.
void GLDevice::BindTarget() {
  // Effects' programs are left out of the window: they may read
  // gl_FragCoord, whose rows run the other way there.
  if (inWindow_ && renderTarget_ == backBuffer_ && depthStencil_ == autoDepth_ && !userProgram_) {
    if (boundFbo_ != 0) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      boundFbo_ = 0;
    }
    windowTouched_ = true;
    SetClipOrigin(true);
    return;
  }
  SetClipOrigin(false);
  // Taking the attachments may leave the window and change the binding, so the comparison below
  // uses boundFbo_ as it stands afterwards.
  Attachment c = AttachmentOf(renderTarget_);
  Attachment d = depthStencil_ ? AttachmentOf(depthStencil_) : Attachment{};
  GLuint fb = Framebuffer(c, d);
  if (boundFbo_ != fb) {
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    boundFbo_ = fb;
  }
}

// ---------------------------------------------------------------- programs
static GLuint Compile(GLenum type, const std::string& src) {
  GLuint s = glCreateShader(type);
  const char* p = src.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: shader compile failed:\n%s\n%s\n", log, src.c_str());
  }
  return s;
}

// Returns the cached program for a key, or generates, compiles and links one. The map compares
// whole keys by their bytes. Pointers into an unordered_map stay valid when it rehashes, so
// currentProgram_ remains usable as more programs are added.
Program* GLDevice::ProgramFor(const FFPKey& k) {
  auto it = programs_.find(k);
  if (it != programs_.end()) return &it->second;
  Program p;
  GLuint vs = Compile(GL_VERTEX_SHADER, FFPVertexShader(k, clipControl_));
  GLuint fs = Compile(GL_FRAGMENT_SHADER, FFPFragmentShader(k));
  p.id = glCreateProgram();
  glAttachShader(p.id, vs);
  glAttachShader(p.id, fs);
  glLinkProgram(p.id);
  // Deleting the shaders after linking only marks them: they are freed once the program is
  // deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: program link failed: %s\n", log);
  }
  auto U = [&](const char* n) { return glGetUniformLocation(p.id, n); };
  p.uWorldView = U("u_worldView");
  p.uNormalMat = U("u_normalMat");
  p.uProj = U("u_proj");
  p.uTexMat = U("u_texMat");
  p.uVp = U("u_vp");
  p.uMatDiffuse = U("u_matDiffuse");
  p.uMatAmbient = U("u_matAmbient");
  p.uMatSpecular = U("u_matSpecular");
  p.uMatEmissive = U("u_matEmissive");
  p.uMatPower = U("u_matPower");
  p.uGlobalAmbient = U("u_globalAmbient");
  p.uLightDiffuse = U("u_lightDiffuse");
  p.uLightSpecular = U("u_lightSpecular");
  p.uLightAmbient = U("u_lightAmbient");
  p.uLightPos = U("u_lightPos");
  p.uLightDir = U("u_lightDir");
  p.uLightAtt = U("u_lightAtt");
  p.uLightSpot = U("u_lightSpot");
  p.uFogParams = U("u_fogParams");
  p.uFogColor = U("u_fogColor");
  p.uPointSize = U("u_pointSize");
  p.uClipPlane = U("u_clipPlane");
  p.uWorld0 = U("u_world0");
  p.uTFactor = U("u_tfactor");
  p.uConstant = U("u_constant");
  p.uAlphaRef = U("u_alphaRef");
  p.uTexelBias = U("u_texelBias");
  glUseProgram(p.id);
  // Each u_texN sampler is tied to texture unit N once, at link time. Prepare binds stage N's
  // texture to unit N, so these never change.
  for (int i = 0; i < 8; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "u_tex%d", i);
    GLint loc = glGetUniformLocation(p.id, name);
    if (loc >= 0) glUniform1i(loc, i);
  }
  // Linking left this program in use, so the cache records it and Prepare skips a second
  // glUseProgram.
  glCache_.program = p.id;
  auto [ins, ok2] = programs_.emplace(k, p);
  (void)ok2;
  return &ins->second;
}

// Uploads only the groups whose version differs from what this program last saw, then records the
// new versions. Uniforms the program lacks (location -1) are skipped but still count as seen.
void GLDevice::UploadUniforms(Program& p) {
  const D3D9State& s = st_.s;
  const DWORD* rs = s.renderState;
  if (p.seen[UTransform] != versions_[UTransform]) {
    float wv[4][16], nm[4][9];
    // All four world matrices are combined with the view for vertex blending, each with its own
    // normal matrix.
    for (int i = 0; i < 4; i++) {
      D3DMATRIX m;
      Mul(s.world[i], s.view, m);
      std::memcpy(wv[i], &m, 64);
      NormalMatrix(m, nm[i]);
    }
    if (p.uWorldView >= 0) glUniformMatrix4fv(p.uWorldView, 4, GL_FALSE, &wv[0][0]);
    if (p.uNormalMat >= 0) glUniformMatrix3fv(p.uNormalMat, 4, GL_FALSE, &nm[0][0]);
    if (p.uProj >= 0) glUniformMatrix4fv(p.uProj, 1, GL_FALSE, &s.projection._11);
    if (p.uTexMat >= 0) glUniformMatrix4fv(p.uTexMat, 8, GL_FALSE, &s.textureTransform[0]._11);
    if (p.uWorld0 >= 0) glUniformMatrix4fv(p.uWorld0, 1, GL_FALSE, &s.world[0]._11);
    p.seen[UTransform] = versions_[UTransform];
  }
  // The first 8 enabled lights, in the map's order, fill slots 0 to 7. Prepare builds the key's
  // light types with the same loop and the same limit, so slot n's uniforms match the key's
  // lightType[n].
  if (p.seen[ULights] != versions_[ULights]) {
    float dif[8][4] = {}, spe[8][4] = {}, amb[8][4] = {}, pos[8][3] = {}, dir[8][3] = {}, att[8][4] = {},
          spot[8][4] = {};
    int n = 0;
    for (const auto& [index, slot] : st_.lights) {
      if (!slot.enabled || n >= 8) continue;
      const D3DLIGHT9& l = slot.light;
      std::memcpy(dif[n], &l.Diffuse, 16);
      std::memcpy(spe[n], &l.Specular, 16);
      std::memcpy(amb[n], &l.Ambient, 16);
      const D3DMATRIX& v = s.view;
      // The position is taken into view space as a row vector with translation. The direction
      // below gets no translation and is normalised, and a zero direction becomes (0,0,1).
      pos[n][0] = l.Position.x * v._11 + l.Position.y * v._21 + l.Position.z * v._31 + v._41;
      pos[n][1] = l.Position.x * v._12 + l.Position.y * v._22 + l.Position.z * v._32 + v._42;
      pos[n][2] = l.Position.x * v._13 + l.Position.y * v._23 + l.Position.z * v._33 + v._43;
      float d[3] = {l.Direction.x * v._11 + l.Direction.y * v._21 + l.Direction.z * v._31,
                    l.Direction.x * v._12 + l.Direction.y * v._22 + l.Direction.z * v._32,
                    l.Direction.x * v._13 + l.Direction.y * v._23 + l.Direction.z * v._33};
      float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int k = 0; k < 3; k++) dir[n][k] = len > 0 ? d[k] / len : (k == 2 ? 1.0f : 0.0f);
      att[n][0] = l.Attenuation0;
      att[n][1] = l.Attenuation1;
      att[n][2] = l.Attenuation2;
      // A range of 0 or less is treated as unlimited.
      att[n][3] = l.Range > 0 ? l.Range : 3.4e38f;
      // The cosines of the half cone angles. For example, a Theta of π/2 gives cos(π/4)≈0.707.
      spot[n][0] = std::cos(l.Theta / 2);
      spot[n][1] = std::cos(l.Phi / 2);
      spot[n][2] = l.Falloff;
      // 1 when all three attenuation factors are zero, otherwise 0.
      spot[n][3] = (l.Attenuation0 == 0 && l.Attenuation1 == 0 && l.Attenuation2 == 0) ? 1.0f : 0.0f;
      n++;
    }
    if (p.uLightDiffuse >= 0) glUniform4fv(p.uLightDiffuse, 8, &dif[0][0]);
    if (p.uLightSpecular >= 0) glUniform4fv(p.uLightSpecular, 8, &spe[0][0]);
    if (p.uLightAmbient >= 0) glUniform4fv(p.uLightAmbient, 8, &amb[0][0]);
    if (p.uLightPos >= 0) glUniform3fv(p.uLightPos, 8, &pos[0][0]);
    if (p.uLightDir >= 0) glUniform3fv(p.uLightDir, 8, &dir[0][0]);
    if (p.uLightAtt >= 0) glUniform4fv(p.uLightAtt, 8, &att[0][0]);
    if (p.uLightSpot >= 0) glUniform4fv(p.uLightSpot, 8, &spot[0][0]);
    p.seen[ULights] = versions_[ULights];
  }
  if (p.seen[UMaterial] != versions_[UMaterial]) {
    const D3DMATERIAL9& m = s.material;
    if (p.uMatDiffuse >= 0) glUniform4fv(p.uMatDiffuse, 1, &m.Diffuse.r);
    if (p.uMatAmbient >= 0) glUniform4fv(p.uMatAmbient, 1, &m.Ambient.r);
    if (p.uMatSpecular >= 0) glUniform4fv(p.uMatSpecular, 1, &m.Specular.r);
    if (p.uMatEmissive >= 0) glUniform4fv(p.uMatEmissive, 1, &m.Emissive.r);
    if (p.uMatPower >= 0) glUniform1f(p.uMatPower, m.Power);
    p.seen[UMaterial] = versions_[UMaterial];
  }
  if (p.seen[URender] != versions_[URender]) {
    float c[4];
    ColorToFloats(rs[D3DRS_AMBIENT], c);
    if (p.uGlobalAmbient >= 0) glUniform4fv(p.uGlobalAmbient, 1, c);
    ColorToFloats(rs[D3DRS_FOGCOLOR], c);
    if (p.uFogColor >= 0) glUniform4fv(p.uFogColor, 1, c);
    if (p.uFogParams >= 0)
      glUniform4f(p.uFogParams, DW2F(rs[D3DRS_FOGSTART]), DW2F(rs[D3DRS_FOGEND]), DW2F(rs[D3DRS_FOGDENSITY]), 0);
    ColorToFloats(rs[D3DRS_TEXTUREFACTOR], c);
    if (p.uTFactor >= 0) glUniform4fv(p.uTFactor, 1, c);
    // Only the low byte of the reference counts, passed as a value from 0 to 255.
    if (p.uAlphaRef >= 0) glUniform1f(p.uAlphaRef, float(rs[D3DRS_ALPHAREF] & 0xff));
    float ps = DW2F(rs[D3DRS_POINTSIZE]);
    // Both limits are at least 1. For example, a size of 0.5 with a minimum of 0 and a maximum of
    // 64 gives 1.
    ps = std::clamp(ps, std::max(1.0f, DW2F(rs[D3DRS_POINTSIZE_MIN])), std::max(1.0f, DW2F(rs[D3DRS_POINTSIZE_MAX])));
    if (p.uPointSize >= 0) glUniform1f(p.uPointSize, ps);
    p.seen[URender] = versions_[URender];
  }
  if (p.seen[UViewport] != versions_[UViewport]) {
    const D3DVIEWPORT9& v = s.viewport;
    // The width and height are at least 1.
    if (p.uVp >= 0) glUniform4f(p.uVp, float(v.X), float(v.Y), float(std::max(1u, v.Width)), float(std::max(1u, v.Height)));
    p.seen[UViewport] = versions_[UViewport];
  }
  if (p.seen[UTss] != versions_[UTss]) {
    float c[8][4];
    for (int i = 0; i < 8; i++) ColorToFloats(s.textureStageState[i][D3DTSS_CONSTANT], c[i]);
    if (p.uConstant >= 0) glUniform4fv(p.uConstant, 8, &c[0][0]);
    p.seen[UTss] = versions_[UTss];
  }
  if (p.seen[UClip] != versions_[UClip]) {
    if (p.uClipPlane >= 0) glUniform4fv(p.uClipPlane, 6, &s.clipPlane[0][0]);
    p.seen[UClip] = versions_[UClip];
  }
  if (p.seen[UTexel] != versions_[UTexel]) {
    // Half of 1/256 texel of the level sampling starts from (see d3d9_ffp.cpp).
    float bias[8][2] = {};
    for (UINT i = 0; i < 8; i++) {
      const TexStorage* t = StorageOf(s.texture[i]);
      if (!t) continue;
      // For example, a 256-texel-wide texture with MAXMIPLEVEL 0 gets a bias of
      // 1/(512·256)≈7.6e-6. With MAXMIPLEVEL 2 its base level is 64 wide, giving 1/32768.
      const UINT base = std::min<DWORD>(s.samplerState[i][D3DSAMP_MAXMIPLEVEL], t->levels - 1);
      bias[i][0] = 1.0f / (512.0f * float(std::max(1u, t->width >> base)));
      bias[i][1] = 1.0f / (512.0f * float(std::max(1u, t->height >> base)));
    }
    if (p.uTexelBias >= 0) glUniform2fv(p.uTexelBias, 8, &bias[0][0]);
    p.seen[UTexel] = versions_[UTexel];
  }
}

// ---------------------------------------------------------------- raster state
void GLDevice::ApplyRaster() {
  const DWORD* rs = st_.s.renderState;
  // Blending.
  const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  if (glCache_.blend != int(blend)) {
    blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    glCache_.blend = blend;
  }
  if (blend) {
    auto factors = [](DWORD src, DWORD dst, GLenum& s, GLenum& d) {
      // The BOTH modes set both factors from SRCBLEND and ignore DESTBLEND.
      if (src == D3DBLEND_BOTHSRCALPHA) { s = GL_SRC_ALPHA; d = GL_ONE_MINUS_SRC_ALPHA; return; }
      if (src == D3DBLEND_BOTHINVSRCALPHA) { s = GL_ONE_MINUS_SRC_ALPHA; d = GL_SRC_ALPHA; return; }
      s = GLBlend(src);
      d = GLBlend(dst);
    };
    GLenum sc, dc, sa, da;
    factors(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], sc, dc);
    GLenum opc = GLBlendOp(rs[D3DRS_BLENDOP]), opa = opc;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      factors(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], sa, da);
      opa = GLBlendOp(rs[D3DRS_BLENDOPALPHA]);
    } else {
      // Without separate alpha blending, alpha uses the colour factors and equation.
      sa = sc;
      da = dc;
    }
    glBlendFuncSeparate(sc, dc, sa, da);
    glBlendEquationSeparate(opc, opa);
    float bf[4];
    ColorToFloats(rs[D3DRS_BLENDFACTOR], bf);
    glBlendColor(bf[0], bf[1], bf[2], bf[3]);
  }
  // Colour writes. A texture target without alpha (stored with one) keeps
  // its alpha at 1; the back buffer has no alpha channel to keep.
  const DWORD cw = rs[D3DRS_COLORWRITEENABLE];
  // A target without alpha, stored with one, would take each draw's alpha. Masking alpha out keeps
  // it at the 1 its clear wrote. The back buffer is excluded because AllocBackBuffer stores it as
  // GL_RGB8 when it has no alpha.
  const bool keepAlpha = renderTarget_ && renderTarget_->kind() != Surface::BackBuffer &&
                         !FormatHasAlpha(renderTarget_->format());
  glColorMask((cw & 1) != 0, (cw & 2) != 0, (cw & 4) != 0, (cw & 8) != 0 && !keepAlpha);
  // Depth.
  const bool haveDepth = depthStencil_ != nullptr;
  // Depth testing needs a depth surface. Every ZENABLE value other than FALSE counts as on.
  const bool depthTest = haveDepth && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  if (glCache_.depthTest != int(depthTest)) {
    depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    glCache_.depthTest = depthTest;
  }
  glDepthFunc(GLCompare(rs[D3DRS_ZFUNC]));
  glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  const float bias = DW2F(rs[D3DRS_DEPTHBIAS]), slope = DW2F(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
  const bool offset = bias != 0.0f || slope != 0.0f;
  if (glCache_.polygonOffset != int(offset)) {
    offset ? glEnable(GL_POLYGON_OFFSET_FILL) : glDisable(GL_POLYGON_OFFSET_FILL);
    glCache_.polygonOffset = offset;
  }
  // Direct3D's bias is in depth units, and OpenGL's is in steps of the smallest depth difference,
  // which for 24-bit depth is 1/2^24. For example, a bias of 0.0001 becomes about 1677.7 steps.
  if (offset) glPolygonOffset(slope, bias * float(1 << 24));
  // Stencil. Direct3D's clockwise faces are OpenGL's front faces here.
  const bool stencil = haveDepth && rs[D3DRS_STENCILENABLE] && Format(depthStencil_->format()).stencil > 0;
  if (glCache_.stencil != int(stencil)) {
    stencil ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
    glCache_.stencil = stencil;
  }
  if (stencil) {
    const GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xff);
    const GLuint mask = rs[D3DRS_STENCILMASK];
    glStencilFuncSeparate(GL_FRONT, GLCompare(rs[D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_FRONT, GLStencilOp(rs[D3DRS_STENCILFAIL]), GLStencilOp(rs[D3DRS_STENCILZFAIL]),
                        GLStencilOp(rs[D3DRS_STENCILPASS]));
    if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
      glStencilFuncSeparate(GL_BACK, GLCompare(rs[D3DRS_CCW_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, GLStencilOp(rs[D3DRS_CCW_STENCILFAIL]), GLStencilOp(rs[D3DRS_CCW_STENCILZFAIL]),
                          GLStencilOp(rs[D3DRS_CCW_STENCILPASS]));
    } else {
      // Without two-sided stencil, back faces follow the front-face settings.
      glStencilFuncSeparate(GL_BACK, GLCompare(rs[D3DRS_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, GLStencilOp(rs[D3DRS_STENCILFAIL]), GLStencilOp(rs[D3DRS_STENCILZFAIL]),
                          GLStencilOp(rs[D3DRS_STENCILPASS]));
    }
    glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
  }
  // Culling: counter-clockwise on screen is OpenGL's back face.
  const DWORD cull = rs[D3DRS_CULLMODE];
  const int cullOn = cull == D3DCULL_CW || cull == D3DCULL_CCW;
  if (glCache_.cull != int(cullOn)) {
    cullOn ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
    glCache_.cull = cullOn;
  }
  // Direct3D names the winding it removes. Counter-clockwise triangles are OpenGL's back faces
  // here, as set in Init.
  if (cullOn) glCullFace(cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
  // Fill mode.
  const DWORD fill = rs[D3DRS_FILLMODE];
  glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT ? GL_POINT : fill == D3DFILL_WIREFRAME ? GL_LINE : GL_FILL);
  // Multisampling.
  const bool ms = rs[D3DRS_MULTISAMPLEANTIALIAS] != 0;
  if (glCache_.multisample != int(ms)) {
    ms ? glEnable(GL_MULTISAMPLE) : glDisable(GL_MULTISAMPLE);
    glCache_.multisample = ms;
  }
  // Scissor.
  const bool sc = rs[D3DRS_SCISSORTESTENABLE] != 0;
  if (glCache_.scissor != int(sc)) {
    sc ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
    glCache_.scissor = sc;
  }
  for (int i = 0; i < 6; i++) {
    // Bit i of the enable mask turns on clip distance i.
    if (rs[D3DRS_CLIPPLANEENABLE] & (1u << i)) glEnable(GL_CLIP_DISTANCE0 + i);
    else glDisable(GL_CLIP_DISTANCE0 + i);
  }
}

// Direct3D's sampler states become the bound texture's own parameters
// (set only when they change). Sampler objects would be the closer match,
// but llvmpipe leaves its fast path for any bound sampler object.
void GLDevice::ApplySampler(TexStorage* t, UINT stage, bool level0) {
  const DWORD* sp = st_.s.samplerState[stage];
  const GLenum target = t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  DWORD* cur = t->glParams;
  // A draw that never minifies samples with the magnification filter on
  // level 0 whatever the mip filter says; without the mip filter the
  // rasterizer skips the level selection it would then throw away.
  const DWORD mag = sp[D3DSAMP_MAGFILTER], min = sp[D3DSAMP_MINFILTER],
              mip = level0 ? DWORD(D3DTEXF_NONE) : sp[D3DSAMP_MIPFILTER];
  if (cur[0] != mag) {
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER,
                    (mag == D3DTEXF_LINEAR || mag == D3DTEXF_ANISOTROPIC) ? GL_LINEAR : GL_NEAREST);
    cur[0] = mag;
  }
  if (cur[1] != min || cur[2] != mip) {
    const bool minLinear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC;
    GLenum minf;
    // No mip filter samples one level. POINT picks the nearest level, and any other mip filter
    // blends two levels.
    if (mip == D3DTEXF_NONE) minf = minLinear ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT) minf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else minf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(minf));
    cur[1] = min;
    cur[2] = mip;
  }
  const GLenum wraps[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
  for (int k = 0; k < 3; k++) {
    const DWORD a = sp[D3DSAMP_ADDRESSU + k];
    if (cur[3 + k] != a) {
      glTexParameteri(target, wraps[k], GLint(GLAddress(a)));
      cur[3 + k] = a;
    }
  }
  if (cur[6] != sp[D3DSAMP_BORDERCOLOR]) {
    float bc[4];
    ColorToFloats(sp[D3DSAMP_BORDERCOLOR], bc);
    glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, bc);
    cur[6] = sp[D3DSAMP_BORDERCOLOR];
  }
  if (cur[7] != sp[D3DSAMP_MIPMAPLODBIAS]) {
    glTexParameterf(target, GL_TEXTURE_LOD_BIAS, DW2F(sp[D3DSAMP_MIPMAPLODBIAS]));
    cur[7] = sp[D3DSAMP_MIPMAPLODBIAS];
  }
  if (cur[8] != sp[D3DSAMP_MAXMIPLEVEL]) {
    // The most detailed level Direct3D may use.
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, GLint(std::min<DWORD>(sp[D3DSAMP_MAXMIPLEVEL], t->levels - 1)));
    cur[8] = sp[D3DSAMP_MAXMIPLEVEL];
  }
}

// Everything before a draw: target, viewport, raster state, program,
// uniforms, textures and samplers.
// A batch can sample level 0 alone when it is pre-transformed 2D with one
// plain 2D texture on stage 0, its coordinates straight from the vertices
// (no transform, no bias, no coarser base level) and no program of the
// effect system's deciding how to sample.
bool GLDevice::Level0Eligible(const VertexLayout& layout) {
  if (!layout.positionT || userProgram_) return false;
  TexStorage* t = StorageOf(st_.s.texture[0]);
  // A texture with one level has nothing to gain.
  if (!t || t->type != D3DRTYPE_TEXTURE || t->levels < 2) return false;
  const DWORD* sp = st_.s.samplerState[0];
  // A positive LOD bias could push sampling past level 0, so it disqualifies the batch. A negative
  // one only sharpens, which selects level 0 anyway.
  if (sp[D3DSAMP_MIPFILTER] == D3DTEXF_NONE || sp[D3DSAMP_MAXMIPLEVEL] != 0 || DW2F(sp[D3DSAMP_MIPMAPLODBIAS]) > 0.0f)
    return false;
  if (st_.s.textureStageState[0][D3DTSS_TEXCOORDINDEX] != 0 ||
      st_.s.textureStageState[0][D3DTSS_TEXTURETRANSFORMFLAGS] != D3DTTFF_DISABLE)
    return false;
  bool position = false, uv = false;
  for (const VertexElement& e : layout.elements) {
    // A user-pointer batch has a single array, so every element must come from stream 0.
    if (e.stream != 0) return false;
    if (e.usage == D3DDECLUSAGE_POSITIONT && e.usageIndex == 0)
      position = e.offset == 0 && e.type == D3DDECLTYPE_FLOAT4;
    if (e.usage == D3DDECLUSAGE_TEXCOORD && e.usageIndex == 0 && e.type == D3DDECLTYPE_FLOAT2) {
      uv = true;
      batch_.uvOffset = e.offset;
    }
  }
  batch_.texW = float(t->width);
  batch_.texH = float(t->height);
  return position && uv;
}

// Keeps batch_.level0 only while each triangle's texel-per-pixel scale
// (the longer of its two screen-axis derivative vectors, what the sampler's
// level of detail comes from) stays clearly below 1, and its vertices share
// one rhw so the mapping is affine.
void GLDevice::CheckLevel0(D3DPRIMITIVETYPE type, UINT count, const uint8_t* v, UINT stride) {
  auto tri = [&](UINT a, UINT b, UINT c) {
    const float* p[3] = {reinterpret_cast<const float*>(v + size_t(a) * stride),
                         reinterpret_cast<const float*>(v + size_t(b) * stride),
                         reinterpret_cast<const float*>(v + size_t(c) * stride)};
    // A different rhw per vertex makes the mapping perspective, so its derivatives vary across the
    // triangle.
    if (p[0][3] != p[1][3] || p[0][3] != p[2][3]) return false;
    float uv[3][2];
    for (int k = 0; k < 3; k++)
      std::memcpy(uv[k], reinterpret_cast<const uint8_t*>(p[k]) + batch_.uvOffset, 8);
    const double x1 = double(p[1][0]) - p[0][0], y1 = double(p[1][1]) - p[0][1];
    const double x2 = double(p[2][0]) - p[0][0], y2 = double(p[2][1]) - p[0][1];
    const double det = x1 * y2 - x2 * y1;
    if (det == 0) return true;   // covers no pixel
    const double u1 = (double(uv[1][0]) - uv[0][0]) * batch_.texW, u2 = (double(uv[2][0]) - uv[0][0]) * batch_.texW;
    const double v1 = (double(uv[1][1]) - uv[0][1]) * batch_.texH, v2 = (double(uv[2][1]) - uv[0][1]) * batch_.texH;
    const double dudx = (u1 * y2 - u2 * y1) / det, dudy = (u2 * x1 - u1 * x2) / det;
    const double dvdx = (v1 * y2 - v2 * y1) / det, dvdy = (v2 * x1 - v1 * x2) / det;
    // A margin well above float rounding in the rasterizer's own derivatives.
    constexpr double kLimit = 0.99 * 0.99;
    return dudx * dudx + dvdx * dvdx <= kLimit && dudy * dudy + dvdy * dvdy <= kLimit;
  };
  bool ok = true;
  switch (type) {
    case D3DPT_TRIANGLELIST:
      for (UINT i = 0; ok && i < count; i++) ok = tri(3 * i, 3 * i + 1, 3 * i + 2);
      break;
    case D3DPT_TRIANGLESTRIP:
      // Strip triangles are checked as they come; winding does not change the magnitudes.
      for (UINT i = 0; ok && i < count; i++) ok = tri(i, i + 1, i + 2);
      break;
    case D3DPT_TRIANGLEFAN:
      for (UINT i = 0; ok && i < count; i++) ok = tri(0, i + 1, i + 2);
      break;
    default: ok = false; break;   // points and lines: left to the mip filter
  }
  batch_.level0 = ok;
}

// Brings everything a draw needs into OpenGL state, in order. The target comes first because the
// viewport and scissor flip depend on which framebuffer ends up bound. It returns false when there
// is no context or no render target, or when no program can be had.
bool GLDevice::Prepare(const VertexLayout& layout, bool level0) {
  if (!MakeCurrent()) return false;
  // Deletions queued by other threads run before any new object is made.
  ProcessPendingDeletes();
  if (!renderTarget_) return false;
  if (renderTarget_ == backBuffer_) drawnSincePresent_ = true;
  // An effect program may read gl_FragCoord, which runs the other way in the window. When the
  // target is not dirty, BindTarget would not run, so leaving the window is checked here as well.
  if (userProgram_ && boundFbo_ == 0) LeaveWindow();
  if (dirty & (DirtyTarget)) BindTarget();
  else if (boundFbo_ == ~0u) BindTarget();
  // In the window, rows count from the bottom: rectangles are turned over.
  const bool flipped = boundFbo_ == 0;
  const LONG targetH = LONG(pp_.BackBufferHeight);
  const D3DVIEWPORT9& vp = st_.s.viewport;
  if ((dirty & (DirtyViewport | DirtyTarget)) || flipped != viewportFlipped_ ||
      std::memcmp(&glViewport_, &vp, sizeof vp) != 0) {
    // For example, with a target height of 600, a viewport at Y=0 with height 100 becomes OpenGL's
    // y=500.
    const GLint y = flipped ? GLint(targetH - LONG(vp.Y) - LONG(vp.Height)) : GLint(vp.Y);
    glViewport(GLint(vp.X), y, GLsizei(vp.Width), GLsizei(vp.Height));
    glDepthRange(vp.MinZ, vp.MaxZ);
    glViewport_ = vp;
    viewportFlipped_ = flipped;
    versions_[UViewport]++;
  }
  const DWORD* rs = st_.s.renderState;
  // The held-back depth clear runs only once a draw in the window tests depth or stencil.
  if (depthClear_.on && flipped && (rs[D3DRS_ZENABLE] != D3DZB_FALSE || rs[D3DRS_STENCILENABLE])) ApplyDepthClear();
  if (dirty & (DirtyRender | DirtyTarget)) ApplyRaster();
  if (dirty & (DirtyScissor | DirtyRender | DirtyTarget)) {
    const RECT& r = st_.s.scissor;
    // The same flip for the scissor rectangle: OpenGL's y is targetH − bottom. A negative width or
    // height becomes 0.
    glScissor(r.left, flipped ? targetH - r.bottom : r.top, std::max<LONG>(0, r.right - r.left),
              std::max<LONG>(0, r.bottom - r.top));
  }
  // Dirty bits become version bumps. Lights also follow transforms, because their positions are
  // taken into view space.
  if (dirty & DirtyTransform) versions_[UTransform]++;
  if (dirty & (DirtyLights | DirtyTransform)) versions_[ULights]++;
  if (dirty & DirtyMaterial) versions_[UMaterial]++;
  if (dirty & DirtyRender) versions_[URender]++;
  if (dirty & DirtyTss) versions_[UTss]++;
  if (dirty & DirtyClip) versions_[UClip]++;
  if (dirty & (DirtyTexture | DirtySampler)) versions_[UTexel]++;

  // Textures (uploaded here, on the device's thread, when their CPU copy changed).
  uint8_t kinds[8] = {};
  for (UINT i = 0; i < 8; i++) {
    TexStorage* t = StorageOf(st_.s.texture[i]);
    if (!t) continue;
    kinds[i] = t->type == D3DRTYPE_CUBETEXTURE ? 2 : 1;
    glActiveTexture(GL_TEXTURE0 + i);
    EnsureTexture(t);
    glBindTexture(t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, t->glName);
    // Only stage 0 can take the level-0 sampling.
    ApplySampler(t, i, level0 && i == 0);
  }

  // The program: the effect system's own, or the fixed-function one.
  if (userProgram_) {
    if (glCache_.program != userProgram_) {
      glUseProgram(userProgram_);
      glCache_.program = userProgram_;
    }
    // Effect programs receive the viewport, clip control, sampler units and bound-texture mask
    // under these names. The locations are looked up on every draw.
    const GLint vpLoc = glGetUniformLocation(userProgram_, "kx_viewport");
    if (vpLoc >= 0) glUniform4f(vpLoc, float(vp.X), float(vp.Y), float(std::max(1u, vp.Width)), float(std::max(1u, vp.Height)));
    const GLint ccLoc = glGetUniformLocation(userProgram_, "kx_clipControl");
    if (ccLoc >= 0) glUniform1i(ccLoc, clipControl_ ? 1 : 0);
    for (GLint i = 0; i < 8; i++) {
      char name[16];
      std::snprintf(name, sizeof name, "kx_tex%d", int(i));
      GLint loc = glGetUniformLocation(userProgram_, name);
      if (loc >= 0) glUniform1i(loc, i);
    }
    const GLint maskLoc = glGetUniformLocation(userProgram_, "kx_texMask");
    if (maskLoc >= 0) {
      GLint mask = 0;
      for (int i = 0; i < 8; i++)
        if (kinds[i]) mask |= 1 << i;
      glUniform1i(maskLoc, mask);
    }
    // The callback runs last, with the program in use, so it can set its own uniforms.
    if (beforeDraw_) beforeDraw_(beforeDrawContext_);
    dirty = 0;
    // The next fixed-function draw looks its program up again, because the key may have gone stale
    // while the effect program was in use.
    programDirty_ = true;   // the fixed-function program is chosen again afterwards
    return true;
  }
  // Only states that change the generated code trigger a lookup. Transforms and materials change
  // uniforms only.
  if (programDirty_ || (dirty & (DirtyRender | DirtyTss | DirtyTexture | DirtySampler | DirtyLights | DirtyLayout | DirtyClip))) {
    uint8_t types[8] = {};
    int n = 0;
    for (const auto& [index, slot] : st_.lights)
      if (slot.enabled && n < 8) types[n++] = uint8_t(slot.light.Type);
    FFPKey key = BuildFFPKey(st_.s, layout, n, types, kinds);
    currentProgram_ = ProgramFor(key);
    programDirty_ = false;
  }
  if (!currentProgram_) return false;
  if (glCache_.program != currentProgram_->id) {
    glUseProgram(currentProgram_->id);
    glCache_.program = currentProgram_->id;
  }
  UploadUniforms(*currentProgram_);
  dirty = 0;
  return true;
}

// Points each vertex element at its fixed location in the given stream's buffer. When an element's
// location is already in use, the later element is skipped. Locations left unused are disabled and
// given a constant: white for colour 0, (0,0,0,1) for texture coordinates and zero for the rest.
void GLDevice::SetupAttributes(const VertexLayout& layout, const GLuint* buffers, const size_t* baseOffsets,
                               const UINT* strides) {
  bool used[16] = {};
  for (const VertexElement& e : layout.elements) {
    int loc = -1;
    switch (e.usage) {
      case D3DDECLUSAGE_POSITION: case D3DDECLUSAGE_POSITIONT: loc = e.usageIndex == 0 ? kAttrPosition : -1; break;
      case D3DDECLUSAGE_BLENDWEIGHT: loc = kAttrWeights; break;
      case D3DDECLUSAGE_BLENDINDICES: loc = kAttrIndices; break;
      case D3DDECLUSAGE_NORMAL: loc = e.usageIndex == 0 ? kAttrNormal : -1; break;
      case D3DDECLUSAGE_PSIZE: loc = kAttrPSize; break;
      case D3DDECLUSAGE_COLOR: loc = e.usageIndex < 2 ? kAttrColor0 + e.usageIndex : -1; break;
      case D3DDECLUSAGE_TEXCOORD: loc = e.usageIndex < 8 ? kAttrTexCoord0 + e.usageIndex : -1; break;
      case D3DDECLUSAGE_TANGENT: loc = e.usageIndex == 0 ? kAttrTangent : -1; break;
    }
    if (loc < 0 || used[loc]) continue;
    used[loc] = true;
    glBindBuffer(GL_ARRAY_BUFFER, buffers[e.stream]);
    const void* ptr = reinterpret_cast<const void*>(baseOffsets[e.stream] + e.offset);
    const GLsizei stride = GLsizei(strides[e.stream]);
    switch (e.type) {
      case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_FLOAT4:
        // FLOAT1 to FLOAT4 have the values 0 to 3, so the component count is the type plus one.
        glVertexAttribPointer(GLuint(loc), GLint(e.type + 1), GL_FLOAT, GL_FALSE, stride, ptr);
        break;
      // A size of GL_BGRA reads the bytes of a D3DCOLOR in BGRA order and presents them to the
      // shader as normalised RGBA.
      case D3DDECLTYPE_D3DCOLOR: glVertexAttribPointer(GLuint(loc), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, ptr); break;
      // Not normalised, so blend indices arrive as whole numbers.
      case D3DDECLTYPE_UBYTE4: glVertexAttribPointer(GLuint(loc), 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, ptr); break;
      case D3DDECLTYPE_UBYTE4N: glVertexAttribPointer(GLuint(loc), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, ptr); break;
      case D3DDECLTYPE_SHORT2: glVertexAttribPointer(GLuint(loc), 2, GL_SHORT, GL_FALSE, stride, ptr); break;
      case D3DDECLTYPE_SHORT4: glVertexAttribPointer(GLuint(loc), 4, GL_SHORT, GL_FALSE, stride, ptr); break;
      case D3DDECLTYPE_SHORT2N: glVertexAttribPointer(GLuint(loc), 2, GL_SHORT, GL_TRUE, stride, ptr); break;
      case D3DDECLTYPE_SHORT4N: glVertexAttribPointer(GLuint(loc), 4, GL_SHORT, GL_TRUE, stride, ptr); break;
      case D3DDECLTYPE_USHORT2N: glVertexAttribPointer(GLuint(loc), 2, GL_UNSIGNED_SHORT, GL_TRUE, stride, ptr); break;
      case D3DDECLTYPE_USHORT4N: glVertexAttribPointer(GLuint(loc), 4, GL_UNSIGNED_SHORT, GL_TRUE, stride, ptr); break;
      case D3DDECLTYPE_FLOAT16_2: glVertexAttribPointer(GLuint(loc), 2, GL_HALF_FLOAT, GL_FALSE, stride, ptr); break;
      case D3DDECLTYPE_FLOAT16_4: glVertexAttribPointer(GLuint(loc), 4, GL_HALF_FLOAT, GL_FALSE, stride, ptr); break;
      case D3DDECLTYPE_UDEC3: glVertexAttribPointer(GLuint(loc), 4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, stride, ptr); break;
      case D3DDECLTYPE_DEC3N: glVertexAttribPointer(GLuint(loc), 4, GL_INT_2_10_10_10_REV, GL_TRUE, stride, ptr); break;
      // A type not listed leaves its location free, to be disabled below.
      default: used[loc] = false; continue;
    }
    glEnableVertexAttribArray(GLuint(loc));
  }
  for (int loc = 0; loc < 16; loc++) {
    if (used[loc]) continue;
    glDisableVertexAttribArray(GLuint(loc));
    if (loc == kAttrColor0) glVertexAttrib4f(GLuint(loc), 1, 1, 1, 1);
    else if (loc >= kAttrTexCoord0) glVertexAttrib4f(GLuint(loc), 0, 0, 0, 1);
    else glVertexAttrib4f(GLuint(loc), 0, 0, 0, 0);
  }
}

// ---------------------------------------------------------------- drawing
HRESULT GLDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
  if (!Drawable(type, count) || !data || stride == 0) return D3DERR_INVALIDCALL;
  const VertexLayout& layout = CurrentLayout();
  if (!layout.valid) return D3DERR_INVALIDCALL;
  const UINT n = VertexCount(type, count);
  const GLenum mode = type == D3DPT_POINTLIST ? GL_POINTS
                      : (type == D3DPT_LINELIST || type == D3DPT_LINESTRIP) ? GL_LINES
                                                                            : GL_TRIANGLES;
  if (batch_.open && (batch_.version != stateVersion_ || batch_.stride != stride || batch_.mode != mode ||
                      batch_.count + n > (1u << 22)))
    Flush();
  if (!batch_.open) {
    batch_.open = true;
    batch_.version = stateVersion_;
    batch_.stride = stride;
    batch_.mode = mode;
    batch_.layout = layout;
    batch_.vertices.clear();
    batch_.indices.clear();
    batch_.count = 0;
    // Decided once when the batch opens, and narrowed by CheckLevel0 on each call.
    batch_.level0 = Level0Eligible(layout);
  }
  const uint8_t* src = static_cast<const uint8_t*>(data);
  if (batch_.level0) CheckLevel0(type, count, src, stride);
  // The caller's memory is only valid during the call, so the vertices are copied.
  batch_.vertices.insert(batch_.vertices.end(), src, src + size_t(n) * stride);
  const uint32_t b = batch_.count;
  std::vector<uint32_t>& ix = batch_.indices;
  // Written in place: a sprite's quad is one call, and growing the index
  // list an element at a time cost more than the rest of the call.
  const size_t at = ix.size();
  switch (type) {
    case D3DPT_POINTLIST: case D3DPT_LINELIST: case D3DPT_TRIANGLELIST: {
      ix.resize(at + n);
      uint32_t* o = ix.data() + at;
      for (uint32_t i = 0; i < n; i++) o[i] = b + i;
      break;
    }
    case D3DPT_LINESTRIP: {
      ix.resize(at + size_t(count) * 2);
      uint32_t* o = ix.data() + at;
      // Each segment of a line strip becomes one pair of indices: count segments give 2·count
      // indices.
      for (uint32_t i = 0; i < count; i++) { *o++ = b + i; *o++ = b + i + 1; }
      break;
    }
    case D3DPT_TRIANGLESTRIP: {
      // Odd triangles reversed so that every triangle keeps its winding and
      // its first vertex (the one flat shading takes).
      ix.resize(at + size_t(count) * 3);
      uint32_t* o = ix.data() + at;
      for (uint32_t i = 0; i < count; i++) {
        // For example, at i=1 the indices are (1,3,2).
        if (i & 1) { *o++ = b + i; *o++ = b + i + 2; *o++ = b + i + 1; }
        else { *o++ = b + i; *o++ = b + i + 1; *o++ = b + i + 2; }
      }
      break;
    }
    default: {   // fan: triangle i is (0, i+1, i+2), rotated to start at i+1 as OpenGL's fans do
      ix.resize(at + size_t(count) * 3);
      uint32_t* o = ix.data() + at;
      // For example, a 2-triangle fan with b=0 gives (1,2,0) and (2,3,0).
      for (uint32_t i = 0; i < count; i++) { *o++ = b + i + 1; *o++ = b + i + 2; *o++ = b; }
      break;
    }
  }
  batch_.count += n;
  return D3D_OK;
}

// Draws the open batch in one call. `open` is cleared first, so the Flush that LeaveWindow makes
// from inside Prepare returns at once instead of drawing the batch twice. A failed Prepare drops
// the batch.
void GLDevice::Flush() {
  if (!batch_.open) return;
  batch_.open = false;
  if (batch_.indices.empty()) return;
  if (!Prepare(batch_.layout, batch_.level0)) return;
  glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(batch_.vertices.size()), batch_.vertices.data(), GL_STREAM_DRAW);
  // Every stream points into the one streaming buffer, since a batch has a single array.
  GLuint buffers[4] = {streamVbo_, streamVbo_, streamVbo_, streamVbo_};
  size_t offsets[4] = {};
  UINT strides[4] = {batch_.stride, batch_.stride, batch_.stride, batch_.stride};
  SetupAttributes(batch_.layout, buffers, offsets, strides);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIbo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(batch_.indices.size() * 4), batch_.indices.data(), GL_STREAM_DRAW);
  glDrawElements(batch_.mode, GLsizei(batch_.indices.size()), GL_UNSIGNED_INT, nullptr);
  drawCount_++;
  // The vectors keep their capacity for the next batch.
  batch_.vertices.clear();
  batch_.indices.clear();
  batch_.count = 0;
}

// Checks every index against minIndex+numVertices, uploads the caller's vertices from 0 up to that
// bound, and draws at once. It is never batched: the open batch is drawn first so the order of
// draws is kept.
HRESULT GLDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                         const void* indexData, D3DFORMAT indexFormat, const void* data, UINT stride) {
  if (!Drawable(type, count) || !data || !indexData || stride == 0 ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  const VertexLayout& layout = CurrentLayout();
  if (!layout.valid) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  const UINT n = VertexCount(type, count);
  const UINT isize = indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  // Indices outside the vertices given would read past the caller's array.
  for (UINT i = 0; i < n; i++) {
    uint32_t v = isize == 4 ? static_cast<const uint32_t*>(indexData)[i] : static_cast<const uint16_t*>(indexData)[i];
    if (v >= minIndex + numVertices) return D3DERR_INVALIDCALL;
  }
  if (!Prepare(layout)) return D3DERR_INVALIDCALL;
  glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
  // For example, minIndex 10, numVertices 4 and stride 32 upload 448 bytes.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(minIndex + numVertices) * stride), data, GL_STREAM_DRAW);
  GLuint buffers[4] = {streamVbo_, streamVbo_, streamVbo_, streamVbo_};
  size_t offsets[4] = {};
  UINT strides[4] = {stride, stride, stride, stride};
  SetupAttributes(layout, buffers, offsets, strides);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIbo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(size_t(n) * isize), indexData, GL_STREAM_DRAW);
  glDrawElements(Mode(type), GLsizei(n), isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
  drawCount_++;
  return D3D_OK;
}

// Only stream 0's range is checked against its buffer before drawing.
HRESULT GLDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  if (!Drawable(type, count)) return D3DERR_INVALIDCALL;
  const VertexLayout& layout = CurrentLayout();
  if (!layout.valid) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  GLuint buffers[4] = {};
  size_t offsets[4] = {};
  UINT strides[4] = {};
  const UINT n = VertexCount(type, count);
  for (int i = 0; i < 4; i++) {
    auto* vb = static_cast<VertexBuffer*>(st_.streams[i].buffer);
    if (!vb) continue;
    strides[i] = st_.streams[i].stride;
    offsets[i] = st_.streams[i].offset;
    if (i == 0 && (strides[0] == 0 || offsets[0] + (size_t(start) + n) * strides[0] > vb->data.size()))
      return D3DERR_INVALIDCALL;
  }
  // A missing stream 0 is caught here, after the loop.
  if (!st_.streams[0].buffer) return D3DERR_INVALIDCALL;
  if (!Prepare(layout)) return D3DERR_INVALIDCALL;
  for (int i = 0; i < 4; i++) {
    auto* vb = static_cast<VertexBuffer*>(st_.streams[i].buffer);
    if (!vb) continue;
    EnsureBuffer(vb, vb->data, GL_ARRAY_BUFFER);
    buffers[i] = vb->glName;
  }
  SetupAttributes(layout, buffers, offsets, strides);
  glDrawArrays(Mode(type), GLint(start), GLsizei(n));
  drawCount_++;
  return D3D_OK;
}

// minIndex and numVertices are not used. The base vertex offsets every index.
HRESULT GLDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT, UINT, UINT startIndex, UINT count) {
  if (!Drawable(type, count)) return D3DERR_INVALIDCALL;
  const VertexLayout& layout = CurrentLayout();
  if (!layout.valid) return D3DERR_INVALIDCALL;
  auto* ib = static_cast<IndexBuffer*>(st_.indices);
  auto* vb0 = static_cast<VertexBuffer*>(st_.streams[0].buffer);
  if (!ib || !vb0 || st_.streams[0].stride == 0) return D3DERR_INVALIDCALL;
  const UINT n = VertexCount(type, count);
  const UINT isize = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
  // The indices read must lie inside the index buffer's CPU copy.
  if ((size_t(startIndex) + n) * isize > ib->data.size()) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  if (!Prepare(layout)) return D3DERR_INVALIDCALL;
  GLuint buffers[4] = {};
  size_t offsets[4] = {};
  UINT strides[4] = {};
  for (int i = 0; i < 4; i++) {
    auto* vb = static_cast<VertexBuffer*>(st_.streams[i].buffer);
    if (!vb) continue;
    EnsureBuffer(vb, vb->data, GL_ARRAY_BUFFER);
    buffers[i] = vb->glName;
    strides[i] = st_.streams[i].stride;
    offsets[i] = st_.streams[i].offset;
  }
  SetupAttributes(layout, buffers, offsets, strides);
  // Binding after the attributes puts the index buffer in the vertex array's element binding.
  EnsureBuffer(ib, ib->data, GL_ELEMENT_ARRAY_BUFFER);
  glDrawElementsBaseVertex(Mode(type), GLsizei(n), isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(size_t(startIndex) * isize), GLint(base));
  drawCount_++;
  return D3D_OK;
}

// ---------------------------------------------------------------- clear, copies, present
HRESULT GLDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if ((count && !rects) || (!count && rects)) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && Format(depthStencil_->format()).stencil == 0) return D3DERR_INVALIDCALL;
  if (resetPending_) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  ProcessPendingDeletes();
  if (renderTarget_ == backBuffer_ && (flags & D3DCLEAR_TARGET)) drawnSincePresent_ = true;
  // A whole clear of the multisampled back buffer before its storage exists is only recorded, so a
  // frame that draws nothing never makes the storage.
  if (msaaSamples_ && !msaaColor_ && renderTarget_ == backBuffer_ && (flags & D3DCLEAR_TARGET) && count == 0 &&
      (!depthStencil_ || depthStencil_ == autoDepth_)) {
    // Multisampled storage not made yet: a whole clear is remembered.
    const D3DVIEWPORT9& vp = st_.s.viewport;
    const RECT& sc = st_.s.scissor;
    const LONG w = LONG(pp_.BackBufferWidth), h = LONG(pp_.BackBufferHeight);
    const bool whole = vp.X == 0 && vp.Y == 0 && LONG(vp.Width) >= w && LONG(vp.Height) >= h &&
                       (!st_.s.renderState[D3DRS_SCISSORTESTENABLE] ||
                        (sc.left <= 0 && sc.top <= 0 && sc.right >= w && sc.bottom >= h));
    if (whole) {
      backClear_ = {true, flags, color, z, stencil};
      return D3D_OK;
    }
  }
  BindTarget();
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    ColorToFloats(color, c);
    // A target without alpha clears to opaque.
    if (!FormatHasAlpha(renderTarget_->format())) c[3] = 1.0f;
    glClearColor(c[0], c[1], c[2], c[3]);
    // The masks are opened for the clear. The raster state is marked dirty at the end, so the next
    // draw sets them back.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glDepthMask(GL_TRUE);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  // A depth format without stencil may still be stored beside stencil bits
  // that nothing reads: clearing them too keeps the rasterizer's fast clear
  // (clearing depth alone has to keep each pixel's stencil).
  const bool stencilUnused = (flags & D3DCLEAR_ZBUFFER) && Format(depthStencil_->format()).stencil == 0;
  if ((flags & D3DCLEAR_STENCIL) || stencilUnused) {
    glClearStencil(GLint(stencil & 0xff));
    glStencilMask(0xff);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  // Clears cover the viewport (and the scissor rectangle when it is on).
  const D3DVIEWPORT9& vp = st_.s.viewport;
  // For example, a viewport at (0,0) sized 800×600 with a scissor of (100,100)–(900,500) clears
  // (100,100)–(800,500).
  RECT area{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (st_.s.renderState[D3DRS_SCISSORTESTENABLE]) {
    const RECT& s = st_.s.scissor;
    area = RECT{std::max(area.left, s.left), std::max(area.top, s.top), std::min(area.right, s.right),
                std::min(area.bottom, s.bottom)};
  }
  // Taken after BindTarget, which may have left the window.
  const bool flipped = boundFbo_ == 0;   // the window: rows from the bottom
  const LONG targetW = LONG(renderTarget_->width()), targetH = LONG(renderTarget_->height());
  auto clearRect = [&](LONG l, LONG t, LONG r, LONG b) {
    l = std::max(l, area.left);
    t = std::max(t, area.top);
    r = std::min(r, area.right);
    b = std::min(b, area.bottom);
    if (r <= l || b <= t) return;
    // The whole target without a scissor: the rasterizer's fast clear.
    if (l <= 0 && t <= 0 && r >= targetW && b >= targetH) {
      glDisable(GL_SCISSOR_TEST);
      glClear(mask);
      glEnable(GL_SCISSOR_TEST);
      return;
    }
    // For example, on a 600-row target a rectangle from top 100 to bottom 200 becomes y=400 with
    // height 100.
    glScissor(l, flipped ? targetH - b : t, r - l, b - t);
    glClear(mask);
  };
  constexpr GLbitfield kDepthStencil = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  // A whole clear of both depth and stencil in the window is held back until a draw tests them. A
  // depth-only clear on a format without stencil qualifies too, because stencilUnused added the
  // stencil bit. Any partial clear first applies the held-back one and then restores its own clear
  // values, which ApplyDepthClear overwrote.
  if (flipped && (mask & kDepthStencil)) {
    const bool whole = count == 0 && area.left <= 0 && area.top <= 0 && area.right >= targetW && area.bottom >= targetH;
    if (whole && (mask & kDepthStencil) == kDepthStencil) {
      depthClear_ = {true, std::clamp(z, 0.0f, 1.0f), GLint(stencil & 0xff)};
      mask &= ~kDepthStencil;
    } else {
      // The held-back clear first, under the part of it this one changes.
      ApplyDepthClear();
      glClearDepth(std::clamp(z, 0.0f, 1.0f));
      glClearStencil(GLint(stencil & 0xff));
    }
  }
  glEnable(GL_SCISSOR_TEST);
  if (mask) {
    if (count == 0) clearRect(area.left, area.top, area.right, area.bottom);
    for (DWORD i = 0; i < count; i++) clearRect(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
  }
  // The raster state is set again before the next draw.
  glCache_.scissor = 1;
  dirty |= DirtyRender | DirtyScissor;
  return D3D_OK;
}

// Reads the attachment as BGRA bytes, which a little-endian uint32_t sees as 0xAARRGGBB. Our
// framebuffers store the top row first, so row 0 of `out` is the top. Making the framebuffer may
// change the GL_FRAMEBUFFER binding, so callers reset boundFbo_.
void GLDevice::ReadAttachment(const Attachment& a, UINT w, UINT h, std::vector<uint32_t>& out) {
  GLuint fb = Framebuffer(a, Attachment{});
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
  out.assign(size_t(w) * h, 0);
  glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, boundFbo_ == ~0u ? 0 : boundFbo_);
}

// Reads any surface's pixels from OpenGL. The open batch is drawn first so the read sees it.
HRESULT GLDevice::ReadSurface(Surface* s, std::vector<uint32_t>& out, UINT& w, UINT& h) {
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  w = s->width();
  h = s->height();
  // Read after Present and before anything new is drawn, the back buffer
  // still shows the frame just presented (as a windowed swap chain keeps
  // it); the frame capture reads it there.
  if (s->kind() == Surface::BackBuffer && !drawnSincePresent_ && presentedIndex_ >= 0) {
    ReadAttachment(Attachment{GL_TEXTURE_2D, bbTex_[presentedIndex_], 0}, w, h, out);
    boundFbo_ = ~0u;
    return D3D_OK;
  }
  Attachment a = AttachmentOf(s);
  // A multisampled renderbuffer cannot be read directly, so it is resolved into a temporary
  // texture that DeleteGL then removes, along with its framebuffers.
  if (s->kind() == Surface::BackBuffer && msaaColor_) {
    // Resolve into a scratch texture first.
    GLuint tmp = 0;
    glGenTextures(1, &tmp);
    glBindTexture(GL_TEXTURE_2D, tmp);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    Attachment t{GL_TEXTURE_2D, tmp, 0};
    const GLuint readFb = Framebuffer(a, Attachment{}), drawFb = Framebuffer(t, Attachment{});
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFb);
    glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, 0, GLint(w), GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    ReadAttachment(t, w, h, out);
    DeleteGL(ResourceBase::GLTexture, tmp, 0);
    boundFbo_ = ~0u;
    return D3D_OK;
  }
  if (!a.name) return D3DERR_INVALIDCALL;
  ReadAttachment(a, w, h, out);
  boundFbo_ = ~0u;
  return D3D_OK;
}

// Copies a render target into a same-sized surface with a CPU copy. Only 32-bit destinations are
// accepted, and rows are written at the destination's pitch. The read-back always arrives as BGRA,
// so it is copied as it is.
HRESULT GLDevice::GetRenderTargetData(IDirect3DSurface9* srcI, IDirect3DSurface9* dstI) {
  auto* src = dynamic_cast<Surface*>(srcI);
  auto* dst = dynamic_cast<Surface*>(dstI);
  if (!src || !dst || src->width() != dst->width() || src->height() != dst->height()) return D3DERR_INVALIDCALL;
  SubResource* d = dst->cpu();
  if (!d) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> px;
  UINT w, h;
  HRESULT hr = ReadSurface(src, px, w, h);
  if (FAILED(hr)) return hr;
  const D3DFORMAT f = dst->format();
  if (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8) {
    for (UINT y = 0; y < h; y++) std::memcpy(d->bytes.data() + size_t(y) * d->pitch, px.data() + size_t(y) * w, size_t(w) * 4);
  } else {
    return D3DERR_INVALIDCALL;
  }
  // The owning texture is marked so the new contents are uploaded before it is next sampled.
  if (dst->owner()) dst->owner()->gpuDirty = true;
  return D3D_OK;
}

// Copies a rectangle between two surfaces with a framebuffer blit. Both are our own framebuffers
// (AttachmentOf leaves the window), so the rectangles need no flip. Null rectangles mean the whole
// surface.
HRESULT GLDevice::StretchRect(IDirect3DSurface9* srcI, const RECT* srcRect, IDirect3DSurface9* dstI,
                              const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
  auto* src = dynamic_cast<Surface*>(srcI);
  auto* dst = dynamic_cast<Surface*>(dstI);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  // A texture that has a CPU copy is uploaded first so the blit reads current pixels.
  if (src->owner() && src->owner()->hasCpuCopy()) EnsureTexture(src->owner());
  RECT s = srcRect ? *srcRect : RECT{0, 0, LONG(src->width()), LONG(src->height())};
  RECT d = dstRect ? *dstRect : RECT{0, 0, LONG(dst->width()), LONG(dst->height())};
  Attachment sa = AttachmentOf(src), da = AttachmentOf(dst);
  if (!sa.name || !da.name) return D3DERR_INVALIDCALL;
  const bool depth = Format(src->format()).depth > 0;
  // Both framebuffers first: making one binds it for reading and drawing.
  const GLuint readFb = depth ? Framebuffer(Attachment{}, sa) : Framebuffer(sa, Attachment{});
  const GLuint drawFb = depth ? Framebuffer(Attachment{}, da) : Framebuffer(da, Attachment{});
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFb);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFb);
  glDisable(GL_SCISSOR_TEST);
  glCache_.scissor = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                    depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                    (!depth && filter == D3DTEXF_LINEAR) ? GL_LINEAR : GL_NEAREST);
  boundFbo_ = ~0u;
  dirty |= DirtyRender | DirtyTarget;
  return D3D_OK;
}

// Fills a rectangle with one colour. Surfaces with a CPU copy and 4-byte pixels are filled on the
// CPU, with the rectangle clipped to the surface and the DWORD written as it is. Others are
// cleared in OpenGL under a scissor.
HRESULT GLDevice::ColorFill(IDirect3DSurface9* surfI, const RECT* rect, D3DCOLOR color) {
  auto* surf = dynamic_cast<Surface*>(surfI);
  if (!surf) return D3DERR_INVALIDCALL;
  if (SubResource* c = surf->cpu(); c && Format(surf->format()).bytes == 4) {
    RECT r = rect ? *rect : RECT{0, 0, LONG(c->width), LONG(c->height)};
    r.left = std::max<LONG>(0, r.left);
    r.top = std::max<LONG>(0, r.top);
    r.right = std::min<LONG>(LONG(c->width), r.right);
    r.bottom = std::min<LONG>(LONG(c->height), r.bottom);
    for (LONG y = r.top; y < r.bottom; y++)
      for (LONG x = r.left; x < r.right; x++) std::memcpy(c->bytes.data() + size_t(y) * c->pitch + size_t(x) * 4, &color, 4);
    if (surf->owner()) surf->owner()->gpuDirty = true;
    return D3D_OK;
  }
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  Attachment a = AttachmentOf(surf);
  if (!a.name) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(a, Attachment{}));
  RECT r = rect ? *rect : RECT{0, 0, LONG(surf->width()), LONG(surf->height())};
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
  float c[4];
  ColorToFloats(color, c);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glCache_.scissor = 1;
  boundFbo_ = ~0u;
  dirty |= DirtyRender | DirtyScissor | DirtyTarget;
  return D3D_OK;
}

// Finishes the frame in one of three ways. A frame drawn in the window is optionally copied, then
// swapped. A multisampled frame that never made its storage shows only its clear colour. Any other
// frame is resolved if needed, copied to the window turned over, then swapped. It then decides
// whether the next frame goes in the window.
HRESULT GLDevice::Present(const RECT*, const RECT*, HWND, const RGNDATA*) {
  if (resetPending_) return D3DERR_DEVICELOST;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  const UINT w = pp_.BackBufferWidth, h = pp_.BackBufferHeight;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(window_, &dw, &dh);
  // The scissor test also limits blits, so it is turned off first.
  WriteWholeBuffers();
  if (inWindow_) {
    // Drawn in the window already; kept for read-back only when asked.
    presentedIndex_ = -1;
    if (keepPresented) {
      EnsureFrameStorage();
      // The framebuffer first: making one binds it for reading and drawing.
      const GLuint keep = Framebuffer(Attachment{GL_TEXTURE_2D, bbTex_[bbIndex_], 0}, Attachment{});
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, keep);
      // The window's rows run from the bottom, so the copy turns them over into top-first order.
      glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, GLint(h), GLint(w), 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      presentedIndex_ = bbIndex_;
      // The next kept frame goes into the other texture, so the one just kept stays intact.
      bbIndex_ ^= 1;
    }
  } else if (msaaSamples_ && !msaaColor_) {
    // Nothing drawn since the multisampled storage was (not) made: the frame
    // is the colour of its clear, if any.
    presentedIndex_ = -1;
    if (keepPresented) EnsureFrameStorage();
    float c[4];
    // Without a recorded colour clear, the frame is opaque black. Alpha is forced to 1 either way.
    ColorToFloats(backClear_.on && (backClear_.flags & D3DCLEAR_TARGET) ? backClear_.color : 0xff000000u, c);
    glClearColor(c[0], c[1], c[2], 1.0f);
    if (keepPresented) {
      glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(Attachment{GL_TEXTURE_2D, bbTex_[0], 0}, Attachment{}));
      glClear(GL_COLOR_BUFFER_BIT);
      presentedIndex_ = 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (dw > 0 && dh > 0) glClear(GL_COLOR_BUFFER_BIT);
  } else {
    EnsureFrameStorage();
    Attachment frame{GL_TEXTURE_2D, bbTex_[bbIndex_], 0};
    if (msaaColor_) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(Attachment{GL_RENDERBUFFER, msaaColor_, 0}, Attachment{}));
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Framebuffer(frame, Attachment{}));
      glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, 0, GLint(w), GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // To the window, flipped (the window's first row is its bottom one),
    // stretched to its drawable as Direct3D's present does.
    if (dw > 0 && dh > 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(frame, Attachment{}));
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      // The copy stretches to the drawable, using linear filtering only when the sizes differ.
      glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                        (UINT(dw) == w && UINT(dh) == h) ? GL_NEAREST : GL_LINEAR);
    }
    presentedIndex_ = bbIndex_;
    // Multisampled, there is only one texture, so the index stays 0.
    if (!msaaSamples_) bbIndex_ ^= 1;
  }
  if (dw > 0 && dh > 0) {
    if (keepWindowPixels) {
      // Rows from the top, as the frame's are.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      std::vector<uint32_t> rows(size_t(dw) * size_t(dh));
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glReadPixels(0, 0, dw, dh, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
      windowPixels.resize(rows.size());
      // glReadPixels returns the bottom row first, so the rows are reversed into top-first order.
      for (int y = 0; y < dh; ++y)
        std::memcpy(&windowPixels[size_t(y) * size_t(dw)], &rows[size_t(dh - 1 - y) * size_t(dw)], size_t(dw) * 4);
      windowW = dw;
      windowH = dh;
    }
    SDL_GL_SwapWindow(window_);
  }
  presentedW_ = w;
  presentedH_ = h;
  drawnSincePresent_ = false;
  // The next frame: in the window again when it can be.
  if (outOfWindowFrames_ > 0) outOfWindowFrames_--;
  // The window is chosen only at frame boundaries, after the stay-out count drops by one.
  inWindow_ = WindowFits();
  windowTouched_ = false;
  if (!inWindow_) depthClear_.on = false;   // the window's depth is not this frame's
  boundFbo_ = ~0u;
  dirty |= DirtyTarget | DirtyRender;
  return D3D_OK;
}

// Returns the last kept frame. Frames drawn in the window are kept only while keepPresented is
// set.
HRESULT GLDevice::ReadPresented(std::vector<uint32_t>& out, UINT& w, UINT& h) {
  if (presentedIndex_ < 0) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  w = presentedW_;
  h = presentedH_;
  ReadAttachment(Attachment{GL_TEXTURE_2D, bbTex_[presentedIndex_], 0}, w, h, out);
  boundFbo_ = ~0u;
  dirty |= DirtyTarget;
  return D3D_OK;
}

HRESULT GLDevice::Reset(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  // The open batch is dropped without being drawn.
  batch_ = Batch{};
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  D3DPRESENT_PARAMETERS p = *pp;
  // A windowed reset with a zero width or height takes the drawable's size, at least 1.
  if (p.Windowed && (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)) {
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(window_, &ww, &wh);
    if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(1, ww));
    if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(1, wh));
  }
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  HRESULT hr = BeginReset(p);
  if (FAILED(hr)) return hr;
  *pp = pp_;
  FreeBackBuffer();
  if (!AllocBackBuffer()) {
    // Left pending, so TestCooperativeLevel reports DEVICENOTRESET and drawing, clearing and
    // Present refuse until a later Reset succeeds.
    resetPending_ = true;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  SDL_GL_SetSwapInterval(pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  // The cached OpenGL state is forgotten and every state is marked dirty before the defaults are
  // set again.
  InvalidateGL();
  ResetStates();
  return D3D_OK;
}

// ---------------------------------------------------------------- the Direct3D object
namespace {

// The desktop mode and the list of modes the adapter reports. The defaults stand when no display
// can be asked.
struct Modes {
  D3DDISPLAYMODE desktop{1920, 1080, 60, D3DFMT_X8R8G8B8};
  std::vector<D3DDISPLAYMODE> modes;
};

// Takes the real modes from SDL unless running headless or a screen width is configured. Otherwise
// it lists the common sizes that fit the configured or default desktop, adding the desktop's own
// size if missing. For example, a 1280×1024 desktop lists five sizes, then five more in R5G6B5.
Modes ReadModes() {
  Modes m;
  const HeadlessSettings& hs = Headless();
  std::vector<std::pair<UINT, UINT>> sizes;
  UINT rate = 60;
  bool fromSdl = false;
  if (!hs.headless && hs.screenWidth == 0 && SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_DisplayMode dm;
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0 && dm.w > 0 && dm.h > 0) {
      m.desktop = D3DDISPLAYMODE{UINT(dm.w), UINT(dm.h), UINT(dm.refresh_rate > 0 ? dm.refresh_rate : 60), D3DFMT_X8R8G8B8};
      int n = SDL_GetNumDisplayModes(0);
      for (int i = 0; i < n; i++)
        if (SDL_GetDisplayMode(0, i, &dm) == 0)
          m.modes.push_back(D3DDISPLAYMODE{UINT(dm.w), UINT(dm.h), UINT(dm.refresh_rate > 0 ? dm.refresh_rate : 60), D3DFMT_X8R8G8B8});
      fromSdl = !m.modes.empty();
    }
  }
  if (!fromSdl) {
    if (hs.screenWidth > 0 && hs.screenHeight > 0)
      m.desktop = D3DDISPLAYMODE{UINT(hs.screenWidth), UINT(hs.screenHeight), rate, D3DFMT_X8R8G8B8};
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
  for (size_t i = 0; i < n; i++) {
    D3DDISPLAYMODE d = m.modes[i];
    d.Format = D3DFMT_R5G6B5;
    m.modes.push_back(d);
  }
  return m;
}

bool In(std::initializer_list<D3DFORMAT> l, D3DFORMAT f) { return std::find(l.begin(), l.end(), f) != l.end(); }

// A single adapter, numbered 0. Any other number is refused.
class GLDirect3D final : public RefObject<IDirect3D9> {
 public:
  GLDirect3D() {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) videoInited_ = true;
    modes_ = ReadModes();
  }
  ~GLDirect3D() override {
    if (videoInited_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  HRESULT RegisterSoftwareDevice(void*) override { return D3D_OK; }
  UINT GetAdapterCount() override { return 1; }
  HRESULT GetAdapterIdentifier(UINT a, DWORD, D3DADAPTER_IDENTIFIER9* id) override {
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
    // Only the modes of the requested format count, so EnumAdapterModes' index runs over that
    // format alone.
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
    // Accepted pairs: X8R8G8B8 with an X8 or A8 back buffer, R5G6B5 with itself, and X1R5G5B5 with
    // an X1 or A1 back buffer.
    bool fits = (af == D3DFMT_X8R8G8B8 && (bb == D3DFMT_X8R8G8B8 || bb == D3DFMT_A8R8G8B8)) ||
                (af == D3DFMT_R5G6B5 && bb == D3DFMT_R5G6B5) ||
                (af == D3DFMT_X1R5G5B5 && (bb == D3DFMT_X1R5G5B5 || bb == D3DFMT_A1R5G5B5));
    if (!fits) return D3DERR_NOTAVAILABLE;
    // Windowed needs the desktop's format, which ReadModes always sets to X8R8G8B8. Fullscreen
    // needs at least one mode in the adapter format.
    if (windowed) return af == modes_.desktop.Format ? D3D_OK : D3DERR_NOTAVAILABLE;
    return GetAdapterModeCount(a, af) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE type, D3DFORMAT, DWORD usage, D3DRESOURCETYPE rtype,
                            D3DFORMAT f) override {
    if (a != 0 || !TypeOk(type)) return D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_DEPTHSTENCIL) return In({D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32}, f) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET) {
      bool ok = In({D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                    D3DFMT_A2R10G10B10, D3DFMT_R16F, D3DFMT_R32F, D3DFMT_G16R16F, D3DFMT_G32R32F,
                    D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
                   f);
      return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    // Volume textures are never offered. Other resources need an OpenGL mapping and a colour
    // format.
    if (rtype == D3DRTYPE_VOLUMETEXTURE) return D3DERR_NOTAVAILABLE;
    return GLFormatOf(f).internal && Format(f).color ? D3D_OK : D3DERR_NOTAVAILABLE;
  }
  HRESULT CheckDeviceMultiSampleType(UINT a, D3DDEVTYPE type, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE ms,
                                     DWORD* quality) override {
    if (a != 0 || !TypeOk(type)) return D3DERR_NOTAVAILABLE;
    if (ms == D3DMULTISAMPLE_NONE || ms == D3DMULTISAMPLE_NONMASKABLE || ms == D3DMULTISAMPLE_2_SAMPLES ||
        ms == D3DMULTISAMPLE_4_SAMPLES) {
      // A quality count of 1 means only quality level 0 is valid.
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
  // Fills in a zero back-buffer size from the window's client area (or 640×480 without one) and an
  // unknown format from the desktop, validates the formats, then creates and initialises the
  // device. On failure the new device is released, which destroys it.
  HRESULT CreateDevice(UINT a, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                       IDirect3DDevice9** out) override {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    if (!pp || a != 0) return D3DERR_INVALIDCALL;
    if (!TypeOk(type)) return D3DERR_NOTAVAILABLE;
    D3DPRESENT_PARAMETERS p = *pp;
    HWND wnd = p.hDeviceWindow ? p.hDeviceWindow : focus;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
      RECT rc{};
      if (wnd && GetClientRect(wnd, &rc)) {
        if (!p.BackBufferWidth) p.BackBufferWidth = UINT(std::max<LONG>(1, rc.right - rc.left));
        if (!p.BackBufferHeight) p.BackBufferHeight = UINT(std::max<LONG>(1, rc.bottom - rc.top));
      } else {
        if (!p.BackBufferWidth) p.BackBufferWidth = 640;
        if (!p.BackBufferHeight) p.BackBufferHeight = 480;
      }
    }
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = modes_.desktop.Format;
    if (!GLFormatOf(p.BackBufferFormat).internal || !Format(p.BackBufferFormat).color) return D3DERR_INVALIDCALL;
    if (p.EnableAutoDepthStencil && Format(p.AutoDepthStencilFormat).depth == 0) return D3DERR_INVALIDCALL;
    auto* dev = new GLDevice(this, a, type, focus, flags, p);
    HRESULT hr = dev->Init(wnd);
    if (FAILED(hr)) {
      dev->Release();
      return hr;
    }
    *pp = dev->presentParams();
    *out = dev;
    return D3D_OK;
  }

 private:
  // Only HAL and REF devices are accepted, and both get the same OpenGL device.
  static bool TypeOk(D3DDEVTYPE t) { return t == D3DDEVTYPE_HAL || t == D3DDEVTYPE_REF; }
  Modes modes_;
  bool videoInited_ = false;
};

}  // namespace

IDirect3D9* CreateGLDirect3D() { return new GLDirect3D(); }

// Returns null for a null device or for devices of another kind, such as the recorder, so the
// entry points below do nothing for them.
static GLDevice* GLOf(IDirect3DDevice9* dev) { return dev ? dynamic_cast<GLDevice*>(dev) : nullptr; }

// ---------------------------------------------------------------- pixel conversion for read-backs
static bool ToBGRA(D3DFORMAT f, const SubResource& s, std::vector<uint32_t>& out) {
  out.assign(size_t(s.width) * s.height, 0);
  for (UINT y = 0; y < s.height; y++) {
    const uint8_t* row = s.bytes.data() + size_t(y) * s.pitch;
    for (UINT x = 0; x < s.width; x++) {
      uint32_t c = 0;
      switch (f) {
        case D3DFMT_A8R8G8B8: std::memcpy(&c, row + x * 4, 4); break;
        case D3DFMT_X8R8G8B8: std::memcpy(&c, row + x * 4, 4); c |= 0xff000000u; break;
        case D3DFMT_R5G6B5: {
          uint16_t v;
          std::memcpy(&v, row + x * 2, 2);
          uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
          c = 0xff000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
          break;
        }
        case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: {
          uint16_t v;
          std::memcpy(&v, row + x * 2, 2);
          uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
          // A1R5G5B5 takes alpha from its top bit; X1R5G5B5 is always opaque.
          uint32_t a = (f == D3DFMT_X1R5G5B5 || (v & 0x8000)) ? 255 : 0;
          c = (a << 24) | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
          break;
        }
        case D3DFMT_A4R4G4B4: {
          uint16_t v;
          std::memcpy(&v, row + x * 2, 2);
          uint32_t a = (v >> 12) & 15, r = (v >> 8) & 15, g = (v >> 4) & 15, b = v & 15;
          c = (a * 17 << 24) | (r * 17 << 16) | (g * 17 << 8) | (b * 17);
          break;
        }
        case D3DFMT_A8: c = uint32_t(row[x]) << 24; break;
        case D3DFMT_L8: c = 0xff000000u | row[x] * 0x010101u; break;
        case D3DFMT_A8L8: c = (uint32_t(row[x * 2 + 1]) << 24) | row[x * 2] * 0x010101u; break;
        default: return false;
      }
      out[size_t(y) * s.width + x] = c;
    }
  }
  return true;
}

}  // namespace d3d9

// ================================================================ public entry points
using namespace d3d9;

// A device without OpenGL storage (the recorder) reports its back buffer's CPU copy instead.
HRESULT D3D9_ReadPresentedFrame(IDirect3DDevice9* dev, std::vector<uint32_t>& bgra, UINT& width, UINT& height) {
  if (GLDevice* gl = GLOf(dev)) return gl->ReadPresented(bgra, width, height);
  if (auto* base = dynamic_cast<DeviceBase*>(dev)) {
    // The recorder draws nothing: its frame is its back buffer's CPU copy.
    Surface* bb = base->backBuffer();
    if (!bb || !bb->cpu()) return D3DERR_INVALIDCALL;
    width = bb->width();
    height = bb->height();
    if (!ToBGRA(bb->format(), *bb->cpu(), bgra)) return D3DERR_INVALIDCALL;
    return D3D_OK;
  }
  return D3DERR_INVALIDCALL;
}

void D3D9_KeepPresentedFrames(IDirect3DDevice9* dev, bool on) {
  if (GLDevice* gl = GLOf(dev)) gl->keepPresented = on;
}

void D3D9_DrawInWindow(IDirect3DDevice9* dev, bool allow) {
  if (GLDevice* gl = GLOf(dev)) gl->AllowWindowDrawing(allow);
}

bool D3D9_DrawsInWindow(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl && gl->DrawsInWindow();
}

void D3D9_KeepWindowPixels(IDirect3DDevice9* dev, bool on) {
  if (GLDevice* gl = GLOf(dev)) gl->keepWindowPixels = on;
}

// Empty until a Present has run with keepWindowPixels set and a drawable larger than zero.
HRESULT D3D9_ReadWindowPixels(IDirect3DDevice9* dev, std::vector<uint32_t>& bgra, int& width, int& height) {
  GLDevice* gl = GLOf(dev);
  if (!gl || gl->windowPixels.empty()) return D3DERR_INVALIDCALL;
  bgra = gl->windowPixels;
  width = gl->windowW;
  height = gl->windowH;
  return D3D_OK;
}

// A surface's CPU copy is preferred. Otherwise the surface is read through its OpenGL device, a
// texture level's device being its texture's.
HRESULT D3D9_ReadSurfacePixels(IDirect3DSurface9* surfaceI, std::vector<uint32_t>& bgra, UINT& width, UINT& height) {
  auto* s = dynamic_cast<Surface*>(surfaceI);
  if (!s) return D3DERR_INVALIDCALL;
  if (SubResource* c = s->cpu()) {
    width = c->width;
    height = c->height;
    return ToBGRA(s->format(), *c, bgra) ? D3D_OK : D3DERR_INVALIDCALL;
  }
  DeviceBase* d = s->kind() == Surface::Level ? s->owner()->device() : s->device();
  if (GLDevice* gl = GLOf(d)) return gl->ReadSurface(s, bgra, width, height);
  return D3DERR_INVALIDCALL;
}

void D3D9_Flush(IDirect3DDevice9* dev) {
  if (GLDevice* gl = GLOf(dev)) gl->Flush();
}
// For callers that changed OpenGL state themselves: the device sets everything again before its
// next draw.
void D3D9_GLStateInvalidated(IDirect3DDevice9* dev) {
  if (GLDevice* gl = GLOf(dev)) gl->InvalidateGL();
}
bool D3D9_MakeCurrent(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl && gl->MakeCurrent();
}
SDL_Window* D3D9_DeviceWindow(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl ? gl->window() : nullptr;
}
// Goes through DeviceBase, so any device kind accepts the call.
void D3D9_SetUserProgram(IDirect3DDevice9* dev, uint32_t glProgram, void (*beforeDraw)(void*), void* context) {
  if (auto* base = dev ? dynamic_cast<DeviceBase*>(dev) : nullptr) base->SetUserProgram(glProgram, beforeDraw, context);
}
uint64_t D3D9_GLDrawCount(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl ? gl->drawCount() : 0;
}
