// Every benchmark prints the library's figure beside a baseline timed in the
// same run. This reporter keeps each run's time per iteration (real and CPU)
// so that main can print the ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kxbench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        times[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "what: R real, C CPU" for the time of `a` over the time of `b`;
  // nothing when either did not run. Real time includes the rasterizer's own
  // threads; CPU time is this thread's work.
  void PrintRatio(const char* what, const std::string& a, const std::string& b) const {
    auto x = times.find(a), y = times.find(b);
    if (x == times.end() || y == times.end() || y->second.first <= 0 || y->second.second <= 0) return;
    std::printf("%s: %.2f real, %.2f CPU\n", what, x->second.first / y->second.first,
                x->second.second / y->second.second);
  }

  std::map<std::string, std::pair<double, double>> times;   // real, CPU
};

}  // namespace kxbench
