// ---- Merge shaders ----------------------------------------------------------------------------
// Circuit 1 of the PCRTC drawn over what circuit 2 or the background left in the target; the
// pass blends with the shader's alpha (source alpha over the target, the target's alpha replaced).
//   ps_main0  PMODE.MMOD 0: circuit 1's own alpha, doubled and clamped (GS alpha 0x80 is opaque)
//   ps_main1  PMODE.MMOD 1: the fixed blend value ALP, which the background colour carries in alpha
// BGColor is the background colour, each byte / 255.

#ifdef FRAGMENT_SHADER

UTILITY_TEXTURE_BINDING uniform sampler2D u_source;

INTERSTAGE(0) in vec2 v_tex;

layout(location = 0) out vec4 o_col;

#ifdef ps_main0
void ps_main0()
{
	vec4 c = texture(u_source, v_tex);
	o_col = vec4(c.rgb, min(c.a * 2.0, 1.0));
}
#endif

#ifdef ps_main1
UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(vec4, BGColor, 0)
UTILITY_CONSTANTS_END

void ps_main1()
{
	vec4 c = texture(u_source, v_tex);
	o_col = vec4(c.rgb, BGColor.a);
}
#endif

#endif
