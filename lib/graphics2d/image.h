// Images: the image table, its handles, the second image list, and the one
// routine that turns a picture file into a texture (Texture_LoadFile), with
// its three roads: the library's raw kxi pictures, Photoshop PSD, and every
// format the D3DX stand-in reads.
// Calls (through KX): core, device, diag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"

// An index into the image table; -1 means "no image". The drawing routines
// are operations of the handle (image_draw.cpp), so a game writes
// KX.ImageHandles[0].Image_Draw(200, 200).
struct IMAGE_HANDLE {
  int32_t id = -1;

  IMAGE_HANDLE() = default;
  IMAGE_HANDLE(int index) : id(index) {}
  operator int() const { return id; }
  IMAGE_HANDLE& operator=(int index) {
    id = index;
    return *this;
  }

  // Loads into a new slot of the table and keeps the index here (-1 on failure).
  int Image_LoadTo(const char* path);
  // Frees the image's texture and slot; the handle becomes -1.
  void Image_Release();
  void Image_GetSize(float* width, float* height) const;

  bool Image_Draw(int x, int y) const;
  bool Image_DrawColor(int x, int y, int r, int g, int b, int a) const;
  bool Image_DrawRotate(int x, int y, double angle, int r, int g, int b, int a) const;
  bool Image_DrawRotateScale(int x, int y, float angle, float sx, float sy, int r, int g, int b, int a) const;
  bool Image_DrawFree(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int r, int g, int b,
                      int a) const;
  bool Image_DrawFreeUV(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                        double u1, double v1, double u2, double v2, double u3, double v3, double u4, double v4,
                        int r, int g, int b, int a) const;
};
static_assert(sizeof(IMAGE_HANDLE) == 4);

namespace KX_Lib {

// One record of the image table. A fresh record is all zero.
struct IMAGE_DATA {
  uint8_t inUse = 0;
  char name[256] = {};
  char folder[256] = {};
  char file[256] = {};
  char path[515] = {};
  IDirect3DTexture9* texture = nullptr;   // owned: one reference
  D3DXIMAGE_INFO info{};                  // width and height: the picture's, not the texture's
};

}  // namespace KX_Lib

// A decoded picture in memory: 32-bit pixels in the byte order of an
// A8R8G8B8 texel (blue, green, red, alpha), rows from the top.
struct KxiPicture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;
};
// Reads a kxi file held in memory: two ignored 32-bit words, width, height,
// then width × height BGRA pixels. False for a size that is not positive,
// that overflows, or that the data does not hold.
bool KXI_Decode(const uint8_t* data, size_t size, KxiPicture& out);

// The composite image of a PSD file: four planes (red, green, blue, alpha)
// of width × height samples; planes the file lacks are zero.
struct PSD_PICTURE {
  int32_t width = 0, height = 0;
  int32_t channels = 0;             // as the file says (extra channels are decoded and dropped)
  std::vector<uint8_t> planes;      // 4 × width × height
  const uint8_t* plane(int i) const { return planes.data() + size_t(i) * size_t(width) * size_t(height); }
};
bool PSD_Decode(const uint8_t* data, size_t size, PSD_PICTURE& out);
// Reads and decodes a PSD file; false when it cannot be opened or fails a test.
bool PSD_Read(const char* path, PSD_PICTURE& out);

// The texture size the raw and PSD roads ask for: a side strictly between
// two powers of two up to 512 is rounded up; anything else stays.
int Image_TextureSide(int side);

class KxImage {
 public:
  KxImage();
  ~KxImage();
  KxImage(const KxImage&) = delete;
  KxImage& operator=(const KxImage&) = delete;

  // The image table. Records are only appended; a released record keeps its
  // index until a later load takes it.
  std::vector<KX_Lib::IMAGE_DATA> ImageTable;
  // Entry N holds N once image N was loaded by Image_Load or Image_LoadFolder.
  IMAGE_HANDLE ImageHandles[1024];
  // Colour key for later loads of D3DX-read files (all 0: none).
  int ImageColorKey[4] = {0, 0, 0, 0};   // red, green, blue, alpha

  // The second list: records that never move, each with its own handle.
  std::vector<std::unique_ptr<KX_Lib::IMAGE_DATA>> Image2;
  std::vector<std::unique_ptr<IMAGE_HANDLE>> Image2Handles;

  // The null texture loaded at start-up from Data/System/tex_null.bmp.
  IDirect3DTexture9* NullTexture = nullptr;
  D3DXIMAGE_INFO NullTextureInfo{};

  // Takes the first record not in use (or a new one) and marks it in use.
  int Image_SlotNew();
  // Loads a picture file (BMP, PNG, JPEG, TGA, DDS...; "folder\\file" for
  // LoadFolder) into a new record and returns its index, -1 when it cannot
  // be read (the record then stays taken, 32 x 32 without a texture).
  // LoadTo also stores the index, or -1, in `handle`.
  int Image_Load(const char* path);
  int Image_LoadFolder(const char* folder, const char* file);
  int Image_LoadTo(IMAGE_HANDLE& handle, const char* path);
  // Frees a record's texture and sets the handle to -1; ReleaseAll frees
  // every record of both lists and empties them.
  void Image_Release(IMAGE_HANDLE& handle);
  void Image_ReleaseAll();
  // Width and height of the picture; 0 × 0 for a record that is not in use
  // (or an index outside the table).
  void Image_GetSize(int index, float* width, float* height) const;
  void Image_GetSize(const KX_Lib::IMAGE_DATA& record, float* width, float* height) const;
  void Image_TextureSet(int index);
  void Image_ColorKeySet(int r, int g, int b, int a);
  int Image2_Load(const char* path);
  int Image2_LoadFolder(const char* folder, const char* file);
  int Image2_Count() const { return int(Image2.size()); }

  // The record an index names while it is in use, else null (-1 and indexes
  // outside the table included).
  KX_Lib::IMAGE_DATA* Image_Record(int index);
  const KX_Lib::IMAGE_DATA* Image_Record(int index) const;

  // ---- Inside the library: every loader of pictures, start-up and shut-down.
  // Turns a picture file into a managed A8R8G8B8 texture in *slot (null
  // when nothing could be loaded). Safe on the loader thread: no state of its
  // own, only reads the colour key.
  void Texture_LoadFile(IDirect3DTexture9** slot, const char* path, D3DXIMAGE_INFO* info);

  // Start-up and shut-down of what this facility owns beside the table.
  void NullTexture_Load();
  void NullTexture_Release();

 private:
  int Image2_SlotNew();
  bool Image_LoadInto(KX_Lib::IMAGE_DATA& rec, const char* folder, const char* file);
};
