
float g_fTime;
float3 op;
sampler Scene : register(s0);

float4 ScenePS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, uv); }
float4 MonochromePS(float2 uv : TEXCOORD0) : COLOR0 {
  float4 c = tex2D(Scene, uv);
  float y = dot(c.rgb, float3(0.299, 0.587, 0.114));
  return float4(y, y, y, c.a);
}
float4 SepiaPS(float2 uv : TEXCOORD0) : COLOR0 {
  float4 c = tex2D(Scene, uv);
  float y = dot(c.rgb, float3(0.299, 0.587, 0.114));
  return float4(y * 1.0, y * 0.8, y * 0.55, c.a);
}
float4 ReversePS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); return float4(1 - c.rgb, c.a); }
float4 ShadePS(float2 uv : TEXCOORD0) : COLOR0 { float4 c = tex2D(Scene, uv); return float4(c.rgb * (1 - op.x), c.a); }
float4 MosaicPS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, (floor(uv * 4) + 0.5) / 4); }
float4 YuraYuraPS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(Scene, uv + float2(0.2 * sin(uv.y * 20 + g_fTime), 0)); }

technique RenderSceneTechnique { pass P0 { PixelShader = compile ps_2_0 ScenePS(); } }
technique RenderMonochromeTechnique { pass P0 { PixelShader = compile ps_2_0 MonochromePS(); } }
technique RenderSepiaTechnique { pass P0 { PixelShader = compile ps_2_0 SepiaPS(); } }
technique RenderReverseTechnique { pass P0 { PixelShader = compile ps_2_0 ReversePS(); } }
technique RenderShadeTechnique { pass P0 { PixelShader = compile ps_2_0 ShadePS(); } }
technique RenderMosaicTechnique { pass P0 { PixelShader = compile ps_2_0 MosaicPS(); } }
technique RenderYuraYuraTechnique { pass P0 { PixelShader = compile ps_2_0 YuraYuraPS(); } }
