// KXV files: the readers of versions 2004050, 2006000, 2006060 and 2010000
// and the 2010000 writer, over byte buffers. MovieLoad and MovieSave do the
// file side.
//
// The movie's tables are fixed (16 keys an item, sounds and captions 1-15,
// 255-byte texts); a file that says more is read through to stay aligned and
// the surplus is dropped and reported. A short file keeps the reset value of
// every field it does not reach.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "binary_reader.h"
#include "diag/resolve.h"
#include "movie/movie.h"

using namespace KX_Lib;

namespace {

// Bytes 0x81-0x9F and 0xE0-0xFC begin a two-byte CP932 character; KXV_CopyText uses this so that
// it never keeps a lead byte without its trail byte.
bool Cp932Lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Which types carry which key fields, and which have the file block of the
// second pass, by version.
enum KeyLayout { kNothing, kFull, kFullNoExtra, kCamera, kColor };

// Picks the fields a key holds in the file. Cameras hold position and target, and colour items
// hold colour. Types 0-4 hold the full set, except that 2004050 has no extra block. Effect keys
// hold the full set only in 2010000. Every other type (sounds, captions, effects before 2010000)
// holds just frame, flag and number.
KeyLayout LayoutOf(int32_t version, int32_t type) {
  if (type == MOVIE_CAMERA) return kCamera;
  if (type == MOVIE_COLOR) return kColor;
  if (type >= 0 && type <= MOVIE_MODEL) return version == KXV_VERSION_2004050 ? kFullNoExtra : kFull;
  if ((type == MOVIE_EFFECT || type == MOVIE_EFFECT2) && version == KXV_VERSION_2010000) return kFull;
  return kNothing;
}

// Types 0-4 always have the second-pass block of folder, file, text and draw mode. Type 10 has it
// from 2006060 on, and type 11 only in 2010000.
bool HasFileBlock(int32_t version, int32_t type) {
  if (type >= 0 && type <= MOVIE_MODEL) return true;
  if (type == MOVIE_EFFECT) return version >= KXV_VERSION_2006060;
  if (type == MOVIE_EFFECT2) return version == KXV_VERSION_2010000;
  return false;
}

// Reads field by field and assigns only what the file still holds.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t size, KXV_READ_REPORT& report) : r_(data, size), report_(report) {}
  bool ok() const { return r_.ok(); }
  BinaryReader& raw() { return r_; }

  // A failed read leaves the destination untouched, so a short file keeps the field's reset value.
  void i32(int32_t& dst) {
    int32_t v = r_.i32();
    if (r_.ok()) dst = v;
  }
  void u8(uint8_t& dst) {
    uint8_t v = r_.u8();
    if (r_.ok()) dst = v;
  }
  // Each component is assigned only when its own read succeeded.
  void f32(float* dst, int n) {
    for (int i = 0; i < n; ++i) {
      float v = r_.f32();
      if (r_.ok()) dst[i] = v;
    }
  }
  // A length-prefixed text into a fixed field (null: read and dropped).
  void text(char* dst, const char* what) {
    // The text is always read, even when dst is null, so the reader stays aligned with the fields
    // that follow.
    std::string s = r_.str();
    if (!r_.ok() || !dst) return;
    // 255 is MOVIE_TEXT_MAX minus the terminator; KXV_CopyText then cuts at a whole character.
    if (s.size() >= MOVIE_TEXT_MAX) Drop("%s: %zu bytes cut to 255", what, s.size());
    KXV_CopyText(dst, MOVIE_TEXT_MAX, s);
  }
  void Drop(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    // A report line longer than 511 bytes is cut by vsnprintf.
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    report_.dropped.emplace_back(line);
  }

 private:
  BinaryReader r_;
  KXV_READ_REPORT& report_;
};

void ReadKey(FieldReader& f, int32_t version, KeyLayout layout, MOVIE_KEY& k) {
  // Versions before 2006060 store no flag byte. Their keys count as shown, but only when the frame
  // itself was read.
  f.i32(k.frame);
  if (version >= KXV_VERSION_2006060) f.u8(k.flag);
  else if (f.ok()) k.flag = 1;
  f.i32(k.number);
  switch (layout) {
    case kFull:
    case kFullNoExtra:
      f.f32(k.position, 3);
      f.f32(k.rotation, 3);
      if (layout == kFull) f.f32(k.extra, 4);
      f.f32(k.scale, 3);
      f.f32(k.color, 4);
      break;
    case kCamera:
      f.f32(k.position, 3);
      f.f32(k.target, 3);
      break;
    case kColor: f.f32(k.color, 4); break;
    case kNothing: break;
  }
}

