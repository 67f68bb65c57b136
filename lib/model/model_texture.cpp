// The one road from a picture file to a model texture.
#include "diag/resolve.h"
#include "kx.h"
#include "model/model_internal.h"

namespace {

// Models take their pictures through the library's texture loader (which
// also reads the raw kxi and PSD pictures). A build without the image
// facility falls back on D3DX alone.
template <class Lib>
void LoadThrough(Lib& lib, IDirect3DTexture9** slot, const char* path, D3DXIMAGE_INFO* info) {
  if constexpr (requires { lib.Texture_LoadFile(slot, path, info); }) {
    lib.Texture_LoadFile(slot, path, info);
  } else {
    *slot = nullptr;
    std::string resolved = Path_Resolve(path);
    D3DXCreateTextureFromFileExA(lib.pd3dDevice, resolved.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                 D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, D3DX_FILTER_LINEAR, 0,
                                 info, nullptr, slot);
  }
}

}  // namespace

void KxModelTexture_LoadFile(IDirect3DTexture9** slot, const char* path, D3DXIMAGE_INFO* info) {
  LoadThrough(KX, slot, path, info);
}
