// AVI recording: 300 frames of 1280x720 through the frame loop with each
// compressor, beside the same 300 frames drawn without recording, in the
// same run. "fps" is frames per second of the whole loop; "vs_draw" the
// share of the drawing-only rate that survives recording.
//
// BM_Record_PastOneGigabyte records uncompressed frames until the file is
// past 1 GB (OpenDML) and has FFmpeg count them back; it runs only with
// KX_BENCH_LONG=1, since it writes 1.2 GB to the temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "kx.h"

#if KX_WITH_FFMPEG
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

// Every benchmark passes this same number of frames through the loop, so their "fps" counters
// compare directly.
constexpr int kFrames = 300;
// Set by the reporter when the drawing-only run is reported; while it is still 0, no "vs_draw"
// counter is added.
double g_drawFps = 0;
// Advanced once per update and the only input App_Draw reads, so no two recorded frames are alike.
int g_tick = 0;

// Starts the library once for the whole process, headless and with a fixed step; ok stays false
// when LibInit fails, and every benchmark then skips.
struct Setup {
  bool ok = false;
  std::string folder;
  Setup() {
    setenv("KX_HEADLESS", "1", 1);
    setenv("KX_LOG_QUIET", "1", 1);
    setenv("KX_FIXED_STEP", "1", 1);
    Headless_Reload();
    KX.LogWindow_Create();
    if (!KX.LibInit(nullptr)) return;
    KX.Fade_Set(1.0f);
    KX.LibMainLoop_Begin();
    char tmpl[] = "/tmp/kxbench-avi-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place; pointing ExeFolder at the new folder is why
    // the recordings are looked for there.
    folder = mkdtemp(tmpl);
    KX.ExeFolder = folder;
    ok = true;
  }
  // Removes the folder and any recording left in it at exit; the error_code form keeps a failed
  // removal from throwing.
  ~Setup() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
};

// A function-local static, so the library starts when the first benchmark asks for it and not
// before.
Setup& S() {
  static Setup s;
  return s;
}

}  // namespace

// A frame that changes every update: bars sliding over a gradient, so the
// compressors have real work.
void App_Update() { ++g_tick; }
void App_Draw() {
  for (int i = 0; i < 16; ++i) {
    // Bar i moves 3(i+1) pixels per tick from i*80 and wraps at the frame width: for i = 0 at tick
    // 500, 1500 % 1280 = 220.
    const int x = (g_tick * (i + 1) * 3 + i * 80) % 1280;
    const int c = (i * 16 + g_tick) & 255;
    KX.Draw_Quad(x, 0, c, 255 - c, i * 16, 255, 0, 0, x + 60, 0, c, 0, 255, 255, 0, 0, x + 60, 720, 0, c, 128, 255, 0,
                 0, x, 720, 255, 255 - c, c, 255, 0, 0);
  }
}

namespace {

void Finish() {
  kxbench::FinishFrame(KX.pd3dDevice);
}

void BM_DrawOnly(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("library did not start");
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      KX.LibMainLoop_Pass();
      Finish();
    }
  }
  // kIsIterationInvariantRate multiplies by the iterations and divides by the elapsed time, which
  // with UseRealTime is wall time: frames per second.
  state.counters["fps"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Record(benchmark::State& state, const char* codec) {
  if (!S().ok) return state.SkipWithError("library did not start");
  if (!KX.AVI_CodecSet(codec)) return state.SkipWithError("compressor not in this build");
  long bytes = 0;
  for (auto _ : state) {
    if (!KX.AVI_RecordStart((std::string("bench_") + codec).c_str(), 30)) return state.SkipWithError("no recording");
    for (int i = 0; i < kFrames; ++i) KX.LibMainLoop_Pass();
    KX.AVI_RecordEnd();
    // Read after AVI_RecordEnd, once the file is closed; with one iteration this is that
    // recording's size.
    bytes = long(std::filesystem::file_size(S().folder + "/bench_" + codec + ".avi"));
  }
  state.counters["fps"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = double(bytes) / 1e6;
}

void BM_Record_PastOneGigabyte(benchmark::State& state) {
  if (!S().ok) return state.SkipWithError("library did not start");
  const char* on = std::getenv("KX_BENCH_LONG");
  if (!on || std::string(on) != "1") return state.SkipWithError("set KX_BENCH_LONG=1 (writes 1.2 GB)");
  KX.AVI_CodecSet("dib");
  // 1280 × 720 × 3 = 2 764 800 bytes per frame; 440 of them make about 1.216e9 bytes.
  const int frames = 440;   // 2 764 800 bytes each: 1.22 GB
  const std::string path = S().folder + "/long.avi";
  for (auto _ : state) {
    if (!KX.AVI_RecordStart("long", 60)) return state.SkipWithError("no recording");
    for (int i = 0; i < frames; ++i) KX.LibMainLoop_Pass();
    KX.AVI_RecordEnd();
  }
  state.counters["GB"] = double(std::filesystem::file_size(path)) / 1e9;
  long counted = -1;
#if KX_WITH_FFMPEG
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) == 0 && avformat_find_stream_info(fmt, nullptr) >= 0) {
    AVPacket* pkt = av_packet_alloc();
    counted = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
      // Only packets exactly one uncompressed frame long are counted, so other packets cannot make
      // up the total.
      counted += pkt->size == 2764800;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
  }
  avformat_close_input(&fmt);
#endif
  state.counters["frames_read_back"] = double(counted);
  // Without FFmpeg, counted stays -1, so this run always reports an error in that build.
  if (counted != frames) state.SkipWithError("FFmpeg did not read every frame back");
  // Removed as soon as it is checked, so the 1.2 GB is not kept until exit.
  std::filesystem::remove(path);
}

// The ratio printed beside each compressor.
class Ratio : public benchmark::ConsoleReporter {
 public:
  // The first pass picks up the drawing-only rate; runs is const, so the ratio goes into a copy,
  // e.g. 450 fps recorded against 600 drawn gives 0.75.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto fps = r.counters.find("fps");
      if (fps == r.counters.end()) continue;
      if (r.benchmark_name().find("DrawOnly") != std::string::npos) g_drawFps = fps->second;
    }
    std::vector<Run> copy = runs;
    for (Run& r : copy) {
      auto fps = r.counters.find("fps");
      if (fps != r.counters.end() && g_drawFps > 0 && r.benchmark_name().find("Record") != std::string::npos)
        r.counters["vs_draw"] = fps->second / g_drawFps;
    }
    ConsoleReporter::ReportRuns(copy);
  }
};

}  // namespace

// Registered first so it runs and is reported before the recordings that divide by its rate; each
// benchmark runs exactly once.
BENCHMARK(BM_DrawOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Record, dib, "dib")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Record, mjpg, "mjpg")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Record, ffv1, "ffv1")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Record, h264, "h264")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Record_PastOneGigabyte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Passing the reporter replaces the default console output with the one that adds "vs_draw".
  Ratio reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
