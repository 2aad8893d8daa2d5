// ---- OpenGL prologue --------------------------------------------------------------------------
// Follows the device's header (version and extension lines, HAS_FRAMEBUFFER_FETCH,
// PS_HAS_CONSERVATIVE_DEPTH, DEPTH_FEEDBACK_SUPPORT, HAS_CLIP_CONTROL, the stage macro, the entry
// rename and the caller's macros). Everything a body needs to know about the API is defined here
// and in api_vulkan.glsl under the same names; the bodies never test the API otherwise.
#define API_OPENGL 1

// Stage interface: GLSL 3.30 has no locations between stages, so outputs and inputs pair by name.
#define INTERSTAGE(loc)

// Texture units: the utility passes read unit 0; the hardware draw reads 0 source, 1 palette,
// 2 colour target, 3 primitive-id image, 4 depth target.
#define UTILITY_TEXTURE_BINDING layout(binding = 0)
#define TFX_TEXTURE_BINDING(unit) layout(binding = unit)
// A texture read only with texelFetch (no sampler state of its own on Vulkan).
#define FETCH_TEXTURE sampler2D

// Uniform blocks 0 (pixel constants), 1 (vertex constants), 4 (draw offsets); storage blocks
// 2 (expanded vertices) and 3 (coverage indices).
#define TFX_PS_CONSTANTS_BLOCK layout(std140, binding = 0) uniform
#define TFX_VS_CONSTANTS_BLOCK layout(std140, binding = 1) uniform
#define TFX_DRAW_OFFSETS_BLOCK layout(std140, binding = 4) uniform
#define TFX_VERTEX_STORAGE_BLOCK layout(std430, binding = 2) readonly buffer
#define TFX_INDEX_STORAGE_BLOCK layout(std430, binding = 3) readonly buffer

// The index of the vertex within the draw (from 0 for the draws that expand vertices).
#define VERTEX_INDEX gl_VertexID

// Vertex attributes of the hardware draw (location 1 carries nothing a shader reads).
#define TFX_ATTRIBUTE_ST 0
#define TFX_ATTRIBUTE_RGBA 2
#define TFX_ATTRIBUTE_Q 3
#define TFX_ATTRIBUTE_XY 4
#define TFX_ATTRIBUTE_Z 5
#define TFX_ATTRIBUTE_UV 6
#define TFX_ATTRIBUTE_FOG 7

// The constants of a utility pass: uniforms of the given names (the byte offsets are the Vulkan
// push-constant layout of the same values).
#define UTILITY_CONSTANTS_BEGIN
#define UTILITY_CONSTANT(type, name, byte_offset) uniform type name;
#define UTILITY_CONSTANTS_END

// Utility positions arrive as y * 2 / H - 1: row 0 of the target is NDC -1, which is row 0 of
// the texture's memory.
#define UTILITY_Y_SIGN 1.0

// Clip-space depth from a 0-1 depth: without clip control the clip range is -1 to 1.
#if HAS_CLIP_CONTROL
#define CLIP_DEPTH(z) (z)
#else
#define CLIP_DEPTH(z) ((z) * 2.0 - 1.0)
#endif

// A filtered sample at the level and filter the coordinates' gradients select.
#define SAMPLE_FILTERED(tex, uv) texture(tex, uv)

// How the pixel shader reads the target it draws to.
#define DST_READ_FRAMEBUFFER_FETCH 1
#define DST_READ_INPUT_ATTACHMENT 2
#define DST_READ_TEXTURE 3
#if HAS_FRAMEBUFFER_FETCH
#define DST_READ_MODE DST_READ_FRAMEBUFFER_FETCH
#else
#define DST_READ_MODE DST_READ_TEXTURE
#endif
// ---- end of the OpenGL prologue ---------------------------------------------------------------
