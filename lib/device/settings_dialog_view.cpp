// The device settings dialog's face: the model's lists and radio buttons in
// three framed groups, drawn with ImGui in a tool window, plus the scripted
// clicks that tests and offscreen runs use.
#include <SDL.h>
#include <imgui.h>

#include "device/settings_dialog.h"
#include "win/tool_window.h"

namespace KX_Lib {

namespace {
// Labels fill the left of each row; every list and the Fullscreen button start at this x, so the
// controls line up in one column.
constexpr float kLabelWidth = 214.0f;
// Inset of a group's body from the frame's left edge, and the gap kept between a list's right end
// and the frame.
constexpr float kGroupPad = 8.0f;

// A framed group with its title set into the top edge, as dialog group boxes are.
template <typename F>
void Group(const char* title, F&& body) {
  // The body is laid out first so that the frame's height is known; frame and title are then added
  // to the draw list, and the title's backing in the window colour hides the border under the
  // text.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float lineH = ImGui::GetTextLineHeight();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float right = start.x + ImGui::GetContentRegionAvail().x;
  // Puts the body below the top edge, which runs through the title's middle half a line down, with
  // 4 pixels to spare.
  ImGui::Dummy(ImVec2(0, lineH * 0.5f + 4.0f));
  ImGui::Indent(kGroupPad);
  ImGui::BeginGroup();
  body();
  ImGui::EndGroup();
  ImGui::Unindent(kGroupPad);
  ImGui::Dummy(ImVec2(0, 2.0f));
  const ImVec2 end(right, ImGui::GetCursorScreenPos().y);
  const float top = start.y + lineH * 0.5f;
  const ImU32 edge = ImGui::GetColorU32(ImGuiCol_Border);
  dl->AddRect(ImVec2(start.x, top), ImVec2(end.x, end.y), edge);
  const ImVec2 size = ImGui::CalcTextSize(title);
  const ImVec2 at(start.x + 8.0f, start.y);
  dl->AddRectFilled(ImVec2(at.x - 3.0f, at.y), ImVec2(at.x + size.x + 3.0f, at.y + size.y),
                    ImGui::GetColorU32(ImGuiCol_WindowBg));
  dl->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), title);
  ImGui::Dummy(ImVec2(0, 4.0f));
}
}  // namespace

SettingsDialogView::SettingsDialogView(SettingsDialogModel& model, ToolWindow& window)
    : model_(model), window_(window) {}

