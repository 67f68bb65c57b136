# HLSL_3D: the 3D passes of shader mode (our effect format, GLSL 3.30).
#
# Each frame the library draws its 3D scene through these techniques into
# 1024 x 1024 targets: the shadow map from the light, the shadowed scene,
# reflections, the depth-of-field mask, then one quad that blends them into
# the texture the screen effect (HLSL_2D) shows.
#
# Parameters the library sets:
#   World           the object's world matrix (identity for other drawing)
#   WVProj          view x projection of the camera (set once with World = identity)
#   LightVProj      view x projection of the light (for the shadow map)
#   vLightDir       xyz: the direction the light shines (normalised); w: 0.3
#   Ambient         rgb: the library's ambient colour
#   LightFlag       the library's lighting switch
#   ModelLightFlag  the model's lighting flag
#   ShadowMapFlag   the shadow map switch
#   ShadowTex       the shadow map (distance from the light / 1000; 1 where nothing)
#   LightColor      rgb: the colour of shadows, a: how much of it (0, 0, 0, 0.2 by default)
#   Margin          bias of the shadow test in the map's units (0.001: one unit)
#   TexFlag         the material has a loaded texture (Tex1, stage 0)
#   Tex1            the material's texture; in the blend pass the depth-of-field mask
#   Tex2            in the reflection and blend passes: the shadowed scene
#   Diffuse         the material's colour (0..1) when it has no texture
#   Reflectivity    how much a reflective material shows of the scene (0..1)
#   uv_offset_u/v   the material's texture scroll
#   AlphaTest       the material's alpha test: in every pass, texels whose alpha
#   AlphaRef        is below AlphaRef (0..1) are not drawn and cast no shadow
#   g_txScene       the null texture (kept for effects of games; unused here)
#   bloom_power     brightness of the glow that bloom adds
#   BloomFlag       the bloom switch (the blend pass adds the glow when set)
#   g_fTime         grows by 0.01 per pass; nothing here moves with it
#   Skinned         the vertices carry two bone indices and the first bone's
#                   weight (GPU skinning, Bone.fx's layout); matWorld is the palette
#   matWorld        the bone palette (up to 128 bones)
#
# Looks:
#   ShadowMapTexZ_Technique   writes the distance from the light (w / 1000) into red.
#   ShadowMapTechnique        colour = (TexFlag ? Tex1 x vertex colour : Diffuse);
#                             lit (when LightFlag and ModelLightFlag) by
#                             Ambient + max(0, N . -vLightDir); where the shadow map
#                             says something nearer the light covers the point (by more
#                             than Margin, up to 5 x Margin on surfaces steep to the
#                             light) the colour moves towards LightColor.rgb by
#                             LightColor.a, filtered over the 3 x 3 texels around the
#                             point (percentage-closer filtering: soft, not blocky, edges).
#   ReflectionModokiTechnique a reflection look-alike: the material blends with the
#                             scene upside down behind it, by Reflectivity.
#   DepthOfFieldTexTechnique  rgb: the material's colour x bloom_power (the glow bloom
#                             adds); a: how far out of focus it is, 0 up to 900 units
#                             from the eye, rising to 1 at 1000.
#   BlendTechnique            the scene (Tex2) mixed with its 3 x 3 blur by the mask's a
#                             (Tex1); with BloomFlag the mask's blurred rgb is added.

parameter float4x4 World = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4x4 WVProj = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4x4 LightVProj = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
parameter float4 vLightDir = 0 -1 0 0.3
parameter float4 Ambient = 0.125 0.125 0.125 0
parameter bool LightFlag = true
parameter bool ModelLightFlag = true
parameter bool ShadowMapFlag = true
parameter texture ShadowTex
parameter float4 LightColor = 0 0 0 0.2
parameter float Margin = 0.001
parameter bool TexFlag
parameter texture Tex1
parameter texture Tex2
parameter float4 Diffuse = 1 1 1 1
parameter float Reflectivity = 1
parameter float uv_offset_u
parameter float uv_offset_v
parameter bool AlphaTest
parameter float AlphaRef
parameter texture g_txScene
parameter float bloom_power = 1
parameter bool BloomFlag
parameter float g_fTime
parameter bool Skinned
parameter float4x4 matWorld[128]

