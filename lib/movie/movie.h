// Movies: timelines of items (pictures, Obj2 and KXB objects, 3D models, a
// camera, sound cues, captions, effects), each with up to 16 keys, stored in
// KXV files. The library holds one movie at a time and plays it by itself:
// Movie_Update advances it once per update step, the 2D pass draws its
// pictures and the text flush its captions.
//
// The KXV reader (four versions) and writer (the newest) work on byte
// buffers (movie_file.cpp), so the loader, kxtool and the fuzz target share
// them; loading resources and playback are in movie_play.cpp.
// Calls (through KX): anim, core, diag, graphics2d, map, model, sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diag/file_load.h"

namespace KX_Lib {

constexpr int MOVIE_KEY_MAX = 16;
constexpr int MOVIE_ITEM_MAX = 1024;        // more in a file: not a movie this library can hold
constexpr int MOVIE_FRAME_TABLE_MAX = 18000;
constexpr int MOVIE_SOUND_MAX = 16;         // sound numbers 1-15 (0 is never a sound)
constexpr int MOVIE_CAPTION_MAX = 16;       // caption numbers 1-15
constexpr int MOVIE_TEXT_MAX = 256;         // bytes of a text field, terminator included

constexpr int32_t KXV_VERSION_2004050 = 2004050;
constexpr int32_t KXV_VERSION_2006000 = 2006000;
constexpr int32_t KXV_VERSION_2006060 = 2006060;
constexpr int32_t KXV_VERSION_2010000 = 2010000;

enum MOVIE_ITEM_TYPE : int32_t {
  MOVIE_PICTURE = 0,
  MOVIE_OBJ2 = 1,
  MOVIE_KXB = 2,
  MOVIE_MODEL = 4,
  MOVIE_CAMERA = 5,
  MOVIE_COLOR = 6,
  MOVIE_SOUND = 8,
  MOVIE_CAPTION = 9,
  MOVIE_EFFECT = 10,
  MOVIE_EFFECT2 = 11,
};

// Where a movie is in its playing (MOVIE_DATA::playState).
enum MOVIE_PLAY_STATE : int32_t {
  MOVIE_STATE_NONE = 0,      // never started
  MOVIE_STATE_PLAYING = 1,
  MOVIE_STATE_ENDED = 2,     // ran to its end, or was released
};

struct MOVIE_KEY {
  int32_t frame = 0;
  uint8_t flag = 0;          // 1 shown / cue armed
  int32_t number = 0;        // motion, sound or caption number
  float position[3] = {};
  float rotation[3] = {};    // degrees
  float extra[4] = {};       // kept and saved only
  float scale[3] = {};
  float color[4] = {};       // 0-255
  float target[3] = {};      // camera look-at point
};

struct MOVIE_ITEM {
  char name[MOVIE_TEXT_MAX] = {};
  int32_t keyCount = 5;
  int32_t type = 0;
  int32_t settingA = 0, settingB = 0, settingC = 0;
  MOVIE_KEY keys[MOVIE_KEY_MAX];
  char folder[MOVIE_TEXT_MAX] = {};
  char file[MOVIE_TEXT_MAX] = {};
  char text3[MOVIE_TEXT_MAX] = {};
  int32_t settingD = 0;      // a model's draw mode
  int32_t itemIndex = 0;
  int32_t effectInstance = -1;  // the item's effect instance (types 10, 11); -1: none
  int32_t effect = -1;          // the effect the item loaded; -1: none
  int32_t resourceIndex = 0; // image (type 0) or Obj2 object (type 1)
  int32_t modelInstance = -1;
  int32_t modelData = -1;
  int32_t currentKey = 0, nextKey = 0;
  float fraction = 0.0f;
  int32_t reserved = 0;
  // The frame of the item's own animation for each movie frame; only the
  // types that animate (2, 4, 10, 11) have one, min(frames, 18000) long.
  std::vector<int32_t> motionFrames;
  // The current frame's values.
  float position[3] = {}, target[3] = {}, rotation[3] = {}, scale[3] = {}, color[4] = {};

