// The log viewer: every line kept and the newest selected while other
// threads log, Escape closing only the viewer, nothing opened without a
// desktop, and tool-window events kept away from the game. Under Xvfb (when
// installed) the viewer opens as a real window beside a real game window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "diag/log_window.h"
#include "kx.h"
#include "support/temp_dir.h"
#include "win/tool_window.h"

namespace {
std::vector<std::pair<UINT, WPARAM>> g_gameSaw;
}

void App_MsgProc(HWND, UINT msg, WPARAM wParam, LPARAM) { g_gameSaw.push_back({msg, wParam}); }

namespace {
size_t DarkPixels(const std::vector<uint32_t>& bgra) {
  size_t n = 0;
  for (uint32_t p : bgra)
    if ((p & 0xff) < 100 && ((p >> 8) & 0xff) < 100) n++;
  return n;
}

bool GameSawKeyUp(int vk) {
  for (auto& [msg, w] : g_gameSaw)
    if (msg == WM_KEYUP && w == WPARAM(vk)) return true;
  return false;
}
}  // namespace

TEST(LogViewer, KeepsEveryLineAndSelectsTheNewestWhileThreadsLog) {
  TempDir dir;
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  KX.ExeFolder = dir.path();
  KX.LogPrint("KX.LibInit() 初期化 終了");
  ASSERT_TRUE(LogViewer_OpenOffscreen(292, 240));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 250; i++) KX.LogPrint("thread %d line %d", t, i);
    });
  // The viewer draws while the lines arrive; LogPrint never waits for it.
  for (int f = 0; f < 20; f++) LogViewer_Frame();
  for (auto& th : threads) th.join();
  KX.LogPrint("最後の行 last line");
  LogViewer_Frame();
  const size_t total = KX.LogLines().size();
  EXPECT_EQ(LogViewer_LineCount(), total);
  EXPECT_EQ(LogViewer_Selection(), int(total) - 1);
  EXPECT_EQ(KX.LogSelection(), int(total) - 1);
  LogViewer_Frame();
  ToolWindow* w = LogViewer_Window();
  ASSERT_NE(w, nullptr);
  const std::string png = std::string(KX_BINARY_DIR) + "/log_viewer.png";
  EXPECT_TRUE(w->SavePNG(png.c_str()));
  std::vector<uint32_t> px;
  int width = 0, height = 0;
  ASSERT_TRUE(w->ReadPixels(px, width, height));
  EXPECT_EQ(width, 292);
  // The newest line is in view: the selection's highlight sits at the bottom
  // rows, where text is drawn.
  std::vector<uint32_t> bottom(px.end() - 292 * 40, px.end());
  EXPECT_GT(DarkPixels(bottom), 20u);
  LogViewer_Close();
}

TEST(LogViewer, EscapeClosesOnlyTheViewerAndTheLogGoesOn) {
  TempDir dir;
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  KX.ExeFolder = dir.path();
  ASSERT_TRUE(KX.Window_Create());
  ASSERT_TRUE(LogViewer_OpenOffscreen(292, 200));
  ToolWindow* w = LogViewer_Window();
  ASSERT_NE(w, nullptr);
  w->InjectKey(SDL_SCANCODE_ESCAPE, true);
  w->InjectKey(SDL_SCANCODE_ESCAPE, false);
  LogViewer_Frame();
  EXPECT_EQ(LogViewer_Window(), nullptr);
  EXPECT_FALSE(KX.LogViewerOpen());
  EXPECT_NE(KX.MainWindow, nullptr);
  KX.LogPrint("after the viewer");
  EXPECT_EQ(KX.LogLines().back(), "after the viewer");
  EXPECT_NE(TempDir::Read(dir / "_Log.txt").find("after the viewer\n"), std::string::npos);
  EXPECT_FALSE(GameSawKeyUp(VK_ESCAPE));
}

TEST(LogViewer, NothingOpensWithoutADesktopEvenWhenAsked) {
  setenv("KX_LOG_WINDOW", "1", 1);
  KX.LogToStderr = false;
  KX.LogWindowShow = true;
  KX.LogWindow_Create();
  EXPECT_FALSE(KX.LogViewerOpen());
  EXPECT_TRUE(KX.LogWindowExists());
  KX.LogPrint("still listed");
  EXPECT_EQ(KX.LogLines().back(), "still listed");
  EXPECT_EQ(LogViewer_LineCount(), 0u);   // nothing is held for a viewer that is not there
  unsetenv("KX_LOG_WINDOW");
}

