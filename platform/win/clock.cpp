// The clock: a performance counter in nanoseconds and millisecond ticks, both
// from the monotonic clock. Tests may swap in a fake clock that only moves
// when they say so.
#include "win/win.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<bool> g_fake{false};
std::atomic<int64_t> g_fakeMicros{1000000};

int64_t NowNanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

BOOL QueryPerformanceFrequency(LONGLONG* freq) {
  *freq = g_fake ? 1000000 : 1000000000;
  return TRUE;
}

BOOL QueryPerformanceCounter(LONGLONG* count) {
  *count = g_fake ? g_fakeMicros.load() : NowNanos();
  return TRUE;
}

DWORD timeGetTime() {
  if (g_fake) return DWORD(g_fakeMicros.load() / 1000);
  return DWORD(NowNanos() / 1000000);
}

void timeBeginPeriod(UINT) {}

void Sleep(DWORD ms) {
  if (g_fake) {
    g_fakeMicros += int64_t(ms) * 1000;
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Clock_SetFake(bool on) { g_fake = on; }

void Clock_Advance(double seconds) { g_fakeMicros += int64_t(seconds * 1e6 + 0.5); }
