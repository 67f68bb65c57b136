// Obj2: 2D cut-out animations. An object has up to 32 images, a tree of up
// to 33 parts (part 0 is the root and is never drawn) that each show one
// image, and named motions in which every part has a track of keys. Each
// frame the key cursors advance, every part's pose is interpolated along a
// Catmull-Rom spline through its keys, and drawing builds a matrix per part
// from its pose and its parents' poses.
//
// Objects are stored in KXA files; the readers (three versions) and the
// writer (the newest) are in kxa.cpp and work on byte buffers, so that the
// file layer, the tools and the fuzz targets share them.
// Calls (through KX): core, device, diag, graphics2d.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "d3d9/d3d9.h"
#include "diag/file_load.h"

namespace KX_Lib {

constexpr int OBJ2_IMAGE_MAX = 32;
constexpr int OBJ2_PART_MAX = 33;     // part 0 (the root) and parts 1-32
constexpr int OBJ2_TRACK_MAX = 100;   // motions that carry keys
constexpr int OBJ2_NAME_MAX = 256;    // bytes of a name field, terminator included

// One key; the same 48 bytes in memory and in the file.
struct OBJ2_KEY {
  int32_t frame = 0;
  int32_t visible = 1;
  float x = 0, y = 0;
  float rotation = 0;        // degrees, clockwise on screen
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t image = 0;
  int32_t red = 255, green = 255, blue = 255, alpha = 255;
};
static_assert(sizeof(OBJ2_KEY) == 48);

// The keys of one track: a vector of keys that keeps its first key inside
// itself. An object has 33 parts x 100 tracks and almost every track holds
// one key, so a heap block per track made creating or reading an object
// cost thousands of allocations; this list allocates only past one key.
// It behaves as a std::vector<OBJ2_KEY> for the operations callers use
// (indexing, size, iteration, push_back, resize, assign, insert, erase).
class OBJ2_KEY_LIST {
 public:
  using value_type = OBJ2_KEY;
  using size_type = size_t;
  using reference = OBJ2_KEY&;
  using const_reference = const OBJ2_KEY&;
  using iterator = OBJ2_KEY*;
  using const_iterator = const OBJ2_KEY*;

