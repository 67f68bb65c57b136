// KXL layouts: a list of images and a list of items that each place one of
// those images at a position; drawn with a per-layout offset.
// Calls (through KX): core, diag, graphics2d.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "diag/file_load.h"

namespace KX_Lib {

// 16 bytes, the same in the file.
struct KXL_ITEM {
  int32_t image = -1;   // index into the layout's image list; negative: none
  int32_t x = 0, y = 0;
  int32_t value = 0;    // stored and saved, not used when drawing
};
static_assert(sizeof(KXL_ITEM) == 16);

struct KXL_IMAGE {
  char name[256] = {};
  int32_t handle = -1;  // image table handle; -1 before loading
};

struct KXL_LAYOUT {
  std::vector<KXL_ITEM> items;
  std::vector<KXL_IMAGE> images;
  int32_t handle = -1;
  uint8_t inUse = 0;
  char texts[1024] = {};   // the path of the last load
  int32_t version = 2012000;
  int32_t offsetX = 0, offsetY = 0;
  int32_t value = 0;
};

}  // namespace KX_Lib

constexpr int32_t KXL_VERSION_2012000 = 2012000;

// Reads a KXL file held in memory: the version and the item and image lists
// (image handles -1). Never reads outside the buffer; on any result but Ok,
// `out` is to be thrown away.
ReadResult KXL_Read(const uint8_t* data, size_t size, KX_Lib::KXL_LAYOUT& out);
std::vector<uint8_t> KXL_Write(const KX_Lib::KXL_LAYOUT& layout, int32_t version);

class KxKXL {
 public:
  std::vector<KX_Lib::KXL_LAYOUT> KXLTable;
  int32_t KXLVersion = KXL_VERSION_2012000;   // written into KXL files

  // Takes the first free layout slot (or a new one) and returns it.
  int KXL_Create();
  // Reads a .kxl file into layout `handle` (-1: a new slot) and loads its
  // pictures; returns the handle, or -1 when the file cannot be read or is
  // not a layout the library reads (with its message). A file of another
  // extension is left alone and the handle returned.
  int KXL_Load(int handle, const char* path);
  int KXL_LoadNew(const char* path) { return KXL_Load(-1, path); }
  // Writes the layout in KXLVersion's layout, replacing the file only once
  // the new one is whole.
  bool KXL_Save(KX_Lib::KXL_LAYOUT* layout, const char* path);
  // Frees a slot (its pictures stay in the image table); ReleaseAll frees
  // every slot and empties the table. Reset empties a layout in place.
  void KXL_Release(int handle);
  void KXL_ReleaseAll();
  // The layout at a handle, nullptr outside the table; slots in the table.
  KX_Lib::KXL_LAYOUT* KXL_Get(int handle);
  int KXL_Count() const { return int(KXLTable.size()); }
  void KXL_Reset(KX_Lib::KXL_LAYOUT* layout);
  // Places picture `image` (an index of the layout's picture list) at
  // (x, y); returns the item's index.
  int KXL_ItemAdd(KX_Lib::KXL_LAYOUT* layout, int image, int x, int y, int value);
  // Moves the whole layout; Draw draws every item at its place plus the
  // offset, in the order they were added.
  void KXL_OffsetSet(KX_Lib::KXL_LAYOUT* layout, int x, int y);
  void KXL_Draw(KX_Lib::KXL_LAYOUT* layout);
};