  // Keys in use: the key count held inside the table.
  int32_t Keys() const { return keyCount < 0 ? 0 : keyCount > MOVIE_KEY_MAX ? MOVIE_KEY_MAX : keyCount; }
  // The item's animation frame at movie frame f (0 for types without a table).
  int32_t MotionFrameAt(int32_t f) const;
};

// The whole movie: what a KXV file holds, and the playing state beside it.
struct MOVIE_DATA {
  // ---- stored in the file
  int32_t version = KXV_VERSION_2010000;
  int32_t frameCount = 180;
  std::vector<std::unique_ptr<MOVIE_ITEM>> items;
  int32_t musicFlag = 0;
  char musicFolder[MOVIE_TEXT_MAX] = {}, musicFile[MOVIE_TEXT_MAX] = {};
  int32_t musicVolume = 100;
  int32_t soundCount = 0;    // sounds 1 to soundCount - 1
  char soundFolders[MOVIE_SOUND_MAX][MOVIE_TEXT_MAX] = {};
  char soundFiles[MOVIE_SOUND_MAX][MOVIE_TEXT_MAX] = {};
  int32_t soundVolumes[MOVIE_SOUND_MAX] = {100, 100, 100, 100, 100, 100, 100, 100,
                                           100, 100, 100, 100, 100, 100, 100, 100};   // [sound number]
  int32_t captionCount = 0;  // captions 1 to captionCount - 1
  char captions[MOVIE_CAPTION_MAX][MOVIE_TEXT_MAX] = {};
  int32_t chainSetting = 0;
  char nextMovie[MOVIE_TEXT_MAX] = {};
  uint8_t shaderFlag = 0;
  uint8_t mapFlag = 0;
  char mapFolder[MOVIE_TEXT_MAX] = {}, mapFile[MOVIE_TEXT_MAX] = {};

  // ---- playing state
  int32_t currentFrame = 0;
  int32_t endFrame = 180;
  int32_t lastCueFrame = -1;   // cues up to this frame have fired
  int32_t mapHandle = -1;
  std::vector<int32_t> soundHandles;   // [sound number]
  int32_t playState = MOVIE_STATE_NONE;   // a MOVIE_PLAY_STATE
  int32_t loaded = 0;
  int32_t autoChain = 0;
  char savedNextMovie[MOVIE_TEXT_MAX] = {};
  uint8_t savedShaderMode = 0;
  char loadFolder[1024] = {};
  char fileName[1024] = {};
  int32_t cameraItem = -1;

  int32_t Sounds() const;      // sound numbers in use + 1, inside the tables
  int32_t Captions() const;
};

// What a read had to leave out, for the log and for kxtool convert.
struct KXV_READ_REPORT {
  bool truncated = false;             // the file ended before its last field
  std::vector<std::string> dropped;   // one line per thing that did not fit
};

}  // namespace KX_Lib

// Reads a KXV file held in memory into `movie`, which holds the reset values:
// each field is assigned only while the file still holds it, so a short file
// leaves the rest as they were. Only Ok reads anything; TooManyItems leaves
// `movie` as it was. Never reads outside the buffer.
ReadResult KXV_Read(const uint8_t* data, size_t size, KX_Lib::MOVIE_DATA& movie, KX_Lib::KXV_READ_REPORT* report = nullptr);
// The 2010000 layout of a movie, with `version` in its header.
std::vector<uint8_t> KXV_Write(const KX_Lib::MOVIE_DATA& movie, int32_t version = KX_Lib::KXV_VERSION_2010000);
// Copies a file's text into a fixed field: at most cap - 1 bytes, cut before
// a CP932 character that would not fit whole.
void KXV_CopyText(char* dst, size_t cap, const std::string& s);

