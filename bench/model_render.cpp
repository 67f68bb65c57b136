// N instances of a 1000-triangle textured model drawn by the library's
// frame (lists, flush, one material per instance) through the drawing paths
// (0, the immediate one, as the library's own baseline; 1, 2, 3, 4 and 9),
// beside the same triangles drawn by plain OpenGL: one shared
// vertex and index buffer, one indexed draw per instance with its matrix, on
// the same context in the same run. The "ratio" counter is the library's
// throughput over the plain batch's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kx.h"
#include "plain_gl.h"

using namespace KX_Lib;

namespace {

// The sheet has 26 x 21 = 546 vertices and 500 quads, each drawn as two triangles.
constexpr int kQuadsPerSide = 25;   // 25 x 20 quads = 1000 triangles
constexpr int kRows = 20;

// The bindings the device keeps for itself (its vertex array among them),
// put back after the plain side's own OpenGL calls.
struct GlBindings {
  // Snapshot taken at construction; Restore puts these five bindings back.
  GLint vao = 0, buffer = 0, program = 0, texture = 0, unit = 0;
  GlBindings() {
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  }
  void Restore() const {
    glBindVertexArray(GLuint(vao));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glUseProgram(GLuint(program));
    glActiveTexture(GLenum(unit));
    glBindTexture(GL_TEXTURE_2D, GLuint(texture));
  }
};

struct Bench {
  int model = -1;
  GLuint program = 0, vao = 0, vbo = 0, ibo = 0, tex = 0;
  GLsizei indexCount = 0;
  std::vector<int> instances;

