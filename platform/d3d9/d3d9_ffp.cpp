// GLSL for Direct3D 9's fixed-function pipeline.
//
// Conventions of the generated code:
//  - Matrices are uploaded as Direct3D stores them (row-major, row vectors);
//    read column-major by GLSL they are transposed, so `M * v` in GLSL is
//    Direct3D's `v x M`.
//  - Lighting runs in Direct3D's (left-handed) camera space; the CPU puts
//    light positions and directions there.
//  - Output clip coordinates are Direct3D's, then mapped to OpenGL's: y is
//    negated (our framebuffers hold the top row first) and everything moves
//    by half a pixel, because Direct3D 9 puts pixel centres on integer
//    coordinates.
//  - Point sampling of a 2D texture moves the coordinates by half of 1/256
//    texel. Direct3D hardware snaps coordinates to a 1/256-texel grid
//    (round to nearest) before it picks a texel, so a pixel that samples
//    exactly on a texel corner (an image drawn at integer pixel positions)
//    gets the texel right and below; OpenGL rasterizers interpolate a hair
//    either side of the corner. floor(round(256 t) / 256) == floor(t + 1/512)
//    for texel coordinates t, so the bias is that snap for nearest sampling.
//    Added here rather than in the fragment stage, it costs nothing per pixel
//    and leaves the fragment code (and llvmpipe's fast path) as it was; a
//    constant added to every vertex comes out of interpolation unchanged.
//    Stages that filter linearly, or mix point and linear, are untouched.
//  - A point or spot light whose three attenuation factors are all 0 is lit
//    with attenuation 1. Direct3D leaves that case undefined; the library's
//    own light is such a light and was made to look lit.
#include "d3d9/d3d9_ffp.h"

#include <sstream>

