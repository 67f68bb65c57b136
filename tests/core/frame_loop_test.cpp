// The frame loop's step accounting, clock, pause counter, fade and input,
// driven one pass at a time on a fake clock (no device: nothing is drawn).
#include <gtest/gtest.h>

#include "kx.h"

namespace {
int g_updates = 0;
std::vector<int> g_keySeen;
int g_watchKey = 0;
}  // namespace

void App_Update() {
  ++g_updates;
  if (g_watchKey) g_keySeen.push_back(KX.Key_Get(g_watchKey));
}

class FrameLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock_SetFake(true);
    KX.LibMainLoop_Begin();
    KX.ClockRestartRequest();
    g_updates = 0;
  }
  // Runs one pass and returns the updates it ran.
  int Pass() {
    int before = g_updates;
    KX.LibMainLoop_Pass();
    return g_updates - before;
  }
};

TEST_F(FrameLoop, UpdatesFollowRealTimeAndNeverDropBelowOne) {
  EXPECT_EQ(Pass(), 1);          // clock restart: elapsed 0, one update
  Clock_Advance(0.050);
  EXPECT_EQ(Pass(), 1);          // the 50 ms are measured at the end of this pass
  EXPECT_EQ(Pass(), 3);          // 3 steps owed: three updates, then one frame
  // A display faster than the target rate: half a step per pass still runs one.
  for (int i = 0; i < 4; ++i) {
    Clock_Advance(1.0 / 120.0);
    EXPECT_EQ(Pass(), 1);
  }
  // After a restart request (a message box, a device reset) one update only.
  Clock_Advance(0.5);
  KX.ClockRestartRequest();
  EXPECT_EQ(Pass(), 1);
}

