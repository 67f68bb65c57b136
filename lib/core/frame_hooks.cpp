// The places where the facilities meet start-up and the frame loop. The
// order inside each hook is the order of the frame; a facility that this
// build does not have yet simply has no line here.
#include "kx.h"

void LIBRARY::Init_AfterFolders() {
  NullTexture_Load();
}

void LIBRARY::Init_Sound() {
  Music_Init();
  Sound_DeviceCreate(MainWindow);
}

void LIBRARY::Init_Fonts() {
  // The text font at size 1; this also sets the screen scale of 2D drawing.
  Text_FontCreate(1.0f);
}

void LIBRARY::Loader_Poll() { Model3_ReadyPoll(); }

void LIBRARY::Frame_UpdateAnimations() {
  // movie, Obj2 frame counters, KXB objects, effect instances, KXO objects,
  // 3D object motion clocks.
  Obj2_Tick();
  KXB_AnimateAll();
  KXO_AnimateAll();
  Chara_AnimateAll();
}

void LIBRARY::Frame_ReleaseModels() { Model3_FrameRelease(); }

void LIBRARY::Frame_PoseAll() {
  // Obj2 objects, KXB objects and part transforms, then 3D poses.
  Obj2_UpdateAll();
  KXB_FrameAll();
  KXO_FrameAll();
  Chara_PoseAll();
}

void LIBRARY::Frame_RemoveReleased() { Obj2_RemoveReleased(); }

void LIBRARY::Frame_PrepareScene() {
  // effect transforms, 3D object visibility, the renderer's draw lists.
}

void LIBRARY::Frame_DefaultStates() { Draw_DefaultStates(); }

void LIBRARY::Frame_Draw3DPasses() {
  // KXO objects, the renderer's flush, blob/planar/stencil shadows.
}

void LIBRARY::Frame_DrawEffects() {}

void LIBRARY::Frame_Draw2DPass() {
  // Draws the 2D objects, calls App_Draw, flushes the text and draws the fade.
  Draw_Pass2D();
}

void LIBRARY::Frame_Draw2DObjects() {
  // bone-animated sprites, Obj2 objects, the image items of a playing movie.
  KXB_DrawAll();
  Obj2_DrawAll();
}

void LIBRARY::Frame_Draw2DEffects() {}

void LIBRARY::Frame_DrawMovieCaptions() {}

void LIBRARY::Frame_WindowSizeChanged() {}

void LIBRARY::Frame_WindowClosing() {
  // A recording or a media file never outlives the window: the file is
  // completed, the media closed.
  AVI_RecordEnd();
  if (Media.IsOpen() || !Media.path.empty()) Media.Stop();
  DebugFont.FontTexture_ReleaseBuffers();
  DebugFont.FontTexture_ReleaseTexture();
  Text_FontRelease();
}

bool LIBRARY::Media_VideoPlaying() { return Media.VideoPlaying(); }

int LIBRARY::AVI_FrameRate() { return AviRecorder ? AviRecorder->framesPerSecond : 0; }

void LIBRARY::AVI_CaptureFrame() { AVI_Capture(); }

void LIBRARY::Shader_Prepare() {}

void LIBRARY::Shader_Draw3D() {}

void LIBRARY::Device_SettingsDialog() {}
