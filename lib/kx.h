// KX: the library object. Every public operation of the library is a member
// of the one global object `KX` (class LIBRARY). Each facility keeps its
// members in its own class, declared in its own header; LIBRARY joins them,
// so a game calls KX.Image_Load, KX.Sound_Play, ... on one object.
//
// Facilities reach each other through the global `KX`.
#pragma once

#include "core/core.h"
#include "core/pad.h"
#include "diag/log.h"
#include "diag/files.h"
#include "core/loader.h"
#include "device/device_framework.h"
#include "sound/sound.h"
#include "sound/music.h"
#include "model/model3.h"
#include "model/chara.h"
#include "model/chara_skin.h"
#include "render3d/shadow.h"
#include "model/kxo.h"
#include "model/kxb.h"
#include "render3d/render3d.h"
#include "graphics2d/image.h"
#include "graphics2d/vertex_batch.h"
#include "graphics2d/image_draw.h"
#include "graphics2d/text.h"
#include "anim/obj2.h"
#include "anim/kxe.h"
#include "map/map2.h"
#include "map/kxl.h"
#include "map/map3.h"
#include "movie/media.h"
#include "movie/movie.h"
#include "movie/avi.h"
#include "render3d/shader.h"
#include "graphics2d/effect2d.h"

class LIBRARY : public KxLog,
                public KxFiles,
                public KxCore,
                public KxPad,
                public KxLoader,
                public KxDevice,
                public KxSound,
                public KxMusic,
                public KxImage,
                public KxDraw,
                public KxImageDraw,
                public KxText,
                public KxObj2,
                public KxEffect,
                public KxMap2,
                public KxKXL,
                public KxMap3,
                public KxModel,
                public KxChara,
                public KxSkin,
                public KxShadow,
                public KxKXO,
                public KxKXB,
                public KxRender3D,
                public KxMedia,
                public KxMovie,
                public KxAVI,
                public KxShader,
                public KxEffect2D {
 public:
  LIBRARY();
  ~LIBRARY();
  LIBRARY(const LIBRARY&) = delete;
  LIBRARY& operator=(const LIBRARY&) = delete;

  // Releases everything in the shut-down order. Runs from the destructor;
  // safe to call more than once.
  void LibShutdown();

  // ------------------------------------------------------------------------
  // Where the facilities meet start-up and the frame loop (frame_hooks.cpp).
  // Each calls, in its fixed order, whatever facilities this build has.

  void Init_AfterFolders();       // null texture, model buffers
  void Init_Sound();              // music system, then the sound device
  void Init_Fonts();              // the library's text fonts
  void Loader_Poll();             // mark background loads that completed
  void Frame_UpdateAnimations();  // one step of every animation clock
  void Frame_ReleaseModels();     // deferred model releases
  void Frame_PoseAll();           // once per pass: poses and skinning
  void Frame_RemoveReleased();    // deferred removal of animated objects
  void Frame_PrepareScene();      // effect transforms, 3D visibility, draw lists
  void Frame_DefaultStates();     // the default render states of the frame
  void Frame_Draw3DPasses();      // KXO objects, models, shadows
  void Frame_DrawEffects();       // effect instances in 3D
  void Frame_Draw2DPass();        // the 2D pass (the game's App_Draw is called there)
  void Frame_Draw2DObjects();     // in the 2D pass: bone sprites, Obj2 objects, movie pictures
  void Frame_Draw2DEffects();     // in the 2D pass: the effect objects
  void Frame_DrawMovieCaptions(); // at each text flush: a loaded movie's captions
  void Frame_WindowSizeChanged(); // after every window size update
  void Frame_WindowClosing();     // WM_CLOSE, after the device is released
  bool Media_VideoPlaying();      // a video in the media window stops the frame
  int AVI_FrameRate();            // frames per second of a running recording, else 0
  void AVI_CaptureFrame();        // appends the presented frame while recording
  void Shader_Prepare();          // makes the shader resources on first use
  void Shader_Draw3D();           // the shader 3D pass
  HRESULT Device_SettingsDialog(); // the device settings dialog (device/settings_dialog.cpp)
};

extern LIBRARY KX;
