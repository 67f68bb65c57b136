// The shared half of both devices: formats, vertex layouts, resources, all
// state with Direct3D 9's defaults and checks, and state blocks.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "d3d9/d3d9_internal.h"

namespace d3d9 {

// ================================================================ formats
const FormatInfo& Format(D3DFORMAT f) {
  // The entries are function-local statics, so the reference returned stays valid for the whole
  // run. They read in the order bytes per pixel, red, green, blue, alpha, depth and stencil bits,
  // then whether the format is a colour format; d24s8 shows this as {4, 0, 0, 0, 0, 24, 8, false}.
  static const FormatInfo none{};
  static const FormatInfo argb8{4, 8, 8, 8, 8, 0, 0, true};
  static const FormatInfo xrgb8{4, 8, 8, 8, 0, 0, 0, true};
  static const FormatInfo rgb8{3, 8, 8, 8, 0, 0, 0, true};
  static const FormatInfo r5g6b5{2, 5, 6, 5, 0, 0, 0, true};
  static const FormatInfo x1r5{2, 5, 5, 5, 0, 0, 0, true};
  static const FormatInfo a1r5{2, 5, 5, 5, 1, 0, 0, true};
  static const FormatInfo a4r4{2, 4, 4, 4, 4, 0, 0, true};
  static const FormatInfo x4r4{2, 4, 4, 4, 0, 0, 0, true};
  static const FormatInfo a2r10{4, 10, 10, 10, 2, 0, 0, true};
  static const FormatInfo a8{1, 0, 0, 0, 8, 0, 0, true};
  static const FormatInfo l8{1, 8, 8, 8, 0, 0, 0, true};
  static const FormatInfo a8l8{2, 8, 8, 8, 8, 0, 0, true};
  static const FormatInfo r16f{2, 16, 0, 0, 0, 0, 0, true};
  static const FormatInfo g16r16f{4, 16, 16, 0, 0, 0, 0, true};
  static const FormatInfo abgr16f{8, 16, 16, 16, 16, 0, 0, true};
  static const FormatInfo r32f{4, 32, 0, 0, 0, 0, 0, true};
  static const FormatInfo g32r32f{8, 32, 32, 0, 0, 0, 0, true};
  static const FormatInfo abgr32f{16, 32, 32, 32, 32, 0, 0, true};
  static const FormatInfo d16{2, 0, 0, 0, 0, 16, 0, false};
  static const FormatInfo d15s1{2, 0, 0, 0, 0, 15, 1, false};
  static const FormatInfo d24x8{4, 0, 0, 0, 0, 24, 0, false};
  static const FormatInfo d24s8{4, 0, 0, 0, 0, 24, 8, false};
  static const FormatInfo d24x4s4{4, 0, 0, 0, 0, 24, 4, false};
  static const FormatInfo d32{4, 0, 0, 0, 0, 32, 0, false};
  switch (f) {
    // Formats that differ only in channel order share one entry, because an entry records bit
    // counts and size, not where each channel sits.
    case D3DFMT_A8R8G8B8: case D3DFMT_A8B8G8R8: return argb8;
    case D3DFMT_X8R8G8B8: case D3DFMT_X8B8G8R8: return xrgb8;
    case D3DFMT_R8G8B8: return rgb8;
    case D3DFMT_R5G6B5: return r5g6b5;
    case D3DFMT_X1R5G5B5: return x1r5;
    case D3DFMT_A1R5G5B5: return a1r5;
    case D3DFMT_A4R4G4B4: return a4r4;
    case D3DFMT_X4R4G4B4: return x4r4;
    case D3DFMT_A2R10G10B10: case D3DFMT_A2B10G10R10: return a2r10;
    // A8 has only alpha bits but is marked as colour, so it passes the colour checks in NewTexture
    // and the other creators.
    case D3DFMT_A8: return a8;
    // L8 gives its 8 luminance bits as red, green and blue, so D3D9_FormatColorBits answers 8 for
    // it.
    case D3DFMT_L8: return l8;
    case D3DFMT_A8L8: return a8l8;
    // Float formats count the bits of each channel they have. Missing channels stay 0, which
    // D3D9_FormatColorBits skips when it picks the smallest channel.
    case D3DFMT_R16F: return r16f;
    case D3DFMT_G16R16F: return g16r16f;
    case D3DFMT_A16B16G16R16F: return abgr16f;
    case D3DFMT_R32F: return r32f;
    case D3DFMT_G32R32F: return g32r32f;
    case D3DFMT_A32B32G32R32F: return abgr32f;
    // Depth formats are not colour formats, so the texture and render-target creators refuse them.
    // CreateDepthStencilSurface and BeginReset accept them through their non-zero depth field.
    // Lockable and float-depth variants share the entry of their bit layout.
    case D3DFMT_D16: case D3DFMT_D16_LOCKABLE: return d16;
    case D3DFMT_D15S1: return d15s1;
    case D3DFMT_D24X8: return d24x8;
    case D3DFMT_D24S8: case D3DFMT_D24FS8: return d24s8;
    case D3DFMT_D24X4S4: return d24x4s4;
    case D3DFMT_D32: case D3DFMT_D32F_LOCKABLE: return d32;
    // Any format not listed gets the all-zero entry: zero bytes and not colour. Every creation
    // check rejects such an entry, and every D3D9_Format* query answers 0 for it.
    default: return none;
  }
}

// ================================================================ vertex layouts
UINT DeclTypeSize(BYTE type) {
  // Size in bytes of one declaration type. The 0 returned at the end marks a type not listed here,
  // and LayoutFromDecl drops elements of such a type.
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    // Packed types take four bytes whatever their component count. D3DCOLOR and UBYTE4 hold four
    // 8-bit values; UDEC3 and DEC3N hold three 10-bit values in one DWORD.
    case D3DDECLTYPE_D3DCOLOR: case D3DDECLTYPE_UBYTE4: case D3DDECLTYPE_UBYTE4N: return 4;
    case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N: return 4;
    case D3DDECLTYPE_SHORT4: case D3DDECLTYPE_SHORT4N: case D3DDECLTYPE_USHORT4N: return 8;
    case D3DDECLTYPE_UDEC3: case D3DDECLTYPE_DEC3N: return 4;
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_FLOAT16_4: return 8;
  }
  return 0;
}
// Number of components the type supplies. Any type not listed, including unknown values, counts as
// four.
UINT DeclTypeComponents(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 1;
    case D3DDECLTYPE_FLOAT2: case D3DDECLTYPE_SHORT2: case D3DDECLTYPE_SHORT2N: case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_FLOAT16_2: return 2;
    case D3DDECLTYPE_FLOAT3: case D3DDECLTYPE_UDEC3: case D3DDECLTYPE_DEC3N: return 3;
    default: return 4;
  }
}

