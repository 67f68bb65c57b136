// MAP2: the one 2D tile map of the library. A grid of at most 64 × 64 cells,
// each naming one of at most 16 tile images, drawn with 32 × 32 pixel tiles.
// Calls (through KX): core, device, graphics2d.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "diag/file_load.h"

namespace KX_Lib {

constexpr int MAP2_SIDE_MAX = 64;
constexpr int MAP2_TILE_MAX = 16;

struct MAP2_DATA {
  int32_t version = 0;
  uint8_t attributes[MAP2_TILE_MAX] = {};
  char imageNames[MAP2_TILE_MAX][256] = {};
  int32_t imageCount = 0;
  int32_t cells[MAP2_SIDE_MAX * MAP2_SIDE_MAX] = {};   // row r, column c at r × 64 + c
  int32_t width = 0;
  int32_t height = 0;
};

// One tile image: its texture (owned) and the picture's size.
struct MAP2_TILE_IMAGE {
  IDirect3DTexture9* texture = nullptr;
  int32_t width = 0, height = 0;
  MAP2_TILE_IMAGE() = default;
  MAP2_TILE_IMAGE(const MAP2_TILE_IMAGE&) = delete;
  MAP2_TILE_IMAGE& operator=(const MAP2_TILE_IMAGE&) = delete;
  ~MAP2_TILE_IMAGE() { Reset(); }
  void Reset() {
    if (texture) texture->Release();
    texture = nullptr;
  }
};

}  // namespace KX_Lib

constexpr int32_t MAP2_VERSION_2005000 = 2005000;
constexpr int32_t MAP2_VERSION_2008000 = 2008000;

// Reads a MAP2 file held in memory over `map` (which the caller fills with
// the map to read into: cells and names the file does not reach keep their
// values). A version between the two known ones reads nothing past the
// header. Never reads outside the buffer; on any result but Ok, `map` is to
// be thrown away.
ReadResult MAP2_Read(const uint8_t* data, size_t size, KX_Lib::MAP2_DATA& map);
std::vector<uint8_t> MAP2_Write(const KX_Lib::MAP2_DATA& map, int32_t version);

class KxMap2 {
 public:
  KxMap2() = default;
  ~KxMap2();
  KxMap2(const KxMap2&) = delete;
  KxMap2& operator=(const KxMap2&) = delete;

  std::unique_ptr<KX_Lib::MAP2_DATA> Map2Data;   // null when there is no map
  std::array<KX_Lib::MAP2_TILE_IMAGE, KX_Lib::MAP2_TILE_MAX> MapTileImages;
  int32_t Map2Version = MAP2_VERSION_2008000;    // written into MAP2 files

  // Makes a new empty map in place of the current one, or frees it. The
  // tile textures stay until they are loaded again or the library shuts down.
  KX_Lib::MAP2_DATA* Map2_Create();
  void Map2_Release();
  // Fills the map made by Map2_Create with the editor's starting map: two
  // tiles ("草.psd", "川.psd"), 64 x 64 cells, the first row and column of
  // tile 1.
  void Map2_Default();
  // Reads a MAP2 file over the current map (which must exist) and loads its
  // tiles; a damaged, older or newer file leaves the map as it was, with its
  // message. Save writes the map in Map2Version's layout, replacing the file
  // only once the new one is whole.
  bool Map2_Load(const char* path);
  bool Map2_Save(const char* path);
  // Loads tile image n (0-15); false when the picture cannot be read.
  bool Map2_TileLoad(int n, const char* path);
  // Draws every cell as a 32 x 32 tile with the map's top left at (x, y).
  void Map2_Draw(int x, int y);
  // Frees the map and every tile texture (library shut-down).
  void Map2_Shutdown();

 protected:
  void Map2_QuadDraw(IDirect3DTexture9* texture, int x1, int y1, int x2, int y2);
};
