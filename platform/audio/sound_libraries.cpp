// SDL_mixer and FluidSynth opened on first use (see sound_libraries.h).
#include "audio/sound_libraries.h"

#include "shared_library.h"

namespace {

// Each table's look-ups, a type of its own each (see SharedLibrary_Table).
struct MixerLookups {
  // The template takes whatever finder SharedLibrary_Table passes. Each X-macro entry expands to
  // find("Mix_<name>", a.<name>), so the symbol looked up carries the "Mix_" prefix that the
  // MixerApi member name leaves out.
  template <class Find>
  void operator()(MixerApi& a, Find find) const {
#define KX_MIXER_FIND(name) find("Mix_" #name, a.name);
    KX_MIXER_FUNCTIONS(KX_MIXER_FIND)
#undef KX_MIXER_FIND
  }
};

// FluidSynth symbols are looked up under their full names, because the FluidSynthApi members keep
// them unchanged.
struct FluidSynthLookups {
  template <class Find>
  void operator()(FluidSynthApi& a, Find find) const {
#define KX_FLUIDSYNTH_FIND(name) find(#name, a.name);
    KX_FLUIDSYNTH_FUNCTIONS(KX_FLUIDSYNTH_FIND)
#undef KX_FLUIDSYNTH_FIND
  }
};

}  // namespace

// Fills a table that the caller owns from a soname the caller chooses, with the same look-ups that
// Mixer() uses, but without the shared cached table.
bool Mixer_Load(const char* soname, MixerApi& api, std::string* error) {
  return SharedLibrary_Load(soname, "SDL_mixer", api, error, MixerLookups{});
}

#if defined(KX_MIXER_SONAME) && defined(KX_FLUIDSYNTH_SONAME)

const char* Mixer_Soname() { return KX_MIXER_SONAME; }
const char* FluidSynth_Soname() { return KX_FLUIDSYNTH_SONAME; }

const MixerApi* Mixer(std::string* error) {
  return SharedLibrary_Table<MixerApi>(KX_MIXER_SONAME, "SDL_mixer", error, MixerLookups{});
}

const FluidSynthApi* FluidSynth(std::string* error) {
  return SharedLibrary_Table<FluidSynthApi>(KX_FLUIDSYNTH_SONAME, "FluidSynth", error, FluidSynthLookups{});
}

#else   // linked: the tables point at the linked functions

const char* Mixer_Soname() { return ""; }
const char* FluidSynth_Soname() { return ""; }

const MixerApi* Mixer(std::string*) {
  // When the libraries are linked, each member takes the address of the linked function. The
  // function-local static builds the table once, on the first call, even when callers race, and
  // `error` is never written.
  static const MixerApi api = [] {
    MixerApi a;
#define KX_MIXER_LINKED(name) a.name = &::Mix_##name;
    KX_MIXER_FUNCTIONS(KX_MIXER_LINKED)
#undef KX_MIXER_LINKED
    return a;
  }();
  return &api;
}

const FluidSynthApi* FluidSynth(std::string*) {
  static const FluidSynthApi api = [] {
    FluidSynthApi a;
#define KX_FLUIDSYNTH_LINKED(name) a.name = &::name;
    KX_FLUIDSYNTH_FUNCTIONS(KX_FLUIDSYNTH_LINKED)
#undef KX_FLUIDSYNTH_LINKED
    return a;
  }();
  return &api;
}

#endif
