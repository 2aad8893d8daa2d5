// ---- Shade boost ------------------------------------------------------------------------------
// Brightness, contrast, saturation and gamma of the finished frame. params = (brightness,
// contrast, saturation, gamma), each 1.0 when neutral (the settings' 50 x 0.02):
//   brightness scales the colour, contrast scales its distance from mid-grey, saturation scales
//   its distance from its luma (BT.709 weights), gamma raises it to 1 / gamma; the result is
//   clamped to 0-1 and alpha is kept.

#ifdef FRAGMENT_SHADER

UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(vec4, params, 0)
UTILITY_CONSTANTS_END

UTILITY_TEXTURE_BINDING uniform sampler2D u_source;

INTERSTAGE(0) in vec2 v_tex;

layout(location = 0) out vec4 o_col;

// Compiled under the entry name "ps_main" or, without a rename, as main itself.
#ifndef ps_main
#define ps_main main
#endif

void ps_main()
{
	vec4 c = texture(u_source, v_tex);
	vec3 rgb = c.rgb * params.x;
	rgb = (rgb - 0.5) * params.y + 0.5;
	float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
	rgb = luma + (rgb - luma) * params.z;
	rgb = pow(clamp(rgb, 0.0, 1.0), vec3(1.0 / max(params.w, 0.001)));
	o_col = vec4(clamp(rgb, 0.0, 1.0), c.a);
}

#endif