// Draws one labelled drop-down: the preview is the selected text, or empty with no selection. The
// control's rectangle goes to rects_ on every frame, even when disabled; each item's rectangle
// goes to itemRects_ only while the list is open.
void SettingsDialogView::DrawList(int id, const char* label) {
  const SETTINGS_LIST& list = model_.List(id);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::SameLine(kLabelWidth);
  ImGui::SetNextItemWidth(-kGroupPad);
  ImGui::PushID(id);
  ImGui::BeginDisabled(!list.enabled);
  const char* preview = list.HasSelection() ? list.texts[size_t(list.selection)].c_str() : "";
  const bool open = ImGui::BeginCombo("##list", preview, ImGuiComboFlags_HeightLargest);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  rects_[id] = Rect{a.x, a.y, b.x, b.y};
  if (open) {
    int chosen = -1;
    for (size_t i = 0; i < list.texts.size(); i++) {
      ImGui::PushID(int(i));
      if (ImGui::Selectable(list.texts[i].c_str(), int(i) == list.selection)) chosen = int(i);
      const ImVec2 ia = ImGui::GetItemRectMin(), ib = ImGui::GetItemRectMax();
      itemRects_[{id, int(i)}] = Rect{ia.x, ia.y, ib.x, ib.y};
      ImGui::PopID();
    }
    ImGui::EndCombo();
    // The lists are refilled by the choice: only after the loop.
    if (chosen >= 0) model_.Select(id, chosen);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
}

// The model decides the dot and the disabled state on each frame; a click acts only on the frame
// it lands in, checking id in the model.
void SettingsDialogView::DrawRadio(int id, const char* label) {
  ImGui::BeginDisabled(!model_.RadioEnabled(id));
  if (ImGui::RadioButton(label, model_.RadioChecked(id))) model_.Check(id);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  rects_[id] = Rect{a.x, a.y, b.x, b.y};
  ImGui::EndDisabled();
}

// Once result_ holds OK or Cancel nothing more is drawn, so every later Frame and scripted click
// does nothing.
void SettingsDialogView::Frame() {
  if (result_ != 0) return;
  window_.Frame([this] {
    // Rectangles from the previous frame are dropped, so only a list open in this frame can be
    // clicked into.
    itemRects_.clear();
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("Direct3D Settings", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    Group("Adapter and device", [this] {
      DrawList(IDC_ADAPTER_COMBO, "Display Adapter:");
      DrawList(IDC_DEVICE_COMBO, "Render Device:");
    });
    Group("Display mode settings", [this] {
      DrawRadio(IDC_WINDOW, "Windowed");
      ImGui::SameLine(kLabelWidth);
      DrawRadio(IDC_FULLSCREEN, "Fullscreen");
      DrawList(IDC_ADAPTERFORMAT_COMBO, "Adapter Format:");
      DrawList(IDC_RESOLUTION_COMBO, "Resolution:");
      DrawList(IDC_REFRESHRATE_COMBO, "Refresh Rate:");
    });
    Group("Device settings", [this] {
      DrawList(IDC_BACKBUFFERFORMAT_COMBO, "Back Buffer Format:");
      DrawList(IDC_DEPTHSTENCILBUFFERFORMAT_COMBO, "Depth/Stencil Buffer Format:");
      DrawList(IDC_MULTISAMPLE_COMBO, "Multisample Type:");
      DrawList(IDC_MULTISAMPLE_QUALITY_COMBO, "Multisample Quality:");
      DrawList(IDC_VERTEXPROCESSING_COMBO, "Vertex Processing:");
      DrawList(IDC_PRESENTINTERVAL_COMBO, "Present Interval:");
    });

    const float buttonW = 80.0f;
    // Right-aligns the two 80-pixel buttons: with a content edge at 600 and spacing 8, OK spans
    // 432..512 and Cancel 520..600.
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 2 * buttonW - ImGui::GetStyle().ItemSpacing.x);
    const bool okEnabled = model_.OkEnabled();
    ImGui::BeginDisabled(!okEnabled);
    if (ImGui::Button("OK", ImVec2(buttonW, 0))) result_ = IDOK;
    rects_[IDC_OK] = Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                          ImGui::GetItemRectMax().y};
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(buttonW, 0))) result_ = IDCANCEL;
    rects_[IDC_CANCEL] = Rect{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                              ImGui::GetItemRectMax().y};

    // Enter is the default button, Escape cancels (an open list takes them first).
    const bool popupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    // Escape is taken on every frame, even with a list open, but it cancels only when no popup is
    // open and no button has already set the result.
    const bool escape = window_.TakeEscape();
    if (!popupOpen && result_ == 0) {
      if (escape) result_ = IDCANCEL;
      else if (okEnabled && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) result_ = IDOK;
    }
    ImGui::End();
  });
}

// Copies the last drawn rectangle of a control into the four outputs; for an id not drawn yet it
// returns false and leaves them untouched.
bool SettingsDialogView::ControlRect(int id, float& x0, float& y0, float& x1, float& y1) const {
  auto it = rects_.find(id);
  if (it == rects_.end()) return false;
  x0 = it->second.x0;
  y0 = it->second.y0;
  x1 = it->second.x1;
  y1 = it->second.y1;
  return true;
}

// Moves the pointer to the centre of r, then runs frames for hover, press and release, because
// ImGui reports a click only after seeing the pointer over the item and the button go down and up.
void SettingsDialogView::Click(const Rect& r) {
  window_.InjectMouseMove((r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f);
  Frame();   // hover
  window_.InjectMouseButton(0, true);
  Frame();
  window_.InjectMouseButton(0, false);
  Frame();
  Frame();   // the result drawn
}

// False when the control was never drawn or the dialog already has its result; a click on a
// disabled control still returns true.
bool SettingsDialogView::ClickControl(int id) {
  auto it = rects_.find(id);
  if (it == rects_.end() || result_ != 0) return false;
  Click(it->second);
  return true;
}

// The first click opens the list, and the frames it runs fill itemRects_ for the open list. False
// when the list can't be clicked or has no item at index.
bool SettingsDialogView::ClickItem(int id, int index) {
  if (!ClickControl(id)) return false;
  auto it = itemRects_.find({id, index});
  if (it == itemRects_.end()) return false;
  Click(it->second);
  return true;
}

// Injects Escape down and up with a frame after each; returns true whenever the dialog was still
// running, even if the key only closed an open list.
bool SettingsDialogView::PressEscape() {
  if (result_ != 0) return false;
  window_.InjectKey(SDL_SCANCODE_ESCAPE, true);
  Frame();
  window_.InjectKey(SDL_SCANCODE_ESCAPE, false);
  Frame();
  return true;
}

}  // namespace KX_Lib
