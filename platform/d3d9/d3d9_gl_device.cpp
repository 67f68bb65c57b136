// The Direct3D 9 device on OpenGL 3.3 core: creation, resources and their
// OpenGL objects, framebuffers, Direct3D's state turned into OpenGL's,
// fixed-function programs, batched and direct draws, clears and copies, and
// Reset. The library calls it through IDirect3DDevice9 (d3d9.h); the back
// buffer, drawing in the window and Present are the swap chain's
// (d3d9_gl_swapchain.cpp), and the Direct3D object creates it
// (d3d9_gl_direct3d.cpp).
//
// Render targets are our own framebuffer objects, drawn top row first
// (Direct3D's y-down order, so texture rows, render targets and read-backs
// need no flips).
//
// Consecutive DrawPrimitiveUP calls with unchanged state are gathered into
// one vertex and index array and drawn together when anything changes (a
// state whose value really changes, a target, a texture write, Present).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3d9/d3d9_gl.h"

namespace d3d9 {

// ---------------------------------------------------------------- formats and helpers
GLFormat GLFormatOf(D3DFORMAT f) {
  // Maps a Direct3D format to OpenGL's internal format and upload format and type, plus a swizzle
  // for channels the Direct3D format does not have. A format not listed returns g as
  // default-constructed, and EnsureSurfaceStorage treats a zero internal format as one it cannot
  // store.
  GLFormat g;
  switch (f) {
    // BGRA with the reversed packed type reads a little-endian 32-bit ARGB word byte for byte, so
    // locked Direct3D rows upload without conversion.
    case D3DFMT_A8R8G8B8: g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV}; break;
    case D3DFMT_X8R8G8B8:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV};
      // The X byte is still stored, but sampling reads alpha as 1 whatever that byte holds.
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
    // Alpha-only: the single red channel is read as alpha, and colour reads as zero.
    case D3DFMT_A8:
      g = {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
      g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_ZERO;
      g.swizzle[3] = GL_RED;
      break;
    // Luminance is spread over red, green and blue, with alpha read as 1.
    case D3DFMT_L8:
      g = {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
      g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_RED;
      g.swizzle[3] = GL_ONE;
      break;
    // Red carries the luminance and green the alpha.
    case D3DFMT_A8L8:
      g = {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
      g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_RED;
      g.swizzle[3] = GL_GREEN;
      break;
    // Float formats with one or two channels: each channel they lack reads as 1 when sampled.
    case D3DFMT_R16F: g = {GL_R16F, GL_RED, GL_HALF_FLOAT}; g.swizzle[1] = g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_R32F: g = {GL_R32F, GL_RED, GL_FLOAT}; g.swizzle[1] = g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_G16R16F: g = {GL_RG16F, GL_RG, GL_HALF_FLOAT}; g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_G32R32F: g = {GL_RG32F, GL_RG, GL_FLOAT}; g.swizzle[2] = g.swizzle[3] = GL_ONE; break;
    case D3DFMT_A16B16G16R16F: g = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT}; break;
    case D3DFMT_A32B32G32R32F: g = {GL_RGBA32F, GL_RGBA, GL_FLOAT}; break;
    // The two D16 formats share storage, as do D32 and D32F_LOCKABLE, both kept as 32-bit float
    // depth.
    case D3DFMT_D16: case D3DFMT_D16_LOCKABLE: g = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT}; break;
    case D3DFMT_D24X8: g = {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT}; break;
    case D3DFMT_D32: case D3DFMT_D32F_LOCKABLE: g = {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT}; break;
    // Every format with stencil bits is stored as 24-bit depth with 8-bit stencil, whatever its
    // own depth layout.
    case D3DFMT_D15S1: case D3DFMT_D24S8: case D3DFMT_D24X4S4: case D3DFMT_D24FS8:
      g = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
      break;
    default: break;
  }
  return g;
}

namespace {

// Anything not listed, D3DCMP_ALWAYS included, compares as always passing.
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
// Direct3D's saturating ops map to OpenGL's clamping INCR and DECR, and its wrapping ones to the
// _WRAP variants; an unknown op keeps the stored value.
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
// BOTHSRCALPHA and BOTHINVSRCALPHA set both factors at once and are resolved in ApplyRaster before
// this is reached; any other unlisted value becomes GL_ONE.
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
// D3DBLENDOP_ADD and any unknown operation add.
GLenum GLBlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}
// WRAP and any unknown mode repeat.
GLenum GLAddress(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;
    default: return GL_REPEAT;
  }
}

// Direct3D keeps float render and sampler states in DWORD slots. This reads the same four bytes
// back as a float; memcpy avoids the aliasing that a pointer cast would need.
float DW2F(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// Row-vector product r = a * b. The result is built in t first, so r may be the same object as a
// or b.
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
  // A singular or near-singular matrix keeps det at 1, so the output is the unscaled cofactor
  // matrix rather than infinities.
  if (std::fabs(det) < 1e-30) det = 1.0;
  // inverse = adj / det, adj = cofactor^T; (inverse)^T = cofactor / det.
  double n[9] = {A / det, B / det, C / det, D / det, E / det, F / det, G / det, H / det, I / det};
  for (int k = 0; k < 9; k++) out[k] = float(n[k]);
}

}  // namespace

// ---------------------------------------------------------------- creation
HRESULT GLDevice::Init(HWND deviceWindow) {
  // The thread that owns the context. OnResourceDestroyed compares the calling thread with it to
  // choose between deleting at once and queueing.
  glThread_ = std::this_thread::get_id();
  // The video subsystem is started only if it was not running. videoInited_ records that
  // DestroyDevice must shut it down again.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return D3DERR_NOTAVAILABLE;
    videoInited_ = true;
  }
  // SDL reads these attributes when it creates the window and context, so they are set before
  // either.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  if (!OpenWindow(deviceWindow)) return D3DERR_NOTAVAILABLE;
  ctx_ = SDL_GL_CreateContext(swap_.window);
  if (!ctx_) {
    std::fprintf(stderr, "d3d9: no OpenGL 3.3 core context: %s\n", SDL_GetError());
    return D3DERR_NOTAVAILABLE;
  }
  SDL_GL_MakeCurrent(swap_.window, ctx_);
  // epoxy reports the version as major * 10 + minor, so 33 means 3.3.
  if (epoxy_gl_version() < 33) return D3DERR_NOTAVAILABLE;
  // With clip control, depth runs from 0 to 1 as Direct3D's does. The flag also goes to the
  // fixed-function vertex shader generator and to effects' programs (kx_clipControl), so they can
  // adapt when it is absent.
  clipControl_ = epoxy_gl_version() >= 45 || epoxy_has_gl_extension("GL_ARB_clip_control");
  if (clipControl_) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  ReadWindowBits();
  // Flat shading takes each primitive's first vertex, as in Direct3D.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Lets the vertex shader set point size (u_pointSize feeds it).
  glEnable(GL_PROGRAM_POINT_SIZE);
  // With byte alignment, rows of any width are packed with no padding between rows, for example a
  // 3-pixel L8 level with 3-byte rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // A core profile draws nothing without a bound vertex array. This one is bound once and reused
  // by every draw's SetupAttributes.
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  // The stream buffers are refilled by each batched flush and each DrawIndexedPrimitiveUP.
  glGenBuffers(1, &streamVbo_);
  glGenBuffers(1, &streamIbo_);
  glFrontFace(GL_CCW);
  // A failure to make the back buffer is reported as lack of video memory.
  if (!CreateBackBuffer()) return D3DERR_OUTOFVIDEOMEMORY;
  ResetStates();
  // Immediate presentation turns vsync off; every other interval waits for one.
  SDL_GL_SetSwapInterval(pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  return D3D_OK;
}

