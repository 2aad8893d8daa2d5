#pragma once

#include "HlslSpirv.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// One stage of a utility program the Direct3D devices build: its file under the resources
	// folder, entry point and the device's macro list.
	struct HlslProgram
	{
		// The name of the OpenGL and Vulkan program of the same entry ("convert 58 ps_copy mask f",
		// "present ps_filter_lottes", "merge ps_main1" ...), or "<file> vs_main" for a vertex stage.
		std::string name{};
		std::string file{};
		std::string entry{};
		HlslStage stage = HlslStage::Pixel;
		HlslMacros macros{};
		// The member offsets of the file's b0 block: required of a program that reads constants,
		// and the only layout allowed of one that keeps the block without reading it.
		std::vector<uint32_t> constantOffsets{};
		bool readsConstants = false;
		// Pixel stages: the name of the vertex stage the device draws them with.
		std::string vertex{};
		HlslBindingBases bindings{};
	};

	// Every program of one Direct3D device (Direct3D 12 when dx12): the convert vertex stage, the
	// 75 convert variants and four primitive-id set-ups, then the present, merge, interlace, shade
	// boost, ImGui, CAS and FXAA programs, vertex stages included.
	std::vector<HlslProgram> Direct3DUtilityPrograms(bool dx12);

	// The program of that name in programs; a missing one fails the current test and gives null.
	const HlslProgram* FindHlslProgram(const std::vector<HlslProgram>& programs, const std::string& name);

	// The text a device compiles: the file from the resources folder, the CAS headers spliced in.
	// Empty when it cannot be read.
	std::string ReadHlslSource(const std::string& file);
} // namespace kvex::test
