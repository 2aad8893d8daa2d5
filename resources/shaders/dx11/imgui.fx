// The on-screen display's triangles on the Direct3D devices: position in display pixels (0, 0 at
// the top left), texture coordinate and colour per vertex; the colour modulates the bound texture.
// The projection arrives as the four rows of the orthographic matrix for the display, translation
// in the last row, which the default column-major packing turns into the matrix that multiplies
// a column vector.

cbuffer vertexBuffer : register(b0)
{
	float4x4 ProjectionMatrix;
};

struct VS_INPUT
{
	float2 pos : POSITION;
	float2 uv : TEXCOORD0;
	float4 col : COLOR0;
};

struct PS_INPUT
{
	float4 pos : SV_Position;
	float4 col : COLOR0;
	float2 uv : TEXCOORD0;
};

PS_INPUT vs_main(VS_INPUT input)
{
	PS_INPUT output;
	output.pos = mul(ProjectionMatrix, float4(input.pos.xy, 0.0, 1.0));
	output.col = input.col;
	output.uv = input.uv;
	return output;
}

Texture2D texture0 : register(t0);
SamplerState sampler0 : register(s0);

float4 ps_main(PS_INPUT input) : SV_Target0
{
	return input.col * texture0.Sample(sampler0, input.uv);
}
