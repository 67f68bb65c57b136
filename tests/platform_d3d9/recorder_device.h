// The recording device for the platform layer's logic tests: no display,
// every draw and texture kept in memory.
#pragma once

#include "d3d9/d3d9.h"

inline IDirect3DDevice9* RecorderDevice(IDirect3D9** d3d, UINT width = 64, UINT height = 64) {
  D3D9_UseRecorder(true);
  D3D9_RecorderConfigReset();
  *d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!*d3d) return nullptr;
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.Windowed = TRUE;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* dev = nullptr;
  (*d3d)->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
  return dev;
}
