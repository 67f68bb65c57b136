// The Windows platform as the library sees it: handles, window messages,
// virtual-key codes, the clock, message boxes and the process environment.
// Built on SDL2 and POSIX; names and values are the documented Win32 ones so
// the library's code reads as it would on Windows.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;
union SDL_Event;

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HRESULT = int32_t;
using LONGLONG = int64_t;

struct KxWindow;                    // one top-level window (platform/win/window.cpp)
using HWND = KxWindow*;
using HINSTANCE = void*;
using HMENU = void*;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct RECT { LONG left, top, right, bottom; };
struct POINT { LONG x, y; };
struct MSG { HWND hwnd; UINT message; WPARAM wParam; LPARAM lParam; };

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

constexpr inline WORD LOWORD(uintptr_t v) { return WORD(v & 0xffff); }
constexpr inline WORD HIWORD(uintptr_t v) { return WORD((v >> 16) & 0xffff); }
constexpr inline LPARAM MAKELPARAM(int lo, int hi) { return LPARAM(uint32_t((uint32_t(lo) & 0xffff) | ((uint32_t(hi) & 0xffff) << 16))); }

// Window messages the library handles or sends.
enum : UINT {
  WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003, WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006, WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012,
  WM_SETCURSOR = 0x0020, WM_GETMINMAXINFO = 0x0024, WM_NCHITTEST = 0x0084,
  WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
  WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112,
  WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
  WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208,
  WM_MOUSEWHEEL = 0x020A, WM_ENTERMENULOOP = 0x0211, WM_EXITMENULOOP = 0x0212,
  WM_POWERBROADCAST = 0x0218, WM_USER = 0x0400,
};
enum : WPARAM { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : WPARAM { WA_INACTIVE = 0, WA_ACTIVE = 1 };
enum : WPARAM { SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MAXIMIZE = 0xF030, SC_KEYMENU = 0xF100, SC_MONITORPOWER = 0xF170 };
enum : LRESULT { HTCLIENT = 1 };

// Virtual-key codes.
enum : int {
  VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_BACK = 0x08, VK_TAB = 0x09,
  VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13,
  VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
  VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
  VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
  VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
  VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
  VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74, VK_F6 = 0x75,
  VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B,
  VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1,
  VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5,
  VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE,
  VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
};

// Message box styles and answers.
enum : UINT { MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
              MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40 };
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CYFULLSCREEN = 17 };

// ---- windows and messages (window.cpp) ----
// Creates the one SDL window with the given client size, centred at (x, y).
// Returns nullptr when the video system cannot make a window.
HWND Window_Create(const char* title, int x, int y, int clientWidth, int clientHeight, WNDPROC proc);
void DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
SDL_Window* Window_SDL(HWND hwnd);
// The OpenGL framebuffer every window (and the device's context) asks for:
// 8 bits of red, green and blue, no alpha, 24 bits of depth and 8 of stencil,
// so that the window's own framebuffer can serve as the device's back buffer.
void Window_GLAttributes();
void Window_SetTitle(HWND hwnd, const char* title);
// Windowed: a normal resizable window; fullscreen: a borderless desktop-sized one.
void Window_SetFullscreen(HWND hwnd, bool fullscreen);
bool Window_IsFullscreen(HWND hwnd);
BOOL GetClientRect(HWND hwnd, RECT* rc);          // (0, 0, width, height)
BOOL GetWindowRect(HWND hwnd, RECT* rc);          // screen position and size (no borders on Linux)
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL GetCursorPos(POINT* pt);                     // screen coordinates
BOOL ScreenToClient(HWND hwnd, POINT* pt);
void SetCapture(HWND hwnd);
void ReleaseCapture();
int ShowCursor(BOOL show);

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Translates pending SDL events into window messages and takes one from the queue.
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);  // blocks; FALSE on WM_QUIT
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageA(const MSG* msg);
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };
// Test support: drop every queued message and forget a posted quit.
void Message_ResetQueue();

// Tool windows: the SDL events of a window registered here go to its route
// instead of the game's message queue, so that closing a tool window or
// pressing Escape in it never reaches the game. A null route removes it.
using WindowEventRoute = void (*)(void* user, const SDL_Event& event);
void Window_RouteEvents(uint32_t sdlWindowId, WindowEventRoute route, void* user);
void Window_UnrouteEvents(uint32_t sdlWindowId);
// Reads pending SDL events (routing them) without taking a message; modal
// tool windows run their own loop on it.
void Window_PumpEvents();
// Called after every pump of the message loop (tool windows redraw there).
void Window_AddPumpHook(void (*hook)(void* user), void* user);
void Window_RemovePumpHook(void (*hook)(void* user), void* user);

// Maps an SDL key to its Windows virtual-key code (0 when it has none).
int VirtualKeyFromSDL(int sdlScancode, int sdlKeycode);

// ---- message boxes (msgbox.cpp) ----
// One sink for every box. On a desktop it is a real modal box; headless, in
// tests or without a display the text goes to stderr (and the hook below)
// and the box answers at once.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// Whether a person can see windows: not headless, a display, and a video
// driver that shows them (not offscreen or dummy). Boxes and tool windows
// answer at once without one.
bool Desktop_Available();
using MessageBoxHook = void (*)(const char* text, const char* caption, UINT type);
void MessageBox_SetHook(MessageBoxHook hook);      // tests: see every box shown
int MessageBox_Count();                            // boxes shown in this process

// ---- clock (clock.cpp) ----
BOOL QueryPerformanceFrequency(LONGLONG* freq);
BOOL QueryPerformanceCounter(LONGLONG* count);
DWORD timeGetTime();
void timeBeginPeriod(UINT);
void Sleep(DWORD ms);
// Test support: a fake clock that replaces the counter and the millisecond
// ticks until cleared. Counts are in microseconds (frequency 1000000).
void Clock_SetFake(bool on);
void Clock_Advance(double seconds);

// ---- process and system (system.cpp) ----
// Full path of the executable (UTF-8, '/' separators).
std::string GetModuleFileNameA();
int GetSystemMetrics(int index);
int Processor_Count();
std::string Processor_Vendor();
int GetCurrentThreadId_();

// ---- headless runs (system.cpp) ----
// Read once from the environment: KX_HEADLESS, KX_FRAMES, KX_SCREENSHOT,
// KX_FIXED_STEP, KX_SEED, KX_SCREEN.
struct HeadlessSettings {
  bool headless = false;
  long frames = 0;              // 0: run until the window closes
  std::string screenshot;       // PNG path of the last rendered frame, or empty
  bool fixedStep = false;       // one update per rendered frame
  bool hasSeed = false;
  unsigned seed = 0;
  int screenWidth = 0, screenHeight = 0;   // 0: the real desktop
};
const HeadlessSettings& Headless();
// Reread the environment (tests change it).
void Headless_Reload();
