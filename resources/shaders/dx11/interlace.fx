// Interlace shaders of the Direct3D devices: deinterlacing of the merged frame. ZrH = (first
// value, 1 / H, H, 0.08), H the height the pass works on; the first value is the field (0 or 1)
// or, for the motion-adaptive pair, the field counter (0-3: bit 0 the field, bit 1 the half of
// the double-height store).
//   ps_main0  weave: writes only the rows of its field (row parity = ZrH.x), keeps the others
//   ps_main1  bob: the field stretched over the frame (the pass filters linearly)
//   ps_main2  blend: each row averaged with the row below
//   ps_main3  motion-adaptive store: as weave, into one half of the double-height texture
//   ps_main4  motion-adaptive output: rows of the current field from the current half; every
//             other row is taken from the current half too (the previous field) unless it differs
//             by more than ZrH.w in any channel from the same row one frame older (the other
//             half); then the average of the current field's rows above and below stands in

Texture2D Texture : register(t0);
SamplerState TextureSampler : register(s0);

cbuffer cb0 : register(b0)
{
	float4 ZrH;
};

struct PS_INPUT
{
	float4 p : SV_Position;
	float2 t : TEXCOORD0;
};

bool RowOfField(float4 position, uint field)
{
	return (uint(position.y) & 1u) == field;
}

float4 ps_main0(PS_INPUT input) : SV_Target0
{
	if (!RowOfField(input.p, uint(ZrH.x) & 1u))
		discard;
	return Texture.Sample(TextureSampler, input.t);
}

float4 ps_main1(PS_INPUT input) : SV_Target0
{
	return Texture.Sample(TextureSampler, input.t);
}

float4 ps_main2(PS_INPUT input) : SV_Target0
{
	float4 c = Texture.Sample(TextureSampler, input.t);
	float4 below = Texture.Sample(TextureSampler, input.t + float2(0.0, ZrH.y));
	return (c + below) * 0.5;
}

float4 ps_main3(PS_INPUT input) : SV_Target0
{
	if (!RowOfField(input.p, uint(ZrH.x) & 1u))
		discard;
	return Texture.Sample(TextureSampler, input.t);
}

// Row y of the given half of the double-height store, clamped to the half.
float4 StoredRow(int x, int y, int halfIndex)
{
	int height = int(ZrH.z);
	return Texture.Load(int3(x, clamp(y, 0, height - 1) + halfIndex * height, 0));
}

float4 ps_main4(PS_INPUT input) : SV_Target0
{
	uint counter = uint(ZrH.x);
	int field = int(counter & 1u);
	int current = int(counter >> 1);
	int other = 1 - current;
	uint width, height;
	Texture.GetDimensions(width, height);
	int x = int(input.t.x * float(width));
	int y = int(input.p.y);

	float4 recent = StoredRow(x, y, current);
	if ((y & 1) == field)
		return recent;

	float4 older = StoredRow(x, y, other);
	float3 change = abs(recent.rgb - older.rgb);
	if (max(change.r, max(change.g, change.b)) > ZrH.w)
		return (StoredRow(x, y - 1, current) + StoredRow(x, y + 1, current)) * 0.5;
	return recent;
}
