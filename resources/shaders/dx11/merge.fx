// Merge shaders of the Direct3D devices: circuit 1 of the PCRTC drawn over what circuit 2 or the
// background left in the target; the pass blends with the shader's alpha (source alpha over the
// target, the target's alpha replaced). PMODE.AMOD plays no part.
//   ps_main0  PMODE.MMOD 0: circuit 1's own alpha, doubled and clamped (GS alpha 0x80 is opaque)
//   ps_main1  PMODE.MMOD 1: the fixed blend value ALP, which the background colour carries in alpha

Texture2D Texture : register(t0);
SamplerState TextureSampler : register(s0);

// The constants the merge shares with the palette, index and downsample passes.
cbuffer cb0 : register(b0)
{
	float4 BGColor; // the background colour, each byte / 255
	int4 EMOD; // EMODA, EMODC (read by the feedback write of convert.fx)
};

struct PS_INPUT
{
	float4 p : SV_Position;
	float2 t : TEXCOORD0;
};

float4 ps_main0(PS_INPUT input) : SV_Target0
{
	float4 c = Texture.Sample(TextureSampler, input.t);
	return float4(c.rgb, min(c.a * 2.0, 1.0));
}

float4 ps_main1(PS_INPUT input) : SV_Target0
{
	float4 c = Texture.Sample(TextureSampler, input.t);
	return float4(c.rgb, BGColor.a);
}
