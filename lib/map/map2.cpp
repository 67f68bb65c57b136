// MAP2 tile maps: reading (2005000, 2008000), writing (2008000), the tile
// images and drawing.
#include "map/map2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "binary_reader.h"
#include "diag/resolve.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

// Copies at most cap - 1 bytes and always ends with a zero, so cap must be at least 1; with cap 4,
// "abcdef" becomes "abc".
void CopyName(char* dst, size_t cap, const std::string& s) {
  size_t n = std::min(s.size(), cap - 1);
  std::memcpy(dst, s.data(), n);
  dst[n] = 0;
}

// Screen positions are game values: wrap instead of overflowing.
int32_t Add(int32_t a, int64_t b) { return int32_t(uint32_t(a) + uint32_t(int32_t(b))); }

}  // namespace

// Reads in file order: tag, version, the image count with an attribute byte and name per image,
// width, height, then width times height i32 cells row by row. Only the first MAP2_TILE_MAX images
// and the top-left MAP2_SIDE_MAX square of cells are kept, always at row * MAP2_SIDE_MAX + col
// whatever the file's width.
ReadResult MAP2_Read(const uint8_t* data, size_t size, MAP2_DATA& map) {
  BinaryReader r(data, size);
  r.skip(4);   // "MAP2": not checked, so maps saved under another tag still load
  int32_t version = r.i32();
  if (version < MAP2_VERSION_2005000) return {ReadStatus::TooOld, version};
  if (version > MAP2_VERSION_2008000) return {ReadStatus::TooNew, version};
  if (version != MAP2_VERSION_2005000 && version != MAP2_VERSION_2008000) return {ReadStatus::Ok, version};

  map.version = version;
  // Each image entry is at least its attribute byte and its name length.
  int32_t n = r.count(5);
  if (!r.ok()) return {ReadStatus::Damaged, version};
  // Entries past MAP2_TILE_MAX are still read so the reader reaches the width field.
  for (int32_t i = 0; i < n; ++i) {
    uint8_t attribute = r.u8();
    std::string name = r.str();
    if (!r.ok()) return {ReadStatus::Damaged, version};
    if (i < MAP2_TILE_MAX) {
      map.attributes[i] = attribute;
      CopyName(map.imageNames[i], sizeof map.imageNames[i], name);
    }
  }
  map.imageCount = std::min(n, MAP2_TILE_MAX);

  // A negative width or height becomes 0, which reads no cells.
  int32_t w = std::max(r.i32(), 0);
  int32_t h = std::max(r.i32(), 0);
  if (!r.ok()) return {ReadStatus::Damaged, version};
  // The cells must all be there; rows and columns past 64 are read and dropped.
  if (uint64_t(w) * uint64_t(h) > r.remaining() / 4) return {ReadStatus::Damaged, version};
  // Rows of no cells hold nothing: do not walk a count of empty rows.
  for (int32_t row = 0; w > 0 && row < h; ++row)
    for (int32_t col = 0; col < w; ++col) {
      // With a width of 70, columns 64 to 69 are read only to move past them.
      int32_t v = r.i32();
      if (row < MAP2_SIDE_MAX && col < MAP2_SIDE_MAX) map.cells[row * MAP2_SIDE_MAX + col] = v;
    }
  // The sizes are capped to match the cells that were stored.
  map.width = std::min(w, MAP2_SIDE_MAX);
  map.height = std::min(h, MAP2_SIDE_MAX);
  return {r.ok() ? ReadStatus::Ok : ReadStatus::Damaged, version};
}

// Counts and sizes are clamped to the table bounds so each written count matches the entries that
// follow it.
std::vector<uint8_t> MAP2_Write(const MAP2_DATA& map, int32_t version) {
  BinaryWriter w;
  w.bytes("MAP2", 4);
  w.i32(version);
  int32_t images = std::clamp(map.imageCount, 0, MAP2_TILE_MAX);
  w.i32(images);
  for (int32_t i = 0; i < images; ++i) {
    w.u8(map.attributes[i]);
    size_t len = strnlen(map.imageNames[i], sizeof map.imageNames[i]);
    w.i32(int32_t(len));
    w.bytes(map.imageNames[i], len);
  }
  int32_t width = std::clamp(map.width, 0, MAP2_SIDE_MAX);
  int32_t height = std::clamp(map.height, 0, MAP2_SIDE_MAX);
  w.i32(width);
  w.i32(height);
  for (int32_t row = 0; row < height; ++row)
    for (int32_t col = 0; col < width; ++col) w.i32(map.cells[row * MAP2_SIDE_MAX + col]);
  return std::move(w.buffer());
}

KxMap2::~KxMap2() { Map2_Shutdown(); }

