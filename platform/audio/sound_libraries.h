// SDL_mixer and FluidSynth, opened when a program first makes a sound (or
// plays MIDI media), not when it starts.
//
// Linked at build time, SDL_mixer and the libraries it pulls in (FluidSynth,
// and through it GLib, JACK, libinstpatch, readline, Berkeley DB, OpenMP,
// libmodplug...) are loaded, relocated and initialised before main() of
// every game: some 8 ms of start-up and 3 MiB of resident memory on Debian
// 12, paid also by games that are silent or have not made a sound yet.
//
// The headers still come from the SDL_mixer and FluidSynth the library was
// built against; the libraries opened are those same major versions (their
// sonames). Where the build could not read the sonames they are linked as
// usual and these tables point at the linked functions.
#pragma once

#include <SDL_mixer.h>
#include <fluidsynth.h>

#include <string>

// Every SDL_mixer function the library calls, without the "Mix_" prefix.
#define KX_MIXER_FUNCTIONS(X)                                                                              \
  X(AllocateChannels) X(CloseAudio) X(FreeMusic) X(GetChunk) X(GetSoundFonts) X(HaltChannel) X(HaltMusic) \
  X(Init) X(LoadMUSType_RW) X(OpenAudioDevice) X(PlayChannel) X(PlayMusic) X(Playing) X(PlayingMusic)     \
  X(Quit) X(RegisterEffect) X(SetSoundFonts) X(UnregisterAllEffects) X(UnregisterEffect) X(Volume)        \
  X(VolumeMusic)

// Every FluidSynth function the library calls.
#define KX_FLUIDSYNTH_FUNCTIONS(X)                                                                         \
  X(delete_fluid_player) X(delete_fluid_settings) X(delete_fluid_synth) X(fluid_player_add_mem)           \
  X(fluid_player_get_status) X(fluid_player_play) X(fluid_set_log_function) X(fluid_settings_setint)      \
  X(fluid_settings_setnum) X(fluid_synth_sfload) X(fluid_synth_system_reset) X(fluid_synth_write_s16)     \
  X(new_fluid_player) X(new_fluid_settings) X(new_fluid_synth)

struct MixerApi {
#define KX_MIXER_MEMBER(name) decltype(&::Mix_##name) name = nullptr;
  KX_MIXER_FUNCTIONS(KX_MIXER_MEMBER)
#undef KX_MIXER_MEMBER
};

struct FluidSynthApi {
#define KX_FLUIDSYNTH_MEMBER(name) decltype(&::name) name = nullptr;
  KX_FLUIDSYNTH_FUNCTIONS(KX_FLUIDSYNTH_MEMBER)
#undef KX_FLUIDSYNTH_MEMBER
};

// The libraries, opened on the first call (thread-safe) and kept open; null
// when they cannot be, with the reason in `error` on every call.
const MixerApi* Mixer(std::string* error = nullptr);
const FluidSynthApi* FluidSynth(std::string* error = nullptr);

// Opens `soname` and fills `api` from it; on failure `api` is left empty
// and `error` names the library or the function that is missing.
bool Mixer_Load(const char* soname, MixerApi& api, std::string* error);

// The sonames opened (empty when the libraries are linked).
const char* Mixer_Soname();
const char* FluidSynth_Soname();
