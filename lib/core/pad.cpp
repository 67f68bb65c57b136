// Gamepads through SDL's game controller support.
//
// The table is read by polling, not from SDL's event queue: every update
// step asks SDL for each pad's buttons and axes and compares with the
// previous step, so pressed and released last exactly one update, as they
// do in the key table, however many updates a frame runs.
#include "kx.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "diag/resolve.h"

namespace {

SDL_GameController* Device(void* p) { return static_cast<SDL_GameController*>(p); }

bool ValidPad(int pad) { return pad >= 0 && pad < KxPad::PadMax; }

// Instance ids of the joysticks that are no pads (there is one KX).
std::vector<SDL_JoystickID> notPads;

// What lies outside a dead zone, stretched back to 0..1.
float BeyondZone(float v, float zone) {
  if (v <= zone) return 0.0f;
  return std::min(1.0f, (v - zone) / (1.0f - zone));
}

float Unit(int16_t raw) { return std::max(-1.0f, float(raw) / 32767.0f); }

// A stick's two axes together: a round dead zone, the direction kept.
void Stick(const int16_t* raw, float* out, float zone) {
  const float x = Unit(raw[0]), y = Unit(raw[1]);
  const float length = std::sqrt(x * x + y * y);
  const float scale = length > 0.0f ? BeyondZone(length, zone) / length : 0.0f;
  out[0] = x * scale;
  out[1] = y * scale;
}

}  // namespace

bool KxPad::Pad_Start() {
  if (padStarted_ || padFailed_) return padStarted_;
  // Headless there is no window to hold the focus, and SDL would drop
  // every pad's input as meant for another program.
  if (Headless().headless) SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    KX.LogPrint("*** ERROR *** ゲームパッドを使用できません: %s", SDL_GetError());
    padFailed_ = true;
    return false;
  }
  // The table is polled: SDL's controller events would only pile up.
  SDL_GameControllerEventState(SDL_IGNORE);
  SDL_JoystickEventState(SDL_IGNORE);
  padStarted_ = true;
  const std::string db = KX.DataFolder + "/gamecontrollerdb.txt";
  if (!KX.DataFolder.empty() && KX.File_Exists(db.c_str())) Pad_MappingsLoad(db.c_str());
  Pad_Update();
  return true;
}

void KxPad::Pad_Update() {
  if (!padStarted_) return;
  SDL_GameControllerUpdate();

  // Pads pulled out: the slot empties, its held buttons read as released.
  for (int i = 0; i < PadMax; ++i) {
    if (padDevice_[size_t(i)] && !SDL_GameControllerGetAttached(Device(padDevice_[size_t(i)]))) {
      SDL_GameControllerClose(Device(padDevice_[size_t(i)]));
      padDevice_[size_t(i)] = nullptr;
      KX.LogPrint("KX.Pad_Update() パッド%d 切断", i);
    }
  }
  // Pads plugged in take the first free slot. Asking SDL whether a device
  // is a pad costs a search of its mapping database, so each device is
  // asked once: devices that are not pads are remembered (until mappings
  // are added).
  for (int j = 0, n = SDL_NumJoysticks(); j < n; ++j) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(j);
    bool known = std::find(notPads.begin(), notPads.end(), id) != notPads.end();
    int freeSlot = -1;
    for (int i = 0; i < PadMax; ++i) {
      if (padDevice_[size_t(i)] && padId_[size_t(i)] == id) known = true;
      if (!padDevice_[size_t(i)] && freeSlot < 0) freeSlot = i;
    }
    if (known || freeSlot < 0) continue;
    if (!SDL_IsGameController(j)) {
      notPads.push_back(id);
      continue;
    }
    SDL_GameController* c = SDL_GameControllerOpen(j);
    if (!c) continue;
    padDevice_[size_t(freeSlot)] = c;
    padId_[size_t(freeSlot)] = id;
    const char* name = SDL_GameControllerName(c);
    std::snprintf(Pads[size_t(freeSlot)].name, sizeof Pads[0].name, "%s", name ? name : "");
    KX.LogPrint("KX.Pad_Update() パッド%d 接続 %s", freeSlot, Pads[size_t(freeSlot)].name);
  }

  for (int i = 0; i < PadMax; ++i) {
    KX_Lib::PAD& p = Pads[size_t(i)];
    SDL_GameController* c = Device(padDevice_[size_t(i)]);
    p.connected = c ? 1 : 0;
    if (!c) {
      p.name[0] = 0;
      p.raw.fill(0);
    }
    for (int b = 0; b < PAD_BUTTONS; ++b) {
      const int32_t now = c && SDL_GameControllerGetButton(c, SDL_GameControllerButton(b)) ? 1 : 0;
      const int32_t was = p.down[size_t(b)];
      p.down[size_t(b)] = now;
      p.state[size_t(b)] = now ? (was ? 2 : 1) : (was ? 3 : 0);
    }
    for (int a = 0; c && a < PAD_AXES; ++a) p.raw[size_t(a)] = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(a));
    Stick(&p.raw[PAD_LX], &p.axis[PAD_LX], stickZone_);
    Stick(&p.raw[PAD_RX], &p.axis[PAD_RX], stickZone_);
    for (int a : {PAD_LT, PAD_RT}) p.axis[size_t(a)] = BeyondZone(std::max(0.0f, Unit(p.raw[size_t(a)])), triggerZone_);
  }
}

