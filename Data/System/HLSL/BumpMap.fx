# BumpMap.fx: bump mapping of models (our effect format, GLSL 3.30).
#
# Vertices (44 bytes): position, normal, tangent, uv. The library sets:
#   mWVP        world x view x projection
#   vLightDir   xyz: the light direction in the model's own space (normalised);
#               w: how much of the light is direct (0.8), the rest is ambient
#   vEyePos     the camera position (xyz)
#   NormalMap   the normal map (stage 1; rgb 0..1 holds a tangent-space normal)
#   DecaleTex   not set by the library; the material's texture is on stage 0
#
# Looks: colour = texture x ((1 - w) + w x max(0, n . -L)) + a white
# highlight 0.3 x max(0, n . h)^16 (h half-way between -L and the view),
# with n read from the normal map in the frame of the vertex normal and
# tangent. The light is the direction it shines, so turning it turns the
# lit side of every bump.

parameter float4x4 mWVP = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4 vLightDir = 0 -1 0 0.8
parameter float4 vEyePos
parameter texture DecaleTex
parameter texture NormalMap

glsl BumpVS
uniform mat4 mWVP;
uniform vec4 vLightDir;
uniform vec4 vEyePos;
out vec3 lightTangent;
out vec3 viewTangent;
out vec2 uv;
void main() {
  vec3 n = normalize(kx_normal);
  vec3 t = kx_tangent - n * dot(kx_tangent, n);
  t = dot(t, t) > 1e-12 ? normalize(t) : normalize(cross(n, abs(n.y) < 0.9 ? vec3(0, 1, 0) : vec3(1, 0, 0)));
  vec3 b = cross(n, t);
  mat3 toTangent = transpose(mat3(t, b, n));
  lightTangent = toTangent * (-vLightDir.xyz);
  viewTangent = toTangent * (vEyePos.xyz - kx_position.xyz);
  uv = kx_texcoord0.xy;
  gl_Position = kx_ClipFromD3D(mWVP * vec4(kx_position.xyz, 1.0));
}
endglsl

glsl BumpPS
in vec3 lightTangent;
in vec3 viewTangent;
in vec2 uv;
out vec4 color;
uniform sampler2D kx_tex0;
uniform sampler2D kx_tex1;
uniform int kx_texMask;
uniform vec4 vLightDir;
void main() {
  vec3 n = (kx_texMask & 2) != 0 ? normalize(texture(kx_tex1, uv).rgb * 2.0 - 1.0) : vec3(0, 0, 1);
  vec3 l = normalize(lightTangent);
  vec3 v = normalize(viewTangent);
  vec4 base = (kx_texMask & 1) != 0 ? texture(kx_tex0, uv) : vec4(1.0);
  float w = clamp(vLightDir.w, 0.0, 1.0);
  float diffuse = (1.0 - w) + w * max(0.0, dot(n, l));
  float highlight = 0.3 * pow(max(0.0, dot(n, normalize(l + v))), 16.0);
  color = vec4(min(base.rgb * diffuse + vec3(highlight), vec3(1.0)), base.a);
}
endglsl

technique BumpMapDraw
  pass P0
    vertex BumpVS
    fragment BumpPS
    sampler 1 NormalMap filter linear address wrap
  endpass
endtechnique
