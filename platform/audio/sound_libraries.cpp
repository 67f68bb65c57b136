// SDL_mixer and FluidSynth opened on first use (see sound_libraries.h).
#include "audio/sound_libraries.h"

#include <dlfcn.h>

#include <type_traits>

namespace {

// Opens a library and looks each function up by name; `fill` calls
// `find(symbol name, pointer)` for every function of the table.
template <class Api, class Fill>
bool Load(const char* soname, const char* what, Api& api, std::string* error, Fill fill) {
  api = Api{};
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    if (error) *error = std::string(what) + " is not installed (" + soname + " cannot be loaded)";
    return false;
  }
  Api loaded;
  const char* missing = nullptr;
  fill(loaded, [&](const char* name, auto& f) {
    f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
    if (!f && !missing) missing = name;
  });
  if (missing) {
    if (error) *error = std::string("the installed ") + what + " has no " + missing;
    return false;   // the library stays open: it may have started threads of its own
  }
  api = loaded;
  return true;
}

}  // namespace

bool Mixer_Load(const char* soname, MixerApi& api, std::string* error) {
  return Load(soname, "SDL_mixer", api, error, [](MixerApi& a, auto find) {
#define KX_MIXER_FIND(name) find("Mix_" #name, a.name);
    KX_MIXER_FUNCTIONS(KX_MIXER_FIND)
#undef KX_MIXER_FIND
  });
}

#if defined(KX_MIXER_SONAME) && defined(KX_FLUIDSYNTH_SONAME)

const char* Mixer_Soname() { return KX_MIXER_SONAME; }
const char* FluidSynth_Soname() { return KX_FLUIDSYNTH_SONAME; }

const MixerApi* Mixer(std::string* error) {
  static std::string why;
  static const MixerApi* const api = [] {
    static MixerApi a;
    return Mixer_Load(KX_MIXER_SONAME, a, &why) ? &a : nullptr;
  }();
  if (!api && error) *error = why;
  return api;
}

const FluidSynthApi* FluidSynth(std::string* error) {
  static std::string why;
  static const FluidSynthApi* const api = [] {
    static FluidSynthApi a;
    const bool ok = Load(KX_FLUIDSYNTH_SONAME, "FluidSynth", a, &why, [](FluidSynthApi& t, auto find) {
#define KX_FLUIDSYNTH_FIND(name) find(#name, t.name);
      KX_FLUIDSYNTH_FUNCTIONS(KX_FLUIDSYNTH_FIND)
#undef KX_FLUIDSYNTH_FIND
    });
    return ok ? &a : nullptr;
  }();
  if (!api && error) *error = why;
  return api;
}

#else   // linked

const char* Mixer_Soname() { return ""; }
const char* FluidSynth_Soname() { return ""; }

const MixerApi* Mixer(std::string*) {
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
