// The OpenGL device's swap chain: the window, the back buffer's own
// OpenGL storage, drawing straight into the window, multisampling, Present
// and the read-backs of surfaces and presented frames. These are GLDevice's
// members (its state is the GLSwapChain it holds, see d3d9_gl.h); the device
// calls them from creation, Reset, its draws and clears, and the library
// reaches them through Present and the D3D9_* read-back and window entry
// points at the end of this file (screenshots, AVI recording, tests).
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
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d3d9/d3d9_gl.h"

namespace d3d9 {

// ---------------------------------------------------------------- creation
bool GLDevice::OpenWindow(HWND deviceWindow) {
  // The window's framebuffer can then be the back buffer (see the top of
  // this file): the same as Window_Create asks for.
  Window_GLAttributes();
  swap_.window = deviceWindow ? Window_SDL(deviceWindow) : nullptr;
  if (!swap_.window) {
    // No window given: a hidden one of our own (tests, tools).
    swap_.window = SDL_CreateWindow("kx-d3d9", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    int(std::max(1u, pp_.BackBufferWidth)), int(std::max(1u, pp_.BackBufferHeight)),
                                    SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!swap_.window) return false;
    swap_.ownWindow = true;
  }
  return true;
}

// What the window's framebuffer holds, for WindowFits.
void GLDevice::ReadWindowBits() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  auto bits = [](GLenum attachment, GLenum what) {
    GLint v = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, what, &v);
    return glGetError() == GL_NO_ERROR ? v : -1;
  };
  swap_.windowBits.red = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE);
  swap_.windowBits.green = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE);
  swap_.windowBits.blue = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE);
  swap_.windowBits.alpha = bits(GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE);
  swap_.windowBits.depth = bits(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE);
  swap_.windowBits.stencil = bits(GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE);
}

// The back buffer and automatic depth surfaces, and their storage.
bool GLDevice::CreateBackBuffer() {
  if (pp_.BackBufferFormat == D3DFMT_UNKNOWN) pp_.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (pp_.BackBufferCount == 0) pp_.BackBufferCount = 1;
  backBuffer_ = new Surface(this, Surface::BackBuffer, pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.BackBufferFormat,
                            D3DPOOL_DEFAULT, pp_.MultiSampleType, false);
  if (pp_.EnableAutoDepthStencil)
    autoDepth_ = new Surface(this, Surface::AutoDepth, pp_.BackBufferWidth, pp_.BackBufferHeight,
                             pp_.AutoDepthStencilFormat, D3DPOOL_DEFAULT, pp_.MultiSampleType, false);
  return AllocBackBuffer();
}

