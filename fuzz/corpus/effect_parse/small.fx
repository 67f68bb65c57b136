parameter float4 Tint = 1 0 0 1
parameter float4x4 Palette[4]
parameter texture Tex1
glsl VS
void main() { gl_Position = kx_ClipFromD3D(kx_position); }
endglsl
glsl PS
out vec4 c;
uniform vec4 Tint;
void main() { c = Tint; }
endglsl
technique T
  pass P0
    vertex VS
    fragment PS
    state ALPHABLENDENABLE FALSE
    state SRCBLEND INVSRCALPHA
    state DEPTHBIAS 0.5
    sampler 1 Tex1 filter point address clamp
  endpass
endtechnique
