// Process and system facts: the executable's path, the desktop size, the
// processor, and the headless settings read from the environment.
#include "win/win.h"

#include <SDL.h>
#include <unistd.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

HeadlessSettings g_headless;
std::once_flag g_headlessOnce;

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

void ReadHeadless() {
  HeadlessSettings h;
  h.headless = EnvFlag("KX_HEADLESS");
  if (const char* f = std::getenv("KX_FRAMES")) h.frames = std::strtol(f, nullptr, 10);
  if (h.frames < 0) h.frames = 0;
  if (const char* s = std::getenv("KX_SCREENSHOT")) h.screenshot = s;
  h.fixedStep = EnvFlag("KX_FIXED_STEP");
  if (const char* s = std::getenv("KX_SEED"); s && *s) {
    h.hasSeed = true;
    h.seed = unsigned(std::strtoul(s, nullptr, 10));
  }
  if (const char* s = std::getenv("KX_SCREEN"); s && *s) {
    int w = 0, hh = 0;
    if (std::sscanf(s, "%dx%d", &w, &hh) == 2 && w > 0 && hh > 0) {
      h.screenWidth = w;
      h.screenHeight = hh;
    }
  }
  if (h.headless && h.screenWidth == 0) {
    h.screenWidth = 1920;
    h.screenHeight = 1080;
  }
  if (h.headless) {
    // Offscreen video (EGL on Mesa) and no real audio device. A caller that
    // chose a driver itself keeps it.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
  g_headless = h;
}

}  // namespace

const HeadlessSettings& Headless() {
  std::call_once(g_headlessOnce, ReadHeadless);
  return g_headless;
}

void Headless_Reload() {
  std::call_once(g_headlessOnce, [] {});
  ReadHeadless();
}

std::string GetModuleFileNameA() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return buf;
}

int GetSystemMetrics(int index) {
  const HeadlessSettings& h = Headless();
  int w = h.screenWidth, ht = h.screenHeight;
  if (w == 0) {
    // The real desktop: SDL knows it once video is up.
    bool started = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (!started && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      w = 1920;
      ht = 1080;
    } else {
      SDL_DisplayMode mode;
      if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0) {
        w = mode.w;
        ht = mode.h;
      } else {
        w = 1920;
        ht = 1080;
      }
    }
  }
  switch (index) {
    case SM_CXSCREEN: return w;
    case SM_CYSCREEN: return ht;
    case SM_CYFULLSCREEN: return ht;
    default: return 0;
  }
}

int Processor_Count() {
  // One more than the highest processor this process may run on.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int highest = -1;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) highest = i;
  return highest >= 0 ? highest + 1 : 1;
}

std::string Processor_Vendor() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("vendor_id", 0) == 0) {
      auto p = line.find(':');
      if (p != std::string::npos) {
        std::string v = line.substr(p + 1);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        return v;
      }
    }
  }
  return "unknown";
}

int GetCurrentThreadId_() { return int(syscall(SYS_gettid)); }