// ---------------------------------------------------------------- back buffers
bool GLDevice::AllocBackBuffer() {
  GLFormat f = GLFormatOf(pp_.BackBufferFormat);
  if (!f.internal) f = GLFormatOf(D3DFMT_X8R8G8B8);
  // A back buffer without alpha has none in OpenGL either: destination
  // alpha then reads 1 and every draw can write all channels (a partial
  // write mask is a slow path on some rasterizers).
  if (f.internal == GL_RGBA8 && !FormatHasAlpha(pp_.BackBufferFormat)) f.internal = GL_RGB8;
  swap_.bbFormat = f;
  const GLsizei samples = pp_.MultiSampleType >= D3DMULTISAMPLE_2_SAMPLES ? GLsizei(pp_.MultiSampleType) : 0;
  GLint maxSamples = 4;
  if (samples) glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  swap_.msaaSamples = samples ? std::min<GLsizei>(samples, maxSamples) : 0;
  swap_.backClear.on = false;
  swap_.bbIndex = 0;
  swap_.presentedIndex = -1;
  swap_.outOfWindowFrames = 0;
  swap_.depthClear.on = false;
  swap_.inWindow = WindowFits();
  swap_.windowTouched = false;
  // Our own framebuffers are made when a frame first needs them.
  if (swap_.inWindow) {
    // Black, as a fresh swap chain shows (the window may hold anything).
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    WriteWholeBuffers();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  boundFbo_ = ~0u;
  return glGetError() == GL_NO_ERROR;
}

void GLDevice::EnsureMultisample() {
  if (!swap_.msaaSamples || swap_.msaaColor) return;
  const GLsizei w = GLsizei(pp_.BackBufferWidth), h = GLsizei(pp_.BackBufferHeight);
  glGenRenderbuffers(1, &swap_.msaaColor);
  glBindRenderbuffer(GL_RENDERBUFFER, swap_.msaaColor);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, swap_.msaaSamples, swap_.bbFormat.internal, w, h);
  if (autoDepth_) {
    glGenRenderbuffers(1, &swap_.depthRb);
    glBindRenderbuffer(GL_RENDERBUFFER, swap_.depthRb);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, swap_.msaaSamples, GLFormatOf(pp_.AutoDepthStencilFormat).internal,
                                     w, h);
    autoDepth_->glName = swap_.depthRb;
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (swap_.backClear.on) {
    // The clear the frame asked for before anything was drawn.
    swap_.backClear.on = false;
    const Attachment depth = swap_.depthRb ? Attachment{GL_RENDERBUFFER, swap_.depthRb, 0} : Attachment{};
    glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(Attachment{GL_RENDERBUFFER, swap_.msaaColor, 0}, depth));
    WriteWholeBuffers();
    float c[4];
    ColorToFloats(swap_.backClear.color, c);
    if (!FormatHasAlpha(pp_.BackBufferFormat)) c[3] = 1.0f;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClearDepth(std::clamp(swap_.backClear.z, 0.0f, 1.0f));
    glClearStencil(GLint(swap_.backClear.stencil & 0xff));
    GLbitfield mask = 0;
    if (swap_.backClear.flags & D3DCLEAR_TARGET) mask |= GL_COLOR_BUFFER_BIT;
    if (swap_.depthRb && (swap_.backClear.flags & D3DCLEAR_ZBUFFER)) mask |= GL_DEPTH_BUFFER_BIT;
    if (swap_.depthRb && (swap_.backClear.flags & D3DCLEAR_STENCIL)) mask |= GL_STENCIL_BUFFER_BIT;
    glClear(mask);
    boundFbo_ = ~0u;
    dirty |= DirtyRender | DirtyScissor | DirtyTarget;
  }
}

// The back-buffer textures (and, without multisampling, the automatic depth
// surface's renderbuffer), for frames drawn outside the window.
void GLDevice::EnsureFrameStorage() {
  const UINT w = pp_.BackBufferWidth, h = pp_.BackBufferHeight;
  if (!swap_.bbTex[0]) {
    // Multisampled, the frame is drawn into its own renderbuffer and the
    // texture only takes each resolved frame: one is enough.
    glGenTextures(swap_.msaaSamples ? 1 : 2, swap_.bbTex);
    for (GLuint t : swap_.bbTex) {
      if (!t) continue;
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(swap_.bbFormat.internal), GLsizei(w), GLsizei(h), 0, swap_.bbFormat.format,
                   swap_.bbFormat.type, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Cleared to black, as a fresh swap chain shows.
    WriteWholeBuffers();
    glClearColor(0, 0, 0, 1);
    for (GLuint t : swap_.bbTex) {
      if (!t) continue;
      glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(Attachment{GL_TEXTURE_2D, t, 0}, Attachment{}));
      glClear(GL_COLOR_BUFFER_BIT);
    }
    boundFbo_ = ~0u;
    dirty |= DirtyRender | DirtyTarget;
    backBuffer_->glName = swap_.bbTex[0];
    backBuffer_->glName2 = swap_.bbTex[1];
  }
  if (autoDepth_ && !swap_.depthRb && !swap_.msaaSamples) {
    // 24 bits of depth are stored as the window stores them, with stencil
    // bits beside them that nothing uses when the format has none: a frame
    // that leaves the window can then copy its depth over.
    GLenum internal = GLFormatOf(pp_.AutoDepthStencilFormat).internal;
    if (internal == GL_DEPTH_COMPONENT24) internal = GL_DEPTH24_STENCIL8;
    glGenRenderbuffers(1, &swap_.depthRb);
    glBindRenderbuffer(GL_RENDERBUFFER, swap_.depthRb);
    glRenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(w), GLsizei(h));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    autoDepth_->glName = swap_.depthRb;
  }
}