// Builds the elements of a fixed-function vertex format in the order Direct3D packs its fields:
// position, blend weights and indices, normal, point size, diffuse, specular, then texture
// coordinates. add() records the running offset and then advances it by the type's size, so the
// final offset is the stride. Example: XYZ | DIFFUSE | TEX1 puts the position at 0, the colour at
// 12 and a FLOAT2 coordinate at 16, for a stride of 24.
VertexLayout LayoutFromFVF(DWORD fvf) {
  VertexLayout l;
  WORD off = 0;
  auto add = [&](BYTE type, BYTE usage, BYTE index) {
    l.elements.push_back({0, type, usage, index, off});
    off = WORD(off + DeclTypeSize(type));
  };
  // The position field holds exactly one kind. The XYZB variants are a float3 position followed by
  // 1 to 5 extra floats (betas), counted here and laid out below.
  const DWORD pos = fvf & D3DFVF_POSITION_MASK;
  int betas = 0;
  switch (pos) {
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0); break;
    // positionT records that these vertices arrive already transformed, as D3DDECLUSAGE_POSITIONT
    // marks them.
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0); l.positionT = true; break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZB1: betas = 1; break;
    case D3DFVF_XYZB2: betas = 2; break;
    case D3DFVF_XYZB3: betas = 3; break;
    case D3DFVF_XYZB4: betas = 4; break;
    case D3DFVF_XYZB5: betas = 5; break;
    // Any other position code returns the empty default layout, and D3D9_FVFSize turns that into a
    // stride of 0.
    default: return l;   // no position: not drawable
  }
  if (betas) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    // A LASTBETA flag makes the last beta a packed set of four blend indices rather than a weight,
    // so there is one weight fewer. Example: XYZB4 with LASTBETA_UBYTE4 gives the position at 0,
    // FLOAT3 weights at 12, UBYTE4 indices at 24 and the next field at 28.
    const bool lastIndices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
    int weights = lastIndices ? betas - 1 : betas;
    // The weight count picks FLOAT1..FLOAT4 by adding to FLOAT1, so those four type values must
    // stay consecutive. The cap keeps five weights from reaching past FLOAT4.
    if (weights > 4) weights = 4;
    if (weights > 0) add(BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
    // Five betas without a LASTBETA flag give four weights as FLOAT4. The fifth float is then
    // skipped by advancing the offset 4 bytes without an element, so later fields land where
    // Direct3D's stride puts them.
    if (lastIndices)
      add((fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
    else if (betas == 5)
      off = WORD(off + 4);
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  // The coordinate-set count is a 4-bit field, so values above 8 are possible. The cap keeps the
  // loop within the eight size fields.
  const UINT texCount = std::min<UINT>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, 8);
  for (UINT i = 0; i < texCount; i++) {
    // Each set's size is two bits, starting at bit 16. Code 0 means two floats, 1 three, 2 four
    // and 3 one, which is the order of `types`. Example: D3DFVF_TEXCOORDSIZE3(0) sets bits 16-17
    // to 1, so set 0 becomes FLOAT3.
    const DWORD fmt = (fvf >> (16 + 2 * i)) & 3;
    static const BYTE types[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    add(types[fmt], D3DDECLUSAGE_TEXCOORD, BYTE(i));
  }
  // Only an FVF with a position gets this far, so only a valid layout carries a stride.
  l.fvfStride = off;
  l.valid = true;
  return l;
}

// Keeps only elements on streams 0 to 3 whose type has a known size; every other element is
// dropped without an error. Offsets and streams are taken as declared. The layout counts as
// drawable only if it has a pre-transformed position or a POSITION with usage index 0.
VertexLayout LayoutFromDecl(const std::vector<D3DVERTEXELEMENT9>& decl) {
  VertexLayout l;
  bool havePos = false;
  for (const D3DVERTEXELEMENT9& e : decl) {
    if (e.Stream >= 4 || DeclTypeSize(e.Type) == 0) continue;
    l.elements.push_back({BYTE(e.Stream), e.Type, e.Usage, e.UsageIndex, e.Offset});
    // A POSITIONT element both marks the layout as pre-transformed and counts as its position.
    if (e.Usage == D3DDECLUSAGE_POSITIONT) l.positionT = havePos = true;
    if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0) havePos = true;
  }
  l.valid = havePos;
  return l;
}

// ================================================================ resources
ResourceBase::ResourceBase(DeviceBase* dev, D3DPOOL pool, bool track) : dev_(dev), pool_(pool) {
  // Surfaces inside a texture pass track = false, and so do the back buffer and the automatic
  // depth surface. The device tracks none of these, so they never count as losable and OrphanAll
  // handles the latter two itself.
  if (dev_ && track) {
    dev_->Register(this);
    registered_ = true;
  }
}
ResourceBase::~ResourceBase() { Unregister(); }
// Tells the device the resource is going (OnResourceDestroyed), then removes it from the device's
// set. Clearing registered_ makes any later call, such as the destructor's, do nothing.
void ResourceBase::Unregister() {
  if (dev_ && registered_) {
    dev_->OnResourceDestroyed(this);
    dev_->Unregister(this);
  }
  registered_ = false;
}
// Detaches from a device that is being destroyed. The backend names belonged to its context, so
// they are forgotten, not deleted. With registered_ false, the destructor no longer calls into
// that device.
void ResourceBase::Orphan() {
  dev_ = nullptr;
  registered_ = false;
  glName = glName2 = 0;
}
void ResourceBase::Adopt(DeviceBase* dev) {
  // The old names belonged to the destroyed device's context.
  glName = glName2 = 0;
  // The CPU copy must be uploaded again into the new device's context, because the old names were
  // dropped above.
  gpuDirty = true;
  dev_ = dev;
  if (dev_ && !registered_) {
    dev_->Register(this);
    registered_ = true;
  }
}
// Level surfaces keep their own device pointer, taken when they were made, so orphaning and
// adopting the storage must also update every surface made so far.
void TexStorage::Orphan() {
  ResourceBase::Orphan();
  for (auto& s : surfaces)
    if (s) s->dev_ = nullptr;
}
void TexStorage::Adopt(DeviceBase* dev) {
  ResourceBase::Adopt(dev);
  for (auto& s : surfaces)
    if (s) s->dev_ = dev;
}

// Lays out faces × levels sub-resources, halving each side per level but never below 1. Example:
// 10×3 with 4 levels gives 10×3, 5×1, 2×1 and 1×1. Pitch is width times bytes per pixel, with no
// row padding. Surface slots are sized to match but filled only on demand by SurfaceAt.
TexStorage::TexStorage(DeviceBase* dev, D3DRESOURCETYPE type, UINT w, UINT h, UINT lv, UINT nfaces, DWORD usage_,
                       D3DFORMAT fmt, D3DPOOL pool, bool cpuCopy, bool cleared, void* level0)
    : ResourceBase(dev, pool), type(type), width(w), height(h), levels(lv), faces(nfaces), usage(usage_),
      format(fmt), cpuCopy_(cpuCopy) {
  glKind = GLTexture;
  const UINT bpp = Format(fmt).bytes;
  subs.resize(size_t(faces) * levels);
  surfaces.resize(subs.size());
  for (UINT f = 0; f < faces; f++) {
    UINT lw = w, lh = h;
    for (UINT l = 0; l < levels; l++) {
      SubResource& s = sub(f, l);
      s.width = lw;
      s.height = lh;
      s.pitch = lw * bpp;
      // CPU bytes exist only when the storage keeps a CPU copy. Level 0 of face 0 is skipped when
      // the caller hands over level0, because that block becomes its storage below.
      if (cpuCopy_ && !(level0 && f == 0 && l == 0)) {
        // cleared asks for zero-filled bytes; otherwise the buffer is only sized, for callers that
        // will write every byte themselves.
        if (cleared) s.bytes.assign(size_t(s.pitch) * lh, 0);
        else s.bytes.resize(size_t(s.pitch) * lh);
      }
      lw = std::max(1u, lw / 2);
      lh = std::max(1u, lh / 2);
    }
  }
  // Taken last: nothing after it throws, so a failed construction never frees the caller's block.
  if (cpuCopy_ && level0) subs[0].bytes.adopt(level0, size_t(subs[0].pitch) * subs[0].height);
}
TexStorage::~TexStorage() = default;

// Hands out a pointer into one level's CPU copy. A rect, if given, must lie inside the level and
// not be empty; the pointer then starts at its top-left texel while Pitch stays the full row
// length. Example: locking left 4, top 2 of a 64-wide A8R8G8B8 level gives offset 2*256 + 4*4 =
// 528.
HRESULT TexStorage::Lock(UINT face, UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  if (!out || face >= faces || level >= levels) return D3DERR_INVALIDCALL;
  if (!cpuCopy_) return D3DERR_INVALIDCALL;   // render targets are read with GetRenderTargetData
  SubResource& s = sub(face, level);
  // Each level takes one lock at a time, so a second Lock before the matching Unlock fails.
  if (s.locked) return D3DERR_INVALIDCALL;
  size_t offset = 0;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > LONG(s.width) || rect->bottom > LONG(s.height) ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    offset = size_t(rect->top) * s.pitch + size_t(rect->left) * Format(format).bytes;
  }
  // A lock that may write calls the device's OnTextureWrite hook before the pointer is returned
  // and marks the storage dirty. READONLY locks skip both, so reading a texture back never causes
  // a fresh upload.
  if (!(flags & D3DLOCK_READONLY) && dev_) dev_->OnTextureWrite(this);
  s.locked = true;
  out->Pitch = INT(s.pitch);
  out->pBits = s.bytes.data() + offset;
  if (!(flags & D3DLOCK_READONLY)) gpuDirty = true;
  return D3D_OK;
}

HRESULT TexStorage::Unlock(UINT face, UINT level) {
  if (face >= faces || level >= levels) return D3DERR_INVALIDCALL;
  SubResource& s = sub(face, level);
  if (!s.locked) return D3DERR_INVALIDCALL;
  s.locked = false;
  // Set again after the writes: an upload that raced with them runs once more.
  gpuDirty = true;
  // Mipmaps are rebuilt automatically only when level 0 of a plain texture is unlocked; cube
  // textures keep their levels. The GetType check is what makes the static_cast to Texture valid.
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && level == 0 && Iface()->GetType() == D3DRTYPE_TEXTURE)
    static_cast<Texture*>(this)->GenerateMipSubLevels();
  return D3D_OK;
}

// Describes the level as it is on face 0, which has the same size as on every other face because
// all faces start from the same w and h.
HRESULT TexStorage::LevelDesc(UINT level, D3DSURFACE_DESC* d) const {
  if (!d || level >= levels) return D3DERR_INVALIDCALL;
  const SubResource& s = subs[level];
  d->Format = format;
  d->Type = D3DRTYPE_SURFACE;
  d->Usage = usage;
  d->Pool = pool_;
  d->MultiSampleType = D3DMULTISAMPLE_NONE;
  d->MultiSampleQuality = 0;
  d->Width = s.width;
  d->Height = s.height;
  return D3D_OK;
}

// Level surfaces are made on first request and kept at face * levels + level, so later calls
// return the same object. The mutex keeps two threads from making two surfaces for one slot. The
// storage owns the surface, and its references count on the texture.
Surface* TexStorage::SurfaceAt(UINT face, UINT level) {
  if (face >= faces || level >= levels) return nullptr;
  std::lock_guard<std::mutex> g(lock);
  auto& slot = surfaces[size_t(face) * levels + level];
  if (!slot) slot.reset(new Surface(this, face, level));
  return slot.get();
}

// dynamic_cast yields null for any texture object that is not one of these storages, which callers
// treat as an invalid argument.
TexStorage* StorageOf(IDirect3DBaseTexture9* t) { return t ? dynamic_cast<TexStorage*>(t) : nullptr; }

// A 2x2 box filter for 8-bit channels; other formats keep their levels.
static void Downsample(const SubResource& src, SubResource& dst, UINT bpp) {
  // Each destination texel averages the 2×2 block at twice its coordinates. Indices are clamped to
  // the last row and column, so odd sizes and 1-pixel sides reuse the edge, and the +2 rounds to
  // nearest. Example: channel values 10, 11, 11 and 12 sum to 44 and give (44 + 2) / 4 = 11.
  // Nothing is written unless both levels have bytes and the pixel size is 1 to 4 bytes.
  if (src.bytes.empty() || dst.bytes.empty() || bpp == 0 || bpp > 4) return;
  for (UINT y = 0; y < dst.height; y++) {
    for (UINT x = 0; x < dst.width; x++) {
      UINT sx0 = std::min(src.width - 1, x * 2), sx1 = std::min(src.width - 1, x * 2 + 1);
      UINT sy0 = std::min(src.height - 1, y * 2), sy1 = std::min(src.height - 1, y * 2 + 1);
      for (UINT c = 0; c < bpp; c++) {
        UINT sum = src.bytes[size_t(sy0) * src.pitch + sx0 * bpp + c] + src.bytes[size_t(sy0) * src.pitch + sx1 * bpp + c] +
                   src.bytes[size_t(sy1) * src.pitch + sx0 * bpp + c] + src.bytes[size_t(sy1) * src.pitch + sx1 * bpp + c];
        dst.bytes[size_t(y) * dst.pitch + x * bpp + c] = uint8_t((sum + 2) / 4);
      }
    }
  }
}

// Only 4-byte formats with a CPU copy are filtered, and each byte is treated as its own channel.
// Level l is built from level l-1, top down, so each source has already been filtered.
void Texture::GenerateMipSubLevels() {
  const FormatInfo& fi = Format(format);
  if (fi.bytes != 4 || !hasCpuCopy()) return;
  for (UINT l = 1; l < levels; l++) Downsample(sub(0, l - 1), sub(0, l), 4);
  gpuDirty = true;
}

// The device pointer, null once the texture is orphaned, is written before the check, so the out
// value is always set. Only a live device gains a reference.
HRESULT Texture::GetDevice(IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = dev_;
  if (!dev_) return D3DERR_INVALIDCALL;
  dev_->AddRef();
  return D3D_OK;
}
// The surface's AddRef goes to the texture, so holding a level surface keeps the whole texture
// alive. A level out of range yields null and D3DERR_INVALIDCALL.
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  Surface* s = SurfaceAt(0, level);
  *out = s;
  if (!s) return D3DERR_INVALIDCALL;
  s->AddRef();
  return D3D_OK;
}
HRESULT CubeTexture::GetDevice(IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = dev_;
  if (!dev_) return D3DERR_INVALIDCALL;
  dev_->AddRef();
  return D3D_OK;
}
// The face enum is used directly as the face index, so any value of 6 or more fails in SurfaceAt.
HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  Surface* s = SurfaceAt(face, level);
  *out = s;
  if (!s) return D3DERR_INVALIDCALL;
  s->AddRef();
  return D3D_OK;
}

// ---------------------------------------------------------------- surfaces
Surface::Surface(TexStorage* owner, UINT face, UINT level)
    : ResourceBase(owner->device(), owner->pool(), false), kind_(Level), owner_(owner), face_(face), level_(level) {
  // A level surface copies the level's description once, when it is made. It has no bytes of its
  // own and reaches the texture's bytes through cpu().
  owner->LevelDesc(level, &desc_);
}

// Builds a surface that stands alone: render target, depth stencil, offscreen plain, back buffer
// or automatic depth. Usage follows the kind: depth kinds get DEPTHSTENCIL, offscreen gets 0, the
// rest get RENDERTARGET, which is what SetRenderTarget checks. Bytes exist only when cpuCopy asks
// for them, zero-filled.
Surface::Surface(DeviceBase* dev, Kind kind, UINT w, UINT h, D3DFORMAT fmt, D3DPOOL pool, D3DMULTISAMPLE_TYPE ms,
                 bool cpuCopy)
    : ResourceBase(dev, pool, kind != BackBuffer && kind != AutoDepth), kind_(kind) {
  glKind = GLRenderbuffer;
  desc_.Format = fmt;
  desc_.Type = D3DRTYPE_SURFACE;
  desc_.Usage = (kind == DepthStencil || kind == AutoDepth) ? D3DUSAGE_DEPTHSTENCIL
                : (kind == Offscreen)                      ? 0
                                                           : D3DUSAGE_RENDERTARGET;
  desc_.Pool = pool;
  desc_.MultiSampleType = ms;
  desc_.Width = w;
  desc_.Height = h;
  own_.width = w;
  own_.height = h;
  own_.pitch = w * Format(fmt).bytes;
  if (cpuCopy) own_.bytes.assign(size_t(own_.pitch) * h, 0);
}

