#pragma once

#include "HlslDevicePrograms.h"
#include "ShaderPixelRunner.h"

#include "Vulkan/VKTestDevice.h"

#include "core/GS/State/GSRecords.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <memory>
#include <optional>

namespace kvex::test
{
	// Draws on the test's device (which has VK_KHR_push_descriptor) as the Vulkan device's utility
	// passes do: the utility layout (set 0 binding 0 the
	// source as a pushed combined image sampler, a 96-byte push range for both stages), positions
	// (x, 1 - y x 2 / H, 0.5, 1), SPIR-V from the lint's compiler.
	std::unique_ptr<ShaderPixelRunner> MakeVulkanShaderPixelRunner(VKTestDevice& device, GlslLint& lint);

	// The Direct3D utility programs on the same device and draw: each stage compiled once from
	// the resources folder through shaderc's HLSL front end (y turned in the vertex stage, so the
	// quad's rows land as on Direct3D), t0, s0 and b0 at set 0 bindings 0, 1 and 2 (pushed
	// descriptors), b0 holding the draw's Direct3D constants with HLSL packing.
	//
	// One hardware draw through tfx.fx, its pixel stage compiled at HardwareDrawBindingBases and
	// its vertex stage at TfxVertexBindingBases: the 32-byte vertices through the seven-element
	// input layout, indexed triangles, cb_vs and cb_ps as the renderer gives them to Direct3D, the
	// source texture at t0 with its sampler at s0, the palette at t1, a copy of the target's
	// contents before the draw at t2, the primitive-id image at t3, a copy of the depth target at
	// t4, one colour target loaded with those contents and written without blending.
	struct HlslTfxDraw
	{
		HlslProgram vertex;
		HlslProgram pixel;
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;
		// With an expansion (vs_main_expand) the vertex stage reads the vertices from its t0 and
		// the TriangleAA1 indices from its t5, both placed behind others as in a stream buffer,
		// with the base vertex and index in its offsets block (b1 and b2 alike). Points and
		// sprites draw from the quad list, lines from the draw's indices, TriangleAA1 13 triangles
		// per triangle without an index buffer.
		uint32_t expand = GSVertexExpand::None;
		GSVertexConstants vertexConstants{};
		GSPixelConstants pixelConstants{};
		ShaderImage texture;
		ShaderImage palette; // none when empty
		bool linear = false;
		bool repeatU = false;
		bool repeatV = false;
		// The target's contents before the draw; the result replaces them.
		ShaderImage target;
		// A depth target cleared to depthClear and tested with depthTest (none without one).
		std::optional<VkCompareOp> depthTest;
		bool depthWrite = false;
		float depthClear = 0.0f;
		// A fixed-function blended draw: both outputs land unblended (RGBA floats per pixel, row
		// 0 first) in outputs, for the caller to blend; the target stays as it was. Not with
		// depth, stencil, depth as colour or the minimum blend.
		bool outputsApart = false;
		bool secondOutput = false; // the variant writes SV_Target1
		std::vector<float> outputs[2];
		// The primitive-id pass of the destination-alpha test: the red channel keeps the minimum of
		// what it holds and what the draw writes.
		bool minimumBlend = false;
		// The channels the draw writes (GSWriteMask bits), when it writes the target itself.
		uint8_t colourMask = GSWriteMask::RGBA;
		// The primitive-id image (R32F) at t3; none when empty.
		ShaderImage primitiveIds;
		// A software depth test's depth as colour (R32F): the second colour target, loaded with
		// these values and copied into t4 before the draw; the result replaces them.
		ShaderImage depthColour;
		// A stencil (a byte per pixel) the draw is tested against: only pixels holding 1 are drawn.
		std::vector<uint8_t> stencil;
	};

	// The vertex stage's registers: clear of the pixel stage's textures and constants, so that
	// both stages share one descriptor set.
	inline constexpr HlslBindingBases TfxVertexBindingBases = {20, HardwareDrawBindingBases.sampler, 12};

	class HlslQuadRunner
	{
	public:
		virtual ~HlslQuadRunner() = default;
		// Draws pixel with its vertex stage and reads the target back into draw.target; false
		// (with the reason added to the test's failures) when a stage does not compile or the
		// draw cannot be made.
		virtual bool Draw(const HlslProgram& vertex, const HlslProgram& pixel, ShaderDraw& draw) = 0;
		// The same for a hardware draw.
		virtual bool DrawTfx(HlslTfxDraw& draw) = 0;
	};
	std::unique_ptr<HlslQuadRunner> MakeHlslQuadRunner(VKTestDevice& device);
} // namespace kvex::test
