/*
 * Defines the hooks behind the test program's game routines and decodes a video file into
 * top-row-first BGRA pictures with FFmpeg. DecodeVideo opens the file, picks its best video stream
 * and opens a decoder for it. It then feeds that stream's packets to the decoder and converts each
 * decoded frame. Built without FFmpeg, it returns false with no frames.
 */
#include "video/video_support.h"

#if KX_WITH_FFMPEG
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#endif

namespace videotest {
std::function<void()> onUpdate;
std::function<void()> onDraw;

bool DecodeVideo(const std::string& path, std::vector<Picture>& frames, double* fps, std::string* codec) {
  // Cleared first, so a false return leaves no frames behind.
  frames.clear();
#if KX_WITH_FFMPEG
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
  const int s = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
  AVCodecContext* ctx = nullptr;
  if (s >= 0) {
    const AVCodec* dec = avcodec_find_decoder(fmt->streams[s]->codecpar->codec_id);
    ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
    ok = ctx && avcodec_parameters_to_context(ctx, fmt->streams[s]->codecpar) >= 0 && avcodec_open2(ctx, dec, nullptr) >= 0;
    if (fps) *fps = av_q2d(fmt->streams[s]->r_frame_rate);
    if (codec && dec) *codec = dec->name;
  } else {
    ok = false;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  // Drains every frame the decoder has ready; receive returns nonzero once it needs more input or
  // has ended.
  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      Picture p;
      p.width = frame->width;
      p.height = frame->height;
      p.bgra.resize(size_t(p.width) * size_t(p.height));
      // The cached context is reused while size and format stay the same; SWS_POINT avoids
      // interpolation, so lossless codecs compare exactly.
      sws = sws_getCachedContext(sws, p.width, p.height, AVPixelFormat(frame->format), p.width, p.height,
                                 AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
      uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(p.bgra.data())};
      const int stride[1] = {p.width * 4};
      sws_scale(sws, frame->data, frame->linesize, 0, p.height, dst, stride);
      // Forces opaque alpha so pixels match the 0xff-alpha test pictures whatever alpha the
      // conversion leaves.
      for (uint32_t& px : p.bgra) px |= 0xff000000u;
      frames.push_back(std::move(p));
      av_frame_unref(frame);
    }
  };
  while (ok && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == s && avcodec_send_packet(ctx, pkt) >= 0) receive();
    av_packet_unref(pkt);
  }
  // A null packet flushes the decoder, releasing frames it held back.
  if (ok && avcodec_send_packet(ctx, nullptr) >= 0) receive();
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return ok;
#else
  (void)path;
  (void)fps;
  (void)codec;
  return false;
#endif
}

}  // namespace videotest

// Each hook runs only when a test has set it.
void App_Update() {
  if (videotest::onUpdate) videotest::onUpdate();
}
void App_Draw() {
  if (videotest::onDraw) videotest::onDraw();
}