// Whether the next frame can be drawn in the window's own framebuffer.
bool GLDevice::WindowFits() const {
  if (!clipControl_ || swap_.msaaSamples || swap_.windowDrawingOff || swap_.outOfWindowFrames > 0) return false;
  // The same pixels as our own framebuffer would hold: 8 bits a channel,
  // alpha exactly when the back buffer has it, and the depth surface's
  // 24 bits of depth (stencil is used only when the format has it).
  const bool alpha = pp_.BackBufferFormat == D3DFMT_A8R8G8B8;
  if (pp_.BackBufferFormat != D3DFMT_X8R8G8B8 && !alpha) return false;
  const auto& bits = swap_.windowBits;
  if (bits.red != 8 || bits.green != 8 || bits.blue != 8 || bits.alpha != (alpha ? 8 : 0))
    return false;
  const D3DFORMAT depth = autoDepth_ ? autoDepth_->format() : D3DFMT_UNKNOWN;
  if ((depth != D3DFMT_D24S8 && depth != D3DFMT_D24X8) || swap_.windowBits.depth != 24 || swap_.windowBits.stencil != 8)
    return false;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(swap_.window, &dw, &dh);
  return UINT(dw) == pp_.BackBufferWidth && UINT(dh) == pp_.BackBufferHeight;
}

// The rest of this frame, and the frames after it for a while, are drawn in
// our own framebuffers: what the window holds so far is copied over.
void GLDevice::LeaveWindow() {
  if (!swap_.inWindow) return;
  if (batch_.open) Flush();
  swap_.inWindow = false;
  // A game that needs the back buffer once tends to need it every frame:
  // switching back and forth would cost a copy each way.
  constexpr int kStayOut = 60;
  swap_.outOfWindowFrames = kStayOut;
  EnsureFrameStorage();
  ApplyDepthClear();
  if (swap_.windowTouched) {
    const GLint w = GLint(pp_.BackBufferWidth), h = GLint(pp_.BackBufferHeight);
    const Attachment depth = swap_.depthRb ? Attachment{GL_RENDERBUFFER, swap_.depthRb, 0} : Attachment{};
    const GLuint drawFb = Framebuffer(Attachment{GL_TEXTURE_2D, swap_.bbTex[swap_.bbIndex], 0}, depth);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFb);
    WriteWholeBuffers();
    glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (swap_.depthRb)
      glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
  }
  swap_.windowTouched = false;
  SetClipOrigin(false);
  boundFbo_ = ~0u;
  dirty |= DirtyTarget | DirtyViewport | DirtyScissor | DirtyRender;
}

void GLDevice::ApplyDepthClear() {
  if (!swap_.depthClear.on) return;
  swap_.depthClear.on = false;
  if (boundFbo_ != 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    boundFbo_ = 0;
  }
  WriteWholeBuffers();
  glClearDepth(swap_.depthClear.z);
  glClearStencil(swap_.depthClear.stencil);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Before a whole-buffer clear or copy: no scissor, and every colour, depth
// and stencil bit written. The draw states are set again before the next
// draw.
void GLDevice::WriteWholeBuffers() {
  glDisable(GL_SCISSOR_TEST);
  glCache_.scissor = 0;
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xff);
  dirty |= DirtyRender | DirtyScissor;
}