void GLDevice::DestroyDevice() {
  // An open batch is dropped, not drawn.
  batch_ = Batch{};
  // With a current context, every OpenGL object the device made is freed before the context itself
  // is deleted.
  if (ctx_ && MakeCurrent()) {
    // Live resources are orphaned first, and then the queued deletions run while the context is
    // still current.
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
    SDL_GL_MakeCurrent(swap_.window, nullptr);
    SDL_GL_DeleteContext(ctx_);
  } else {
    // No context (creation failed): nothing of OpenGL's to free.
    glThread_ = std::thread::id();
    {
      // Queued deletions cannot run without a context, so they are discarded.
      std::lock_guard<std::mutex> g(pendingLock_);
      pending_.clear();
    }
    OrphanAllWithoutGL();
  }
  // The window is destroyed only when the device created it.
  if (swap_.ownWindow && swap_.window) SDL_DestroyWindow(swap_.window);
  if (videoInited_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The device frees itself, so nothing after this line may touch members.
  delete this;
}

// ---------------------------------------------------------------- resources
void GLDevice::DeleteGL(ResourceBase::GLKind kind, GLuint a, GLuint b) {
  // a and b are up to two names of the same kind (glName and glName2); a zero name is skipped.
  for (GLuint name : {a, b}) {
    if (!name) continue;
    // Framebuffers that hold this texture or renderbuffer (names are only
    // unique within their kind: a buffer's may be a texture's too).
    auto holds = [&](const Attachment& at) {
      if (at.name != name) return false;
      if (kind == ResourceBase::GLRenderbuffer) return at.kind == GL_RENDERBUFFER;
      return kind == ResourceBase::GLTexture && at.kind != GL_RENDERBUFFER;
    };
    // Every cached framebuffer with either attachment on this name is deleted. Without this, fbos_
    // could later return a framebuffer whose attachment was freed, or whose name OpenGL has
    // reused.
    for (auto it = fbos_.begin(); it != fbos_.end();) {
      if (holds(it->first.first) || holds(it->first.second)) {
        // ~0u marks the binding as unknown, so Prepare calls BindTarget again before the next
        // draw.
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

void GLDevice::OnResourceDestroyed(ResourceBase* r) {
  // Nothing was ever made in OpenGL for this resource.
  if (!r->glName && !r->glName2) return;
  // Without a context there is nothing to delete.
  if (!ctx_) return;
  // The back buffer and the automatic depth surface are the device's own.
  if (r == backBuffer_ || r == autoDepth_) {
    r->glName = r->glName2 = 0;
    return;
  }
  // On another thread the names are queued under the lock. ProcessPendingDeletes deletes them on
  // the device's thread at the next Prepare or Clear, or when the device is destroyed.
  if (std::this_thread::get_id() != glThread_) {
    std::lock_guard<std::mutex> g(pendingLock_);
    pending_.push_back({r->glKind, r->glName, r->glName2});
  } else {
    // The open batch is drawn first, while what it may use still exists.
    if (batch_.open) Flush();
    MakeCurrent();
    DeleteGL(r->glKind, r->glName, r->glName2);
  }
  // The names are zeroed on every path, so a second call returns at the first check.
  r->glName = r->glName2 = 0;
}

void GLDevice::ProcessPendingDeletes() {
  // The queue is swapped out under the lock and processed after the lock is released, so other
  // threads can keep queueing while the OpenGL calls run.
  std::vector<PendingDelete> p;
  {
    std::lock_guard<std::mutex> g(pendingLock_);
    p.swap(pending_);
  }
  for (auto& d : p) DeleteGL(d.kind, d.a, d.b);
}

void GLDevice::EnsureTexture(TexStorage* t) {
  // A cube texture's faces are POSITIVE_X + face, one image per face and level.
  const GLenum target = t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  GLFormat f = GLFormatOf(t->format);
  // On first use, storage for every face and level is allocated empty and then filled from the CPU
  // copy below.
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
    // MAX_LEVEL is the last level actually allocated, which keeps a partial chain complete. For
    // example, a 256x256 texture with 3 levels gets a maximum of 2 instead of the full chain's 8.
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(t->levels - 1));
    // The swizzle is set only when it differs from the identity.
    if (f.swizzle[0] != GL_RED || f.swizzle[1] != GL_GREEN || f.swizzle[2] != GL_BLUE || f.swizzle[3] != GL_ALPHA)
      glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, f.swizzle);
    t->glName = name;
    // Fresh storage is marked dirty, so a texture with a CPU copy uploads at once.
    t->gpuDirty = true;
  }
  // exchange clears the flag atomically. A write from another thread after this point sets the
  // flag again and is uploaded next time. Each upload sends every level of every face, not only
  // the changed ones.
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

void GLDevice::EnsureBuffer(ResourceBase* r, std::vector<uint8_t>& data, GLenum target) {
  // A new buffer starts dirty. Every dirty upload respecifies the whole store with glBufferData,
  // with a dynamic hint for D3DPOOL_DEFAULT and a static one otherwise.
  if (!r->glName) {
    GLuint name = 0;
    glGenBuffers(1, &name);
    r->glName = name;
    r->gpuDirty = true;
  }
  // The buffer is always left bound, even when clean. For an index buffer, this binding is what
  // glDrawElementsBaseVertex then reads.
  glBindBuffer(target, r->glName);
  if (r->gpuDirty.exchange(false))
    glBufferData(target, GLsizeiptr(data.size()), data.data(),
                 r->pool() == D3DPOOL_DEFAULT ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
}

void GLDevice::EnsureSurfaceStorage(Surface* s) {
  // Levels live in their texture, and the back buffer and automatic depth surface in the swap
  // chain. Offscreen surfaces get no OpenGL storage, so their attachment name stays 0.
  if (s->glName || s->kind() == Surface::Level || s->kind() == Surface::BackBuffer || s->kind() == Surface::AutoDepth)
    return;
  if (s->kind() == Surface::Offscreen) return;
  GLFormat f = GLFormatOf(s->format());
  if (!f.internal) return;
  GLuint rb = 0;
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  // D3DMULTISAMPLE_n_SAMPLES equals n, so the enum is used as the sample count. NONE and
  // NONMASKABLE give single-sample storage.
  const GLsizei samples = s->multiSample() >= D3DMULTISAMPLE_2_SAMPLES ? GLsizei(s->multiSample()) : 0;
  if (samples) {
    // The request is capped at GL_MAX_SAMPLES. The 4 only remains if the query writes nothing.
    GLint maxSamples = 4;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, std::min<GLsizei>(samples, maxSamples), f.internal,
                                     GLsizei(s->width()), GLsizei(s->height()));
  } else {
    glRenderbufferStorage(GL_RENDERBUFFER, f.internal, GLsizei(s->width()), GLsizei(s->height()));
  }
  s->glName = rb;
}

Attachment GLDevice::AttachmentOf(Surface* s) {
  // A null surface gives an empty attachment with name 0, which Framebuffer leaves unattached.
  if (!s) return Attachment{};
  switch (s->kind()) {
    // The back buffer's storage is made on demand. The multisampled colour renderbuffer, when
    // there is one, is used in place of the current back buffer texture.
    case Surface::BackBuffer:
      LeaveWindow();
      EnsureFrameStorage();
      EnsureMultisample();
      if (swap_.msaaColor) return Attachment{GL_RENDERBUFFER, swap_.msaaColor, 0};
      return Attachment{GL_TEXTURE_2D, swap_.bbTex[swap_.bbIndex], 0};
    case Surface::AutoDepth:
      LeaveWindow();
      EnsureFrameStorage();
      EnsureMultisample();
      return Attachment{GL_RENDERBUFFER, swap_.depthRb, 0};
    // The texture is created and uploaded first. A cube face gives its face's image target, and
    // the level becomes the attachment's mip level.
    case Surface::Level: {
      TexStorage* t = s->owner();
      EnsureTexture(t);
      GLenum target = t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + s->face() : GL_TEXTURE_2D;
      return Attachment{target, t->glName, GLint(s->level())};
    }
    // Render targets and depth surfaces get their own renderbuffer on first use.
    default:
      EnsureSurfaceStorage(s);
      return Attachment{GL_RENDERBUFFER, s->glName, 0};
  }
}

// Framebuffers are cached by their (colour, depth) pair. A new one is left bound to GL_FRAMEBUFFER
// and recorded in boundFbo_, so a caller that makes two must bind only after making both.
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
  // The attachment point comes from the renderbuffer's internal format. A combined depth-stencil
  // format must use DEPTH_STENCIL, or its stencil bits would not be attached.
  if (depth.name) {
    GLint fmt = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, depth.name);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &fmt);
    attach(fmt == GL_DEPTH24_STENCIL8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, depth);
  }
  // The framebuffer is cached even if it stays incomplete after depth is dropped, so the check
  // runs once per pair.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE && depth.name) {
    // A depth surface that cannot go with this target (size or samples): draw without it.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  }
  fbos_[key] = fb;
  return fb;
}

