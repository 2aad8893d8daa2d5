// Contrast-adaptive sharpening on the Direct3D devices: a full-target draw in which every output
// pixel runs the filter of ffx_cas.h over the source. The two include lines below are replaced by
// the headers' texts before the source is compiled.
// CAS_SHARPEN_ONLY 1 sharpens at the input size; 0 also scales the input region to the output.

#ifndef CAS_SHARPEN_ONLY
#define CAS_SHARPEN_ONLY 0
#endif

#define A_HLSL 1

Texture2D Texture : register(t0);

// Twelve 32-bit words: the filter's two constant vectors and the input region's top-left texel.
cbuffer cb0 : register(b0)
{
	uint4 const0;
	uint4 const1;
	int2 srcOffset;
};

#include "ffx_a.h"

AF3 CasLoad(AI2 texel)
{
	uint width, height;
	Texture.GetDimensions(width, height);
	return Texture.Load(int3(clamp(texel, int2(0, 0), int2(width, height) - 1), 0)).rgb;
}

// The frame is sharpened in the space it is stored in.
void CasInput(inout AF3 c)
{
}

#include "ffx_cas.h"

float4 ps_main(float4 position : SV_Position) : SV_Target0
{
	AF3 c;
	CasFilter(c, AU2(position.xy), const0, const1, srcOffset, CAS_SHARPEN_ONLY != 0);
	return float4(c, 1.0);
}
