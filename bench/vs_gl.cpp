// The library against a plain OpenGL 3.3 program doing the same work, in one
// run, with the ratios printed at the end (library ÷ plain; below 1 the
// library is ahead):
//   - frames: empty (clear + present), 1 000 rotated 64 px sprites, 10 000
//     rotated 8 px sprites, 10 000 filled 1x1 quads, 200 lines x 40
//     characters of text. The library runs its own frame pass
//     (LibMainLoop_Pass with the drawing in App_Draw), the plain program
//     clears, draws one buffer in one call and swaps its SDL window. Both
//     finish each frame with glFinish so the rasterizer's work counts.
//     The same cases are then run interleaved (a few frames of each side
//     in turn, 7 rounds, median ratio), which holds up better on a machine
//     whose load changes during the run.
//   - start-up to the first presented frame, and peak memory (VmHWM) of
//     the least program: each side in a fresh child process, several times,
//     interleaved, median. Each side is its own small executable: the
//     library's (vs_gl_lib_child, linked with the library only) is LibInit
//     and one frame of its loop; the plain one (vs_gl_plain_child, linked
//     with SDL2 and OpenGL only) opens an SDL window with a GL 3.3 core
//     context, clears and swaps. The same plain program run inside this
//     binary is printed beside them, since it also pays for loading and
//     initialising everything the library and the benchmark link.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kx.h"
#include "plain_gl.h"
#include "startup/startup_report.h"

namespace {

constexpr int kW = 1280, kH = 720;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void QuietHeadlessEnv() {
  setenv("KX_HEADLESS", "1", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("KX_LOG_QUIET", "1", 1);
  setenv("KX_SEED", "1", 1);
  setenv("KX_FIXED_STEP", "1", 1);
}

// ---------------------------------------------------------------- the library

std::function<void()> gDraw;   // what App_Draw draws this frame

bool StartLibrary() {
  QuietHeadlessEnv();
  Headless_Reload();
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) return false;
  // Faded in, as a game's scene is shown: the fade quad is drawn only while
  // the screen is (partly) faded out.
  KX.Fade_Set(1.0f);
  KX.LibMainLoop_Begin();
  return true;
}

void LibraryFrame() {
  KX.LibMainLoop_Pass();
  kxbench::FinishFrame(KX.pd3dDevice);
}

struct Library {
  bool ok = false;
  bool antiAlias = false;   // as LibInit chose it
  IMAGE_HANDLE image64, image8;
  Library() {
    if (!StartLibrary()) return;
    antiAlias = KX.AntiAliasGet();
    image64 = kxbench::GradientImageLoad(64, 0x40);
    image8 = kxbench::GradientImageLoad(8, 0x40);
    ok = image64.id >= 0 && image8.id >= 0;
  }
};

Library& Lib() {
  static Library l;
  return l;
}

// The same placement and angles on both sides.
int SpriteX(int i) { return 40 + (i * 37) % 1200; }
int SpriteY(int i) { return 40 + (i * 53) % 640; }
double SpriteAngle(int i, int frame) { return double(frame + i); }

std::string TextLine(int i) {
  std::string s(40, ' ');
  for (int k = 0; k < 40; ++k) s[size_t(k)] = char('A' + (i + k) % 26);
  return s;
}

// ---------------------------------------------------------------- plain OpenGL

using V = plain_gl::SpriteVertex;

struct Plain {
  SDL_Window* window = nullptr;
  SDL_GLContext ctx = nullptr;
  GLuint program = 0, vao = 0, vbo = 0, tex64 = 0, tex8 = 0, white = 0, font = 0;
  GLint sizeLoc = -1;
  std::vector<V> verts;

  // The least program: window, context, clear, swap.
  bool Open() { return plain_gl::OpenWindow(kW, kH, window, ctx); }

  void Present() {
    SDL_GL_SwapWindow(window);
    glFinish();
  }

  static GLuint Texture(int w, int h, const std::vector<uint32_t>& px) {
    GLuint t;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
  }