void GLDevice::BindTarget() {
  // Effects' programs are left out of the window: they may read
  // gl_FragCoord, whose rows run the other way there.
  if (swap_.inWindow && renderTarget_ == backBuffer_ && depthStencil_ == autoDepth_ && !userProgram_) {
    if (boundFbo_ != 0) {
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      boundFbo_ = 0;
    }
    // Records for the swap chain that the window itself was drawn into.
    swap_.windowTouched = true;
    // The window gets an upper-left clip origin and framebuffer objects a lower-left one;
    // SetClipOrigin changes it only when needed.
    SetClipOrigin(true);
    return;
  }
  SetClipOrigin(false);
  Attachment c = AttachmentOf(renderTarget_);
  Attachment d = depthStencil_ ? AttachmentOf(depthStencil_) : Attachment{};
  GLuint fb = Framebuffer(c, d);
  // Rebinding is skipped when the framebuffer is already bound.
  if (boundFbo_ != fb) {
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    boundFbo_ = fb;
  }
}

void GLDevice::SetClipOrigin(bool upper) {
  // This is a no-op without clip control, or when the origin is already set. clipUpper_ mirrors
  // the last value sent to OpenGL.
  if (!clipControl_ || clipUpper_ == upper) return;
  glClipControl(upper ? GL_UPPER_LEFT : GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  clipUpper_ = upper;
}

// ---------------------------------------------------------------- programs
static GLuint Compile(GLenum type, const std::string& src) {
  // The shader is returned even when compilation fails. The log and source are printed, and the
  // link that follows then fails and is logged too. Logs are cut at 2048 bytes.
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

Program* GLDevice::ProgramFor(const FFPKey& k) {
  // There is one program per distinct fixed-function key, compiled on first use and kept until
  // DestroyDevice.
  auto it = programs_.find(k);
  if (it != programs_.end()) return &it->second;
  Program p;
  GLuint vs = Compile(GL_VERTEX_SHADER, FFPVertexShader(k, clipControl_));
  GLuint fs = Compile(GL_FRAGMENT_SHADER, FFPFragmentShader(k));
  p.id = glCreateProgram();
  glAttachShader(p.id, vs);
  glAttachShader(p.id, fs);
  glLinkProgram(p.id);
  // The shaders are deleted once linked; the program keeps what it needs.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
    std::fprintf(stderr, "d3d9: program link failed: %s\n", log);
  }
  // A name the generated shaders do not declare gets -1, and UploadUniforms skips every location
  // below 0.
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
  // Sampler u_texN always reads texture unit N, so it is set once here. glUniform needs the
  // program in use, and glCache_ is updated so that Prepare does not issue the same glUseProgram
  // again.
  glUseProgram(p.id);
  for (int i = 0; i < 8; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "u_tex%d", i);
    GLint loc = glGetUniformLocation(p.id, name);
    if (loc >= 0) glUniform1i(loc, i);
  }
  glCache_.program = p.id;
  auto [ins, ok2] = programs_.emplace(k, p);
  (void)ok2;
  return &ins->second;
}