Surface::~Surface() = default;

// A level surface shares the texture's count and never deletes itself, since the storage owns it.
// Other surfaces count on their own and delete themselves when the count reaches 0.
ULONG Surface::AddRef() {
  if (kind_ == Level) return owner_->Iface()->AddRef();
  return ++refs_;
}
ULONG Surface::Release() {
  if (kind_ == Level) return owner_->Iface()->Release();
  ULONG r = --refs_;
  if (r == 0) delete this;
  return r;
}
// For a level surface the device is read from the owner on each call, so a texture adopted by a
// new device reports that device.
HRESULT Surface::GetDevice(IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  DeviceBase* d = kind_ == Level ? owner_->device() : dev_;
  *pp = d;
  if (!d) return D3DERR_INVALIDCALL;
  d->AddRef();
  return D3D_OK;
}
// Only level surfaces have a container. Any other surface answers E_NOINTERFACE and sets the out
// pointer to null.
HRESULT Surface::GetContainer(IDirect3DBaseTexture9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  if (kind_ != Level) {
    *pp = nullptr;
    return E_NOINTERFACE;
  }
  *pp = owner_->Iface();
  (*pp)->AddRef();
  return D3D_OK;
}
HRESULT Surface::GetDesc(D3DSURFACE_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  *d = desc_;
  return D3D_OK;
}
// The bytes that UpdateSurface copies: the texture's level when the texture keeps a CPU copy,
// otherwise the surface's own bytes. It is null when neither exists, and UpdateSurface then fails.
SubResource* Surface::cpu() {
  if (kind_ == Level) return owner_->hasCpuCopy() ? &owner_->sub(face_, level_) : nullptr;
  return own_.bytes.empty() ? nullptr : &own_;
}
// A level surface defers to the texture, so lock state and dirty flags live there. A surface with
// its own bytes follows the same rectangle rules but calls no device hook.
HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  if (kind_ == Level) return owner_->Lock(face_, level_, out, rect, flags);
  if (!out || own_.bytes.empty() || own_.locked) return D3DERR_INVALIDCALL;
  size_t offset = 0;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right > LONG(own_.width) || rect->bottom > LONG(own_.height) ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return D3DERR_INVALIDCALL;
    offset = size_t(rect->top) * own_.pitch + size_t(rect->left) * Format(desc_.Format).bytes;
  }
  own_.locked = true;
  out->Pitch = INT(own_.pitch);
  out->pBits = own_.bytes.data() + offset;
  if (!(flags & D3DLOCK_READONLY)) gpuDirty = true;
  return D3D_OK;
}
// Nothing is marked dirty here, because LockRect already marked a writable lock.
HRESULT Surface::UnlockRect() {
  if (kind_ == Level) return owner_->Unlock(face_, level_);
  if (!own_.locked) return D3DERR_INVALIDCALL;
  own_.locked = false;
  return D3D_OK;
}
// Used when a reset changes the back buffer or automatic depth surface. Bytes are made again,
// zero-filled, only if the surface kept a CPU copy; gpuDirty makes the backend rebuild the
// surface.
void Surface::Resize(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms) {
  desc_.Width = w;
  desc_.Height = h;
  desc_.Format = fmt;
  desc_.MultiSampleType = ms;
  own_.width = w;
  own_.height = h;
  own_.pitch = w * Format(fmt).bytes;
  if (!own_.bytes.empty()) own_.bytes.assign(size_t(own_.pitch) * h, 0);
  gpuDirty = true;
}

// ---------------------------------------------------------------- buffers and small objects
template <class I, class Desc>
HRESULT Buffer<I, Desc>::GetDevice(IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = dev_;
  if (!dev_) return D3DERR_INVALIDCALL;
  dev_->AddRef();
  return D3D_OK;
}
// GetDesc is specialised for each buffer type because the descriptions differ. Vertex buffers
// report D3DFMT_VERTEXDATA and their FVF; index buffers report their 16- or 32-bit format.
template <>
HRESULT Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>::GetDesc(D3DVERTEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  *d = D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage_, pool_, size_, fvf_};
  return D3D_OK;
}
template <>
HRESULT Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>::GetDesc(D3DINDEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  *d = D3DINDEXBUFFER_DESC{format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, size_};
  return D3D_OK;
}
// These explicit instantiations emit the members defined in this file for the two buffer types,
// which other files use only through their declarations.
template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// layout is computed once, from the element vector. Because it reads `elements`, `elements` must
// be declared before `layout` in the class so that it is already filled here.
VertexDeclaration::VertexDeclaration(DeviceBase* d, std::vector<D3DVERTEXELEMENT9> e)
    : elements(std::move(e)), layout(LayoutFromDecl(elements)), dev(d) {}
HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = dev;
  dev->AddRef();
  return D3D_OK;
}
// Uses the two-call pattern. With out null, only the count is returned, and it includes the
// D3DDECL_END entry, so three elements answer 4. With out set, the caller's array must hold that
// many entries.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  const UINT n = UINT(elements.size()) + 1;
  if (out) {
    std::copy(elements.begin(), elements.end(), out);
    out[n - 1] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *count = n;
  return D3D_OK;
}
template <class I>
HRESULT Shader<I>::GetDevice(IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = dev;
  dev->AddRef();
  return D3D_OK;
}
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

