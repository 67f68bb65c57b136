// 2D and 3D primitives: the vertex formats, colour packing, scaling from the
// design resolution to the back buffer, the line batch, the blend and fill
// modes, the default states and the per-frame 2D pass.
// Calls (through KX): core, device, diag, model, render3d.
#pragma once

#include <cstdint>

#include "d3d9/d3d9.h"

// Pre-transformed, coloured, textured: every 2D element, images included.
struct VERTEX2D {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
static_assert(sizeof(VERTEX2D) == 28);
constexpr DWORD VERTEX2D_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;   // 0x144

// World-space, lit by the device: the model code's guide drawing.
struct VERTEX3D {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR diffuse;
  D3DCOLOR specular;
  float u, v;
};
static_assert(sizeof(VERTEX3D) == 40);
constexpr DWORD VERTEX3D_FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;  // 0x1D2

class KxDraw {
 public:
  // Red, green, blue, alpha as ARGB; each component keeps its low 8 bits, so
  // 300 gives 44 and an alpha of 256 is fully transparent.
  static D3DCOLOR Draw_ColorPack(int r, int g, int b, int a) {
    return D3DCOLOR(uint32_t(a & 0xff) << 24 | uint32_t(r & 0xff) << 16 | uint32_t(g & 0xff) << 8 |
                    uint32_t(b & 0xff));
  }

  // Design resolution to back buffer: WindowWidth ÷ DesignWidth and
  // WindowHeight ÷ DesignHeight (1 while DesignScaleOn is off). Recomputed
  // whenever the text font is made.
  float ScreenScaleX = 1.0f, ScreenScaleY = 1.0f;
  void Draw_ScaleUpdate();

  // The one batch: lines between Draw_LineBatchBegin and Draw_LineBatchEnd.
  static constexpr int LineBatchCapacity = 10000;   // vertices: 5000 lines
  int LineBatchCount = -1;                          // -1: no batch open
  VERTEX2D LineBatch[LineBatchCapacity];

  // Blend mode for the next quad only (0 ordinary alpha, 1 additive by alpha,
  // 2 subtractive, 3 plain additive).
  int BlendMode = 0;

  // 2D primitives in design pixels (scaled like text), drawn at once with
  // the texture and states set on the device; colours 0-255 and texture
  // coordinates per corner. A line goes into the open line batch, if any.
  // Boxes are outlines (Reverse draws the same four lines the other way
  // round); a quad's corners go round its edge and take the blend mode set
  // for it, after which ordinary alpha blending is set again.
  void Draw_Point(int x, int y, int r, int g, int b, int a, float u, float v);
  void Draw_PointColor(int x, int y, int r, int g, int b, int a);
  void Draw_Line(int x1, int y1, int r1, int g1, int b1, int a1, float u1, float v1,
                 int x2, int y2, int r2, int g2, int b2, int a2, float u2, float v2);
  void Draw_LineColor(int x1, int y1, int x2, int y2, int r, int g, int b, int a);
  void Draw_Box(int x1, int y1, int x2, int y2, int r, int g, int b, int a);
  void Draw_BoxReverse(int x1, int y1, int x2, int y2, int r, int g, int b, int a);
  void Draw_Triangle(int x1, int y1, int r1, int g1, int b1, int a1, float u1, float v1,
                     int x2, int y2, int r2, int g2, int b2, int a2, float u2, float v2,
                     int x3, int y3, int r3, int g3, int b3, int a3, float u3, float v3);
  void Draw_Quad(int x1, int y1, int r1, int g1, int b1, int a1, float u1, float v1,
                 int x2, int y2, int r2, int g2, int b2, int a2, float u2, float v2,
                 int x3, int y3, int r3, int g3, int b3, int a3, float u3, float v3,
                 int x4, int y4, int r4, int g4, int b4, int a4, float u4, float v4);
  // Lines drawn between Begin and End are collected and drawn in one call
  // at End (or each 5 000 lines); Cancel drops them.
  void Draw_LineBatchBegin();
  void Draw_LineBatchEnd();
  void Draw_LineBatchCancel();
  // The blend mode of the next quad (see BlendMode); Apply sets the stored
  // mode's blend states on the device now.
  void Draw_BlendSet(int mode);
  void Draw_BlendApply();
  // 1 points, 2 wireframe, 3 flat shaded, 4 or 5 solid and smooth; other
  // values change nothing.
  void Draw_FillModeSet(int mode);
  // The library's default sampler, texture-stage and render states (linear
  // filtering, modulated texture and colour, alpha blending, depth test).
  void Draw_DefaultStates();

  // 3D primitives in world space through the device's transforms. Points
  // and lines are drawn unlit; triangles and quads (two triangles, 1-2-3 and
  // 1-3-4) are lit by their normals when lighting is on.
  void Draw_Point3D(float x, float y, float z, int r, int g, int b, int a, float u, float v);
  void Draw_Line3D(float x1, float y1, float z1, int r1, int g1, int b1, int a1, float u1, float v1,
                   float x2, float y2, float z2, int r2, int g2, int b2, int a2, float u2, float v2);
  void Draw_Triangle3D(float x1, float y1, float z1, float nx1, float ny1, float nz1, int r1, int g1, int b1, int a1,
                       float u1, float v1,
                       float x2, float y2, float z2, float nx2, float ny2, float nz2, int r2, int g2, int b2, int a2,
                       float u2, float v2,
                       float x3, float y3, float z3, float nx3, float ny3, float nz3, int r3, int g3, int b3, int a3,
                       float u3, float v3);
  void Draw_Quad3D(float x1, float y1, float z1, float nx1, float ny1, float nz1, int r1, int g1, int b1, int a1,
                   float u1, float v1,
                   float x2, float y2, float z2, float nx2, float ny2, float nz2, int r2, int g2, int b2, int a2,
                   float u2, float v2,
                   float x3, float y3, float z3, float nx3, float ny3, float nz3, int r3, int g3, int b3, int a3,
                   float u3, float v3,
                   float x4, float y4, float z4, float nx4, float ny4, float nz4, int r4, int g4, int b4, int a4,
                   float u4, float v4);

  // ---- Inside the library: the frame loop calls this.
  // Once per frame, after the 3D scene: 2D objects, effects, the game's
  // App_Draw, the queued text, the screen fade.
  void Draw_Pass2D();

 protected:
  VERTEX2D Vertex2D(int x, int y, int r, int g, int b, int a, float u, float v) const;
};
