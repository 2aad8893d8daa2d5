// ---- Utility vertex shader --------------------------------------------------------------------
// The quad of every copy, conversion and presentation pass: a position in normalised device
// coordinates and a texture coordinate per vertex, 32 bytes apart. Positions arrive as
// (x, y, 0, 0) on OpenGL and (x, y, 0.5, 1) on Vulkan, so only x and y are taken; y is turned so
// that target row 0 is memory row 0 on both APIs. v_tex is (0, 0) at the first texel in memory.
#ifdef VERTEX_SHADER

layout(location = 0) in vec4 a_position;
#ifndef UTILITY_VS_NO_TEXCOORD
layout(location = 1) in vec2 a_texcoord;
#endif

// Fragment shaders that work from the pixel position alone pair with a vertex stage compiled with
// UTILITY_VS_NO_TEXCOORD, so that no output goes unread.
#ifndef UTILITY_VS_NO_TEXCOORD
INTERSTAGE(0) out vec2 v_tex;
#endif

// Compiled either under the entry name "vs_main" (renamed to main by the header) or without a
// rename; then the function is main itself.
#ifndef vs_main
#define vs_main main
#endif

void vs_main()
{
#ifndef UTILITY_VS_NO_TEXCOORD
	v_tex = a_texcoord;
#endif
	gl_Position = vec4(a_position.x, UTILITY_Y_SIGN * a_position.y, 0.5, 1.0);
}

#endif
// ---- end of the utility vertex shader ---------------------------------------------------------