// p0..p3 and t as the movie's keys interpolate them; never NaN.
float Movie_CatmullRom(float p0, float p1, float p2, float p3, float t);
// Current key, next key and fraction of an item at movie frame a.
void Movie_KeyFind(const KX_Lib::MOVIE_ITEM& item, int32_t a, int32_t* current, int32_t* next, float* fraction);
// The four screen corners of a picture item of w × h pixels from its
// interpolated values (top-left, top-right, bottom-right, bottom-left).
void Movie_PictureCorners(const KX_Lib::MOVIE_ITEM& item, float w, float h, int32_t corners[4][2]);
// A key's colour as drawn: truncated and held to 0..255 (NaN: 0).
int32_t Movie_ColorByte(float v);
// Bytes a text takes in CP932, the measure of a caption's width.
size_t Movie_Cp932Length(const char* text);

class KxMovie {
 public:
  KxMovie();
  ~KxMovie();
  KxMovie(const KxMovie&) = delete;
  KxMovie& operator=(const KxMovie&) = delete;

  KX_Lib::MOVIE_DATA Movie;
  int32_t MovieCurrentVersion = KX_Lib::KXV_VERSION_2010000;

  // True when the file was read and the movie plays.
  bool MovieLoad(const char* path);
  // True when the file was written.
  bool MovieSave(const char* path);
  // Reset empties the movie (a new one, "新規.KXV"); Release stops it and
  // gives back what its items loaded.
  void Movie_Reset();
  void Movie_Release();
  // Appends an empty item and returns its index (-1 past the 1024 a movie holds).
  int Movie_ItemNew();
  // False when either index names no item.
  bool Movie_ItemCopy(int source, int destination);
  KX_Lib::MOVIE_ITEM* Movie_ItemGet(int index);
  int Movie_ItemCount() const { return int(Movie.items.size()); }
  // How the last MovieLoad read its file, and what it had to leave out.
  ReadResult MovieReadResult;
  KX_Lib::KXV_READ_REPORT MovieReadReport;

  // ---- Inside the library: the frame loop, the 2D pass and the text flush.
  // Library shut-down: forgets the movie; the tables it used go right after.
  void Movie_Shutdown();
  // The frame loop's share of a loaded movie: each update step moves the
  // items to the current frame (cameras, objects, sounds, effects) and
  // finds each item's key around it; Interpolate blends one item's keys at
  // that place; MotionFrames rebuilds the per-frame motion table after the
  // keys change. Pictures are drawn in the 2D pass while the movie plays,
  // captions at each text flush while one is loaded.
  void Movie_Update();
  void Movie_KeySearch();
  void Movie_Interpolate(KX_Lib::MOVIE_ITEM* item);
  void Movie_MotionFrames();
  void Movie_DrawPictures();
  void Movie_DrawCaptions();
  // Where a caption starts on the back buffer.
  void Movie_CaptionOrigin(const char* text, int* x, int* y) const;
  // Pictures this library loaded for movie items; released at the next load.
  std::vector<int32_t> MovieOwnImages;

 protected:
  void Movie_ItemResourceLoad(KX_Lib::MOVIE_ITEM* item);
  void Movie_ItemDelete(size_t index);
  void Movie_ReleaseOwnImages();
  void Movie_CuesFire(KX_Lib::MOVIE_ITEM* item, int32_t from, int32_t to);
  // Effect items and the movie's Map3 scene: what the movie loads from the
  // effect and map facilities, and gives back when it is released.
  void Movie_EffectConnect(KX_Lib::MOVIE_ITEM* item);
  // The item's own effect instance and effect go (a game's stay).
  void Movie_EffectDisconnect(KX_Lib::MOVIE_ITEM* item);
  void Movie_EffectPlace(KX_Lib::MOVIE_ITEM* item, int32_t frame);
  void Movie_EffectsAdvance();
  // The effect frame after `counter` in an effect item's motion table (a
  // looping effect wraps at its length, another stops at its last frame).
  int32_t Movie_EffectFrameNext(const KX_Lib::MOVIE_ITEM* item, int32_t counter);
  void Movie_MapConnect();
  void Movie_MapDisconnect();
  // Our fix-ups in the effect instance and Map3 tables (0: not yet added).
  int effectHolder_ = 0;
  int mapHolder_ = 0;
};
