// The media player: FluidSynth for MIDI, FFmpeg for everything else, the
// sound mixed after SDL_mixer's output, video pictures handed to the caller.
#include "video/media_player.h"

#include <SDL.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/audio.h"
#include "audio/sound_libraries.h"
#include "midi.h"
#include "riff.h"

#if KX_WITH_FFMPEG
#include "video/ffmpeg_api.h"
#endif

namespace {

// Each unit of `consumed` is one stereo frame at this rate, so Now() turns 88200 consumed frames
// into 2.0 seconds; the resampler and FluidSynth both produce at this rate so that count maps
// straight to time.
constexpr int kRate = 44100;                  // the mixer's rate (16-bit stereo)
// The ring holds 88200 int16 values, that is 44100 frames; PushAudio blocks the decoder when it is
// full, so decoded sound runs at most about one second ahead of the mixer.
constexpr size_t kRingSamples = kRate * 2;    // one second of stereo samples
// PushPicture waits while three pictures are queued, which keeps the decoder only a few pictures
// ahead of the clock.
constexpr size_t kVideoQueue = 3;             // decoded pictures waiting for their time
// Streams and frames wider or taller than this are skipped, which bounds one BGRA picture to 4096
// x 4096 x 4 bytes (64 MiB).
constexpr int kMaxVideoSide = 4096;
// Only the demuxers of the formats the media player plays.
constexpr const char* kDemuxers = "avi,mpeg,mpegts,mpegvideo,asf,asf_o,wav,mp3,ogg";

using Clock = std::chrono::steady_clock;

// stat follows symbolic links, so a link to a regular file passes; directories, devices and
// missing paths do not.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the whole file only when its size is at most `limit`; a larger file returns false with
// `out` untouched, and an empty file gives an empty vector and true.
bool ReadSmallFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  if (size < 0 || size_t(size) > limit) return false;
  f.seekg(0);
  out.resize(size_t(size));
  return size == 0 || bool(f.read(reinterpret_cast<char*>(out.data()), size));
}

// Only '/' separates directories: "clips/Intro.AVI" gives "avi", while "a.b/c" and "name" give ""
// because no dot follows the last slash.
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(uint8_t(c)));
  return e;
}

// The first <ref href="..."> of an ASX playlist, when it names a local file
// (relative to the playlist, or a file:// URL). Anything on the network is
// refused: the media player opens local files only.
bool AsxFirstLocalEntry(const std::string& asxPath, std::string& target, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadSmallFile(asxPath, bytes, 1 << 20)) {
    if (error) *error = "cannot read the playlist";
    return false;
  }
  // The search runs on a lower-cased copy but the entry is cut from the original text; per-byte
  // tolower keeps both at the same offsets, so case in the file name survives.
  std::string text(bytes.begin(), bytes.end());
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(uint8_t(c)));
  const size_t ref = lower.find("<ref");
  const size_t href = ref == std::string::npos ? ref : lower.find("href", ref);
  // Either quote character may open the value and the same character must close it: <REF
  // HREF='clip.avi'/> yields clip.avi.
  const size_t quote = href == std::string::npos ? href : lower.find_first_of("\"'", href);
  const size_t close = quote == std::string::npos ? quote : lower.find(lower[quote], quote + 1);
  if (close == std::string::npos) {
    if (error) *error = "the playlist has no entry";
    return false;
  }
  std::string url = text.substr(quote + 1, close - quote - 1);
  std::replace(url.begin(), url.end(), '\\', '/');
  if (strncasecmp(url.c_str(), "file://", 7) == 0) url = url.substr(7);
  if (url.find("://") != std::string::npos || url.empty()) {
    if (error) *error = "the playlist's entry is not a local file";
    return false;
  }
  // A relative entry is joined to the playlist's directory, so "/p/list.asx" with "a.avi" gives
  // "/p/a.avi"; a playlist path without a slash leaves it relative to the current directory.
  if (url[0] != '/') {
    const size_t slash = asxPath.rfind('/');
    url = (slash == std::string::npos ? std::string() : asxPath.substr(0, slash + 1)) + url;
  }
  // Refusing a nested playlist keeps Open from following playlists more than one level.
  if (LowerExtension(url) == "asx") {
    if (error) *error = "a playlist inside a playlist";
    return false;
  }
  target = url;
  return true;
}

