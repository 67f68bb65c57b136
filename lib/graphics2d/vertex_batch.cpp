// 2D and 3D primitives, the line batch, blend and fill modes, the default
// states and the 2D pass. Every primitive goes straight to the device with
// DrawPrimitiveUP from a small array on the stack; the device merges
// consecutive draws of the same state, so nothing is queued here but lines.
#include "graphics2d/vertex_batch.h"

#include <cmath>

#include "kx.h"

// Makes the ratio of window size to design size per axis; for example, a 1280×720 window over a
// 640×360 design gives 2.0 on both axes. The checks against zero keep a design size of 0 from
// being a divisor; that case falls back to 1.
void KxDraw::Draw_ScaleUpdate() {
  if (KX.DesignScaleOn && KX.DesignWidth > 0 && KX.DesignHeight > 0) {
    ScreenScaleX = float(KX.WindowWidth) / float(KX.DesignWidth);
    ScreenScaleY = float(KX.WindowHeight) / float(KX.DesignHeight);
  } else {
    ScreenScaleX = 1.0f;
    ScreenScaleY = 1.0f;
  }
}

// Turns a design pixel into a back-buffer pixel; x = 100 with ScreenScaleX 2.0 gives 200.0. A z of
// 0 and an rhw of 1 mark the vertex as already transformed, so the device skips its world, view
// and projection transforms.
VERTEX2D KxDraw::Vertex2D(int x, int y, int r, int g, int b, int a, float u, float v) const {
  return VERTEX2D{float(x) * ScreenScaleX, float(y) * ScreenScaleY, 0.0f, 1.0f, Draw_ColorPack(r, g, b, a), u, v};
}

// Points are never batched. Without a device nothing is drawn. The FVF is set on every call
// because the 3D primitives and other draws leave their own format on the device.
void KxDraw::Draw_Point(int x, int y, int r, int g, int b, int a, float u, float v) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  VERTEX2D vtx[1] = {Vertex2D(x, y, r, g, b, a, u, v)};
  dev->SetFVF(VERTEX2D_FVF);
  dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, vtx, sizeof(VERTEX2D));
}

void KxDraw::Draw_PointColor(int x, int y, int r, int g, int b, int a) { Draw_Point(x, y, r, g, b, a, 0, 0); }

void KxDraw::Draw_Line(int x1, int y1, int r1, int g1, int b1, int a1, float u1, float v1,
                       int x2, int y2, int r2, int g2, int b2, int a2, float u2, float v2) {
  // Vertices are scaled before they are stored, so the batch holds back-buffer coordinates and
  // drawing it later does not depend on the scale at that time.
  VERTEX2D vtx[2] = {Vertex2D(x1, y1, r1, g1, b1, a1, u1, v1), Vertex2D(x2, y2, r2, g2, b2, a2, u2, v2)};
  // A count of 0 or more means a batch is open. A batched line needs no device until the batch is
  // drawn.
  if (LineBatchCount >= 0) {
    // The count only grows by 2 and the capacity is even, so it is at most 9998 here and index + 1
    // stays inside the array.
    LineBatch[LineBatchCount] = vtx[0];
    LineBatch[LineBatchCount + 1] = vtx[1];
    LineBatchCount += 2;
    // At 10000 vertices, End draws the 5000 lines and closes the batch, and Begin reopens it at 0.
    // The caller's batch goes on without noticing.
    if (LineBatchCount >= LineBatchCapacity) {
      Draw_LineBatchEnd();
      Draw_LineBatchBegin();
    }
    return;
  }
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  dev->SetFVF(VERTEX2D_FVF);
  dev->DrawPrimitiveUP(D3DPT_LINELIST, 1, vtx, sizeof(VERTEX2D));
}

void KxDraw::Draw_LineColor(int x1, int y1, int x2, int y2, int r, int g, int b, int a) {
  Draw_Line(x1, y1, r, g, b, a, 0, 0, x2, y2, r, g, b, a, 0, 0);
}

// Four separate lines, in the order top, right, bottom, left. Inside an open batch they add 8
// vertices.
void KxDraw::Draw_Box(int x1, int y1, int x2, int y2, int r, int g, int b, int a) {
  Draw_LineColor(x1, y1, x2, y1, r, g, b, a);
  Draw_LineColor(x2, y1, x2, y2, r, g, b, a);
  Draw_LineColor(x1, y2, x2, y2, r, g, b, a);
  Draw_LineColor(x1, y1, x1, y2, r, g, b, a);
}

