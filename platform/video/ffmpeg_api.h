// FFmpeg, opened when a program first records with an FFmpeg compressor or
// plays a media file through it, not when the program starts.
//
// Linked at build time, FFmpeg's libraries and the hundred-odd codec
// libraries they pull in are loaded, relocated and initialised before
// main() of every game, whether or not it ever plays a video: tens of
// milliseconds of start-up and some 19 MiB of resident memory on Debian 12.
// Opened here on first use, only the programs that use them pay.
//
// The headers still come from the FFmpeg the library was built against;
// the libraries loaded are that same major version (their sonames).
#pragma once

#if KX_WITH_FFMPEG
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Every FFmpeg function the library calls.
#define KX_FFMPEG_FUNCTIONS(X)                                                                               \
  X(av_channel_layout_default) X(av_dict_free) X(av_dict_set) X(av_find_best_stream) X(av_frame_alloc)       \
  X(av_frame_free) X(av_frame_get_buffer) X(av_frame_make_writable) X(av_frame_unref) X(av_log_set_level)    \
  X(av_max_alloc) X(av_opt_set) X(av_opt_set_int) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref)    \
  X(av_read_frame) X(av_strerror) X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_find_encoder)  \
  X(avcodec_find_encoder_by_name) X(avcodec_free_context) X(avcodec_open2) X(avcodec_parameters_to_context)  \
  X(avcodec_receive_frame) X(avcodec_receive_packet) X(avcodec_send_frame) X(avcodec_send_packet)            \
  X(avformat_alloc_context) X(avformat_close_input) X(avformat_find_stream_info) X(avformat_open_input)      \
  X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_get_out_samples) X(swr_init) X(sws_freeContext)    \
  X(sws_getCachedContext) X(sws_getContext) X(sws_scale)

struct FFmpegApi {
#define KX_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
  KX_FFMPEG_FUNCTIONS(KX_FFMPEG_MEMBER)
#undef KX_FFMPEG_MEMBER
};

// The sonames of the FFmpeg this library was built against, in load order.
constexpr int kFFmpegLibraryCount = 5;
const char* const* FFmpeg_LibraryNames();

// Opens the given libraries and fills `api` from them. On failure `api` is
// left empty and `error` says which library or function is missing. The
// libraries stay loaded (FFmpeg keeps global state).
bool FFmpeg_Load(const char* const names[kFFmpegLibraryCount], FFmpegApi& api, std::string* error);

// FFmpeg, loaded on the first call (thread-safe); null when it cannot be
// loaded, with the reason in `error` on every call.
const FFmpegApi* FFmpeg(std::string* error = nullptr);
#endif