// ================================================================ default state
static DWORD F2DW(float f) {
  // Float render states are stored as the float's bit pattern in a DWORD. memcpy copies the bits
  // without breaking aliasing rules; 1.0f, for example, is stored as 0x3F800000.
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

static void Identity(D3DMATRIX& m) {
  std::memset(&m, 0, sizeof m);
  m._11 = m._22 = m._33 = m._44 = 1.0f;
}

// Zeroes the whole state first, so every state not written below defaults to 0: FALSE, no texture,
// null shader, zero material, zero clip planes. The depth test is on only when the device has an
// automatic depth buffer. The viewport stays 0×0 here; ResetStates then sizes it to the back
// buffer.
void DefaultState(D3D9State& s, bool autoDepth) {
  std::memset(&s, 0, sizeof s);
  DWORD* rs = s.renderState;
  rs[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_ALPHATESTENABLE] = FALSE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAREF] = 0;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_FOGCOLOR] = 0;
  rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
  rs[D3DRS_FOGSTART] = F2DW(0.0f);
  rs[D3DRS_FOGEND] = F2DW(1.0f);
  rs[D3DRS_FOGDENSITY] = F2DW(1.0f);
  rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = 0xffffffffu;
  rs[D3DRS_STENCILWRITEMASK] = 0xffffffffu;
  rs[D3DRS_TEXTUREFACTOR] = 0xffffffffu;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_AMBIENT] = 0;
  rs[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_NORMALIZENORMALS] = FALSE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_VERTEXBLEND] = D3DVBF_DISABLE;
  rs[D3DRS_POINTSIZE] = F2DW(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = F2DW(1.0f);
  rs[D3DRS_POINTSCALE_A] = F2DW(1.0f);
  rs[D3DRS_POINTSCALE_B] = F2DW(0.0f);
  rs[D3DRS_POINTSCALE_C] = F2DW(0.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xffffffffu;
  rs[D3DRS_PATCHEDGESTYLE] = D3DPATCHEDGE_DISCRETE;
  rs[D3DRS_DEBUGMONITORTOKEN] = 0xbaadcafeu;
  rs[D3DRS_POINTSIZE_MAX] = F2DW(256.0f);
  rs[D3DRS_COLORWRITEENABLE] = 0xf;
  rs[D3DRS_TWEENFACTOR] = F2DW(0.0f);
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
  rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
  rs[D3DRS_MINTESSELLATIONLEVEL] = F2DW(1.0f);
  rs[D3DRS_MAXTESSELLATIONLEVEL] = F2DW(1.0f);
  rs[D3DRS_ADAPTIVETESS_Z] = F2DW(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] = rs[D3DRS_COLORWRITEENABLE3] = 0xf;
  rs[D3DRS_BLENDFACTOR] = 0xffffffffu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  // Stage 0 multiplies texture colour by the incoming colour and takes texture alpha; later stages
  // are disabled, so an untouched device draws one textured stage. Each stage reads the coordinate
  // set with its own number.
  for (UINT i = 0; i < D3D9_MAX_STAGES; i++) {
    DWORD* t = s.textureStageState[i];
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = i;
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  // Every sampler starts with wrap addressing on all three axes, point filtering, no mip filtering
  // and an anisotropy of 1.
  for (UINT i = 0; i < D3D9_MAX_SAMPLERS; i++) {
    DWORD* p = s.samplerState[i];
    p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    p[D3DSAMP_BORDERCOLOR] = 0;
    p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    p[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (auto& m : s.world) Identity(m);
  Identity(s.view);
  Identity(s.projection);
  for (auto& m : s.textureTransform) Identity(m);
  s.viewport = D3DVIEWPORT9{0, 0, 0, 0, 0.0f, 1.0f};
}

// A D3DSBT_ALL block captures and applies every state category, including all lights and both
// constant banks.
void StateMask::SetAll() {
  std::fill(&renderState[0], &renderState[0] + D3D9_RENDERSTATE_COUNT, true);
  for (auto& t : tss) std::fill(t, t + D3D9_TSS_COUNT, true);
  for (auto& s : samp) std::fill(s, s + D3D9_SAMP_COUNT, true);
  std::fill(texture, texture + D3D9_MAX_SAMPLERS, true);
  std::fill(world, world + 4, true);
  view = projection = true;
  std::fill(texTransform, texTransform + D3D9_MAX_STAGES, true);
  viewport = material = scissor = true;
  std::fill(clipPlane, clipPlane + 6, true);
  fvf = decl = vs = ps = indices = true;
  std::fill(stream, stream + 4, true);
  allLights = true;
  vsConst = psConst = true;
}
// A pixel-state block takes every render, stage and sampler state, plus the pixel shader and its
// constants. Textures, transforms, streams and vertex shader state are left out.
void StateMask::SetPixel() {
  std::fill(&renderState[0], &renderState[0] + D3D9_RENDERSTATE_COUNT, true);
  for (auto& t : tss) std::fill(t, t + D3D9_TSS_COUNT, true);
  for (auto& s : samp) std::fill(s, s + D3D9_SAMP_COUNT, true);
  ps = psConst = true;
}
// A vertex-state block takes the render states in this list, each stage's coordinate index and
// transform flags, all lights, the vertex shader and its constants, and the vertex format in both
// forms. Streams, indices and transforms are not part of it.
void StateMask::SetVertex() {
  static const D3DRENDERSTATETYPE vertexStates[] = {
      D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGSTART, D3DRS_FOGEND,
      D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE, D3DRS_AMBIENT, D3DRS_COLORVERTEX, D3DRS_FOGVERTEXMODE,
      D3DRS_CLIPPING, D3DRS_LIGHTING, D3DRS_NORMALIZENORMALS, D3DRS_LOCALVIEWER, D3DRS_EMISSIVEMATERIALSOURCE,
      D3DRS_AMBIENTMATERIALSOURCE, D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE, D3DRS_VERTEXBLEND,
      D3DRS_CLIPPLANEENABLE, D3DRS_POINTSIZE, D3DRS_POINTSIZE_MIN, D3DRS_POINTSPRITEENABLE, D3DRS_POINTSCALEENABLE,
      D3DRS_POINTSCALE_A, D3DRS_POINTSCALE_B, D3DRS_POINTSCALE_C, D3DRS_MULTISAMPLEANTIALIAS,
      D3DRS_MULTISAMPLEMASK, D3DRS_PATCHEDGESTYLE, D3DRS_POINTSIZE_MAX, D3DRS_INDEXEDVERTEXBLENDENABLE,
      D3DRS_TWEENFACTOR, D3DRS_POSITIONDEGREE, D3DRS_NORMALDEGREE};
  for (auto r : vertexStates) renderState[r] = true;
  for (auto& t : tss) t[D3DTSS_TEXCOORDINDEX] = t[D3DTSS_TEXTURETRANSFORMFLAGS] = true;
  allLights = true;
  vs = vsConst = fvf = decl = true;
}

// ================================================================ device
DeviceBase::DeviceBase(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                       const D3DPRESENT_PARAMETERS& pp)
    : d3d_(d3d), adapter_(adapter), type_(type), focus_(focus), flags_(flags), pp_(pp) {
  // The device holds a reference on its IDirect3D9 for its whole life, released in the destructor.
  // Caps are zeroed first, so a failing GetDeviceCaps leaves all-zero caps.
  d3d_->AddRef();
  caps_ = D3DCAPS9{};
  d3d_->GetDeviceCaps(adapter, type, &caps_);
}

DeviceBase::~DeviceBase() {
  if (d3d_) d3d_->Release();
}

// When the count reaches 0, teardown goes to DestroyDevice. The value returned is the count after
// the decrement.
ULONG DeviceBase::Release() {
  ULONG r = --refs_;
  if (r == 0) DestroyDevice();
  return r;
}

// Every access to resources_ takes resourceLock_, so creating and releasing resources on several
// threads leaves the set consistent.
void DeviceBase::Register(ResourceBase* r) {
  std::lock_guard<std::mutex> g(resourceLock_);
  resources_.insert(r);
}
void DeviceBase::Unregister(ResourceBase* r) {
  std::lock_guard<std::mutex> g(resourceLock_);
  resources_.erase(r);
}
// BeginReset refuses to run while this count, the tracked resources that report losable(), is
// above 0.
int DeviceBase::LosableCount() {
  std::lock_guard<std::mutex> g(resourceLock_);
  int n = 0;
  for (ResourceBase* r : resources_)
    if (r->losable()) n++;
  return n;
}
int DeviceBase::ResourceCount() {
  std::lock_guard<std::mutex> g(resourceLock_);
  return int(resources_.size());
}

// Releases every reference the state holds, without touching the backend.
static void ReleaseStateRefs(FullState& st) {
  // Each pointer is cleared as it is released, so a second call on the same state releases
  // nothing.
  for (auto& t : st.s.texture)
    if (t) { t->Release(); t = nullptr; }
  for (auto& s : st.streams)
    if (s.buffer) { s.buffer->Release(); s.buffer = nullptr; }
  if (st.indices) { st.indices->Release(); st.indices = nullptr; }
  if (st.s.declaration) { st.s.declaration->Release(); st.s.declaration = nullptr; }
  if (st.s.vertexShader) { st.s.vertexShader->Release(); st.s.vertexShader = nullptr; }
  if (st.s.pixelShader) { st.s.pixelShader->Release(); st.s.pixelShader = nullptr; }
}

// Runs when the device goes away while the game still holds resources. The device first drops its
// own references: the bound state, a block being recorded and the current targets. It then swaps
// the whole resource set out under the lock and orphans each resource outside it, which leaves
// resources_ empty. A resource released later then finds no device to call.
void DeviceBase::OrphanAll() {
  ReleaseStateRefs(st_);
  if (recording_) {
    recording_->Release();
    recording_ = nullptr;
  }
  if (renderTarget_) { renderTarget_->Release(); renderTarget_ = nullptr; }
  if (depthStencil_) { depthStencil_->Release(); depthStencil_ = nullptr; }
  std::set<ResourceBase*> left;
  {
    std::lock_guard<std::mutex> g(resourceLock_);
    left.swap(resources_);
  }
  for (ResourceBase* r : left) {
    OnResourceDestroyed(r);
    r->Orphan();
  }
  // The back buffer and automatic depth surface were made untracked, so they are not in the set.
  // They are orphaned here, and DeviceRelease drops the device's own hold on them.
  if (backBuffer_) {
    OnResourceDestroyed(backBuffer_);
    backBuffer_->Orphan();
    backBuffer_->DeviceRelease();
    backBuffer_ = nullptr;
  }
  if (autoDepth_) {
    OnResourceDestroyed(autoDepth_);
    autoDepth_->Orphan();
    autoDepth_->DeviceRelease();
    autoDepth_ = nullptr;
  }
}

// Rebinds the back buffer and automatic depth surface, taking a reference on each. Either may be
// null, for example with no automatic depth, and that slot is then left empty.
void DeviceBase::SetTargetsToDefault() {
  if (renderTarget_) renderTarget_->Release();
  renderTarget_ = backBuffer_;
  if (renderTarget_) renderTarget_->AddRef();
  if (depthStencil_) depthStencil_->Release();
  depthStencil_ = autoDepth_;
  if (depthStencil_) depthStencil_->AddRef();
  OnTargetsChanged();
}

// Returns the device to its freshly created state. Bound objects are released, lights and streams
// cleared, constants zeroed, defaults written, then the viewport and scissor are made to cover the
// back buffer. The targets are rebound last and every dirty flag is set, so the backend pushes all
// state again.
void DeviceBase::ResetStates() {
  BeforeStateChange();
  ReleaseStateRefs(st_);
  st_.lights.clear();
  for (auto& s : st_.streams) s = StreamSource{};
  std::memset(st_.vsConst, 0, sizeof st_.vsConst);
  std::memset(st_.psConst, 0, sizeof st_.psConst);
  DefaultState(st_.s, pp_.EnableAutoDepthStencil != 0);
  st_.s.viewport = D3DVIEWPORT9{0, 0, pp_.BackBufferWidth, pp_.BackBufferHeight, 0.0f, 1.0f};
  st_.s.scissor = RECT{0, 0, LONG(pp_.BackBufferWidth), LONG(pp_.BackBufferHeight)};
  SetTargetsToDefault();
  Changed(DirtyAll);
}

// Any scene in progress is ended first. A failure sets resetPending_ and keeps the old parameters.
// Example: an 800×600 back buffer with a D24S8 depth format passes; a width of 0, or an automatic
// depth format with no depth bits such as A8R8G8B8, fails.
HRESULT DeviceBase::BeginReset(const D3DPRESENT_PARAMETERS& pp) {
  if (inScene_) inScene_ = false;
  if (LosableCount() > 0) {
    // As on Windows: every default-pool resource must be released first.
    resetPending_ = true;
    return D3DERR_INVALIDCALL;
  }
  if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0 || pp.BackBufferWidth > 16384 ||
      pp.BackBufferHeight > 16384 || (pp.EnableAutoDepthStencil && Format(pp.AutoDepthStencilFormat).depth == 0)) {
    resetPending_ = true;
    return D3DERR_INVALIDCALL;
  }
  pp_ = pp;
  // An unknown back-buffer format becomes X8R8G8B8 and a count of 0 becomes 1, so later queries
  // see concrete values.
  if (pp_.BackBufferFormat == D3DFMT_UNKNOWN) pp_.BackBufferFormat = D3DFMT_X8R8G8B8;
  if (pp_.BackBufferCount == 0) pp_.BackBufferCount = 1;
  // The existing back buffer is resized in place, so it stays the same object across resets.
  if (backBuffer_) backBuffer_->Resize(pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.BackBufferFormat, pp_.MultiSampleType);
  // Turning automatic depth on makes the surface or resizes it. Turning it off unbinds it if it is
  // the current depth target, then orphans it and drops the device's reference.
  if (pp_.EnableAutoDepthStencil) {
    if (autoDepth_)
      autoDepth_->Resize(pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.AutoDepthStencilFormat, pp_.MultiSampleType);
    else
      autoDepth_ = new Surface(this, Surface::AutoDepth, pp_.BackBufferWidth, pp_.BackBufferHeight,
                               pp_.AutoDepthStencilFormat, D3DPOOL_DEFAULT, pp_.MultiSampleType, false);
  } else if (autoDepth_) {
    if (depthStencil_ == autoDepth_) { depthStencil_->Release(); depthStencil_ = nullptr; }
    OnResourceDestroyed(autoDepth_);
    autoDepth_->Orphan();
    autoDepth_->DeviceRelease();
    autoDepth_ = nullptr;
  }
  ResetStates();
  resetPending_ = false;
  return D3D_OK;
}

// Vertices that n primitives of the given type use. Example: 10 triangles take 30 vertices as a
// list but 12 as a strip or fan. An unknown type gives 0.
UINT DeviceBase::VertexCount(D3DPRIMITIVETYPE type, UINT n) {
  switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n * 2;
    case D3DPT_LINESTRIP: return n + 1;
    case D3DPT_TRIANGLELIST: return n * 3;
    case D3DPT_TRIANGLESTRIP: case D3DPT_TRIANGLEFAN: return n + 2;
  }
  return 0;
}

// A bound declaration takes precedence over the FVF. The FVF layout is cached and rebuilt only
// when the FVF differs from the one it was built for, so the reference returned stays valid until
// the next change.
const VertexLayout& DeviceBase::CurrentLayout() {
  if (st_.s.declaration) return static_cast<VertexDeclaration*>(st_.s.declaration)->layout;
  if (fvfLayoutCode_ != st_.s.fvf) {
    fvfLayout_ = LayoutFromFVF(st_.s.fvf);
    fvfLayoutCode_ = st_.s.fvf;
  }
  return fvfLayout_;
}

std::vector<LightSlot> DeviceBase::EnabledLights() const {
  std::vector<LightSlot> out;
  for (const auto& [index, slot] : st_.lights)
    if (slot.enabled) out.push_back(slot);
  return out;
}

HRESULT DeviceBase::GetDirect3D(IDirect3D9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = d3d_;
  d3d_->AddRef();
  return D3D_OK;
}
HRESULT DeviceBase::GetDeviceCaps(D3DCAPS9* c) {
  if (!c) return D3DERR_INVALIDCALL;
  *c = caps_;
  return D3D_OK;
}
// A windowed device reports the adapter's current mode from IDirect3D9. A full-screen device
// reports its back-buffer size, refresh rate and format, with A8R8G8B8 given as X8R8G8B8.
HRESULT DeviceBase::GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* mode) {
  if (!mode || iSwapChain != 0) return D3DERR_INVALIDCALL;
  if (pp_.Windowed) return d3d_->GetAdapterDisplayMode(adapter_, mode);
  *mode = D3DDISPLAYMODE{pp_.BackBufferWidth, pp_.BackBufferHeight, pp_.FullScreen_RefreshRateInHz,
                         pp_.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : pp_.BackBufferFormat};
  return D3D_OK;
}
HRESULT DeviceBase::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = D3DDEVICE_CREATION_PARAMETERS{adapter_, type_, focus_, flags_};
  return D3D_OK;
}
// Only swap chain 0 and back buffer 0 exist, and the back-buffer type argument is ignored. The out
// pointer is cleared first, so it is null on every failure.
HRESULT DeviceBase::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (iSwapChain != 0 || iBackBuffer != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
  backBuffer_->AddRef();
  *pp = backBuffer_;
  return D3D_OK;
}
// Always answers the identity ramp. i * 257 spreads 0..255 over 0..65535, so 128 gives 32896 and
// 255 gives 65535.
void DeviceBase::GetGammaRamp(UINT, D3DGAMMARAMP* r) {
  if (!r) return;
  for (int i = 0; i < 256; i++) r->red[i] = r->green[i] = r->blue[i] = WORD(i * 257);
}

