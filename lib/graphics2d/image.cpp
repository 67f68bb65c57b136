// The image table and the texture loader.
#include "graphics2d/image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "diag/resolve.h"
#include "kx.h"

namespace {

// Copies at most cap - 1 bytes and always terminates; a null src gives an empty string. cap must
// be at least 1.
void CopyText(char* dst, size_t cap, const char* src) {
  if (!src) src = "";
  size_t n = std::min(std::strlen(src), cap - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// The extension as the loader compares it: the text after the last dot,
// empty when there is no dot or the only dot is the first character. Taken
// per call (never through a shared buffer) because the loader thread and the
// main thread both load textures.
std::string ExtensionLower(const char* path) {
  std::string p(path);
  size_t dot = p.rfind('.');
  // Example: "Pic.PSD" gives "psd"; ".psd" gives empty, so it takes the D3DX road.
  if (dot == std::string::npos || dot == 0) return {};
  std::string e = p.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Fills level 0 of a texture through one lock; `texel(x, y, levelWidth,
// levelHeight)` gives the BGRA word of each texel.
template <class Fn>
bool FillLevel0(IDirect3DTexture9* tex, Fn texel) {
  D3DSURFACE_DESC desc{};
  if (FAILED(tex->GetLevelDesc(0, &desc))) return false;
  D3DLOCKED_RECT lr{};
  if (FAILED(tex->LockRect(0, &lr, nullptr, 0)) || !lr.pBits) return false;
  const UINT lw = desc.Width, lh = desc.Height;
  for (UINT y = 0; y < lh; ++y) {
    // Each row starts at Pitch bytes from the last, which may be more than the level's width × 4.
    uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(lr.Pitch) * y);
    for (UINT x = 0; x < lw; ++x) row[x] = texel(x, y, lw, lh);
  }
  tex->UnlockRect(0);
  return true;
}

uint32_t Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  // Example: Bgra(0x10, 0x20, 0x30, 0xFF) is 0xFF302010, which little-endian memory stores as 10
  // 20 30 FF, the A8R8G8B8 texel order.
  return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

}  // namespace

// ---------------------------------------------------------------- texture loader

void KxImage::Texture_LoadFile(IDirect3DTexture9** slot, const char* path, D3DXIMAGE_INFO* info) {
  // Null path or slot changes nothing, not even the old texture.
  if (!path || !slot) return;
  // The old texture goes first, so a failed load leaves the slot null.
  if (*slot) {
    (*slot)->Release();
    *slot = nullptr;
  }
  // info is always cleared, through a local when the caller passes none, so every road may write
  // it.
  D3DXIMAGE_INFO scratch{};
  if (!info) info = &scratch;
  *info = D3DXIMAGE_INFO{};
  IDirect3DDevice9* dev = KX.pd3dDevice;
  const std::string ext = ExtensionLower(path);

  if (ext == "kxi") {
    std::vector<uint8_t> bytes;
    if (!File_ReadAll(path, bytes)) return;   // a missing raw picture is not reported
    KxiPicture pic;
    if (!KXI_Decode(bytes.data(), bytes.size(), pic)) {
      KX.LogPrint("*** ERROR *** %s Loadできませんでした。", path);
      return;
    }
    // info keeps the picture's size while the texture gets Image_TextureSide's: a 300 × 200
    // picture makes a 512 × 256 texture.
    info->Width = UINT(pic.width);
    info->Height = UINT(pic.height);
    IDirect3DTexture9* tex = nullptr;
    if (FAILED(D3DXCreateTexture(dev, UINT(Image_TextureSide(pic.width)), UINT(Image_TextureSide(pic.height)), 1,
                                 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex)) ||
        !tex) {
      KX.LogPrint("*** ERROR *** %s Loadできませんでした。", path);
      return;
    }
    // A nearest-neighbour stretch of the picture over the whole level, in
    // single precision; the index is clamped in case the device made a
    // level of another size than asked.
    const float pw = float(pic.width), ph = float(pic.height);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(pic.bgra.data());
    FillLevel0(tex, [&](UINT x, UINT y, UINT lw, UINT lh) {
      // Example: 300 wide on a 512 level, x = 511 gives 300 / 512 × 511 ≈ 299.4, so column 299; x
      // = 0 gives column 0.
      int sx = int(pw / float(lw) * float(x));
      int sy = int(ph / float(lh) * float(y));
      sx = std::clamp(sx, 0, pic.width - 1);
      sy = std::clamp(sy, 0, pic.height - 1);
      uint32_t v;
      // One pixel's four bytes, read as the texel word.
      std::memcpy(&v, px + size_t(sy) * size_t(pic.width) + size_t(sx), 4);
      return v;
    });
    *slot = tex;
    return;
  }

  if (ext == "psd") {
    PSD_PICTURE pic;
    if (PSD_Read(path, pic)) {
      info->Width = UINT(pic.width);
      info->Height = UINT(pic.height);
      IDirect3DTexture9* tex = nullptr;
      if (FAILED(D3DXCreateTexture(dev, UINT(Image_TextureSide(pic.width)), UINT(Image_TextureSide(pic.height)), 1,
                                   0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex)) ||
          !tex) {
        KX.LogPrint("*** ERROR *** %s Loadできませんでした。", path);
        return;
      }
      // The picture is not stretched on this road: texels beyond it stay
      // transparent black, and the level's own size bounds the walk.
      const uint8_t* R = pic.plane(0);
      const uint8_t* G = pic.plane(1);
      const uint8_t* B = pic.plane(2);
      const uint8_t* A = pic.plane(3);
      // With three channels there is no alpha plane to use: a pixel that is pure black becomes
      // transparent, any other colour opaque.
      const bool alphaFromColour = pic.channels == 3;
      FillLevel0(tex, [&](UINT x, UINT y, UINT, UINT) -> uint32_t {
        if (x >= UINT(pic.width) || y >= UINT(pic.height)) return 0;
        // Planes are row-major with the picture's width, not the level's.
        size_t i = size_t(y) * size_t(pic.width) + x;
        uint8_t a = alphaFromColour ? ((R[i] | G[i] | B[i]) ? 255 : 0) : A[i];
        return Bgra(B[i], G[i], R[i], a);
      });
      *slot = tex;
      return;
    }
    // A file PSD_Read refuses goes to D3DX, which reports it.
  }

  // ImageColorKey is red, green, blue, alpha; packed as an ARGB colour, so (255, 0, 255, 255)
  // gives 0xFFFF00FF. All zero gives key 0, which D3DX takes as no colour key.
  const D3DCOLOR key = D3DCOLOR(uint32_t(ImageColorKey[3]) << 24 | uint32_t(ImageColorKey[0]) << 16 |
                                uint32_t(ImageColorKey[1]) << 8 | uint32_t(ImageColorKey[2]));
  IDirect3DTexture9* tex = nullptr;
  // D3DX opens the file by name, so the name is resolved here first.
  std::string resolved = Path_Resolve(path);
  D3DXCreateTextureFromFileExA(dev, resolved.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0, D3DFMT_A8R8G8B8,
                               D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_POINT, key, info, nullptr, &tex);
  // Success is judged by tex alone; the call's result is not read.
  if (!tex) {
    KX.LogPrint("*** ERROR *** %s Loadできませんでした。", path);
    // A file of a kind we do not read says which kind, so that it can be
    // converted rather than guessed at.
    if (const char* why = D3DX_LastRefusal(); why && *why) KX.LogPrint("*** ERROR *** %s: 対応していない形式です (%s)", path, why);
    return;
  }
  *slot = tex;
}

// ---------------------------------------------------------------- the table

KxImage::KxImage() = default;

KxImage::~KxImage() = default;

KX_Lib::IMAGE_DATA* KxImage::Image_Record(int index) {
  if (index < 0 || size_t(index) >= ImageTable.size()) return nullptr;
  KX_Lib::IMAGE_DATA& rec = ImageTable[size_t(index)];
  return rec.inUse ? &rec : nullptr;
}

const KX_Lib::IMAGE_DATA* KxImage::Image_Record(int index) const {
  // Delegates to the non-const form, which only reads.
  return const_cast<KxImage*>(this)->Image_Record(index);
}

// Appending may reallocate ImageTable, so a reference to a record taken before this call must be
// taken again afterwards.
int KxImage::Image_SlotNew() {
  for (size_t i = 0; i < ImageTable.size(); ++i) {
    if (!ImageTable[i].inUse) {
      ImageTable[i].inUse = 1;
      return int(i);
    }
  }
  ImageTable.emplace_back();
  ImageTable.back().inUse = 1;
  return int(ImageTable.size() - 1);
}

int KxImage::Image_Load(const char* path) {
  int n = Image_SlotNew();
  KX_Lib::IMAGE_DATA& rec = ImageTable[size_t(n)];
  CopyText(rec.name, sizeof rec.name, path);
  Texture_LoadFile(&rec.texture, path, &rec.info);
  // The slot stays in use, so a failed load still takes an index.
  if (!rec.texture) {
    // The slot stays taken with a 32 × 32 size; nothing refers to it.
    rec.info.Width = 32;
    rec.info.Height = 32;
    return -1;
  }
  // ImageHandles covers only indexes below 1024; later images are reached only through the
  // returned index.
  if (n < 1024) ImageHandles[n] = n;
  return n;
}

// Fills a record from "folder\file": its names, path and texture. A picture
// that does not load leaves the record 32 x 32 without a texture.
bool KxImage::Image_LoadInto(KX_Lib::IMAGE_DATA& rec, const char* folder, const char* file) {
  // The backslash is turned into '/' by Path_Resolve; a null folder gives "\file".
  std::string path = std::string(folder ? folder : "") + "\\" + (file ? file : "");
  CopyText(rec.name, sizeof rec.name, file);
  CopyText(rec.folder, sizeof rec.folder, folder);
  CopyText(rec.file, sizeof rec.file, file);
  CopyText(rec.path, sizeof rec.path, path.c_str());
  Texture_LoadFile(&rec.texture, path.c_str(), &rec.info);
  if (!rec.texture) {
    rec.info.Width = 32;
    rec.info.Height = 32;
    return false;
  }
  return true;
}

int KxImage::Image_LoadFolder(const char* folder, const char* file) {
  int n = Image_SlotNew();
  if (!Image_LoadInto(ImageTable[size_t(n)], folder, file)) return -1;
  if (n < 1024) ImageHandles[n] = n;
  return n;
}

// Unlike Image_Load, this leaves ImageHandles alone.
int KxImage::Image_LoadTo(IMAGE_HANDLE& handle, const char* path) {
  int n = Image_SlotNew();
  handle = n;
  KX_Lib::IMAGE_DATA& rec = ImageTable[size_t(n)];
  CopyText(rec.name, sizeof rec.name, path);
  Texture_LoadFile(&rec.texture, path, &rec.info);
  if (!rec.texture) {
    rec.info.Width = 32;
    rec.info.Height = 32;
    handle = -1;
    return -1;
  }
  return n;
}

// Ids outside the table are only reset to -1. A released record is free for the next
// Image_SlotNew.
void KxImage::Image_Release(IMAGE_HANDLE& handle) {
  if (handle.id == -1) return;
  if (handle.id >= 0 && size_t(handle.id) < ImageTable.size()) {
    KX_Lib::IMAGE_DATA& rec = ImageTable[size_t(handle.id)];
    rec.inUse = 0;
    if (rec.texture) {
      rec.texture->Release();
      rec.texture = nullptr;
    }
  }
  handle = -1;
}

void KxImage::Image_ReleaseAll() {
  // Backwards, so each record is popped after its texture goes, and the matching ImageHandles
  // entry becomes -1.
  for (size_t i = ImageTable.size(); i-- > 0;) {
    if (ImageTable[i].texture) ImageTable[i].texture->Release();
    if (i < 1024) ImageHandles[i] = -1;
    ImageTable.pop_back();
  }
  for (auto& rec : Image2)
    if (rec && rec->texture) rec->texture->Release();
  Image2.clear();
  Image2Handles.clear();
}

void KxImage::Image_GetSize(const KX_Lib::IMAGE_DATA& record, float* width, float* height) const {
  float w = 0, h = 0;
  if (record.inUse) {
    w = float(record.info.Width);
    h = float(record.info.Height);
  }
  if (width) *width = w;
  if (height) *height = h;
}

void KxImage::Image_GetSize(int index, float* width, float* height) const {
  // A record that failed to load stays in use, so it reports 32 × 32.
  if (index >= 0 && size_t(index) < ImageTable.size()) {
    Image_GetSize(ImageTable[size_t(index)], width, height);
    return;
  }
  if (width) *width = 0;
  if (height) *height = 0;
}

void KxImage::Image_TextureSet(int index) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  IDirect3DTexture9* tex = nullptr;
  // Any index outside the table, or a record without a texture, binds no texture to stage 0.
  if (index >= 0 && size_t(index) < ImageTable.size()) tex = ImageTable[size_t(index)].texture;
  dev->SetTexture(0, tex);
}

// Only later D3DX-road loads see the key; textures already made keep theirs.
void KxImage::Image_ColorKeySet(int r, int g, int b, int a) {
  ImageColorKey[0] = r;
  ImageColorKey[1] = g;
  ImageColorKey[2] = b;
  ImageColorKey[3] = a;
}

// ---------------------------------------------------------------- the second list

int KxImage::Image2_SlotNew() {
  for (size_t i = 0; i < Image2Handles.size(); ++i) {
    // A slot is reused when its handle is missing or -1; missing objects are made again, and the
    // record stays not in use until a load succeeds.
    if (!Image2Handles[i] || Image2Handles[i]->id == -1) {
      if (!Image2Handles[i]) Image2Handles[i] = std::make_unique<IMAGE_HANDLE>();
      if (!Image2[i]) Image2[i] = std::make_unique<KX_Lib::IMAGE_DATA>();
      Image2Handles[i]->id = int(i);
      Image2[i]->inUse = 0;
      return int(i);
    }
  }
  // A new handle holds its own index from the start.
  Image2Handles.push_back(std::make_unique<IMAGE_HANDLE>(int(Image2Handles.size())));
  Image2.push_back(std::make_unique<KX_Lib::IMAGE_DATA>());
  return int(Image2.size() - 1);
}

int KxImage::Image2_Load(const char* path) {
  int n = Image2_SlotNew();
  KX_Lib::IMAGE_DATA& rec = *Image2[size_t(n)];
  CopyText(rec.name, sizeof rec.name, path);
  Texture_LoadFile(&rec.texture, path, &rec.info);
  if (!rec.texture) {
    rec.info.Width = 32;
    rec.info.Height = 32;
    return -1;
  }
  // Only a successful load marks the record in use.
  rec.inUse = 1;
  return n;
}

int KxImage::Image2_LoadFolder(const char* folder, const char* file) {
  int n = Image2_SlotNew();
  KX_Lib::IMAGE_DATA& rec = *Image2[size_t(n)];
  if (!Image_LoadInto(rec, folder, file)) return -1;
  rec.inUse = 1;
  return n;
}

// ---------------------------------------------------------------- null texture

void KxImage::NullTexture_Load() {
  // On failure NullTexture stays null and the missing file is logged.
  std::string path = KX.SystemFile("tex_null.bmp");
  Texture_LoadFile(&NullTexture, path.c_str(), &NullTextureInfo);
  if (!NullTexture) KX.LogPrint("*** LoadError *** Data/System/tex_null.bmp");
}

void KxImage::NullTexture_Release() {
  if (NullTexture) {
    NullTexture->Release();
    NullTexture = nullptr;
  }
}

// ---------------------------------------------------------------- handle forms

int IMAGE_HANDLE::Image_LoadTo(const char* path) { return KX.Image_LoadTo(*this, path); }

// Each handle form forwards to the KX table with this handle.
void IMAGE_HANDLE::Image_Release() { KX.Image_Release(*this); }

void IMAGE_HANDLE::Image_GetSize(float* width, float* height) const { KX.Image_GetSize(id, width, height); }
