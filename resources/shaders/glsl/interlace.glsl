// ---- Interlace shaders ------------------------------------------------------------------------
// Deinterlacing of the merged frame. ZrH = (first value, 1 / H, H, 0.08), H the height the pass
// works on; the first value is the field (0 or 1) or, for the motion-adaptive pair, the field
// counter (0-3: bit 0 the field, bit 1 the half of the double-height store).
//   ps_main0  weave: writes only the rows of its field (row parity = ZrH.x), keeps the others
//   ps_main1  bob: the field stretched over the frame (the pass filters linearly)
//   ps_main2  blend: each row averaged with the row below
//   ps_main3  motion-adaptive store: as weave, into one half of the double-height texture
//   ps_main4  motion-adaptive output: rows of the current field from the current half; every other
//             row is taken from the current half too (the previous field) unless it differs by more
//             than ZrH.w in any channel from the same row one frame older (the other half); then
//             the average of the current field's rows above and below stands in for it

#ifdef FRAGMENT_SHADER

UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(vec4, ZrH, 0)
UTILITY_CONSTANTS_END

UTILITY_TEXTURE_BINDING uniform sampler2D u_source;

INTERSTAGE(0) in vec2 v_tex;

layout(location = 0) out vec4 o_col;

bool RowOfField(uint field)
{
	return (uint(gl_FragCoord.y) & 1u) == field;
}

#ifdef ps_main0
void ps_main0()
{
	if (!RowOfField(uint(ZrH.x) & 1u))
		discard;
	o_col = texture(u_source, v_tex);
}
#endif

#ifdef ps_main1
void ps_main1()
{
	o_col = texture(u_source, v_tex);
}
#endif

#ifdef ps_main2
void ps_main2()
{
	vec4 c = texture(u_source, v_tex);
	vec4 below = texture(u_source, v_tex + vec2(0.0, ZrH.y));
	o_col = (c + below) * 0.5;
}
#endif

#ifdef ps_main3
void ps_main3()
{
	if (!RowOfField(uint(ZrH.x) & 1u))
		discard;
	o_col = texture(u_source, v_tex);
}
#endif

#ifdef ps_main4
// Row y of the given half of the double-height store, clamped to the half.
vec4 StoredRow(int x, int y, int half_index)
{
	int height = int(ZrH.z);
	return texelFetch(u_source, ivec2(x, clamp(y, 0, height - 1) + half_index * height), 0);
}

void ps_main4()
{
	uint counter = uint(ZrH.x);
	int field = int(counter & 1u);
	int current = int(counter >> 1);
	int other = 1 - current;
	int x = int(v_tex.x * float(textureSize(u_source, 0).x));
	int y = int(gl_FragCoord.y);

	vec4 recent = StoredRow(x, y, current);
	if ((y & 1) == field)
	{
		o_col = recent;
		return;
	}

	vec4 older = StoredRow(x, y, other);
	vec3 change = abs(recent.rgb - older.rgb);
	if (max(change.r, max(change.g, change.b)) > ZrH.w)
		o_col = (StoredRow(x, y - 1, current) + StoredRow(x, y + 1, current)) * 0.5;
	else
		o_col = recent;
}
#endif

#endif
