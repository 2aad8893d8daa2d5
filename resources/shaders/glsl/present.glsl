// ---- Present shaders --------------------------------------------------------------------------
// The last draw of a frame, from the finished frame texture into the window (or a texture of the
// window's size), with an optional display filter. One entry per present shader.
//
// Constants, in target pixels unless said otherwise:
//   u_source_rect              the part of the source shown, in texture coordinates (l, t, r, b)
//   u_target_rect              where it lands (l, t, r, b)
//   u_source_size              that part's size in source texels
//   u_target_size              the target rectangle's size
//   u_target_resolution        the whole target, and u_rcp_target_resolution its reciprocal
//   u_source_resolution        the whole source texture, and u_rcp_source_resolution
//   u_time                     seconds, for filters that vary from frame to frame

#ifdef FRAGMENT_SHADER

UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(vec4, u_source_rect, 0)
UTILITY_CONSTANT(vec4, u_target_rect, 16)
UTILITY_CONSTANT(vec2, u_source_size, 32)
UTILITY_CONSTANT(vec2, u_target_size, 40)
UTILITY_CONSTANT(vec2, u_target_resolution, 48)
UTILITY_CONSTANT(vec2, u_rcp_target_resolution, 56)
UTILITY_CONSTANT(vec2, u_source_resolution, 64)
UTILITY_CONSTANT(vec2, u_rcp_source_resolution, 72)
UTILITY_CONSTANT(float, u_time, 80)
UTILITY_CONSTANTS_END

UTILITY_TEXTURE_BINDING uniform sampler2D u_source;

INTERSTAGE(0) in vec2 v_tex;

layout(location = 0) out vec4 o_col;

vec4 Sample(vec2 uv)
{
	return texture(u_source, uv);
}

// The pixel's position inside the target rectangle, in target pixels.
vec2 TargetPosition()
{
	return gl_FragCoord.xy - u_target_rect.xy;
}

// How far down the shown part of the source this pixel lies, in source rows.
float SourceRow()
{
	return (v_tex.y - u_source_rect.y) / (u_source_rect.w - u_source_rect.y) * u_source_size.y;
}

#ifdef ps_copy
void ps_copy()
{
	o_col = Sample(v_tex);
}
#endif

// Every source row drawn bright in its upper half and dark in its lower half.
#ifdef ps_filter_scanlines
void ps_filter_scanlines()
{
	vec4 c = Sample(v_tex);
	float dark = step(0.5, fract(SourceRow()));
	o_col = vec4(c.rgb * (1.0 - 0.5 * dark), 1.0);
}
#endif

// A fine diagonal grille: every third diagonal of target pixels darkened.
#ifdef ps_filter_diagonal
void ps_filter_diagonal()
{
	vec2 p = floor(TargetPosition());
	float diagonal = mod(p.x + p.y, 3.0);
	vec4 c = Sample(v_tex);
	o_col = vec4(c.rgb * (diagonal < 1.0 ? 0.75 : 1.0), 1.0);
}
#endif

// A triad of red, green and blue stripes whose phase steps on alternate rows, like a delta mask.
#ifdef ps_filter_triangular
void ps_filter_triangular()
{
	vec2 p = floor(TargetPosition());
	float phase = mod(p.x + 1.5 * mod(p.y, 2.0), 3.0);
	vec3 mask = vec3(0.7);
	if (phase < 1.0)
		mask.r = 1.0;
	else if (phase < 2.0)
		mask.g = 1.0;
	else
		mask.b = 1.0;
	o_col = vec4(Sample(v_tex).rgb * mask * 1.2, 1.0);
}
#endif

// Scanlines whose brightness falls off with the distance from the centre of each source row,
// with the rows above and below bleeding in.
#ifdef ps_filter_complex
void ps_filter_complex()
{
	float row = SourceRow();
	float distance = abs(fract(row) - 0.5);
	vec2 down = vec2(0.0, 1.0 / u_source_resolution.y);
	vec3 c = Sample(v_tex).rgb * 0.6 + (Sample(v_tex - down).rgb + Sample(v_tex + down).rgb) * 0.2;
	float beam = exp(-distance * distance * 8.0);
	o_col = vec4(c * mix(0.55, 1.1, beam), 1.0);
}
#endif

// A CRT look: a Gaussian beam per source row, an aperture-grille mask whose pitch grows with the
// window, and a one-step dither that changes every frame so that the dark gradients do not band.
#ifdef ps_filter_lottes
void ps_filter_lottes()
{
	float row = SourceRow();
	float offset = fract(row) - 0.5;
	vec3 c = Sample(v_tex).rgb;
	c *= exp2(-offset * offset * 6.0);

	float pitch = max(1.0, floor(u_target_resolution.y / 540.0));
	float stripe = mod(floor(gl_FragCoord.x / pitch), 3.0);
	vec3 mask = vec3(0.65);
	mask[int(stripe)] = 1.15;
	c *= mask;

	vec2 screen = gl_FragCoord.xy * u_rcp_target_resolution;
	float noise = fract(sin(dot(screen + fract(u_time), vec2(12.9898, 78.233))) * 43758.5453);
	o_col = vec4(clamp(c + (noise - 0.5) / 255.0, 0.0, 1.0), 1.0);
}
#endif

// Texture coordinates covered by one target pixel.
vec2 PixelFootprint()
{
	return u_source_size / u_target_size * u_rcp_source_resolution;
}

// Four samples on a rotated grid inside the pixel.
#ifdef ps_4x_rgss
void ps_4x_rgss()
{
	vec2 d = PixelFootprint();
	vec3 c = Sample(v_tex + d * vec2(0.125, 0.375)).rgb;
	c += Sample(v_tex + d * vec2(-0.375, 0.125)).rgb;
	c += Sample(v_tex + d * vec2(0.375, -0.125)).rgb;
	c += Sample(v_tex + d * vec2(-0.125, -0.375)).rgb;
	o_col = vec4(c * 0.25, 1.0);
}
#endif

// The average of the source over the pixel: a grid of samples as dense as the source texels the
// pixel covers (at most 8 x 8).
#ifdef ps_automagical_supersampling
void ps_automagical_supersampling()
{
	vec2 d = PixelFootprint();
	vec2 ratio = u_source_size / u_target_size;
	ivec2 count = clamp(ivec2(ceil(ratio)), ivec2(1), ivec2(8));
	vec2 first = v_tex - d * 0.5 + d / vec2(count) * 0.5;
	vec3 c = vec3(0.0);
	for (int y = 0; y < count.y; y++)
	{
		for (int x = 0; x < count.x; x++)
			c += Sample(first + d * vec2(x, y) / vec2(count)).rgb;
	}
	o_col = vec4(c / float(count.x * count.y), 1.0);
}
#endif

#endif
