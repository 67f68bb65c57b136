// The top-level window and the message queue on SDL2.
//
// SDL events are translated into the window messages the library's window
// procedure expects (WM_KEYDOWN with virtual-key codes, mouse messages in
// client coordinates packed as 16-bit values, WM_SIZE, WM_ACTIVATE, WM_PAINT,
// WM_CLOSE); messages posted by game code join the same queue. The library
// owns one window; Linux windows have no borders of ours, so the window
// rectangle is the client area at its screen position.
#include "win/win.h"

#include <SDL.h>

#include <deque>
#include <map>
#include <mutex>
#include <vector>

// The object behind an HWND. DestroyWindow owns and frees sdl. proc receives dispatched and sent
// messages, and fullscreen records the last mode set through Window_SetFullscreen.
struct KxWindow {
  SDL_Window* sdl = nullptr;
  WNDPROC proc = nullptr;
  bool fullscreen = false;
};

namespace {

// Guards g_queue, g_quitPosted and g_quitCode for Post, TakeMessage, PostQuitMessage,
// Message_ResetQueue and DestroyWindow.
std::recursive_mutex g_queueLock;
std::deque<MSG> g_queue;
bool g_quitPosted = false;
int g_quitCode = 0;
// IsWindow accepts this handle and no other. Window_Create replaces it, and DestroyWindow clears
// it.
KxWindow* g_window = nullptr;   // the library's one window
// Keeps SDL_CaptureMouse calls paired: SetCapture takes capture once, and ReleaseCapture frees it
// only if it was taken.
bool g_capture = false;

// Tool windows (the settings dialog, the log viewer) receive their own SDL
// events; everything else keeps going to the game's window as before.
struct Route {
  // Called with user and the event for every event carrying this window's id.
  WindowEventRoute route;
  void* user;
};
std::map<uint32_t, Route> g_routes;
// (hook, user) pairs that PumpSDL calls in order of registration. Window_AddPumpHook rejects a
// pair that is already present.
std::vector<std::pair<void (*)(void*), void*>> g_pumpHooks;

// Returns 0 for event types that carry no window, such as SDL_QUIT. RouteEvent never routes those.
uint32_t EventWindowId(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN: case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
  }
}

// True when the event belongs to a tool window and went to it.
bool RouteEvent(const SDL_Event& e) {
  // Looks up the window id among the routes and hands the event to the matching tool window's
  // callback.
  const uint32_t id = EventWindowId(e);
  if (id == 0) return false;
  auto it = g_routes.find(id);
  if (it == g_routes.end()) return false;
  it->second.route(it->second.user, e);
  return true;
}

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// Appends under the lock, so messages come out in the order they were posted.
void Post(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  std::lock_guard<std::recursive_mutex> lock(g_queueLock);
  g_queue.push_back(MSG{hwnd, msg, w, l});
}

LPARAM PackPoint(int x, int y) { return MAKELPARAM(x, y); }