void GLDevice::UploadUniforms(Program& p) {
  const D3D9State& s = st_.s;
  const DWORD* rs = s.renderState;
  // Each uniform group has a version in versions_, which Prepare raises when that group's state
  // changes. Each program keeps in seen[] the version it last received, so a program that is
  // selected again uploads only the groups changed since its last use.
  if (p.seen[UTransform] != versions_[UTransform]) {
    // For each of the four world matrices: world times view, and the normal matrix of that
    // product.
    float wv[4][16], nm[4][9];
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
  if (p.seen[ULights] != versions_[ULights]) {
    float dif[8][4] = {}, spe[8][4] = {}, amb[8][4] = {}, pos[8][3] = {}, dir[8][3] = {}, att[8][4] = {},
          spot[8][4] = {};
    int n = 0;
    // The first 8 enabled lights are taken in st_.lights order. Prepare uses the same order for
    // the light types in the program key, so slot n's uniforms match the light type compiled for
    // slot n.
    for (const auto& [index, slot] : st_.lights) {
      if (!slot.enabled || n >= 8) continue;
      const D3DLIGHT9& l = slot.light;
      std::memcpy(dif[n], &l.Diffuse, 16);
      std::memcpy(spe[n], &l.Specular, 16);
      std::memcpy(amb[n], &l.Ambient, 16);
      const D3DMATRIX& v = s.view;
      // The position, as a row vector, times the view matrix, which puts it in view space; the
      // direction below uses the 3x3 part only.
      pos[n][0] = l.Position.x * v._11 + l.Position.y * v._21 + l.Position.z * v._31 + v._41;
      pos[n][1] = l.Position.x * v._12 + l.Position.y * v._22 + l.Position.z * v._32 + v._42;
      pos[n][2] = l.Position.x * v._13 + l.Position.y * v._23 + l.Position.z * v._33 + v._43;
      float d[3] = {l.Direction.x * v._11 + l.Direction.y * v._21 + l.Direction.z * v._31,
                    l.Direction.x * v._12 + l.Direction.y * v._22 + l.Direction.z * v._32,
                    l.Direction.x * v._13 + l.Direction.y * v._23 + l.Direction.z * v._33};
      float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // A zero-length direction falls back to (0, 0, 1).
      for (int k = 0; k < 3; k++) dir[n][k] = len > 0 ? d[k] / len : (k == 2 ? 1.0f : 0.0f);
      att[n][0] = l.Attenuation0;
      att[n][1] = l.Attenuation1;
      att[n][2] = l.Attenuation2;
      // A range of 0 or less is treated as unlimited (3.4e38 is near the largest float).
      att[n][3] = l.Range > 0 ? l.Range : 3.4e38f;
      // The cosines of the half inner and outer cone angles. For example, Theta = pi/2 gives
      // cos(pi/4), about 0.707.
      spot[n][0] = std::cos(l.Theta / 2);
      spot[n][1] = std::cos(l.Phi / 2);
      spot[n][2] = l.Falloff;
      // A flag set to 1 when all three attenuation terms are zero, for the shader to read.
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
    // Only the low byte of the reference is used, giving 0 to 255.
    if (p.uAlphaRef >= 0) glUniform1f(p.uAlphaRef, float(rs[D3DRS_ALPHAREF] & 0xff));
    float ps = DW2F(rs[D3DRS_POINTSIZE]);
    // Both bounds are at least 1. For example, size 0.5 with min 0 and max 64 becomes clamp(0.5,
    // 1, 64) = 1.
    ps = std::clamp(ps, std::max(1.0f, DW2F(rs[D3DRS_POINTSIZE_MIN])), std::max(1.0f, DW2F(rs[D3DRS_POINTSIZE_MAX])));
    if (p.uPointSize >= 0) glUniform1f(p.uPointSize, ps);
    p.seen[URender] = versions_[URender];
  }
  if (p.seen[UViewport] != versions_[UViewport]) {
    const D3DVIEWPORT9& v = s.viewport;
    // Width and height are kept at least 1.
    if (p.uVp >= 0) glUniform4f(p.uVp, float(v.X), float(v.Y), float(std::max(1u, v.Width)), float(std::max(1u, v.Height)));
    p.seen[UViewport] = versions_[UViewport];
  }
  if (p.seen[UTss] != versions_[UTss]) {
    float c[8][4];
    // Each stage's D3DTSS_CONSTANT colour.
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
      // The sampled base level is computed as in ApplySampler. For example, a 256-wide texture
      // with MAXMIPLEVEL 1 uses 128, giving a bias of 1/65536.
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
  // Enable switches are cached in glCache_ and toggled only on change. The other parameters are
  // issued on every call, and Prepare calls this only when render or target state is dirty.
  const DWORD* rs = st_.s.renderState;
  // Blending.
  const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  if (glCache_.blend != int(blend)) {
    blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    glCache_.blend = blend;
  }
  if (blend) {
    auto factors = [](DWORD src, DWORD dst, GLenum& s, GLenum& d) {
      // The two BOTH modes set both factors themselves and override DESTBLEND.
      if (src == D3DBLEND_BOTHSRCALPHA) { s = GL_SRC_ALPHA; d = GL_ONE_MINUS_SRC_ALPHA; return; }
      if (src == D3DBLEND_BOTHINVSRCALPHA) { s = GL_ONE_MINUS_SRC_ALPHA; d = GL_SRC_ALPHA; return; }
      s = GLBlend(src);
      d = GLBlend(dst);
    };
    GLenum sc, dc, sa, da;
    factors(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], sc, dc);
    GLenum opc = GLBlendOp(rs[D3DRS_BLENDOP]), opa = opc;
    // Without separate alpha blending, alpha uses the colour factors and operation.
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      factors(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], sa, da);
      opa = GLBlendOp(rs[D3DRS_BLENDOPALPHA]);
    } else {
      sa = sc;
      da = dc;
    }
    glBlendFuncSeparate(sc, dc, sa, da);
    glBlendEquationSeparate(opc, opa);
    float bf[4];
    // The constant that BLENDFACTOR and INVBLENDFACTOR read.
    ColorToFloats(rs[D3DRS_BLENDFACTOR], bf);
    glBlendColor(bf[0], bf[1], bf[2], bf[3]);
  }
  // Colour writes. A texture target without alpha (stored with one) keeps
  // its alpha at 1; the back buffer has no alpha channel to keep.
  const DWORD cw = rs[D3DRS_COLORWRITEENABLE];
  // A texture target whose format lacks alpha never gets its stored alpha written.
  const bool keepAlpha = renderTarget_ && renderTarget_->kind() != Surface::BackBuffer &&
                         !FormatHasAlpha(renderTarget_->format());
  // Bits 1, 2, 4 and 8 enable red, green, blue and alpha. For example, cw = 0x7 writes colour but
  // not alpha.
  glColorMask((cw & 1) != 0, (cw & 2) != 0, (cw & 4) != 0, (cw & 8) != 0 && !keepAlpha);
  // Depth.
  const bool haveDepth = depthStencil_ != nullptr;
  // With no depth surface, depth testing is off whatever ZENABLE says. Any value other than
  // D3DZB_FALSE, USEW included, turns it on.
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
  // Direct3D's bias is a fraction of the depth range. Times 2^24 it becomes OpenGL offset units,
  // taking one unit as 1/2^24. For example, 0.00001 becomes about 167.8.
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
    // In two-sided mode, the CCW_ states drive back faces. Otherwise both faces share the same
    // function and operations.
    if (rs[D3DRS_TWOSIDEDSTENCILMODE]) {
      glStencilFuncSeparate(GL_BACK, GLCompare(rs[D3DRS_CCW_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, GLStencilOp(rs[D3DRS_CCW_STENCILFAIL]), GLStencilOp(rs[D3DRS_CCW_STENCILZFAIL]),
                          GLStencilOp(rs[D3DRS_CCW_STENCILPASS]));
    } else {
      glStencilFuncSeparate(GL_BACK, GLCompare(rs[D3DRS_STENCILFUNC]), ref, mask);
      glStencilOpSeparate(GL_BACK, GLStencilOp(rs[D3DRS_STENCILFAIL]), GLStencilOp(rs[D3DRS_STENCILZFAIL]),
                          GLStencilOp(rs[D3DRS_STENCILPASS]));
    }
    // The write mask is sent whole, not cut to 8 bits.
    glStencilMask(rs[D3DRS_STENCILWRITEMASK]);
  }
  // Culling: counter-clockwise on screen is OpenGL's back face.
  const DWORD cull = rs[D3DRS_CULLMODE];
  // D3DCULL_NONE, or any other value, turns culling off.
  const int cullOn = cull == D3DCULL_CW || cull == D3DCULL_CCW;
  if (glCache_.cull != int(cullOn)) {
    cullOn ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
    glCache_.cull = cullOn;
  }
  if (cullOn) glCullFace(cull == D3DCULL_CCW ? GL_BACK : GL_FRONT);
  // Fill mode.
  const DWORD fill = rs[D3DRS_FILLMODE];
  // The fill mode covers both faces.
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
  // Bit i of CLIPPLANEENABLE switches clip distance i, for the 6 planes uploaded in
  // UploadUniforms.
  for (int i = 0; i < 6; i++) {
    if (rs[D3DRS_CLIPPLANEENABLE] & (1u << i)) glEnable(GL_CLIP_DISTANCE0 + i);
    else glDisable(GL_CLIP_DISTANCE0 + i);
  }
}

// Direct3D's sampler states become the bound texture's own parameters
// (set only when they change). Sampler objects would be the closer match,
// but llvmpipe leaves its fast path for any bound sampler object.
void GLDevice::ApplySampler(TexStorage* t, UINT stage, bool level0) {
  // cur is the texture's own record of the last values set, with slots 0 to 8 holding mag, min,
  // mip, U, V, W, border, LOD bias and max mip level. Because parameters live on the texture, one
  // texture used on two stages with different states has them rewritten at each switch.
  const DWORD* sp = st_.s.samplerState[stage];
  const GLenum target = t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  DWORD* cur = t->glParams;
  // A draw that never minifies samples with the magnification filter on
  // level 0 whatever the mip filter says; without the mip filter the
  // rasterizer skips the level selection it would then throw away.
  const DWORD mag = sp[D3DSAMP_MAGFILTER], min = sp[D3DSAMP_MINFILTER],
              mip = level0 ? DWORD(D3DTEXF_NONE) : sp[D3DSAMP_MIPFILTER];
  // Anisotropic filtering is done as linear, in both magnification and minification.
  if (cur[0] != mag) {
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER,
                    (mag == D3DTEXF_LINEAR || mag == D3DTEXF_ANISOTROPIC) ? GL_LINEAR : GL_NEAREST);
    cur[0] = mag;
  }
  if (cur[1] != min || cur[2] != mip) {
    const bool minLinear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC;
    GLenum minf;
    // With no mip filter, only the base level is sampled. POINT picks the nearest level, and
    // LINEAR or any other value blends two levels.
    if (mip == D3DTEXF_NONE) minf = minLinear ? GL_LINEAR : GL_NEAREST;
    else if (mip == D3DTEXF_POINT) minf = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else minf = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(minf));
    cur[1] = min;
    cur[2] = mip;
  }
  const GLenum wraps[3] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
  // ADDRESSU, ADDRESSV and ADDRESSW are consecutive states, so k walks U, V and W alongside
  // wraps[k].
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
  // Only pre-transformed vertices qualify, and never with an effect program.
  if (!layout.positionT || userProgram_) return false;
  TexStorage* t = StorageOf(st_.s.texture[0]);
  // A cube texture, or one with a single level, has no level selection to skip.
  if (!t || t->type != D3DRTYPE_TEXTURE || t->levels < 2) return false;
  const DWORD* sp = st_.s.samplerState[0];
  // A positive LOD bias could move selection off level 0 even below a scale of 1; zero or a
  // negative bias cannot.
  if (sp[D3DSAMP_MIPFILTER] == D3DTEXF_NONE || sp[D3DSAMP_MAXMIPLEVEL] != 0 || DW2F(sp[D3DSAMP_MIPMAPLODBIAS]) > 0.0f)
    return false;
  if (st_.s.textureStageState[0][D3DTSS_TEXCOORDINDEX] != 0 ||
      st_.s.textureStageState[0][D3DTSS_TEXTURETRANSFORMFLAGS] != D3DTTFF_DISABLE)
    return false;
  // The position must sit at offset 0 as float4, because CheckLevel0 reads x, y and rhw from the
  // start of each vertex.
  bool position = false, uv = false;
  for (const VertexElement& e : layout.elements) {
    if (e.stream != 0) return false;
    if (e.usage == D3DDECLUSAGE_POSITIONT && e.usageIndex == 0)
      position = e.offset == 0 && e.type == D3DDECLTYPE_FLOAT4;
    if (e.usage == D3DDECLUSAGE_TEXCOORD && e.usageIndex == 0 && e.type == D3DDECLTYPE_FLOAT2) {
      uv = true;
      batch_.uvOffset = e.offset;
    }
  }
  // The texture's size is stored so CheckLevel0 can turn UVs into texels. It is set even when this
  // returns false.
  batch_.texW = float(t->width);
  batch_.texH = float(t->height);
  return position && uv;
}