  bool Init() {
    // Overwrite flag 0 keeps any value the caller already set.
    setenv("KX_HEADLESS", "1", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Headless_Reload();
    if (!KX.LibInit(nullptr)) return false;
    KX.AntiAliasSet(false);
    KX.Camera_EyeSet(0, 0, -15);
    KX.LightPosition = D3DXVECTOR3(0, 0, -15);
    // Fade is fixed at 1 with speed 0, so the fade value stays the same in every frame.
    KX.Fade_Set(1.0f);
    KX.FadeSpeed = 0;
    // With the fake clock, time moves only through Clock_Advance in LibraryFrame.
    Clock_SetFake(true);
    // Called once before loading; every timed frame afterwards is one LibMainLoop_Pass.
    KX.LibMainLoop_Begin();
    // A wavy textured sheet of 1000 triangles, shared by every instance.
    MODEL3_DATA d;
    d.materials.assign(1, MODEL3_MATERIAL{});
    d.materials[0].textureSlot = 1;
    d.materials[0].textureOn = 1;
    d.textures.resize(2);
    d.colors = {Float4{255, 255, 255, 255}};
    for (int y = 0; y <= kRows; ++y)
      for (int x = 0; x <= kQuadsPerSide; ++x) {
        // Spans x -0.5..0.5 (25 * 0.04) and y 0.4..-0.4, with a z wave of amplitude 0.05.
        d.positions.push_back({float(x) * 0.04f - 0.5f, 0.4f - float(y) * 0.04f, 0.05f * std::sin(float(x + y))});
        d.normals.push_back({0, 0, -1});
        d.uvs.push_back({float(x) / kQuadsPerSide, float(y) / kRows});
        d.skin.push_back({});
      }
    auto at = [](int x, int y) { return int32_t(y * (kQuadsPerSide + 1) + x); };
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kQuadsPerSide; ++x) {
        MODEL3_POLYGON p;
        p.cornerCount = 4;
        p.normal[2] = -1;
        const int32_t c[4] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
        // The vertex index goes into three fields, and the plain side reads it back from position.
        for (int k = 0; k < 4; ++k) p.corners[k] = MODEL3_CORNER{c[k], c[k], 0, c[k], 0};
        d.polygons.push_back(p);
      }
    Model3_SubMeshBuild(d, 65000);
    Model3_BoundsData(d);
    model = KX.Model3_Create();
    MODEL3* m = KX.Model3_Get(model);
    static_cast<MODEL3_DATA&>(*m) = d;
    m->loaded = 1;
    MODEL3_TEXSET* ts = KX.Model3_TexSet(model);
    // Two texture slots, because the material uses slot 1.
    ts->Resize(2);
    std::vector<uint32_t> texels(64 * 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) texels[size_t(y * 64 + x)] = (x ^ y) & 8 ? 0xFFE0A040u : 0xFF4060C0u;
    IDirect3DTexture9* t = nullptr;
    KX.pd3dDevice->CreateTexture(64, 64, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
    D3DLOCKED_RECT lr{};
    t->LockRect(0, &lr, nullptr, 0);
    // Each row is copied to its own pitch offset; 256 bytes is 64 texels of 4 bytes.
    for (int y = 0; y < 64; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[size_t(y * 64)], 256);
    t->UnlockRect(0);
    ts->textures[1] = t;
    ts->ready[0] = ts->ready[1] = 1;
    KX.Loader_Poll();

    // The plain side: the same triangles and picture.
    D3D9_MakeCurrent(KX.pd3dDevice);
    // The device's bindings are saved before the plain objects are created and restored
    // afterwards.
    GlBindings saved;
    std::vector<float> verts;
    // Five interleaved floats per vertex, position then uv. That is the 20-byte stride and the
    // 12-byte uv offset used below.
    for (size_t i = 0; i < d.positions.size(); ++i) {
      verts.insert(verts.end(), d.positions[i].begin(), d.positions[i].end());
      verts.insert(verts.end(), d.uvs[i].begin(), d.uvs[i].end());
    }
    std::vector<uint32_t> idx;
    for (const MODEL3_POLYGON& p : d.polygons)
      for (int c : {0, 1, 2, 0, 2, 3}) idx.push_back(uint32_t(p.corners[c].position));
    indexCount = GLsizei(idx.size());
    const char* vs =
        "#version 330 core\nlayout(location=0) in vec3 p; layout(location=1) in vec2 t;\n"
        "uniform mat4 mvp; out vec2 vt;\nvoid main(){ gl_Position = mvp * vec4(p, 1.0); vt = t; }\n";
    const char* fs =
        "#version 330 core\nin vec2 vt; uniform sampler2D tex; out vec4 o;\nvoid main(){ o = texture(tex, vt); }\n";
    program = plain_gl::Program(vs, fs);
    glGenVertexArrays(1, &vao);
    // The vertex array is bound first, so the element buffer binding and attribute setup are
    // recorded in it.
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * 4), verts.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(idx.size() * 4), idx.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // On a little-endian machine each 0xAARRGGBB texel lies in memory as B, G, R, A, hence
    // GL_BGRA.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only level 0 is uploaded.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    saved.Restore();
    D3D9_GLStateInvalidated(KX.pd3dDevice);
    return true;
  }

  // Replaces all characters with n instances on a side x side grid, where side = ceil(sqrt(n)).
  // For n = 100, instance 23 sits at column 3, row 2: x = (3 - 5) * 12 / 10 = -2.4 and y = (2 - 5)
  // * 7 / 10 = -2.1.
  void Place(int n, int path) {
    KX.Chara_DeleteAll();
    instances.clear();
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
      CHARA_OBJECT* c = KX.Chara_Get(KX.Chara_Create());
      KX.Chara_ModelSet(c, model);
      KX.Chara_RenderModeSet(c, path);
      KX.Chara_PosSet(c, (float(i % side) - side / 2.0f) * 12.0f / float(side),
                      (float(i / side) - side / 2.0f) * 7.0f / float(side), 0);
      instances.push_back(c->index);
    }
    KX.Chara_PoseAll();   // builds every instance's path
  }

