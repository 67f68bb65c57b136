// The main window, its procedure, and the key and mouse state.
#include "kx.h"

#include <cmath>

namespace {

// Forwards every message to the single global KX object, so all windows made with this procedure
// share one KxCore state.
LRESULT CALLBACK_Window(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The game's hook sees every message first; the library's answer counts.
  if (App_MsgProc) App_MsgProc(hwnd, msg, wParam, lParam);
  return KX.WndProc(hwnd, msg, wParam, lParam);
}

// Client coordinates arrive as 16-bit values; while the mouse is captured
// they go negative left of and above the window.
int32_t MouseCoord(WORD v) { return v > 10000 ? int32_t(v) - 65536 : int32_t(v); }

}  // namespace

// A second call returns true without making another window. The window is centred from the screen
// size: a 1920-wide screen and a 1280-wide window give x = 320.
bool KxCore::Window_Create() {
  if (MainWindow) return true;
  int x = (ScreenWidth - WindowWidth) / 2;
  int y = (ScreenHeight - WindowHeight) / 2;
  MainWindow = ::Window_Create(WindowTitle.c_str(), x, y, WindowWidth, WindowHeight, CALLBACK_Window);
  if (!MainWindow) return false;
  // FocusWindow is filled only when nothing has claimed it yet; Device_Create passes FocusWindow
  // to CreateDevice as the focus window.
  if (!FocusWindow) FocusWindow = MainWindow;
  // Starts in windowed mode with the window and client rectangles saved, so a later restore has a
  // real size to go back to.
  SavedWindowed = true;
  GetWindowRect(MainWindow, &SavedWindowRect);
  GetClientRect(MainWindow, &SavedClientRect);
  return true;
}

// The result is truncated to an integer: a width of 1280 gives 720, and a width of 1000 gives 562
// (562.5 truncated).
int KxCore::Window_HeightFor(int width) {
  // 16:9 of the client width. (Windows adds its border allowances here; our
  // window is all client area.)
  return int(double(width) * 0.5625);
}

// Takes the size from the device's back buffer, not from the window, so WindowWidth and
// WindowHeight match what is rendered. With no device, or when the back buffer cannot be fetched,
// the old values stay and are still logged and announced.
void KxCore::Window_SizeUpdate() {
  if (IDirect3DDevice9* dev = KX.pd3dDevice) {
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back) {
      D3DSURFACE_DESC desc{};
      back->GetDesc(&desc);
      // GetBackBuffer adds a reference, so it is released at once; a reference kept here would
      // leave the device count above zero, which Device_Cleanup logs.
      back->Release();
      WindowWidth = int(desc.Width);
      WindowHeight = int(desc.Height);
    }
  }
  KX.LogPrint("WindowSize %d×%d", WindowWidth, WindowHeight);
  KX.Frame_WindowSizeChanged();
}