// ---------------------------------------------------------------- creation
HRESULT DeviceBase::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                  IDirect3DTexture9** pp, HANDLE*) {
  // CreateTexture always asks for zero-filled levels and never takes a caller's block.
  return NewTexture(w, h, levels, usage, fmt, pool, pp, true, nullptr);
}

HRESULT DeviceBase::CreateTextureUncleared(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                           IDirect3DTexture9** pp, void* level0) {
  // A caller's block can become level 0 only when the texture keeps a CPU copy. Otherwise the call
  // fails with the out pointer null, and the block stays the caller's.
  if (level0 && !KeepsCpuCopy(usage, pool)) {
    if (pp) *pp = nullptr;
    return D3DERR_INVALIDCALL;
  }
  return NewTexture(w, h, levels, usage, fmt, pool, pp, false, level0);
}

HRESULT DeviceBase::NewTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                               IDirect3DTexture9** pp, bool cleared, void* level0) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo& fi = Format(fmt);
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || !fi.color || fi.bytes == 0) return D3DERR_INVALIDCALL;
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (pool == D3DPOOL_MANAGED && (usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  // maxLevels is one more than the number of halvings the larger side takes to reach 1. Example:
  // 256×64 gives 9 levels, 256 down to 1. A request of 0, or of more than that, gets the full
  // chain.
  UINT maxLevels = 1;
  for (UINT s = std::max(w, h); s > 1; s /= 2) maxLevels++;
  if (levels == 0 || levels > maxLevels) levels = maxLevels;
  // Auto-mipmapped textures ignore the count asked for: render targets get one level, all others
  // the full chain.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) levels = (usage & D3DUSAGE_RENDERTARGET) ? 1 : maxLevels;
  // Only allocation failure is caught. It becomes E_OUTOFMEMORY with the out pointer still null.
  try {
    *pp = new Texture(this, w, h, levels, usage, fmt, pool, KeepsCpuCopy(usage, pool), cleared, level0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT DeviceBase::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                      IDirect3DCubeTexture9** pp, HANDLE*) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo& fi = Format(fmt);
  // Cube textures take only colour formats, and a render-target cube must be in the default pool.
  if (edge == 0 || edge > 16384 || !fi.color || fi.bytes == 0) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  UINT maxLevels = 1;
  for (UINT s = edge; s > 1; s /= 2) maxLevels++;
  if (levels == 0 || levels > maxLevels) levels = maxLevels;
  try {
    *pp = new CubeTexture(this, edge, levels, usage, fmt, pool, KeepsCpuCopy(usage, pool));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT DeviceBase::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** pp, HANDLE*) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Buffer lengths run from 1 byte to 1 GiB. A dynamic buffer may not be in the managed pool.
  if (length == 0 || length > (1u << 30)) return D3DERR_INVALIDCALL;
  if (pool == D3DPOOL_MANAGED && (usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  try {
    auto* b = new VertexBuffer(this, length, usage, D3DFMT_VERTEXDATA, fvf, pool, D3DRTYPE_VERTEXBUFFER);
    b->glKind = ResourceBase::GLBuffer;
    *pp = b;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT DeviceBase::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** pp, HANDLE*) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Index buffers take only 16- or 32-bit indices.
  if (length == 0 || length > (1u << 30) || (fmt != D3DFMT_INDEX16 && fmt != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  if (pool == D3DPOOL_MANAGED && (usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  try {
    auto* b = new IndexBuffer(this, length, usage, fmt, 0, pool, D3DRTYPE_INDEXBUFFER);
    b->glKind = ResourceBase::GLBuffer;
    *pp = b;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// Render targets always go in the default pool, whatever else is asked. A lockable one keeps a
// zero-filled CPU copy only when KeepsCpuCopy allows one for a system-memory render target. The
// quality argument is ignored.
HRESULT DeviceBase::CreateRenderTarget(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL lockable,
                                       IDirect3DSurface9** pp, HANDLE*) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo& fi = Format(fmt);
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || !fi.color || fi.bytes == 0) return D3DERR_INVALIDCALL;
  *pp = new Surface(this, Surface::RenderTarget, w, h, fmt, D3DPOOL_DEFAULT, ms,
                    lockable && KeepsCpuCopy(D3DUSAGE_RENDERTARGET, D3DPOOL_SYSTEMMEM));
  return D3D_OK;
}

HRESULT DeviceBase::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms, DWORD, BOOL,
                                              IDirect3DSurface9** pp, HANDLE*) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Needs a format with depth bits. Depth-stencil surfaces never keep a CPU copy, and the discard
  // flag is ignored.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || Format(fmt).depth == 0) return D3DERR_INVALIDCALL;
  *pp = new Surface(this, Surface::DepthStencil, w, h, fmt, D3DPOOL_DEFAULT, ms, false);
  return D3D_OK;
}

HRESULT DeviceBase::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT fmt, D3DPOOL pool, IDirect3DSurface9** pp,
                                                HANDLE*) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  const FormatInfo& fi = Format(fmt);
  // Offscreen plain surfaces always keep a zero-filled CPU copy and may not be managed.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 || !fi.color || fi.bytes == 0 || pool == D3DPOOL_MANAGED)
    return D3DERR_INVALIDCALL;
  try {
    *pp = new Surface(this, Surface::Offscreen, w, h, fmt, pool, D3DMULTISAMPLE_NONE, true);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// Copies a rectangle row by row between the CPU copies of two surfaces of the same format; both
// must have one. Example: source rect 8,8 to 24,16 placed at 0,4 copies 8 rows of 16 pixels into
// destination rows 4 to 11. For a level surface, both the surface and its texture are marked
// dirty.
HRESULT DeviceBase::UpdateSurface(IDirect3DSurface9* srcI, const RECT* srcRect, IDirect3DSurface9* dstI,
                                  const POINT* dstPoint) {
  auto* src = dynamic_cast<Surface*>(srcI);
  auto* dst = dynamic_cast<Surface*>(dstI);
  if (!src || !dst || src->format() != dst->format()) return D3DERR_INVALIDCALL;
  SubResource* s = src->cpu();
  SubResource* d = dst->cpu();
  if (!s || !d) return D3DERR_INVALIDCALL;
  RECT r = srcRect ? *srcRect : RECT{0, 0, LONG(s->width), LONG(s->height)};
  POINT p = dstPoint ? *dstPoint : POINT{0, 0};
  if (r.left < 0 || r.top < 0 || r.right > LONG(s->width) || r.bottom > LONG(s->height) || r.left >= r.right ||
      r.top >= r.bottom || p.x < 0 || p.y < 0 || p.x + (r.right - r.left) > LONG(d->width) ||
      p.y + (r.bottom - r.top) > LONG(d->height))
    return D3DERR_INVALIDCALL;
  const UINT bpp = Format(src->format()).bytes;
  for (LONG y = r.top; y < r.bottom; y++)
    std::memcpy(d->bytes.data() + size_t(p.y + y - r.top) * d->pitch + size_t(p.x) * bpp,
                s->bytes.data() + size_t(y) * s->pitch + size_t(r.left) * bpp, size_t(r.right - r.left) * bpp);
  if (dst->owner()) dst->owner()->gpuDirty = true;
  dst->gpuDirty = true;
  return D3D_OK;
}

HRESULT DeviceBase::UpdateTexture(IDirect3DBaseTexture9* srcI, IDirect3DBaseTexture9* dstI) {
  TexStorage* src = StorageOf(srcI);
  TexStorage* dst = StorageOf(dstI);
  // Both textures must have the same type and format and keep CPU copies.
  if (!src || !dst || src->type != dst->type || src->format != dst->format || !src->hasCpuCopy() ||
      !dst->hasCpuCopy())
    return D3DERR_INVALIDCALL;
  // The source's top level may be larger: levels are matched by size.
  UINT skip = 0;
  while (skip < src->levels && src->sub(0, skip).width > dst->width) skip++;
  // Every face is copied level by level, and a level is copied only when its byte size matches.
  // Example: a 256-wide source and a 64-wide destination give skip = 2, so destination level 0
  // takes source level 2, and so on until either chain ends.
  for (UINT f = 0; f < dst->faces; f++)
    for (UINT l = 0; l < dst->levels && l + skip < src->levels; l++) {
      SubResource& d = dst->sub(f, l);
      const SubResource& s = src->sub(f, l + skip);
      if (s.bytes.size() == d.bytes.size()) d.bytes = s.bytes;
    }
  dst->gpuDirty = true;
  return D3D_OK;
}

// ---------------------------------------------------------------- targets
HRESULT DeviceBase::SetRenderTarget(DWORD index, IDirect3DSurface9* surfI) {
  // Only slot 0 holds a target, and slots 1 to 3 accept only null. The surface must have
  // RENDERTARGET usage, which rules out depth-stencil and offscreen surfaces. The new reference is
  // taken before the old one is dropped, so setting the current target again does not free it.
  if (index >= 4) return D3DERR_INVALIDCALL;
  if (index > 0) return surfI ? D3DERR_INVALIDCALL : D3D_OK;   // one simultaneous target
  auto* surf = dynamic_cast<Surface*>(surfI);
  if (!surf) return D3DERR_INVALIDCALL;
  D3DSURFACE_DESC d;
  surf->GetDesc(&d);
  if (!(d.Usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  BeforeStateChange();
  surf->AddRef();
  if (renderTarget_) renderTarget_->Release();
  renderTarget_ = surf;
  // As Direct3D does: the viewport and scissor cover the new target.
  st_.s.viewport = D3DVIEWPORT9{0, 0, d.Width, d.Height, 0.0f, 1.0f};
  st_.s.scissor = RECT{0, 0, LONG(d.Width), LONG(d.Height)};
  OnTargetsChanged();
  Changed(DirtyTarget | DirtyViewport | DirtyScissor);
  return D3D_OK;
}
HRESULT DeviceBase::GetRenderTarget(DWORD index, IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (index >= 4) return D3DERR_INVALIDCALL;
  // A missing target answers D3DERR_NOTFOUND, as does any slot above 0.
  if (index > 0 || !renderTarget_) return D3DERR_NOTFOUND;
  renderTarget_->AddRef();
  *pp = renderTarget_;
  return D3D_OK;
}
// Null unbinds the depth target; any other surface must have depth bits. Setting the surface
// already bound does nothing and sets no dirty flag.
HRESULT DeviceBase::SetDepthStencilSurface(IDirect3DSurface9* surfI) {
  auto* surf = surfI ? dynamic_cast<Surface*>(surfI) : nullptr;
  if (surfI && !surf) return D3DERR_INVALIDCALL;
  if (surf && Format(surf->format()).depth == 0) return D3DERR_INVALIDCALL;
  if (surf == depthStencil_) return D3D_OK;
  BeforeStateChange();
  if (surf) surf->AddRef();
  if (depthStencil_) depthStencil_->Release();
  depthStencil_ = surf;
  OnTargetsChanged();
  Changed(DirtyTarget);
  return D3D_OK;
}
HRESULT DeviceBase::GetDepthStencilSurface(IDirect3DSurface9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = depthStencil_;
  if (!depthStencil_) return D3DERR_NOTFOUND;
  depthStencil_->AddRef();
  return D3D_OK;
}

// BeginScene and EndScene only track one flag, so nesting or an unmatched end fails.
HRESULT DeviceBase::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}
HRESULT DeviceBase::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// ---------------------------------------------------------------- state setters
static D3DMATRIX* TransformSlot(D3D9State& s, D3DTRANSFORMSTATETYPE t) {
  // Maps a transform type to its matrix: view, projection, texture 0 to 7, and world 0 to 3 at 256
  // to 259. Every other value gives null. TransformMask must map the same values to the matching
  // state-block flags.
  const uint32_t v = uint32_t(t);
  if (v == D3DTS_VIEW) return &s.view;
  if (v == D3DTS_PROJECTION) return &s.projection;
  if (v >= D3DTS_TEXTURE0 && v <= D3DTS_TEXTURE7) return &s.textureTransform[v - D3DTS_TEXTURE0];
  if (v >= 256 && v < 260) return &s.world[v - 256];
  return nullptr;
}
static bool* TransformMask(StateMask& m, D3DTRANSFORMSTATETYPE t) {
  const uint32_t v = uint32_t(t);
  if (v == D3DTS_VIEW) return &m.view;
  if (v == D3DTS_PROJECTION) return &m.projection;
  if (v >= D3DTS_TEXTURE0 && v <= D3DTS_TEXTURE7) return &m.texTransform[v - D3DTS_TEXTURE0];
  if (v >= 256 && v < 260) return &m.world[v - 256];
  return nullptr;
}

HRESULT DeviceBase::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  // Types from 24 to 255, and from 260 up, return success without being stored or recorded.
  if (uint32_t(state) >= 260 || (uint32_t(state) > 23 && uint32_t(state) < 256)) return D3D_OK;   // not kept
  if (recording_) {
    *TransformSlot(recording_->values.s, state) = *m;
    *TransformMask(recording_->mask, state) = true;
    return D3D_OK;
  }
  D3DMATRIX* slot = TransformSlot(st_.s, state);
  if (!slot) return D3DERR_INVALIDCALL;
  // Setting a matrix bit-identical to the current one sets no dirty flag.
  if (std::memcmp(slot, m, sizeof(D3DMATRIX)) == 0) return D3D_OK;
  BeforeStateChange();
  *slot = *m;
  Changed(DirtyTransform);
  return D3D_OK;
}
// A type with no matrix slot reads back as identity rather than failing.
HRESULT DeviceBase::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  D3DMATRIX* slot = TransformSlot(st_.s, state);
  if (!slot) {
    Identity(*m);
    return D3D_OK;
  }
  *m = *slot;
  return D3D_OK;
}
// The new matrix is current × m, so m is applied after the current transform under Direct3D's
// row-vector convention. The result goes through SetTransform, so its change check and dirty flag
// apply.
HRESULT DeviceBase::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  if (!m) return D3DERR_INVALIDCALL;
  D3DMATRIX cur;
  GetTransform(state, &cur);
  D3DMATRIX r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      r.m[i][j] = cur.m[i][0] * m->m[0][j] + cur.m[i][1] * m->m[1][j] + cur.m[i][2] * m->m[2][j] + cur.m[i][3] * m->m[3][j];
  return SetTransform(state, &r);
}

// While a block is recording, the viewport is only stored. Otherwise it must be non-empty and lie
// inside the current target. Example: on an 800×600 target, X = 100 with Width = 700 passes and
// Width = 701 fails.
HRESULT DeviceBase::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->values.s.viewport = *vp;
    recording_->mask.viewport = true;
    return D3D_OK;
  }
  if (renderTarget_) {
    if (vp->Width == 0 || vp->Height == 0 || vp->X + vp->Width > renderTarget_->width() ||
        vp->Y + vp->Height > renderTarget_->height())
      return D3DERR_INVALIDCALL;
  }
  if (std::memcmp(&st_.s.viewport, vp, sizeof *vp) == 0) return D3D_OK;
  BeforeStateChange();
  st_.s.viewport = *vp;
  Changed(DirtyViewport);
  return D3D_OK;
}
HRESULT DeviceBase::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = st_.s.viewport;
  return D3D_OK;
}
HRESULT DeviceBase::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->values.s.material = *m;
    recording_->mask.material = true;
    return D3D_OK;
  }
  if (std::memcmp(&st_.s.material, m, sizeof *m) == 0) return D3D_OK;
  BeforeStateChange();
  st_.s.material = *m;
  Changed(DirtyMaterial);
  return D3D_OK;
}
HRESULT DeviceBase::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = st_.s.material;
  return D3D_OK;
}

