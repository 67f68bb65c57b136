// Libraries the library opens when they are first needed rather than links
// (SDL_mixer and FluidSynth in audio/sound_libraries.h, FreeType and
// fontconfig in d3dx/font_libraries.h): a table of function pointers filled
// from one shared library.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

// Opens `soname` and fills `api`: `fill(table, find)` calls
// find(symbol name, table member) for every function of the table. On
// failure `api` is left empty and `error` names the library (`what`) or the
// function that is missing. The library stays open either way: it may have
// started threads or registered handlers of its own.
template <class Api, class Fill>
bool SharedLibrary_Load(const char* soname, const char* what, Api& api, std::string* error, Fill fill) {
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
    return false;
  }
  api = loaded;
  return true;
}

// The table of `soname`, loaded on the first call (thread-safe) and kept;
// null when it cannot be loaded, with the reason in `error` on every call.
// Each call site has a lambda of its own type for `fill`, so each has its
// own table.
template <class Api, class Fill>
const Api* SharedLibrary_Table(const char* soname, const char* what, std::string* error, Fill fill) {
  static std::string why;
  static const Api* const api = [&]() -> const Api* {
    static Api table;
    return SharedLibrary_Load(soname, what, table, &why, fill) ? &table : nullptr;
  }();
  if (!api && error) *error = why;
  return api;
}
