// kxtool view FILE [render options] [--save OUT.png] [--script FILE]
//
// The file as a game shows it, in the library's own window and frame loop
// (the scene `kxtool render` draws, with the same options), and beside it a
// panel in a tool window: play, pause, step and a frame slider; the file's
// parts, layers or items with their current keys; for models the motion,
// the drawing path, the shadow type, shader mode and its screen effect, the
// light and the materials; for pictures the pixel under the mouse. F12 (or
// the panel's button) saves the view as a PNG: the same pixels `kxtool
// render FILE OUT.png --frame N` with the same settings writes.
//
// In the view window: Space plays and pauses, Right and Left step, Home
// goes to frame 0, 0-9 choose a model's drawing path, the left mouse button
// turns the camera about the model, the right one pans it and the wheel
// zooms; Escape closes.
//
// Headless (KX_HEADLESS=1) the panel is drawn offscreen and a script feeds
// the input, through SDL's event queue as a person's would arrive:
//
//   # presented-frame  action  arguments
//   1  key space                  # Space, Right, Left, Home, F12, Escape, 0-9
//   3  drag left 600 300 700 300  # left|right button, from x y to x y (view window)
//   3  wheel -2                   # view window
//   4  panel-click 120 80         # the panel, in its own pixels
//   5  panel-save panel.png       # the panel as it is now
//   5  window-save both.png       # the view and the panel side by side
//   9  quit
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "kxtool.h"
#include "scene.h"
#include "win/tool_window.h"

using namespace KX_Lib;

namespace {

const char* const kUsage = "kxtool view FILE [render options] [--save OUT.png] [--script FILE]";
constexpr int kPanelWidth = 360;

struct ScriptLine {
  long frame = 0;
  std::string action;
  std::vector<std::string> args;
  int line = 0;
};

bool ReadScript(const std::string& path, std::vector<ScriptLine>& out) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "kxtool view: %s cannot be read\n", path.c_str());
    return false;
  }
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) {
    text = text.substr(0, text.find('#'));
    std::istringstream words(text);
    ScriptLine l;
    l.line = n;
    if (!(words >> l.frame)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::fprintf(stderr, "kxtool view: %s:%d: a line starts with a frame number\n", path.c_str(), n);
      return false;
    }
    if (!(words >> l.action)) {
      std::fprintf(stderr, "kxtool view: %s:%d: an action follows the frame number\n", path.c_str(), n);
      return false;
    }
    for (std::string w; words >> w;) l.args.push_back(w);
    out.push_back(std::move(l));
  }
  std::stable_sort(out.begin(), out.end(), [](const ScriptLine& a, const ScriptLine& b) { return a.frame < b.frame; });
  return true;
}

const std::vector<std::string> kPictures{"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds"};
const std::vector<std::string> kSounds{"wav", "mid", "midi", "rmi"};

bool IsPicture(const std::string& file) {
  return std::count(kPictures.begin(), kPictures.end(), kxtool::Extension(file)) > 0;
}
bool IsSound(const std::string& file) { return std::count(kSounds.begin(), kSounds.end(), kxtool::Extension(file)) > 0; }

SDL_Scancode ScancodeNamed(const std::string& name) {
  if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') return SDL_Scancode(SDL_SCANCODE_1 + (name[0] - '1'));
  if (name == "0") return SDL_SCANCODE_0;
  return SDL_GetScancodeFromName(name.c_str());
}

class View : public kxtool::Viewer {
 public:
  std::string savePath;
  std::vector<ScriptLine> script;

  bool Started(kxtool::Scene& scene) override {
    scene_ = &scene;
    KX.KeepPresentedFrames = true;
    shown_ = target_ = scene.frame;
    int x = 0, y = 0;
    if (SDL_Window* w = Window_SDL(KX.MainWindow)) SDL_GetWindowPosition(w, &x, &y);
    if (!panel_.Open("kxtool", x + KX.WindowWidth + 8, y, kPanelWidth, std::max(KX.WindowHeight, 480), true) &&
        !panel_.OpenOffscreen(kPanelWidth, std::max(KX.WindowHeight, 480))) {
      std::fprintf(stderr, "kxtool view: the panel cannot be made\n");
      return false;
    }
    return true;
  }