  // What a sprite program adds: one shader, one buffer, its textures.
  bool Init() {
    if (!Open()) return false;
    program = plain_gl::Program(plain_gl::kSpriteVS, plain_gl::kSpriteFS);
    sizeLoc = glGetUniformLocation(program, "size");
    plain_gl::SpriteArrays(vao, vbo);
    for (int side : {64, 8}) {
      std::vector<uint32_t> px(size_t(side) * side);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          px[size_t(y * side + x)] = 0xFF000000u | uint32_t(x * 255 / side) << 16 | uint32_t(y * 255 / side) << 8 | 0x40u;
      (side == 64 ? tex64 : tex8) = Texture(side, side, px);
    }
    white = Texture(1, 1, {0xFFFFFFFFu});
    // A 16 x 8 grid of 8 x 16 glyph cells, as a font atlas would be.
    std::vector<uint32_t> atlas(128 * 128);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) atlas[size_t(y * 128 + x)] = ((x ^ y) & 2) ? 0xFFFFFFFFu : 0u;
    font = Texture(128, 128, atlas);
    glUseProgram(program);
    glUniform2f(sizeLoc, float(kW), float(kH));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    return true;
  }

  void MakeCurrent() { SDL_GL_MakeCurrent(window, ctx); }

  void Quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c, float u0,
            float v0, float u1, float v1) {
    const V q[4] = {{x0, y0, c, u0, v0}, {x1, y1, c, u1, v0}, {x2, y2, c, u1, v1}, {x3, y3, c, u0, v1}};
    verts.insert(verts.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  }

  void Frame(GLuint texture) {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (!verts.empty()) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(verts.size() * sizeof(V)), verts.data(), GL_STREAM_DRAW);
      glDrawArrays(GL_TRIANGLES, 0, GLsizei(verts.size()));
    }
    Present();
  }

  void Sprites(int n, int side, int frame) {
    verts.clear();
    const double h = side * 0.5;
    for (int i = 0; i < n; ++i) {
      const double th = -6.283185308 * SpriteAngle(i, frame) / 360.0;
      const double c = std::cos(th), s = std::sin(th);
      const double dx[4] = {-h, h, h, -h}, dy[4] = {-h, -h, h, h};
      float px[4], py[4];
      for (int k = 0; k < 4; ++k) {
        px[k] = float(SpriteX(i) + int(dx[k] * c + dy[k] * s));
        py[k] = float(SpriteY(i) + int(dy[k] * c - dx[k] * s));
      }
      Quad(px[0], py[0], px[1], py[1], px[2], py[2], px[3], py[3], 0xFFFFFFFFu, 0, 0, 1, 1);
    }
    Frame(side == 64 ? tex64 : tex8);
  }

  void Points(int n) {
    verts.clear();
    for (int i = 0; i < n; ++i) {
      const float x = float(i % kW), y = float((i / kW) * 7 % kH);
      Quad(x, y, x + 1, y, x + 1, y + 1, x, y + 1, 0xFF20C0FFu, 0, 0, 1, 1);
    }
    Frame(white);
  }

  void Text(int lines, int columns) {
    verts.clear();
    for (int i = 0; i < lines; ++i) {
      const std::string s = TextLine(i);
      for (int k = 0; k < columns; ++k) {
        const int g = s[size_t(k)] - ' ';
        const float u = float(g % 16) / 16.0f, v = float(g / 16 % 8) / 8.0f;
        const float x = float(k * 8), y = float(i * 16 % kH);
        Quad(x, y, x + 8, y, x + 8, y + 16, x, y + 16, 0xFFFFFFFFu, u, v, u + 1.0f / 16, v + 1.0f / 8);
      }
    }
    Frame(font);
  }
};

Plain& GL() {
  static Plain p;
  static bool ok = p.Init();
  (void)ok;
  return p;
}

// ---------------------------------------------------------------- frame cases

