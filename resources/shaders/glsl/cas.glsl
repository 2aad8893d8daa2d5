// ---- Contrast-adaptive sharpening -------------------------------------------------------------
// A full-target draw: every output pixel runs the filter of ffx_cas.h over the source. The two
// include lines below are replaced by the headers' texts before the source is compiled.
// CAS_SHARPEN_ONLY 1 sharpens at the input size; 0 also scales the input region to the output.
// const0, const1: the filter's constants; srcOffset: the input region's top-left texel.

#ifdef FRAGMENT_SHADER

#ifndef CAS_SHARPEN_ONLY
#define CAS_SHARPEN_ONLY 0
#endif

UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(uvec4, const0, 0)
UTILITY_CONSTANT(uvec4, const1, 16)
UTILITY_CONSTANT(ivec2, srcOffset, 32)
UTILITY_CONSTANTS_END

UTILITY_TEXTURE_BINDING uniform sampler2D u_source;

// The utility vertex stage hands over v_tex; the filter works from the pixel position instead,
// but the stages' interfaces still match.
INTERSTAGE(0) in vec2 v_tex;

layout(location = 0) out vec4 o_col;

#include "ffx_a.h"

AF3 CasLoad(AI2 texel)
{
	return texelFetch(u_source, clamp(texel, AI2(0), textureSize(u_source, 0) - 1), 0).rgb;
}

// The frame is sharpened in the space it is stored in.
void CasInput(inout AF3 c)
{
}

#include "ffx_cas.h"

void main()
{
	AF3 c;
	CasFilter(c, AU2(gl_FragCoord.xy), const0, const1, srcOffset, CAS_SHARPEN_ONLY != 0);
	o_col = AF4(c, 1.0);
}

#endif
