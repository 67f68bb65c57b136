// The one place where Obj2 objects and MAP2 tiles meet the device: a
// textured quad in the 2D pass, drawn through the library's Draw_Quad.
#include "kx.h"

void KxObj2::Obj2_QuadDraw(IDirect3DTexture9* texture, const int32_t c[4][2], int r, int g, int b, int a) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  // The texture coordinates stay one hundredth inside the edges, as every
  // inset image draw of the library does.
  dev->SetTexture(0, texture);
  KX.Draw_Quad(c[0][0], c[0][1], r, g, b, a, 0.01f, 0.01f,
               c[1][0], c[1][1], r, g, b, a, 0.99f, 0.01f,
               c[2][0], c[2][1], r, g, b, a, 0.99f, 0.99f,
               c[3][0], c[3][1], r, g, b, a, 0.01f, 0.99f);
}

void KxMap2::Map2_QuadDraw(IDirect3DTexture9* texture, int x1, int y1, int x2, int y2) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  dev->SetTexture(0, texture);
  KX.Draw_Quad(x1, y1, 255, 255, 255, 255, 0.0f, 0.0f,
               x2, y1, 255, 255, 255, 255, 1.0f, 0.0f,
               x2, y2, 255, 255, 255, 255, 1.0f, 1.0f,
               x1, y2, 255, 255, 255, 255, 0.0f, 1.0f);
}
