# BumpGround.fx: the bump-mapped ground (our effect format, GLSL 3.30).
#
# Draws the ground mesh of the BumpGround folder (FVF 0x152: position,
# normal, colour, uv) with its picture and normal map. The library sets:
#   g_mWorldViewProjection  the instance's world x view x projection
#   g_mWorld, g_mWorldInv   the ground's placement (translation 0, 19, -55)
#   vLightDir               xyz: the moving light seen from the ground (normalised);
#                           w: -0.3, whose size is the ambient share
#   vLightInv               the same light taken the other way (not read here)
#   vEyePos                 the camera seen from the ground
#   g_fTime                 grows by 0.01 per draw (the light circles with it)
#   g_txScene               the ground picture (stage 0)
#   g_tex_nor               the ground's normal map (stage 1)
#
# Looks: picture x (|w| + (1 - |w|) x max(0, n . L)) with n from the normal
# map in the frame of the mesh normal (the tangent runs along +x of the
# ground), L the light towards the ground.

parameter float g_fTime
parameter float4x4 g_mWorldViewProjection = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4x4 g_mWorld = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4x4 g_mWorldInv = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4 vLightDir = 0 -1 0 -0.3
parameter float4 vLightInv
parameter float4 vEyePos
parameter texture g_txScene
parameter texture g_tex_nor

glsl GroundVS
uniform mat4 g_mWorldViewProjection;
uniform vec4 vLightDir;
out vec3 lightTangent;
out vec2 uv;
void main() {
  vec3 n = normalize(kx_normal);
  vec3 t = cross(n, vec3(0.0, 0.0, 1.0));
  t = dot(t, t) > 1e-6 ? normalize(t) : vec3(1.0, 0.0, 0.0);
  vec3 b = cross(n, t);
  lightTangent = transpose(mat3(t, b, n)) * (-vLightDir.xyz);
  uv = kx_texcoord0.xy;
  gl_Position = kx_ClipFromD3D(g_mWorldViewProjection * vec4(kx_position.xyz, 1.0));
}
endglsl

glsl GroundPS
in vec3 lightTangent;
in vec2 uv;
out vec4 color;
uniform sampler2D kx_tex0;
uniform sampler2D kx_tex1;
uniform int kx_texMask;
uniform vec4 vLightDir;
void main() {
  vec3 n = (kx_texMask & 2) != 0 ? normalize(texture(kx_tex1, uv).rgb * 2.0 - 1.0) : vec3(0, 0, 1);
  vec4 base = (kx_texMask & 1) != 0 ? texture(kx_tex0, uv) : vec4(1.0);
  float ambient = clamp(abs(vLightDir.w), 0.0, 1.0);
  float light = ambient + (1.0 - ambient) * max(0.0, dot(n, normalize(lightTangent)));
  color = vec4(base.rgb * light, base.a);
}
endglsl

technique RenderScene
  pass P0
    vertex GroundVS
    fragment GroundPS
    sampler 0 g_txScene filter linear address wrap
    sampler 1 g_tex_nor filter linear address wrap
  endpass
endtechnique