namespace d3d9 {

FFPKey BuildFFPKey(const D3D9State& s, const VertexLayout& layout, int numLights, const uint8_t* lightTypes,
                   const uint8_t* texKinds) {
  // Zeroing first leaves every field not set below at 0, including stages past numStages and any
  // padding, so equal states give byte-identical keys.
  FFPKey k;
  std::memset(&k, 0, sizeof k);
  const DWORD* rs = s.renderState;
  // Pre-transformed (rhw) vertices skip vertex blending, lighting, clip planes, vertex fog and
  // texture-coordinate generation further down.
  k.rhw = layout.positionT;
  for (const VertexElement& e : layout.elements) {
    switch (e.usage) {
      case D3DDECLUSAGE_BLENDWEIGHT: k.weights = uint8_t(DeclTypeComponents(e.type)); break;
      case D3DDECLUSAGE_NORMAL: k.hasNormal = 1; break;
      case D3DDECLUSAGE_PSIZE: k.hasPSize = 1; break;
      case D3DDECLUSAGE_COLOR:
        if (e.usageIndex == 0) k.hasDiffuse = 1;
        if (e.usageIndex == 1) k.hasSpecular = 1;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        // tcSize holds the component count per coordinate set; 0 means the layout has no such set,
        // and indices of 8 or more are ignored.
        if (e.usageIndex < 8) k.tcSize[e.usageIndex] = uint8_t(DeclTypeComponents(e.type));
        break;
    }
  }
  if (!k.rhw) {
    DWORD vb = rs[D3DRS_VERTEXBLEND];
    // vertexBlend is the number of matrices: D3DVBF_2WEIGHTS (2) gives 3, D3DVBF_0WEIGHTS gives 1,
    // and other values leave 0, which the vertex shader treats like a single matrix.
    if (vb >= D3DVBF_1WEIGHTS && vb <= D3DVBF_3WEIGHTS) k.vertexBlend = uint8_t(vb + 1);
    else if (vb == D3DVBF_0WEIGHTS) k.vertexBlend = 1;
    if (k.vertexBlend > 4) k.vertexBlend = 4;
    if (rs[D3DRS_LIGHTING]) {
      k.lighting = 1;
      k.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
      k.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
      k.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
      // Masked to 0..3, the material-source range (material, colour 1, colour 2).
      k.diffSrc = uint8_t(rs[D3DRS_DIFFUSEMATERIALSOURCE] & 3);
      k.ambSrc = uint8_t(rs[D3DRS_AMBIENTMATERIALSOURCE] & 3);
      k.specSrc = uint8_t(rs[D3DRS_SPECULARMATERIALSOURCE] & 3);
      k.emiSrc = uint8_t(rs[D3DRS_EMISSIVEMATERIALSOURCE] & 3);
      // Capped at 8 to match the size-8 light uniform arrays; lightTypes must hold at least that
      // many entries.
      k.numLights = uint8_t(numLights > 8 ? 8 : numLights);
      for (int i = 0; i < k.numLights; i++) k.lightType[i] = lightTypes[i];
    }
    // Only the low six bits are kept, one per entry of u_clipPlane[6].
    k.clipPlanes = uint8_t(rs[D3DRS_CLIPPLANEENABLE] & 0x3f);
  }
  k.specular = rs[D3DRS_SPECULARENABLE] != 0;
  // fog 1 is per-vertex fog, 2 is table (per-pixel) fog from eye Z, 3 is fog enabled with neither
  // mode, which takes its factor from specular alpha. Table mode wins over vertex mode;
  // pre-transformed vertices with only a vertex mode fall to 3.
  if (rs[D3DRS_FOGENABLE]) {
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
      k.fog = 2;
      k.fogFunc = uint8_t(rs[D3DRS_FOGTABLEMODE]);
    } else if (rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !k.rhw) {
      k.fog = 1;
      k.fogFunc = uint8_t(rs[D3DRS_FOGVERTEXMODE]);
      k.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    } else {
      k.fog = 3;
    }
  }
  for (int i = 0; i < 8; i++) {
    const DWORD* t = s.textureStageState[i];
    // Only the leading run of enabled stages counts: the first disabled stage or unknown op ends
    // the list, so numStages is that run's length.
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE || t[D3DTSS_COLOROP] > D3DTOP_LERP) break;
    FFPStage& st = k.stage[i];
    st.colorOp = uint8_t(t[D3DTSS_COLOROP]);
    // Six bits keep the source selector (low four) and the complement and alpha-replicate flags
    // that Arg reads.
    st.colorArg0 = uint8_t(t[D3DTSS_COLORARG0] & 0x3f);
    st.colorArg1 = uint8_t(t[D3DTSS_COLORARG1] & 0x3f);
    st.colorArg2 = uint8_t(t[D3DTSS_COLORARG2] & 0x3f);
    // An unknown alpha op becomes DISABLE, which the fragment shader treats as keeping the
    // previous alpha.
    st.alphaOp = uint8_t(t[D3DTSS_ALPHAOP] <= D3DTOP_LERP ? t[D3DTSS_ALPHAOP] : D3DTOP_DISABLE);
    st.alphaArg0 = uint8_t(t[D3DTSS_ALPHAARG0] & 0x3f);
    st.alphaArg1 = uint8_t(t[D3DTSS_ALPHAARG1] & 0x3f);
    st.alphaArg2 = uint8_t(t[D3DTSS_ALPHAARG2] & 0x3f);
    // Only the temp register is told apart; any other result register writes the current colour.
    st.resultArg = uint8_t((t[D3DTSS_RESULTARG] & 0xf) == D3DTA_TEMP ? 1 : 0);
    st.texKind = texKinds[i];
    const DWORD tci = t[D3DTSS_TEXCOORDINDEX];
    // The high half of the index selects generation: 1 camera-space normal, 2 camera-space
    // position, 3 reflection vector, 4 sphere map; the low three bits pick a vertex coordinate set
    // 0..7.
    st.tciMode = uint8_t((tci >> 16) & 0xf);
    st.tciIndex = uint8_t(tci & 7);
    if (k.rhw && st.tciMode != 0) st.tciMode = 0;
    const DWORD ttff = t[D3DTSS_TEXTURETRANSFORMFLAGS];
    // A count above 4 is treated as 0, which skips the texture matrix.
    st.ttffCount = uint8_t(ttff & 0xff) <= 4 ? uint8_t(ttff & 0xff) : 0;
    st.projected = (ttff & D3DTTFF_PROJECTED) ? 1 : 0;
    const DWORD* sp = s.samplerState[i];
    auto point = [](DWORD f) { return f == D3DTEXF_NONE || f == D3DTEXF_POINT; };
    // Snapping only applies to 2D textures whose magnification and minification filters are both
    // point (or none); the mip filter is not consulted.
    st.pointSnap = st.texKind == 1 && point(sp[D3DSAMP_MAGFILTER]) && point(sp[D3DSAMP_MINFILTER]);
    k.numStages = uint8_t(i + 1);
  }
  // An out-of-range compare function becomes ALWAYS, and the next line turns ALWAYS into 0, so
  // alphaFunc 0 means no alpha test.
  if (rs[D3DRS_ALPHATESTENABLE] && rs[D3DRS_ALPHAFUNC] != D3DCMP_ALWAYS)
    k.alphaFunc = uint8_t(rs[D3DRS_ALPHAFUNC] >= D3DCMP_NEVER && rs[D3DRS_ALPHAFUNC] <= D3DCMP_ALWAYS
                              ? rs[D3DRS_ALPHAFUNC]
                              : D3DCMP_ALWAYS);
  if (k.alphaFunc == D3DCMP_ALWAYS) k.alphaFunc = 0;
  k.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  return k;
}