// Keeps batch_.level0 only while each triangle's texel-per-pixel scale
// (the longer of its two screen-axis derivative vectors, what the sampler's
// level of detail comes from) stays clearly below 1, and its vertices share
// one rhw so the mapping is affine.
void GLDevice::CheckLevel0(D3DPRIMITIVETYPE type, UINT count, const uint8_t* v, UINT stride) {
  // Returns whether triangle (a, b, c) is safe for level 0.
  auto tri = [&](UINT a, UINT b, UINT c) {
    const float* p[3] = {reinterpret_cast<const float*>(v + size_t(a) * stride),
                         reinterpret_cast<const float*>(v + size_t(b) * stride),
                         reinterpret_cast<const float*>(v + size_t(c) * stride)};
    // Different rhw values make the mapping perspective-correct rather than affine, so level 0 is
    // not kept.
    if (p[0][3] != p[1][3] || p[0][3] != p[2][3]) return false;
    float uv[3][2];
    for (int k = 0; k < 3; k++)
      std::memcpy(uv[k], reinterpret_cast<const uint8_t*>(p[k]) + batch_.uvOffset, 8);
    // The two screen-space edges from vertex 0.
    const double x1 = double(p[1][0]) - p[0][0], y1 = double(p[1][1]) - p[0][1];
    const double x2 = double(p[2][0]) - p[0][0], y2 = double(p[2][1]) - p[0][1];
    const double det = x1 * y2 - x2 * y1;
    if (det == 0) return true;   // covers no pixel
    const double u1 = (double(uv[1][0]) - uv[0][0]) * batch_.texW, u2 = (double(uv[2][0]) - uv[0][0]) * batch_.texW;
    const double v1 = (double(uv[1][1]) - uv[0][1]) * batch_.texH, v2 = (double(uv[2][1]) - uv[0][1]) * batch_.texH;
    // The texel gradient comes from solving the two edge equations. For example, a quad 256 pixels
    // wide mapping u from 0 to 1 on a 256-wide texture gives x1 = 256, y1 = 0, u1 = 256, x2 = 0,
    // y2 = 256, u2 = 0. That makes det = 65536 and dudx = 1, which fails; 512 pixels wide gives
    // 0.5, which passes.
    const double dudx = (u1 * y2 - u2 * y1) / det, dudy = (u2 * x1 - u1 * x2) / det;
    const double dvdx = (v1 * y2 - v2 * y1) / det, dvdy = (v2 * x1 - v1 * x2) / det;
    // A margin well above float rounding in the rasterizer's own derivatives.
    constexpr double kLimit = 0.99 * 0.99;
    return dudx * dudx + dvdx * dvdx <= kLimit && dudy * dudy + dvdy * dvdy <= kLimit;
  };
  bool ok = true;
  switch (type) {
    case D3DPT_TRIANGLELIST:
      // count is the number of primitives. In a list, triangle i uses vertices 3i to 3i+2; in a
      // strip, i to i+2; and in a fan, 0, i+1 and i+2.
      for (UINT i = 0; ok && i < count; i++) ok = tri(3 * i, 3 * i + 1, 3 * i + 2);
      break;
    case D3DPT_TRIANGLESTRIP:
      for (UINT i = 0; ok && i < count; i++) ok = tri(i, i + 1, i + 2);
      break;
    case D3DPT_TRIANGLEFAN:
      for (UINT i = 0; ok && i < count; i++) ok = tri(0, i + 1, i + 2);
      break;
    default: ok = false; break;   // points and lines: left to the mip filter
  }
  // This runs only while batch_.level0 is set, so across a batch it can only clear the flag.
  batch_.level0 = ok;
}

