#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

class GSTexture;

// A rectangle in float coordinates: normalised 0-1 for sources, pixels for destinations. Right
// and bottom are exclusive.
struct GSRectF
{
	float left;
	float top;
	float right;
	float bottom;

	float Width() const { return right - left; }
	float Height() const { return bottom - top; }

	friend bool operator==(const GSRectF&, const GSRectF&) = default;
};

// What a backend can do; it sets the bits in Initialise, every one is off before.
struct GSDeviceFeatures
{
	// Palette textures are point-sampled in the pixel shader.
	bool shader_point_sampler : 1 = false;
	// Points, lines and sprites may be expanded in the vertex shader.
	bool vs_expand : 1 = false;
	// The pixel shader can read the primitive id (destination-alpha tracking).
	bool primitive_id : 1 = false;
	// A target can be sampled after a texture barrier.
	bool texture_barrier : 1 = false;
	// Barriers are emulated by copying the target.
	bool barrier_by_copy : 1 = false;
	// Flat-shaded attributes come from the last vertex.
	bool provoking_vertex_last : 1 = false;
	bool hardware_point_size : 1 = false;
	bool hardware_line_width : 1 = false;

	// The pool avoids handing out a plain texture returned during the current frame.
	bool prefer_fresh_textures : 1 = false;
	// BC1, BC2 and BC3 can be sampled.
	bool dxt_textures : 1 = false;
	bool bc7_textures : 1 = false;
	// The pixel shader can read the bound colour target.
	bool framebuffer_fetch : 1 = false;
	// Depth-stencil targets have a stencil channel.
	bool stencil_buffer : 1 = false;
	bool cas_sharpening : 1 = false;
	// A depth target may be tested and sampled by the same draw.
	bool test_and_sample_depth : 1 = false;
	// Depth targets are fetched as kind 5 (read while bound) instead of 1.
	bool depth_feedback : 1 = false;

	bool aa1_emulation : 1 = false;
	// Rasterizer-ordered views are available.
	bool rov : 1 = false;
	// The cached colour copy of a depth target goes back after every submitted draw.
	bool release_depth_copy_after_draw : 1 = false;

	// The largest texture edge; every pool fetch clamps width and height to [1, this].
	uint32_t max_texture_size = 0;
};

// The render APIs a device can stand on (GSRenderAPIName names them).
enum class GSRenderAPI : uint8_t
{
	None = 0,
	D3D11 = 1,
	Metal = 2,
	D3D12 = 3,
	Vulkan = 4,
	OpenGL = 5,
};

// "None" ... "OpenGL"; "Unknown" out of range.
const char* GSRenderAPIName(GSRenderAPI api);

enum class GSVSyncMode : uint8_t
{
	Disabled = 0,
	FIFO = 1,
	Mailbox = 2,
};

// The window a device presents into, as the host describes it.
struct GSWindowInfo
{
	enum class Kind : uint8_t
	{
		Surfaceless = 0,
		X11 = 2,
	};

	Kind kind = Kind::Surfaceless;
	// The X display the window lives on. A connection is not thread-safe, so each thread that
	// talks to the window opens its own from this name.
	std::string displayName;
	uint64_t windowId = 0;
	uint32_t surfaceWidth = 0;
	uint32_t surfaceHeight = 0;
	float surfaceScale = 1.0f;
	// 0 when the host does not report one.
	float surfaceRefreshRate = 0.0f;
};

// One entry of a stretch batch.
struct GSStretchRect
{
	GSRectF sourceRect; // normalised
	std::array<int32_t, 4> destRect; // pixels: left, top, right, bottom
	GSTexture* source;
	bool linear;
	uint8_t writeMask; // low 4 bits, GSWriteMask
};

// The vertex of the utility draws of the Vulkan and Direct3D 12 devices: a clip-space position,
// texture coordinates and an unused colour.
struct GSUtilityVertex
{
	float x, y, z, w;
	float u, v;
	uint32_t pad[2];
};
static_assert(sizeof(GSUtilityVertex) == 32);

// Stretch quads as triangle strips.
namespace GSStretchStrip
{
	// The four corners of the destination rectangle (pixels of a target of that size) in clip
	// space, with the source rectangle's corners as texture coordinates, in strip order.
	void WriteQuad(GSUtilityVertex* vertices, const GSRectF& sourceRect, const GSRectF& destinationRect, int32_t width,
		int32_t height);
	// The quads of the entries (4 vertices each) and the 16-bit indices that join them into one
	// strip by degenerate triangles: 0, 1, 2, 3, then for each further quad k the previous last
	// index, 4k twice and 4k+1 to 4k+3, and the last index once more. Returns the index count,
	// 6n - 1. At most 16384 entries.
	uint32_t WriteBatch(std::span<const GSStretchRect> entries, int32_t width, int32_t height, GSUtilityVertex* vertices,
		uint16_t* indices);
} // namespace GSStretchStrip

// The two constant blocks and source offset of the contrast-adaptive sharpening pass.
struct GSCasConstants
{
	std::array<uint32_t, 4> const0;
	std::array<uint32_t, 4> const1;
	std::array<int32_t, 2> sourceOffset;
};

// Shader invocations counted since the last TakeInvocationStats.
struct GSShaderInvocationStats
{
	uint64_t vertexShader;
	uint64_t pixelShader;
};

// A range of the vertices or indices of the current draw in the backend's stream buffers.
struct GSStreamRange
{
	uint32_t start;
	uint32_t count;
};
