// Gamepads: every controller SDL knows (its built-in mapping database, the
// community gamecontrollerdb.txt beside the game, SDL_GAMECONTROLLERCONFIG
// and SDL_GAMECONTROLLERCONFIG_FILE) read through one standard layout into
// a pad table beside the key tables, once per update step.
//
//   if (KX.Pad_Get(0, PAD_A) == 1) Jump();          // pressed this update
//   x += KX.Pad_Axis(0, PAD_LX) * speed;            // -1..1 outside the dead zone
//
// Pads are plugged in and out while the game runs: a new pad takes the
// first free slot of `Pads` and keeps it until it is pulled out. SDL's
// controller support starts at the first Pad_ call, so a game that never
// reads a pad never opens one.
// Calls (through KX): diag.
#pragma once

#include <array>
#include <cstdint>

// Buttons of the standard layout (the face buttons by their place on an
// Xbox-style pad: A bottom, B right, X left, Y top).
enum : int {
  PAD_A, PAD_B, PAD_X, PAD_Y,
  PAD_BACK, PAD_GUIDE, PAD_START,
  PAD_LSTICK, PAD_RSTICK,           // the sticks pressed in
  PAD_LSHOULDER, PAD_RSHOULDER,
  PAD_UP, PAD_DOWN, PAD_LEFT, PAD_RIGHT,
  PAD_BUTTONS
};

// Axes: sticks -1..1 (x right, y down, as screen coordinates), triggers 0..1.
enum : int { PAD_LX, PAD_LY, PAD_RX, PAD_RY, PAD_LT, PAD_RT, PAD_AXES };

namespace KX_Lib {

// One slot of the pad table.
struct PAD {
  int32_t connected = 0;                          // 1 while a pad is plugged in
  std::array<int32_t, PAD_BUTTONS> down{};        // 1 while the button is held
  std::array<int32_t, PAD_BUTTONS> state{};       // 0 up, 1 pressed, 2 held, 3 released, as KeyState
  std::array<float, PAD_AXES> axis{};             // after the dead zone
  std::array<int16_t, PAD_AXES> raw{};            // as the pad reports them
  char name[64] = {};                             // the pad's name in the mapping database
};

}  // namespace KX_Lib

class KxPad {
 public:
  // Pads read at once; a fifth waits until a slot comes free.
  static constexpr int PadMax = 4;
  // The pad table, slot by slot, up to date at the start of each update.
  std::array<KX_Lib::PAD, PadMax> Pads{};

  // A pad's slot is 0..PadMax-1; out-of-range slots, buttons and axes read
  // as up, 0 and "". The first call of any of these starts the pads.
  bool Pad_Connected(int pad);            // a pad is in the slot
  int Pad_Get(int pad, int button);       // 0 up, 1 pressed, 2 held, 3 released, as Key_Get
  bool Pad_IsDown(int pad, int button);   // the button is held now
  float Pad_Axis(int pad, int axis);      // sticks -1..1, triggers 0..1, 0 inside the dead zone
  const char* Pad_Name(int pad);          // the pad's name; "" for an empty slot
  int Pad_Count();                        // pads plugged in

  // Dead zones as fractions of the full throw. A stick's zone is round
  // (the two axes together), and what lies outside it is stretched back to
  // 0..1 so that movement starts smoothly at its edge. Defaults: 0.24 for
  // sticks, 0.12 for triggers, the usual values for Xbox-style pads.
  void Pad_DeadZoneSet(float stick, float trigger);

  // Shakes a pad: low- and high-frequency motors 0..1 for `ms` milliseconds
  // (0 stops it). False when the slot is empty or the pad cannot rumble.
  bool Pad_Rumble(int pad, float low, float high, int ms);

  // Adds the mappings of a gamecontrollerdb.txt-style file; returns how
  // many were added, or -1 when the file cannot be read. The first Pad_
  // call loads "gamecontrollerdb.txt" from the data folder when it is there.
  int Pad_MappingsLoad(const char* file);

  // Reads every pad into the table, plugging and unplugging: run by the
  // frame loop before each update step once the pads were first asked for.
  void Pad_Update();
  // Closes every pad (at shut-down); the table empties.
  void Pad_Shutdown();

 private:
  bool Pad_Start();
  bool padStarted_ = false, padFailed_ = false;
  std::array<void*, PadMax> padDevice_{};     // SDL_GameController*
  std::array<int32_t, PadMax> padId_{};       // SDL instance id of the slot's pad
  float stickZone_ = 0.24f, triggerZone_ = 0.12f;
};