void GLDevice::FreeBackBuffer() {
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
  for (GLuint& t : swap_.bbTex) {
    if (t) { purge(t); glDeleteTextures(1, &t); }
    t = 0;
  }
  if (swap_.msaaColor) { purge(swap_.msaaColor); glDeleteRenderbuffers(1, &swap_.msaaColor); }
  if (swap_.depthRb) { purge(swap_.depthRb); glDeleteRenderbuffers(1, &swap_.depthRb); }
  swap_.msaaColor = swap_.depthRb = 0;
  boundFbo_ = ~0u;
}

// ---------------------------------------------------------------- present
HRESULT GLDevice::Present(const RECT*, const RECT*, HWND, const RGNDATA*) {
  if (resetPending_) return D3DERR_DEVICELOST;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_DEVICELOST;
  const UINT w = pp_.BackBufferWidth, h = pp_.BackBufferHeight;
  int dw = 0, dh = 0;
  SDL_GL_GetDrawableSize(swap_.window, &dw, &dh);
  WriteWholeBuffers();
  if (swap_.inWindow) {
    // Drawn in the window already; kept for read-back only when asked.
    swap_.presentedIndex = -1;
    if (swap_.keepPresented) {
      EnsureFrameStorage();
      // The framebuffer first: making one binds it for reading and drawing.
      const GLuint keep = Framebuffer(Attachment{GL_TEXTURE_2D, swap_.bbTex[swap_.bbIndex], 0}, Attachment{});
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, keep);
      glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, GLint(h), GLint(w), 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      swap_.presentedIndex = swap_.bbIndex;
      swap_.bbIndex ^= 1;
    }
  } else if (swap_.msaaSamples && !swap_.msaaColor) {
    // Nothing drawn since the multisampled storage was (not) made: the frame
    // is the colour of its clear, if any.
    swap_.presentedIndex = -1;
    if (swap_.keepPresented) EnsureFrameStorage();
    float c[4];
    const auto& clear = swap_.backClear;
    ColorToFloats(clear.on && (clear.flags & D3DCLEAR_TARGET) ? clear.color : 0xff000000u, c);
    glClearColor(c[0], c[1], c[2], 1.0f);
    if (swap_.keepPresented) {
      glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer(Attachment{GL_TEXTURE_2D, swap_.bbTex[0], 0}, Attachment{}));
      glClear(GL_COLOR_BUFFER_BIT);
      swap_.presentedIndex = 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (dw > 0 && dh > 0) glClear(GL_COLOR_BUFFER_BIT);
  } else {
    EnsureFrameStorage();
    Attachment frame{GL_TEXTURE_2D, swap_.bbTex[swap_.bbIndex], 0};
    if (swap_.msaaColor) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER,
                        Framebuffer(Attachment{GL_RENDERBUFFER, swap_.msaaColor, 0}, Attachment{}));
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, Framebuffer(frame, Attachment{}));
      glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, 0, GLint(w), GLint(h), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // To the window, flipped (the window's first row is its bottom one),
    // stretched to its drawable as Direct3D's present does.
    if (dw > 0 && dh > 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(frame, Attachment{}));
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      glBlitFramebuffer(0, 0, GLint(w), GLint(h), 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                        (UINT(dw) == w && UINT(dh) == h) ? GL_NEAREST : GL_LINEAR);
    }
    swap_.presentedIndex = swap_.bbIndex;
    if (!swap_.msaaSamples) swap_.bbIndex ^= 1;
  }
  if (dw > 0 && dh > 0) {
    if (swap_.keepWindowPixels) {
      // Rows from the top, as the frame's are.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      std::vector<uint32_t> rows(size_t(dw) * size_t(dh));
      glPixelStorei(GL_PACK_ALIGNMENT, 4);
      glReadPixels(0, 0, dw, dh, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
      swap_.windowPixels.resize(rows.size());
      for (int y = 0; y < dh; ++y)
        std::memcpy(&swap_.windowPixels[size_t(y) * size_t(dw)], &rows[size_t(dh - 1 - y) * size_t(dw)],
                    size_t(dw) * 4);
      swap_.windowW = dw;
      swap_.windowH = dh;
    }
    SDL_GL_SwapWindow(swap_.window);
  }
  swap_.presentedW = w;
  swap_.presentedH = h;
  swap_.drawnSincePresent = false;
  // The next frame: in the window again when it can be.
  if (swap_.outOfWindowFrames > 0) swap_.outOfWindowFrames--;
  swap_.inWindow = WindowFits();
  swap_.windowTouched = false;
  if (!swap_.inWindow) swap_.depthClear.on = false;   // the window's depth is not this frame's
  boundFbo_ = ~0u;
  dirty |= DirtyTarget | DirtyRender;
  return D3D_OK;
}

