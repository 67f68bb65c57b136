// Decoders for the picture formats where stb_image falls short of what D3DX
// reads: BMP in all its header versions and compressions, DDS (DXT1/3/5 and
// the uncompressed masks Direct3D 9 knows), JPEG through libjpeg-turbo, and
// the right-to-left origin of TGA. Every reader works on the whole file in
// memory and never reads outside it, whatever the headers say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"

struct DecodedPicture {
  UINT width = 0, height = 0;
  std::vector<uint32_t> bgra;                 // level 0, D3DCOLOR words, rows from the top
  std::vector<std::vector<uint32_t>> mips;    // further levels a DDS file carries (level 1 first)
  D3DFORMAT fileFormat = D3DFMT_UNKNOWN;
};

// Each returns false for a file it cannot read; `why` (when given) then says
// what is not supported, or stays empty for a plainly damaged file. With
// headerOnly, only the size and file format are filled.
bool Bmp_Decode(const uint8_t* data, size_t size, DecodedPicture& out, bool headerOnly, std::string* why = nullptr);
bool Dds_Decode(const uint8_t* data, size_t size, DecodedPicture& out, bool headerOnly, std::string* why = nullptr);
bool Jpeg_Decode(const uint8_t* data, size_t size, DecodedPicture& out, bool headerOnly, std::string* why = nullptr);

// TGA: stb_image honours the top-to-bottom bit of the image descriptor but
// not the right-to-left one; this mirrors each row of stb_image's RGBA
// output when the file asks for it.
void Tga_ApplyRightToLeft(const uint8_t* data, size_t size, uint8_t* rgba, UINT width, UINT height);

// The largest picture side and area the decoders accept.
constexpr UINT kPictureMaxSide = 16384;
constexpr uint64_t kPictureMaxTexels = uint64_t(8192) * 8192;

