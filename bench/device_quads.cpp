// N textured, alpha-blended, rotated quads drawn the way the library draws
// images (one DrawPrimitiveUP triangle fan per quad, with the blend states
// set before and after each one), beside the same quads drawn by plain
// OpenGL (one buffer, one draw), in the same run and on the same context.
// The "ratio" counter is the device's throughput over the plain batch's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3d9/d3d9.h"
#include "plain_gl.h"

namespace {

// Size of the picture both sides draw into: the device's back buffer, the plain side's framebuffer
// texture, the shader's size uniform, and the range that Corners spreads quad centres over.
constexpr UINT kWidth = 1280, kHeight = 720;

// One pre-transformed vertex in the layout that D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1
// describes: 16 bytes of position, a 4-byte colour at offset 16 and texture coordinates at offset
// 20, 28 bytes in all. PlainFrame hands the same array to OpenGL with those offsets.
struct V2D {
  float x, y, z, rhw;
  D3DCOLOR c;
  float u, v;
};

// Holds the device, its two textures and the matching OpenGL objects, all on one context; TheScene
// builds it once and every run reuses it.
struct Scene {
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  IDirect3DTexture9* tex[2] = {};   // 64 and 8 texels
  // The plain OpenGL side.
  GLuint program = 0, vao = 0, vbo = 0, glTex[2] = {}, fbo = 0, fboTex = 0;

  bool Init() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return false;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) return false;
    const UINT sizes[2] = {64, 8};
    std::vector<uint32_t> texels;
    // Each pass fills a two-colour checkerboard (x ^ y picks the colour). It copies the
    // checkerboard into the device texture row by row, honouring the locked pitch, then gives
    // OpenGL an identical texture so both sides sample the same texels.
    for (int t = 0; t < 2; t++) {
      UINT s = sizes[t];
      texels.assign(size_t(s) * s, 0);
      for (UINT y = 0; y < s; y++)
        for (UINT x = 0; x < s; x++) texels[y * s + x] = ((x ^ y) & 1 ? 0xc0ff8040u : 0x80204080u);
      dev->CreateTexture(s, s, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex[t], nullptr);
      D3DLOCKED_RECT lr;
      tex[t]->LockRect(0, &lr, nullptr, 0);
      for (UINT y = 0; y < s; y++) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * s], s * 4);
      tex[t]->UnlockRect(0);
      // The OpenGL objects are made in the device's own context, because the plain frames draw on
      // that same context.
      D3D9_MakeCurrent(dev);
      glGenTextures(1, &glTex[t]);
      glBindTexture(GL_TEXTURE_2D, glTex[t]);
      // GL_BGRA with unsigned bytes reads each little-endian A8R8G8B8 word as stored, so the
      // texels need no reordering.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(s), GLsizei(s), 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    // The plain batch's program: pixel positions, colour times texture.
    const char* vs =
        "#version 330 core\nlayout(location=0) in vec4 p; layout(location=1) in vec4 c; layout(location=2) in vec2 t;\n"
        "uniform vec2 size; out vec4 vc; out vec2 vt;\n"
        "void main(){ gl_Position = vec4((p.x + 0.5) / size.x * 2.0 - 1.0, (p.y + 0.5) / size.y * 2.0 - 1.0, p.z, 1.0); vc = c; vt = t; }\n";
    // Vertex colour times texel, for colour and alpha alike, as the device's first texture stage
    // combines them.
    const char* fs =
        "#version 330 core\nin vec4 vc; in vec2 vt; uniform sampler2D tex; out vec4 o;\n"
        "void main(){ o = vc * texture(tex, vt); }\n";
    program = plain_gl::Program(vs, fs);
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glGenTextures(1, &fboTex);
    glBindTexture(GL_TEXTURE_2D, fboTex);
    // The plain side draws into this texture of the back buffer's size, so the two sides write
    // separate targets.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fboTex, 0);
    // The block above changed texture, framebuffer and buffer bindings directly on the device's
    // context; this call follows every such stretch, here and in BM_Quads.
    D3D9_GLStateInvalidated(dev);
    return true;
  }
};

Scene& TheScene() {
  static Scene s;
  // Init runs only on the first call; after a failure, each later call prints the message again
  // and callers check dev.
  static bool ok = s.Init();
  if (!ok) std::fprintf(stderr, "device_quads: no device\n");
  return s;
}

// The four corners of quad i, rotated about its centre (as Image_DrawRotate does).
void Corners(int i, float size, V2D out[4]) {
  // Centres spread over the picture with a 32-pixel margin: for i = 20, cx = 1940 % 1216 + 32 =
  // 756 and cy = 1220 % 656 + 32 = 596.
  const float cx = float((i * 97) % (kWidth - 64) + 32), cy = float((i * 61) % (kHeight - 64) + 32);
  // Each quad turns 0.1 radian more than the previous one. Corners come in fan order, so corners
  // 0, 1, 2 and 0, 2, 3 form the two triangles.
  const float a = float(i) * 0.1f, c = std::cos(a), s = std::sin(a), h = size / 2;
  const float px[4] = {-h, h, h, -h}, py[4] = {-h, -h, h, h}, u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; k++)
    out[k] = V2D{cx + px[k] * c - py[k] * s, cy + px[k] * s + py[k] * c, 0, 1, 0xc0ffffffu, u[k], v[k]};
}

