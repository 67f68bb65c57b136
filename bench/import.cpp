// The text model readers against the floor of their work: a large generated
// Metasequoia file and a large DXF drawing, each parsed into a model record,
// beside walking the same bytes line by line without parsing anything. The
// ratio is what tokenizing, number conversion and building the record cost
// over touching every byte once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "import/import.h"

using namespace KX_Lib;

namespace {

// A grid of quads: 300 x 300 vertices, 299 x 299 faces with uvs (about 10 MB).
const std::string& LargeMqo() {
  // The lambda runs once, on the first call; later calls return the same string.
  static const std::string text = [] {
    // n = 300 gives 90000 vertex lines and 299 * 299 = 89401 face lines.
    const int n = 300;
    // Every line ends in CRLF.
    std::string s = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\nMaterial 1 {\r\n";
    s += "\t\"mat1\" shader(3) col(1.000 0.800 0.600 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\r\n}\r\n";
    s += "Object \"grid\" {\r\n\tdepth 0\r\n\tvisible 15\r\n\tvertex " + std::to_string(n * n) + " {\r\n";
    char line[256];
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // z is (x * y mod 17) / 16. For example x = 3, y = 6 gives 18 mod 17 = 1, so z = 0.0625.
        std::snprintf(line, sizeof line, "\t\t%.4f %.4f %.4f\r\n", x * 1.5, y * 1.25, (x * y % 17) * 0.0625);
        s += line;
      }
    s += "\t}\r\n\tface " + std::to_string((n - 1) * (n - 1)) + " {\r\n";
    for (int y = 0; y + 1 < n; ++y)
      for (int x = 0; x + 1 < n; ++x) {
        // a is the quad's first corner. For x = 0, y = 0 the face is V(0 1 301 300).
        const int a = y * n + x;
        // The uv steps are 1/300, not 1/299, so u + d reaches at most 299/300.
        const double u = double(x) / n, v = double(y) / n, d = 1.0 / n;
        std::snprintf(line, sizeof line, "\t\t4 V(%d %d %d %d) M(0) UV(%.5f %.5f %.5f %.5f %.5f %.5f %.5f %.5f)\r\n", a,
                      a + 1, a + n + 1, a + n, u, v, u + d, v, u + d, v + d, u, v + d);
        s += line;
      }
    s += "\t}\r\n}\r\nEof\r\n";
    return s;
  }();
  return text;
}

// 40 000 3DFACE entities as AutoCAD writes them (about 9 MB).
const std::string& LargeDxf() {
  // Each entity is written as pairs of group-code and value lines, like the rest of the text.
  static const std::string text = [] {
    std::string s = "  0\nSECTION\n  2\nENTITIES\n";
    char line[128];
    for (int f = 0; f < 40000; ++f) {
      // Entity handles are hexadecimal, starting at 0x100 and rising by one per face.
      std::snprintf(line, sizeof line, "  0\n3DFACE\n  5\n%X\n330\n1F\n100\nAcDbEntity\n  8\n0\n100\nAcDbFace\n", f + 0x100);
      s += line;
      for (int k = 0; k < 4; ++k)
        for (int axis = 0; axis < 3; ++axis) {
          // Group code 10 * (axis + 1) + k gives 10..13, 20..23 and 30..33. Axis 1 of corner 2,
          // for example, is code 22.
          std::snprintf(line, sizeof line, " %d\n%.6f\n", 10 * (axis + 1) + k, f * 0.001 + k * 1.5 + axis * 0.25);
          s += line;
        }
    }
    s += "  0\nENDSEC\n  0\nEOF\n";
    return s;
  }();
  return text;
}

// A fresh model is made per iteration, so each parse starts empty and freeing it is timed too.
// DoNotOptimize keeps the result and the positions buffer from being discarded.
void Parse(benchmark::State& state, const std::string& text, ImportParser parse) {
  for (auto _ : state) {
    MODEL3_DATA m;
    bool ok = parse(m, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(m.positions.data());
  }
  // Bytes per iteration are the whole text, so the reader's MB/s and the line walk's are
  // comparable.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Walks the same bytes with the importer's line reader, only counting lines and characters.
void Lines(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    kx_import::LineReader lr(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    std::string_view line;
    size_t lines = 0, chars = 0;
    while (lr.Next(line)) {
      ++lines;
      chars += line.size();
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The parser is passed as an ImportParser function pointer, so one timing loop serves both
// formats.
void BM_MqoParse(benchmark::State& s) { Parse(s, LargeMqo(), &MQO_Parse); }
void BM_MqoLines(benchmark::State& s) { Lines(s, LargeMqo()); }
void BM_DxfParse(benchmark::State& s) { Parse(s, LargeDxf(), &DXF_Parse); }
void BM_DxfLines(benchmark::State& s) { Lines(s, LargeDxf()); }

BENCHMARK(BM_MqoParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MqoLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxfParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxfLines)->Unit(benchmark::kMillisecond);

// Records each benchmark's adjusted CPU time by name for main's summary, then prints as the
// console reporter does. Errored or zero-iteration runs are left out.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Prints nothing when either benchmark is missing, for example after a name filter, or when a
  // time is not positive. This avoids dividing by zero.
  auto report = [&](const char* what, const char* parse, const char* lines, size_t bytes) {
    auto p = reporter.times.find(parse), l = reporter.times.find(lines);
    if (p == reporter.times.end() || l == reporter.times.end() || l->second <= 0 || p->second <= 0) return;
    // Times are per iteration in milliseconds.
    const double mb = double(bytes) / 1e6;
    // MB/s is MB over seconds: 10 MB in 50 ms gives 10 / 0.05 = 200 MB/s. The last figure is parse
    // time over walk time.
    std::printf("%s (%.1f MB): reader %.1f MB/s, line walk %.1f MB/s, reader / line walk time %.2f\n", what, mb,
                mb / (p->second / 1e3), mb / (l->second / 1e3), p->second / l->second);
  };
  report("MQO", "BM_MqoParse", "BM_MqoLines", LargeMqo().size());
  // The sizes come from the cached strings, so this call generates nothing new.
  report("DXF", "BM_DxfParse", "BM_DxfLines", LargeDxf().size());
  benchmark::Shutdown();
  return 0;
}
