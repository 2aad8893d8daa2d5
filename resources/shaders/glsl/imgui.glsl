// ---- ImGui ------------------------------------------------------------------------------------
// The on-screen display's triangles: position in display pixels (0, 0 at the top left), texture
// coordinate and colour per vertex; the colour modulates the bound texture. OpenGL maps the
// position with ProjMtx, Vulkan with a scale and offset (2 / W, 2 / H, -1, -1) in its push block:
// both put display row 0 at the top of the window.

#ifdef VERTEX_SHADER

layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_texcoord;
layout(location = 2) in vec4 a_colour;

INTERSTAGE(0) out vec2 v_tex;
INTERSTAGE(1) out vec4 v_colour;

#if defined(API_OPENGL)
uniform mat4 ProjMtx;
#else
UTILITY_CONSTANTS_BEGIN
UTILITY_CONSTANT(vec2, u_scale, 0)
UTILITY_CONSTANT(vec2, u_offset, 8)
UTILITY_CONSTANTS_END
#endif

#ifndef vs_main
#define vs_main main
#endif

void vs_main()
{
	v_tex = a_texcoord;
	v_colour = a_colour;
#if defined(API_OPENGL)
	gl_Position = ProjMtx * vec4(a_position, 0.0, 1.0);
#else
	gl_Position = vec4(a_position * u_scale + u_offset, 0.0, 1.0);
#endif
}

#endif

#ifdef FRAGMENT_SHADER

UTILITY_TEXTURE_BINDING uniform sampler2D u_texture;

INTERSTAGE(0) in vec2 v_tex;
INTERSTAGE(1) in vec4 v_colour;

layout(location = 0) out vec4 o_col;

#ifndef ps_main
#define ps_main main
#endif

void ps_main()
{
	o_col = v_colour * texture(u_texture, v_tex);
}

#endif
