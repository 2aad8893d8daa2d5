#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _D3D_SHADER_MACRO;

namespace kvex::test
{
	enum class HlslStage
	{
		Vertex,
		Pixel,
	};

	// Where u0 lands, clear of the texture, sampler and constant registers.
	inline constexpr uint32_t UnorderedAccessBindingBase = 16;

	// The binding of register 0 of each kind. The utility programs' t0, s0 and b0 sit side by
	// side; the hardware-draw shader's five textures need the samplers and constants further on.
	struct HlslBindingBases
	{
		uint32_t texture = 0;
		uint32_t sampler = 1;
		uint32_t buffer = 2;
	};
	inline constexpr HlslBindingBases HardwareDrawBindingBases = {0, 8, 10};

	using HlslMacros = std::vector<std::pair<std::string, std::string>>;

	// The name and definition pairs of a null-terminated macro array (ShaderMacroList::GetPtr).
	HlslMacros MacrosOf(const _D3D_SHADER_MACRO* macros);

	// Compiles one entry of an HLSL source to SPIR-V for Vulkan 1.0 through shaderc's HLSL front
	// end, with the macros defined in order. Registers map to set 0: t0 to binding 0, s0 to 1,
	// b0 to 2, u0 to UnorderedAccessBindingBase; constant buffers keep HLSL packing; vertex
	// positions have y turned, so that a Direct3D clip-space quad lands on the same rows in
	// Vulkan. False with the compiler's message in error.
	bool CompileHlsl(std::string_view source, const char* entryPoint, HlslStage stage, const HlslMacros& macros,
		std::vector<uint32_t>* spirv, std::string* error, const HlslBindingBases& bases = {});

	// spirv-val's finding for Vulkan 1.0, empty when the module is valid.
	std::string ValidateSpirv(const std::vector<uint32_t>& spirv);

	// A variable bound to a descriptor, with the member offsets of its block (uniform buffers).
	struct SpirvResource
	{
		uint32_t set = 0;
		uint32_t binding = 0;
		uint32_t storageClass = 0; // SPIR-V storage class: 0 UniformConstant, 2 Uniform
		std::vector<uint32_t> memberOffsets;
	};

	// Every descriptor-bound variable of a module, in declaration order.
	std::vector<SpirvResource> SpirvResources(const std::vector<uint32_t>& spirv);

	// The Location of every stage input that has one (built-ins have none), in declaration order.
	std::vector<uint32_t> SpirvInputLocations(const std::vector<uint32_t>& spirv);

	// The execution modes the module declares for its entry point, in order.
	inline constexpr uint32_t SpirvDepthReplacing = 12;
	inline constexpr uint32_t SpirvDepthGreater = 14;
	inline constexpr uint32_t SpirvDepthLess = 15;
	std::vector<uint32_t> SpirvExecutionModes(const std::vector<uint32_t>& spirv);

	// Variables in the push-constant storage class (none is expected of a Direct3D program).
	size_t SpirvPushConstantCount(const std::vector<uint32_t>& spirv);
} // namespace kvex::test
