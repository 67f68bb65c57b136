
float4x4 World;
float4x4 WVProj;
texture Tex1;
texture Tex2;
sampler SceneSampler = sampler_state { Texture = <Tex2>; MinFilter = POINT; MagFilter = POINT; AddressU = CLAMP; AddressV = CLAMP; };

float4 SceneVS(float4 pos : POSITION) : POSITION { return mul(mul(float4(pos.xyz, 1), World), WVProj); }
float4 OrangePS() : COLOR0 { return float4(1.0, 0.5, 0.0, 1.0); }
float4 OnePS() : COLOR0 { return 1; }
float4 ZeroPS() : COLOR0 { return 0; }
float4 BlendPS(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(SceneSampler, uv); }

technique ShadowMapTexZ_Technique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 OnePS(); } }
technique ShadowMapTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 OrangePS(); } }
technique ReflectionModokiTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 OrangePS(); } }
technique DepthOfFieldTexTechnique { pass P0 { VertexShader = compile vs_2_0 SceneVS(); PixelShader = compile ps_2_0 ZeroPS(); } }
technique BlendTechnique { pass P0 { VertexShader = NULL; PixelShader = compile ps_3_0 BlendPS(); ZEnable = FALSE; } }