// Replaces any existing map, so a pointer returned by an earlier call no longer points at the live
// map.
MAP2_DATA* KxMap2::Map2_Create() {
  Map2Data = std::make_unique<MAP2_DATA>();
  return Map2Data.get();
}

void KxMap2::Map2_Release() { Map2Data.reset(); }

void KxMap2::Map2_Shutdown() {
  Map2_Release();
  // Tile images live apart from the map, so Map2_Release alone leaves them loaded.
  for (auto& tile : MapTileImages) tile.Reset();
}

// Does nothing before Map2_Create. Fills two tile image slots, loads their textures and sets a
// full MAP2_SIDE_MAX square whose first row and first column use tile 1 and whose other cells use
// tile 0.
void KxMap2::Map2_Default() {
  if (!Map2Data) return;
  MAP2_DATA& map = *Map2Data;
  CopyName(map.imageNames[0], sizeof map.imageNames[0], "草.psd");
  map.attributes[0] = 1;
  CopyName(map.imageNames[1], sizeof map.imageNames[1], "川.psd");
  map.attributes[1] = 0;
  Map2_TileLoad(0, map.imageNames[0]);
  Map2_TileLoad(1, map.imageNames[1]);
  map.imageCount = 2;
  map.width = map.height = MAP2_SIDE_MAX;
  for (int row = 0; row < MAP2_SIDE_MAX; ++row)
    for (int col = 0; col < MAP2_SIDE_MAX; ++col)
      map.cells[row * MAP2_SIDE_MAX + col] = row == 0 || col == 0 ? 1 : 0;
}

bool KxMap2::Map2_Load(const char* path) {
  std::vector<uint8_t> bytes;
  if (!File_LoadOpen(path, bytes) || !Map2Data) return false;
  KX.ClockRestartRequest();

  // Read over a copy, so a damaged file leaves the map as it was.
  auto map = std::make_unique<MAP2_DATA>(*Map2Data);
  if (!File_LoadReport(MAP2_Read(bytes.data(), bytes.size(), *map), "ＭＡＰ２", path)) return false;
  // Only a read that File_LoadReport accepts replaces the map.
  Map2Data = std::move(map);
  // Tiles load after the swap and only for the new image count; slots past it keep their earlier
  // textures.
  for (int i = 0; i < Map2Data->imageCount; ++i) Map2_TileLoad(i, Map2Data->imageNames[i]);
  return true;
}

bool KxMap2::Map2_Save(const char* path) {
  if (!Map2Data || !path || !*path) return false;
  Map2Data->version = Map2Version;
  std::vector<uint8_t> bytes = MAP2_Write(*Map2Data, Map2Data->version);
  return File_WriteAtomic(path, bytes.data(), bytes.size());
}

// With no device, a slot outside the table or a null path, nothing is loaded and the slot's size
// is left as it was. When the texture stays null, the size falls back to 32 by 32, the cell size
// Map2_Draw uses.
bool KxMap2::Map2_TileLoad(int n, const char* path) {
  if (!KX.pd3dDevice || n < 0 || n >= MAP2_TILE_MAX || !path) return false;
  MAP2_TILE_IMAGE& tile = MapTileImages[size_t(n)];
  D3DXIMAGE_INFO info{};
  KX.Texture_LoadFile(&tile.texture, path, &info);
  if (!tile.texture) {
    tile.width = tile.height = 32;
    return false;
  }
  tile.width = int32_t(info.Width);
  tile.height = int32_t(info.Height);
  return true;
}

// Each cell is a 32-pixel square at (x + 32 * col, y + 32 * row); with x = y = 0, the cell at row
// 2, column 3 spans 96 to 128 across and 64 to 96 down.
void KxMap2::Map2_Draw(int x, int y) {
  if (!Map2Data) return;
  const MAP2_DATA& map = *Map2Data;
  int32_t width = std::clamp(map.width, 0, MAP2_SIDE_MAX);
  int32_t height = std::clamp(map.height, 0, MAP2_SIDE_MAX);
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t col = 0; col < width; ++col) {
      int32_t t = map.cells[row * MAP2_SIDE_MAX + col];
      // A cell naming no tile image of the table draws nothing.
      if (t < 0 || t >= MAP2_TILE_MAX) continue;
      IDirect3DTexture9* texture = MapTileImages[size_t(t)].texture;
      // A tile slot whose texture failed to load leaves its cells undrawn.
      if (!texture) continue;
      int32_t x1 = Add(x, 32 * col), y1 = Add(y, 32 * row);
      Map2_QuadDraw(texture, x1, y1, Add(x1, 32), Add(y1, 32));
    }
  }
}
