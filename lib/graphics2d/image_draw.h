// Image drawing: an image of the table as one textured quad, placed,
// tinted, rotated and scaled about its centre, or stretched over four free
// corners. Coordinates are in the design resolution; Draw_Quad scales them.
//
// The arithmetic is exact to the bit: where a routine narrows to 32-bit
// floats or truncates toward zero, the corners a game sees depend on it.
// Calls (through KX): device.
#pragma once

class KxImageDraw {
 public:
  // Each returns false and draws nothing for -1, an index outside the table
  // or a record that is not in use.
  bool Image_Draw(int index, int x, int y);
  bool Image_DrawColor(int index, int x, int y, int r, int g, int b, int a);
  bool Image_DrawRotate(int index, int x, int y, double angle, int r, int g, int b, int a);
  bool Image_DrawRotateScale(int index, int x, int y, float angle, float sx, float sy, int r, int g, int b, int a);
  bool Image_DrawFree(int index, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int r, int g, int b,
                      int a);
  bool Image_DrawFreeUV(int index, double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                        double y4, double u1, double v1, double u2, double v2, double u3, double v3, double u4,
                        double v4, int r, int g, int b, int a);

 private:
  // Looks the record up, binds its texture and gives its size.
  bool ImageDraw_Begin(int index, float* w, float* h);
};
