#pragma once

#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/Common/GSDeviceTypes.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <cstdint>
#include <string>
#include <string_view>

// The GLSL texts the OpenGL and Vulkan devices hand their compilers: the header each API puts in
// front of a source, the entry rename, and the macro lines of the hardware-draw keys and the
// convert shaders. The sources under shaders/opengl and shaders/vulkan start with their API's
// prologue, which turns the header's macros into what the shader bodies use.

enum class GSShaderStage : uint8_t
{
	Vertex,
	Geometry,
	Fragment,
};

// What the OpenGL header depends on: the context's version and extensions (as the GL loader
// reports them) and the device's features.
struct GSOpenGLShaderCaps
{
	uint8_t major = 3;
	uint8_t minor = 3;
	bool ARB_conservative_depth = false;
	bool AMD_conservative_depth = false;
	bool ARB_clip_control = false;
	bool ARB_shading_language_packing = false;
	bool EXT_shader_framebuffer_fetch = false;
	// vs_expand, framebuffer_fetch, texture_barrier, barrier_by_copy (the framebuffer-copy
	// fallback) and depth_feedback are read.
	GSDeviceFeatures features{};

	constexpr bool AtLeast(uint8_t wantMajor, uint8_t wantMinor) const
	{
		return major > wantMajor || (major == wantMajor && minor >= wantMinor);
	}
};

// What the Vulkan header depends on.
struct GSVulkanShaderCaps
{
	// texture_barrier, framebuffer_fetch, provoking_vertex_last and rov are read.
	GSDeviceFeatures features{};
	// VK_EXT_attachment_feedback_loop_layout is enabled.
	bool feedback_loop_layout = false;
};

namespace GSShaderText
{
	// "#define NAME value\n".
	std::string DefineLine(std::string_view name, int64_t value);

	// The header of every OpenGL source: version and extensions, the capability macros, the stage
	// macro, "#define <entry> main" unless the entry is main, then the macros.
	std::string OpenGLHeader(const GSOpenGLShaderCaps& caps, std::string_view entry, GSShaderStage stage,
		std::string_view macros);
	// The header followed by the body.
	std::string OpenGLSource(const GSOpenGLShaderCaps& caps, std::string_view entry, GSShaderStage stage,
		std::string_view body, std::string_view macros);
	// The macros of the hardware draw's programs, in the OpenGL order: VS_FST, VS_IIP,
	// VS_POINT_SIZE, VS_EXPAND; and the 62 PS_ lines (point_sampler has no line, the two ROV
	// lines are always 0).
	std::string OpenGLVertexProgramMacros(GSVertexShaderKey key);
	std::string OpenGLPixelProgramMacros(const GSPixelShaderKey& key);

	// The lines every Vulkan source starts with.
	std::string VulkanHeader(const GSVulkanShaderCaps& caps);
	// A utility shader: header, stage macro, "#define <entry> main" when an entry is named, the
	// body unchanged.
	std::string VulkanUtilitySource(const GSVulkanShaderCaps& caps, GSShaderStage stage, std::string_view body,
		std::string_view entry = {});
	// The hardware draw's shaders: header, stage macro, the key's macros in the Vulkan order
	// (VS_TME first, VS_PROVOKING_VERTEX_LAST last; 62 PS_ lines without PS_POINT_SAMPLER), then
	// the text of shaders/vulkan/tfx.glsl.
	std::string VulkanTfxVertexSource(const GSVulkanShaderCaps& caps, GSVertexShaderKey key, std::string_view tfx);
	std::string VulkanTfxFragmentSource(const GSVulkanShaderCaps& caps, const GSPixelShaderKey& key, std::string_view tfx);

	// The eight macro lines in front of a convert shader's fragment source: PRIMID_MAX,
	// PRIMID_MIN, then HAS_BILN, HAS_STENCIL_OUTPUT, HAS_INTEGER_OUTPUT, HAS_DEPTH_OUTPUT,
	// HAS_FLOAT32_INPUT, HAS_FLOAT32_OUTPUT of the word.
	std::string ConvertShaderMacros(GSConvertStretchWord word);
	// The two lines in front of the primitive-id image set-up shaders.
	std::string PrimIDInitMacros();
	// "ps_primid_image_init_0" ... for variant 0-3 (DATM in bit 0, corrected alpha in bit 1).
	std::string PrimIDInitEntry(uint32_t variant);
} // namespace GSShaderText