LRESULT KxCore::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // On any size change that is not a minimise, the outer height is snapped to Window_HeightFor
    // its width: dragging the window to 1000 wide moves it to 1000×562.
    case WM_SIZE: {
      RECT rc{};
      if (wParam != SIZE_MINIMIZED && GetWindowRect(hwnd, &rc)) {
        int w = rc.right - rc.left;
        int h = Window_HeightFor(w);
        if (h != rc.bottom - rc.top) MoveWindow(hwnd, rc.left, rc.top, w, h, TRUE);
      }
      // Skipped when minimised, because the client area is then zero-sized;
      // Device_SizeUpdateParams would turn such a size away anyway.
      if (wParam != SIZE_MINIMIZED) {
        KX.Device_Reset();
        Window_SizeUpdate();
      }
      break;
    }
    case WM_ACTIVATE:
      ClockRestartRequest();
      break;
    // Draws from this message only while the window is inactive and windowed, every device object
    // is made and restored, and no video is playing. In any other case the message goes straight
    // to DefWindowProcA.
    case WM_PAINT:
      if (KX.pd3dDevice && !Active && KX.Windowed && KX.DeviceObjectsInited && KX.DeviceObjectsRestored &&
          !KX.Media_VideoPlaying()) {
        Draw_Scene();
        KX.Device_Present();
      }
      break;
    // The device is shut down before its window is destroyed. MainWindow and FocusWindow are
    // cleared so later code sees no window. Returning 0 keeps DefWindowProcA from destroying the
    // window a second time.
    case WM_CLOSE:
      KX.Device_Shutdown();
      KX.Frame_WindowClosing();
      DestroyWindow(hwnd);
      PostQuitMessage(0);
      MainWindow = nullptr;
      if (FocusWindow == hwnd) FocusWindow = nullptr;
      return 0;
    case MCIWNDM_NOTIFYMODE:
      // The media reached its end: again when looped, else closed.
      KX.Media.ModeNotify(wParam, lParam);
      break;
    // While fullscreen and active, the cursor is hidden and TRUE is returned, so the default
    // handler does not set a cursor again.
    case WM_SETCURSOR:
      if (Active && !KX.Windowed) {
        ShowCursor(FALSE);
        return TRUE;
      }
      break;
    // In fullscreen every point reports as client area, so no border or caption hit test can start
    // a resize or a move.
    case WM_NCHITTEST:
      if (!KX.Windowed) return HTCLIENT;
      break;
    // Virtual-key codes of 256 and above are ignored. Only a key whose state is 0 becomes 1
    // (pressed); auto-repeat messages for a key already held leave its state alone.
    case WM_KEYDOWN:
      if (wParam < 256) {
        KeyDown[wParam] = 1;
        if (KeyState[wParam] == 0) KeyState[wParam] = 1;
      }
      break;
    case WM_KEYUP:
      if (wParam < 256) {
        KeyDown[wParam] = 0;
        KeyState[wParam] = 3;
      }
      break;
    // The settings dialog and the fullscreen switch run paused, so no frame advances while they
    // block.
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 40002:
          Pause(true);
          KX.Device_SettingsDialog();
          Pause(false);
          return 0;
        case 40003:
          Pause(true);
          if (FAILED(KX.Device_ToggleFullscreen())) KX.ErrorShow(0x8200000C, 1);
          Pause(false);
          return 0;
        // Switches frame movement on or off, calling FrameTimer(2) when stopping and FrameTimer(1)
        // when starting.
        case 40004:
          if (FrameMoving) FrameTimer(2);
          else FrameTimer(1);
          FrameMoving = !FrameMoving;
          break;
        // Leaves movement stopped with SingleStep set. FrameTimer(2) is called if movement was on,
        // FrameTimer(3) if it was already off.
        case 40005:
          if (FrameMoving) FrameTimer(2);
          else FrameTimer(3);
          FrameMoving = false;
          SingleStep = true;
          break;
        // Goes through WM_CLOSE, so the same teardown runs as for the window's close button.
        case 40006:
          SendMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
        default:
          break;
      }
      break;
    // In fullscreen, returning 1 swallows these system commands, so none of them can size, move or
    // maximise the window, open the keyboard menu or change monitor power.
    case WM_SYSCOMMAND:
      if (!KX.Windowed) {
        switch (wParam & 0xFFF0) {
          case SC_SIZE: case SC_MOVE: case SC_MAXIMIZE: case SC_KEYMENU: case SC_MONITORPOWER:
            return 1;
          default:
            break;
        }
      }
      break;
    // After storing the mouse position, the hardware cursor is placed at the screen cursor
    // position; that position is converted to client coordinates only in fullscreen.
    case WM_MOUSEMOVE:
      MouseX = MouseCoord(LOWORD(lParam));
      MouseY = MouseCoord(HIWORD(lParam));
      if (Active && KX.pd3dDevice) {
        POINT pt{};
        GetCursorPos(&pt);
        if (!KX.Windowed) ScreenToClient(hwnd, &pt);
        KX.pd3dDevice->SetCursorPosition(pt.x, pt.y, 0);
      }
      break;
    // Capture keeps the matching button-up and mouse moves arriving when the button is released
    // outside the window. This is where MouseCoord's negative values come from.
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN: {
      POINT p{MouseCoord(LOWORD(lParam)), MouseCoord(HIWORD(lParam))};
      SetCapture(hwnd);
      if (msg == WM_LBUTTONDOWN) { MouseL = 1; MouseLDown = p; }
      if (msg == WM_RBUTTONDOWN) { MouseR = 1; MouseRDown = p; }
      if (msg == WM_MBUTTONDOWN) { MouseM = 1; MouseMDown = p; }
      break;
    }
    case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: {
      POINT p{MouseCoord(LOWORD(lParam)), MouseCoord(HIWORD(lParam))};
      ReleaseCapture();
      if (msg == WM_LBUTTONUP) { MouseL = 0; MouseLUp = p; }
      if (msg == WM_RBUTTONUP) { MouseR = 0; MouseRUp = p; }
      if (msg == WM_MBUTTONUP) { MouseM = 0; MouseMUp = p; }
      break;
    }
    case WM_ENTERMENULOOP:
      Pause(true);
      break;
    case WM_EXITMENULOOP:
      Pause(false);
      break;
    case WM_POWERBROADCAST:
      if (wParam == 0 || wParam == 7) return TRUE;
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