  void Presented(kxtool::Scene& scene, long frame) override {
    shown_ = target_;
    rewound_ = false;
    if (saveWanted_) Save();
    RunScript(frame);
    if (playing_) target_ = length_ > 0 && shown_ + 1 >= length_ ? 0 : shown_ + 1;
    panel_.Frame([&] { DrawPanel(scene); });
    if (panel_.TakeCloseRequest()) PostMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
    Plan();
  }

  // Window messages of the view window (App_MsgProc).
  void Message(UINT msg, WPARAM w, LPARAM l) {
    if (!scene_) return;
    const int x = int(int16_t(LOWORD(l))), y = int(int16_t(HIWORD(l)));
    switch (msg) {
      case WM_KEYUP:
        if (w == VK_F12) saveWanted_ = true;
        else if (w == VK_SPACE) playing_ = !playing_;
        else if (w == VK_RIGHT) Step(+1);
        else if (w == VK_LEFT) Step(-1);
        else if (w == VK_HOME) Seek(0);
        else if (w == VK_ESCAPE) PostMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
        else if (w >= '0' && w <= '9' && IsModel()) scene_->mode = int(w - '0');
        break;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
        dragX_ = x;
        dragY_ = y;
        break;
      case WM_MOUSEMOVE:
        if (KX.MouseL || KX.MouseR) {
          kxtool::Scene::Orbit& o = scene_->orbit;
          if (KX.MouseL) {
            o.yaw -= float(x - dragX_) * 0.4f;
            o.pitch = std::clamp(o.pitch + float(y - dragY_) * 0.4f, -85.0f, 85.0f);
          } else {
            o.panX -= float(x - dragX_) / float(KX.WindowHeight);
            o.panY += float(y - dragY_) / float(KX.WindowHeight);
          }
          dragX_ = x;
          dragY_ = y;
        }
        mouseX_ = x;
        mouseY_ = y;
        break;
      case WM_MOUSEWHEEL:
        scene_->orbit.zoom *= std::pow(0.9f, float(int16_t(HIWORD(w))) / 120.0f);
        break;
      default:
        break;
    }
    Plan();
  }

 private:
  kxtool::Scene* scene_ = nullptr;
  ToolWindow panel_;
  int shown_ = 0, target_ = 0;    // the frame presented last, the one the next pass shows
  int length_ = 0;                // frames of what plays (0: nothing does)
  bool playing_ = false, rewound_ = false, restart_ = false, saveWanted_ = false;
  int dragX_ = 0, dragY_ = 0, mouseX_ = -1, mouseY_ = -1;
  size_t nextScript_ = 0;
  bool loop_ = false;
  int volume_ = 100, pan_ = 0;

 public:
  int sound_ = -1;                // the sound effect a .wav loaded into

 private:

  bool IsModel() const {
    for (int i = 0; i < KX.Chara_Count(); ++i)
      if (const CHARA_OBJECT* c = KX.Chara_Get(i); c && c->inUse && KX.Model3_Get(c->model)) return true;
    return false;
  }

  void Step(int by) {
    playing_ = false;
    Seek(std::max(shown_ + by, 0));
  }
  void Seek(int frame) {
    target_ = std::max(frame, 0);
    Plan();
  }

  // How the next pass reaches target_: one natural update from the frame
  // shown, or the scene rewound and target_ + 1 updates, as render runs.
  void Plan() {
    if (!rewound_ && !restart_ && target_ == shown_ + 1) {
      KX.SpeedSet(1.0f);
      return;
    }
    if (!rewound_) kxtool::RewindScene(*scene_);
    rewound_ = true;
    restart_ = false;
    KX.SpeedSet(float(target_) + 1.0f);
  }