void KxPad::Pad_Shutdown() {
  for (auto& d : padDevice_) {
    if (d) SDL_GameControllerClose(Device(d));
    d = nullptr;
  }
  if (padStarted_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  padStarted_ = false;
  Pads.fill(KX_Lib::PAD{});
}

bool KxPad::Pad_Connected(int pad) { return Pad_Start() && ValidPad(pad) && Pads[size_t(pad)].connected != 0; }

int KxPad::Pad_Get(int pad, int button) {
  if (!Pad_Start() || !ValidPad(pad) || button < 0 || button >= PAD_BUTTONS) return 0;
  return Pads[size_t(pad)].state[size_t(button)];
}

bool KxPad::Pad_IsDown(int pad, int button) {
  if (!Pad_Start() || !ValidPad(pad) || button < 0 || button >= PAD_BUTTONS) return false;
  return Pads[size_t(pad)].down[size_t(button)] != 0;
}

float KxPad::Pad_Axis(int pad, int axis) {
  if (!Pad_Start() || !ValidPad(pad) || axis < 0 || axis >= PAD_AXES) return 0.0f;
  return Pads[size_t(pad)].axis[size_t(axis)];
}

const char* KxPad::Pad_Name(int pad) { return Pad_Start() && ValidPad(pad) ? Pads[size_t(pad)].name : ""; }

int KxPad::Pad_Count() {
  Pad_Start();
  return int(std::count_if(Pads.begin(), Pads.end(), [](const KX_Lib::PAD& p) { return p.connected != 0; }));
}

void KxPad::Pad_DeadZoneSet(float stick, float trigger) {
  // A zone of the whole throw would divide by zero: keep a sliver outside.
  stickZone_ = std::clamp(stick, 0.0f, 0.99f);
  triggerZone_ = std::clamp(trigger, 0.0f, 0.99f);
}

bool KxPad::Pad_Rumble(int pad, float low, float high, int ms) {
  if (!Pad_Start() || !ValidPad(pad) || !padDevice_[size_t(pad)]) return false;
  auto strength = [](float v) { return Uint16(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f)); };
  return SDL_GameControllerRumble(Device(padDevice_[size_t(pad)]), strength(low), strength(high), Uint32(std::max(ms, 0))) == 0;
}

int KxPad::Pad_MappingsLoad(const char* file) {
  if (!Pad_Start()) return -1;
  std::vector<uint8_t> bytes;
  if (!file || !File_ReadAll(file, bytes)) {
    KX.LogPrint("%s を開くことができませんでした。", file ? file : "");
    return -1;
  }
  if (bytes.empty()) return 0;
  const int added = SDL_GameControllerAddMappingsFromRW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
  notPads.clear();   // a device SDL did not know may be a pad now
  KX.LogPrint("KX.Pad_MappingsLoad() %s %d", file, added);
  return added;
}
