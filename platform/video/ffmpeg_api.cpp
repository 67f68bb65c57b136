// FFmpeg's libraries opened on first use (see ffmpeg_api.h).
#include "video/ffmpeg_api.h"

#if KX_WITH_FFMPEG
#include <dlfcn.h>

#include <libavutil/macros.h>

const char* const* FFmpeg_LibraryNames() {
  // Dependencies first, so that each library finds what it needs loaded.
  static const char* const names[kFFmpegLibraryCount] = {
      "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
      "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
      "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
      "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
      "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
  };
  return names;
}

bool FFmpeg_Load(const char* const names[kFFmpegLibraryCount], FFmpegApi& api, std::string* error) {
  api = FFmpegApi{};
  void* handles[kFFmpegLibraryCount] = {};
  for (int i = 0; i < kFFmpegLibraryCount; ++i) {
    handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      if (error) *error = std::string("FFmpeg is not installed (") + names[i] + " cannot be loaded)";
      return false;
    }
  }
  auto find = [&](const char* name) -> void* {
    for (void* h : handles)
      if (void* f = dlsym(h, name)) return f;
    return nullptr;
  };
  FFmpegApi loaded;
  const char* missing = nullptr;
#define KX_FFMPEG_FIND(name)                                                  \
  loaded.name = reinterpret_cast<decltype(&::name)>(find(#name));             \
  if (!loaded.name && !missing) missing = #name;
  KX_FFMPEG_FUNCTIONS(KX_FFMPEG_FIND)
#undef KX_FFMPEG_FIND
  if (missing) {
    if (error) *error = std::string("the installed FFmpeg has no ") + missing;
    return false;
  }
  api = loaded;
  return true;
}

const FFmpegApi* FFmpeg(std::string* error) {
  static std::string why;
  static const FFmpegApi* const api = [] {
    static FFmpegApi a;
    return FFmpeg_Load(FFmpeg_LibraryNames(), a, &why) ? &a : nullptr;
  }();
  if (!api && error) *error = why;
  return api;
}
#endif