  void Save() {
    saveWanted_ = false;
    std::vector<uint32_t> bgra;
    UINT w = 0, h = 0;
    std::string path = savePath;
    if (path.empty()) {
      std::filesystem::path p(scene_->file);
      path = kxtool::AbsolutePath(p.stem().string() + "-" + std::to_string(shown_) + ".png");
    }
    if (FAILED(D3D9_ReadPresentedFrame(KX.pd3dDevice, bgra, w, h)) || !w || !h ||
        !D3DX_SavePixelsPNG(path.c_str(), bgra, w, h)) {
      std::fprintf(stderr, "kxtool view: %s cannot be written\n", path.c_str());
      return;
    }
    std::printf("{\"saved\": %s, \"frame\": %d, \"motion\": %d, \"mode\": %d, \"seed\": %u}\n",
                kxtool::JsonString(path).c_str(), shown_, scene_->motion, scene_->mode, scene_->seed);
    std::fflush(stdout);
  }

  // The view and the panel side by side, as a person sees the two windows
  // (for screenshots of the tool itself).
  void SaveBoth(const std::string& path) {
    std::vector<uint32_t> view, panel;
    UINT vw = 0, vh = 0;
    int pw = 0, ph = 0;
    if (FAILED(D3D9_ReadPresentedFrame(KX.pd3dDevice, view, vw, vh)) || !panel_.ReadPixels(panel, pw, ph)) {
      std::fprintf(stderr, "kxtool view: %s cannot be written\n", path.c_str());
      return;
    }
    const UINT w = vw + 8 + UINT(pw), h = std::max(vh, UINT(ph));
    std::vector<uint32_t> both(size_t(w) * h, 0xFF202020u);
    for (UINT y = 0; y < vh; ++y) std::copy_n(&view[size_t(y) * vw], vw, &both[size_t(y) * w]);
    for (int y = 0; y < ph; ++y) std::copy_n(&panel[size_t(y) * size_t(pw)], pw, &both[size_t(y) * w + vw + 8]);
    if (!D3DX_SavePixelsPNG(path.c_str(), both, w, h)) std::fprintf(stderr, "kxtool view: %s cannot be written\n", path.c_str());
  }

  // ---------------------------------------------------------------- script

  void PushToView(SDL_Event e) {
    const uint32_t id = SDL_GetWindowID(Window_SDL(KX.MainWindow));
    switch (e.type) {
      case SDL_KEYDOWN: case SDL_KEYUP: e.key.windowID = id; break;
      case SDL_MOUSEMOTION: e.motion.windowID = id; break;
      case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: e.button.windowID = id; break;
      case SDL_MOUSEWHEEL: e.wheel.windowID = id; break;
      default: break;
    }
    SDL_PushEvent(&e);
  }

  void Mouse(bool toPanel, int x, int y, int button, int change) {
    if (toPanel && !panel_.WindowId()) {
      // An offscreen panel has no window for SDL to address.
      panel_.InjectMouseMove(float(x), float(y));
      if (change) panel_.InjectMouseButton(button == SDL_BUTTON_RIGHT ? 1 : 0, change > 0);
      return;
    }
    SDL_Event e{};
    if (change) {
      e.type = change > 0 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.button = Uint8(button);
      e.button.x = x;
      e.button.y = y;
      e.button.windowID = panel_.WindowId();
    } else {
      e.type = SDL_MOUSEMOTION;
      e.motion.x = x;
      e.motion.y = y;
      e.motion.state = button ? SDL_BUTTON(button) : 0;
      e.motion.windowID = panel_.WindowId();
    }
    if (toPanel) SDL_PushEvent(&e);
    else PushToView(e);
  }

  void Drag(bool toPanel, int button, int x0, int y0, int x1, int y1) {
    Mouse(toPanel, x0, y0, 0, 0);
    Mouse(toPanel, x0, y0, button, +1);
    for (int k = 1; k <= 4; ++k) Mouse(toPanel, x0 + (x1 - x0) * k / 4, y0 + (y1 - y0) * k / 4, button, 0);
    Mouse(toPanel, x1, y1, button, -1);
  }