// Used for an index that is enabled before any light is set: a white directional light pointing
// along +z.
static D3DLIGHT9 DefaultLight() {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
  l.Direction = D3DVECTOR{0, 0, 1};
  return l;
}

HRESULT DeviceBase::SetLight(DWORD index, const D3DLIGHT9* l) {
  // Only point, spot and directional light types are accepted.
  if (!l || l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  if (recording_) {
    auto& slot = recording_->lights[index];
    // The recorded slot copies the device's current enable flag, unless LightEnable was already
    // recorded for this index, so an earlier recorded enable is not overwritten.
    if (!recording_->mask.lightEnable.count(index)) slot.enabled = st_.lights.count(index) && st_.lights[index].enabled;
    slot.light = *l;
    recording_->mask.lightSet.insert(index);
    return D3D_OK;
  }
  // A light identical to the one stored is skipped without a dirty flag.
  auto it = st_.lights.find(index);
  if (it != st_.lights.end() && std::memcmp(&it->second.light, l, sizeof *l) == 0) return D3D_OK;
  BeforeStateChange();
  st_.lights[index].light = *l;
  Changed(DirtyLights);
  return D3D_OK;
}
HRESULT DeviceBase::GetLight(DWORD index, D3DLIGHT9* l) {
  if (!l) return D3DERR_INVALIDCALL;
  auto it = st_.lights.find(index);
  if (it == st_.lights.end()) return D3DERR_INVALIDCALL;
  *l = it->second.light;
  return D3D_OK;
}
// Enabling an index that was never set creates it with DefaultLight. While recording, a new slot
// takes the device's current light, or the default, so the enable has a light to apply with.
HRESULT DeviceBase::LightEnable(DWORD index, BOOL enable) {
  if (recording_) {
    auto it = recording_->lights.find(index);
    if (it == recording_->lights.end()) {
      auto& slot = recording_->lights[index];
      auto cur = st_.lights.find(index);
      slot.light = cur != st_.lights.end() ? cur->second.light : DefaultLight();
      it = recording_->lights.find(index);
    }
    it->second.enabled = enable != 0;
    recording_->mask.lightEnable.insert(index);
    return D3D_OK;
  }
  auto it = st_.lights.find(index);
  if (it == st_.lights.end()) {
    BeforeStateChange();
    LightSlot slot;
    slot.light = DefaultLight();
    slot.enabled = enable != 0;
    st_.lights[index] = slot;
    Changed(DirtyLights);
    return D3D_OK;
  }
  if (it->second.enabled == (enable != 0)) return D3D_OK;
  BeforeStateChange();
  it->second.enabled = enable != 0;
  Changed(DirtyLights);
  return D3D_OK;
}
HRESULT DeviceBase::GetLightEnable(DWORD index, BOOL* enable) {
  if (!enable) return D3DERR_INVALIDCALL;
  auto it = st_.lights.find(index);
  if (it == st_.lights.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? 128 : 0;   // Direct3D answers a non-zero value, not TRUE
  return D3D_OK;
}
HRESULT DeviceBase::SetClipPlane(DWORD index, const float* p) {
  if (!p || index >= 6) return D3DERR_INVALIDCALL;
  if (recording_) {
    // A plane is four floats, 16 bytes, and there are six planes.
    std::memcpy(recording_->values.s.clipPlane[index], p, 16);
    recording_->mask.clipPlane[index] = true;
    return D3D_OK;
  }
  if (std::memcmp(st_.s.clipPlane[index], p, 16) == 0) return D3D_OK;
  BeforeStateChange();
  std::memcpy(st_.s.clipPlane[index], p, 16);
  Changed(DirtyClip);
  return D3D_OK;
}
HRESULT DeviceBase::GetClipPlane(DWORD index, float* p) {
  if (!p || index >= 6) return D3DERR_INVALIDCALL;
  std::memcpy(p, st_.s.clipPlane[index], 16);
  return D3D_OK;
}

HRESULT DeviceBase::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (uint32_t(state) >= D3D9_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->values.s.renderState[state] = value;
    recording_->mask.renderState[state] = true;
    return D3D_OK;
  }
  if (st_.s.renderState[state] == value) return D3D_OK;
  BeforeStateChange();
  st_.s.renderState[state] = value;
  // Changing D3DRS_CLIPPLANEENABLE also sets DirtyClip, because that state selects which clip
  // planes are active.
  Changed(DirtyRender | (state == D3DRS_CLIPPLANEENABLE ? DirtyClip : 0u));
  return D3D_OK;
}
HRESULT DeviceBase::GetRenderState(D3DRENDERSTATETYPE state, DWORD* v) {
  if (!v || uint32_t(state) >= D3D9_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
  *v = st_.s.renderState[state];
  return D3D_OK;
}

// Cannot be called while recording. The new block captures the device's current values for its
// mask at once, and an unknown type releases the block and fails.
HRESULT DeviceBase::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  if (recording_) return D3DERR_INVALIDCALL;
  auto* sb = new StateBlock(this);
  switch (type) {
    case D3DSBT_ALL: sb->mask.SetAll(); break;
    case D3DSBT_PIXELSTATE: sb->mask.SetPixel(); break;
    case D3DSBT_VERTEXSTATE: sb->mask.SetVertex(); break;
    default: sb->Release(); return D3DERR_INVALIDCALL;
  }
  sb->Capture();
  *pp = sb;
  return D3D_OK;
}
HRESULT DeviceBase::BeginStateBlock() {
  if (recording_) return D3DERR_INVALIDCALL;
  // Until EndStateBlock, the setters write into this block's values and mask and leave the device
  // state as it was.
  recording_ = new StateBlock(this);
  return D3D_OK;
}
// The caller takes over the reference the recording held.
HRESULT DeviceBase::EndStateBlock(IDirect3DStateBlock9** pp) {
  if (!pp || !recording_) return D3DERR_INVALIDCALL;
  *pp = recording_;
  recording_ = nullptr;
  return D3D_OK;
}

static bool ValidStage(DWORD stage) { return stage < D3D9_MAX_SAMPLERS; }

HRESULT DeviceBase::GetTexture(DWORD stage, IDirect3DBaseTexture9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = nullptr;
  // Stages 256 to 260, the displacement-map and vertex-texture samplers, are accepted and always
  // read back as no texture.
  if (!ValidStage(stage)) return stage >= 256 && stage <= 260 ? D3D_OK : D3DERR_INVALIDCALL;
  *pp = st_.s.texture[stage];
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT DeviceBase::SetTexture(DWORD stage, IDirect3DBaseTexture9* tex) {
  if (!ValidStage(stage)) return stage >= 256 && stage <= 260 ? D3D_OK : D3DERR_INVALIDCALL;
  // The texture already bound: it was checked (and adopted) when it was set,
  // so a sprite loop that sets the same one per quad pays nothing more.
  if (!recording_ && st_.s.texture[stage] == tex) return D3D_OK;
  TexStorage* storage = StorageOf(tex);
  if (tex && !storage) return D3DERR_INVALIDCALL;
  // A managed texture that outlived its device (the device was re-created
  // under the game) joins this one instead of keeping names of a dead context.
  if (storage && !storage->device() && storage->hasCpuCopy() && storage->pool() != D3DPOOL_DEFAULT)
    storage->Adopt(this);
  // While recording, the block holds its own reference to the texture until the block is released
  // or the slot is set again.
  if (recording_) {
    if (tex) tex->AddRef();
    if (recording_->values.s.texture[stage]) recording_->values.s.texture[stage]->Release();
    recording_->values.s.texture[stage] = tex;
    recording_->mask.texture[stage] = true;
    return D3D_OK;
  }
  BeforeStateChange();
  // The new reference is taken before the old one is dropped, so rebinding the only holder of a
  // texture does not free it.
  if (tex) tex->AddRef();
  if (st_.s.texture[stage]) st_.s.texture[stage]->Release();
  st_.s.texture[stage] = tex;
  Changed(DirtyTexture);
  return D3D_OK;
}
HRESULT DeviceBase::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* v) {
  if (!v || stage >= D3D9_MAX_STAGES || uint32_t(type) >= D3D9_TSS_COUNT) return D3DERR_INVALIDCALL;
  *v = st_.s.textureStageState[stage][type];
  return D3D_OK;
}
HRESULT DeviceBase::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD v) {
  if (stage >= D3D9_MAX_STAGES || uint32_t(type) >= D3D9_TSS_COUNT) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->values.s.textureStageState[stage][type] = v;
    recording_->mask.tss[stage][type] = true;
    return D3D_OK;
  }
  if (st_.s.textureStageState[stage][type] == v) return D3D_OK;
  BeforeStateChange();
  st_.s.textureStageState[stage][type] = v;
  Changed(DirtyTss);
  return D3D_OK;
}
HRESULT DeviceBase::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* v) {
  if (!v || sampler >= D3D9_MAX_SAMPLERS || uint32_t(type) >= D3D9_SAMP_COUNT) return D3DERR_INVALIDCALL;
  *v = st_.s.samplerState[sampler][type];
  return D3D_OK;
}
HRESULT DeviceBase::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD v) {
  // Sampler states for 256 to 260 are accepted and not stored.
  if (sampler >= D3D9_MAX_SAMPLERS) return sampler >= 256 && sampler <= 260 ? D3D_OK : D3DERR_INVALIDCALL;
  if (uint32_t(type) >= D3D9_SAMP_COUNT) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->values.s.samplerState[sampler][type] = v;
    recording_->mask.samp[sampler][type] = true;
    return D3D_OK;
  }
  if (st_.s.samplerState[sampler][type] == v) return D3D_OK;
  BeforeStateChange();
  st_.s.samplerState[sampler][type] = v;
  Changed(DirtySampler);
  return D3D_OK;
}
// Always reports one pass.
HRESULT DeviceBase::ValidateDevice(DWORD* passes) {
  if (passes) *passes = 1;
  return D3D_OK;
}
HRESULT DeviceBase::SetScissorRect(const RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  if (recording_) {
    recording_->values.s.scissor = *r;
    recording_->mask.scissor = true;
    return D3D_OK;
  }
  if (std::memcmp(&st_.s.scissor, r, sizeof *r) == 0) return D3D_OK;
  BeforeStateChange();
  st_.s.scissor = *r;
  Changed(DirtyScissor);
  return D3D_OK;
}
HRESULT DeviceBase::GetScissorRect(RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  *r = st_.s.scissor;
  return D3D_OK;
}
// These two values are only stored; no dirty flag is set and no state block records them.
HRESULT DeviceBase::SetSoftwareVertexProcessing(BOOL sw) {
  st_.s.softwareVertexProcessing = sw;
  return D3D_OK;
}
HRESULT DeviceBase::SetNPatchMode(float n) {
  st_.s.nPatchMode = n;
  return D3D_OK;
}

