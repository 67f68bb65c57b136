// What a start-up child tells its parent: milliseconds from the parent's
// clock reading (passed on the command line) to the first presented frame,
// and the child's own peak resident memory.
//
// The peak is read from the child's own /proc/self/status (VmHWM), not from
// wait4's ru_maxrss: a forked child inherits the parent's resident pages,
// and the kernel carries that peak across exec into ru_maxrss, so a large
// parent would set the figure of a small child.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace startup_report {

inline long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

inline long PeakKiB() {
  long kib = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(f);
  }
  return kib;
}

// One line on stdout: "<ms> <peak KiB>".
inline void Print(long long t0) {
  std::printf("%.3f %ld\n", double(NowNs() - t0) / 1e6, PeakKiB());
  std::fflush(stdout);
}

}  // namespace startup_report