TEST_F(FrameLoop, FractionCarriesToTheNextPass) {
  Pass();
  Clock_Advance(0.025);          // 1.5 steps per pass
  Pass();
  std::vector<int> runs;
  for (int i = 0; i < 4; ++i) {
    Clock_Advance(0.025);
    runs.push_back(Pass());
  }
  EXPECT_EQ(runs, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(FrameLoop, FixedStepAddsSpeedPerPass) {
  KX.VariableStepSet(false);
  KX.SpeedSet(2.0f);
  EXPECT_EQ(Pass(), 2);
  KX.SpeedSet(0.5f);
  EXPECT_EQ(Pass(), 1);          // raised to one step
  EXPECT_FLOAT_EQ(KX.StepAmount, 0.5f);
}

TEST_F(FrameLoop, FadeReachesFullOnThe34thUpdateAndStops) {
  KX.Fade_Set(0.0f);
  KX.Fade_In(0.03f);
  for (int i = 1; i <= 33; ++i) {
    Pass();
    ASSERT_LT(KX.FadeLevel, 1.0f) << "update " << i;
  }
  Pass();
  EXPECT_EQ(KX.FadeLevel, 1.0f);
  EXPECT_EQ(KX.FadeSpeed, 0.0f);
  KX.Fade_Out(0.5f);
  Pass();
  Pass();
  Pass();
  EXPECT_EQ(KX.FadeLevel, 0.0f);
  EXPECT_EQ(KX.FadeSpeed, 0.0f);
}

TEST_F(FrameLoop, KeyStatesAgeOncePerUpdate) {
  g_watchKey = 'Z';
  g_keySeen.clear();
  // Pressed and released between two updates: seen as released, then up.
  KX.WndProc(nullptr, WM_KEYDOWN, 'Z', 0);
  KX.WndProc(nullptr, WM_KEYUP, 'Z', 0);
  Pass();
  Pass();
  // Held with auto-repeat: pressed once, then held however often it repeats.
  KX.WndProc(nullptr, WM_KEYDOWN, 'Z', 0);
  Pass();
  KX.WndProc(nullptr, WM_KEYDOWN, 'Z', 1 << 30);
  Pass();
  KX.WndProc(nullptr, WM_KEYDOWN, 'Z', 1 << 30);
  Pass();
  KX.WndProc(nullptr, WM_KEYUP, 'Z', 0);
  Pass();
  Pass();
  EXPECT_EQ(g_keySeen, (std::vector<int>{3, 0, 1, 2, 2, 3, 0}));
  g_watchKey = 0;
}

TEST(FrameTimer, CommandsOnAFakeClock) {
  Clock_SetFake(true);
  EXPECT_EQ(KX.FrameTimer(0), 0.0f);
  Clock_Advance(1.0);
  EXPECT_FLOAT_EQ(KX.FrameTimer(5), 1.0f);
  EXPECT_FLOAT_EQ(KX.FrameTimer(6), 1.0f);
  Clock_Advance(0.25);
  EXPECT_FLOAT_EQ(KX.FrameTimer(6), 0.25f);
  // Stopped: time holds; advance moves it by a tenth of a second.
  KX.FrameTimer(2);
  Clock_Advance(5.0);
  EXPECT_FLOAT_EQ(KX.FrameTimer(5), 1.25f);
  KX.FrameTimer(3);
  EXPECT_FLOAT_EQ(KX.FrameTimer(5), 1.35f);
  // Started again: the stopped time is not counted, the advance is.
  KX.FrameTimer(1);
  Clock_Advance(1.0);
  EXPECT_NEAR(KX.FrameTimer(5), 2.35f, 1e-5);   // the advanced tenth stays
  EXPECT_GT(KX.FrameTimer(4), 0.0f);
  EXPECT_EQ(KX.FrameTimer(7), -1.0f);
  EXPECT_EQ(KX.FrameTimer(-1), -1.0f);
}

TEST(Pause, NestsAndStopsTheTimerOnce) {
  Clock_SetFake(true);
  KX.FrameTimer(0);
  KX.PauseCount = 0;
  KX.Pause(true);
  KX.Pause(true);
  EXPECT_FALSE(KX.Active);
  Clock_Advance(2.0);
  KX.Pause(false);
  EXPECT_FALSE(KX.Active);
  KX.Pause(false);
  EXPECT_TRUE(KX.Active);
  EXPECT_NEAR(KX.FrameTimer(5), 0.0f, 1e-6) << "paused time must not count";
}

TEST(Input, MouseCoordinatesAndButtons) {
  KX.WndProc(nullptr, WM_MOUSEMOVE, 0, MAKELPARAM(-20, 35));
  EXPECT_EQ(KX.MouseX, -20);
  EXPECT_EQ(KX.MouseY, 35);
  KX.WndProc(nullptr, WM_LBUTTONDOWN, 0, MAKELPARAM(10, 11));
  EXPECT_EQ(KX.MouseL, 1);
  KX.WndProc(nullptr, WM_LBUTTONUP, 0, MAKELPARAM(-5, 12));
  EXPECT_EQ(KX.MouseL, 0);
  EXPECT_EQ(KX.MouseLDown.x, 10);
  EXPECT_EQ(KX.MouseLUp.x, -5);
  EXPECT_EQ(KX.MouseLUp.y, 12);
}

TEST(Random, FifteenBitRangesAndSeeding) {
  KX.RandomSeed(7);
  std::vector<int> a;
  for (int i = 0; i < 5; ++i) a.push_back(KX.RandomInt(1000));
  KX.RandomSeed(7);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(KX.RandomInt(1000), a[size_t(i)]);
  int maxRaw = 0;
  for (int i = 0; i < 100000; ++i) maxRaw = std::max(maxRaw, KX.RandomRaw());
  EXPECT_LE(maxRaw, 32767);
  EXPECT_GT(maxRaw, 32000);
  EXPECT_EQ(KX.RandomInt(0), 0);
  EXPECT_EQ(KX.RandomInt(-3), 0);
  EXPECT_EQ(KX.RandomFloat(0.0f), 0.0f);
  EXPECT_EQ(KX.RandomFloat(0.0005f), 0.0f);
  for (int i = 0; i < 1000; ++i) {
    float r = KX.RandomFloat(100.0f);
    EXPECT_GE(r, 0.0f);
    EXPECT_LE(r, 32.767f + 1e-4f);
  }
}

TEST(Window, HoldsSixteenByNine) {
  EXPECT_EQ(KxCore::Window_HeightFor(1280), 720);
  EXPECT_EQ(KxCore::Window_HeightFor(1000), 562);
  EXPECT_EQ(KxCore::Window_HeightFor(100), 56);
}

TEST(Version, TextAndOsCode) {
  EXPECT_STREQ(KX.LibVersionText(), "2022.0528");
  EXPECT_EQ(KX.OS_VersionGet(), 8);
}