  void RunScript(long frame) {
    while (nextScript_ < script.size() && script[nextScript_].frame <= frame) {
      const ScriptLine& l = script[nextScript_++];
      auto n = [&](size_t i) { return i < l.args.size() ? std::atoi(l.args[i].c_str()) : 0; };
      if (l.action == "key" && !l.args.empty()) {
        SDL_Event e{};
        e.key.keysym.scancode = ScancodeNamed(l.args[0]);
        e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
        e.type = SDL_KEYDOWN;
        PushToView(e);
        e.type = SDL_KEYUP;
        PushToView(e);
      } else if (l.action == "drag" && l.args.size() == 5) {
        Drag(false, l.args[0] == "right" ? SDL_BUTTON_RIGHT : SDL_BUTTON_LEFT, n(1), n(2), n(3), n(4));
      } else if (l.action == "wheel") {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = n(0);
        PushToView(e);
      } else if (l.action == "panel-click" && l.args.size() == 2) {
        Drag(true, SDL_BUTTON_LEFT, n(0), n(1), n(0), n(1));
      } else if (l.action == "panel-drag" && l.args.size() == 4) {
        Drag(true, SDL_BUTTON_LEFT, n(0), n(1), n(2), n(3));
      } else if (l.action == "panel-save" && l.args.size() == 1) {
        if (!panel_.SavePNG(kxtool::AbsolutePath(l.args[0]).c_str()))
          std::fprintf(stderr, "kxtool view: %s cannot be written\n", l.args[0].c_str());
      } else if (l.action == "window-save" && l.args.size() == 1) {
        SaveBoth(kxtool::AbsolutePath(l.args[0]));
      } else if (l.action == "quit") {
        PostMessageA(KX.MainWindow, WM_CLOSE, 0, 0);
      } else {
        std::fprintf(stderr, "kxtool view: script line %d: unknown action '%s'\n", l.line, l.action.c_str());
      }
    }
  }

  // ---------------------------------------------------------------- panel

  // The frames of what plays: the movie, the effect, the first object's
  // current motion.
  int Length() const {
    if (KX.Movie.loaded == 1) return KX.Movie.endFrame;
    for (int h = 0; h < KX.Effect_InstanceCount(); ++h)
      if (EFFECT_INSTANCE* inst = KX.Effect_InstanceGet(h))
        if (const KXE_EFFECT* e = KX.Effect_Get(inst->effect)) return e->length;
    for (int h = 0; h < KX.Obj2_Count(); ++h)
      if (OBJ2_OBJECT* o = KX.Obj2_Get(h))
        if (const OBJ2_MOTION* m = o->CurrentMotion()) return m->frameCount;
    for (int s = 0; s < KXB_MAX_OBJECTS; ++s)
      if (KXB_OBJECT* o = KX.KxbInUse[s] ? KX.KXB_Get(s) : nullptr)
        if (o->motion >= 0 && o->motion < KXB_MAX_MOTIONS) return o->motions[o->motion].frameCount;
    for (int i = 0; i < KX.Chara_Count(); ++i)
      if (CHARA_OBJECT* c = KX.Chara_Get(i); c && c->inUse)
        if (MODEL3* m = KX.Model3_Get(c->model); m && c->motion >= 0 && c->motion < m->motionCount())
          return m->motions[size_t(c->motion)].frameCount;
    return 0;
  }

