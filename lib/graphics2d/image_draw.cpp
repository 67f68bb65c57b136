// Image drawing. Corners go round the quad in a fixed order (top left, top
// right, bottom right, bottom left on an unrotated image), which Draw_Quad
// draws as the fan (1,2,3), (1,3,4).
#include "graphics2d/image_draw.h"

#include <algorithm>
#include <cmath>

#include "kx.h"

namespace {
// Texture coordinates of every routine but Image_Draw and Image_DrawFreeUV:
// one hundredth of the texture inside each edge, so that the texels past
// the picture's border never bleed in.
constexpr float kIn = 0.01f, kOut = 0.99f;

int Clamp255(int v) { return std::clamp(v, 0, 255); }
}  // namespace

bool KxImageDraw::ImageDraw_Begin(int index, float* w, float* h) {
  const KX_Lib::IMAGE_DATA* rec = KX.Image_Record(index);
  if (!rec) return false;
  KX.Image_GetSize(*rec, w, h);
  if (IDirect3DDevice9* dev = KX.pd3dDevice) dev->SetTexture(0, rec->texture);
  return true;
}

bool KxImageDraw::Image_Draw(int index, int x, int y) {
  float w, h;
  if (!ImageDraw_Begin(index, &w, &h)) return false;
  const int W = int(w), H = int(h);
  KX.Draw_Quad(x, y, 255, 255, 255, 255, 0, 0,
               x + W, y, 255, 255, 255, 255, 1, 0,
               x + W, y + H, 255, 255, 255, 255, 1, 1,
               x, y + H, 255, 255, 255, 255, 0, 1);
  return true;
}

bool KxImageDraw::Image_DrawColor(int index, int x, int y, int r, int g, int b, int a) {
  float w, h;
  if (!ImageDraw_Begin(index, &w, &h)) return false;
  r = Clamp255(r);
  g = Clamp255(g);
  b = Clamp255(b);
  a = Clamp255(a);
  const int W = int(w), H = int(h);
  KX.Draw_Quad(x, y, r, g, b, a, kIn, kIn,
               x + W, y, r, g, b, a, kOut, kIn,
               x + W, y + H, r, g, b, a, kOut, kOut,
               x, y + H, r, g, b, a, kIn, kOut);
  return true;
}

namespace {
// The four rotated corners about (x, y), in double precision with each
// offset truncated toward zero. With y down the screen a positive angle
// turns clockwise, hence the negated angle.
void RotatedQuad(int x, int y, double c, double s, double hw, double hh, int r, int g, int b, int a) {
  const double dx[4] = {-hw, hw, hw, -hw};
  const double dy[4] = {-hh, -hh, hh, hh};
  int px[4], py[4];
  for (int i = 0; i < 4; ++i) {
    px[i] = x + int(dx[i] * c + dy[i] * s);
    py[i] = y + int(dy[i] * c - dx[i] * s);
  }
  KX.Draw_Quad(px[0], py[0], r, g, b, a, kIn, kIn,
               px[1], py[1], r, g, b, a, kOut, kIn,
               px[2], py[2], r, g, b, a, kOut, kOut,
               px[3], py[3], r, g, b, a, kIn, kOut);
}
}  // namespace

bool KxImageDraw::Image_DrawRotate(int index, int x, int y, double angle, int r, int g, int b, int a) {
  float w, h;
  if (!ImageDraw_Begin(index, &w, &h)) return false;
  const double theta = -6.283185308 / (360.0 / angle);
  const double c = std::cos(theta), s = std::sin(theta);
  const double hw = double(w * 0.5f), hh = double(h * 0.5f);
  RotatedQuad(x, y, c, s, hw, hh, r, g, b, a);
  return true;
}

bool KxImageDraw::Image_DrawRotateScale(int index, int x, int y, float angle, float sx, float sy, int r, int g, int b,
                                        int a) {
  float w, h;
  if (!ImageDraw_Begin(index, &w, &h)) return false;
  const float theta = -6.2831855f / (360.0f / angle);
  const double c = std::cos(double(theta)), s = std::sin(double(theta));
  const double hw = double(w * 0.5f * sx), hh = double(h * 0.5f * sy);
  RotatedQuad(x, y, c, s, hw, hh, r, g, b, a);
  return true;
}

bool KxImageDraw::Image_DrawFree(int index, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int r,
                                 int g, int b, int a) {
  float w, h;
  if (!ImageDraw_Begin(index, &w, &h)) return false;
  KX.Draw_Quad(x1, y1, r, g, b, a, kIn, kIn,
               x2, y2, r, g, b, a, kOut, kIn,
               x3, y3, r, g, b, a, kOut, kOut,
               x4, y4, r, g, b, a, kIn, kOut);
  return true;
}

bool KxImageDraw::Image_DrawFreeUV(int index, double x1, double y1, double x2, double y2, double x3, double y3,
                                   double x4, double y4, double u1, double v1, double u2, double v2, double u3,
                                   double v3, double u4, double v4, int r, int g, int b, int a) {
  float w, h;
  if (!ImageDraw_Begin(index, &w, &h)) return false;
  // Picture pixels to texture coordinates: (w, h) is the picture's
  // bottom-right corner; beyond 0..1 the wrap address mode repeats.
  const double W = w, H = h;
  KX.Draw_Quad(int(x1), int(y1), r, g, b, a, float(u1 / W), float(v1 / H),
               int(x2), int(y2), r, g, b, a, float(u2 / W), float(v2 / H),
               int(x3), int(y3), r, g, b, a, float(u3 / W), float(v3 / H),
               int(x4), int(y4), r, g, b, a, float(u4 / W), float(v4 / H));
  return true;
}

// ---------------------------------------------------------------- handle forms

bool IMAGE_HANDLE::Image_Draw(int x, int y) const { return KX.Image_Draw(id, x, y); }

bool IMAGE_HANDLE::Image_DrawColor(int x, int y, int r, int g, int b, int a) const {
  return KX.Image_DrawColor(id, x, y, r, g, b, a);
}

bool IMAGE_HANDLE::Image_DrawRotate(int x, int y, double angle, int r, int g, int b, int a) const {
  return KX.Image_DrawRotate(id, x, y, angle, r, g, b, a);
}

bool IMAGE_HANDLE::Image_DrawRotateScale(int x, int y, float angle, float sx, float sy, int r, int g, int b,
                                         int a) const {
  return KX.Image_DrawRotateScale(id, x, y, angle, sx, sy, r, g, b, a);
}

bool IMAGE_HANDLE::Image_DrawFree(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int r, int g, int b,
                                  int a) const {
  return KX.Image_DrawFree(id, x1, y1, x2, y2, x3, y3, x4, y4, r, g, b, a);
}

bool IMAGE_HANDLE::Image_DrawFreeUV(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                    double y4, double u1, double v1, double u2, double v2, double u3, double v3,
                                    double u4, double v4, int r, int g, int b, int a) const {
  return KX.Image_DrawFreeUV(id, x1, y1, x2, y2, x3, y3, x4, y4, u1, v1, u2, v2, u3, v3, u4, v4, r, g, b, a);
}
