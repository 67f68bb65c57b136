// The window on SDL's offscreen driver: creation at the clamped size, the
// 16:9 hold when it is resized, the game's hook seeing every message first,
// and WM_CLOSE ending the loop.
#include <SDL.h>
#include <gtest/gtest.h>

#include "kx.h"

namespace {
std::vector<UINT> g_hookSaw;
}

void App_MsgProc(HWND, UINT msg, WPARAM, LPARAM) { g_hookSaw.push_back(msg); }

TEST(Window, CreatedCentredAndHeldAtSixteenByNine) {
  KX.ScreenWidth = 1920;
  KX.ScreenHeight = 1080;
  ASSERT_TRUE(KX.Window_Create());
  RECT rc{};
  ASSERT_TRUE(GetClientRect(KX.MainWindow, &rc));
  EXPECT_EQ(rc.right, 1280);
  EXPECT_EQ(rc.bottom, 720);
  // The user drags the window to 1000 wide: the height follows.
  SDL_SetWindowSize(Window_SDL(KX.MainWindow), 1000, 700);
  PostMessageA(KX.MainWindow, WM_SIZE, SIZE_RESTORED, MAKELPARAM(1000, 700));
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  ASSERT_TRUE(GetClientRect(KX.MainWindow, &rc));
  EXPECT_EQ(rc.right, 1000);
  EXPECT_EQ(rc.bottom, 562);
  EXPECT_NE(std::find(g_hookSaw.begin(), g_hookSaw.end(), UINT(WM_SIZE)), g_hookSaw.end());
}

TEST(Window, CloseEndsTheLoop) {
  ASSERT_TRUE(KX.Window_Create());
  KX.PauseCount = 0;
  KX.Active = true;
  PostMessageA(KX.MainWindow, WM_USER + 1, 0, 0);
  PostMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
  KX.LibMainLoop();   // returns once WM_QUIT arrives
  EXPECT_EQ(KX.MainWindow, nullptr);
  ASSERT_GE(g_hookSaw.size(), 2u);
  EXPECT_EQ(g_hookSaw[g_hookSaw.size() - 2], UINT(WM_USER + 1));
  EXPECT_EQ(g_hookSaw.back(), UINT(WM_CLOSE));
}

TEST(Window, EscapeClosesOnReleaseOnlyInTheSample) {
  // The library itself never closes on a key: only WM_CLOSE does.
  ASSERT_TRUE(KX.Window_Create());
  SendMessageA(KX.MainWindow, WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessageA(KX.MainWindow, WM_KEYUP, VK_ESCAPE, 0);
  EXPECT_NE(KX.MainWindow, nullptr);
  SendMessageA(KX.MainWindow, WM_COMMAND, 40006, 0);
  EXPECT_EQ(KX.MainWindow, nullptr);
}
