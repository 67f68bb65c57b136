// KXL layouts: the table, reading and writing (2012000) and drawing.
#include "map/kxl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "binary_reader.h"
#include "diag/resolve.h"
#include "kx.h"

using namespace KX_Lib;

// Fills `out` in file order: the tag, the version, the item count with 16-byte items (image, x, y
// and value as i32), then the image count with one string per image. A version up to 2011999 is
// too old and one above 2012000 too new, so only 2012000 is read; for example 2011500 returns
// TooOld with 2011500 beside it.
ReadResult KXL_Read(const uint8_t* data, size_t size, KXL_LAYOUT& out) {
  BinaryReader r(data, size);
  r.skip(4);   // "KXL ": written, never checked
  int32_t version = r.i32();
  if (version <= 2011999) return {ReadStatus::TooOld, version};
  if (version > KXL_VERSION_2012000) return {ReadStatus::TooNew, version};
  out.version = version;

  // r.ok() is checked before the resize, so a failed count read never sizes the item list.
  int32_t n = r.count(sizeof(KXL_ITEM));
  if (!r.ok()) return {ReadStatus::Damaged, version};
  out.items.resize(size_t(n));
  for (KXL_ITEM& item : out.items) {
    item.image = r.i32();
    item.x = r.i32();
    item.y = r.i32();
    item.value = r.i32();
  }
  // Each image needs at least its 4-byte name length, the element size passed here.
  int32_t m = r.count(4);
  if (!r.ok()) return {ReadStatus::Damaged, version};
  out.images.resize(size_t(m));
  for (KXL_IMAGE& image : out.images) {
    std::string name = r.str();
    // A name longer than 255 characters is cut so the 256-byte field keeps room for its
    // terminating zero.
    size_t len = std::min(name.size(), sizeof image.name - 1);
    std::memcpy(image.name, name.data(), len);
    image.name[len] = 0;
    // Handles stay -1 here; KXL_Load fills them only after the whole read is accepted.
    image.handle = -1;
  }
  // The item fields and strings are not checked one by one; this final r.ok() decides between Ok
  // and Damaged.
  return {r.ok() ? ReadStatus::Ok : ReadStatus::Damaged, version};
}

// Writes what KXL_Read reads, with `version` stored as given; each name goes out as an i32 length
// and its bytes up to the first zero, without the zero, so "a.png" writes 5 and then five bytes.
std::vector<uint8_t> KXL_Write(const KXL_LAYOUT& layout, int32_t version) {
  BinaryWriter w;
  w.bytes("KXL ", 4);
  w.i32(version);
  w.i32(int32_t(layout.items.size()));
  for (const KXL_ITEM& item : layout.items) {
    w.i32(item.image);
    w.i32(item.x);
    w.i32(item.y);
    w.i32(item.value);
  }
  w.i32(int32_t(layout.images.size()));
  for (const KXL_IMAGE& image : layout.images) {
    size_t len = strnlen(image.name, sizeof image.name);
    w.i32(int32_t(len));
    w.bytes(image.name, len);
  }
  return std::move(w.buffer());
}

// Reuses the lowest free slot before growing the table, so a handle always equals its slot's
// index, and the handle field is set again on reuse.
int KxKXL::KXL_Create() {
  for (size_t i = 0; i < KXLTable.size(); ++i) {
    if (KXLTable[i].inUse) continue;
    KXLTable[i].handle = int32_t(i);
    KXLTable[i].inUse = 1;
    return int(i);
  }
  KXLTable.emplace_back();
  KXLTable.back().handle = int32_t(KXLTable.size() - 1);
  KXLTable.back().inUse = 1;
  return int(KXLTable.size() - 1);
}

// Released slots are still returned, since only the table bounds are checked.
KXL_LAYOUT* KxKXL::KXL_Get(int handle) {
  if (handle < 0 || size_t(handle) >= KXLTable.size()) return nullptr;
  return &KXLTable[size_t(handle)];
}