bool GLDevice::Prepare(const VertexLayout& layout, bool level0) {
  // Pending deletions run first, before any binding could still name a deleted object.
  if (!MakeCurrent()) return false;
  ProcessPendingDeletes();
  // Without a render target the draw is rejected.
  if (!renderTarget_) return false;
  if (renderTarget_ == backBuffer_) swap_.drawnSincePresent = true;
  // An effect program never draws in the window, so it leaves the window before binding.
  if (userProgram_ && boundFbo_ == 0) LeaveWindow();
  if (dirty & (DirtyTarget)) BindTarget();
  else if (boundFbo_ == ~0u) BindTarget();
  // In the window, rows count from the bottom: rectangles are turned over.
  const bool flipped = boundFbo_ == 0;
  const LONG targetH = LONG(pp_.BackBufferHeight);
  const D3DVIEWPORT9& vp = st_.s.viewport;
  if ((dirty & (DirtyViewport | DirtyTarget)) || flipped != viewportFlipped_ ||
      std::memcmp(&glViewport_, &vp, sizeof vp) != 0) {
    // In the window, the y origin is the bottom. For example, with targetH 600, Y 100 and Height
    // 200, OpenGL gets y = 300.
    const GLint y = flipped ? GLint(targetH - LONG(vp.Y) - LONG(vp.Height)) : GLint(vp.Y);
    glViewport(GLint(vp.X), y, GLsizei(vp.Width), GLsizei(vp.Height));
    glDepthRange(vp.MinZ, vp.MaxZ);
    glViewport_ = vp;
    viewportFlipped_ = flipped;
    versions_[UViewport]++;
  }
  const DWORD* rs = st_.s.renderState;
  // A depth and stencil clear held back in the window is carried out before the first draw that
  // may test depth or stencil.
  if (swap_.depthClear.on && flipped && (rs[D3DRS_ZENABLE] != D3DZB_FALSE || rs[D3DRS_STENCILENABLE]))
    ApplyDepthClear();
  if (dirty & (DirtyRender | DirtyTarget)) ApplyRaster();
  if (dirty & (DirtyScissor | DirtyRender | DirtyTarget)) {
    const RECT& r = st_.s.scissor;
    // The scissor is turned over in the same way: for a 600-row target, bottom 400 becomes y =
    // 200.
    glScissor(r.left, flipped ? targetH - r.bottom : r.top, std::max<LONG>(0, r.right - r.left),
              std::max<LONG>(0, r.bottom - r.top));
  }
  // The dirty flags are turned into uniform-group versions, which UploadUniforms compares with
  // each program's seen[]. Lights also depend on the view matrix, so a transform change raises
  // them too.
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
    // For each stage, kinds holds 0 for no texture, 1 for 2D and 2 for cube. It feeds the program
    // key and kx_texMask.
    kinds[i] = t->type == D3DRTYPE_CUBETEXTURE ? 2 : 1;
    glActiveTexture(GL_TEXTURE0 + i);
    EnsureTexture(t);
    glBindTexture(t->type == D3DRTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, t->glName);
    // Only stage 0 can sample level 0 alone.
    ApplySampler(t, i, level0 && i == 0);
  }

  // The program: the effect system's own, or the fixed-function one.
  if (userProgram_) {
    if (glCache_.program != userProgram_) {
      glUseProgram(userProgram_);
      glCache_.program = userProgram_;
    }
    // The effect program's uniforms are looked up and set on every draw, since the program may
    // have changed since the last one.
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
    // The effect system's callback runs last, with its program bound and textures in place.
    if (beforeDraw_) beforeDraw_(beforeDrawContext_);
    dirty = 0;
    programDirty_ = true;   // the fixed-function program is chosen again afterwards
    return true;
  }
  // The fixed-function program is chosen again only when state it depends on changed, or after an
  // effect program ran.
  if (programDirty_ || (dirty & (DirtyRender | DirtyTss | DirtyTexture | DirtySampler | DirtyLights | DirtyLayout | DirtyClip))) {
    uint8_t types[8] = {};
    int n = 0;
    // The light types are collected in the same order and to the same limit of 8 as UploadUniforms
    // uses.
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

void GLDevice::SetupAttributes(const VertexLayout& layout, const GLuint* buffers, const size_t* baseOffsets,
                               const UINT* strides) {
  bool used[16] = {};
  for (const VertexElement& e : layout.elements) {
    int loc = -1;
    switch (e.usage) {
      // Only the first position and normal are read. Extra colours and texture coordinates beyond
      // the two and eight locations are ignored.
      case D3DDECLUSAGE_POSITION: case D3DDECLUSAGE_POSITIONT: loc = e.usageIndex == 0 ? kAttrPosition : -1; break;
      case D3DDECLUSAGE_BLENDWEIGHT: loc = kAttrWeights; break;
      case D3DDECLUSAGE_BLENDINDICES: loc = kAttrIndices; break;
      case D3DDECLUSAGE_NORMAL: loc = e.usageIndex == 0 ? kAttrNormal : -1; break;
      case D3DDECLUSAGE_PSIZE: loc = kAttrPSize; break;
      case D3DDECLUSAGE_COLOR: loc = e.usageIndex < 2 ? kAttrColor0 + e.usageIndex : -1; break;
      case D3DDECLUSAGE_TEXCOORD: loc = e.usageIndex < 8 ? kAttrTexCoord0 + e.usageIndex : -1; break;
      case D3DDECLUSAGE_TANGENT: loc = e.usageIndex == 0 ? kAttrTangent : -1; break;
    }
    // The first element mapped to a location wins, and later ones for it are skipped.
    if (loc < 0 || used[loc]) continue;
    used[loc] = true;
    glBindBuffer(GL_ARRAY_BUFFER, buffers[e.stream]);
    // With a buffer bound, the pointer argument is a byte offset into it: the stream's base offset
    // plus the element's offset.
    const void* ptr = reinterpret_cast<const void*>(baseOffsets[e.stream] + e.offset);
    const GLsizei stride = GLsizei(strides[e.stream]);
    switch (e.type) {
      case D3DDECLTYPE_FLOAT1: case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_FLOAT4:
        // FLOAT1 to FLOAT4 are enum values 0 to 3, so type + 1 is the number of components.
        glVertexAttribPointer(GLuint(loc), GLint(e.type + 1), GL_FLOAT, GL_FALSE, stride, ptr);
        break;
      // Size GL_BGRA reads a D3DCOLOR's bytes as stored (B, G, R, A) back into RGBA order,
      // normalized to 0 to 1.
      case D3DDECLTYPE_D3DCOLOR: glVertexAttribPointer(GLuint(loc), GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, ptr); break;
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
      // An unsupported type frees the location again and does not enable it.
      default: used[loc] = false; continue;
    }
    glEnableVertexAttribArray(GLuint(loc));
  }
  // A disabled location supplies a constant instead: white for colour 0, (0, 0, 0, 1) for
  // locations from the first texture coordinate up, and zero for the rest.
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
  // Only three OpenGL modes are used. Strips and fans become lists through the indices below, so
  // calls with different primitive types but the same mode can share a batch.
  const GLenum mode = type == D3DPT_POINTLIST ? GL_POINTS
                      : (type == D3DPT_LINELIST || type == D3DPT_LINESTRIP) ? GL_LINES
                                                                            : GL_TRIANGLES;
  // A batch is flushed on any state change (tracked by stateVersion_), on a different stride or
  // mode, or when it would exceed 1 << 22 = 4194304 vertices.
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
    // Level-0 eligibility is decided once, when the batch opens.
    batch_.level0 = Level0Eligible(layout);
  }
  const uint8_t* src = static_cast<const uint8_t*>(data);
  if (batch_.level0) CheckLevel0(type, count, src, stride);
  // The vertices are copied, so the caller may reuse its memory as soon as the call returns.
  batch_.vertices.insert(batch_.vertices.end(), src, src + size_t(n) * stride);
  // b is this call's first vertex within the batch; the indices below are offset by it.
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
      // For example, count 3 gives the pairs (b, b+1), (b+1, b+2) and (b+2, b+3).
      for (uint32_t i = 0; i < count; i++) { *o++ = b + i; *o++ = b + i + 1; }
      break;
    }
    case D3DPT_TRIANGLESTRIP: {
      // Odd triangles reversed so that every triangle keeps its winding and
      // its first vertex (the one flat shading takes).
      ix.resize(at + size_t(count) * 3);
      uint32_t* o = ix.data() + at;
      for (uint32_t i = 0; i < count; i++) {
        // For example, count 2 with b = 10 gives (10, 11, 12) and then (11, 13, 12).
        if (i & 1) { *o++ = b + i; *o++ = b + i + 2; *o++ = b + i + 1; }
        else { *o++ = b + i; *o++ = b + i + 1; *o++ = b + i + 2; }
      }
      break;
    }
    default: {   // fan: triangle i is (0, i+1, i+2), rotated to start at i+1 as OpenGL's fans do
      ix.resize(at + size_t(count) * 3);
      uint32_t* o = ix.data() + at;
      // For example, count 2 with b = 10 gives (11, 12, 10) and (12, 13, 10).
      for (uint32_t i = 0; i < count; i++) { *o++ = b + i + 1; *o++ = b + i + 2; *o++ = b; }
      break;
    }
  }
  batch_.count += n;
  return D3D_OK;
}

void GLDevice::Flush() {
  // The batch is closed before anything else, so an empty or failed batch is dropped rather than
  // kept.
  if (!batch_.open) return;
  batch_.open = false;
  if (batch_.indices.empty()) return;
  if (!Prepare(batch_.layout, batch_.level0)) return;
  glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(batch_.vertices.size()), batch_.vertices.data(), GL_STREAM_DRAW);
  // The batch is one interleaved array, so every stream slot points at it with the batch's stride
  // and offset 0.
  GLuint buffers[4] = {streamVbo_, streamVbo_, streamVbo_, streamVbo_};
  size_t offsets[4] = {};
  UINT strides[4] = {batch_.stride, batch_.stride, batch_.stride, batch_.stride};
  SetupAttributes(batch_.layout, buffers, offsets, strides);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIbo_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(batch_.indices.size() * 4), batch_.indices.data(), GL_STREAM_DRAW);
  glDrawElements(batch_.mode, GLsizei(batch_.indices.size()), GL_UNSIGNED_INT, nullptr);
  // Counts one per OpenGL draw call, however many calls the batch gathered.
  drawCount_++;
  // Clearing keeps the vectors' capacity for the next batch.
  batch_.vertices.clear();
  batch_.indices.clear();
  batch_.count = 0;
}