// Varyings cost interpolation per pixel (a lot on a software rasterizer):
// only what the fragment stage reads is passed.
static bool NeedsSpecular(const FFPKey& k) {
  // Fog mode 3 reads the specular alpha, so the varying is needed even without specular enabled.
  if (k.specular || k.fog == 3) return true;
  for (int i = 0; i < k.numStages; i++) {
    const FFPStage& st = k.stage[i];
    // Any stage argument whose selector is specular counts, with or without modifiers, including
    // arg0 of ops that ignore it.
    for (uint8_t a : {st.colorArg0, st.colorArg1, st.colorArg2, st.alphaArg0, st.alphaArg1, st.alphaArg2})
      if ((a & 0xf) == D3DTA_SPECULAR) return true;
  }
  return false;
}
// v_fog carries the fog factor for vertex fog and specular-alpha fog; table fog instead passes eye
// Z through v_eyeZ.
static bool NeedsFogVarying(const FFPKey& k) { return k.fog == 1 || k.fog == 3; }
static bool NeedsEyeZ(const FFPKey& k) { return k.fog == 2; }
static bool StageSamples(const FFPKey& k, int s) { return k.stage[s].texKind != 0; }
// A 2D texture read without projection needs two coordinates only.
static bool TwoCoords(const FFPKey& k, int s) { return k.stage[s].texKind == 1 && !k.stage[s].projected; }
// The component a projected 2D read divides by (-1: none): the last one the
// texture transform makes.
static int Divisor(const FFPKey& k, int s) {
  const FFPStage& st = k.stage[s];
  // Example: a projected 2D read with ttffCount 3 divides by component 2 (tc.z); a count of 0 or 1
  // gives -1 and no division.
  return st.texKind == 1 && st.projected && st.ttffCount >= 2 ? st.ttffCount - 1 : -1;
}

// Declared only in the vertex shader; the fragment shader declares its own smaller set of
// uniforms.
static const char* kCommonUniforms = R"(
uniform mat4 u_worldView[4];
uniform mat3 u_normalMat[4];
uniform mat4 u_proj;
uniform mat4 u_texMat[8];
uniform vec4 u_vp;          // viewport x, y, width, height in pixels
uniform vec4 u_matDiffuse, u_matAmbient, u_matSpecular, u_matEmissive;
uniform float u_matPower;
uniform vec4 u_globalAmbient;
uniform vec4 u_lightDiffuse[8], u_lightSpecular[8], u_lightAmbient[8];
uniform vec3 u_lightPos[8], u_lightDir[8];
uniform vec4 u_lightAtt[8];   // a0, a1, a2, range
uniform vec4 u_lightSpot[8];  // cos(theta/2), cos(phi/2), falloff, attenuation-is-zero
uniform vec4 u_fogParams;     // start, end, density
uniform vec4 u_fogColor;
uniform float u_pointSize;
uniform vec4 u_clipPlane[6];
uniform mat4 u_world0;
uniform vec2 u_texelBias[8];  // half a 1/256 texel of each stage's texture, in texture coordinates
)";