int KxKXL::KXL_Load(int handle, const char* path) {
  // A slot taken for this load goes back when the load fails: the caller
  // gets -1 and could never release it.
  const bool fresh = handle == -1;
  if (fresh) handle = KXL_Create();
  auto fail = [&] {
    if (fresh) KXL_Release(handle);
    return -1;
  };
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes)) return fail();
  // Only a file named .kxl is read as a layout; anything else is opened,
  // left alone, and the handle still comes back.
  if (strcasecmp(KX.File_Ext(path), "kxl") != 0) return handle;
  KXL_LAYOUT* layout = KXL_Get(handle);
  if (!layout) return -1;
  KX.ClockRestartRequest();

  // Reading into a local layout keeps the slot's earlier lists when the file is too old or
  // damaged.
  KXL_LAYOUT read;
  const ReadResult result = KXL_Read(bytes.data(), bytes.size(), read);
  if (result == ReadStatus::TooOld) {
    // KXL names the oldest version it reads instead.
    KX.MessageShow(("KXL 2012 以上に対応しています。\n\n" + std::string(path)).c_str());
    return fail();
  }
  // File_LoadReport judges every other status; a false result frees a fresh slot like the other
  // failures.
  if (!File_LoadReport(result, "KXL", path)) return fail();
  layout->version = read.version;
  layout->items = std::move(read.items);
  layout->images = std::move(read.images);
  // The path is cut to 1023 characters so `texts` keeps its terminating zero.
  size_t len = std::min(std::strlen(path), sizeof layout->texts - 1);
  std::memcpy(layout->texts, path, len);
  layout->texts[len] = 0;
  // These handles are what KXL_Draw checks before drawing an item.
  for (KXL_IMAGE& image : layout->images) image.handle = KX.Image_Load(image.name);
  return handle;
}

// The layout's version is set to KXLVersion before writing, so it changes even when the write
// fails.
bool KxKXL::KXL_Save(KXL_LAYOUT* layout, const char* path) {
  if (!layout || !path || !*path) return false;
  layout->version = KXLVersion;
  std::vector<uint8_t> bytes = KXL_Write(*layout, layout->version);
  return File_WriteAtomic(path, bytes.data(), bytes.size());
}

// Only the lists and inUse are cleared; the handle, path, offsets and version stay, and KXL_Create
// sets the handle again when it reuses the slot.
void KxKXL::KXL_Release(int handle) {
  KXL_LAYOUT* layout = KXL_Get(handle);
  if (!layout) return;
  // The images stay loaded in the image table.
  layout->items.clear();
  layout->images.clear();
  layout->inUse = 0;
}

void KxKXL::KXL_ReleaseAll() {
  // After the clear, every earlier handle is outside the table and KXL_Get returns nullptr for it.
  for (size_t i = 0; i < KXLTable.size(); ++i) KXL_Release(int(i));
  KXLTable.clear();
  KXLTable.shrink_to_fit();
}

// Unlike KXL_Release, this also sets the handle to -1 and puts the version, offsets and value back
// to their defaults; the path in `texts` is kept.
void KxKXL::KXL_Reset(KXL_LAYOUT* layout) {
  if (!layout) return;
  layout->items.clear();
  layout->images.clear();
  layout->handle = -1;
  layout->inUse = 0;
  layout->version = KXL_VERSION_2012000;
  layout->offsetX = layout->offsetY = 0;
  layout->value = 0;
}

// The image index is not checked here; KXL_Draw skips items whose index is outside the image list.
int KxKXL::KXL_ItemAdd(KXL_LAYOUT* layout, int image, int x, int y, int value) {
  if (!layout) return -1;
  layout->items.push_back(KXL_ITEM{image, x, y, value});
  return int(layout->items.size() - 1);
}

void KxKXL::KXL_OffsetSet(KXL_LAYOUT* layout, int x, int y) {
  if (!layout) return;
  layout->offsetX = x;
  layout->offsetY = y;
}

void KxKXL::KXL_Draw(KXL_LAYOUT* layout) {
  if (!layout) return;
  for (const KXL_ITEM& item : layout->items) {
    // An index outside the image list, like a negative one, draws nothing.
    if (item.image < 0 || size_t(item.image) >= layout->images.size()) continue;
    int32_t h = layout->images[size_t(item.image)].handle;
    if (h < 0 || h >= 1024) continue;
    // Positions are game values: wrap instead of overflowing.
    int32_t x = int32_t(uint32_t(layout->offsetX) + uint32_t(item.x));
    int32_t y = int32_t(uint32_t(layout->offsetY) + uint32_t(item.y));
    KX.ImageHandles[h].Image_Draw(x, y);
  }
}