// Routed events stop here. Without the library window only SDL_QUIT counts, and it posts a quit.
// With a window, SDL_QUIT becomes WM_CLOSE, so the window procedure decides what happens.
void TranslateEvent(const SDL_Event& e) {
  if (RouteEvent(e)) return;
  HWND hwnd = g_window;
  if (!hwnd) {
    if (e.type == SDL_QUIT) PostQuitMessage(0);
    return;
  }
  switch (e.type) {
    case SDL_QUIT:
      Post(hwnd, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: Post(hwnd, WM_CLOSE, 0, 0); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // The new size is packed with width low and height high: 800×600 gives lParam
          // 0x02580320.
          Post(hwnd, WM_SIZE, SIZE_RESTORED, PackPoint(e.window.data1, e.window.data2));
          break;
        case SDL_WINDOWEVENT_MINIMIZED: Post(hwnd, WM_SIZE, SIZE_MINIMIZED, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: Post(hwnd, WM_ACTIVATE, WA_ACTIVE, 0); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: Post(hwnd, WM_ACTIVATE, WA_INACTIVE, 0); break;
        case SDL_WINDOWEVENT_EXPOSED: Post(hwnd, WM_PAINT, 0, 0); break;
        default: break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      int vk = VirtualKeyFromSDL(e.key.keysym.scancode, e.key.keysym.sym);
      // Drops keys with no virtual-key code.
      if (vk == 0) break;
      // Bit 30 marks a repeat, bit 31 a key-up, and the low bits a repeat count of 1. A first
      // press gives 0x00000001, a held repeat 0x40000001 and a release 0x80000001.
      LPARAM l = (e.key.repeat ? 1 : 0) << 30 | (e.type == SDL_KEYUP ? (1u << 31) : 0) | 1;
      Post(hwnd, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, WPARAM(vk), l);
      break;
    }
    case SDL_MOUSEMOTION:
      // Client coordinates packed as 16 bits each, so a negative x of -5 becomes 0xFFFB.
      Post(hwnd, WM_MOUSEMOVE, 0, PackPoint(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      UINT msg = 0;
      // Other buttons, such as the extra side buttons, post nothing.
      switch (e.button.button) {
        case SDL_BUTTON_LEFT: msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case SDL_BUTTON_RIGHT: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        case SDL_BUTTON_MIDDLE: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        default: break;
      }
      if (msg) Post(hwnd, msg, 0, PackPoint(e.button.x, e.button.y));
      break;
    }
    case SDL_MOUSEWHEEL:
      // One wheel notch is ±120 in the high word of wParam: y = -1 gives 0xFF880000. lParam
      // carries no cursor position.
      Post(hwnd, WM_MOUSEWHEEL, WPARAM(uint32_t(int16_t(e.wheel.y * 120)) << 16), 0);
      break;
    default:
      break;
  }
}

// Drains every pending SDL event, then runs the pump hooks. Without video neither step runs.
void PumpSDL() {
  if (!VideoUp()) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) TranslateEvent(e);
  // A copy: a hook may remove itself (a tool window closing).
  auto hooks = g_pumpHooks;
  for (auto& [fn, user] : hooks) fn(user);
}

// Returns the oldest queued message, and removes it only when asked to. WM_QUIT is built from the
// flag with a null hwnd, and stays pending until a removing take.
bool TakeMessage(MSG* msg, bool remove) {
  std::lock_guard<std::recursive_mutex> lock(g_queueLock);
  if (!g_queue.empty()) {
    *msg = g_queue.front();
    if (remove) g_queue.pop_front();
    return true;
  }
  if (g_quitPosted) {
    // WM_QUIT comes only when nothing else is waiting, as on Windows.
    *msg = MSG{nullptr, WM_QUIT, WPARAM(g_quitCode), 0};
    if (remove) g_quitPosted = false;
    return true;
  }
  return false;
}

}  // namespace

void Window_GLAttributes() {
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

HWND Window_Create(const char* title, int x, int y, int clientWidth, int clientHeight, WNDPROC proc) {
  Headless();  // picks the offscreen driver before SDL starts when headless
  // Starts video only if it is not up yet. A failure is logged and returns null.
  if (!VideoUp() && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SDL_Log("SDL video: %s", SDL_GetError());
    return nullptr;
  }
  // GL attributes apply to windows created after they are set, so they must come before
  // SDL_CreateWindow.
  Window_GLAttributes();
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE;
  if (Headless().headless) flags |= SDL_WINDOW_HIDDEN;
  SDL_Window* w = SDL_CreateWindow(title ? title : "", x, y, clientWidth, clientHeight, flags);
  if (!w) {
    SDL_Log("SDL window: %s", SDL_GetError());
    return nullptr;
  }
  // Limits the window to no less than 100×100.
  SDL_SetWindowMinimumSize(w, 100, 100);
  auto* kw = new KxWindow;
  kw->sdl = w;
  kw->proc = proc;
  // The new window replaces any earlier g_window, and IsWindow rejects the earlier handle after
  // that.
  g_window = kw;
  return kw;
}

// Frees any non-null handle. Before the delete it removes every queued message addressed to the
// handle, so none of them is later dispatched to freed memory.
void DestroyWindow(HWND hwnd) {
  if (!hwnd) return;
  if (hwnd->sdl) SDL_DestroyWindow(hwnd->sdl);
  if (g_window == hwnd) g_window = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(g_queueLock);
    for (auto it = g_queue.begin(); it != g_queue.end();)
      it = it->hwnd == hwnd ? g_queue.erase(it) : it + 1;
  }
  delete hwnd;
}