// The cases run twice: with anti-aliasing as LibInit chose it (4 samples
// where the device has them) and without (state.range(0) == 0 turns it off).
void LibraryCase(benchmark::State& state, const std::function<void(int)>& draw) {
  if (!Lib().ok) return state.SkipWithError("library did not start");
  D3D9_MakeCurrent(KX.pd3dDevice);
  const bool aa = state.range(0) != 0 && Lib().antiAlias;
  if (KX.AntiAliasGet() != aa) KX.AntiAliasSet(aa);
  D3D9_MakeCurrent(KX.pd3dDevice);
  int frame = 0;
  gDraw = [&] { draw(frame); };
  for (auto _ : state) {
    LibraryFrame();
    ++frame;
  }
  gDraw = nullptr;
}

void BM_Lib_EmptyFrame(benchmark::State& state) {
  LibraryCase(state, [](int) {});
}

void BM_GL_EmptyFrame(benchmark::State& state) {
  Plain& p = GL();
  p.MakeCurrent();
  p.verts.clear();
  for (auto _ : state) p.Frame(0);
}

void BM_Lib_Sprites(benchmark::State& state) {
  const int n = int(state.range(1)), side = int(state.range(2));
  LibraryCase(state, [n, side](int frame) {
    const IMAGE_HANDLE image = side == 64 ? Lib().image64 : Lib().image8;
    for (int i = 0; i < n; ++i) image.Image_DrawRotate(SpriteX(i), SpriteY(i), SpriteAngle(i, frame), 255, 255, 255, 255);
  });
}
void BM_GL_Sprites(benchmark::State& state) {
  const int n = int(state.range(0)), side = int(state.range(1));
  Plain& p = GL();
  p.MakeCurrent();
  int frame = 0;
  for (auto _ : state) p.Sprites(n, side, frame++);
}

void BM_Lib_Quads1x1(benchmark::State& state) {
  const int n = int(state.range(1));
  LibraryCase(state, [n](int) {
    KX.pd3dDevice->SetTexture(0, nullptr);
    for (int i = 0; i < n; ++i) {
      const int x = i % kW, y = (i / kW) * 7 % kH;
      KX.Draw_Quad(x, y, 32, 192, 255, 255, 0, 0, x + 1, y, 32, 192, 255, 255, 1, 0, x + 1, y + 1, 32, 192, 255, 255, 1,
                   1, x, y + 1, 32, 192, 255, 255, 0, 1);
    }
  });
}
void BM_GL_Quads1x1(benchmark::State& state) {
  Plain& p = GL();
  p.MakeCurrent();
  for (auto _ : state) p.Points(int(state.range(0)));
}

void BM_Lib_Text(benchmark::State& state) {
  const int lines = int(state.range(1));
  std::vector<std::string> text;
  for (int i = 0; i < lines; ++i) text.push_back(TextLine(i));
  LibraryCase(state, [&](int) {
    for (int i = 0; i < lines; ++i) KX.Text_Print(0, i * 16 % kH, "%s", text[size_t(i)].c_str());
  });
}
void BM_GL_Text(benchmark::State& state) {
  Plain& p = GL();
  p.MakeCurrent();
  for (auto _ : state) p.Text(int(state.range(0)), 40);
}

#define FRAME_CASE(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
FRAME_CASE(BM_GL_EmptyFrame);
FRAME_CASE(BM_GL_Sprites)->Args({1000, 64})->Args({10000, 8});
FRAME_CASE(BM_GL_Quads1x1)->Arg(10000);
FRAME_CASE(BM_GL_Text)->Arg(200);
// First argument: anti-aliasing as chosen (1) or off (0).
FRAME_CASE(BM_Lib_EmptyFrame)->Arg(1)->Arg(0);
FRAME_CASE(BM_Lib_Sprites)->Args({1, 1000, 64})->Args({1, 10000, 8})->Args({0, 1000, 64})->Args({0, 10000, 8});
FRAME_CASE(BM_Lib_Quads1x1)->Args({1, 10000})->Args({0, 10000});
FRAME_CASE(BM_Lib_Text)->Args({1, 200})->Args({0, 200});

// ---------------------------------------------------------------- interleaved ratios

// The frame cases again, each side a few frames in turn over several rounds,
// so that a machine whose load changes during the run weighs on both sides
// alike; the median of the rounds' ratios is printed.
int64_t ThreadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct FrameCase {
  const char* what;
  std::function<void(int)> lib;   // drawn in App_Draw
  std::function<void(int)> gl;    // a whole plain frame
};