  OBJ2_KEY_LIST() = default;
  explicit OBJ2_KEY_LIST(size_t count, const OBJ2_KEY& value = OBJ2_KEY{}) {
    if (count <= 1) {
      local_ = value;
      size_ = count;
    } else {
      assign(count, value);
    }
  }
  OBJ2_KEY_LIST(std::initializer_list<OBJ2_KEY> keys) { assign(keys); }
  OBJ2_KEY_LIST(const OBJ2_KEY_LIST& other) { assign(other.begin(), other.end()); }
  OBJ2_KEY_LIST(OBJ2_KEY_LIST&& other) noexcept { *this = std::move(other); }
  OBJ2_KEY_LIST& operator=(const OBJ2_KEY_LIST& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  OBJ2_KEY_LIST& operator=(OBJ2_KEY_LIST&& other) noexcept {
    if (this == &other) return *this;
    local_ = other.local_;
    heap_ = std::move(other.heap_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = 1;
    return *this;
  }
  OBJ2_KEY_LIST& operator=(std::initializer_list<OBJ2_KEY> keys) {
    assign(keys);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }
  OBJ2_KEY* data() { return heap_ ? heap_.get() : &local_; }
  const OBJ2_KEY* data() const { return heap_ ? heap_.get() : &local_; }
  OBJ2_KEY& operator[](size_t i) { return data()[i]; }
  const OBJ2_KEY& operator[](size_t i) const { return data()[i]; }
  OBJ2_KEY& front() { return data()[0]; }
  const OBJ2_KEY& front() const { return data()[0]; }
  OBJ2_KEY& back() { return data()[size_ - 1]; }
  const OBJ2_KEY& back() const { return data()[size_ - 1]; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void reserve(size_t count) {
    if (count <= capacity_) return;
    size_t grown = std::max(count, capacity_ * 2);
    std::unique_ptr<OBJ2_KEY[]> block(new OBJ2_KEY[grown]);
    std::copy(begin(), end(), block.get());
    heap_ = std::move(block);
    capacity_ = grown;
  }
  void clear() { size_ = 0; }
  void resize(size_t count, const OBJ2_KEY& value = OBJ2_KEY{}) {
    if (count > size_) {
      OBJ2_KEY fill = value;   // `value` may live in this list
      reserve(count);
      std::fill(data() + size_, data() + count, fill);
    }
    size_ = count;
  }
  void assign(size_t count, const OBJ2_KEY& value) {
    OBJ2_KEY fill = value;
    clear();
    resize(count, fill);
  }
  void assign(const OBJ2_KEY* first, const OBJ2_KEY* last) {
    size_t count = size_t(last - first);
    clear();
    reserve(count);
    std::copy(first, last, data());
    size_ = count;
  }
  void assign(std::initializer_list<OBJ2_KEY> keys) { assign(keys.begin(), keys.end()); }
  void push_back(const OBJ2_KEY& key) { insert(end(), key); }
  void pop_back() { --size_; }
  iterator insert(const_iterator at, const OBJ2_KEY& key) {
    size_t i = size_t(at - begin());
    OBJ2_KEY copy = key;
    reserve(size_ + 1);
    OBJ2_KEY* d = data();
    std::copy_backward(d + i, d + size_, d + size_ + 1);
    d[i] = copy;
    ++size_;
    return d + i;
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    size_t i = size_t(first - begin()), n = size_t(last - first);
    OBJ2_KEY* d = data();
    std::copy(d + i + n, d + size_, d + i);
    size_ -= n;
    return d + i;
  }

 private:
  OBJ2_KEY local_;                     // the storage while one key is enough
  std::unique_ptr<OBJ2_KEY[]> heap_;   // the storage once more were needed
  size_t size_ = 0;
  size_t capacity_ = 1;
};

// The keys of one part in one motion, in stored order. The key count is
// the list's size; a new track holds one default key.
struct OBJ2_TRACK {
  OBJ2_KEY_LIST keys = OBJ2_KEY_LIST(1);
  int32_t Count() const { return int32_t(keys.size()); }
};

struct OBJ2_PART {
  // The current pose (the key's fields 1-11).
  int32_t visible = 1;
  float x = 0, y = 0;
  float rotation = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  int32_t image = 0;
  int32_t red = 255, green = 255, blue = 255, alpha = 255;
  // One track per motion index.
  std::vector<OBJ2_TRACK> tracks = std::vector<OBJ2_TRACK>(OBJ2_TRACK_MAX);
  int32_t currentKey = 0;
  float keyPosition = 0;     // 0-1 between the current key and the next
};

// A motion: the record is shared with the model motions.
struct OBJ2_MOTION {
  char name[OBJ2_NAME_MAX] = {};
  int32_t frameCount = 60;
  uint8_t loop = 1;
  int16_t next = -1;         // -1: none
};

struct OBJ2_OBJECT {
  int32_t version = 2004050;
  char folder[256] = {};
  char fileName[256] = {};
  char path[512] = {};
  int32_t imageCount = 0;
  // Each image's file name as stored in the file (relative to the folder).
  // The path that was actually loaded lives in the render record, so a
  // save writes the names back as they were read.
  char imageNames[OBJ2_IMAGE_MAX][OBJ2_NAME_MAX] = {};
  int32_t pivotX[OBJ2_IMAGE_MAX] = {};
  int32_t pivotY[OBJ2_IMAGE_MAX] = {};
  int32_t partCount = 2;
  int32_t parent[OBJ2_PART_MAX] = {};
  char partNames[OBJ2_PART_MAX][OBJ2_NAME_MAX] = {};
  std::array<OBJ2_PART, OBJ2_PART_MAX> parts;
  std::vector<OBJ2_MOTION> motions;
  int32_t motionLabel = 1;
  char motionLabelText[256] = {};
  int32_t handle = 0;
  uint8_t active = 1;
  uint8_t visible = 1;
  int32_t frame = 0;
  float frameAccumulator = 0;
  int32_t currentMotion = 0;
  float positionX = 0, positionY = 0;
  // Set by Obj2_Release: the object leaves the tables at the end of the pass.
  uint8_t releaseRequested = 0;

  // A new object with every default (one motion "モーション名" of 60 frames).
  OBJ2_OBJECT();
  // The current motion, or null when the index names none (an object read
  // from a file with no motions has none to play).
  const OBJ2_MOTION* CurrentMotion() const;
  // The track of part p for the current motion, or null.
  const OBJ2_TRACK* CurrentTrack(int p) const;
};

// A texture reference owned by a render record.
struct OBJ2_TEXTURE {
  IDirect3DTexture9* texture = nullptr;
  OBJ2_TEXTURE() = default;
  OBJ2_TEXTURE(const OBJ2_TEXTURE&) = delete;
  OBJ2_TEXTURE& operator=(const OBJ2_TEXTURE&) = delete;
  ~OBJ2_TEXTURE() { Reset(); }
  void Reset() {
    if (texture) texture->Release();
    texture = nullptr;
  }
};

struct OBJ2_IMAGE {
  char path[256] = {};
  int32_t width = 0, height = 0;
  // What the texture was made from (the file's path and bytes, and the
  // load settings), so that an image load of the same picture can share it.
  std::string source;
};

struct OBJ2_RENDER {
  uint8_t flags[2] = {};
  std::array<std::unique_ptr<OBJ2_IMAGE>, OBJ2_IMAGE_MAX> images;
  std::array<OBJ2_TEXTURE, OBJ2_IMAGE_MAX> textures;
  std::array<D3DMATRIX, OBJ2_PART_MAX> world{};
  int32_t corners[OBJ2_PART_MAX][4][2] = {};   // screen corners of the last drawn quad
  int32_t pivotScreen[OBJ2_PART_MAX][2] = {};

  // Flags cleared, all 32 image slots emptied.
  void Reset();
};

// What a KXA reader produces before it is committed to a slot.
struct OBJ2_LOADED {
  std::unique_ptr<OBJ2_OBJECT> object;
  // The part-present flags the file records, as (part, flag) pairs: every
  // stored part of a 2004000 file, part 1 of a 2003000 file.
  std::vector<std::pair<int32_t, int32_t>> partPresent;
};

}  // namespace KX_Lib

// ---------------------------------------------------------------- KXA bytes
// The versions the library reads; 2004050 is also the one it writes.
constexpr int32_t KXA_VERSION_2003000 = 2003000;
constexpr int32_t KXA_VERSION_2004000 = 2004000;
constexpr int32_t KXA_VERSION_2004050 = 2004050;

// Reads the header ("KXA" and the version) and, for a version the library
// knows, the body, into `out` (a fresh object with defaults; a version
// between the known ones leaves the defaults). Never reads outside the
// buffer; on any result but Ok, `out` is to be thrown away.
ReadResult KXA_Read(const uint8_t* data, size_t size, KX_Lib::OBJ2_LOADED& out);
// The 2004050 layout of an object, with `version` in its header.
std::vector<uint8_t> KXA_Write(const KX_Lib::OBJ2_OBJECT& obj, int32_t version);

// ---------------------------------------------------------------- pose maths
// value = (2s³ − 3s² + 1)·P1 + (s³ − 2s² + s)·(P2 − P0)/2 + (−2s³ + 3s²)·P2 + (s³ − s²)·(P3 − P1)/2
float Obj2_CatmullRom(float p0, float p1, float p2, float p3, float s);
// The key cursor of a track at frame F in a motion of L frames: the current
// key and the position (0-1) towards the next one.
void Obj2_KeyCursor(const KX_Lib::OBJ2_TRACK* track, int32_t frame, int32_t motionFrames, int32_t* currentKey,
                    float* keyPosition);
// The pose of a part from its track and cursor.
void Obj2_PartPose(KX_Lib::OBJ2_PART& part, const KX_Lib::OBJ2_TRACK* track);
// The local matrix of a pose: Scale(sx, sy, 0) · RotationZ(degrees) · Translation(x, y, 0).
D3DMATRIX Obj2_LocalMatrix(const KX_Lib::OBJ2_PART& part);
// Row-vector product a · b.
D3DMATRIX Obj2_MatrixMultiply(const D3DMATRIX& a, const D3DMATRIX& b);
// Float to int as the drawing needs it: truncation toward zero, 0 for NaN,
// and values beyond the int range held at its edge.
int32_t Obj2_ToInt(float v);

class KxObj2 {
 public:
  KxObj2() = default;
  ~KxObj2();
  KxObj2(const KxObj2&) = delete;
  KxObj2& operator=(const KxObj2&) = delete;

  // The two parallel tables, indexed by handle.
  std::vector<std::unique_ptr<KX_Lib::OBJ2_OBJECT>> Obj2Objects;
  std::vector<std::unique_ptr<KX_Lib::OBJ2_RENDER>> Obj2Renders;
  // The version written into KXA files.
  int32_t CurrentVersion = KXA_VERSION_2004050;
  // Presence flags of the handles 0-15, one per part, 0-32.
  int32_t Obj2PartPresent[16][KX_Lib::OBJ2_PART_MAX] = {};
  // The pick buffer filled by Obj2_PixelsRead.
  std::vector<uint32_t> Obj2PickBuffer;
  // Where a texture made from a given source was last loaded: (handle,
  // slot). Checked before use, since objects and images come and go.
  std::unordered_map<std::string, std::pair<int, int>> Obj2TextureSources;

  // Takes the first inactive handle (or a new one) with an empty object.
  int Obj2_Create();
  // Loads "folder\\fileName" (KXA) into a new handle with its pictures and
  // returns the handle; -1 when the file cannot be read or is not a KXA the
  // library reads (with its message), 0 for an empty name (with its box).
  int Obj2_Load(const char* folder, const char* fileName);
  // Writes the object in CurrentVersion's layout, replacing the file only
  // once the new one is whole.
  bool Obj2_Save(KX_Lib::OBJ2_OBJECT* obj, const char* path);
  // The object at a handle, nullptr outside the table; handles in the table.
  KX_Lib::OBJ2_OBJECT* Obj2_Get(int handle);
  int Obj2_Count() const { return int(Obj2Objects.size()); }
  // Show or hide, jump to a frame of the current motion, move (screen
  // pixels). Each returns 0 or false only for a null object.
  int Obj2_VisibleSet(KX_Lib::OBJ2_OBJECT* obj, int flag);
  int Obj2_FrameSet(KX_Lib::OBJ2_OBJECT* obj, int frame);
  bool Obj2_PositionSet(KX_Lib::OBJ2_OBJECT* obj, int x, int y);
  bool Obj2_PositionSetF(KX_Lib::OBJ2_OBJECT* obj, float x, float y);
  // Loads picture `slot` (0-31) of an object from a file; objects loading
  // the same file with the same settings share one texture.
  void Obj2_ImageLoad(int handle, int slot, const char* path);
  // Puts the pivot of picture `slot` at its centre.
  void Obj2_PivotCenter(int handle, int slot);
  // The largest width and height among the object's pictures (0 x 0: none).
  void Obj2_MaxImageSize(int handle, float* width, float* height);
  // Reads picture `slot` into the pick buffer (ARGB, one value a pixel of
  // the picture, row by row); PixelGet returns one, 0 outside the buffer.
  void Obj2_PixelsRead(int handle, int slot);
  uint32_t Obj2_PixelGet(int index) const;

  // Asks for the object to leave the tables at the end of the current pass
  // (after the frame is drawn); later objects' handles then drop by one.
  void Obj2_Release(int handle);

  // ---- Inside the library: the frame loop, effects and movies.
  // Per frame: frame counters (once per update step), key cursors and poses
  // (once per pass), drawing (in the 2D pass).
  void Obj2_Tick();
  void Obj2_Update(KX_Lib::OBJ2_OBJECT* obj);
  void Obj2_UpdateAll();
  void Obj2_Draw(KX_Lib::OBJ2_OBJECT* obj);
  void Obj2_DrawAll();
  // Carries out the requested releases (the main loop calls it once per pass).
  void Obj2_RemoveReleased();
  // Frees every object and its textures (library shut-down).
  void Obj2_ReleaseAll();

  // Step 1 of Obj2_Update: the key cursors of every part.
  void Obj2_KeyCursorsUpdate(KX_Lib::OBJ2_OBJECT* obj);
  // The world matrices of every part into the render record.
  void Obj2_MatricesBuild(const KX_Lib::OBJ2_OBJECT* obj, KX_Lib::OBJ2_RENDER* render);

 protected:
  KX_Lib::OBJ2_RENDER* Obj2_Render(int handle);
  // Draws one part's textured quad (the only place that touches the device).
  void Obj2_QuadDraw(IDirect3DTexture9* texture, const int32_t corners[4][2], int r, int g, int b, int a);
};