// clipControl true keeps Direct3D's 0..w depth range in clip z; false remaps it to OpenGL's -w..w.
std::string FFPVertexShader(const FFPKey& k, bool clipControl) {
  std::ostringstream o;
  o << "#version 330 core\n";
  o << kCommonUniforms;
  o << "layout(location=0) in vec4 a_pos;\n"
       "layout(location=1) in vec4 a_weights;\n"
       "layout(location=2) in vec4 a_indices;\n"
       "layout(location=3) in vec3 a_normal;\n"
       "layout(location=4) in float a_psize;\n"
       "layout(location=5) in vec4 a_color0;\n"
       "layout(location=6) in vec4 a_color1;\n";
  // All eight coordinate attributes are declared whatever the key, so attribute locations stay the
  // same for every generated shader.
  for (int i = 0; i < 8; i++) o << "layout(location=" << (kAttrTexCoord0 + i) << ") in vec4 a_tc" << i << ";\n";
  const char* q = k.flat ? "flat " : "";
  o << q << "out vec4 v_diffuse;\n";
  // An unused output is declared as a plain global so the assignments below still compile without
  // costing an interpolated varying.
  if (NeedsSpecular(k)) o << q << "out vec4 v_specular;\n";
  else o << "vec4 v_specular;\n";
  if (NeedsFogVarying(k)) o << "out float v_fog;\n";
  else o << "float v_fog;\n";
  if (NeedsEyeZ(k)) o << "out float v_eyeZ;\n";
  else o << "float v_eyeZ;\n";
  for (int i = 0; i < k.numStages; i++)
    if (StageSamples(k, i)) o << "out " << (TwoCoords(k, i) ? "vec2" : "vec4") << " v_tc" << i << ";\n";
  // Redeclared with size 6 so each enabled plane bit indexes it directly.
  if (k.clipPlanes) o << "out float gl_ClipDistance[6];\n";

  o << "void main() {\n";
  // In the pre-transformed path N stays zero, so lighting and normal-based coordinate generation
  // see a zero normal there.
  o << "  vec4 eye = vec4(0.0); vec3 N = vec3(0.0);\n";
  if (k.rhw) {
    // Pre-transformed: x, y in pixels of the target, z depth 0..1, w = 1/rhw.
    o << "  float w = (a_pos.w != 0.0) ? 1.0 / a_pos.w : 1.0;\n"
         "  vec2 ndc = vec2((a_pos.x + 0.5 - u_vp.x) / u_vp.z * 2.0 - 1.0,\n"
         "                  (a_pos.y + 0.5 - u_vp.y) / u_vp.w * 2.0 - 1.0);\n";
    if (clipControl) o << "  gl_Position = vec4(ndc * w, a_pos.z * w, w);\n";
    else o << "  gl_Position = vec4(ndc * w, (2.0 * a_pos.z - 1.0) * w, w);\n";
    // Giving eye z the value w lets table fog use 1/rhw as depth for pre-transformed vertices.
    o << "  eye = vec4(0.0, 0.0, w, 1.0);\n";
  } else {
    o << "  vec4 p = vec4(a_pos.xyz, 1.0);\n";
    if (k.vertexBlend <= 1) {
      o << "  eye = u_worldView[0] * p;\n";
      if (k.hasNormal) o << "  N = u_normalMat[0] * a_normal;\n";
    } else {
      // Weights 0..n-2 from the vertex, the last one the rest to 1.
      o << "  float wsum = 0.0;\n";
      for (int i = 0; i < k.vertexBlend; i++) {
        // Example with vertexBlend 3: w0 = a_weights[0], w1 = a_weights[1], w2 = 1 - w0 - w1.
        if (i < k.vertexBlend - 1) o << "  float w" << i << " = a_weights[" << i << "]; wsum += w" << i << ";\n";
        else o << "  float w" << i << " = 1.0 - wsum;\n";
        o << "  eye += w" << i << " * (u_worldView[" << i << "] * p);\n";
        if (k.hasNormal) o << "  N += w" << i << " * (u_normalMat[" << i << "] * a_normal);\n";
      }
    }
    o << "  vec4 clip = u_proj * eye;\n";
    o << "  clip.y = -clip.y;\n";
    // One pixel spans 2/width in NDC, so 1/width is half a pixel; multiplying by clip.w keeps the
    // shift exact after the perspective divide.
    o << "  clip.xy += vec2(1.0 / u_vp.z, 1.0 / u_vp.w) * clip.w;\n";
    if (!clipControl) o << "  clip.z = 2.0 * clip.z - clip.w;\n";
    o << "  gl_Position = clip;\n";
    // normalize of a zero vector is undefined in GLSL, so zero normals are left as they are.
    if (k.normalize && k.hasNormal) o << "  if (dot(N, N) > 0.0) N = normalize(N);\n";
    if (k.clipPlanes) {
      // Clip distances use world matrix 0 only, even when blending, so planes are compared against
      // that world-space position.
      o << "  vec4 worldPos = u_world0 * p;\n";
      for (int i = 0; i < 6; i++)
        if (k.clipPlanes & (1 << i)) o << "  gl_ClipDistance[" << i << "] = dot(worldPos, u_clipPlane[" << i << "]);\n";
    }
  }
  o << "  v_eyeZ = eye.z;\n";
  o << "  gl_PointSize = " << (k.hasPSize ? "a_psize" : "u_pointSize") << ";\n";

  // ---- colours
  const char* vdiff = k.hasDiffuse ? "a_color0" : "vec4(1.0)";
  const char* vspec = k.hasSpecular ? "a_color1" : "vec4(0.0)";
  if (!k.lighting) {
    o << "  v_diffuse = " << vdiff << ";\n  v_specular = " << vspec << ";\n";
  } else {
    // A material source uses a vertex colour only when COLORVERTEX is on and the layout has that
    // colour; otherwise it falls back to the material uniform.
    auto src = [&](int s, const char* mat) -> std::string {
      if (k.colorVertex && s == D3DMCS_COLOR1 && k.hasDiffuse) return "a_color0";
      if (k.colorVertex && s == D3DMCS_COLOR2 && k.hasSpecular) return "a_color1";
      return mat;
    };
    o << "  vec4 mD = " << src(k.diffSrc, "u_matDiffuse") << ";\n";
    o << "  vec4 mA = " << src(k.ambSrc, "u_matAmbient") << ";\n";
    o << "  vec4 mS = " << src(k.specSrc, "u_matSpecular") << ";\n";
    o << "  vec4 mE = " << src(k.emiSrc, "u_matEmissive") << ";\n";
    o << "  vec3 amb = u_globalAmbient.rgb, dif = vec3(0.0), spe = vec3(0.0);\n";
    o << "  vec3 P = eye.xyz;\n";
    // Without a local viewer the view vector is the fixed camera-space -z; a vertex at the eye
    // also falls back to it.
    o << "  vec3 V = " << (k.localViewer ? "(dot(P, P) > 0.0) ? normalize(-P) : vec3(0.0, 0.0, -1.0)" : "vec3(0.0, 0.0, -1.0)")
      << ";\n";
    for (int i = 0; i < k.numLights; i++) {
      o << "  {\n    vec3 L; float att = 1.0;\n";
      if (k.lightType[i] == D3DLIGHT_DIRECTIONAL) {
        o << "    L = -u_lightDir[" << i << "];\n";
      } else {
        // u_lightSpot.w nonzero skips the distance formula and keeps attenuation 1. Example: a0 1,
        // a1 0, a2 0.01 at dist 10 gives 1/(1+1) = 0.5; beyond the range A.w the light adds
        // nothing.
        o << "    vec3 d = u_lightPos[" << i << "] - P; float dist = length(d);\n"
             "    L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, -1.0);\n"
             "    vec4 A = u_lightAtt[" << i << "];\n"
             "    if (dist > A.w) att = 0.0;\n"
             "    else if (u_lightSpot[" << i << "].w == 0.0) att = 1.0 / max(A.x + A.y * dist + A.z * dist * dist, 1e-20);\n";
        if (k.lightType[i] == D3DLIGHT_SPOT) {
          o << "    vec4 S = u_lightSpot[" << i << "];\n"
               "    float rho = dot(-L, u_lightDir[" << i << "]);\n"
               "    float spot = rho > S.x ? 1.0 : (rho <= S.y ? 0.0 : pow(max((rho - S.y) / max(S.x - S.y, 1e-20), 0.0), S.z));\n"
               "    att *= spot;\n";
        }
      }
      // Ambient is added whatever way the surface faces; diffuse and specular only when N faces
      // the light.
      o << "    amb += att * u_lightAmbient[" << i << "].rgb;\n"
           "    float ndl = dot(N, L);\n"
           "    if (ndl > 0.0) {\n"
           "      dif += att * ndl * u_lightDiffuse[" << i << "].rgb;\n";
      // A power of 0 gives full specular rather than pow(nh, 0.0), which GLSL leaves undefined
      // when nh is 0.
      if (k.specular)
        o << "      vec3 H = normalize(V + L);\n"
             "      float nh = max(dot(N, H), 0.0);\n"
             "      spe += att * (u_matPower > 0.0 ? pow(nh, u_matPower) : 1.0) * u_lightSpecular[" << i << "].rgb;\n";
      o << "    }\n  }\n";
    }
    // Alpha comes from the diffuse material source; colours are clamped to 0..1 as they leave the
    // vertex stage.
    o << "  v_diffuse = vec4(clamp(mE.rgb + mA.rgb * amb + mD.rgb * dif, 0.0, 1.0), clamp(mD.a, 0.0, 1.0));\n";
    o << "  v_specular = vec4(clamp(mS.rgb * spe, 0.0, 1.0), clamp(mS.a, 0.0, 1.0));\n";
  }

  // ---- fog factor
  if (k.fog == 1) {
    // Range fog uses true distance from the eye, otherwise depth only.
    o << "  float fd = " << (k.rangeFog ? "length(eye.xyz)" : "abs(eye.z)") << ";\n";
    switch (k.fogFunc) {
      case D3DFOG_LINEAR:
        // Example: start 10, end 50, distance 30 gives (50-30)/(50-10) = 0.5; equal start and end
        // gives 1, no fog.
        o << "  v_fog = (u_fogParams.y != u_fogParams.x) ? clamp((u_fogParams.y - fd) / (u_fogParams.y - u_fogParams.x), 0.0, 1.0) : 1.0;\n";
        break;
      case D3DFOG_EXP: o << "  v_fog = clamp(exp(-fd * u_fogParams.z), 0.0, 1.0);\n"; break;
      // Any function other than linear or exp takes the squared-exponent form.
      default: o << "  v_fog = clamp(exp(-(fd * u_fogParams.z) * (fd * u_fogParams.z)), 0.0, 1.0);\n"; break;
    }
  } else if (k.fog == 3) {
    // Runs after the colour block, so v_specular is already written (vertex colour or lit
    // specular).
    o << "  v_fog = v_specular.a;\n";
  } else {
    o << "  v_fog = 1.0;\n";
  }

  // ---- texture coordinates
  for (int s = 0; s < k.numStages; s++) {
    if (!StageSamples(k, s)) continue;
    const FFPStage& st = k.stage[s];
    o << "  {\n    vec4 tc;\n";
    // Modes 1-4 generate coordinates in camera space; anything else reads the vertex coordinate
    // set chosen by tciIndex.
    switch (st.tciMode) {
      case 1: o << "    tc = vec4(N, 1.0);\n"; break;
      case 2: o << "    tc = vec4(eye.xyz, 1.0);\n"; break;
      case 3: o << "    vec3 E = (dot(eye.xyz, eye.xyz) > 0.0) ? normalize(eye.xyz) : vec3(0.0, 0.0, 1.0);\n"
                   "    tc = vec4(E - 2.0 * dot(N, E) * N, 1.0);\n"; break;
      // m scales the reflection so R lands on the sphere-map disc, centred at (0.5, 0.5).
      case 4: o << "    vec3 E = (dot(eye.xyz, eye.xyz) > 0.0) ? normalize(eye.xyz) : vec3(0.0, 0.0, 1.0);\n"
                   "    vec3 R = E - 2.0 * dot(N, E) * N; float m = 2.0 * sqrt(R.x * R.x + R.y * R.y + (R.z - 1.0) * (R.z - 1.0));\n"
                   "    tc = vec4(R.x / m + 0.5, R.y / m + 0.5, 0.0, 1.0);\n"; break;
      default: {
        // n is 0 when the layout lacks the chosen set, giving (0, 0, 1, 0).
        int n = k.tcSize[st.tciIndex];
        std::string a = "a_tc" + std::to_string(st.tciIndex);
        // A missing component after the last one reads 1, the rest 0.
        switch (n) {
          case 0: o << "    tc = vec4(0.0, 0.0, 1.0, 0.0);\n"; break;
          case 1: o << "    tc = vec4(" << a << ".x, 1.0, 0.0, 0.0);\n"; break;
          case 2: o << "    tc = vec4(" << a << ".xy, 1.0, 0.0);\n"; break;
          case 3: o << "    tc = vec4(" << a << ".xyz, 1.0);\n"; break;
          default: o << "    tc = " << a << ";\n"; break;
        }
      }
    }
    // Any nonzero count applies the stage's matrix to all four components.
    if (st.ttffCount > 0) o << "    tc = u_texMat[" << s << "] * tc;\n";
    if (st.pointSnap) {
      // Scaled by the divisor of a projected read, so that the bias survives the division.
      const int q = Divisor(k, s);
      // Example: with divisor index 3 the bias is multiplied by tc.w, so after the fragment
      // divides by tc.w exactly u_texelBias remains.
      o << "    tc.xy += u_texelBias[" << s << "]" << (q >= 0 ? " * tc[" + std::to_string(q) + "]" : "") << ";\n";
    }
    // Two-coordinate stages pass only .xy, matching the vec2 input the fragment shader declares.
    o << "    v_tc" << s << " = tc" << (TwoCoords(k, s) ? ".xy" : "") << ";\n  }\n";
  }
  o << "}\n";
  return o.str();
}

