// Music. See music.h.
#include "sound/music.h"

#include <cstring>
#include <new>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"

// ---------------------------------------------------------------------------
// CMusicSegment

CMusicSegment::CMusicSegment(IDirectMusicSegment8* segment, IDirectMusicLoader8* loader,
                             IDirectMusicPerformance8* performance)
    : segment_(segment), loader_(loader), performance_(performance) {
  // Segment files made with DirectMusic Producer may carry an audio-path
  // configuration; MIDI and wave files never do, so there is no embedded
  // audio path to make.
}

CMusicSegment::~CMusicSegment() {
  if (!segment_) return;
  if (loader_) loader_->ReleaseObjectByUnknown(segment_);
  if (downloaded_ && performance_) segment_->Unload(performance_);
  segment_->Release();
  segment_ = nullptr;
}

HRESULT CMusicSegment::Play(DWORD flags, IDirectMusicAudioPath8* audioPath) {
  if (!segment_ || !performance_) return CO_E_NOTINITIALIZED;
  if (!downloaded_) return DSERR_GENERIC;
  (void)audioPath;   // every segment plays on the one stereo mix
  return performance_->PlaySegmentEx(segment_, flags);
}

HRESULT CMusicSegment::Stop(DWORD flags) {
  if (!segment_ || !performance_) return CO_E_NOTINITIALIZED;
  return performance_->Stop(segment_, flags);
}

HRESULT CMusicSegment::SetRepeats(DWORD repeats) {
  if (!segment_) return CO_E_NOTINITIALIZED;
  return segment_->SetRepeats(repeats);
}

HRESULT CMusicSegment::Download(IDirectMusicAudioPath8*) {
  if (!segment_ || !performance_) return CO_E_NOTINITIALIZED;
  const HRESULT hr = segment_->Download(performance_);
  if (hr >= 0) downloaded_ = true;
  return hr;
}

bool CMusicSegment::IsPlaying() const {
  return segment_ && performance_ && performance_->IsPlaying(segment_) == DS_OK;
}

// ---------------------------------------------------------------------------
// C3DMusicSegment: nothing in the library makes one. Without 3D audio paths
// it does the least a 3D segment must: load, download and play like a plain
// segment, on the audio path given (always none here).

C3DMusicSegment::C3DMusicSegment(IDirectMusicSegment8* segment, IDirectMusicLoader8* loader,
                                 IDirectMusicPerformance8* performance, IDirectMusicAudioPath8* audioPath)
    : CMusicSegment(segment, loader, performance), audioPath_(audioPath) {}

C3DMusicSegment::~C3DMusicSegment() = default;

HRESULT C3DMusicSegment::Play(DWORD flags, IDirectMusicAudioPath8* audioPath) {
  return CMusicSegment::Play(flags, audioPath ? audioPath : audioPath_);
}

// ---------------------------------------------------------------------------
// CMusicSystem

// There is no COM apartment to enter on Linux.
CMusicSystem::CMusicSystem() = default;

CMusicSystem::~CMusicSystem() {
  if (loader_) loader_->Release();
  loader_ = nullptr;
  if (performance_) {
    performance_->Stop(nullptr, 0);
    performance_->CloseDown();
    performance_->Release();
  }
  performance_ = nullptr;
}

HRESULT CMusicSystem::Initialize(HWND window, DWORD performanceChannels, DWORD defaultPathType, IDirectSound*) {
  HRESULT hr = DirectMusicLoaderCreate(&loader_);
  if (hr < 0) {
    loader_ = nullptr;
    return hr;
  }
  hr = DirectMusicPerformanceCreate(&performance_);
  if (hr < 0) {
    performance_ = nullptr;
    return hr;
  }
  // One mixer serves sound effects and music alike, so a DirectSound
  // object of the caller's is not needed. There is no 3D listener either.
  hr = performance_->InitAudio(window, defaultPathType, performanceChannels, DMUS_AUDIOF_ALL);
  if (hr < 0) return hr;
  return DS_OK;
}

HRESULT CMusicSystem::LoadSegmentObject(IDirectMusicSegment8** segment, const char* path) {
  *segment = nullptr;
  if (!loader_) return CO_E_NOTINITIALIZED;
  std::vector<uint8_t> bytes;
  if (!path || !File_ReadAll(path, bytes)) return DSERR_GENERIC;
  return loader_->LoadSegmentFromMemory(bytes.data(), bytes.size(), segment);
}

HRESULT CMusicSystem::Prepare(CMusicSegment* segment, bool downloadNow, bool isMidi) {
  if (isMidi) segment->Segment()->SetStandardMIDIFile();
  if (downloadNow) return segment->Download();
  return DS_OK;
}

