// Shade boost of the Direct3D devices: brightness, contrast, saturation and gamma of the finished
// frame. params = (brightness, contrast, saturation, gamma), each 1.0 when neutral: brightness
// scales the colour, contrast scales its distance from mid-grey, saturation its distance from its
// luma (BT.709 weights), gamma raises it to 1 / gamma; the result is clamped and alpha is kept.

Texture2D Texture : register(t0);
SamplerState TextureSampler : register(s0);

cbuffer cb0 : register(b0)
{
	float4 params;
};

struct PS_INPUT
{
	float4 p : SV_Position;
	float2 t : TEXCOORD0;
};

float4 ps_main(PS_INPUT input) : SV_Target0
{
	float4 c = Texture.Sample(TextureSampler, input.t);
	float3 rgb = c.rgb * params.x;
	rgb = (rgb - 0.5) * params.y + 0.5;
	float luma = dot(rgb, float3(0.2126, 0.7152, 0.0722));
	rgb = luma + (rgb - luma) * params.z;
	rgb = pow(saturate(rgb), (1.0 / max(params.w, 0.001)).xxx);
	return float4(saturate(rgb), c.a);
}