// Builds the GLSL value of one stage argument; at stage 0 CURRENT is the diffuse colour, and
// unknown selectors read white.
static std::string Arg(uint8_t a, int stage, bool alpha) {
  std::string v;
  switch (a & 0xf) {
    case D3DTA_DIFFUSE: v = "v_diffuse"; break;
    case D3DTA_CURRENT: v = stage == 0 ? "v_diffuse" : "cur"; break;
    case D3DTA_TEXTURE: v = "tex"; break;
    case D3DTA_TFACTOR: v = "u_tfactor"; break;
    case D3DTA_SPECULAR: v = "v_specular"; break;
    case D3DTA_TEMP: v = "tmp"; break;
    case D3DTA_CONSTANT: v = "u_constant[" + std::to_string(stage) + "]"; break;
    default: v = "vec4(1.0)"; break;
  }
  // Complement is applied before alpha replicate, so both together replicate the complemented
  // alpha; replicate is skipped for alpha, which reads .a anyway.
  if (a & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  if ((a & D3DTA_ALPHAREPLICATE) && !alpha) v = "vec4(" + v + ".a)";
  return v;
}

// The operation on 4-vectors; the caller takes .rgb or .a.
static std::string Op(uint8_t op, const std::string& a0, const std::string& a1, const std::string& a2) {
  // Arguments are pasted as text, so each must already be a self-contained expression (Arg wraps
  // its modified forms in parentheses or a constructor).
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return a1 + " * " + a2;
    case D3DTOP_MODULATE2X: return "2.0 * " + a1 + " * " + a2;
    case D3DTOP_MODULATE4X: return "4.0 * " + a1 + " * " + a2;
    case D3DTOP_ADD: return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED: return a1 + " + " + a2 + " - vec4(0.5)";
    case D3DTOP_ADDSIGNED2X: return "2.0 * (" + a1 + " + " + a2 + " - vec4(0.5))";
    case D3DTOP_SUBTRACT: return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH: return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA: return "mix(" + a2 + ", " + a1 + ", v_diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA: return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA: return "mix(" + a2 + ", " + a1 + ", u_tfactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM: return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA: return "mix(" + a2 + ", " + a1 + ", cur.a)";
    case D3DTOP_PREMODULATE: return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return a1 + " + " + a1 + ".a * " + a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA: return a1 + " * " + a2 + " + vec4(" + a1 + ".a)";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "(1.0 - " + a1 + ".a) * " + a2 + " + " + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return "(vec4(1.0) - " + a1 + ") * " + a2 + " + vec4(" + a1 + ".a)";
    case D3DTOP_DOTPRODUCT3:
      // Example: both arguments (1, 0.5, 0.5) give 4 * (0.5 * 0.5) = 1, written to all four
      // channels.
      return "vec4(clamp(4.0 * dot((" + a1 + ").rgb - vec3(0.5), (" + a2 + ").rgb - vec3(0.5)), 0.0, 1.0))";
    case D3DTOP_MULTIPLYADD: return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP: return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    // Bump-mapping ops keep the current value.
    case D3DTOP_BUMPENVMAP: case D3DTOP_BUMPENVMAPLUMINANCE: return "cur";
    default: return a1;
  }
}

// Inputs must match what FFPVertexShader writes for the same key, which the shared helper
// predicates keep in step.
std::string FFPFragmentShader(const FFPKey& k) {
  std::ostringstream o;
  o << "#version 330 core\n";
  const char* q = k.flat ? "flat " : "";
  o << q << "in vec4 v_diffuse;\n";
  if (NeedsSpecular(k)) o << q << "in vec4 v_specular;\n";
  else o << "const vec4 v_specular = vec4(0.0);\n";
  if (NeedsFogVarying(k)) o << "in float v_fog;\n";
  if (NeedsEyeZ(k)) o << "in float v_eyeZ;\n";
  for (int i = 0; i < k.numStages; i++) {
    if (StageSamples(k, i)) o << "in " << (TwoCoords(k, i) ? "vec2" : "vec4") << " v_tc" << i << ";\n";
    if (k.stage[i].texKind == 2) o << "uniform samplerCube u_tex" << i << ";\n";
    else if (k.stage[i].texKind == 1) o << "uniform sampler2D u_tex" << i << ";\n";
  }
  o << "uniform vec4 u_tfactor;\nuniform vec4 u_constant[8];\nuniform float u_alphaRef;\n"
       "uniform vec4 u_fogParams;\nuniform vec4 u_fogColor;\n";
  o << "out vec4 o_color;\n";
  // The library's own stage set-up (texture times diffuse in colour and
  // alpha, nothing after it) as the plainest code: software rasterizers
  // recognise this form and draw it on a much faster path.
  auto diffuseArg = [](uint8_t a) { return a == D3DTA_DIFFUSE || a == D3DTA_CURRENT; };
  if (k.numStages == 1 && !k.specular && !k.fog && !k.alphaFunc && k.stage[0].resultArg == 0 &&
      k.stage[0].colorOp == D3DTOP_MODULATE && k.stage[0].alphaOp == D3DTOP_MODULATE &&
      ((k.stage[0].colorArg1 == D3DTA_TEXTURE && diffuseArg(k.stage[0].colorArg2)) ||
       (k.stage[0].colorArg2 == D3DTA_TEXTURE && diffuseArg(k.stage[0].colorArg1))) &&
      ((k.stage[0].alphaArg1 == D3DTA_TEXTURE && diffuseArg(k.stage[0].alphaArg2)) ||
       (k.stage[0].alphaArg2 == D3DTA_TEXTURE && diffuseArg(k.stage[0].alphaArg1))) &&
      k.stage[0].texKind != 2) {
    // Cube textures are excluded above, so each branch here has a 2D texture or none.
    if (k.stage[0].texKind == 1 && TwoCoords(k, 0))
      o << "void main() {\n  o_color = texture(u_tex0, v_tc0) * v_diffuse;\n}\n";
    else if (k.stage[0].texKind == 1 && Divisor(k, 0) >= 0)
      o << "void main() {\n  o_color = texture(u_tex0, v_tc0.xy / v_tc0[" << Divisor(k, 0) << "]) * v_diffuse;\n}\n";
    else if (k.stage[0].texKind == 1)
      o << "void main() {\n  o_color = texture(u_tex0, v_tc0.xy) * v_diffuse;\n}\n";
    else
      o << "void main() {\n  o_color = v_diffuse;\n}\n";
    return o.str();
  }
  // cur starts as diffuse so stage 0's CURRENT matches; tmp starts at zero; tex is rewritten by
  // every stage.
  o << "void main() {\n  vec4 cur = v_diffuse; vec4 tmp = vec4(0.0); vec4 tex;\n";
  for (int s = 0; s < k.numStages; s++) {
    const FFPStage& st = k.stage[s];
    o << "  {\n";
    if (st.texKind == 1) {
      if (Divisor(k, s) >= 0)
        o << "    tex = texture(u_tex" << s << ", v_tc" << s << ".xy / v_tc" << s << "[" << Divisor(k, s) << "]);\n";
      else
        o << "    tex = texture(u_tex" << s << ", v_tc" << s << (TwoCoords(k, s) ? "" : ".xy") << ");\n";
    } else if (st.texKind == 2) {
      o << "    tex = texture(u_tex" << s << ", v_tc" << s << ".xyz);\n";
    } else {
      o << "    tex = vec4(1.0);\n";   // no texture bound: white
    }
    std::string c = Op(st.colorOp, Arg(st.colorArg0, s, false), Arg(st.colorArg1, s, false), Arg(st.colorArg2, s, false));
    // A disabled alpha op keeps the previous alpha: diffuse at stage 0, cur afterwards.
    std::string a = st.alphaOp == D3DTOP_DISABLE
                        ? (s == 0 ? std::string("v_diffuse") : std::string("cur"))
                        : Op(st.alphaOp, Arg(st.alphaArg0, s, true), Arg(st.alphaArg1, s, true), Arg(st.alphaArg2, s, true));
    // A stage that writes tmp leaves cur unchanged for the next stage.
    const char* dst = st.resultArg ? "tmp" : "cur";
    // Clamping each stage keeps ops such as SUBTRACT or ADDSIGNED2X from passing values outside
    // 0..1 to later stages.
    o << "    vec3 rc = clamp((" << c << ").rgb, 0.0, 1.0);\n";
    o << "    float ra = clamp((" << a << ").a, 0.0, 1.0);\n";
    o << "    " << dst << " = vec4(rc, ra);\n  }\n";
  }
  // Specular is added after all stages, before the alpha test and fog.
  if (k.specular) o << "  cur.rgb = clamp(cur.rgb + v_specular.rgb, 0.0, 1.0);\n";
  if (k.alphaFunc) {
    // Indexed by the compare value 1..8; entry 0 is never used because 0 means no test, and ALWAYS
    // was cleared when the key was built.
    static const char* cmp[] = {"", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
    // Alpha is put on the 0..255 scale that u_alphaRef is compared on: 0.5 gives 128.
    o << "  float a8 = floor(cur.a * 255.0 + 0.5);\n";
    if (k.alphaFunc == D3DCMP_NEVER) o << "  discard;\n";
    else o << "  if (!(a8 " << cmp[k.alphaFunc] << " u_alphaRef)) discard;\n";
  }
  if (k.fog == 2) {
    // Table fog always uses depth; rangeFog is ignored here.
    o << "  float fd = abs(v_eyeZ); float f;\n";
    switch (k.fogFunc) {
      case D3DFOG_LINEAR:
        o << "  f = (u_fogParams.y != u_fogParams.x) ? clamp((u_fogParams.y - fd) / (u_fogParams.y - u_fogParams.x), 0.0, 1.0) : 1.0;\n";
        break;
      case D3DFOG_EXP: o << "  f = clamp(exp(-fd * u_fogParams.z), 0.0, 1.0);\n"; break;
      default: o << "  f = clamp(exp(-(fd * u_fogParams.z) * (fd * u_fogParams.z)), 0.0, 1.0);\n"; break;
    }
    o << "  cur.rgb = mix(u_fogColor.rgb, cur.rgb, f);\n";
  } else if (k.fog == 1 || k.fog == 3) {
    // The factor is clamped again because interpolation can take it slightly out of range.
    o << "  cur.rgb = mix(u_fogColor.rgb, cur.rgb, clamp(v_fog, 0.0, 1.0));\n";
  }
  o << "  o_color = cur;\n}\n";
  return o.str();
}

}  // namespace d3d9