HRESULT CMusicSystem::LoadSegment(CMusicSegment** segment, const char* path, bool downloadNow, bool isMidi) {
  if (!segment) return DSERR_INVALIDPARAM;
  *segment = nullptr;
  IDirectMusicSegment8* object = nullptr;
  HRESULT hr = LoadSegmentObject(&object, path);
  if (hr < 0) return hr;
  auto* wrapped = new (std::nothrow) CMusicSegment(object, loader_, performance_);
  if (!wrapped) {
    object->Release();
    return DSERR_OUTOFMEMORY;
  }
  *segment = wrapped;
  // As with DirectMusic, a failed download leaves the segment made and
  // returned; the caller decides what to keep.
  return Prepare(wrapped, downloadNow, isMidi);
}

// Nothing in the library calls this. A Linux program has no resource
// section, so the resource is never found and the result is the one the
// resource calls give for that: failure.
HRESULT CMusicSystem::LoadSegmentFromResource(CMusicSegment** segment, const char*, const char*, bool, bool) {
  if (segment) *segment = nullptr;
  return DSERR_GENERIC;
}

// Nothing in the library calls this: a 3D segment loads like any segment
// and plays on the stereo mix (see C3DMusicSegment).
HRESULT CMusicSystem::LoadSegment3D(C3DMusicSegment** segment, const char* path, bool downloadNow, bool isMidi,
                                    IDirectMusicAudioPath8* audioPath) {
  if (!segment) return DSERR_INVALIDPARAM;
  *segment = nullptr;
  IDirectMusicSegment8* object = nullptr;
  HRESULT hr = LoadSegmentObject(&object, path);
  if (hr < 0) return hr;
  auto* wrapped = new (std::nothrow) C3DMusicSegment(object, loader_, performance_, audioPath);
  if (!wrapped) {
    object->Release();
    return DSERR_OUTOFMEMORY;
  }
  *segment = wrapped;
  return Prepare(wrapped, downloadNow, isMidi);
}

// Nothing in the library calls this. DirectMusic scripts run in
// DirectMusic's own script engine, which has no counterpart here: refused.
HRESULT CMusicSystem::LoadScript(CMusicScript** script, const char*) {
  if (script) *script = nullptr;
  return DSERR_GENERIC;
}

void CMusicSystem::CollectGarbage() {
  if (loader_) loader_->CollectGarbage();
}

// ---------------------------------------------------------------------------
// The library's music operations

void KxMusic::Music_Init() {
  Music_Release();
  // Segment notifications are not registered: nothing in the library waits
  // for them.
  MusicSystem = std::make_unique<CMusicSystem>();
  if (MusicSystem->Initialize(KX.MainWindow, 128, DMUS_APATH_DYNAMIC_STEREO, nullptr) < 0) {
    // Music will not play; Music_Play fails quietly from here on.
    return;
  }
}

void KxMusic::Music_Release() {
  MusicSegment.reset();
  MusicSystem.reset();
  MusicPath.clear();
}

bool KxMusic::Music_Load(const char* path) {
  MusicSegment.reset();
  if (!MusicSystem || !path) return true;
  MusicSystem->CollectGarbage();
  // The type follows the name, as it always has: ".mid" or ".rmi" anywhere
  // in the path (a folder name counts too), compared case-sensitively.
  const bool isMidi = std::strstr(path, ".mid") || std::strstr(path, ".rmi");
  CMusicSegment* segment = nullptr;
  const HRESULT hr = MusicSystem->LoadSegment(&segment, path, true, isMidi);
  MusicSegment.reset(segment);
  return hr < 0;
}

void KxMusic::Music_Play(const char* path, int loop) {
  if (!path) return;
  if (MusicPath == path) return;   // the same music is not restarted
  // The path is remembered only once its music has loaded: a file that
  // failed once can be tried again. A failed load has also dropped the
  // music that was loaded before, so no path is current any more.
  if (Music_Load(path)) {
    // Said in the log: a file the synthesizer cannot play would otherwise
    // be silence that looks like music.
    if (MusicSystem) KX.LogPrint("*** Load Error *** %s は再生できません。", path);
    MusicPath.clear();
    return;
  }
  MusicPath = path;
  if (MusicSegment->SetRepeats(loop == 1 ? DWORD(DMUS_SEG_REPEAT_INFINITE) : DWORD(0)) >= 0) MusicSegment->Play(DMUS_SEGF_BEAT);
}

void KxMusic::Music_Stop() {
  if (MusicPath.empty()) return;
  MusicPath.clear();
  // The segment stays loaded; the same path plays again at the next Music_Play.
  if (MusicSegment) MusicSegment->Stop(DMUS_SEGF_BEAT);
}
