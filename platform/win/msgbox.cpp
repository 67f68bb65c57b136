// The one sink for message boxes. A person answers only on a real desktop;
// headless runs, tests and machines without a display get the text on
// stderr and an immediate answer, so nothing ever waits.
#include "win/win.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
// Set from any thread. When set, it sees every box's text, caption and type.
std::atomic<MessageBoxHook> g_hook{nullptr};
// Counts every call, including those answered without a desktop.
std::atomic<int> g_count{0};

// There is a desktop only when the run is not headless, DISPLAY or WAYLAND_DISPLAY is non-empty,
// and SDL's video driver is not offscreen or dummy.
bool HasDesktopNow() {
  if (Headless().headless) return false;
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if (!(d && *d) && !(w && *w)) return false;
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0)) return false;
  return true;
}

bool HasDesktop() { return Desktop_Available(); }

// The low four bits choose the buttons. MB_YESNO answers IDYES, and every other type answers IDOK.
int DefaultAnswer(UINT type) {
  switch (type & 0xF) {
    case MB_YESNO: return IDYES;
    default: return IDOK;
  }
}
}  // namespace

bool Desktop_Available() { return HasDesktopNow(); }

void MessageBox_SetHook(MessageBoxHook hook) { g_hook = hook; }
int MessageBox_Count() { return g_count; }

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
  ++g_count;
  if (!text) text = "";
  if (!caption) caption = "";
  // The hook runs before the desktop check, so headless tests still see each box.
  if (MessageBoxHook h = g_hook.load()) h(text, caption, type);
  if (!HasDesktop()) {
    std::fprintf(stderr, "[%s] %s\n", caption, text);
    return DefaultAnswer(type);
  }
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if ((type & 0xF0) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
  else if ((type & 0xF0) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
  SDL_Window* parent = owner && IsWindow(owner) ? Window_SDL(owner) : nullptr;
  if ((type & 0xF) == MB_YESNO || (type & 0xF) == MB_OKCANCEL) {
    bool yesno = (type & 0xF) == MB_YESNO;
    SDL_MessageBoxButtonData buttons[2] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, yesno ? IDYES : IDOK, yesno ? "Yes" : "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, yesno ? IDNO : IDCANCEL, yesno ? "No" : "Cancel"}};
    SDL_MessageBoxData data{flags, parent, caption, text, 2, buttons, nullptr};
    // The id starts at the default answer, so a box that cannot be shown still returns it. The
    // text then goes to stderr.
    int id = DefaultAnswer(type);
    if (SDL_ShowMessageBox(&data, &id) != 0) std::fprintf(stderr, "[%s] %s\n", caption, text);
    return id;
  }
  if (SDL_ShowSimpleMessageBox(flags, caption, text, parent) != 0)
    std::fprintf(stderr, "[%s] %s\n", caption, text);
  // A simple box has only OK, so the answer is always IDOK.
  return IDOK;
}