// Copies elements until the D3DDECL_END entry (stream 0xFF) or MAXD3DDECLLENGTH entries. The end
// entry is not stored; GetDeclaration adds it back.
HRESULT DeviceBase::CreateVertexDeclaration(const D3DVERTEXELEMENT9* e, IDirect3DVertexDeclaration9** pp) {
  if (!e || !pp) return D3DERR_INVALIDCALL;
  std::vector<D3DVERTEXELEMENT9> v;
  for (int i = 0; i < MAXD3DDECLLENGTH && e[i].Stream != 0xFF; i++) v.push_back(e[i]);
  *pp = new VertexDeclaration(this, std::move(v));
  return D3D_OK;
}
HRESULT DeviceBase::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  if (decl && !dynamic_cast<VertexDeclaration*>(decl)) return D3DERR_INVALIDCALL;
  if (recording_) {
    if (decl) decl->AddRef();
    if (recording_->values.s.declaration) recording_->values.s.declaration->Release();
    recording_->values.s.declaration = decl;
    recording_->mask.decl = true;
    return D3D_OK;
  }
  if (st_.s.declaration == decl) return D3D_OK;
  BeforeStateChange();
  if (decl) decl->AddRef();
  if (st_.s.declaration) st_.s.declaration->Release();
  st_.s.declaration = decl;
  // Binding a declaration clears the FVF to 0, which GetFVF then reports.
  if (decl) st_.s.fvf = 0;
  Changed(DirtyLayout);
  return D3D_OK;
}
HRESULT DeviceBase::GetVertexDeclaration(IDirect3DVertexDeclaration9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = st_.s.declaration;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT DeviceBase::SetFVF(DWORD fvf) {
  if (recording_) {
    recording_->values.s.fvf = fvf;
    recording_->mask.fvf = true;
    return D3D_OK;
  }
  // An equal FVF is skipped only when no declaration is bound; otherwise setting it releases the
  // declaration so the FVF takes effect.
  if (st_.s.fvf == fvf && !st_.s.declaration) return D3D_OK;
  BeforeStateChange();
  if (st_.s.declaration) {
    st_.s.declaration->Release();
    st_.s.declaration = nullptr;
  }
  st_.s.fvf = fvf;
  Changed(DirtyLayout);
  return D3D_OK;
}
HRESULT DeviceBase::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = st_.s.fvf;
  return D3D_OK;
}
HRESULT DeviceBase::CreateVertexShader(const DWORD* fn, IDirect3DVertexShader9** pp) {
  if (!fn || !pp) return D3DERR_INVALIDCALL;
  // Copies tokens up to and including the token 0x0000FFFF, or at most 65536 DWORDs.
  std::vector<DWORD> code;
  for (int i = 0; i < 65536; i++) {
    code.push_back(fn[i]);
    if (fn[i] == 0x0000FFFFu) break;
  }
  *pp = new Shader<IDirect3DVertexShader9>(this, std::move(code));
  return D3D_OK;
}
HRESULT DeviceBase::SetVertexShader(IDirect3DVertexShader9* sh) {
  if (recording_) {
    if (sh) sh->AddRef();
    if (recording_->values.s.vertexShader) recording_->values.s.vertexShader->Release();
    recording_->values.s.vertexShader = sh;
    recording_->mask.vs = true;
    return D3D_OK;
  }
  if (st_.s.vertexShader == sh) return D3D_OK;
  BeforeStateChange();
  if (sh) sh->AddRef();
  if (st_.s.vertexShader) st_.s.vertexShader->Release();
  st_.s.vertexShader = sh;
  Changed(DirtyShader);
  return D3D_OK;
}
HRESULT DeviceBase::GetVertexShader(IDirect3DVertexShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = st_.s.vertexShader;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT DeviceBase::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  // 256 float4 registers of 16 bytes each. Example: start 250 with count 6 fits and count 7 fails.
  // These writes set no dirty flag and are not recorded.
  if (!data || start + count > 256) return D3DERR_INVALIDCALL;
  std::memcpy(st_.vsConst[start], data, count * 16);
  return D3D_OK;
}
HRESULT DeviceBase::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  if (!data || start + count > 256) return D3DERR_INVALIDCALL;
  std::memcpy(data, st_.vsConst[start], count * 16);
  return D3D_OK;
}
HRESULT DeviceBase::SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride) {
  if (n >= 4 || (vb && !dynamic_cast<VertexBuffer*>(vb))) return D3DERR_INVALIDCALL;
  // While recording, the block's stream slot changes and the device's stays as it was. Otherwise
  // an unchanged buffer, offset and stride is skipped.
  StreamSource& s = recording_ ? recording_->values.streams[n] : st_.streams[n];
  if (recording_) recording_->mask.stream[n] = true;
  if (!recording_ && s.buffer == vb && s.offset == offset && s.stride == stride) return D3D_OK;
  if (!recording_) BeforeStateChange();
  if (vb) vb->AddRef();
  if (s.buffer) s.buffer->Release();
  s.buffer = vb;
  s.offset = offset;
  s.stride = stride;
  if (!recording_) Changed(DirtyStreams);
  return D3D_OK;
}
HRESULT DeviceBase::GetStreamSource(UINT n, IDirect3DVertexBuffer9** pp, UINT* offset, UINT* stride) {
  if (n >= 4 || !pp) return D3DERR_INVALIDCALL;
  *pp = st_.streams[n].buffer;
  if (*pp) (*pp)->AddRef();
  if (offset) *offset = st_.streams[n].offset;
  if (stride) *stride = st_.streams[n].stride;
  return D3D_OK;
}
HRESULT DeviceBase::SetStreamSourceFreq(UINT n, UINT setting) {
  if (n >= 4) return D3DERR_INVALIDCALL;
  // The frequency setting is only stored, for GetStreamSourceFreq to read back.
  st_.streams[n].freq = setting;
  return D3D_OK;
}
HRESULT DeviceBase::GetStreamSourceFreq(UINT n, UINT* setting) {
  if (n >= 4 || !setting) return D3DERR_INVALIDCALL;
  *setting = st_.streams[n].freq;
  return D3D_OK;
}
HRESULT DeviceBase::SetIndices(IDirect3DIndexBuffer9* ib) {
  if (ib && !dynamic_cast<IndexBuffer*>(ib)) return D3DERR_INVALIDCALL;
  // Points at the block's slot while recording, else at the device's slot, so the reference
  // handling below serves both.
  IDirect3DIndexBuffer9*& slot = recording_ ? recording_->values.indices : st_.indices;
  if (recording_) recording_->mask.indices = true;
  if (!recording_ && slot == ib) return D3D_OK;
  if (!recording_) BeforeStateChange();
  if (ib) ib->AddRef();
  if (slot) slot->Release();
  slot = ib;
  if (!recording_) Changed(DirtyStreams);
  return D3D_OK;
}
HRESULT DeviceBase::GetIndices(IDirect3DIndexBuffer9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = st_.indices;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT DeviceBase::CreatePixelShader(const DWORD* fn, IDirect3DPixelShader9** pp) {
  if (!fn || !pp) return D3DERR_INVALIDCALL;
  std::vector<DWORD> code;
  for (int i = 0; i < 65536; i++) {
    code.push_back(fn[i]);
    if (fn[i] == 0x0000FFFFu) break;
  }
  *pp = new Shader<IDirect3DPixelShader9>(this, std::move(code));
  return D3D_OK;
}
HRESULT DeviceBase::SetPixelShader(IDirect3DPixelShader9* sh) {
  if (recording_) {
    if (sh) sh->AddRef();
    if (recording_->values.s.pixelShader) recording_->values.s.pixelShader->Release();
    recording_->values.s.pixelShader = sh;
    recording_->mask.ps = true;
    return D3D_OK;
  }
  if (st_.s.pixelShader == sh) return D3D_OK;
  BeforeStateChange();
  if (sh) sh->AddRef();
  if (st_.s.pixelShader) st_.s.pixelShader->Release();
  st_.s.pixelShader = sh;
  Changed(DirtyShader);
  return D3D_OK;
}
HRESULT DeviceBase::GetPixelShader(IDirect3DPixelShader9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = st_.s.pixelShader;
  if (*pp) (*pp)->AddRef();
  return D3D_OK;
}
HRESULT DeviceBase::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  // The pixel bank has 224 float4 registers, checked the same way as the vertex bank.
  if (!data || start + count > 224) return D3DERR_INVALIDCALL;
  std::memcpy(st_.psConst[start], data, count * 16);
  return D3D_OK;
}
HRESULT DeviceBase::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  if (!data || start + count > 224) return D3DERR_INVALIDCALL;
  std::memcpy(data, st_.psConst[start], count * 16);
  return D3D_OK;
}