  void DrawPanel(kxtool::Scene& scene) {
    length_ = Length();
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("kxtool view", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted(std::filesystem::path(scene.file).filename().string().c_str());
    ImGui::Separator();
    if (IsSound(scene.file)) {
      // A sound has no frames: only its own controls.
      SoundPanel(scene);
      ImGui::End();
      return;
    }
    if (ImGui::Button(playing_ ? "Pause" : "Play", ImVec2(70, 0))) playing_ = !playing_;
    ImGui::SameLine();
    if (ImGui::Button("<", ImVec2(30, 0))) Step(-1);
    ImGui::SameLine();
    if (ImGui::Button(">", ImVec2(30, 0))) Step(+1);
    ImGui::SameLine();
    if (ImGui::Button("Save PNG (F12)")) saveWanted_ = true;
    int frame = target_;
    ImGui::SetNextItemWidth(-1);
    if (ImGui::SliderInt("##frame", &frame, 0, std::max(length_ - 1, 0), "frame %d")) {
      playing_ = false;
      Seek(frame);
    }
    ImGui::Text("frame %d of %d", shown_, length_);
    ImGui::Separator();
    if (IsModel()) ModelPanel(scene);
    if (IsPicture(scene.file)) PicturePanel();
    ListPanel();
    ImGui::End();
  }

  // The picture's texel under the mouse (drawn one texel a pixel at the top
  // left), and the texels around it eight times larger on a grid.
  void PicturePanel() {
    const IMAGE_DATA* image = nullptr;
    for (int i = 0; i < int(KX.ImageTable.size()) && !image; ++i)
      if (const IMAGE_DATA* r = KX.Image_Record(i); r && r->texture) image = r;
    if (!image) return;
    const int w = int(image->info.Width), h = int(image->info.Height);
    ImGui::Text("%d x %d", w, h);
    D3DLOCKED_RECT locked{};
    D3DSURFACE_DESC desc{};
    if (FAILED(image->texture->GetLevelDesc(0, &desc)) ||
        FAILED(image->texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
      return;
    auto texel = [&](int x, int y) -> uint32_t {
      if (x < 0 || y < 0 || x >= std::min(w, int(desc.Width)) || y >= std::min(h, int(desc.Height))) return 0;
      uint32_t v;
      std::memcpy(&v, static_cast<const uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch) + size_t(x) * 4, 4);
      return v;
    };
    if (mouseX_ >= 0 && mouseX_ < w && mouseY_ >= 0 && mouseY_ < h) {
      const uint32_t v = texel(mouseX_, mouseY_);
      ImGui::Text("(%d, %d): R %u G %u B %u A %u", mouseX_, mouseY_, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF, v >> 24);
      ImGui::Text("%s", v >> 24 == 0 ? "transparent (colour key or alpha 0)" : "");
      // The loupe: 15 x 15 texels around the mouse, each 8 pixels, with
      // the grid between them and alpha shown over a checker.
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      ImDrawList* draw = ImGui::GetWindowDrawList();
      for (int dy = -7; dy <= 7; ++dy)
        for (int dx = -7; dx <= 7; ++dx) {
          const uint32_t t = texel(mouseX_ + dx, mouseY_ + dy);
          const ImVec2 a(origin.x + float(dx + 7) * 8, origin.y + float(dy + 7) * 8), b(a.x + 8, a.y + 8);
          draw->AddRectFilled(a, b, ((dx + dy) & 1) ? IM_COL32(200, 200, 200, 255) : IM_COL32(255, 255, 255, 255));
          draw->AddRectFilled(a, b, IM_COL32(t >> 16 & 0xFF, t >> 8 & 0xFF, t & 0xFF, t >> 24));
          draw->AddRect(a, b, dx == 0 && dy == 0 ? IM_COL32(255, 0, 0, 255) : IM_COL32(96, 96, 96, 255));
        }
      ImGui::Dummy(ImVec2(15 * 8, 15 * 8));
    } else {
      ImGui::TextUnformatted("move the mouse over the picture");
    }
    image->texture->UnlockRect(0);
  }

  void SoundPanel(kxtool::Scene& scene) {
    const bool music = kxtool::Extension(scene.file) != "wav";
    if (ImGui::Button("Play")) {
      if (music) {
        KX.Music_Stop();
        KX.Music_Play(scene.file.c_str(), loop_ ? 1 : 0);
      } else {
        KX.Sound_VolumeSet(volume_);
        KX.Sound_PanSet(pan_);
        KX.Sound_Play(sound_, loop_ ? 1 : 0);
      }
    }
    ImGui::SameLine();
    if (ImGui::Button("Stop")) music ? KX.Music_Stop() : KX.Sound_StopAll();
    ImGui::SameLine();
    ImGui::Checkbox("loop", &loop_);
    if (!music) {
      if (ImGui::SliderInt("volume", &volume_, 0, 100)) KX.Sound_VolumeSet(volume_);
      if (ImGui::SliderInt("pan", &pan_, -100, 100)) KX.Sound_PanSet(pan_);
    }
  }

  void ModelPanel(kxtool::Scene& scene) {
    CHARA_OBJECT* c = nullptr;
    for (int i = 0; i < KX.Chara_Count() && !c; ++i)
      if (CHARA_OBJECT* o = KX.Chara_Get(i); o && o->inUse && KX.Model3_Get(o->model)) c = o;
    MODEL3* m = KX.Model3_Get(c->model);
    if (m->motionCount() > 0) {
      const std::string current = Text_ToUtf8(m->motions[size_t(std::clamp(scene.motion, 0, m->motionCount() - 1))].name);
      if (ImGui::BeginCombo("motion", current.c_str())) {
        for (int k = 0; k < m->motionCount(); ++k) {
          const std::string name = std::to_string(k) + " " + Text_ToUtf8(m->motions[size_t(k)].name);
          if (ImGui::Selectable(name.c_str(), k == scene.motion) && k != scene.motion) {
            scene.motion = k;
            restart_ = true;
            Seek(0);
          }
        }
        ImGui::EndCombo();
      }
    }
    int mode = scene.mode < 0 ? c->renderMode : scene.mode;
    if (ImGui::SliderInt("drawing path", &mode, 0, 9)) scene.mode = mode;
    ImGui::SliderInt("shadow type", &m->shadowType, 0, 4);
    ImGui::Checkbox("shader mode", &KX.ShaderMode);
    if (KX.ShaderMode) ImGui::SliderInt("screen effect", &KX.ScreenEffect.Type, 0, KxEffect2D::ScreenEffectTypes - 1);
    ImGui::SliderFloat("camera yaw", &scene.orbit.yaw, -180, 180, "%.0f");
    ImGui::SliderFloat("camera pitch", &scene.orbit.pitch, -85, 85, "%.0f");
    if (ImGui::Button("camera home")) scene.orbit = {};
    ImGui::SliderFloat("light yaw", &scene.light.yaw, -180, 180, "%.0f");
    ImGui::SliderFloat("light pitch", &scene.light.pitch, -85, 85, "%.0f");
    // The model's own fill setting: points, wireframe or solid.
    static const char* const kFills[] = {"points", "wireframe", "solid"};
    int fill = std::clamp(m->viewMode, 0, 2);
    if (ImGui::Combo("fill", &fill, kFills, 3)) m->viewMode = fill;
    if (ImGui::TreeNode("materials")) {
      for (int k = 0; k < m->materialCount(); ++k) {
        const MODEL3_MATERIAL& mat = m->materials[size_t(k)];
        ImGui::Text("%d %s: texture %d%s, draw type %d%s%s", k, Text_ToUtf8(mat.name).c_str(), mat.textureSlot,
                    mat.textureOn ? "" : " (off)", mat.drawType, mat.doubleSided ? ", double-sided" : "",
                    mat.mirror ? ", mirror" : "");
      }
      ImGui::TreePop();
    }
  }

  // Parts, bones, layers or items, each with its current key.
  void ListPanel() {
    if (KX.Movie.loaded == 1) {
      ImGui::TextUnformatted("items (current key)");
      for (int i = 0; i < KX.Movie_ItemCount(); ++i)
        if (const MOVIE_ITEM* it = KX.Movie_ItemGet(i))
          ImGui::Text("%2d %s  type %d  key %d/%d", i, Text_ToUtf8(it->name).c_str(), it->type, it->currentKey, it->keyCount);
    }
    for (int h = 0; h < KX.Effect_InstanceCount(); ++h)
      if (EFFECT_INSTANCE* inst = KX.Effect_InstanceGet(h))
        if (const KXE_EFFECT* e = KX.Effect_Get(inst->effect)) {
          ImGui::Text("effect %d: frame %d, particles %d", h, inst->frame, KX.Particle_Count());
          for (size_t i = 0; i < e->layers.size() && i < inst->states.size(); ++i)
            ImGui::Text("  %s  key %d/%d", Text_ToUtf8(e->layers[i].name).c_str(), inst->states[i].currentKey,
                        e->layers[i].keyCount);
        }
    for (int h = 0; h < KX.Obj2_Count(); ++h)
      if (OBJ2_OBJECT* o = KX.Obj2_Get(h)) {
        ImGui::Text("object %d: motion %d, frame %d", h, o->currentMotion, o->frame);
        for (int p = 1; p < std::clamp(o->partCount, 0, OBJ2_PART_MAX); ++p)
          ImGui::Text("  %s  key %d", Text_ToUtf8(o->partNames[p]).c_str(), o->parts[size_t(p)].currentKey);
      }
    for (int slot = 0; slot < KXB_MAX_OBJECTS; ++slot)
      if (KXB_OBJECT* o = KX.KxbInUse[slot] ? KX.KXB_Get(slot) : nullptr) {
        ImGui::Text("bone object %d: motion %d, frame %d", slot, o->motion, o->frame);
        for (int b = 1; b < std::clamp(o->boneCount, 0, KXB_MAX_BONES); ++b)
          ImGui::Text("  %s  key %d + %.2f", Text_ToUtf8(o->bones[b].name).c_str(), o->bones[b].key, o->bones[b].fraction);
      }
    // The particles' random numbers: a new seed starts the scene again with it.
    int seed = int(scene_->seed);
    ImGui::SetNextItemWidth(120);
    if (ImGui::InputInt("random seed", &seed) && seed >= 0) {
      scene_->seed = unsigned(seed);
      restart_ = true;
      Seek(target_);
    }
  }
};

View* g_view = nullptr;

// Sounds and music have nothing to draw: the view window stays empty and
// the panel plays them.
int ViewSound(const std::vector<std::string>& args, View& view) {
  kxtool::Scene scene;
  if (int status = kxtool::SceneParse(args, scene, kUsage, false)) return status;
  scene.load = [&] {
    if (kxtool::Extension(scene.file) != "wav") return !KX.Music_Load(scene.file.c_str());
    return (view.sound_ = KX.Sound_Load(scene.file.c_str())) >= 0;
  };
  return kxtool::RunScene(scene);
}

int ViewFile(const std::vector<std::string>& args) {
  const kxtool::Handler render = kxtool::HandlerFor("render", kxtool::Extension(args[0]));
  if (!render && !IsSound(args[0])) {
    std::fprintf(stderr, "kxtool view: %s: kxtool cannot draw files of this kind\n", args[0].c_str());
    return 1;
  }
  View view;
  view.savePath = kxtool::Option(args, "--save");
  if (!view.savePath.empty()) view.savePath = kxtool::AbsolutePath(view.savePath);
  if (std::string s = kxtool::Option(args, "--script"); !s.empty() && !ReadScript(s, view.script)) return 2;
  // The render command's own arguments, without ours, and no picture of its own.
  std::vector<std::string> renderArgs{args[0], "-"};
  for (size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "--save" || args[i] == "--script") && i + 1 < args.size()) {
      ++i;
      continue;
    }
    renderArgs.push_back(args[i]);
  }
  g_view = &view;
  kxtool::SetViewer(&view);
  const int status = render ? render(renderArgs) : ViewSound(renderArgs, view);
  kxtool::SetViewer(nullptr);
  g_view = nullptr;
  return status;
}

}  // namespace

void App_MsgProc(HWND, UINT msg, WPARAM w, LPARAM l) {
  if (g_view) g_view->Message(msg, w, l);
}

namespace {
const kxtool::Registration viewReg{
    "view",
    {"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds", "kxa", "kxb", "kxe", "kxv", "kxp", "kxo", "x",
     "mqo", "lwo", "dxf", "rok", "mx", "map2", "kxl", "map3", "mapdata", "wav", "mid", "midi", "rmi"},
    &ViewFile};
}  // namespace
