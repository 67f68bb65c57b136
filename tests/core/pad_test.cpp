// The pad table, driven through SDL's virtual joysticks: a pad is plugged
// in, its buttons pressed and released, its sticks and triggers moved, it
// rumbles and it is pulled out again, each seen by the next update step.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kx.h"
#include "support/temp_dir.h"

namespace {

struct Rumble {
  int calls = 0;
  Uint16 low = 0, high = 0;
};

int SDLCALL RecordRumble(void* user, Uint16 low, Uint16 high) {
  auto* r = static_cast<Rumble*>(user);
  ++r->calls;
  r->low = low;
  r->high = high;
  return 0;
}

// A virtual pad of the standard layout (buttons and axes in SDL's order).
class VirtualPad {
 public:
  explicit VirtualPad(const char* name, Rumble* rumble = nullptr) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = PAD_AXES;
    d.nbuttons = PAD_BUTTONS;
    d.name = name;
    d.userdata = rumble;
    d.Rumble = rumble ? RecordRumble : nullptr;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    id_ = SDL_JoystickGetDeviceInstanceID(index);
    joystick_ = SDL_JoystickOpen(index);
    // Triggers rest at the bottom of their throw.
    Axis(PAD_LT, -32768);
    Axis(PAD_RT, -32768);
  }
  ~VirtualPad() { Unplug(); }
  void Button(int b, bool down) { SDL_JoystickSetVirtualButton(joystick_, b, down ? 1 : 0); }
  void Axis(int a, int16_t v) { SDL_JoystickSetVirtualAxis(joystick_, a, v); }
  void Unplug() {
    if (!joystick_) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int j = 0; j < SDL_NumJoysticks(); ++j)
      if (SDL_JoystickGetDeviceInstanceID(j) == id_) SDL_JoystickDetachVirtual(j);
  }

 private:
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

int SlotNamed(const char* name) {
  for (int i = 0; i < KxPad::PadMax; ++i)
    if (KX.Pad_Connected(i) && std::string(KX.Pad_Name(i)) == name) return i;
  return -1;
}

class Pad : public ::testing::Test {
 protected:
  void SetUp() override {
    KX.LogToStderr = false;
    KX.LogWindow_Create();
    KX.Pad_Count();   // starts the controllers
    KX.Pad_Update();  // (pads of an earlier test in this process leave)
    ASSERT_EQ(KX.Pad_Count(), 0) << "a real pad is plugged in";
  }
};

}  // namespace