HRESULT GLDevice::ReadPresented(std::vector<uint32_t>& out, UINT& w, UINT& h) {
  if (swap_.presentedIndex < 0) return D3DERR_INVALIDCALL;
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  w = swap_.presentedW;
  h = swap_.presentedH;
  ReadAttachment(Attachment{GL_TEXTURE_2D, swap_.bbTex[swap_.presentedIndex], 0}, w, h, out);
  boundFbo_ = ~0u;
  dirty |= DirtyTarget;
  return D3D_OK;
}

// ---------------------------------------------------------------- read-backs
void GLDevice::ReadAttachment(const Attachment& a, UINT w, UINT h, std::vector<uint32_t>& out) {
  GLuint fb = Framebuffer(a, Attachment{});
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fb);
  out.assign(size_t(w) * h, 0);
  glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, boundFbo_ == ~0u ? 0 : boundFbo_);
}

HRESULT GLDevice::ReadSurface(Surface* s, std::vector<uint32_t>& out, UINT& w, UINT& h) {
  if (batch_.open) Flush();
  if (!MakeCurrent()) return D3DERR_INVALIDCALL;
  w = s->width();
  h = s->height();
  // Read after Present and before anything new is drawn, the back buffer
  // still shows the frame just presented (as a windowed swap chain keeps
  // it); the frame capture reads it there.
  if (s->kind() == Surface::BackBuffer && !swap_.drawnSincePresent && swap_.presentedIndex >= 0) {
    ReadAttachment(Attachment{GL_TEXTURE_2D, swap_.bbTex[swap_.presentedIndex], 0}, w, h, out);
    boundFbo_ = ~0u;
    return D3D_OK;
  }
  Attachment a = AttachmentOf(s);
  if (s->kind() == Surface::BackBuffer && swap_.msaaColor) {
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
  if (GLDevice* gl = GLOf(dev)) gl->swapChain().keepPresented = on;
}

void D3D9_DrawInWindow(IDirect3DDevice9* dev, bool allow) {
  if (GLDevice* gl = GLOf(dev)) gl->AllowWindowDrawing(allow);
}

bool D3D9_DrawsInWindow(IDirect3DDevice9* dev) {
  GLDevice* gl = GLOf(dev);
  return gl && gl->DrawsInWindow();
}

void D3D9_KeepWindowPixels(IDirect3DDevice9* dev, bool on) {
  if (GLDevice* gl = GLOf(dev)) gl->swapChain().keepWindowPixels = on;
}

HRESULT D3D9_ReadWindowPixels(IDirect3DDevice9* dev, std::vector<uint32_t>& bgra, int& width, int& height) {
  GLDevice* gl = GLOf(dev);
  if (!gl || gl->swapChain().windowPixels.empty()) return D3DERR_INVALIDCALL;
  const GLSwapChain& sc = gl->swapChain();
  bgra = sc.windowPixels;
  width = sc.windowW;
  height = sc.windowH;
  return D3D_OK;
}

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