// `head` holds at most the file's first 12 bytes; a RIFF form of type RMID counts as MIDI as well
// as plain MIDI data.
bool LooksLikeMidi(const std::vector<uint8_t>& head) {
  return Midi_IsMidi(head.data(), head.size()) || RiffChunks(head.data(), head.size(), "RMID").IsForm();
}

// call_once makes this run only for the first FluidSynth table it is given; later calls do
// nothing.
void QuietFluidSynth(const FluidSynthApi& fluid) {
  static std::once_flag once;
  std::call_once(once, [&fluid] {
    fluid.fluid_set_log_function(FLUID_ERR, nullptr, nullptr);   // our own checks and messages stand for it
    fluid.fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid.fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid.fluid_set_log_function(FLUID_DBG, nullptr, nullptr);
  });
}

}  // namespace

struct MediaPlayer::Impl {
  enum class Kind { None, Midi, FFmpeg };
  Kind kind = Kind::None;
  std::string path;
  bool wantVideo = false;
  // Set by Play; PlayFFmpeg reopens the demuxer and decoders when it is already true.
  bool played = false;

  std::atomic<float> gain{1.0f};
  std::atomic<HWND> notify{nullptr};
  // Raised by every Play and Close and sent as the notification's wParam, so a message from an
  // earlier run can be told apart by comparing it with Serial().
  std::atomic<WPARAM> serial{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> stop{false};
  std::thread worker;

  // Sound output: a device user while open, and our effect after the mix.
  IDirectSound* device = nullptr;
  // True only when a device exists, the audio output is open and the effect is registered; when
  // false, FFmpeg sound is not decoded and the MIDI worker renders the synthesizer itself.
  bool audioOut = false;
  bool effect = false;
  // Only MixInto uses it, so it needs no lock.
  std::vector<int16_t> scratch;   // the mixer thread's

  // The media's clock: driven by the samples the mixer took while sound
  // plays, by the wall clock otherwise (and after the sound has ended).
  mutable std::mutex clockLock;
  std::atomic<bool> audioClock{false};
  // Stereo frames taken by the mixer, or rendered by the MIDI worker when no sound is out.
  std::atomic<uint64_t> consumed{0};
  double anchorMedia = 0;
  Clock::time_point anchorWall = Clock::now();

  // Decoded sound waiting for the mixer.
  std::mutex ringLock;
  std::condition_variable ringCv;
  std::vector<int16_t> ring = std::vector<int16_t>(kRingSamples);
  // `ringHead` is the first unread sample and `ringCount` counts int16 samples, not frames; writes
  // go at (ringHead + ringCount) modulo the ring size.
  size_t ringHead = 0, ringCount = 0;

  // MIDI.
  std::vector<uint8_t> midi;
  std::mutex synthLock;
  const FluidSynthApi* fluid = nullptr;   // opened with the first MIDI media
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_player_t* player = nullptr;

  // Video pictures.
  struct Picture {
    double pts = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> bgra;
  };
  std::mutex videoLock;
  std::condition_variable videoCv;
  std::deque<Picture> queue;
  Picture current;
  bool hasCurrent = false;
  // Raised whenever `current` changes; CurrentFrame copies the picture only for a caller whose
  // serial differs.
  uint64_t pictureSerial = 0;
  bool hasVideo = false;

#if KX_WITH_FFMPEG
  AVFormatContext* fmt = nullptr;
  AVCodecContext* audioCtx = nullptr;
  AVCodecContext* videoCtx = nullptr;
  // With video not wanted, the video stream is followed for its timestamps only, so that the end
  // is not posted before the pictures' time.
  int audioStream = -1, videoStream = -1, timedStream = -1;
  SwrContext* swr = nullptr;
  SwsContext* sws = nullptr;
  double endTime = 0;   // the end of the last packet seen, in seconds
#endif

  // Under the audio clock each call moves the anchor to the mixer's position, so a later switch to
  // the wall clock continues from the last audio time instead of jumping.
  double Now() {
    std::lock_guard<std::mutex> lock(clockLock);
    const Clock::time_point wall = Clock::now();
    if (audioClock) {
      anchorMedia = double(consumed.load()) / kRate;
      anchorWall = wall;
      return anchorMedia;
    }
    return anchorMedia + std::chrono::duration<double>(wall - anchorWall).count();
  }
  void ClockReset(bool byAudio) {
    std::lock_guard<std::mutex> lock(clockLock);
    consumed = 0;
    anchorMedia = 0;
    anchorWall = Clock::now();
    audioClock = byAudio;
  }
  // Fixes the anchor at the mixer's last position and lets wall time run from there; does nothing
  // when already on the wall clock.
  void ClockToWall() {
    std::lock_guard<std::mutex> lock(clockLock);
    if (!audioClock) return;
    anchorMedia = double(consumed.load()) / kRate;
    anchorWall = Clock::now();
    audioClock = false;
  }

  // `ended` is set before the message is posted, so a handler that asks Ended() already sees true.
  void PostEnd() {
    ended = true;
    if (HWND w = notify.load()) PostMessageA(w, MCIWNDM_NOTIFYMODE, serial.load(), MCI_MODE_STOP);
  }

  // `len` is in bytes; halving gives int16 samples.
  static void SDLCALL Mix(int, void* stream, int len, void* udata) {
    static_cast<Impl*>(udata)->MixInto(static_cast<int16_t*>(stream), size_t(len) / 2);
  }
  // Adds onto what SDL_mixer already mixed, clamped to 16 bits. For MIDI it renders samples / 2
  // frames interleaved (left at offset 0, right at offset 1, step 2) under synthLock, which it
  // shares with the worker and Close.
  void MixInto(int16_t* out, size_t samples) {
    const float g = gain.load(std::memory_order_relaxed);
    if (kind == Kind::Midi) {
      std::lock_guard<std::mutex> lock(synthLock);
      if (!synth) return;
      scratch.resize(samples);
      const int frames = int(samples / 2);
      fluid->fluid_synth_write_s16(synth, frames, scratch.data(), 0, 2, scratch.data(), 1, 2);
      for (size_t i = 0; i < samples; ++i) out[i] = int16_t(std::clamp(int(out[i]) + int(scratch[i] * g), -32768, 32767));
      consumed += uint64_t(frames);
      return;
    }
    size_t taken = 0;
    {
      std::lock_guard<std::mutex> lock(ringLock);
      // Rounding down to even never splits a stereo pair: 1024 wanted with 501 queued takes 500.
      // Samples not taken leave `out` as the mixer made it.
      taken = std::min(samples, ringCount) & ~size_t(1);
      for (size_t i = 0; i < taken; ++i) {
        const int16_t s = ring[(ringHead + i) % ring.size()];
        out[i] = int16_t(std::clamp(int(out[i]) + int(float(s) * g), -32768, 32767));
      }
      ringHead = (ringHead + taken) % ring.size();
      ringCount -= taken;
    }
    consumed += taken / 2;
    // Wakes a PushAudio that waits for room.
    if (taken) ringCv.notify_all();
  }

  // Waits for room and copies stereo samples into the ring. False when stopped.
  bool PushAudio(const int16_t* s, size_t n) {
    // Waits in 20 ms slices so a stop is seen even without a wake-up, and copies as much as fits
    // each pass, so a block larger than the ring goes in over several mixer calls.
    while (n > 0) {
      std::unique_lock<std::mutex> lock(ringLock);
      ringCv.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop || ringCount < ring.size(); });
      if (stop) return false;
      const size_t room = std::min(n, ring.size() - ringCount);
      for (size_t i = 0; i < room; ++i) ring[(ringHead + ringCount + i) % ring.size()] = s[i];
      ringCount += room;
      s += room;
      n -= room;
    }
    return true;
  }
  // Read by the worker's ending loop to tell whether the mixer has taken all sound yet.
  size_t RingCount() {
    std::lock_guard<std::mutex> lock(ringLock);
    return ringCount;
  }

  // Waits for room in the picture queue; pictures whose successor is
  // already due are dropped, so the queue moves even when nobody shows it.
  bool PushPicture(Picture&& p) {
    // videoLock is held while Now() takes clockLock; CurrentFrame takes the two in the same order.
    std::unique_lock<std::mutex> lock(videoLock);
    for (;;) {
      if (stop) return false;
      const double t = Now();
      while (queue.size() >= 2 && queue[1].pts <= t) queue.pop_front();
      if (queue.size() < kVideoQueue) break;
      // CurrentFrame wakes this wait when it takes pictures; the 5 ms timeout lets the drop rule
      // above run as time passes when nobody calls it.
      videoCv.wait_for(lock, std::chrono::milliseconds(5));
    }
    queue.push_back(std::move(p));
    return true;
  }

  // The effect is registered once and gets `this` as its data, so it must be unregistered
  // (StopAudio, reached from Close and the destructor) before Impl goes away.
  void StartAudio() {
    if (!device && DirectSoundCreate(nullptr, &device, nullptr) != DS_OK) device = nullptr;
    audioOut = device && Audio_Output().opened;
    if (audioOut && !effect) effect = Mixer()->RegisterEffect(MIX_CHANNEL_POST, &Impl::Mix, nullptr, this) != 0;
    audioOut = audioOut && effect;
  }
  void StopAudio() {
    if (effect) Mixer()->UnregisterEffect(MIX_CHANNEL_POST, &Impl::Mix);
    effect = false;
    audioOut = false;
    if (device) device->Release();
    device = nullptr;
  }

  void StopWorker() {
    // `stop` is set before waking the waits so they see it; Interrupt reads it too, so a blocking
    // FFmpeg read returns. It is cleared only after the join, ready for the next worker.
    stop = true;
    ringCv.notify_all();
    videoCv.notify_all();
    if (worker.joinable()) worker.join();
    stop = false;
  }

  // ------------------------------------------------------------ MIDI
  bool OpenMidi(std::string* error) {
    size_t offset = 0, size = midi.size();
    // A RIFF file is replaced by the MIDI data inside it, so the player below gets plain MIDI.
    if (midi.size() >= 4 && std::memcmp(midi.data(), "RIFF", 4) == 0) {
      if (!Audio_UnwrapRmi(midi.data(), midi.size(), &offset, &size)) {
        if (error) *error = "not an RMI file";
        return false;
      }
      midi = std::vector<uint8_t>(midi.begin() + std::ptrdiff_t(offset), midi.begin() + std::ptrdiff_t(offset + size));
    }
    // FluidSynth reads the file only as it plays it, in silence when it
    // cannot: the file is checked here, where a failure can be reported.
    const bool sound = Midi_Playable(midi.data(), midi.size());
    if (!sound) {
      if (error) *error = "not a MIDI file";
      return false;
    }
    std::string why;
    if (!(fluid = FluidSynth(&why))) return Error(error, why);
    QuietFluidSynth(*fluid);
    settings = fluid->new_fluid_settings();
    if (!settings) return Error(error, "FluidSynth cannot start");
    // The synthesizer's rate matches kRate, so frames rendered add one to one to `consumed`.
    fluid->fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid->fluid_settings_setint(settings, "synth.threadsafe-api", 1);
    synth = fluid->new_fluid_synth(settings);
    const std::string font = Audio_SoundFont();
    // An empty SoundFont path fails here without a load being tried.
    if (!synth || font.empty() || fluid->fluid_synth_sfload(synth, font.c_str(), 1) == FLUID_FAILED)
      return Error(error, "no SoundFont for MIDI (" + font + ")");
    kind = Kind::Midi;
    return true;
  }
  bool PlayMidi() {
    {
      std::lock_guard<std::mutex> lock(synthLock);
      // Deleting the old player and resetting the synthesizer makes Play start over from the
      // beginning, with notes of a previous run silenced.
      if (player) fluid->delete_fluid_player(player);
      fluid->fluid_synth_system_reset(synth);
      player = fluid->new_fluid_player(synth);
      if (!player || fluid->fluid_player_add_mem(player, midi.data(), midi.size()) != FLUID_OK ||
          fluid->fluid_player_play(player) != FLUID_OK)
        return false;
    }
    // MIDI position always runs on the wall clock; `consumed` still advances but Now() does not
    // read it.
    ClockReset(false);
    worker = std::thread([this] {
      // The synthesizer advances as it renders: without a device nothing
      // renders it, so it renders here at the pace of the clock.
      uint64_t rendered = 0;
      const Clock::time_point start = Clock::now();
      std::vector<int16_t> sink;
      while (!stop) {
        if (!audioOut) {
          // Frames due since the worker started, capped at one second per pass: 0.5 s after start
          // with nothing rendered, due is 22050 and 22050 frames are rendered.
          const uint64_t due = uint64_t(std::chrono::duration<double>(Clock::now() - start).count() * kRate);
          if (due > rendered) {
            const int frames = int(std::min<uint64_t>(due - rendered, kRate));
            sink.resize(size_t(frames) * 2);
            std::lock_guard<std::mutex> lock(synthLock);
            fluid->fluid_synth_write_s16(synth, frames, sink.data(), 0, 2, sink.data(), 1, 2);
            rendered += uint64_t(frames);
            consumed += uint64_t(frames);
          }
        }
        int status;
        {
          std::lock_guard<std::mutex> lock(synthLock);
          status = fluid->fluid_player_get_status(player);
        }
        // The status is checked every 5 ms; when the song is done the end is posted and the worker
        // returns.
        if (status == FLUID_PLAYER_DONE) {
          PostEnd();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    return true;
  }
  // FluidSynth itself stays loaded; only this media's objects go.
  void CloseMidi() {
    std::lock_guard<std::mutex> lock(synthLock);
    if (player) fluid->delete_fluid_player(player);
    if (synth) fluid->delete_fluid_synth(synth);
    if (settings) fluid->delete_fluid_settings(settings);
    player = nullptr;
    synth = nullptr;
    settings = nullptr;
  }

  static bool Error(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }

#if KX_WITH_FFMPEG
  // ------------------------------------------------------------ FFmpeg
  static int Interrupt(void* opaque) { return static_cast<Impl*>(opaque)->stop.load() ? 1 : 0; }

  // Only reached once OpenFFmpeg has loaded FFmpeg.
  static const FFmpegApi& Ff() { return *FFmpeg(); }

  bool OpenFFmpeg(std::string* error) {
    std::string why;
    if (!FFmpeg(&why)) return Error(error, why);
    Ff().av_log_set_level(AV_LOG_ERROR);   // damaged files are expected; their details are not ours to print
    AVDictionary* opts = nullptr;
    // Only the file protocol and the listed demuxers are allowed, so the media cannot open network
    // sources or other formats.
    Ff().av_dict_set(&opts, "protocol_whitelist", "file", 0);
    Ff().av_dict_set(&opts, "format_whitelist", kDemuxers, 0);
    fmt = Ff().avformat_alloc_context();
    if (!fmt) return Error(error, "out of memory");
    fmt->interrupt_callback = AVIOInterruptCB{&Impl::Interrupt, this};
    // "file:" keeps a colon in the name from being read as a protocol.
    const std::string url = "file:" + path;
    int r = Ff().avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
    Ff().av_dict_free(&opts);
    if (r < 0) {
      // avformat_open_input frees the context itself when it fails, so only the pointer is
      // cleared.
      fmt = nullptr;
      return Error(error, "not a media file that can be played");
    }
    if (Ff().avformat_find_stream_info(fmt, nullptr) < 0) return Error(error, "the media's streams cannot be read");
    audioStream = Ff().av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    videoStream = wantVideo ? Ff().av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    // A sound stream whose decoder cannot open is dropped; the media may still play from its
    // video.
    if (audioStream >= 0 && !OpenDecoder(audioStream, &audioCtx)) audioStream = -1;
    if (videoStream >= 0) {
      const AVCodecParameters* p = fmt->streams[videoStream]->codecpar;
      if (p->width <= 0 || p->height <= 0 || p->width > kMaxVideoSide || p->height > kMaxVideoSide ||
          !OpenDecoder(videoStream, &videoCtx))
        videoStream = -1;
    }
    // A video played for its sound only still lasts as long as its pictures.
    timedStream = wantVideo ? -1 : Ff().av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (audioStream < 0 && videoStream < 0 && timedStream < 0) return Error(error, "no stream that can be played");
    if (audioCtx) {
      AVChannelLayout in = audioCtx->ch_layout;
      // A layout with unspecified order gets the default for its channel count, so the resampler
      // knows how to fold it to stereo.
      if (in.order == AV_CHANNEL_ORDER_UNSPEC) Ff().av_channel_layout_default(&in, in.nb_channels);
      AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
      // Rates past the highest any recording uses only make the resampler
      // ask for gigabytes (a damaged header says 1.28 GHz).
      constexpr int kMaxSampleRate = 768000;
      // Sound that cannot be turned into 16-bit stereo at kRate is dropped; open fails only when
      // nothing else remains to play or to time.
      if (in.nb_channels <= 0 || audioCtx->sample_rate <= 0 || audioCtx->sample_rate > kMaxSampleRate ||
          Ff().swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, kRate, &in, audioCtx->sample_fmt,
                              audioCtx->sample_rate, 0, nullptr) < 0 ||
          Ff().swr_init(swr) < 0) {
        Ff().swr_free(&swr);
        Ff().avcodec_free_context(&audioCtx);
        audioStream = -1;
        if (videoStream < 0 && timedStream < 0) return Error(error, "the sound cannot be converted");
      }
    }
    hasVideo = videoStream >= 0;
    kind = Kind::FFmpeg;
    return true;
  }

  // On any failure the context is freed and `*ctx` left null; decoding runs on one thread and
  // takes the stream's time base for packet timestamps.
  bool OpenDecoder(int index, AVCodecContext** ctx) {
    const AVCodecParameters* p = fmt->streams[index]->codecpar;
    const AVCodec* dec = Ff().avcodec_find_decoder(p->codec_id);
    if (!dec) return false;
    *ctx = Ff().avcodec_alloc_context3(dec);
    if (!*ctx || Ff().avcodec_parameters_to_context(*ctx, p) < 0) {
      Ff().avcodec_free_context(ctx);
      return false;
    }
    (*ctx)->thread_count = 1;
    (*ctx)->pkt_timebase = fmt->streams[index]->time_base;
    if (Ff().avcodec_open2(*ctx, dec, nullptr) < 0) {
      Ff().avcodec_free_context(ctx);
      return false;
    }
    return true;
  }

  void CloseFFmpeg() {
    audioStream = videoStream = timedStream = -1;
    // Nothing to free unless a media file was opened (and FFmpeg loaded).
    if (!fmt && !swr && !sws && !audioCtx && !videoCtx) return;
    Ff().swr_free(&swr);
    Ff().sws_freeContext(sws);
    sws = nullptr;
    Ff().avcodec_free_context(&audioCtx);
    Ff().avcodec_free_context(&videoCtx);
    if (fmt) Ff().avformat_close_input(&fmt);
    fmt = nullptr;
    audioStream = videoStream = timedStream = -1;
  }

  // Time from the stream's start: a time base of 1/1000, start 500 and ts 2500 give 2.0 seconds. A
  // missing timestamp gives -1.
  double Seconds(int stream, int64_t ts) const {
    if (ts == AV_NOPTS_VALUE) return -1;
    const AVStream* st = fmt->streams[stream];
    const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    return double(ts - start) * av_q2d(st->time_base);
  }

  bool DecodeAudio(AVFrame* frame, std::vector<int16_t>& pcm) {
    // swr_get_out_samples gives an upper bound of output frames; `got` frames fill got * 2 int16
    // samples. False only when a stop interrupts PushAudio.
    while (Ff().avcodec_receive_frame(audioCtx, frame) == 0) {
      const int cap = Ff().swr_get_out_samples(swr, frame->nb_samples);
      if (cap > 0) {
        pcm.resize(size_t(cap) * 2);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
        const int got = Ff().swr_convert(swr, out, cap, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        if (got > 0 && audioOut && !PushAudio(pcm.data(), size_t(got) * 2)) return false;
      }
      Ff().av_frame_unref(frame);
    }
    return true;
  }

  bool DecodeVideo(AVFrame* frame) {
    while (Ff().avcodec_receive_frame(videoCtx, frame) == 0) {
      const int w = frame->width, h = frame->height;
      if (w > 0 && h > 0 && w <= kMaxVideoSide && h <= kMaxVideoSide) {
        sws = Ff().sws_getCachedContext(sws, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
        if (sws) {
          Picture p;
          p.width = w;
          p.height = h;
          // Pictures are converted at their own size into opaque BGRA; a picture without a
          // timestamp is shown at time 0.
          p.pts = std::max(0.0, Seconds(videoStream, frame->best_effort_timestamp));
          p.bgra.resize(size_t(w) * size_t(h));
          uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(p.bgra.data())};
          const int stride[1] = {w * 4};
          Ff().sws_scale(sws, frame->data, frame->linesize, 0, h, dst, stride);
          for (uint32_t& px : p.bgra) px |= 0xff000000u;
          const AVRational fr = fmt->streams[videoStream]->avg_frame_rate;
          // Without an average frame rate a picture lasts 0.04 s (25 per second). At 30 per second
          // a picture at 9.9667 s sets endTime to 10.0.
          const double frameTime = fr.num > 0 && fr.den > 0 ? av_q2d(av_inv_q(fr)) : 0.04;
          endTime = std::max(endTime, p.pts + frameTime);
          if (!PushPicture(std::move(p))) return false;
        }
      }
      Ff().av_frame_unref(frame);
    }
    return true;
  }

  void RunFFmpeg() {
    AVPacket* pkt = Ff().av_packet_alloc();
    AVFrame* frame = Ff().av_frame_alloc();
    std::vector<int16_t> pcm;
    bool ok = pkt && frame;
    // EAGAIN retries the read; any other negative result, end of file or error, leaves the loop
    // and goes to the drain.
    while (ok && !stop) {
      const int r = Ff().av_read_frame(fmt, pkt);
      if (r == AVERROR(EAGAIN)) continue;
      if (r < 0) break;
      const int s = pkt->stream_index;
      if (s == audioStream || s == videoStream || s == timedStream) {
        const double t = Seconds(s, pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts);
        if (t >= 0) endTime = std::max(endTime, t + (pkt->duration > 0 ? double(pkt->duration) * av_q2d(fmt->streams[s]->time_base) : 0));
      }
      // Sound packets are decoded only while sound is out; otherwise they only extend endTime
      // above.
      if (s == audioStream && audioOut) {
        Ff().avcodec_send_packet(audioCtx, pkt);
        ok = DecodeAudio(frame, pcm);
      } else if (s == videoStream) {
        Ff().avcodec_send_packet(videoCtx, pkt);
        ok = DecodeVideo(frame);
      }
      Ff().av_packet_unref(pkt);
    }
    if (ok && !stop) {
      // Drain what the decoders still hold.
      if (audioCtx && audioOut && Ff().avcodec_send_packet(audioCtx, nullptr) >= 0) ok = DecodeAudio(frame, pcm);
      if (ok && videoCtx && Ff().avcodec_send_packet(videoCtx, nullptr) >= 0) ok = DecodeVideo(frame);
    }
    Ff().av_frame_free(&frame);
    Ff().av_packet_free(&pkt);
    // The end: the sound has been mixed and the last picture's time passed.
    while (ok && !stop) {
      if (audioOut && audioClock && RingCount() == 0) ClockToWall();
      if (!(audioOut && RingCount() > 0) && Now() >= endTime) {
        PostEnd();
        return;
      }
      {
        // Keep dropping late pictures for a viewer that does not look.
        std::lock_guard<std::mutex> lock(videoLock);
        const double t = Now();
        while (queue.size() >= 2 && queue[1].pts <= t) queue.pop_front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool PlayFFmpeg() {
    // Reopening errors are dropped (no error string); Play then returns false.
    if (played) {
      // Again from the start: a fresh demuxer and decoders are the one road
      // that works for every format, seekable or not.
      CloseFFmpeg();
      if (!OpenFFmpeg(nullptr)) return false;
    }
    {
      std::lock_guard<std::mutex> lock(ringLock);
      ringHead = ringCount = 0;
    }
    {
      std::lock_guard<std::mutex> lock(videoLock);
      queue.clear();
    }
    endTime = 0;
    // Position follows the mixer only when a sound stream will actually feed it.
    ClockReset(audioOut && audioStream >= 0);
    worker = std::thread([this] { RunFFmpeg(); });
    return true;
  }
#endif
};

MediaPlayer::MediaPlayer() : impl_(std::make_unique<Impl>()) {}
// Close stops the worker and unregisters the mixer effect before `impl_` is destroyed.
MediaPlayer::~MediaPlayer() { Close(); }

bool MediaPlayer_HasFFmpeg() {
#if KX_WITH_FFMPEG
  // The first call tries to load FFmpeg, so this can take time once.
  return FFmpeg() != nullptr;
#else
  return false;
#endif
}

bool MediaPlayer::Open(const std::string& file, bool video, std::string* error) {
  // Any previous media is closed first, so a failed Open leaves the player closed.
  Close();
  Impl& m = *impl_;
  std::string path = file;
  if (LowerExtension(path) == "asx" && !AsxFirstLocalEntry(file, path, error)) return false;
  if (!IsRegularFile(path)) return Impl::Error(error, "no such file");
  m.path = path;
  m.wantVideo = video;
  m.played = false;
  std::vector<uint8_t> head;
  {
    std::ifstream f(path, std::ios::binary);
    // Files shorter than 12 bytes give a shorter head; MIDI is recognised by content, not by
    // extension.
    head.resize(12);
    f.read(reinterpret_cast<char*>(head.data()), 12);
    head.resize(size_t(f.gcount()));
  }
  bool ok = false;
  if (LooksLikeMidi(head)) {
    ok = ReadSmallFile(path, m.midi, 16u << 20);
    if (!ok) Impl::Error(error, "cannot read the MIDI file");
    else ok = m.OpenMidi(error);
  } else {
#if KX_WITH_FFMPEG
    ok = m.OpenFFmpeg(error);
#else
    Impl::Error(error, "this build plays MIDI only (no FFmpeg)");
#endif
  }
  if (!ok) {
    Close();
    return false;
  }
  // Sound output is set up only after the media opened, so a failed open holds no device.
  m.StartAudio();
  return true;
}

bool MediaPlayer::Play() {
  Impl& m = *impl_;
  if (m.kind == Impl::Kind::None) return false;
  // Play always restarts from the beginning: the previous worker is stopped first and `serial`
  // raised so its notifications can be told apart.
  m.StopWorker();
  m.ended = false;
  ++m.serial;
  bool ok = false;
  if (m.kind == Impl::Kind::Midi) ok = m.PlayMidi();
#if KX_WITH_FFMPEG
  else ok = m.PlayFFmpeg();
#endif
  // Set even when starting failed, so the next FFmpeg Play reopens the media.
  m.played = true;
  return ok;
}

void MediaPlayer::Close() {
  Impl& m = *impl_;
  // The worker and the mixer callback use the synthesizer and FFmpeg objects, so both are stopped
  // before those are freed.
  m.StopWorker();
  m.StopAudio();
  m.CloseMidi();
#if KX_WITH_FFMPEG
  m.CloseFFmpeg();
#endif
  m.kind = Impl::Kind::None;
  m.midi.clear();
  m.hasVideo = false;
  m.ended = false;
  ++m.serial;
  std::lock_guard<std::mutex> lock(m.videoLock);
  m.queue.clear();
  m.hasCurrent = false;
  m.current = Impl::Picture();
}

bool MediaPlayer::IsOpen() const { return impl_->kind != Impl::Kind::None; }
bool MediaPlayer::HasVideo() const { return impl_->hasVideo; }
// 150 plays at full gain 1.0, -5 at 0.
void MediaPlayer::SetVolume(int percent) { impl_->gain = float(std::clamp(percent, 0, 100)) / 100.0f; }
void MediaPlayer::SetNotifyWindow(HWND window) { impl_->notify = window; }
WPARAM MediaPlayer::Serial() const { return impl_->serial.load(); }
bool MediaPlayer::Ended() const { return impl_->ended.load(); }
double MediaPlayer::Position() const { return impl_->kind == Impl::Kind::None ? 0.0 : impl_->Now(); }

// Moves to the latest picture that is due and returns false only before the first has come. The
// picture is copied only when `serial` differs from the current one; starting with 0 gets the
// first, since the counter is raised before a picture is set.
bool MediaPlayer::CurrentFrame(std::vector<uint32_t>& bgra, int& width, int& height, uint64_t& serial) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> lock(m.videoLock);
  const double t = m.Now();
  bool changed = false;
  while (!m.queue.empty() && m.queue.front().pts <= t) {
    m.current = std::move(m.queue.front());
    m.queue.pop_front();
    changed = true;
  }
  if (changed) {
    m.hasCurrent = true;
    ++m.pictureSerial;
    // Taking pictures frees room, so a PushPicture waiting on a full queue is woken.
    m.videoCv.notify_all();
  }
  if (!m.hasCurrent) return false;
  if (serial != m.pictureSerial) {
    bgra = m.current.bgra;
    width = m.current.width;
    height = m.current.height;
    serial = m.pictureSerial;
  }
  return true;
}
