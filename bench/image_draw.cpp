// N rotated images per frame through Image_DrawRotate (one quad per image,
// merged by the device), beside the same quads drawn by plain OpenGL as one
// batch: one buffer upload and one draw call per frame. Both compute the
// same rotation per quad, render into the device's framebuffer and finish
// the frame (glFinish), so the ratio of items per second is the library's
// cost over the least a renderer could do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kx.h"
#include "plain_gl.h"

namespace {

// Starts the library headless once and loads two test images. ok stays false if LibInit fails or
// if either image handle comes back negative, and both benchmarks then skip.
struct Setup {
  int image64 = -1, image8 = -1;
  bool ok = false;
  Setup() {
    // These variables are set before Headless_Reload and LibInit run. The third argument 1
    // overwrites any value already in the environment.
    setenv("KX_HEADLESS", "1", 1);
    setenv("KX_LOG_QUIET", "1", 1);
    setenv("KX_SEED", "1", 1);
    Headless_Reload();
    KX.LogWindow_Create();
    if (!KX.LibInit(nullptr)) return;
    // Two white-to-gradient test images, 64 and 8 pixels on a side; the second benchmark argument
    // picks one per run.
    image64 = kxbench::GradientImageLoad(64, 0);
    image8 = kxbench::GradientImageLoad(8, 0);
    ok = image64 >= 0 && image8 >= 0;
  }
};

// The function-local static runs the setup on the first call only. Both benchmarks and every
// argument pair share it.
Setup& S() {
  static Setup s;
  return s;
}

// Flushes queued device work, then makes its OpenGL context current and waits with glFinish, so
// the timed frame includes the GPU finishing. Presenting comes last.
void FinishFrame(IDirect3DDevice9* dev) {
  D3D9_Flush(dev);
  D3D9_MakeCurrent(dev);
  glFinish();
  dev->Present(nullptr, nullptr, nullptr, nullptr);
}

void BM_Library_ImageDrawRotate(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("library did not start");
  const int n = int(state.range(0));
  // Any side other than 64 picks the 8-pixel image; Sizes only passes 64 and 8.
  const IMAGE_HANDLE image = state.range(1) == 64 ? S().image64 : S().image8;
  IDirect3DDevice9* dev = KX.pd3dDevice;
  float t = 0;
  for (auto _ : state) {
    // Same clear colour as the plain side, so both start each frame from the same framebuffer.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF404080, 1.0f, 0);
    dev->BeginScene();
    // Default states go first, then point sampling for both filters, to match the GL_NEAREST
    // texture of the plain side.
    KX.Draw_DefaultStates();
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE);
    // Centres spread over x 40..1239 and y 40..679. For example i = 40 gives x = 40 + 1480 % 1200
    // = 320 and y = 40 + 2120 % 640 = 240. The angle t + i is the one the plain side converts in
    // degrees.
    for (int i = 0; i < n; ++i)
      image.Image_DrawRotate(40 + (i * 37) % 1200, 40 + (i * 53) % 640, double(t + float(i)), 255, 255, 255, 255);
    dev->EndScene();
    FinishFrame(dev);
    // Every quad turns one more degree per iteration.
    t += 1.0f;
  }
  // One item is one quad drawn.
  state.SetItemsProcessed(state.iterations() * n);
}

// ---------------------------------------------------------------- plain OpenGL

struct RawGL {
  // OpenGL object names. program 0 means Init has not run yet, which BM_RawGL_Batch checks.
  GLuint program = 0, vao = 0, vbo = 0, tex = 0;
  GLint sizeLoc = -1;
  // Builds the sprite program, the vertex array and buffer, and a side x side texture with nearest
  // filtering. It leaves no vertex array bound.
  void Init(int side) {
    program = plain_gl::Program(plain_gl::kSpriteVS, plain_gl::kSpriteFS);
    sizeLoc = glGetUniformLocation(program, "size");
    plain_gl::SpriteArrays(vao, vbo);
    // Every texel is 0xFFFFFFFF, opaque white whatever the byte order.
    std::vector<uint32_t> px(size_t(side) * side, 0xFFFFFFFFu);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindVertexArray(0);
  }
};

void BM_RawGL_Batch(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("library did not start");
  const int n = int(state.range(0));
  const int side = int(state.range(1));
  IDirect3DDevice9* dev = KX.pd3dDevice;
  // The device's context is made current before Init, so the objects are created in it.
  D3D9_MakeCurrent(dev);
  // One static per side, built on the first run with that side and reused afterwards.
  static RawGL gl64, gl8;
  RawGL& gl = side == 64 ? gl64 : gl8;
  if (!gl.program) gl.Init(side);
  using V = plain_gl::SpriteVertex;
  // Six vertices per quad, for two triangles. The vector is allocated outside the timed loop and
  // overwritten each frame.
  std::vector<V> verts(size_t(n) * 6);
  float t = 0;
  for (auto _ : state) {
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF404080, 1.0f, 0);
    // The clear goes through the device, so it is flushed before raw OpenGL draws on the same
    // context.
    D3D9_Flush(dev);
    D3D9_MakeCurrent(dev);
    const double hw = side * 0.5, hh = side * 0.5;
    for (int i = 0; i < n; ++i) {
      // Degrees to radians, negated: t + i = 90 gives -pi/2. At t + i = 0, 360 / 0 is infinity and
      // th is -0, so the quad is unrotated.
      const double th = -6.283185308 / (360.0 / double(t + float(i)));
      const double c = std::cos(th), s = std::sin(th);
      const float cx = float(40 + (i * 37) % 1200), cy = float(40 + (i * 53) % 640);
      // Corner offsets in the order (-,-), (+,-), (+,+), (-,+). The uvs are inset by 0.01 from the
      // texture edges.
      const double dx[4] = {-hw, hw, hw, -hw}, dy[4] = {-hh, -hh, hh, hh};
      const float uu[4] = {0.01f, 0.99f, 0.99f, 0.01f}, vv[4] = {0.01f, 0.01f, 0.99f, 0.99f};
      V q[4];
      for (int k = 0; k < 4; ++k)
        q[k] = V{cx + float(int(dx[k] * c + dy[k] * s)), cy + float(int(dy[k] * c - dx[k] * s)), 0xFFFFFFFFu, uu[k], vv[k]};
      V* o = &verts[size_t(i) * 6];
      // Quad corners 0-1-2-3 become triangles (0,1,2) and (0,2,3).
      o[0] = q[0]; o[1] = q[1]; o[2] = q[2]; o[3] = q[0]; o[4] = q[2]; o[5] = q[3];
    }
    glUseProgram(gl.program);
    glUniform2f(gl.sizeLoc, float(KX.WindowWidth), float(KX.WindowHeight));
    glBindVertexArray(gl.vao);
    glBindBuffer(GL_ARRAY_BUFFER, gl.vbo);
    // One upload per frame of n * 6 vertices; for n = 10000 that is 60000.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(V)), verts.data(), GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gl.tex);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // A single draw call covers every quad.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(verts.size()));
    glBindVertexArray(0);
    // Reports to the device that OpenGL state was changed outside it.
    D3D9_GLStateInvalidated(dev);
    glFinish();
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    t += 1.0f;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Four runs per benchmark: sides 64 and 8, each with 1000 and 10000 quads. Times are wall clock in
// milliseconds, so GPU waits count.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int side : {64, 8})
    for (int n : {1000, 10000}) b->Args({n, side});
  b->ArgNames({"n", "side"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Library_ImageDrawRotate)->Apply(Sizes);
BENCHMARK(BM_RawGL_Batch)->Apply(Sizes);

}  // namespace
