/*
 * Tests the background data loader and the shutdown of the thread slots. A request carries a
 * handle, a directory and a file name. A request naming no existing file is refused, and each
 * accepted one reaches the routine set by LibDataLoader_SetRoutine, in the order requested. The
 * queue count stays at one while its front request is still inside that routine, and WaitIdle is
 * called before any count or result is read.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "kx.h"
#include "support/temp_dir.h"

TEST(Loader, LoadsInOrderAndRefusesMissingFiles) {
  TempDir dir;
  dir.Write("a.x", "a");
  dir.Write("b.x", "b");
  // The routine runs on a thread other than the test's, so the list it fills is guarded by this
  // mutex and read under it at the end.
  std::mutex lock;
  std::vector<std::string> loaded;
  KX.LibDataLoader_SetRoutine([&](const KX_Lib::LOAD_REQUEST& r) {
    std::lock_guard<std::mutex> g(lock);
    loaded.push_back(std::to_string(r.handle) + ":" + r.file);
  });
  // Missing, empty and null names are all refused, so handle 9 never reaches the routine or the
  // results.
  EXPECT_FALSE(KX.LibDataLoader_Request(9, dir.path().c_str(), "missing.x"));
  EXPECT_FALSE(KX.LibDataLoader_Request(9, dir.path().c_str(), ""));
  EXPECT_FALSE(KX.LibDataLoader_Request(9, dir.path().c_str(), nullptr));
  EXPECT_TRUE(KX.LibDataLoader_Request(1, dir.path().c_str(), "a.x"));
  EXPECT_TRUE(KX.LibDataLoader_Request(2, dir.path().c_str(), "b.x"));
  EXPECT_TRUE(KX.LibDataLoader_Request(3, dir.path().c_str(), "a.x"));  // the same file twice loads twice
  KX.LibDataLoader_WaitIdle();
  EXPECT_EQ(KX.LibDataLoader_Count(), 0);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(loaded, (std::vector<std::string>{"1:a.x", "2:b.x", "3:a.x"}));
}

TEST(Loader, FrontRequestStaysQueuedWhileItLoads) {
  TempDir dir;
  dir.Write("slow.x", "s");
  std::atomic<bool> release{false}, started{false};
  // The routine spins until release is set, which holds the request inside it while the count is
  // read below.
  KX.LibDataLoader_SetRoutine([&](const KX_Lib::LOAD_REQUEST&) {
    started = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(KX.LibDataLoader_Request(0, dir.path().c_str(), "slow.x"));
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(KX.LibDataLoader_Count(), 1) << "an empty queue must mean nothing is loading";
  release = true;
  KX.LibDataLoader_WaitIdle();
  EXPECT_EQ(KX.LibDataLoader_Count(), 0);
}

TEST(Loader, StopsWithItsLogLinesAndTheSlotsStopPairs) {
  TempDir dir;
  KX.LogToStderr = false;
  KX.LogWindow_Create();
  KX.Thread_Start(2, 5);
  KX.Thread_StopAll();
  KX.LibDataLoader_End();
  KX.LibDataLoader_End();   // once only
  auto lines = KX.LogLines();
  std::vector<std::string> expected = {"スレッド 5 開始", "スレッド 0 終了待ち", "スレッド 0 終了",
                                       "スレッド 0 終了待ち", "スレッド 0 終了", "スレッド 5 終了待ち",
                                       "スレッド 5 終了"};
  // Slots 3 to 7 hold no started thread, and each still logs its own wait and end pair with number
  // 0, after slots 0 to 2 above.
  for (int i = 3; i < 8; ++i) {
    expected.push_back("スレッド 0 終了待ち");
    expected.push_back("スレッド 0 終了");
  }
  expected.push_back("LibDataLoader 終了待ち");
  expected.push_back("LibDataLoader 終了");
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(KX.LibDataLoader_State(), 3);
}
