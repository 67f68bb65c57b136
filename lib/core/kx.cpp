// The library object: construction with every default, and the release of
// everything at program exit in a fixed order.
#include "kx.h"

LIBRARY KX;

KxCore::KxCore() {
  std::snprintf(versionText_, sizeof versionText_, "%4.4lf", LibVersion);
}

LIBRARY::LIBRARY() {
  // The background loader runs from the start; it only works when loads are
  // queued. The eight thread slots are built but not started.
  LibDataLoader_Start();
  ThreadSlots_Build();
  CPU_PossessionSet(false);
  V_SyncSet(true);  // no window yet: only the flag is stored
}

LIBRARY::~LIBRARY() { LibShutdown(); }

void LIBRARY::LibShutdown() {
  static bool done = false;
  if (done) return;
  done = true;
  // An unfinished recording is completed; the media player closes.
  AVI_RecordEnd();
  if (Media.IsOpen() || !Media.path.empty()) Media.Stop();
  // Music and sound first.
  Music_Shutdown();
  Sound_Shutdown();
  Pad_Shutdown();
  // Worker thread slots.
  Thread_StopAll();
  // Tables of the later facilities release here in their order: model load
  // cache and null texture; maps; effects; Obj2; bones, models, instances,
  // images; scratch buffers and DebugFont.
  Movie_Shutdown();
  ModelLoadCache.clear();
  NullTexture_Release();
  Map2_Shutdown();
  KXL_ReleaseAll();
  MapData_ReleaseAll();
  Map3_ReleaseAll();
  Effect_InstanceDeleteAll();
  Particle_Clear();
  Effect_ReleaseAll();
  Obj2_ReleaseAll();
  KXB_ReleaseAll();
  KXO_ReleaseAll();
  Model3_ReleaseAll();
  Chara_DeleteAll();
  Image_ReleaseAll();
  DebugFont.FontTexture_ReleaseBuffers();
  DebugFont.FontTexture_ReleaseTexture();
  Text_FontRelease();
  Toon_Release();
  Render3D_EffectPathsRelease();
  Device_Shutdown();
  // The loader stops last; the loader lock outlives it.
  LibDataLoader_End();
}