// Goes round the other way from (x1, y1), down the left edge first. Each edge is drawn in the
// opposite direction to Draw_Box.
void KxDraw::Draw_BoxReverse(int x1, int y1, int x2, int y2, int r, int g, int b, int a) {
  Draw_LineColor(x1, y1, x1, y2, r, g, b, a);
  Draw_LineColor(x1, y2, x2, y2, r, g, b, a);
  Draw_LineColor(x2, y2, x2, y1, r, g, b, a);
  Draw_LineColor(x2, y1, x1, y1, r, g, b, a);
}

// Triangles ignore BlendMode and draw with whatever blend states the device holds.
void KxDraw::Draw_Triangle(int x1, int y1, int r1, int g1, int b1, int a1, float u1, float v1,
                           int x2, int y2, int r2, int g2, int b2, int a2, float u2, float v2,
                           int x3, int y3, int r3, int g3, int b3, int a3, float u3, float v3) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  VERTEX2D vtx[3] = {Vertex2D(x1, y1, r1, g1, b1, a1, u1, v1), Vertex2D(x2, y2, r2, g2, b2, a2, u2, v2),
                     Vertex2D(x3, y3, r3, g3, b3, a3, u3, v3)};
  dev->SetFVF(VERTEX2D_FVF);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vtx, sizeof(VERTEX2D));
}

void KxDraw::Draw_Quad(int x1, int y1, int r1, int g1, int b1, int a1, float u1, float v1,
                       int x2, int y2, int r2, int g2, int b2, int a2, float u2, float v2,
                       int x3, int y3, int r3, int g3, int b3, int a3, float u3, float v3,
                       int x4, int y4, int r4, int g4, int b4, int a4, float u4, float v4) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  // Even with no device the stored mode is cleared, so a mode set for this quad never carries over
  // to a later one.
  if (!dev) {
    BlendMode = 0;
    return;
  }
  VERTEX2D vtx[4] = {Vertex2D(x1, y1, r1, g1, b1, a1, u1, v1), Vertex2D(x2, y2, r2, g2, b2, a2, u2, v2),
                     Vertex2D(x3, y3, r3, g3, b3, a3, u3, v3), Vertex2D(x4, y4, r4, g4, b4, a4, u4, v4)};
  dev->SetFVF(VERTEX2D_FVF);
  // The stored mode governs this quad only; ordinary alpha blending follows.
  // With the ordinary mode already stored the states after the quad are the
  // ones just set, so they are set once.
  const bool ordinary = BlendMode == 0;
  Draw_BlendApply();
  // A fan of 2 triangles, 1-2-3 and 1-3-4, which is why the corners must go round the edge rather
  // than cross it.
  dev->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, vtx, sizeof(VERTEX2D));
  BlendMode = 0;
  if (!ordinary) Draw_BlendApply();
}

// Restarts the count at 0 whether or not a batch is already open.
void KxDraw::Draw_LineBatchBegin() { LineBatchCount = 0; }

// Draws count ÷ 2 lines in one call; 6 vertices give 3 lines.
void KxDraw::Draw_LineBatchEnd() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (LineBatchCount > 0 && dev) {
    dev->SetFVF(VERTEX2D_FVF);
    dev->DrawPrimitiveUP(D3DPT_LINELIST, UINT(LineBatchCount / 2), LineBatch, sizeof(VERTEX2D));
  }
  // The batch is closed even when it was empty or there was no device, so later lines go straight
  // to the device.
  LineBatchCount = -1;
}

// Closes the batch without drawing the lines it holds.
void KxDraw::Draw_LineBatchCancel() { LineBatchCount = -1; }

// Only stores the mode; Draw_Quad applies it and then resets it.
void KxDraw::Draw_BlendSet(int mode) { BlendMode = mode; }

