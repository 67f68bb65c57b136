# HLSL_2D: the screen effect of shader mode (our effect format, GLSL 3.30).
#
# The library draws the 3D scene (ShaderTex[5], on stage 0) over the whole
# back buffer as one pre-transformed quad, through the technique that
# KX.ScreenEffect.Type chooses. "op" is KX.ScreenEffect.Op; "g_fTime" grows
# by 0.001 per frame and is wrapped at 64, so every motion below repeats a
# whole number of times in 64.
#
# Looks (c is the scene colour, 0..1; alpha is always kept):
#   RenderSceneTechnique       c.
#   RenderMonochromeTechnique  grey y = 0.299 R + 0.587 G + 0.114 B (Rec. 601) in R, G and B.
#   RenderSepiaTechnique       the usual sepia matrix:
#                                R = 0.393 R + 0.769 G + 0.189 B
#                                G = 0.349 R + 0.686 G + 0.168 B
#                                B = 0.272 R + 0.534 G + 0.131 B   (each clamped to 1)
#   RenderReverseTechnique     the negative: 1 - c (255 - c in bytes).
#   RenderShadeTechnique       darkened: c x (1 - op[0]), op[0] clamped to 0..1
#                              (0 leaves the scene, 0.5 halves it, 1 is black).
#   RenderMosaicTechnique      square blocks of op[0] pixels of the back buffer from its
#                              top-left corner, each the scene colour at the block's centre
#                              (op[0] below 2: no mosaic).
#   RenderYuraYuraTechnique    rows sway sideways: each row reads the scene
#                              op[0] x sin(2 pi (row / 64 + 16 g_fTime)) pixels to its side,
#                              a wave 64 rows long that passes 16 times per 1.0 of g_fTime
#                              (1000 frames): about once a second at 60 frames per second.

parameter float g_fTime
parameter float3 op

glsl QuadVS
out vec2 uv;
void main() {
  uv = kx_texcoord0.xy;
  gl_Position = kx_ClipFromD3D(kx_ClipFromPixels(kx_position));
}
endglsl

glsl Common
in vec2 uv;
out vec4 color;
uniform sampler2D kx_tex0;
uniform vec4 kx_viewport;
uniform float g_fTime;
uniform vec3 op;
vec4 Scene(vec2 at) { return texture(kx_tex0, at); }
endglsl

glsl ScenePS
void main() { color = Scene(uv); }
endglsl

glsl MonochromePS
void main() {
  vec4 c = Scene(uv);
  float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
  color = vec4(y, y, y, c.a);
}
endglsl

glsl SepiaPS
void main() {
  vec4 c = Scene(uv);
  vec3 s = vec3(dot(c.rgb, vec3(0.393, 0.769, 0.189)),
                dot(c.rgb, vec3(0.349, 0.686, 0.168)),
                dot(c.rgb, vec3(0.272, 0.534, 0.131)));
  color = vec4(min(s, vec3(1.0)), c.a);
}
endglsl

glsl ReversePS
void main() {
  vec4 c = Scene(uv);
  color = vec4(vec3(1.0) - c.rgb, c.a);
}
endglsl

glsl ShadePS
void main() {
  vec4 c = Scene(uv);
  color = vec4(c.rgb * (1.0 - clamp(op.x, 0.0, 1.0)), c.a);
}
endglsl

glsl MosaicPS
void main() {
  float n = floor(op.x);
  if (n < 2.0) {
    color = Scene(uv);
    return;
  }
  // gl_FragCoord counts pixels of the target from its top-left corner.
  vec2 pixel = gl_FragCoord.xy - kx_viewport.xy;
  vec2 centre = floor(pixel / n) * n + 0.5 * n;
  color = Scene(centre / kx_viewport.zw);
}
endglsl

glsl YuraYuraPS
void main() {
  float row = gl_FragCoord.y - kx_viewport.y;
  // fract keeps the phase exact however long g_fTime has run (it wraps at 64).
  float phase = 6.28318531 * fract(row / 64.0 + fract(g_fTime * 16.0));
  float dx = op.x * sin(phase) / kx_viewport.z;
  color = Scene(vec2(uv.x + dx, uv.y));
}
endglsl

technique RenderSceneTechnique
  pass P0
    vertex QuadVS
    fragment Common ScenePS
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique

technique RenderMonochromeTechnique
  pass P0
    vertex QuadVS
    fragment Common MonochromePS
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique

technique RenderSepiaTechnique
  pass P0
    vertex QuadVS
    fragment Common SepiaPS
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique

technique RenderReverseTechnique
  pass P0
    vertex QuadVS
    fragment Common ReversePS
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique

technique RenderShadeTechnique
  pass P0
    vertex QuadVS
    fragment Common ShadePS
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique

technique RenderMosaicTechnique
  pass P0
    vertex QuadVS
    fragment Common MosaicPS
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique

technique RenderYuraYuraTechnique
  pass P0
    vertex QuadVS
    fragment Common YuraYuraPS
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique
