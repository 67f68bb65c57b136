// The places where the facilities meet start-up and the frame loop. The
// order inside each hook is the order of the frame; a facility that this
// build does not have yet simply has no line here.
#include "kx.h"

void LIBRARY::Init_AfterFolders() {}

void LIBRARY::Init_Sound() {}

void LIBRARY::Init_Fonts() {}

void LIBRARY::Loader_Poll() {}

void LIBRARY::Frame_UpdateAnimations() {
  // movie, Obj2 frame counters, KXB objects, effect instances, KXO objects,
  // 3D object motion clocks.
}

void LIBRARY::Frame_ReleaseModels() {}

void LIBRARY::Frame_PoseAll() {
  // Obj2 objects, KXB objects and part transforms, then 3D poses.
}

void LIBRARY::Frame_RemoveReleased() {}

void LIBRARY::Frame_PrepareScene() {
  // effect transforms, 3D object visibility, the renderer's draw lists.
}

void LIBRARY::Frame_DefaultStates() {}

void LIBRARY::Frame_Draw3DPasses() {
  // KXO objects, the renderer's flush, blob/planar/stencil shadows.
}

void LIBRARY::Frame_DrawEffects() {}

void LIBRARY::Frame_Draw2DPass() {
  if (App_Draw) App_Draw();
}

void LIBRARY::Frame_WindowSizeChanged() {}

void LIBRARY::Frame_WindowClosing() {}

bool LIBRARY::Media_VideoPlaying() { return false; }

int LIBRARY::AVI_FrameRate() { return 0; }

void LIBRARY::AVI_CaptureFrame() {}

void LIBRARY::Shader_Prepare() {}

void LIBRARY::Shader_Draw3D() {}

void LIBRARY::Device_SettingsDialog() {}
