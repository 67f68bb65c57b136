# Bone.fx: skinning on the GPU (our effect format, GLSL 3.30).
#
# Vertices (FVF 0x1158, 44 bytes): position, the first bone's weight w, four
# bone indices (the first two used: the second bone gets 1 - w), normal,
# diffuse colour, uv. The library sets:
#   matWorld      the bone palette: for bone i, translation(-rest position of i)
#                 x the bone's posed matrix (up to 128 bones, in a uniform block:
#                 512 vec4 are more than a vertex program's default block promises)
#   mViewProj     world x view x projection of the instance
#   mWorld        the instance's world matrix (normals are lit in world space,
#                 where the light is; identity when not set)
#   vLightDir     xyz: towards the light (normalised); w: the library's light w
#   bLight        the lighting switch
#   fTime         grows by 0.01 per draw; nothing here moves with it
#   uv_offset_u/v the material's texture scroll
#   AlphaTest     the material's alpha test: texels whose alpha is below
#   AlphaRef      AlphaRef (0..1) are not drawn (no colour, no depth)
# Stage 0 holds the material's texture (white when none), stage 1 the toon
# texture when toon shading is on (not read here).
#
# Looks: colour = vertex colour x texture, lit when bLight by
# 0.125 + max(0, N . vLightDir) (the library's ambient and one directional
# light), alpha from the colour and the texture.

parameter float4x4 matWorld[128]
parameter float4x4 mViewProj = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4x4 mWorld = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4 vLightDir = 0 1 0 1
parameter bool bLight = true
parameter float fTime
parameter float uv_offset_u
parameter float uv_offset_v
parameter bool AlphaTest
parameter float AlphaRef

glsl BoneVS
layout(std140) uniform BonePalette { mat4 matWorld[128]; };
uniform mat4 mViewProj;
uniform mat4 mWorld;
uniform float uv_offset_u;
uniform float uv_offset_v;
out vec3 normal;
out vec4 vertexColor;
out vec2 uv;
void main() {
  int b0 = clamp(int(kx_indices.x + 0.5), 0, 127);
  int b1 = clamp(int(kx_indices.y + 0.5), 0, 127);
  // Clamped as the processor's skinning clamps it.
  float w = clamp(kx_weights.x, 0.0, 1.0);
  mat4 m = matWorld[b0] * w + matWorld[b1] * (1.0 - w);
  vec4 p = m * vec4(kx_position.xyz, 1.0);
  // Posed, then turned with the instance: the light is in world space.
  normal = (mWorld * (m * vec4(kx_normal, 0.0))).xyz;
  vertexColor = kx_color0;
  uv = kx_texcoord0.xy + vec2(uv_offset_u, uv_offset_v);
  gl_Position = kx_ClipFromD3D(mViewProj * p);
}
endglsl

glsl BonePS
in vec3 normal;
in vec4 vertexColor;
in vec2 uv;
out vec4 color;
uniform sampler2D kx_tex0;
uniform int kx_texMask;
uniform vec4 vLightDir;
uniform bool bLight;
uniform bool AlphaTest;
uniform float AlphaRef;
void main() {
  vec4 c = vertexColor;
  if ((kx_texMask & 1) != 0) c *= texture(kx_tex0, uv);
  if (AlphaTest && c.a < AlphaRef) discard;
  if (bLight) {
    float lambert = max(0.0, dot(normalize(normal), normalize(vLightDir.xyz)));
    c.rgb *= min(1.0, 0.125 + lambert);
  }
  color = c;
}
endglsl

technique BoneTechnique
  pass P0
    vertex BoneVS
    fragment BonePS
  endpass
endtechnique