TEST(ToolWindowEvents, ASecondWindowsCloseAndEscapeNeverReachTheGame) {
  ASSERT_TRUE(KX.Window_Create());
  SDL_Window* second = SDL_CreateWindow("tool", 0, 0, 100, 100, SDL_WINDOW_HIDDEN);
  ASSERT_NE(second, nullptr);
  static std::vector<Uint32> routed;
  routed.clear();
  const Uint32 id = SDL_GetWindowID(second);
  Window_RouteEvents(id, [](void*, const SDL_Event& e) { routed.push_back(e.type); }, nullptr);
  g_gameSaw.clear();

  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = id;
  SDL_PushEvent(&close);
  SDL_Event key{};
  key.type = SDL_KEYUP;
  key.key.windowID = id;
  key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  key.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&key);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(routed, (std::vector<Uint32>{SDL_WINDOWEVENT, SDL_KEYUP}));
  EXPECT_NE(KX.MainWindow, nullptr);
  EXPECT_FALSE(GameSawKeyUp(VK_ESCAPE));

  // The game's own window still gets its events.
  key.key.windowID = SDL_GetWindowID(Window_SDL(KX.MainWindow));
  SDL_PushEvent(&key);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_TRUE(GameSawKeyUp(VK_ESCAPE));
  Window_UnrouteEvents(id);
  SDL_DestroyWindow(second);
}

// ---------------------------------------------------------------- a real desktop (Xvfb)

// Runs the inner test below on a virtual X server of its own when xvfb-run
// is installed; skipped otherwise.
TEST(LogViewerXvfb, RealWindowShowsTheStartUpLines) {
  if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  TempDir dir;
  const std::string self = std::string(KX_BINARY_DIR) + "/test_diag";
  const std::string cmd = "cd '" + std::string(KX_BINARY_DIR) +
                          "' && env -u KX_HEADLESS -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY KX_XVFB_INNER=1 "
                          "KX_LOG_WINDOW=1 KX_XVFB_SHOT='" + (dir / "shot.png") +
                          "' xvfb-run -a -s '-screen 0 1280x800x24' '" + self +
                          "' --gtest_filter=LogViewerXvfbInner.* > '" + (dir / "out.txt") + "' 2>&1";
  // Two servers started at once may pick the same display: a run that never
  // reached the test is tried again.
  int rc = 0;
  std::string out;
  for (int attempt = 0; attempt < 3; attempt++) {
    rc = std::system(cmd.c_str());
    out = TempDir::Read(dir / "out.txt");
    if (out.find("[ RUN      ]") != std::string::npos) break;
  }
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(LogViewerXvfbInner, ViewerBesideTheGame) {
  if (!std::getenv("KX_XVFB_INNER")) GTEST_SKIP() << "run by LogViewerXvfb under xvfb-run";
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  ASSERT_TRUE(KX.LogViewerOpen());
  ASSERT_TRUE(KX.LibInit(nullptr));
  ASSERT_NE(KX.MainWindow, nullptr);
  KX.LogPrint("012abcABC漢字もＯＫ！");
  // Let the pump show everything logged so far (it redraws at most 30 times a second).
  MSG msg;
  for (int i = 0; i < 200 && LogViewer_LineCount() < KX.LogLines().size(); i++) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    SDL_Delay(20);
  }
  ASSERT_EQ(LogViewer_LineCount(), KX.LogLines().size());
  for (int i = 0; i < 5; i++) {   // one more frame with the last lines
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    SDL_Delay(40);
  }
  ToolWindow* w = LogViewer_Window();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->WindowId(), 0u);
  EXPECT_EQ(w->Width(), 292);
  std::vector<uint32_t> px;
  int width = 0, height = 0;
  ASSERT_TRUE(w->ReadPixels(px, width, height));
  EXPECT_GT(DarkPixels(px), 200u);
  if (const char* shot = std::getenv("KX_XVFB_SHOT")) w->SavePNG(shot);
  std::string root = std::string(KX_BINARY_DIR) + "/log_viewer_xvfb.png";
  w->SavePNG(root.c_str());
  if (std::system("command -v xwd > /dev/null 2>&1") == 0)
    std::system(("xwd -root -silent > '" + std::string(KX_BINARY_DIR) + "/log_viewer_xvfb.xwd'").c_str());

  // Escape in the viewer: the viewer closes, the game goes on to its last frame.
  SDL_Event key{};
  key.type = SDL_KEYUP;
  key.key.windowID = w->WindowId();
  key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  key.key.keysym.sym = SDLK_ESCAPE;
  SDL_PushEvent(&key);
  setenv("KX_FRAMES", "10", 1);
  Headless_Reload();
  KX.LibMainLoop();
  EXPECT_FALSE(KX.LogViewerOpen());
  EXPECT_FALSE(GameSawKeyUp(VK_ESCAPE));
  EXPECT_EQ(KX.FramesRendered, 10);
}
