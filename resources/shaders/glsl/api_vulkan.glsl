// ---- Vulkan prologue --------------------------------------------------------------------------
// Follows the device's header (version and extension lines, DISABLE_TEXTURE_BARRIER or
// HAS_FEEDBACK_LOOP_LAYOUT, the stage macro, the entry rename and the caller's macros).
// Everything a body needs to know about the API is defined here and in api_opengl.glsl under the
// same names; the bodies never test the API otherwise.
#define API_VULKAN 1

#define INTERSTAGE(loc) layout(location = loc)

// Set 0 of the utility layout holds the pass's source; set 1 of the hardware-draw layout holds
// 0 source, 1 palette, 2 colour target, 3 primitive-id image, 4 depth target.
#define UTILITY_TEXTURE_BINDING layout(set = 0, binding = 0)
#define TFX_TEXTURE_BINDING(slot) layout(set = 1, binding = slot)
#define FETCH_TEXTURE texture2D

// Set 0 of the hardware-draw layout: 0 vertex constants, 1 pixel constants, 2 expanded vertices,
// 3 coverage indices; the draw offsets are the 16-byte vertex push block.
#define TFX_VS_CONSTANTS_BLOCK layout(std140, set = 0, binding = 0) uniform
#define TFX_PS_CONSTANTS_BLOCK layout(std140, set = 0, binding = 1) uniform
#define TFX_DRAW_OFFSETS_BLOCK layout(push_constant) uniform
#define TFX_VERTEX_STORAGE_BLOCK layout(std430, set = 0, binding = 2) readonly buffer
#define TFX_INDEX_STORAGE_BLOCK layout(std430, set = 0, binding = 3) readonly buffer

// The index of the vertex within the draw (from 0 for the draws that expand vertices).
#define VERTEX_INDEX gl_VertexIndex

#define TFX_ATTRIBUTE_ST 0
#define TFX_ATTRIBUTE_RGBA 1
#define TFX_ATTRIBUTE_Q 2
#define TFX_ATTRIBUTE_XY 3
#define TFX_ATTRIBUTE_Z 4
#define TFX_ATTRIBUTE_UV 5
#define TFX_ATTRIBUTE_FOG 6

// The constants of a utility pass: members of the one push-constant block of the stage, at the
// byte offsets of the pass's block. A file with several entries declares each entry's block
// under that entry's name, so that only one block reaches the compiler.
#define UTILITY_CONSTANTS_BEGIN layout(push_constant) uniform cb_utility {
#define UTILITY_CONSTANT(type, name, byte_offset) layout(offset = byte_offset) type name;
#define UTILITY_CONSTANTS_END };

// Utility positions arrive as 1 - y * 2 / H; negated, row 0 of the target is NDC -1, the top row
// in Vulkan and row 0 of the image's memory.
#define UTILITY_Y_SIGN -1.0

// Vulkan clips depth to 0-1 already.
#define CLIP_DEPTH(z) (z)

// A filtered sample that names its gradients, which give the level and filter an implicit sample
// takes. A draw may sample its own colour target (feedback loop); the validation layer counts
// implicit-level samples of an attachment as a read outside the loop the layout allows.
#define SAMPLE_FILTERED(tex, uv) textureGrad(tex, uv, dFdx(uv), dFdy(uv))

#define DST_READ_FRAMEBUFFER_FETCH 1
#define DST_READ_INPUT_ATTACHMENT 2
#define DST_READ_TEXTURE 3
#if defined(DISABLE_TEXTURE_BARRIER) || defined(HAS_FEEDBACK_LOOP_LAYOUT)
#define DST_READ_MODE DST_READ_TEXTURE
#else
#define DST_READ_MODE DST_READ_INPUT_ATTACHMENT
#endif
// ---- end of the Vulkan prologue ---------------------------------------------------------------