HRESULT GLDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                         const void* indexData, D3DFORMAT indexFormat, const void* data, UINT stride) {
  if (!Drawable(type, count) || !data || !indexData || stride == 0 ||
      (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  const VertexLayout& layout = CurrentLayout();
  if (!layout.valid) return D3DERR_INVALIDCALL;
  // The open batch is drawn first, so earlier calls reach the target in order.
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
  // The upload covers the vertex data from its start up to minIndex + numVertices vertices.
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

HRESULT GLDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  if (!Drawable(type, count)) return D3DERR_INVALIDCALL;
  const VertexLayout& layout = CurrentLayout();
  if (!layout.valid) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  GLuint buffers[4] = {};
  size_t offsets[4] = {};
  UINT strides[4] = {};
  const UINT n = VertexCount(type, count);
  // For example, offset 0, stride 32, start 10 and n 6 need 512 bytes in stream 0's buffer.
  for (int i = 0; i < 4; i++) {
    auto* vb = static_cast<VertexBuffer*>(st_.streams[i].buffer);
    if (!vb) continue;
    strides[i] = st_.streams[i].stride;
    offsets[i] = st_.streams[i].offset;
    if (i == 0 && (strides[0] == 0 || offsets[0] + (size_t(start) + n) * strides[0] > vb->data.size()))
      return D3DERR_INVALIDCALL;
  }
  if (!st_.streams[0].buffer) return D3DERR_INVALIDCALL;
  if (!Prepare(layout)) return D3DERR_INVALIDCALL;
  for (int i = 0; i < 4; i++) {
    auto* vb = static_cast<VertexBuffer*>(st_.streams[i].buffer);
    if (!vb) continue;
    // Each bound stream's buffer is created or re-uploaded when its data changed.
    EnsureBuffer(vb, vb->data, GL_ARRAY_BUFFER);
    buffers[i] = vb->glName;
  }
  SetupAttributes(layout, buffers, offsets, strides);
  glDrawArrays(Mode(type), GLint(start), GLsizei(n));
  drawCount_++;
  return D3D_OK;
}

HRESULT GLDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT, UINT, UINT startIndex, UINT count) {
  if (!Drawable(type, count)) return D3DERR_INVALIDCALL;
  const VertexLayout& layout = CurrentLayout();
  if (!layout.valid) return D3DERR_INVALIDCALL;
  auto* ib = static_cast<IndexBuffer*>(st_.indices);
  auto* vb0 = static_cast<VertexBuffer*>(st_.streams[0].buffer);
  if (!ib || !vb0 || st_.streams[0].stride == 0) return D3DERR_INVALIDCALL;
  const UINT n = VertexCount(type, count);
  const UINT isize = ib->format() == D3DFMT_INDEX32 ? 4 : 2;
  // For example, startIndex 100 and n 30 with 16-bit indices need 260 bytes in the index buffer.
  if ((size_t(startIndex) + n) * isize > ib->data.size()) return D3DERR_INVALIDCALL;
  // The checks come before the flush, so a rejected call leaves the batch open.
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
  // The index buffer is bound after SetupAttributes. GL_ELEMENT_ARRAY_BUFFER is vertex-array
  // state, and this is the binding the draw reads.
  EnsureBuffer(ib, ib->data, GL_ELEMENT_ARRAY_BUFFER);
  // base is added to every index. startIndex becomes a byte offset into the index buffer.
  glDrawElementsBaseVertex(Mode(type), GLsizei(n), isize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                           reinterpret_cast<const void*>(size_t(startIndex) * isize), GLint(base));
  drawCount_++;
  return D3D_OK;
}

// ---------------------------------------------------------------- clear and copies
HRESULT GLDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  // The rectangle pointer and the count must agree: both empty or both given.
  if ((count && !rects) || (!count && rects)) return D3DERR_INVALIDCALL;
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depthStencil_) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_STENCIL) && Format(depthStencil_->format()).stencil == 0) return D3DERR_INVALIDCALL;
  // Clears are refused while a failed Reset is outstanding.
  if (resetPending_) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  ProcessPendingDeletes();
  if (renderTarget_ == backBuffer_ && (flags & D3DCLEAR_TARGET)) swap_.drawnSincePresent = true;
  // The clear is stored in swap_.backClear instead of being drawn, but only when it covers the
  // whole back buffer.
  if (swap_.msaaSamples && !swap_.msaaColor && renderTarget_ == backBuffer_ && (flags & D3DCLEAR_TARGET) &&
      count == 0 && (!depthStencil_ || depthStencil_ == autoDepth_)) {
    // Multisampled storage not made yet: a whole clear is remembered.
    const D3DVIEWPORT9& vp = st_.s.viewport;
    const RECT& sc = st_.s.scissor;
    const LONG w = LONG(pp_.BackBufferWidth), h = LONG(pp_.BackBufferHeight);
    const bool whole = vp.X == 0 && vp.Y == 0 && LONG(vp.Width) >= w && LONG(vp.Height) >= h &&
                       (!st_.s.renderState[D3DRS_SCISSORTESTENABLE] ||
                        (sc.left <= 0 && sc.top <= 0 && sc.right >= w && sc.bottom >= h));
    if (whole) {
      swap_.backClear = {true, flags, color, z, stencil};
      return D3D_OK;
    }
  }
  BindTarget();
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    float c[4];
    ColorToFloats(color, c);
    // A target without alpha is cleared with alpha 1.
    if (!FormatHasAlpha(renderTarget_->format())) c[3] = 1.0f;
    glClearColor(c[0], c[1], c[2], c[3]);
    // glClear obeys the write masks, so they are opened here. The dirty flags set at the end
    // restore them before the next draw.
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
    // The stencil write mask is opened for the clear in the same way.
    glStencilMask(0xff);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  // Clears cover the viewport (and the scissor rectangle when it is on).
  const D3DVIEWPORT9& vp = st_.s.viewport;
  // The area is the viewport, cut to the scissor rectangle when scissoring is on; each rectangle
  // is then limited to it.
  RECT area{LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
  if (st_.s.renderState[D3DRS_SCISSORTESTENABLE]) {
    const RECT& s = st_.s.scissor;
    area = RECT{std::max(area.left, s.left), std::max(area.top, s.top), std::min(area.right, s.right),
                std::min(area.bottom, s.bottom)};
  }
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
    // In the window, rows count from the bottom. For example, on a 600-row target, top 100 and
    // bottom 300 give y = 300 and height 200.
    glScissor(l, flipped ? targetH - b : t, r - l, b - t);
    glClear(mask);
  };
  constexpr GLbitfield kDepthStencil = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  // In the window, a depth and stencil clear of the whole target is held in swap_.depthClear and
  // taken out of the mask; Prepare applies it before a draw that needs it.
  if (flipped && (mask & kDepthStencil)) {
    const bool whole = count == 0 && area.left <= 0 && area.top <= 0 && area.right >= targetW && area.bottom >= targetH;
    if (whole && (mask & kDepthStencil) == kDepthStencil) {
      swap_.depthClear = {true, std::clamp(z, 0.0f, 1.0f), GLint(stencil & 0xff)};
      mask &= ~kDepthStencil;
    } else {
      // The held-back clear first, under the part of it this one changes.
      ApplyDepthClear();
      // The clear values are set again after the held-back clear, in case it left its own.
      glClearDepth(std::clamp(z, 0.0f, 1.0f));
      glClearStencil(GLint(stencil & 0xff));
    }
  }
  // The scissor is switched on because clearRect limits each clear through it.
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


