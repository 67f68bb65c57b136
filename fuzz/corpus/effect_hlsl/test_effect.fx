// test effect
#define HALF 0.5
float4x4 Move : WORLDVIEWPROJECTION < string UIName = "move"; >;
float4 Tint = float4(1, 0, 0, 1);
float Gain = HALF;
float3 Rgb[2] = { 0, 1, 0,  0, 0, 1 };
bool Flag = true;
texture Picture;
sampler PictureSampler : register(s2) = sampler_state {
  Texture = <Picture>;
  MinFilter = POINT; MagFilter = Point;
  AddressU = Clamp; AddressV = CLAMP;
};

struct VS_OUT {
  float4 pos : POSITION;
  float4 color : COLOR0;
  float2 uv : TEXCOORD0;
};

// Pixels to clip space for a 64 x 64 target, then Move (row vectors: mul(p, M)).
VS_OUT MoveVS(float4 pos : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0) {
  VS_OUT o;
  float4 clip = float4(pos.x / 32.0 - 1.0, 1.0 - pos.y / 32.0, pos.z, 1.0);
  o.pos = mul(clip, Move);
  o.color = color;
  o.uv = uv;
  return o;
}

float4 TintPS(float4 color : COLOR0) : COLOR0 { return Tint; }
float4 PicturePS(float2 uv : TEXCOORD0) : COLOR { return tex2D(PictureSampler, uv); }
float4 PickPS(VS_OUT i, uniform int which, uniform float scale) : COLOR0 {
  return float4(Rgb[which] * scale, 1);
}
float4 FadedPS(float4 color : COLOR0) : COLOR0 { return float4(color.rgb, Gain * 0.5); }

technique Moved < string Note = "first"; > {
  pass P0 {
    VertexShader = compile vs_2_0 MoveVS();
    PixelShader = compile ps_2_0 TintPS();
    ZEnable = FALSE;
    CullMode = NONE;
  }
}
technique Screen {
  pass Picture {
    VertexShader = NULL;
    PixelShader = compile ps_2_0 PicturePS();
  }
}
technique Picked {
  pass Blue { PixelShader = compile ps_2_0 PickPS(1, 1.0); }
  pass Green { PixelShader = compile ps_2_0 PickPS(0, 0.5); }
}
technique Faded {
  pass P0 {
    PixelShader = compile ps_2_0 FadedPS();
    AlphaTestEnable = TRUE;
    AlphaFunc = GREATER;
    AlphaRef = 0x80;
  }
}