// Mode 1 adds the source weighted by its alpha, mode 2 subtracts it from the destination, and mode
// 3 adds the source at full strength whatever its alpha.
void KxDraw::Draw_BlendApply() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  DWORD op, src, dst;
  switch (BlendMode) {
    case 0: op = D3DBLENDOP_ADD; src = D3DBLEND_SRCALPHA; dst = D3DBLEND_INVSRCALPHA; break;
    case 1: op = D3DBLENDOP_ADD; src = D3DBLEND_SRCALPHA; dst = D3DBLEND_ONE; break;
    case 2: op = D3DBLENDOP_REVSUBTRACT; src = D3DBLEND_SRCALPHA; dst = D3DBLEND_ONE; break;
    case 3: op = D3DBLENDOP_ADD; src = D3DBLEND_ONE; dst = D3DBLEND_ONE; break;
    // An unknown mode leaves the device's blend states as they are.
    default: return;
  }
  dev->SetRenderState(D3DRS_BLENDOP, op);
  dev->SetRenderState(D3DRS_SRCBLEND, src);
  dev->SetRenderState(D3DRS_DESTBLEND, dst);
}

void KxDraw::Draw_FillModeSet(int mode) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  DWORD fill, shade;
  // Modes 4 and 5 give the same states. Other values return before any state is set.
  switch (mode) {
    case 1: fill = D3DFILL_POINT; shade = D3DSHADE_GOURAUD; break;
    case 2: fill = D3DFILL_WIREFRAME; shade = D3DSHADE_GOURAUD; break;
    case 3: fill = D3DFILL_SOLID; shade = D3DSHADE_FLAT; break;
    case 4:
    case 5: fill = D3DFILL_SOLID; shade = D3DSHADE_GOURAUD; break;
    default: return;
  }
  dev->SetRenderState(D3DRS_FILLMODE, fill);
  dev->SetRenderState(D3DRS_SHADEMODE, shade);
}

// Without a device nothing is set.
void KxDraw::Draw_DefaultStates() {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetRenderState(D3DRS_DITHERENABLE, TRUE);
  dev->SetRenderState(D3DRS_ZENABLE, TRUE);
  dev->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // Alpha testing is off, but the function and reference are set up front; when the test is
  // enabled, only pixels with alpha of at least 1 pass.
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev->SetRenderState(D3DRS_ALPHAREF, 1);
  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
}

// ---------------------------------------------------------------- 3D primitives

namespace {
// The specular colour is always 0.
VERTEX3D Vertex3D(float x, float y, float z, float nx, float ny, float nz, D3DCOLOR c, float u, float v) {
  return VERTEX3D{x, y, z, nx, ny, nz, c, 0, u, v};
}
// Clamps a negative component to 0 before packing. Without it, -1 keeps its low 8 bits and becomes
// 255.
int NotNegative(int v) { return v < 0 ? 0 : v; }
}  // namespace

// Lighting is turned off so the vertex colour shows as given. Afterwards it is set to TRUE
// whatever it was before the call.
void KxDraw::Draw_Point3D(float x, float y, float z, int r, int g, int b, int a, float u, float v) {
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  VERTEX3D vtx[1] = {Vertex3D(x, y, z, 0, 0, 0, Draw_ColorPack(r, g, b, a), u, v)};
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetFVF(VERTEX3D_FVF);
  dev->DrawPrimitiveUP(D3DPT_POINTLIST, 1, vtx, sizeof(VERTEX3D));
  dev->SetRenderState(D3DRS_LIGHTING, TRUE);
}

void KxDraw::Draw_Line3D(float x1, float y1, float z1, int r1, int g1, int b1, int a1, float u1, float v1,
                         float x2, float y2, float z2, int r2, int g2, int b2, int a2, float u2, float v2) {
  // Only lines clamp negative components; the other 3D primitives pack colours as given.
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  VERTEX3D vtx[2] = {
      Vertex3D(x1, y1, z1, 0, 0, 0,
               Draw_ColorPack(NotNegative(r1), NotNegative(g1), NotNegative(b1), NotNegative(a1)), u1, v1),
      Vertex3D(x2, y2, z2, 0, 0, 0,
               Draw_ColorPack(NotNegative(r2), NotNegative(g2), NotNegative(b2), NotNegative(a2)), u2, v2)};
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetFVF(VERTEX3D_FVF);
  dev->DrawPrimitiveUP(D3DPT_LINELIST, 1, vtx, sizeof(VERTEX3D));
  dev->SetRenderState(D3DRS_LIGHTING, TRUE);
}

