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
  Movie_Update();
  Obj2_Tick();
  KXB_AnimateAll();
  Effect_InstanceAdvanceAll(1.0f);
  Particle_UpdateAll();
  KXO_AnimateAll();
  Chara_AnimateAll();
}

void LIBRARY::Frame_ReleaseModels() { Model3_FrameRelease(); }

void LIBRARY::Frame_PoseAll() {
  // Obj2 objects, KXB objects and part transforms, then 3D poses.
  Obj2_UpdateAll();
  KXB_FrameAll();
  KXO_FrameAll();
  // Skinning runs inside the pose pass, for each instance right after its pose.
  if (!Chara_SkinHook) Chara_SkinHook = [](int index) { KX.Chara_Skin(index); };
  Chara_PoseAll();
}

void LIBRARY::Frame_RemoveReleased() { Obj2_RemoveReleased(); }

void LIBRARY::Frame_PrepareScene() {
  // effect transforms, 3D object visibility, the renderer's draw lists.
  Effect_TransformAll();
  Chara_VisibilityTest();
  Render3D_BuildLists();
  if (!ShaderMode) Toon_Project();
}

void LIBRARY::Frame_DefaultStates() { Draw_DefaultStates(); }

void LIBRARY::Frame_Draw3DPasses() {
  // KXO objects, the renderer's flush, blob/planar/stencil shadows.
  KXO_DrawAll();
  Render3D_Flush();
  if (ToonTextureLoaded && pd3dDevice) pd3dDevice->SetTexture(1, nullptr);
  // Shadows: blob, planar, stencil, over the models already drawn.
  Shadow_Passes();
}

void LIBRARY::Frame_DrawEffects() { Effect_Draw3D(); }

void LIBRARY::Frame_Draw2DPass() {
  // Draws the 2D objects, calls App_Draw, flushes the text and draws the fade.
  Draw_Pass2D();
}

void LIBRARY::Frame_Draw2DObjects() {
  // bone-animated sprites, Obj2 objects, the image items of a playing movie.
  KXB_DrawAll();
  Obj2_DrawAll();
  Movie_DrawPictures();
}

void LIBRARY::Frame_Draw2DEffects() {
  Effect_DrawAll();
  Particle_DrawAll();
}

void LIBRARY::Frame_DrawMovieCaptions() { Movie_DrawCaptions(); }

void LIBRARY::Frame_WindowSizeChanged() {
  // The stencil shadows darken through a quad the size of the window.
  Shadow_QuadFill();
}

void LIBRARY::Frame_WindowClosing() {
  Shadow_Release();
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

void LIBRARY::Shader_Prepare() {
  if (!ShaderMade) Shader_Init();
}

void LIBRARY::Shader_Draw3D() { Shader_ModePass(); }