// ================================================================ state blocks
StateBlock::~StateBlock() { ReleaseStateRefs(values); }

HRESULT StateBlock::GetDevice(IDirect3DDevice9** pp) {
  if (!pp) return D3DERR_INVALIDCALL;
  *pp = dev_;
  dev_->AddRef();
  return D3D_OK;
}

// Copies the device's current values into the block for each masked entry. For referenced objects
// it adds the new reference before releasing the old, so capturing the same object again keeps it
// alive. With allLights the whole light table is copied; otherwise only indices recorded by
// SetLight or LightEnable that the device has.
HRESULT StateBlock::Capture() {
  if (dev_->recording_) return D3DERR_INVALIDCALL;
  const FullState& cur = dev_->st_;
  FullState& v = values;
  for (UINT i = 0; i < D3D9_RENDERSTATE_COUNT; i++)
    if (mask.renderState[i]) v.s.renderState[i] = cur.s.renderState[i];
  for (UINT s = 0; s < D3D9_MAX_STAGES; s++)
    for (UINT t = 0; t < D3D9_TSS_COUNT; t++)
      if (mask.tss[s][t]) v.s.textureStageState[s][t] = cur.s.textureStageState[s][t];
  for (UINT s = 0; s < D3D9_MAX_SAMPLERS; s++)
    for (UINT t = 0; t < D3D9_SAMP_COUNT; t++)
      if (mask.samp[s][t]) v.s.samplerState[s][t] = cur.s.samplerState[s][t];
  for (UINT s = 0; s < D3D9_MAX_SAMPLERS; s++)
    if (mask.texture[s]) {
      if (cur.s.texture[s]) cur.s.texture[s]->AddRef();
      if (v.s.texture[s]) v.s.texture[s]->Release();
      v.s.texture[s] = cur.s.texture[s];
    }
  for (int i = 0; i < 4; i++)
    if (mask.world[i]) v.s.world[i] = cur.s.world[i];
  if (mask.view) v.s.view = cur.s.view;
  if (mask.projection) v.s.projection = cur.s.projection;
  for (UINT i = 0; i < D3D9_MAX_STAGES; i++)
    if (mask.texTransform[i]) v.s.textureTransform[i] = cur.s.textureTransform[i];
  if (mask.viewport) v.s.viewport = cur.s.viewport;
  if (mask.material) v.s.material = cur.s.material;
  if (mask.scissor) v.s.scissor = cur.s.scissor;
  for (int i = 0; i < 6; i++)
    if (mask.clipPlane[i]) std::memcpy(v.s.clipPlane[i], cur.s.clipPlane[i], 16);
  if (mask.fvf) v.s.fvf = cur.s.fvf;
  if (mask.decl) {
    if (cur.s.declaration) cur.s.declaration->AddRef();
    if (v.s.declaration) v.s.declaration->Release();
    v.s.declaration = cur.s.declaration;
  }
  if (mask.vs) {
    if (cur.s.vertexShader) cur.s.vertexShader->AddRef();
    if (v.s.vertexShader) v.s.vertexShader->Release();
    v.s.vertexShader = cur.s.vertexShader;
  }
  if (mask.ps) {
    if (cur.s.pixelShader) cur.s.pixelShader->AddRef();
    if (v.s.pixelShader) v.s.pixelShader->Release();
    v.s.pixelShader = cur.s.pixelShader;
  }
  if (mask.indices) {
    if (cur.indices) cur.indices->AddRef();
    if (v.indices) v.indices->Release();
    v.indices = cur.indices;
  }
  for (int i = 0; i < 4; i++)
    if (mask.stream[i]) {
      if (cur.streams[i].buffer) cur.streams[i].buffer->AddRef();
      if (v.streams[i].buffer) v.streams[i].buffer->Release();
      v.streams[i] = cur.streams[i];
    }
  if (mask.vsConst) std::memcpy(v.vsConst, cur.vsConst, sizeof v.vsConst);
  if (mask.psConst) std::memcpy(v.psConst, cur.psConst, sizeof v.psConst);
  if (mask.allLights) {
    lights = cur.lights;
  } else {
    for (DWORD i : mask.lightSet) {
      auto it = cur.lights.find(i);
      if (it != cur.lights.end()) lights[i].light = it->second.light;
    }
    for (DWORD i : mask.lightEnable) {
      auto it = cur.lights.find(i);
      if (it != cur.lights.end()) lights[i].enabled = it->second.enabled;
    }
  }
  return D3D_OK;
}

// Replays the block through the public setters, so their checks, change tests and dirty flags
// apply as for the game's own calls. It is refused while a block is recording, because the setters
// would record instead.
HRESULT StateBlock::Apply() {
  DeviceBase* d = dev_;
  if (d->recording_) return D3DERR_INVALIDCALL;
  const FullState& v = values;
  for (UINT i = 0; i < D3D9_RENDERSTATE_COUNT; i++)
    if (mask.renderState[i]) d->SetRenderState(D3DRENDERSTATETYPE(i), v.s.renderState[i]);
  for (UINT s = 0; s < D3D9_MAX_STAGES; s++)
    for (UINT t = 0; t < D3D9_TSS_COUNT; t++)
      if (mask.tss[s][t]) d->SetTextureStageState(s, D3DTEXTURESTAGESTATETYPE(t), v.s.textureStageState[s][t]);
  for (UINT s = 0; s < D3D9_MAX_SAMPLERS; s++)
    for (UINT t = 0; t < D3D9_SAMP_COUNT; t++)
      if (mask.samp[s][t]) d->SetSamplerState(s, D3DSAMPLERSTATETYPE(t), v.s.samplerState[s][t]);
  for (UINT s = 0; s < D3D9_MAX_SAMPLERS; s++)
    if (mask.texture[s]) d->SetTexture(s, v.s.texture[s]);
  for (UINT i = 0; i < 4; i++)
    if (mask.world[i]) d->SetTransform(D3DTS_WORLDMATRIX(i), &v.s.world[i]);
  if (mask.view) d->SetTransform(D3DTS_VIEW, &v.s.view);
  if (mask.projection) d->SetTransform(D3DTS_PROJECTION, &v.s.projection);
  for (UINT i = 0; i < D3D9_MAX_STAGES; i++)
    if (mask.texTransform[i]) d->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i), &v.s.textureTransform[i]);
  if (mask.viewport) d->SetViewport(&v.s.viewport);
  if (mask.material) d->SetMaterial(&v.s.material);
  if (mask.scissor) d->SetScissorRect(&v.s.scissor);
  for (UINT i = 0; i < 6; i++)
    if (mask.clipPlane[i]) d->SetClipPlane(i, v.s.clipPlane[i]);
  // A recorded declaration takes precedence over a recorded FVF. A recorded null declaration falls
  // through to the FVF, if that was recorded.
  if (mask.decl && v.s.declaration) d->SetVertexDeclaration(v.s.declaration);
  else if (mask.fvf) d->SetFVF(v.s.fvf);
  if (mask.vs) d->SetVertexShader(v.s.vertexShader);
  if (mask.ps) d->SetPixelShader(v.s.pixelShader);
  if (mask.indices) d->SetIndices(v.indices);
  for (UINT i = 0; i < 4; i++)
    if (mask.stream[i]) d->SetStreamSource(i, v.streams[i].buffer, v.streams[i].offset, v.streams[i].stride);
  // Applying constants always writes the whole bank: 256 vertex and 224 pixel registers.
  if (mask.vsConst) d->SetVertexShaderConstantF(0, &v.vsConst[0][0], 256);
  if (mask.psConst) d->SetPixelShaderConstantF(0, &v.psConst[0][0], 224);
  // A full block disables every light the device has that the block did not capture, so the set of
  // enabled lights matches the captured one.
  if (mask.allLights) {
    for (auto& [i, slot] : d->st_.lights)
      if (!lights.count(i)) d->LightEnable(i, FALSE);
  }
  for (auto& [i, slot] : lights) {
    if (mask.allLights || mask.lightSet.count(i)) d->SetLight(i, &slot.light);
    if (mask.allLights || mask.lightEnable.count(i)) d->LightEnable(i, slot.enabled);
  }
  return D3D_OK;
}

void StateBlock::HoldRefs() {}

}  // namespace d3d9

// ================================================================ public helpers
using namespace d3d9;

// Stride of an FVF, or 0 for one without a position. Example: XYZ | NORMAL | TEX1 gives 12 + 12 +
// 8 = 32.
UINT D3D9_FVFSize(DWORD fvf) {
  VertexLayout l = LayoutFromFVF(fvf);
  return l.valid ? l.fvfStride : 0;
}
// The smallest non-zero of the red, green and blue bit counts. Example: R5G6B5 gives 5, A8 and
// depth formats give 0, L8 gives 8.
UINT D3D9_FormatColorBits(D3DFORMAT f) {
  const FormatInfo& fi = Format(f);
  if (!fi.color) return 0;
  UINT bits = fi.r;
  if (fi.g && fi.g < bits) bits = fi.g;
  if (fi.b && fi.b < bits) bits = fi.b;
  return bits;
}
UINT D3D9_FormatAlphaBits(D3DFORMAT f) { return Format(f).a; }
UINT D3D9_FormatDepthBits(D3DFORMAT f) { return Format(f).depth; }
UINT D3D9_FormatStencilBits(D3DFORMAT f) { return Format(f).stencil; }
UINT D3D9_FormatBytesPerPixel(D3DFORMAT f) { return Format(f).bytes; }

// Devices made by this library take the uncleared path. Any other IDirect3DDevice9 falls back to
// CreateTexture, which cannot take a level-0 block, so that combination fails.
HRESULT D3D9_CreateTextureUncleared(IDirect3DDevice9* dev, UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt,
                                    D3DPOOL pool, IDirect3DTexture9** out, void* level0) {
  if (!dev) return D3DERR_INVALIDCALL;
  if (auto* base = dynamic_cast<d3d9::DeviceBase*>(dev))
    return base->CreateTextureUncleared(w, h, levels, usage, fmt, pool, out, level0);
  if (level0) return D3DERR_INVALIDCALL;
  return dev->CreateTexture(w, h, levels, usage, fmt, pool, out, nullptr);
}