  // One pass of the library's own loop: an update, poses, the visibility
  // test, the lists, the flush, the (empty) 2D pass and Present.
  double LibraryFrame() {
    // The timing includes glFinish, so GPU work counts.
    auto t0 = std::chrono::steady_clock::now();
    // Moves the fake clock forward exactly one 60 Hz frame.
    Clock_Advance(1.0 / 60);
    KX.LibMainLoop_Pass();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  // Clears through the device and flushes, then draws every instance with raw OpenGL and restores
  // the device's bindings.
  double PlainFrame() {
    IDirect3DDevice9* dev = KX.pd3dDevice;
    auto t0 = std::chrono::steady_clock::now();
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    D3D9_Flush(dev);
    GlBindings saved;
    // The same camera the library uses, so both sides draw the same picture.
    D3DXMATRIX view = KX.ViewGet(), proj = KX.ProjectionGet();
    glUseProgram(program);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Unbinding any sampler object from unit 0 makes the texture's own filter parameters apply.
    glBindSampler(0, 0);
    glBindVertexArray(vao);
    const GLint loc = glGetUniformLocation(program, "mvp");
    for (int i : instances) {
      D3DXMATRIX world(KX.Chara_PoseGet(i)->world);
      // Row-vector order: world, then view, then projection.
      D3DXMATRIX mvp = world * view * proj;
      // The row-major matrix read column-major is its transpose: mvp * p = p * M.
      glUniformMatrix4fv(loc, 1, GL_FALSE, &mvp._11);
      glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr);
    }
    glFinish();
    saved.Restore();
    D3D9_GLStateInvalidated(dev);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

Bench& TheBench() {
  static Bench b;
  // The static bool runs Init only once, even if it fails.
  static bool ok = b.Init();
  if (!ok) std::fprintf(stderr, "model_render: the library could not start\n");
  return b;
}

void BM_ModelInstances(benchmark::State& state) {
  Bench& b = TheBench();
  // model stays -1 when Init failed before Model3_Create.
  if (b.model < 0) {
    state.SkipWithError("no library");
    return;
  }
  const int n = int(state.range(0)), path = int(state.range(1));
  b.Place(n, path);
  // Kept on for this one untimed frame only, so its pixels can be read back below.
  KX.KeepPresentedFrames = true;
  b.LibraryFrame();   // uploads
  KX.KeepPresentedFrames = false;
  {
    // What the library drew: pixels covered, to see that it draws at all.
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    D3D9_ReadPresentedFrame(KX.pd3dDevice, px, w, h);
    size_t covered = 0;
    // Counts pixels with any non-zero colour byte, ignoring the top byte.
    for (uint32_t p : px) covered += (p & 0xFFFFFFu) != 0;
    state.counters["lib_cover"] = px.empty() ? 0.0 : double(covered) / double(px.size());
    state.counters["lib_tris"] = KX.Render3D.trianglesDrawn;
  }
  // An untimed warm-up of the plain path.
  b.PlainFrame();
  double lib = 0, plain = 0;
  // Each iteration runs one library frame and one plain frame, so both share conditions. The
  // framework's own time covers both.
  for (auto _ : state) {
    lib += b.LibraryFrame();
    plain += b.PlainFrame();
  }
  const double frames = double(state.iterations());
  state.counters["lib_ms"] = lib / frames * 1e3;
  state.counters["gl_ms"] = plain / frames * 1e3;
  // Plain time over library time. A 4 ms library frame against a 1 ms plain frame gives 0.25.
  state.counters["ratio"] = lib > 0 ? plain / lib : 0;
  // n * 1000 triangles per frame over library time only. For n = 100 at 2 ms per frame that is
  // 100000 / 0.002 / 1e6 = 50.
  state.counters["Mtri_s"] = double(n) * 1000.0 * frames / lib / 1e6;
}

// Path 0 is the immediate path, the library's own baseline. Paths 3 and 4 are also run with 1000
// instances.
BENCHMARK(BM_ModelInstances)
    ->ArgNames({"instances", "path"})
    ->Args({100, 0})->Args({100, 1})->Args({100, 2})->Args({100, 3})->Args({100, 4})->Args({100, 9})
    ->Args({1000, 0})->Args({1000, 3})->Args({1000, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