// Callers pass the 2010000 layout, so types 0-4 always get kFull here; the extra block is written
// for kFullNoExtra as well.
void WriteKey(BinaryWriter& w, KeyLayout layout, const MOVIE_KEY& k) {
  w.i32(k.frame);
  w.u8(k.flag);
  w.i32(k.number);
  auto floats = [&](const float* v, int n) {
    for (int i = 0; i < n; ++i) w.f32(v[i]);
  };
  switch (layout) {
    case kFull:
    case kFullNoExtra:
      floats(k.position, 3);
      floats(k.rotation, 3);
      floats(k.extra, 4);
      floats(k.scale, 3);
      floats(k.color, 4);
      break;
    case kCamera:
      floats(k.position, 3);
      floats(k.target, 3);
      break;
    case kColor: floats(k.color, 4); break;
    case kNothing: break;
  }
}

// strnlen bounds the text by the field size, so a field with no terminator writes at most cap
// bytes.
void WriteText(BinaryWriter& w, const char* s, size_t cap) { w.str(std::string(s, strnlen(s, cap))); }

}  // namespace

// Keeps at most cap - 1 bytes. UTF-8 text is cut by Text_CutUtf8; other text is walked one CP932
// character at a time. Example: cap 5 and "abc" followed by a two-byte character: n reaches 3, the
// next step would make 5 > 4, so "abc" and the terminator are stored.
void KXV_CopyText(char* dst, size_t cap, const std::string& s) {
  if (cap == 0) return;
  size_t n = s.size();
  if (n > cap - 1) {
    if (Text_IsUtf8(s)) {
      n = Text_CutUtf8(s, cap - 1).size();
    } else {
      n = 0;
      while (n < s.size()) {
        size_t step = Cp932Lead(uint8_t(s[n])) ? 2 : 1;
        if (n + step > cap - 1) break;
        n += step;
      }
    }
  }
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

int32_t MOVIE_ITEM::MotionFrameAt(int32_t f) const {
  if (motionFrames.empty()) return 0;
  if (f < 0) f = 0;
  // Frames past the table (movies longer than 18000 frames) repeat the last entry.
  if (size_t(f) >= motionFrames.size()) f = int32_t(motionFrames.size() - 1);
  return motionFrames[size_t(f)];
}

// Counts outside 0-16 come from files or callers; the tables stay in range through this clamp.
int32_t MOVIE_DATA::Sounds() const { return std::clamp(soundCount, 0, MOVIE_SOUND_MAX); }
int32_t MOVIE_DATA::Captions() const { return std::clamp(captionCount, 0, MOVIE_CAPTION_MAX); }

ReadResult KXV_Read(const uint8_t* data, size_t size, MOVIE_DATA& movie, KXV_READ_REPORT* reportOut) {
  KXV_READ_REPORT scratch;
  KXV_READ_REPORT& report = reportOut ? *reportOut : scratch;
  // The report is emptied first, so a caller's report describes only this read. A null report uses
  // a scratch one.
  report = KXV_READ_REPORT{};
  FieldReader f(data, size, report);
  BinaryReader& r = f.raw();

  char magic[3];
  r.bytes(magic, 3);
  int32_t version = r.i32();
  // A buffer shorter than the 7-byte header fails the read and is NotFormat.
  if (!r.ok() || std::memcmp(magic, "KXV", 3) != 0) return {ReadStatus::NotFormat, version};
  if (version < KXV_VERSION_2004050) return {ReadStatus::TooOld, version};
  if (version > KXV_VERSION_2010000) return {ReadStatus::TooNew, version};
  // A number between the four known versions is refused as unknown, not read with a neighbouring
  // layout.
  if (version != KXV_VERSION_2004050 && version != KXV_VERSION_2006000 && version != KXV_VERSION_2006060 &&
      version != KXV_VERSION_2010000)
    return {ReadStatus::UnknownVersion, version};

  // The frame count and the item count come first: a movie of more items
  // than the library holds is refused before anything changes.
  int32_t frames = r.i32();
  bool haveFrames = r.ok();
  int32_t itemCount = r.i32();
  bool haveItems = r.ok();
  // Refused before frameCount or version change, which is why TooManyItems leaves the movie as it
  // was.
  if (haveItems && itemCount > MOVIE_ITEM_MAX) return {ReadStatus::TooManyItems, version};
  // For example, 0 frames becomes 1, and 500 frames in a 2004050 file becomes 180.
  if (haveFrames) movie.frameCount = version == KXV_VERSION_2004050 ? std::clamp(frames, 1, 180) : std::max(frames, 1);
  if (itemCount < 0) itemCount = 0;
  movie.version = version;

  // 1. Item headers and keys.
  for (int32_t i = 0; i < itemCount && f.ok(); ++i) {
    std::string name = r.str();
    if (!r.ok()) break;
    movie.items.push_back(std::make_unique<MOVIE_ITEM>());
    MOVIE_ITEM& item = *movie.items.back();
    item.itemIndex = int32_t(movie.items.size() - 1);
    if (name.size() >= MOVIE_TEXT_MAX) f.Drop("item %d name: %zu bytes cut to 255", i, name.size());
    KXV_CopyText(item.name, sizeof item.name, name);
    int32_t keys = 0;
    f.i32(keys);
    if (!f.ok()) break;
    if (keys < 0) keys = 0;
    item.keyCount = std::min(keys, MOVIE_KEY_MAX);
    // For example, 20 keys gives keyCount 16; keys 16-19 are still read, into `surplus`, to keep
    // later fields aligned.
    if (keys > MOVIE_KEY_MAX) f.Drop("item %d: %d keys, keys past 16 dropped", i, keys);
    f.i32(item.type);
    f.i32(item.settingA);
    f.i32(item.settingB);
    f.i32(item.settingC);
    // The layout follows the type just read; if that read failed, the type stays 0.
    const KeyLayout layout = LayoutOf(version, item.type);
    MOVIE_KEY surplus;
    for (int32_t k = 0; k < keys && f.ok(); ++k) ReadKey(f, version, layout, k < MOVIE_KEY_MAX ? item.keys[k] : surplus);
  }

  // 2. The files of the items that load one.
  for (size_t i = 0; i < movie.items.size() && f.ok(); ++i) {
    MOVIE_ITEM& item = *movie.items[i];
    if (!HasFileBlock(version, item.type)) continue;
    f.text(item.folder, "item folder");
    f.text(item.file, "item file");
    f.text(item.text3, "item text");
    f.i32(item.settingD);
  }

  // 3. Music, sounds, captions and the chain.
  f.i32(movie.musicFlag);
  // Music names are present only when the flag is 1; the writer keeps the same rule.
  if (f.ok() && movie.musicFlag == 1) {
    f.text(movie.musicFolder, "music folder");
    f.text(movie.musicFile, "music file");
  }
  int32_t sounds = 0;
  f.i32(sounds);
  if (f.ok()) {
    movie.soundCount = std::min(sounds, MOVIE_SOUND_MAX);
    // The message counts sound numbers, which start at 1: 20 gives "19 sounds".
    if (sounds > MOVIE_SOUND_MAX) f.Drop("%d sounds, sounds past 15 dropped", sounds - 1);
  }
  for (int32_t s = 1; s < sounds && f.ok(); ++s) {
    bool kept = s < MOVIE_SOUND_MAX;
    // Sound numbers 16 and up are read and discarded.
    f.text(kept ? movie.soundFolders[s] : nullptr, "sound folder");
    f.text(kept ? movie.soundFiles[s] : nullptr, "sound file");
  }
  int32_t captions = 0;
  f.i32(captions);
  if (f.ok()) {
    movie.captionCount = std::min(captions, MOVIE_CAPTION_MAX);
    if (captions > MOVIE_CAPTION_MAX) f.Drop("%d captions, captions past 15 dropped", captions - 1);
  }
  for (int32_t c = 1; c < captions && f.ok(); ++c) f.text(c < MOVIE_CAPTION_MAX ? movie.captions[c] : nullptr, "caption");
  f.i32(movie.chainSetting);
  f.text(movie.nextMovie, "next movie");

  // 4. The closing block.
  if (version == KXV_VERSION_2010000) {
    f.u8(movie.shaderFlag);
    f.u8(movie.mapFlag);
    if (f.ok() && movie.mapFlag == 1) {
      f.text(movie.mapFolder, "map folder");
      f.text(movie.mapFile, "map file");
    }
    f.i32(movie.musicVolume);
    // The loop runs over the file's own sound count, not the clamped one, so the volumes line up
    // with the sounds the file holds.
    for (int32_t s = 1; s < sounds && f.ok(); ++s) {
      int32_t v = 0;
      f.i32(v);
      if (f.ok() && s < MOVIE_SOUND_MAX) movie.soundVolumes[s] = v;
    }
  } else {
    for (size_t i = 0; i < movie.items.size() && f.ok(); ++i) {
      f.text(movie.items[i]->name, "item name");
      f.i32(movie.items[i]->settingD);
    }
  }
  // A truncated file still returns Ok; only the report says it ended early.
  report.truncated = !f.ok();
  return {ReadStatus::Ok, version};
}

// Always writes the 2010000 field layout, whatever `version` puts in the header. A file with an
// older header is therefore read back with the wrong layout.
std::vector<uint8_t> KXV_Write(const MOVIE_DATA& movie, int32_t version) {
  BinaryWriter w;
  w.bytes("KXV", 3);
  w.i32(version);
  w.i32(movie.frameCount);
  w.i32(int32_t(movie.items.size()));
  for (const auto& p : movie.items) {
    const MOVIE_ITEM& item = *p;
    WriteText(w, item.name, sizeof item.name);
    // Keys() clamps keyCount to 0-16, so the count written always matches the keys that follow.
    const int32_t keys = item.Keys();
    w.i32(keys);
    w.i32(item.type);
    w.i32(item.settingA);
    w.i32(item.settingB);
    w.i32(item.settingC);
    // The layout is fixed to 2010000 to match the closing block written below.
    const KeyLayout layout = LayoutOf(KXV_VERSION_2010000, item.type);
    for (int32_t k = 0; k < keys; ++k) WriteKey(w, layout, item.keys[k]);
  }
  for (const auto& p : movie.items) {
    const MOVIE_ITEM& item = *p;
    if (!HasFileBlock(KXV_VERSION_2010000, item.type)) continue;
    WriteText(w, item.folder, sizeof item.folder);
    WriteText(w, item.file, sizeof item.file);
    WriteText(w, item.text3, sizeof item.text3);
    w.i32(item.settingD);
  }
  w.i32(movie.musicFlag);
  if (movie.musicFlag == 1) {
    WriteText(w, movie.musicFolder, sizeof movie.musicFolder);
    WriteText(w, movie.musicFile, sizeof movie.musicFile);
  }
  // A count above the tables is written as the tables hold it, so the file
  // never promises more than follows.
  const int32_t sounds = std::min(movie.soundCount, MOVIE_SOUND_MAX);
  w.i32(sounds);
  for (int32_t s = 1; s < sounds; ++s) {
    WriteText(w, movie.soundFolders[s], MOVIE_TEXT_MAX);
    WriteText(w, movie.soundFiles[s], MOVIE_TEXT_MAX);
  }
  const int32_t captions = std::min(movie.captionCount, MOVIE_CAPTION_MAX);
  w.i32(captions);
  for (int32_t c = 1; c < captions; ++c) WriteText(w, movie.captions[c], MOVIE_TEXT_MAX);
  w.i32(movie.chainSetting);
  WriteText(w, movie.nextMovie, sizeof movie.nextMovie);
  w.u8(movie.shaderFlag);
  w.u8(movie.mapFlag);
  if (movie.mapFlag == 1) {
    WriteText(w, movie.mapFolder, sizeof movie.mapFolder);
    WriteText(w, movie.mapFile, sizeof movie.mapFile);
  }
  w.i32(movie.musicVolume);
  // The volumes use the same clamped count as the sound names above, so the reader's loop over
  // `sounds` finds exactly this many.
  for (int32_t s = 1; s < sounds; ++s) w.i32(movie.soundVolumes[s]);
  return std::move(w.buffer());
}