void KxDraw::Draw_Triangle3D(float x1, float y1, float z1, float nx1, float ny1, float nz1, int r1, int g1, int b1,
                             int a1, float u1, float v1,
                             float x2, float y2, float z2, float nx2, float ny2, float nz2, int r2, int g2, int b2,
                             int a2, float u2, float v2,
                             float x3, float y3, float z3, float nx3, float ny3, float nz3, int r3, int g3, int b3,
                             int a3, float u3, float v3) {
  // Lighting is left as the device has it; the normals only count when lighting is on.
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  VERTEX3D vtx[3] = {Vertex3D(x1, y1, z1, nx1, ny1, nz1, Draw_ColorPack(r1, g1, b1, a1), u1, v1),
                     Vertex3D(x2, y2, z2, nx2, ny2, nz2, Draw_ColorPack(r2, g2, b2, a2), u2, v2),
                     Vertex3D(x3, y3, z3, nx3, ny3, nz3, Draw_ColorPack(r3, g3, b3, a3), u3, v3)};
  dev->SetFVF(VERTEX3D_FVF);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vtx, sizeof(VERTEX3D));
}

void KxDraw::Draw_Quad3D(float x1, float y1, float z1, float nx1, float ny1, float nz1, int r1, int g1, int b1, int a1,
                         float u1, float v1,
                         float x2, float y2, float z2, float nx2, float ny2, float nz2, int r2, int g2, int b2, int a2,
                         float u2, float v2,
                         float x3, float y3, float z3, float nx3, float ny3, float nz3, int r3, int g3, int b3, int a3,
                         float u3, float v3,
                         float x4, float y4, float z4, float nx4, float ny4, float nz4, int r4, int g4, int b4, int a4,
                         float u4, float v4) {
  // Two separate draw calls, so corners 1 and 3 are packed and sent twice.
  Draw_Triangle3D(x1, y1, z1, nx1, ny1, nz1, r1, g1, b1, a1, u1, v1, x2, y2, z2, nx2, ny2, nz2, r2, g2, b2, a2, u2, v2,
                  x3, y3, z3, nx3, ny3, nz3, r3, g3, b3, a3, u3, v3);
  Draw_Triangle3D(x1, y1, z1, nx1, ny1, nz1, r1, g1, b1, a1, u1, v1, x3, y3, z3, nx3, ny3, nz3, r3, g3, b3, a3, u3, v3,
                  x4, y4, z4, nx4, ny4, nz4, r4, g4, b4, a4, u4, v4);
}

// ---------------------------------------------------------------- the 2D pass

void KxDraw::Draw_Pass2D() {
  // Without a device the whole pass is skipped, queued text included.
  IDirect3DDevice9* dev = KX.pd3dDevice;
  if (!dev) return;
  // Images are sampled texel for texel.
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_NONE);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_NONE);
  // Bone sprites, Obj2 objects and movie pictures, then the effect objects.
  KX.Frame_Draw2DObjects();
  KX.Frame_Draw2DEffects();
  // Cleared so App_Draw starts untextured and effects' textures do not leak into its primitives.
  dev->SetTexture(0, nullptr);
  if (App_Draw) App_Draw();
  // Flushed before the fade so the fade darkens this text too.
  KX.Text_Flush();
  // The screen fade: FadeLevel 1 is fully visible.
  const int d = 255 - int(KX.FadeLevel * 255.0f);
  // With FadeLevel 0.5, int(127.5) is 127 and d is 128, a half-dark screen. FadeLevel 0 gives 255,
  // fully black. A FadeLevel of 1 or more gives 0 or less and skips the quad.
  if (d > 0) {
    dev->SetTexture(0, nullptr);
    // Uses the design size because Draw_Quad scales it to the window. The black quad's alpha d is
    // what darkens the screen.
    const int w = KX.DesignWidth, h = KX.DesignHeight;
    Draw_Quad(0, 0, 0, 0, 0, d, 0, 0, w, 0, 0, 0, 0, d, 0, 0, w, h, 0, 0, 0, d, 0, 0, 0, h, 0, 0, 0, d, 0, 0);
  }
  // Text queued by the fade step and later.
  KX.Text_Flush();
}