// A pointer comparison with the one live window, so a handle that has been destroyed or replaced
// fails.
bool IsWindow(HWND hwnd) { return hwnd && hwnd == g_window; }

SDL_Window* Window_SDL(HWND hwnd) { return IsWindow(hwnd) ? hwnd->sdl : nullptr; }

void Window_SetTitle(HWND hwnd, const char* title) {
  if (IsWindow(hwnd)) SDL_SetWindowTitle(hwnd->sdl, title);
}

void Window_SetFullscreen(HWND hwnd, bool fullscreen) {
  // Does nothing when the mode is unchanged. Fullscreen uses the desktop's own resolution.
  if (!IsWindow(hwnd) || hwnd->fullscreen == fullscreen) return;
  hwnd->fullscreen = fullscreen;
  SDL_SetWindowFullscreen(hwnd->sdl, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

bool Window_IsFullscreen(HWND hwnd) { return IsWindow(hwnd) && hwnd->fullscreen; }

BOOL GetClientRect(HWND hwnd, RECT* rc) {
  if (!IsWindow(hwnd) || !rc) return FALSE;
  int w = 0, h = 0;
  SDL_GetWindowSize(hwnd->sdl, &w, &h);
  *rc = RECT{0, 0, w, h};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rc) {
  if (!IsWindow(hwnd) || !rc) return FALSE;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(hwnd->sdl, &x, &y);
  SDL_GetWindowSize(hwnd->sdl, &w, &h);
  *rc = RECT{x, y, x + w, y + h};
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  if (!IsWindow(hwnd)) return FALSE;
  // In fullscreen it ignores the move but still reports success.
  if (hwnd->fullscreen) return TRUE;
  SDL_SetWindowPosition(hwnd->sdl, x, y);
  int w = 0, h = 0;
  SDL_GetWindowSize(hwnd->sdl, &w, &h);
  // Resizes only when the size differs. With repaint set, it queues WM_PAINT either way.
  if (w != width || h != height) {
    SDL_SetWindowSize(hwnd->sdl, width, height);
    // Some drivers (offscreen among them) resize without telling us.
    int nw = 0, nh = 0;
    SDL_GetWindowSize(hwnd->sdl, &nw, &nh);
    (void)nw;
    (void)nh;
  }
  if (repaint) Post(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  int x = 0, y = 0;
  // Reports (0, 0) when video is not up, and still returns TRUE.
  if (VideoUp()) SDL_GetGlobalMouseState(&x, &y);
  *pt = POINT{x, y};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  if (!IsWindow(hwnd) || !pt) return FALSE;
  int x = 0, y = 0;
  SDL_GetWindowPosition(hwnd->sdl, &x, &y);
  // Subtracts the window's screen position, which is also its client origin here.
  pt->x -= x;
  pt->y -= y;
  return TRUE;
}

void SetCapture(HWND hwnd) {
  if (IsWindow(hwnd) && !g_capture) {
    SDL_CaptureMouse(SDL_TRUE);
    g_capture = true;
  }
}

void ReleaseCapture() {
  if (g_capture) {
    SDL_CaptureMouse(SDL_FALSE);
    g_capture = false;
  }
}

int ShowCursor(BOOL show) {
  if (VideoUp()) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
  // Returns 0 when showing and -1 when hiding. This is not a running display count.
  return show ? 0 : -1;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only WM_CLOSE has an effect here: it destroys the window. Every message returns 0.
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

BOOL PeekMessageA(MSG* msg, HWND, UINT, UINT, UINT removeFlags) {
  // Ignores the window and range filters, and pumps SDL before looking at the queue.
  PumpSDL();
  return TakeMessage(msg, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Loops until a message arrives. Each pass pumps SDL, then waits up to 10 ms for an SDL event, or
// sleeps 1 ms when video is down. It returns FALSE only for WM_QUIT.
BOOL GetMessageA(MSG* msg, HWND, UINT, UINT) {
  for (;;) {
    PumpSDL();
    if (TakeMessage(msg, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (VideoUp()) SDL_WaitEventTimeout(nullptr, 10);
    else Sleep(1);
  }
}

BOOL TranslateMessage(const MSG*) { return TRUE; }

LRESULT DispatchMessageA(const MSG* msg) {
  // WM_QUIT has a null hwnd, so it is never dispatched, and neither is anything for a window that
  // is no longer live.
  if (!msg || !IsWindow(msg->hwnd) || !msg->hwnd->proc) return 0;
  return msg->hwnd->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(hwnd)) return FALSE;
  Post(hwnd, msg, wParam, lParam);
  return TRUE;
}

// Calls the procedure at once instead of queueing the message.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(hwnd) || !hwnd->proc) return 0;
  return hwnd->proc(hwnd, msg, wParam, lParam);
}

// Sets a flag instead of queueing a message, so several calls leave one pending quit carrying the
// last exit code.
void PostQuitMessage(int exitCode) {
  std::lock_guard<std::recursive_mutex> lock(g_queueLock);
  g_quitPosted = true;
  g_quitCode = exitCode;
}

void Message_ResetQueue() {
  std::lock_guard<std::recursive_mutex> lock(g_queueLock);
  g_queue.clear();
  g_quitPosted = false;
}

void Window_RouteEvents(uint32_t sdlWindowId, WindowEventRoute route, void* user) {
  // Ignores id 0. A new route for the same id replaces the old one.
  if (!sdlWindowId) return;
  if (route) g_routes[sdlWindowId] = Route{route, user};
  else g_routes.erase(sdlWindowId);
}

void Window_UnrouteEvents(uint32_t sdlWindowId) { g_routes.erase(sdlWindowId); }

void Window_PumpEvents() { PumpSDL(); }

void Window_AddPumpHook(void (*hook)(void* user), void* user) {
  // The same (hook, user) pair is registered at most once.
  for (auto& h : g_pumpHooks)
    if (h.first == hook && h.second == user) return;
  g_pumpHooks.emplace_back(hook, user);
}

void Window_RemovePumpHook(void (*hook)(void* user), void* user) {
  for (auto it = g_pumpHooks.begin(); it != g_pumpHooks.end();)
    it = it->first == hook && it->second == user ? g_pumpHooks.erase(it) : it + 1;
}

int VirtualKeyFromSDL(int scancode, int key) {
  // Letters come from the keycode and map to uppercase ASCII: SDLK_c gives 'C' (0x43). Digits map
  // to '0'–'9'.
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (key - SDLK_F1);
  // Keypad 1–9 come from the scancode: KP_5 gives VK_NUMPAD0 + 5 (0x65). Keypad 0 comes from its
  // keycode in the switch below.
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9) return VK_NUMPAD0 + 1 + (scancode - SDL_SCANCODE_KP_1);
  switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_TAB: return VK_TAB;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_PRINTSCREEN: return VK_SNAPSHOT;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    // Games read the generic modifier codes; both sides map to them.
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_LGUI: return VK_LWIN;
    case SDLK_RGUI: return VK_RWIN;
    case SDLK_APPLICATION: return VK_APPS;
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_SEMICOLON: return VK_OEM_1;
    case SDLK_EQUALS: return VK_OEM_PLUS;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    case SDLK_SLASH: return VK_OEM_2;
    case SDLK_BACKQUOTE: return VK_OEM_3;
    case SDLK_LEFTBRACKET: return VK_OEM_4;
    case SDLK_BACKSLASH: return VK_OEM_5;
    case SDLK_RIGHTBRACKET: return VK_OEM_6;
    case SDLK_QUOTE: return VK_OEM_7;
    default: return 0;
  }
}
