// FFV1 and H.264 frames through libavcodec (built only with KX_WITH_FFMPEG).
#if KX_WITH_FFMPEG
#include "video/avi_codec.h"

#include <cstring>

#include "video/ffmpeg_api.h"

namespace {

// Only reached once Start has loaded FFmpeg.
const FFmpegApi& Ff() { return *FFmpeg(); }

// The deleters go through Ff, so they run only on objects Start allocated after loading FFmpeg;
// the free calls take the address of a local copy of the pointer.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { Ff().avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { Ff().av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { Ff().av_packet_free(&p); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { Ff().sws_freeContext(s); }
};

// Turns a negative libav error code into text; the buffer is zeroed, so the result is empty if
// nothing is written.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Ff().av_strerror(code, text, sizeof text);
  return text;
}

class FFmpegEncoder final : public AviEncoder {
 public:
  // Must succeed before Describe or Encode. On failure the members already allocated are freed by
  // their deleters when the encoder is destroyed.
  bool Start(AviCodec codec, int w, int h, int fps, std::string* error) {
    std::string why;
    if (!FFmpeg(&why)) return Fail(error, why);
    Ff().av_log_set_level(AV_LOG_ERROR);   // no encoder statistics on stderr
    codec_ = codec;
    w_ = w;
    h_ = h;
    // FFV1 is looked up by codec id; H.264 prefers libx264 by name and falls back to any H.264
    // encoder.
    const AVCodec* enc = codec == AviCodec::Ffv1 ? Ff().avcodec_find_encoder(AV_CODEC_ID_FFV1)
                                                 : Ff().avcodec_find_encoder_by_name("libx264");
    if (!enc && codec == AviCodec::H264) enc = Ff().avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!enc) return Fail(error, std::string("no ") + AviCodec_Name(codec) + " encoder in this FFmpeg");
    ctx_.reset(Ff().avcodec_alloc_context3(enc));
    pkt_.reset(Ff().av_packet_alloc());
    frame_.reset(Ff().av_frame_alloc());
    if (!ctx_ || !pkt_ || !frame_) return Fail(error, "out of memory");
    ctx_->width = w;
    ctx_->height = h;
    ctx_->time_base = AVRational{1, fps};
    ctx_->framerate = AVRational{fps, 1};
    if (codec == AviCodec::Ffv1) {
      // Lossless RGB straight from the frame's BGRX words.
      ctx_->pix_fmt = AV_PIX_FMT_0RGB32;
      // A group size of 1 makes every FFV1 frame a key frame.
      ctx_->gop_size = 1;
      ctx_->thread_count = 1;
      Ff().av_opt_set_int(ctx_->priv_data, "level", 1, 0);   // no codec data needed in the file's header
    } else {
      // 4:2:0 for every player; one picture in, one out (no B-frames, no
      // look-ahead), since an AVI keeps no time stamps to reorder them by.
      ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
      // A key frame every two seconds: at 30 fps, every 60 frames.
      ctx_->gop_size = fps * 2;
      ctx_->max_b_frames = 0;
      Ff().av_opt_set(ctx_->priv_data, "preset", "veryfast", 0);
      Ff().av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
      Ff().av_opt_set(ctx_->priv_data, "crf", "18", 0);
      // Converts the BGRA frame to YUV 4:2:0 at the same size for the encoder.
      sws_.reset(Ff().sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                nullptr));
      if (!sws_) return Fail(error, "no colour converter");
    }
    int r = Ff().avcodec_open2(ctx_.get(), enc, nullptr);
    if (r < 0) return Fail(error, std::string("cannot open the ") + AviCodec_Name(codec) + " encoder: " + AvError(r));
    // The frame takes the pixel format chosen above, so the encoder accepts it.
    frame_->format = ctx_->pix_fmt;
    frame_->width = w;
    frame_->height = h;
    // Only H.264 owns a buffer, which sws_scale fills; the FFV1 frame borrows the caller's picture
    // in each Encode.
    if (codec == AviCodec::H264 && Ff().av_frame_get_buffer(frame_.get(), 0) < 0) return Fail(error, "out of memory");
    return true;
  }

  void Describe(AviStreamSettings& s) const override {
    // Reads ctx_, so it works only after a successful Start; extradata exists only once the
    // encoder is open.
    const uint32_t fcc = codec_ == AviCodec::Ffv1 ? Avi_FourCC('F', 'F', 'V', '1') : Avi_FourCC('H', '2', '6', '4');
    s.handler = fcc;
    s.format = BITMAPINFOHEADER{40, w_, h_, 1, 24, fcc, uint32_t(w_ * h_ * 3), 0, 0, 0, 0};
    s.formatExtra.clear();
    if (ctx_->extradata && ctx_->extradata_size > 0)
      s.formatExtra.assign(ctx_->extradata, ctx_->extradata + ctx_->extradata_size);
    s.compressed = true;
  }

  bool Encode(const uint32_t* bgra, std::vector<uint8_t>& chunk, bool& key) override {
    chunk.clear();
    key = false;
    if (codec_ == AviCodec::Ffv1) {
      // The encoder only reads the picture: point the frame at it.
      frame_->data[0] = const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(bgra));
      // Input rows are packed with no padding: four bytes per pixel.
      frame_->linesize[0] = w_ * 4;
    } else {
      // The encoder may still hold a reference to the last buffer; this gives the frame a buffer
      // that can be overwritten.
      if (Ff().av_frame_make_writable(frame_.get()) < 0) return false;
      const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(bgra)};
      const int srcStride[1] = {w_ * 4};
      Ff().sws_scale(sws_.get(), src, srcStride, 0, h_, frame_->data, frame_->linesize);
    }
    // Counts in the time base 1/fps, so frame n falls at n/fps seconds.
    frame_->pts = pts_++;
    int r = Ff().avcodec_send_frame(ctx_.get(), frame_.get());
    if (codec_ == AviCodec::Ffv1) {
      // The frame keeps no pointer to the caller's picture once this call returns.
      frame_->data[0] = nullptr;
      frame_->linesize[0] = 0;
    }
    if (r < 0) return false;
    // Drains every packet ready now into one chunk; the chunk is a key frame if any packet in it
    // is.
    while ((r = Ff().avcodec_receive_packet(ctx_.get(), pkt_.get())) == 0) {
      chunk.insert(chunk.end(), pkt_->data, pkt_->data + pkt_->size);
      key = key || (pkt_->flags & AV_PKT_FLAG_KEY);
      Ff().av_packet_unref(pkt_.get());
    }
    // No packet for this picture (an encoder that holds frames back) gives
    // an empty chunk: the frame's place in time is kept.
    return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }
  AviCodec codec_ = AviCodec::H264;
  int w_ = 0, h_ = 0;
  int64_t pts_ = 0;
  std::unique_ptr<AVCodecContext, CodecContextFree> ctx_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<AVPacket, PacketFree> pkt_;
  std::unique_ptr<SwsContext, SwsFree> sws_;
};

}  // namespace

// Null when Start fails; Start has then filled `error`.
std::unique_ptr<AviEncoder> AviEncoder_CreateFFmpeg(AviCodec codec, int w, int h, int fps, std::string* error) {
  auto e = std::make_unique<FFmpegEncoder>();
  if (!e->Start(codec, w, h, fps, error)) return nullptr;
  return e;
}
#endif
