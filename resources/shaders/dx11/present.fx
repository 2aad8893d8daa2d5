// Present shaders of the Direct3D devices: the last draw of a frame, from the finished frame
// texture into the window (or a texture of the window's size), with an optional display filter.
// Each entry draws what the OpenGL and Vulkan entry of the same name draws. Compiled without
// macros (Direct3D 12 adds DX12): the vertex and pixel entries share the file.

struct VS_INPUT
{
	float4 p : POSITION;
	float2 t : TEXCOORD0;
};

struct VS_OUTPUT
{
	float4 p : SV_Position;
	float2 t : TEXCOORD0;
};

VS_OUTPUT vs_main(VS_INPUT input)
{
	VS_OUTPUT output;
	output.p = float4(input.p.xy, 0.5, 1.0);
	output.t = input.t;
	return output;
}

Texture2D Texture : register(t0);
SamplerState TextureSampler : register(s0);

// Six float4, filled by the present pass.
cbuffer cb0 : register(b0)
{
	float4 SourceRect; // the part of the source shown, in texture coordinates (l, t, r, b)
	float4 TargetRect; // where it lands, in target pixels (l, t, r, b)
	float4 Sizes; // xy the shown part in source texels, zw the target rectangle's size
	float4 TargetResolution; // xy the whole target, zw its reciprocal
	float4 SourceResolution; // xy the whole source texture, zw its reciprocal
	float4 TimeParams; // seconds, in every component
};

struct PS_INPUT
{
	float4 p : SV_Position;
	float2 t : TEXCOORD0;
};

float4 Sample(float2 uv)
{
	return Texture.Sample(TextureSampler, uv);
}

// The pixel's position inside the target rectangle, in target pixels.
float2 TargetPosition(float4 position)
{
	return position.xy - TargetRect.xy;
}

// How far down the shown part of the source this pixel lies, in source rows.
float SourceRow(float2 uv)
{
	return (uv.y - SourceRect.y) / (SourceRect.w - SourceRect.y) * Sizes.y;
}

// GLSL's mod: the remainder takes the sign of the divisor.
float Mod(float x, float y)
{
	return x - y * floor(x / y);
}

float4 ps_copy(PS_INPUT input) : SV_Target0
{
	return Sample(input.t);
}

// Every source row drawn bright in its upper half and dark in its lower half.
float4 ps_filter_scanlines(PS_INPUT input) : SV_Target0
{
	float4 c = Sample(input.t);
	float dark = step(0.5, frac(SourceRow(input.t)));
	return float4(c.rgb * (1.0 - 0.5 * dark), 1.0);
}

// A fine diagonal grille: every third diagonal of target pixels darkened.
float4 ps_filter_diagonal(PS_INPUT input) : SV_Target0
{
	float2 p = floor(TargetPosition(input.p));
	float diagonal = Mod(p.x + p.y, 3.0);
	float4 c = Sample(input.t);
	return float4(c.rgb * (diagonal < 1.0 ? 0.75 : 1.0), 1.0);
}

// A triad of red, green and blue stripes whose phase steps on alternate rows, like a delta mask.
float4 ps_filter_triangular(PS_INPUT input) : SV_Target0
{
	float2 p = floor(TargetPosition(input.p));
	float phase = Mod(p.x + 1.5 * Mod(p.y, 2.0), 3.0);
	float3 mask = float3(0.7, 0.7, 0.7);
	if (phase < 1.0)
		mask.r = 1.0;
	else if (phase < 2.0)
		mask.g = 1.0;
	else
		mask.b = 1.0;
	return float4(Sample(input.t).rgb * mask * 1.2, 1.0);
}

// Scanlines whose brightness falls off with the distance from the centre of each source row,
// with the rows above and below bleeding in.
float4 ps_filter_complex(PS_INPUT input) : SV_Target0
{
	float distance = abs(frac(SourceRow(input.t)) - 0.5);
	float2 down = float2(0.0, 1.0 / SourceResolution.y);
	float3 c = Sample(input.t).rgb * 0.6 + (Sample(input.t - down).rgb + Sample(input.t + down).rgb) * 0.2;
	float beam = exp(-distance * distance * 8.0);
	return float4(c * lerp(0.55, 1.1, beam), 1.0);
}

// A CRT look: a Gaussian beam per source row, an aperture-grille mask whose pitch grows with the
// window, and a one-step dither that changes every frame so that the dark gradients do not band.
float4 ps_filter_lottes(PS_INPUT input) : SV_Target0
{
	float offset = frac(SourceRow(input.t)) - 0.5;
	float3 c = Sample(input.t).rgb;
	c *= exp2(-offset * offset * 6.0);

	float pitch = max(1.0, floor(TargetResolution.y / 540.0));
	float stripe = Mod(floor(input.p.x / pitch), 3.0);
	float3 mask = float3(0.65, 0.65, 0.65);
	if (stripe < 1.0)
		mask.r = 1.15;
	else if (stripe < 2.0)
		mask.g = 1.15;
	else
		mask.b = 1.15;
	c *= mask;

	float2 screen = input.p.xy * TargetResolution.zw;
	float noise = frac(sin(dot(screen + frac(TimeParams.x), float2(12.9898, 78.233))) * 43758.5453);
	return float4(saturate(c + (noise - 0.5) / 255.0), 1.0);
}

// Texture coordinates covered by one target pixel.
float2 PixelFootprint()
{
	return Sizes.xy / Sizes.zw * SourceResolution.zw;
}

// Four samples on a rotated grid inside the pixel.
float4 ps_4x_rgss(PS_INPUT input) : SV_Target0
{
	float2 d = PixelFootprint();
	float3 c = Sample(input.t + d * float2(0.125, 0.375)).rgb;
	c += Sample(input.t + d * float2(-0.375, 0.125)).rgb;
	c += Sample(input.t + d * float2(0.375, -0.125)).rgb;
	c += Sample(input.t + d * float2(-0.125, -0.375)).rgb;
	return float4(c * 0.25, 1.0);
}

// The average of the source over the pixel: a grid of samples as dense as the source texels the
// pixel covers (at most 8 x 8).
float4 ps_automagical_supersampling(PS_INPUT input) : SV_Target0
{
	float2 d = PixelFootprint();
	float2 ratio = Sizes.xy / Sizes.zw;
	int2 count = clamp(int2(ceil(ratio)), int2(1, 1), int2(8, 8));
	float2 first = input.t - d * 0.5 + d / float2(count) * 0.5;
	float3 c = float3(0.0, 0.0, 0.0);
	for (int y = 0; y < count.y; y++)
	{
		for (int x = 0; x < count.x; x++)
			c += Sample(first + d * float2(x, y) / float2(count)).rgb;
	}
	return float4(c / float(count.x * count.y), 1.0);
}
