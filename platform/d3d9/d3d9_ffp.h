// The fixed-function pipeline as GLSL: one program per key of the state
// that changes the code (lighting, light types, stage operations, alpha
// test, fog, texture coordinate sources and transforms, shading).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9/d3d9_internal.h"

namespace d3d9 {

// Fixed attribute locations shared by every program.
enum AttribLocation : int {
  kAttrPosition = 0,
  kAttrWeights = 1,
  kAttrIndices = 2,
  kAttrNormal = 3,
  kAttrPSize = 4,
  kAttrColor0 = 5,
  kAttrColor1 = 6,
  kAttrTexCoord0 = 7,   // .. 14
  kAttrTangent = 15,
};

struct FFPStage {
  uint8_t colorOp, colorArg0, colorArg1, colorArg2;
  uint8_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
  uint8_t resultArg;
  uint8_t texKind;        // 0 no texture bound (reads as white), 1 2D, 2 cube
  uint8_t tciMode;        // D3DTSS_TCI_* >> 16
  uint8_t tciIndex;       // texture coordinate set for PASSTHRU
  uint8_t ttffCount;      // 0: no transform
  uint8_t projected;
  uint8_t pointSnap;      // point sampling of a 2D texture: coordinates snapped as Direct3D does
};

struct FFPKey {
  uint8_t rhw;
  uint8_t weights;        // blend weights in the vertex
  uint8_t vertexBlend;    // matrices blended (0: world only)
  uint8_t hasNormal, hasDiffuse, hasSpecular, hasPSize;
  uint8_t tcSize[8];      // components of each texture coordinate set in the vertex (0: absent)
  uint8_t lighting, localViewer, normalize, specular, colorVertex;
  uint8_t diffSrc, ambSrc, specSrc, emiSrc;
  uint8_t numLights;
  uint8_t lightType[8];
  uint8_t fog;            // 0 off, 1 vertex, 2 table (per pixel), 3 from specular alpha
  uint8_t fogFunc;        // D3DFOG_*
  uint8_t rangeFog;
  uint8_t numStages;
  FFPStage stage[8];
  uint8_t alphaFunc;      // 0: test off
  uint8_t flat;
  uint8_t clipPlanes;     // bit mask
  uint8_t pad[3];

  bool operator==(const FFPKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

struct FFPKeyHash {
  size_t operator()(const FFPKey& k) const {
    const auto* p = reinterpret_cast<const uint8_t*>(&k);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < sizeof k; i++) h = (h ^ p[i]) * 1099511628211ull;
    return size_t(h);
  }
};

// The key for a draw. `texKinds` gives 0/1/2 per stage for the bound textures.
FFPKey BuildFFPKey(const D3D9State& s, const VertexLayout& layout, int numLights, const uint8_t* lightTypes,
                   const uint8_t* texKinds);
std::string FFPVertexShader(const FFPKey& k, bool clipControl);
std::string FFPFragmentShader(const FFPKey& k);

}  // namespace d3d9
