// Reading back what a test drew: the frame is presented with presented
// frames kept (a frame drawn straight in the window is otherwise not copied
// anywhere it can be read from), then read top row first, BGRA.
#pragma once

#include <cstdint>
#include <vector>

#include "d3d9/d3d9.h"

// The first failure of the Present and the read, or D3D_OK.
inline HRESULT PresentAndRead(IDirect3DDevice9* dev, std::vector<uint32_t>& bgra, UINT& w, UINT& h) {
  D3D9_KeepPresentedFrames(dev, true);
  const HRESULT hr = dev->Present(nullptr, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  return D3D9_ReadPresentedFrame(dev, bgra, w, h);
}