double DeviceFrame(Scene& sc, int n, float size, int texIndex) {
  IDirect3DDevice9* dev = sc.dev;
  auto t0 = std::chrono::steady_clock::now();
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
  dev->BeginScene();
  dev->SetTexture(0, sc.tex[texIndex]);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetRenderState(D3DRS_ZENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  V2D q[4];
  for (int i = 0; i < n; i++) {
    Corners(i, size, q);
    // Format and blend states are set again before and after every quad even though they never
    // change, so the device pays per draw for the state calls the library makes.
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(V2D));
    dev->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  }
  dev->EndScene();
  // Waits for the rasterizer so the time covers the drawing, not just the issuing of calls.
  glFinish();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

double PlainFrame(Scene& sc, int n, float size, int texIndex, std::vector<V2D>& verts) {
  auto t0 = std::chrono::steady_clock::now();
  // Six vertices per quad, so n = 10 000 gives 60 000. The vector lives across frames, so after a
  // run's first frame this allocates nothing.
  verts.resize(size_t(n) * 6);
  V2D q[4];
  for (int i = 0; i < n; i++) {
    Corners(i, size, q);
    V2D* o = &verts[size_t(i) * 6];
    o[0] = q[0]; o[1] = q[1]; o[2] = q[2];
    o[3] = q[0]; o[4] = q[2]; o[5] = q[3];
  }
  glBindFramebuffer(GL_FRAMEBUFFER, sc.fbo);
  glViewport(0, 0, kWidth, kHeight);
  // Both sides share one context, so every state the device might have left that affects this draw
  // is set explicitly.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_STENCIL_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquation(GL_FUNC_ADD);
  glUseProgram(sc.program);
  glUniform2f(glGetUniformLocation(sc.program, "size"), float(kWidth), float(kHeight));
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, sc.glTex[texIndex]);
  glBindSampler(0, 0);
  glBindVertexArray(sc.vao);
  glBindBuffer(GL_ARRAY_BUFFER, sc.vbo);
  // The whole array is uploaded each frame, so the plain time includes the copy into the buffer.
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(V2D)), verts.data(), GL_STREAM_DRAW);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(V2D), nullptr);
  // Size GL_BGRA with normalized bytes hands the shader the D3DCOLOR's red, green, blue and alpha
  // in their usual places.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(V2D), reinterpret_cast<void*>(16));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(V2D), reinterpret_cast<void*>(20));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(verts.size()));
  glFinish();
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_Quads(benchmark::State& state) {
  Scene& sc = TheScene();
  if (!sc.dev) {
    state.SkipWithError("no device");
    return;
  }
  const float size = float(state.range(0));
  const int n = int(state.range(1));
  // Each quad size gets its own texture: 64-pixel quads use the 64-texel one, 8-pixel quads the
  // 8-texel one.
  const int texIndex = state.range(0) >= 64 ? 0 : 1;
  std::vector<V2D> verts;
  double deviceTime = 0, plainTime = 0;
  // One of each first, so that neither pays for compiling its program.
  DeviceFrame(sc, n, size, texIndex);
  D3D9_GLStateInvalidated(sc.dev);
  PlainFrame(sc, n, size, texIndex, verts);
  D3D9_GLStateInvalidated(sc.dev);
  bool deviceFirst = true;
  for (auto _ : state) {
    // Alternate the order, so that neither side always runs on the caches
    // (and the machine's load) the other one left.
    double d = 0, p = 0;
    if (deviceFirst) {
      d = DeviceFrame(sc, n, size, texIndex);
      D3D9_GLStateInvalidated(sc.dev);
      p = PlainFrame(sc, n, size, texIndex, verts);
    } else {
      p = PlainFrame(sc, n, size, texIndex, verts);
      D3D9_GLStateInvalidated(sc.dev);
      d = DeviceFrame(sc, n, size, texIndex);
    }
    D3D9_GLStateInvalidated(sc.dev);
    deviceFirst = !deviceFirst;
    deviceTime += d;
    plainTime += p;
    // With UseManualTime, the reported time per iteration is the device frame alone; the plain
    // side appears only in the counters.
    state.SetIterationTime(d);
  }
  const double iters = double(state.iterations());
  state.counters["device_ms"] = deviceTime / iters * 1e3;
  state.counters["plain_ms"] = plainTime / iters * 1e3;
  // Plain time over device time: a device frame of 10 ms and a plain frame of 8 ms give 0.8,
  // meaning the device reaches 80% of the plain batch's throughput.
  state.counters["ratio"] = deviceTime > 0 ? plainTime / deviceTime : 0;
  // A reference value printed beside ratio: 0.9 for 64-pixel quads, 0.8 for 8-pixel ones.
  state.counters["target"] = size >= 64 ? 0.9 : 0.8;
  // Items are quads, so items per second means device-drawn quads per second of device time.
  state.SetItemsProcessed(int64_t(iters) * n);
}

// Each quad size runs at 1 000 and 10 000 quads, with a minimum time of 4 seconds per case.
BENCHMARK(BM_Quads)
    ->ArgNames({"px", "n"})
    ->Args({64, 1000})
    ->Args({64, 10000})
    ->Args({8, 1000})
    ->Args({8, 10000})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(4.0);

}  // namespace