void InterleavedRatios(bool antiAlias) {
  if (!Lib().ok) return;
  D3D9_MakeCurrent(KX.pd3dDevice);
  const bool aa = antiAlias && Lib().antiAlias;
  if (KX.AntiAliasGet() != aa) KX.AntiAliasSet(aa);
  Plain& p = GL();
  const std::vector<FrameCase> cases = {
      {"empty frame", [](int) {}, [&p](int) { p.verts.clear(); p.Frame(0); }},
      {"1000 x 64 px rotated sprites",
       [](int f) {
         for (int i = 0; i < 1000; ++i) Lib().image64.Image_DrawRotate(SpriteX(i), SpriteY(i), SpriteAngle(i, f), 255, 255, 255, 255);
       },
       [&p](int f) { p.Sprites(1000, 64, f); }},
      {"10000 x 8 px rotated sprites",
       [](int f) {
         for (int i = 0; i < 10000; ++i) Lib().image8.Image_DrawRotate(SpriteX(i), SpriteY(i), SpriteAngle(i, f), 255, 255, 255, 255);
       },
       [&p](int f) { p.Sprites(10000, 8, f); }},
      {"10000 filled 1x1 quads",
       [](int) {
         KX.pd3dDevice->SetTexture(0, nullptr);
         for (int i = 0; i < 10000; ++i) {
           const int x = i % kW, y = (i / kW) * 7 % kH;
           KX.Draw_Quad(x, y, 32, 192, 255, 255, 0, 0, x + 1, y, 32, 192, 255, 255, 1, 0, x + 1, y + 1, 32, 192, 255,
                        255, 1, 1, x, y + 1, 32, 192, 255, 255, 0, 1);
         }
       },
       [&p](int) { p.Points(10000); }},
      {"text 200 x 40",
       [](int) {
         for (int i = 0; i < 200; ++i) KX.Text_Print(0, i * 16 % kH, "%s", TextLine(i).c_str());
       },
       [&p](int) { p.Text(200, 40); }},
  };
  std::printf("library / plain OpenGL, interleaved, median of 7 rounds (%s):\n",
              aa ? "anti-aliasing as LibInit chose it" : "anti-aliasing off");
  constexpr int kRounds = 7, kFrames = 3;
  for (const FrameCase& c : cases) {
    std::vector<double> real, cpu;
    int frame = 0;
    for (int r = 0; r < kRounds; ++r) {
      D3D9_MakeCurrent(KX.pd3dDevice);
      gDraw = [&] { c.lib(frame); };
      LibraryFrame();   // the first frame after the other side's: not timed
      int64_t t0 = NowNs(), c0 = ThreadCpuNs();
      for (int k = 0; k < kFrames; ++k, ++frame) LibraryFrame();
      const double libReal = double(NowNs() - t0), libCpu = double(ThreadCpuNs() - c0);
      gDraw = nullptr;
      p.MakeCurrent();
      c.gl(frame);
      t0 = NowNs();
      c0 = ThreadCpuNs();
      for (int k = 0; k < kFrames; ++k) c.gl(frame + k);
      const double glReal = double(NowNs() - t0), glCpu = double(ThreadCpuNs() - c0);
      real.push_back(libReal / glReal);
      cpu.push_back(libCpu / glCpu);
    }
    std::printf("  %s: %.2f real, %.2f CPU\n", c.what, Median(real), Median(cpu));
  }
  D3D9_MakeCurrent(KX.pd3dDevice);
}

// ---------------------------------------------------------------- child processes

// Runs `exe` as a start-up child in `mode`; gives its report: milliseconds
// to its first presented frame and its peak resident memory in KiB.
bool RunChild(const char* exe, const char* mode, double& ms, long& peakKiB) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string t0 = std::to_string(NowNs());
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(exe, exe, "--child", mode, t0.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[64] = {};
  ssize_t got = 0, r;
  while (got < ssize_t(sizeof buf) - 1 && (r = read(fds[0], buf + got, sizeof buf - 1 - size_t(got))) > 0) got += r;
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return got > 0 && std::sscanf(buf, "%lf %ld", &ms, &peakKiB) == 2;
}