D3DXQUATERNION KxCore::CursorRotation(HWND hwnd, float r) {
  D3DXQUATERNION q(0, 0, 0, 1);
  RECT rc{};
  POINT pt{};
  if (!GetClientRect(hwnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return q;
  GetCursorPos(&pt);
  ScreenToClient(hwnd, &pt);
  float x = 2.0f * float(pt.x) / float(rc.right) - 1.0f;
  float y = 2.0f * float(pt.y) / float(rc.bottom) - 1.0f;
  if (x == 0.0f && y == 0.0f) return q;
  float d = std::sqrt(x * x + y * y);
  float z = r * 0.70710678f > d ? std::sqrt(r * r - d * d) : r * r / (2.0f * d);
  D3DXVECTOR3 axis(y * r, -x * r, 0.0f);
  float dx = x, dy = y, dz = z - r;
  float t = std::sqrt(dx * dx + dy * dy + dz * dz) / (2.0f * r);
  // On the hyperbolic sheet t can go past 1, outside asin's domain. With r = 0.5 and x = 1, y = 0:
  // z = 0.125, chord ≈ 1.068, t ≈ 1.068, clamped to 1.
  t = std::clamp(t, -1.0f, 1.0f);
  D3DXQuaternionRotationAxis(&q, &axis, 2.0f * std::asin(t));
  return q;
}

// ------------------------------------------------------------------ camera

void KxCore::Camera_EyeSet(float x, float y, float z) {
  // Each setter applies the view at once. With no device only the stored vector changes, and
  // nothing reaches the device until Camera_Apply runs with one.
  CameraEye = D3DXVECTOR3(x, y, z);
  Camera_Apply();
}

void KxCore::Camera_AtSet(float x, float y, float z) {
  CameraAt = D3DXVECTOR3(x, y, z);
  Camera_Apply();
}

// Builds a left-handed look-at view from CameraEye, CameraAt and CameraUp and sets it on the
// device.
void KxCore::Camera_Apply() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &CameraEye, &CameraAt, &CameraUp);
  dev->SetTransform(D3DTS_VIEW, &view);
}

// Read back from the device, so this is whatever was last set there; identity when there is no
// device. ProjectionGet works the same way.
D3DXMATRIX KxCore::ViewGet() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (KX.pd3dDevice) KX.pd3dDevice->GetTransform(D3DTS_VIEW, &m);
  return m;
}

D3DXMATRIX KxCore::ProjectionGet() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  if (KX.pd3dDevice) KX.pd3dDevice->GetTransform(D3DTS_PROJECTION, &m);
  return m;
}

// Projects a world point through the device's view and projection into viewport pixels with y
// pointing down. Depth is clip-space z before the divide by w. A point at clip (0,0) lands at
// (Width/2, Height/2). When w is 0, x and y stay 0.
void KxCore::WorldToScreen(float x, float y, float z, float* sx, float* sy, float* depth) {
  float ox = 0, oy = 0, od = 0;
  if (IDirect3DDevice9* dev = KX.pd3dDevice) {
    D3DXMATRIX identity, view, proj;
    D3DXMatrixIdentity(&identity);
    // The device's world transform is set to identity here and is left that way after the call.
    dev->SetTransform(D3DTS_WORLD, &identity);
    D3DVIEWPORT9 vp{};
    dev->GetViewport(&vp);
    dev->GetTransform(D3DTS_VIEW, &view);
    dev->GetTransform(D3DTS_PROJECTION, &proj);
    D3DXMATRIX vpm;
    D3DXMatrixMultiply(&vpm, &view, &proj);
    D3DXVECTOR4 out;
    D3DXVECTOR4 in(x, y, z, 1.0f);
    D3DXVec4Transform(&out, &in, &vpm);
    if (out.w != 0.0f) {
      ox = (out.x / out.w + 1.0f) * float(vp.Width) / 2.0f;
      oy = (1.0f - out.y / out.w) * float(vp.Height) / 2.0f;
    }
    od = out.z;
    // With design scaling, pixels are rescaled to the design resolution: in a 1920-wide window
    // with a 1280 design width, x = 960 becomes 640.
    if (DesignScaleOn && WindowWidth > 0 && WindowHeight > 0) {
      ox *= float(DesignWidth) / float(WindowWidth);
      oy *= float(DesignHeight) / float(WindowHeight);
    }
  }
  if (sx) *sx = ox;
  if (sy) *sy = oy;
  if (depth) *depth = od;
}