# ---------------------------------------------------------------- vertex programs
glsl Skin
uniform bool Skinned;
layout(std140) uniform BonePalette { mat4 matWorld[128]; };
// The model-space position and normal, skinned by two bones when the
// vertices carry them (first bone's weight w, the second gets 1 - w).
void SkinVertex(out vec4 position, out vec3 normal) {
  position = vec4(kx_position.xyz, 1.0);
  normal = kx_normal;
  if (Skinned) {
    int b0 = clamp(int(kx_indices.x + 0.5), 0, 127);
    int b1 = clamp(int(kx_indices.y + 0.5), 0, 127);
    float w = clamp(kx_weights.x, 0.0, 1.0);
    mat4 m = matWorld[b0] * w + matWorld[b1] * (1.0 - w);
    position = m * position;
    normal = (m * vec4(normal, 0.0)).xyz;
  }
}
endglsl

glsl SceneVS
uniform mat4 World;
uniform mat4 WVProj;
uniform mat4 LightVProj;
uniform float uv_offset_u;
uniform float uv_offset_v;
out vec3 worldNormal;
out vec4 lightClip;
out vec4 vertexColor;
out vec2 uv;
out float depth;
void main() {
  vec4 p;
  vec3 n;
  SkinVertex(p, n);
  vec4 world = World * p;
  worldNormal = (World * vec4(n, 0.0)).xyz;
  lightClip = LightVProj * world;
  vertexColor = kx_color0;
  uv = kx_texcoord0.xy + vec2(uv_offset_u, uv_offset_v);
  vec4 clip = WVProj * world;
  // The distance from the eye over 1000 units: z / w of the camera's
  // projection (near plane 0.1) is past 0.99 one unit away and would blur
  // everything.
  depth = clip.w / 1000.0;
  gl_Position = kx_ClipFromD3D(clip);
}
endglsl

glsl ShadowVS
uniform mat4 World;
uniform mat4 LightVProj;
uniform float uv_offset_u;
uniform float uv_offset_v;
out vec4 lightClip;
out vec4 vertexColor;
out vec2 uv;
void main() {
  vec4 p;
  vec3 n;
  SkinVertex(p, n);
  vertexColor = kx_color0;
  uv = kx_texcoord0.xy + vec2(uv_offset_u, uv_offset_v);
  lightClip = LightVProj * (World * p);
  gl_Position = kx_ClipFromD3D(lightClip);
}
endglsl

glsl QuadVS
out vec2 uv;
void main() {
  uv = kx_texcoord0.xy;
  gl_Position = kx_ClipFromD3D(kx_ClipFromPixels(kx_position));
}
endglsl

# ---------------------------------------------------------------- fragment programs
glsl Material
in vec3 worldNormal;
in vec4 lightClip;
in vec4 vertexColor;
in vec2 uv;
in float depth;
out vec4 color;
uniform sampler2D kx_tex0;
uniform int kx_texMask;
uniform bool TexFlag;
uniform vec4 Diffuse;
uniform bool AlphaTest;
uniform float AlphaRef;
// The material's colour; a texel the alpha test cuts out is not drawn.
vec4 Base() {
  vec4 c = Diffuse;
  if (TexFlag) c = ((kx_texMask & 1) != 0 ? texture(kx_tex0, uv) : vec4(1.0)) * vertexColor;
  if (AlphaTest && c.a < AlphaRef) discard;
  return c;
}
endglsl

glsl ShadowMapZPS
in vec4 lightClip;
in vec4 vertexColor;
in vec2 uv;
out vec4 color;
uniform sampler2D kx_tex0;
uniform int kx_texMask;
uniform bool TexFlag;
uniform vec4 Diffuse;
uniform bool AlphaTest;
uniform float AlphaRef;
// The distance from the light's eye over the light's far plane (1000): a
// depth that keeps its precision far from the light, where z / w of a
// perspective crowds next to 1 (two objects a few units apart 200 units
// away would differ by less than any bias).
void main() {
  // Cut-out texels cast no shadow.
  if (AlphaTest) {
    float a = Diffuse.a;
    if (TexFlag) a = ((kx_texMask & 1) != 0 ? texture(kx_tex0, uv).a : 1.0) * vertexColor.a;
    if (a < AlphaRef) discard;
  }
  float z = lightClip.w / 1000.0;
  color = vec4(z, z, z, 1.0);
}
endglsl