int ChildMain(const std::string& mode, int64_t t0) {
  if (mode != "gl") return 2;
  Plain p;
  if (!p.Open()) return 1;
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  p.Present();
  startup_report::Print(t0);
  _exit(0);   // the figures are taken; tearing down is not part of them
}

void ChildCases(const char* self) {
  struct Child {
    const char* exe;
    const char* mode;
    const char* what;
  };
  const Child children[] = {{KX_LIB_CHILD, "lib", "library"},
                            {KX_LIB_CHILD, "lib-noaa", "library anti-alias off"},
                            {KX_PLAIN_CHILD, "gl", "plain GL"},
                            {self, "gl", "plain GL inside this binary"}};
  constexpr int kChildren = 4;
  std::vector<double> ms[kChildren], mib[kChildren];
  const int runs = 9;   // start-up swings by a few milliseconds from run to run
  for (int r = 0; r < runs; ++r)
    for (int c = 0; c < kChildren; ++c) {
      double t = 0;
      long kib = 0;
      if (RunChild(children[c].exe, children[c].mode, t, kib)) {
        ms[c].push_back(t);
        mib[c].push_back(double(kib) / 1024);
      } else {
        std::printf("child %s failed\n", children[c].what);
      }
    }
  for (auto& v : ms)
    if (v.empty()) return;
  double t[kChildren], m[kChildren];
  for (int c = 0; c < kChildren; ++c) {
    t[c] = Median(ms[c]);
    m[c] = Median(mib[c]);
  }
  std::printf("start-up to first frame (ms, median of %d):", runs);
  for (int c = 0; c < kChildren; ++c) std::printf("%s %s %.1f", c ? "," : "", children[c].what, t[c]);
  std::printf("\npeak memory (MiB, median of %d):", runs);
  for (int c = 0; c < kChildren; ++c) std::printf("%s %s %.1f", c ? "," : "", children[c].what, m[c]);
  std::printf("\nstart-up: %.2f (anti-alias off %.2f); against plain GL inside this binary %.2f (%.2f)\n",
              t[0] / t[2], t[1] / t[2], t[0] / t[3], t[1] / t[3]);
  std::printf("peak memory: %.2f (anti-alias off %.2f); against plain GL inside this binary %.2f (%.2f)\n",
              m[0] / m[2], m[1] / m[2], m[0] / m[3], m[1] / m[3]);
}

}  // namespace

void App_Draw() {
  if (gDraw) gDraw();
}

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return ChildMain(argv[2], std::atoll(argv[3]));
  QuietHeadlessEnv();
  benchmark::Initialize(&argc, argv);
  kxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nlibrary / plain OpenGL, from the table above (real time per frame):\n");
  // Cases timed in real time carry that in their names.
  auto ratio = [&](const char* what, const std::string& lib, const std::string& gl) {
    reporter.PrintRatio(what, lib + "/real_time", gl + "/real_time");
  };
  for (const char* aa : {"1", "0"}) {
    std::printf("%s\n", *aa == '1' ? "anti-aliasing as LibInit chose it:" : "anti-aliasing off:");
    const std::string a = std::string("/") + aa;
    ratio("  empty frame", "BM_Lib_EmptyFrame" + a, "BM_GL_EmptyFrame");
    ratio("  1000 x 64 px rotated sprites", "BM_Lib_Sprites" + a + "/1000/64", "BM_GL_Sprites/1000/64");
    ratio("  10000 x 8 px rotated sprites", "BM_Lib_Sprites" + a + "/10000/8", "BM_GL_Sprites/10000/8");
    ratio("  10000 filled 1x1 quads", "BM_Lib_Quads1x1" + a + "/10000", "BM_GL_Quads1x1/10000");
    ratio("  text 200 x 40", "BM_Lib_Text" + a + "/200", "BM_GL_Text/200");
  }
  std::printf("\n");
  InterleavedRatios(true);
  InterleavedRatios(false);
  std::printf("\n");
  ChildCases("/proc/self/exe");
  benchmark::Shutdown();
  return 0;
}