HRESULT GLDevice::GetRenderTargetData(IDirect3DSurface9* srcI, IDirect3DSurface9* dstI) {
  auto* src = dynamic_cast<Surface*>(srcI);
  auto* dst = dynamic_cast<Surface*>(dstI);
  // The two surfaces must match in size.
  if (!src || !dst || src->width() != dst->width() || src->height() != dst->height()) return D3DERR_INVALIDCALL;
  SubResource* d = dst->cpu();
  if (!d) return D3DERR_INVALIDCALL;
  std::vector<uint32_t> px;
  UINT w, h;
  HRESULT hr = ReadSurface(src, px, w, h);
  if (FAILED(hr)) return hr;
  const D3DFORMAT f = dst->format();
  // Only 32-bit ARGB and XRGB destinations are accepted. ReadSurface's rows are w pixels wide and
  // are copied one by one to honour the destination's pitch.
  if (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8) {
    for (UINT y = 0; y < h; y++) std::memcpy(d->bytes.data() + size_t(y) * d->pitch, px.data() + size_t(y) * w, size_t(w) * 4);
  } else {
    return D3DERR_INVALIDCALL;
  }
  // A level's texture is marked so its CPU copy is uploaded again.
  if (dst->owner()) dst->owner()->gpuDirty = true;
  return D3D_OK;
}

HRESULT GLDevice::StretchRect(IDirect3DSurface9* srcI, const RECT* srcRect, IDirect3DSurface9* dstI,
                              const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
  auto* src = dynamic_cast<Surface*>(srcI);
  auto* dst = dynamic_cast<Surface*>(dstI);
  if (!src || !dst) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  // A source with a CPU copy is uploaded first, so the copy reads current data.
  if (src->owner() && src->owner()->hasCpuCopy()) EnsureTexture(src->owner());
  RECT s = srcRect ? *srcRect : RECT{0, 0, LONG(src->width()), LONG(src->height())};
  RECT d = dstRect ? *dstRect : RECT{0, 0, LONG(dst->width()), LONG(dst->height())};
  Attachment sa = AttachmentOf(src), da = AttachmentOf(dst);
  if (!sa.name || !da.name) return D3DERR_INVALIDCALL;
  // A depth source copies between depth attachments, with colour left empty.
  const bool depth = Format(src->format()).depth > 0;
  // Both framebuffers first: making one binds it for reading and drawing.
  const GLuint readFb = depth ? Framebuffer(Attachment{}, sa) : Framebuffer(sa, Attachment{});
  const GLuint drawFb = depth ? Framebuffer(Attachment{}, da) : Framebuffer(da, Attachment{});
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFb);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFb);
  // The scissor test limits a blit, so it is switched off, and the cache is updated to match.
  glDisable(GL_SCISSOR_TEST);
  glCache_.scissor = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Depth copies always use nearest filtering. Both framebuffers store the top row first, so the
  // rectangles are passed without turning them over.
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom,
                    depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT,
                    (!depth && filter == D3DTEXF_LINEAR) ? GL_LINEAR : GL_NEAREST);
  // Both bindings changed, so the binding is marked unknown. DirtyTarget makes Prepare rebind and
  // set raster state again.
  boundFbo_ = ~0u;
  dirty |= DirtyRender | DirtyTarget;
  return D3D_OK;
}

HRESULT GLDevice::ColorFill(IDirect3DSurface9* surfI, const RECT* rect, D3DCOLOR color) {
  auto* surf = dynamic_cast<Surface*>(surfI);
  if (!surf) return D3DERR_INVALIDCALL;
  // CPU path for 4-byte formats: each pixel gets the D3DCOLOR value's four bytes, the layout
  // A8R8G8B8 stores. The rectangle is clamped to the surface first; for example, (-5, 0, 20, 10)
  // on a 16-wide surface fills columns 0 to 15.
  if (SubResource* c = surf->cpu(); c && Format(surf->format()).bytes == 4) {
    RECT r = rect ? *rect : RECT{0, 0, LONG(c->width), LONG(c->height)};
    r.left = std::max<LONG>(0, r.left);
    r.top = std::max<LONG>(0, r.top);
    r.right = std::min<LONG>(LONG(c->width), r.right);
    r.bottom = std::min<LONG>(LONG(c->height), r.bottom);
    for (LONG y = r.top; y < r.bottom; y++)
      for (LONG x = r.left; x < r.right; x++) std::memcpy(c->bytes.data() + size_t(y) * c->pitch + size_t(x) * 4, &color, 4);
    // A level's texture is marked for upload, as in GetRenderTargetData.
    if (surf->owner()) surf->owner()->gpuDirty = true;
    return D3D_OK;
  }
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  Attachment a = AttachmentOf(surf);
  if (!a.name) return D3DERR_INVALIDCALL;
  // GPU path: the rectangle becomes the scissor unchanged, since framebuffer objects store the top
  // row first.
  glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(a, Attachment{}));
  RECT r = rect ? *rect : RECT{0, 0, LONG(surf->width()), LONG(surf->height())};
  glEnable(GL_SCISSOR_TEST);
  glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
  float c[4];
  ColorToFloats(color, c);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  // The scissor is left enabled, so the cache records it, and the binding is marked unknown so the
  // next draw restores target, raster state and scissor.
  glCache_.scissor = 1;
  boundFbo_ = ~0u;
  dirty |= DirtyRender | DirtyScissor | DirtyTarget;
  return D3D_OK;
}

// ---------------------------------------------------------------- Reset
HRESULT GLDevice::Reset(D3DPRESENT_PARAMETERS* pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  // An open batch is dropped, not drawn.
  batch_ = Batch{};
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  D3DPRESENT_PARAMETERS p = *pp;
  // A windowed reset with a zero width or height takes the window's drawable size, at least 1.
  if (p.Windowed && (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)) {
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(swap_.window, &ww, &wh);
    if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max(1, ww));
    if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max(1, wh));
  }
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = D3DFMT_X8R8G8B8;
  // BeginReset may reject the parameters. On success, the caller's structure gets back the values
  // the device actually uses.
  HRESULT hr = BeginReset(p);
  if (FAILED(hr)) return hr;
  *pp = pp_;
  FreeBackBuffer();
  if (!AllocBackBuffer()) {
    // resetPending_ stays set, and Clear rejects calls while it is.
    resetPending_ = true;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  SDL_GL_SetSwapInterval(pp_.PresentationInterval == D3DPRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
  // The cached OpenGL state is forgotten and Direct3D state returns to its defaults.
  InvalidateGL();
  ResetStates();
  return D3D_OK;
}

}  // namespace d3d9

// ================================================================ public entry points
using namespace d3d9;

// Draws any open batch, so a caller can issue its own OpenGL calls after the device's queued work.
// Like the other entry points, it does nothing for a device that GLOf does not resolve.
void D3D9_Flush(IDirect3DDevice9* dev) {
  if (GLDevice* gl = GLOf(dev)) gl->Flush();
}
// After the caller changed OpenGL state directly, the device's caches of that state are dropped.
void D3D9_GLStateInvalidated(IDirect3DDevice9* dev) {
  if (GLDevice* gl = GLOf(dev)) gl->InvalidateGL();
}
// False when the device is not one of these or its context cannot be made current.
bool D3D9_MakeCurrent(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl && gl->MakeCurrent();
}
SDL_Window* D3D9_DeviceWindow(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl ? gl->window() : nullptr;
}
// Passes the effect system's program and its before-draw callback to the device; a null device is
// ignored.
void D3D9_SetUserProgram(IDirect3DDevice9* dev, uint32_t glProgram, void (*beforeDraw)(void*), void* context) {
  if (auto* base = dev ? dynamic_cast<DeviceBase*>(dev) : nullptr) base->SetUserProgram(glProgram, beforeDraw, context);
}
// Counts OpenGL draw calls, one per flush or direct draw; it is 0 for a device GLOf does not
// resolve.
uint64_t D3D9_GLDrawCount(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl ? gl->drawCount() : 0;
}
