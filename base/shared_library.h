// Libraries the library opens when they are first needed rather than links
// (Assimp in d3dx/d3dx_mesh.cpp, FFmpeg in video/ffmpeg_api.h, SDL_mixer and
// FluidSynth in audio/sound_libraries.h, FreeType and fontconfig in
// d3dx/font_libraries.h): a table of function pointers filled from one or
// more shared libraries.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>
#include <vector>

// Opens the `count` libraries `sonames` in order (dependencies first) and
// fills `api`: `fill(table, find)` calls find(symbol name, table member) for
// every function of the table, and each is looked up in the libraries in
// turn. On failure `api` is left empty and `error` names the library that
// cannot be loaded (`what` being what they make up together) or the function
// that is missing. The libraries stay open either way: they may have started
// threads or kept global state of their own.
template <class Api, class Fill>
bool SharedLibrary_Load(const char* const* sonames, int count, const char* what, Api& api, std::string* error,
                        Fill fill) {
  api = Api{};
  std::vector<void*> libs;
  for (int i = 0; i < count; ++i) {
    void* lib = dlopen(sonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      if (error) *error = std::string(what) + " is not installed (" + sonames[i] + " cannot be loaded)";
      return false;
    }
    libs.push_back(lib);
  }
  Api loaded;
  const char* missing = nullptr;
  fill(loaded, [&](const char* name, auto& f) {
    f = nullptr;
    for (void* lib : libs)
      if (!f) f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
    if (!f && !missing) missing = name;
  });
  if (missing) {
    if (error) *error = std::string("the installed ") + what + " has no " + missing;
    return false;
  }
  api = loaded;
  return true;
}

template <class Api, class Fill>
bool SharedLibrary_Load(const char* soname, const char* what, Api& api, std::string* error, Fill fill) {
  return SharedLibrary_Load(&soname, 1, what, api, error, fill);
}

// The table of the libraries `sonames`, loaded on the first call
// (thread-safe) and kept; null when it cannot be loaded, with the reason in
// `error` on every call. Each call site has a `fill` of a type of its own,
// so each has its own table.
template <class Api, class Fill>
const Api* SharedLibrary_Table(const char* const* sonames, int count, const char* what, std::string* error,
                               Fill fill) {
  static std::string why;
  static const Api* const api = [&]() -> const Api* {
    static Api table;
    return SharedLibrary_Load(sonames, count, what, table, &why, fill) ? &table : nullptr;
  }();
  if (!api && error) *error = why;
  return api;
}

template <class Api, class Fill>
const Api* SharedLibrary_Table(const char* soname, const char* what, std::string* error, Fill fill) {
  return SharedLibrary_Table<Api>(&soname, 1, what, error, fill);
}
