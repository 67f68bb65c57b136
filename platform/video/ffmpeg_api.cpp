// FFmpeg's libraries opened on first use (see ffmpeg_api.h).
#include "video/ffmpeg_api.h"

#if KX_WITH_FFMPEG
#include <libavutil/macros.h>

#include "shared_library.h"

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

namespace {

// The table's look-ups, a type of its own (see SharedLibrary_Table).
struct FFmpegLookups {
  template <class Find>
  void operator()(FFmpegApi& a, Find find) const {
#define KX_FFMPEG_FIND(name) find(#name, a.name);
    KX_FFMPEG_FUNCTIONS(KX_FFMPEG_FIND)
#undef KX_FFMPEG_FIND
  }
};

}  // namespace

bool FFmpeg_Load(const char* const names[kFFmpegLibraryCount], FFmpegApi& api, std::string* error) {
  return SharedLibrary_Load(names, kFFmpegLibraryCount, "FFmpeg", api, error, FFmpegLookups{});
}

const FFmpegApi* FFmpeg(std::string* error) {
  const FFmpegApi* api =
      SharedLibrary_Table<FFmpegApi>(FFmpeg_LibraryNames(), kFFmpegLibraryCount, "FFmpeg", error, FFmpegLookups{});
  // A damaged file's header may ask FFmpeg for gigabytes at once (a 700-byte
  // AVI asked its demuxer for 1.9 GB of index). No block FFmpeg makes for us
  // needs more than the largest picture the library takes (8192 x 8192
  // RGBA); past that its allocation fails and so does the open.
  static const bool bounded = api && (api->av_max_alloc(size_t(256) << 20), true);
  (void)bounded;
  return api;
}
#endif
