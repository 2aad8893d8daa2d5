#pragma once

#include "GlslLint.h"

#include "core/GS/Renderers/Common/GSShaderText.h"

#include <string>
#include <vector>

namespace kvex::test
{
	// Every utility program the OpenGL and Vulkan devices build at creation, assembled from the
	// resources folder (DataFolders::Resources) as the devices assemble them: the 75 convert
	// programs, the four primitive-id set-ups, the eight present shaders, the two merge and five
	// interlace programs, shade boost, FXAA, both CAS variants and ImGui. A file that cannot be
	// read fails the current test and gives no programs.
	//
	// The names say where a program comes from ("convert 58 ps_copy", "present ps_filter_lottes",
	// "merge ps_main1" ...), so that a finding can be found in the sources.
	std::vector<GlslProgram> OpenGLDevicePrograms(const GSOpenGLShaderCaps& caps);
	std::vector<GlslProgram> VulkanDevicePrograms(const GSVulkanShaderCaps& caps);

	// The name of convert variant index (word): "convert <index> <entry> mask <hex>", then " depth"
	// and " bilinear" as the word says.
	std::string UtilityConvertName(size_t index, GSConvertStretchWord word);

	// The hardware-draw programs of the given keys, from shaders/opengl/tfx_vgs.glsl and
	// tfx_fs.glsl, and from shaders/vulkan/tfx.glsl.
	std::vector<GlslProgram> OpenGLTfxPrograms(const GSOpenGLShaderCaps& caps,
		const std::vector<std::pair<GSVertexShaderKey, GSPixelShaderKey>>& keys);
	std::vector<GlslProgram> VulkanTfxPrograms(const GSVulkanShaderCaps& caps,
		const std::vector<std::pair<GSVertexShaderKey, GSPixelShaderKey>>& keys);
} // namespace kvex::test
