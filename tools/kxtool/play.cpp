// kxtool play FILE [--seconds S] [--loop] [--music]
//
// Plays a WAV file as a sound effect (Sound_Load, Sound_Play) or, with
// --music, as music; MIDI and RMI files always play as music (Music_Play).
// It returns when the sound or music has ended, or after S seconds. With
// SDL_AUDIODRIVER=disk the mixed output lands in SDL_DISKAUDIOFILE.
#include <SDL.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kx.h"
#include "kxtool.h"

namespace {

// Waits in real time until `sounding` turns false or `limit` seconds pass
// (limit < 0: no limit). Returns the seconds waited.
template <typename F>
double Wait(double limit, F sounding) {
  const Uint64 start = SDL_GetTicks64();
  for (;;) {
    const double waited = double(SDL_GetTicks64() - start) / 1000.0;
    if ((limit >= 0 && waited >= limit) || !sounding()) return waited;
    SDL_Delay(10);
  }
}

int Play(const std::vector<std::string>& args) {
  const std::string& file = args[0];
  double limit = -1;
  const std::string secondsText = kxtool::Option(args, "--seconds");
  if (!secondsText.empty()) {
    std::setlocale(LC_NUMERIC, "C");
    char* end = nullptr;
    limit = std::strtod(secondsText.c_str(), &end);
    if (!end || *end || limit < 0) {
      std::fprintf(stderr, "kxtool play: --seconds needs a number of seconds, not '%s'\n", secondsText.c_str());
      return 2;
    }
  }
  const bool loop = kxtool::HasFlag(args, "--loop");
  const bool asMusic = kxtool::Extension(file) != "wav" || kxtool::HasFlag(args, "--music");

  KX.LogWindow_Create();   // the library's own messages go to stderr
  KX.Music_Init();
  KX.Sound_DeviceCreate(nullptr);
  const bool heard = Audio_Output().opened;
  // Without a device nothing ends by itself, so only an explicit time is waited.
  if (!heard && limit < 0) limit = 0;

  int status = 0;
  double played = 0;
  if (!asMusic) {
    const int handle = KX.Sound_Load(file.c_str());
    if (handle < 0) {
      std::fprintf(stderr, "kxtool play: %s: not a WAV file that can be played\n", file.c_str());
      status = 1;
    } else {
      const KX_Lib::SOUND_DATA& sound = *KX.SoundTable[size_t(handle)];
      const double length = double(sound.DataSize / sound.Format.nBlockAlign) / sound.Format.nSamplesPerSec;
      KX.Sound_Play(handle, loop ? 1 : 0);
      IDirectSoundBuffer* voice = KX.SoundVoices[loop ? 0 : KX.SoundOneShotVoice];
      played = Wait(limit, [&] {
        DWORD s = 0;
        return voice && voice->GetStatus(&s) >= 0 && (s & DSBSTATUS_PLAYING);
      });
      std::printf("{\"file\": %s, \"kind\": \"sound\", \"channels\": %d, \"bits\": %d, \"rate\": %lu, "
                  "\"length\": %.3f, \"played\": %.3f, \"output\": %s}\n",
                  kxtool::JsonString(file).c_str(), sound.Format.nChannels, sound.Format.wBitsPerSample,
                  (unsigned long)sound.Format.nSamplesPerSec, length, played,
                  kxtool::JsonString(heard ? Audio_Output().driver : "none").c_str());
    }
  } else {
    KX.Music_Play(file.c_str(), loop ? 1 : 0);
    if (KX.MusicPath.empty() || !KX.MusicSegment) {
      std::fprintf(stderr, "kxtool play: %s: not a music file that can be played\n", file.c_str());
      status = 1;
    } else {
      const bool midi = KX.MusicSegment->Segment()->IsMidi();
      played = Wait(limit, [&] { return KX.MusicSegment->IsPlaying(); });
      std::printf("{\"file\": %s, \"kind\": \"music\", \"format\": \"%s\", \"played\": %.3f, \"output\": %s}\n",
                  kxtool::JsonString(file).c_str(), midi ? "midi" : "wave", played,
                  kxtool::JsonString(heard ? Audio_Output().driver : "none").c_str());
    }
  }
  KX.Music_Release();
  KX.Sound_DeviceRelease();
  return status;
}

const kxtool::Registration reg{"play", {"wav", "mid", "midi", "rmi"}, &Play};

}  // namespace