glsl ShadowMapPS
uniform vec4 vLightDir;
uniform vec4 Ambient;
uniform bool LightFlag;
uniform bool ModelLightFlag;
uniform bool ShadowMapFlag;
uniform sampler2D kx_tex1;
uniform vec4 LightColor;
uniform float Margin;
void main() {
  vec4 c = Base();
  if (LightFlag && ModelLightFlag) {
    float lambert = max(0.0, dot(normalize(worldNormal), -normalize(vLightDir.xyz)));
    c.rgb *= min(vec3(1.0), Ambient.rgb + vec3(lambert));
  }
  if (ShadowMapFlag && lightClip.w > 0.0) {
    vec3 ndc = lightClip.xyz / lightClip.w;
    vec2 at = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
    if (all(greaterThanEqual(at, vec2(0.0))) && all(lessThanEqual(at, vec2(1.0)))) {
      // A surface turned away from the light changes depth quickly across
      // one texel of the map: its bias grows with the slope (up to 5 x
      // Margin), so it does not shadow itself in dots.
      float facing = dot(normalize(worldNormal + vec3(0.0, 1e-6, 0.0)), -normalize(vLightDir.xyz));
      float slope = clamp(sqrt(max(0.0, 1.0 - facing * facing)) / max(facing, 1e-3), 0.0, 4.0);
      // Percentage-closer filtering: the test at nine texels around the
      // point, so a shadow's edge fades over a few texels instead of
      // showing the map's squares.
      float d = lightClip.w / 1000.0 - Margin * (1.0 + slope);
      vec2 texel = 1.0 / vec2(textureSize(kx_tex1, 0));
      float covered = 0.0;
      for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x) covered += d > texture(kx_tex1, at + vec2(x, y) * texel).r ? 1.0 : 0.0;
      c.rgb = mix(c.rgb, LightColor.rgb, LightColor.a * covered / 9.0);
    }
  }
  color = c;
}
endglsl

glsl ReflectionPS
uniform sampler2D kx_tex2;
uniform float Reflectivity;
uniform vec4 kx_viewport;
void main() {
  vec4 c = Base();
  vec2 screen = (gl_FragCoord.xy - kx_viewport.xy) / kx_viewport.zw;
  vec4 mirrored = texture(kx_tex2, vec2(screen.x, 1.0 - screen.y));
  float r = clamp(Reflectivity, 0.0, 1.0);
  color = vec4(mix(c.rgb, mirrored.rgb, r), c.a);
}
endglsl

glsl DepthOfFieldPS
uniform float bloom_power;
void main() {
  vec4 c = Base();
  float blur = smoothstep(0.9, 1.0, depth);
  color = vec4(c.rgb * bloom_power, blur);
}
endglsl

glsl BlendPS
in vec2 uv;
out vec4 color;
uniform sampler2D kx_tex0;   // the depth-of-field mask (Tex1)
uniform sampler2D kx_tex1;   // the shadowed scene (Tex2)
uniform bool BloomFlag;
void main() {
  vec2 texel = 1.0 / vec2(textureSize(kx_tex1, 0));
  vec4 scene = texture(kx_tex1, uv);
  vec3 blurred = vec3(0.0), glow = vec3(0.0);
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      vec2 at = uv + vec2(x, y) * texel * 2.0;
      blurred += texture(kx_tex1, at).rgb;
      glow += texture(kx_tex0, at).rgb;
    }
  vec4 mask = texture(kx_tex0, uv);
  vec3 c = mix(scene.rgb, blurred / 9.0, mask.a);
  if (BloomFlag) c += glow / 9.0;
  color = vec4(min(c, vec3(1.0)), 1.0);
}
endglsl

# ---------------------------------------------------------------- techniques
technique ShadowMapTexZ_Technique
  pass P0
    vertex Skin ShadowVS
    fragment ShadowMapZPS
    sampler 0 Tex1 address wrap
    state ALPHABLENDENABLE FALSE
    state ZENABLE TRUE
    state ZWRITEENABLE TRUE
    state CULLMODE NONE
  endpass
endtechnique

technique ShadowMapTechnique
  pass P0
    vertex Skin SceneVS
    fragment Material ShadowMapPS
    sampler 0 Tex1 address wrap
    sampler 1 ShadowTex filter point address clamp
  endpass
endtechnique

technique ReflectionModokiTechnique
  pass P0
    vertex Skin SceneVS
    fragment Material ReflectionPS
    sampler 0 Tex1 address wrap
    sampler 2 Tex2 filter linear address clamp
  endpass
endtechnique

technique DepthOfFieldTexTechnique
  pass P0
    vertex Skin SceneVS
    fragment Material DepthOfFieldPS
    sampler 0 Tex1 address wrap
    state ALPHABLENDENABLE FALSE
  endpass
endtechnique

technique BlendTechnique
  pass P0
    vertex QuadVS
    fragment BlendPS
    sampler 0 Tex1 filter linear address clamp
    sampler 1 Tex2 filter linear address clamp
    state ZENABLE FALSE
    state ZWRITEENABLE FALSE
    state ALPHABLENDENABLE FALSE
    state CULLMODE NONE
  endpass
endtechnique
