// The picture loader behind D3DXCreateTextureFromFile*: any bytes must
// either make a texture or fail cleanly, without reading outside the input.
#include <cstddef>
#include <cstdint>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"

static IDirect3DDevice9* Device() {
  static IDirect3DDevice9* dev = [] {
    // The recording device: textures live in memory, no display needed.
    D3D9_UseRecorder(true);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 8;
    pp.BackBufferHeight = 8;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9* d = nullptr;
    if (d3d) d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &d);
    return d;
  }();
  return dev;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IDirect3DDevice9* dev = Device();
  if (!dev || size > (1u << 20)) return 0;
  D3DXIMAGE_INFO info{};
  D3DXGetImageInfoFromFileInMemory(data, UINT(size), &info);
  IDirect3DTexture9* tex = nullptr;
  HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(dev, data, UINT(size), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0,
                                                   D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_POINT,
                                                   D3DX_FILTER_POINT, 0xff000000, &info, nullptr, &tex);
  if (SUCCEEDED(hr) && tex) tex->Release();
  else if (tex) __builtin_trap();   // a failure must leave the output null
  return 0;
}