TEST_F(Pad, ConnectButtonsSticksAndDisconnect) {
  VirtualPad vp("KX test pad");
  KX.Pad_Update();
  const int p = SlotNamed("KX test pad");
  ASSERT_EQ(p, 0);
  EXPECT_EQ(KX.Pad_Count(), 1);

  // A held button goes pressed, held, then released and up: one update each.
  vp.Button(PAD_A, true);
  KX.Pad_Update();
  EXPECT_EQ(KX.Pad_Get(p, PAD_A), 1);
  EXPECT_TRUE(KX.Pad_IsDown(p, PAD_A));
  EXPECT_EQ(KX.Pad_Get(p, PAD_B), 0);
  KX.Pad_Update();
  EXPECT_EQ(KX.Pad_Get(p, PAD_A), 2);
  vp.Button(PAD_A, false);
  KX.Pad_Update();
  EXPECT_EQ(KX.Pad_Get(p, PAD_A), 3);
  EXPECT_FALSE(KX.Pad_IsDown(p, PAD_A));
  KX.Pad_Update();
  EXPECT_EQ(KX.Pad_Get(p, PAD_A), 0);

  // Sticks: a round dead zone (0.24 by default), stretched beyond it.
  struct Case {
    int16_t x, y;
    float ex, ey;
  } cases[] = {
      {0, 0, 0, 0},
      {32767, 0, 1, 0},              // full right
      {-32768, 0, -1, 0},            // full left: clamped at -1
      {0, 32767, 0, 1},              // full down (y grows downwards)
      {6000, 0, 0, 0},               // 0.18: inside the zone
      {6000, 6000, 0.0f, 0.0f},      // 0.26 diagonally: just past the round zone
      {16384, 0, 0.342f, 0},         // half: (0.5 - 0.24) / 0.76
  };
  for (const Case& c : cases) {
    vp.Axis(PAD_LX, c.x);
    vp.Axis(PAD_LY, c.y);
    KX.Pad_Update();
    if (c.x == 6000 && c.y == 6000) {
      EXPECT_GT(KX.Pad_Axis(p, PAD_LX), 0.0f);
      EXPECT_LT(KX.Pad_Axis(p, PAD_LX), 0.05f);
      EXPECT_FLOAT_EQ(KX.Pad_Axis(p, PAD_LX), KX.Pad_Axis(p, PAD_LY));
      continue;
    }
    EXPECT_NEAR(KX.Pad_Axis(p, PAD_LX), c.ex, 0.002f) << c.x << "," << c.y;
    EXPECT_NEAR(KX.Pad_Axis(p, PAD_LY), c.ey, 0.002f) << c.x << "," << c.y;
    EXPECT_EQ(KX.Pads[size_t(p)].raw[PAD_LX], c.x);
  }
  EXPECT_EQ(KX.Pad_Axis(p, PAD_RX), 0.0f);

  // Triggers: 0 at rest, 1 pulled fully; a wider zone turns a light touch off.
  EXPECT_EQ(KX.Pad_Axis(p, PAD_RT), 0.0f);
  vp.Axis(PAD_RT, 32767);
  KX.Pad_Update();
  EXPECT_FLOAT_EQ(KX.Pad_Axis(p, PAD_RT), 1.0f);
  vp.Axis(PAD_RT, 0);   // half way down
  KX.Pad_Update();
  EXPECT_NEAR(KX.Pad_Axis(p, PAD_RT), (0.5f - 0.12f) / 0.88f, 0.002f);
  KX.Pad_DeadZoneSet(0.24f, 0.6f);
  KX.Pad_Update();
  EXPECT_EQ(KX.Pad_Axis(p, PAD_RT), 0.0f);

  // Pulled out with a button held: the button reads released, then up.
  vp.Button(PAD_START, true);
  KX.Pad_Update();
  vp.Unplug();
  KX.Pad_Update();
  EXPECT_FALSE(KX.Pad_Connected(p));
  EXPECT_EQ(KX.Pad_Count(), 0);
  EXPECT_EQ(KX.Pad_Get(p, PAD_START), 3);
  EXPECT_EQ(KX.Pad_Axis(p, PAD_LX), 0.0f);
  EXPECT_STREQ(KX.Pad_Name(p), "");
  KX.Pad_Update();
  EXPECT_EQ(KX.Pad_Get(p, PAD_START), 0);

  // Slots, buttons and axes out of range read as nothing.
  EXPECT_EQ(KX.Pad_Get(-1, PAD_A), 0);
  EXPECT_EQ(KX.Pad_Get(KxPad::PadMax, PAD_A), 0);
  EXPECT_EQ(KX.Pad_Get(0, PAD_BUTTONS), 0);
  EXPECT_EQ(KX.Pad_Axis(0, -1), 0.0f);
  EXPECT_FALSE(KX.Pad_Rumble(0, 1, 1, 100));
}

TEST_F(Pad, HotPlugKeepsSlotsAndRumbleReachesThePad) {
  Rumble r1;
  auto first = std::make_unique<VirtualPad>("first", &r1);
  VirtualPad second("second");
  KX.Pad_Update();
  ASSERT_EQ(SlotNamed("first"), 0);
  ASSERT_EQ(SlotNamed("second"), 1);

  EXPECT_TRUE(KX.Pad_Rumble(0, 1.0f, 0.5f, 200));
  EXPECT_EQ(r1.calls, 1);
  EXPECT_EQ(r1.low, 65535);
  EXPECT_EQ(r1.high, 32768);
  EXPECT_FALSE(KX.Pad_Rumble(1, 1.0f, 1.0f, 200));   // the second pad has no motors

  // The first is pulled out: the second keeps its slot, and a new pad
  // takes the slot that came free.
  first.reset();
  KX.Pad_Update();
  EXPECT_FALSE(KX.Pad_Connected(0));
  EXPECT_EQ(SlotNamed("second"), 1);
  VirtualPad third("third");
  KX.Pad_Update();
  EXPECT_EQ(SlotNamed("third"), 0);
  EXPECT_EQ(KX.Pad_Count(), 2);
}

TEST_F(Pad, MappingFilesAddToTheDatabase) {
  TempDir dir;
  // One mapping for this platform, one for another (not added), a comment.
  const std::string file = dir.Write("gamecontrollerdb.txt",
      "# a comment\n"
      "03000000aaaa0000bbbb000000000000,KX Arcade Stick,a:b0,b:b1,x:b2,y:b3,start:b7,leftx:a0,lefty:a1,platform:Linux,\n"
      "03000000aaaa0000cccc000000000000,KX Other Stick,a:b0,b:b1,platform:Windows,\n");
  EXPECT_EQ(KX.Pad_MappingsLoad(file.c_str()), 1);
  char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString("03000000aaaa0000bbbb000000000000"));
  EXPECT_NE(mapping, nullptr);
  SDL_free(mapping);
  EXPECT_EQ(KX.Pad_MappingsLoad((dir / "missing.txt").c_str()), -1);
}
