// The log viewer: a "Log" tool window listing every line of the run, the
// newest selected and scrolled into view. It is opt-in (KX_LOG_WINDOW=1 or
// LogWindowShow) and needs a desktop; stderr and "_Log.txt" get the lines
// either way.
//
// LogPrint runs on any thread and must never wait for the window: it only
// appends to a pending list under a lock held for that append. The main
// thread takes the pending lines and redraws from the message pump, at most
// 30 times a second.
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <mutex>

#include "diag/log_window.h"
#include "kx.h"
#include "win/tool_window.h"

namespace {

constexpr int kWidth = 292;
constexpr uint64_t kFrameMs = 1000 / 30 + 1;

struct Viewer {
  std::mutex pendingLock;
  std::vector<std::string> pending;
  std::atomic<bool> accepting{false};
  // Main thread only.
  ToolWindow window;
  std::vector<std::string> lines;
  int selection = -1;
  bool scrollToNewest = false;
  bool hooked = false;
  uint64_t lastDraw = 0;
};

// Never destroyed: a line may be logged during static destruction.
Viewer& V() {
  static Viewer* v = new Viewer;
  return *v;
}

void PumpHook(void*);

void TakePending(Viewer& v) {
  std::vector<std::string> got;
  {
    std::lock_guard<std::mutex> lock(v.pendingLock);
    got.swap(v.pending);
  }
  if (got.empty()) return;
  for (std::string& l : got) v.lines.push_back(std::move(l));
  v.selection = int(v.lines.size()) - 1;   // the newest line, as the list box selects it
  v.scrollToNewest = true;
}

void Draw(Viewer& v) {
  v.window.Frame([&v] {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(255, 255, 255, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(2, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::Begin("Log", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysVerticalScrollbar);
    ImGuiListClipper clipper;
    clipper.Begin(int(v.lines.size()));
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
        ImGui::PushID(i);
        const std::string& line = v.lines[size_t(i)];
        const ImVec2 size(ImGui::CalcTextSize(line.c_str()).x, 0.0f);
        if (ImGui::Selectable(line.c_str(), i == v.selection, ImGuiSelectableFlags_None, size)) v.selection = i;
        ImGui::PopID();
      }
    }
    clipper.End();
    if (v.scrollToNewest) {
      ImGui::SetScrollHereY(1.0f);
      v.scrollToNewest = false;
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
  });
  v.lastDraw = SDL_GetTicks64();
}

void CloseViewer(Viewer& v) {
  v.accepting = false;
  {
    std::lock_guard<std::mutex> lock(v.pendingLock);
    v.pending.clear();
  }
  v.window.Close();
  v.lines.clear();
  v.selection = -1;
  if (v.hooked) Window_RemovePumpHook(&PumpHook, nullptr);
  v.hooked = false;
}

// After every pump of the message loop.
void PumpHook(void*) {
  Viewer& v = V();
  if (!v.window.IsOpen()) return;
  // Escape or the close button closes the viewer only; the game goes on.
  if (v.window.TakeCloseRequest() || v.window.TakeEscape()) {
    CloseViewer(v);
    return;
  }
  const uint64_t now = SDL_GetTicks64();
  if (now - v.lastDraw < kFrameMs) return;
  const size_t before = v.lines.size();
  TakePending(v);
  // Redraw for new lines and input, and now and then for the window system.
  if (v.lines.size() != before || v.window.HasPendingInput() || now - v.lastDraw >= 500) Draw(v);
}

}  // namespace

void LogViewer_Push(const std::string& line) {
  Viewer& v = V();
  if (!v.accepting) return;
  std::lock_guard<std::mutex> lock(v.pendingLock);
  v.pending.push_back(line);
}

bool LogViewer_Accept(const std::vector<std::string>& lines) {
  if (!Desktop_Available()) return false;
  Viewer& v = V();
  if (v.accepting) return false;   // open already
  v.lines = lines;
  v.selection = int(v.lines.size()) - 1;
  v.scrollToNewest = true;
  v.accepting = true;
  return true;
}

void LogViewer_Open() {
  Viewer& v = V();
  if (!v.accepting || v.window.IsOpen()) return;
  // The left edge of the screen, as tall as the usable desktop allows.
  int height = GetSystemMetrics(SM_CYFULLSCREEN);
  if (SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 0) height = usable.h;
  }
  if (height <= 0) height = 720;
  if (!v.window.Open("Log", 0, 0, kWidth, height, true)) {
    CloseViewer(v);
    return;
  }
  // The window manager's title bar sits above the client area: keep the
  // whole window on the screen.
  int top = 0;
  if (SDL_Window* w = SDL_GetWindowFromID(v.window.WindowId());
      w && SDL_GetWindowBordersSize(w, &top, nullptr, nullptr, nullptr) == 0 && top > 0) {
    v.window.Move(0, top, kWidth, height - top);
  }
  Window_AddPumpHook(&PumpHook, nullptr);
  v.hooked = true;
  TakePending(v);
  Draw(v);
}

void KxLog::LogWindow_Move(int x, int y, int width, int height) {
  Viewer& v = V();
  if (!v.window.IsOpen()) return;
  v.window.Move(x, y, width, height);
  Draw(v);
}

bool KxLog::LogViewerOpen() const { return V().window.IsOpen(); }

// ---------------------------------------------------------------- tests and tools
bool LogViewer_OpenOffscreen(int width, int height) {
  Viewer& v = V();
  if (v.window.IsOpen()) return false;
  v.lines = KX.LogLines();
  v.selection = int(v.lines.size()) - 1;
  v.scrollToNewest = true;
  v.accepting = true;
  if (!v.window.OpenOffscreen(width, height)) {
    CloseViewer(v);
    return false;
  }
  Window_AddPumpHook(&PumpHook, nullptr);
  v.hooked = true;
  return true;
}

void LogViewer_Frame() {
  Viewer& v = V();
  if (!v.window.IsOpen()) return;
  if (v.window.TakeCloseRequest() || v.window.TakeEscape()) {
    CloseViewer(v);
    return;
  }
  TakePending(v);
  Draw(v);
}

void LogViewer_Close() { CloseViewer(V()); }
ToolWindow* LogViewer_Window() { return V().window.IsOpen() ? &V().window : nullptr; }
size_t LogViewer_LineCount() { return V().lines.size(); }
int LogViewer_Selection() { return V().selection; }
