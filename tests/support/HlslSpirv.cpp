/*
 * Compiles HLSL to SPIR-V with shaderc, validates it with SPIRV-Tools, and reads facts back out of
 * the module's words. The readers share ForEachInstruction and need no reflection library: each
 * collects the instructions it wants in one walk and, where decorations and variables must be
 * matched, joins them by id afterwards. They expect a module such as CompileHlsl writes on
 * success, and skip its header without checking it.
 */
#include "HlslSpirv.h"

#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <shaderc/shaderc.h>
#include <spirv-tools/libspirv.h>

#include <cstring>
#include <map>
#include <memory>

namespace
{
	// SPIR-V opcodes and enumerants read here.
	constexpr uint32_t OpDecorate = 71;
	constexpr uint32_t OpMemberDecorate = 72;
	constexpr uint32_t OpTypePointer = 32;
	constexpr uint32_t OpVariable = 59;
	constexpr uint32_t OpExecutionMode = 16;
	constexpr uint32_t DecorationBinding = 33;
	constexpr uint32_t DecorationDescriptorSet = 34;
	constexpr uint32_t DecorationOffset = 35;
	constexpr uint32_t DecorationLocation = 30;
	constexpr uint32_t StorageClassInput = 1;
	constexpr uint32_t StorageClassPushConstant = 9;
	constexpr size_t HeaderWords = 5;

	// Turns a C release function into a unique_ptr deleter. T is the library's handle type, itself
	// a pointer; unique_ptr does not call the deleter for a null handle.
	template <typename T, void (*Release)(T)>
	struct Releaser
	{
		void operator()(T p) const { Release(p); }
	};

	// Calls fn(opcode, operands, count) for every instruction.
	template <typename Fn>
	void ForEachInstruction(const std::vector<uint32_t>& spirv, Fn&& fn)
	{
		// The module header takes five words; instructions follow it back to back.
		for (size_t i = HeaderWords; i < spirv.size();)
		{
			// The high half of the first word is the instruction's length in words, itself
			// included, and the low half the opcode. 0x0004003B is four words of opcode 59,
			// OpVariable, so fn gets three operands. A length of zero would never advance and one
			// past the end would read outside the vector, so both end the walk.
			const uint32_t count = spirv[i] >> 16;
			if (count == 0 || i + count > spirv.size())
				return;
			fn(spirv[i] & 0xFFFFu, &spirv[i + 1], count - 1);
			i += count;
		}
	}
} // namespace

kvex::test::HlslMacros kvex::test::MacrosOf(const D3D_SHADER_MACRO* macros)
{
	// A null array gives an empty list, and a macro without a definition gets an empty one.
	HlslMacros list;
	for (; macros && macros->Name; macros++)
		list.emplace_back(macros->Name, macros->Definition ? macros->Definition : "");
	return list;
}

// On failure spirv is left as it was, and the message is written only when error is not null. On
// success spirv is required and its old contents are replaced.
bool kvex::test::CompileHlsl(std::string_view source, const char* entryPoint, HlslStage stage, const HlslMacros& macros,
	std::vector<uint32_t>* spirv, std::string* error, const HlslBindingBases& bases)
{
	// One compiler for the process: making one per program costs more than many compiles.
	static const std::unique_ptr<shaderc_compiler, Releaser<shaderc_compiler_t, shaderc_compiler_release>> compiler(
		shaderc_compiler_initialize());
	std::unique_ptr<shaderc_compile_options, Releaser<shaderc_compile_options_t, shaderc_compile_options_release>> options(
		shaderc_compile_options_initialize());
	shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_hlsl);
	shaderc_compile_options_set_target_env(options.get(), shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_0);
	// With HLSL mapping, a register's number is added to the base of its kind: s1 lands on binding
	// 2 with the default bases and on 9 with HardwareDrawBindingBases.
	shaderc_compile_options_set_hlsl_io_mapping(options.get(), true);
	shaderc_compile_options_set_hlsl_offsets(options.get(), true);
	shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_texture, bases.texture);
	shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_sampler, bases.sampler);
	shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_buffer, bases.buffer);
	// Images and unordered access views get the same base, so a u register lands in one range
	// whichever kind it is counted as.
	shaderc_compile_options_set_binding_base(options.get(), shaderc_uniform_kind_image, UnorderedAccessBindingBase);
	shaderc_compile_options_set_binding_base(
		options.get(), shaderc_uniform_kind_unordered_access_view, UnorderedAccessBindingBase);
	shaderc_compile_options_set_invert_y(options.get(), stage == HlslStage::Vertex);
	for (const auto& [name, definition] : macros)
		shaderc_compile_options_add_macro_definition(
			options.get(), name.data(), name.size(), definition.data(), definition.size());

	const shaderc_shader_kind kind = stage == HlslStage::Vertex ? shaderc_vertex_shader : shaderc_fragment_shader;
	// The entry point's name is passed twice, first as the file name shown in messages, so that an
	// error tells which entry failed, then as the entry itself.
	std::unique_ptr<shaderc_compilation_result, Releaser<shaderc_compilation_result_t, shaderc_result_release>> result(
		shaderc_compile_into_spv(compiler.get(), source.data(), source.size(), kind, entryPoint, entryPoint, options.get()));
	if (!result || shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success)
	{
		if (error)
			*error = result ? shaderc_result_get_error_message(result.get()) : "no compilation result";
		return false;
	}
	const size_t bytes = shaderc_result_get_length(result.get());
	// The length is in bytes and the vector counts words: 400 bytes make 100 words.
	spirv->resize(bytes / sizeof(uint32_t));
	std::memcpy(spirv->data(), shaderc_result_get_bytes(result.get()), spirv->size() * sizeof(uint32_t));
	return true;
}

// The text is copied into message before the diagnostic that owns it is destroyed. A failure
// without a diagnostic still gives a non-empty string, since callers take empty to mean valid.
std::string kvex::test::ValidateSpirv(const std::vector<uint32_t>& spirv)
{
	std::unique_ptr<spv_context_t, Releaser<spv_context, spvContextDestroy>> context(spvContextCreate(SPV_ENV_VULKAN_1_0));
	spv_const_binary_t binary{spirv.data(), spirv.size()};
	spv_diagnostic diagnostic = nullptr;
	const spv_result_t result = spvValidate(context.get(), &binary, &diagnostic);
	std::string message;
	if (result != SPV_SUCCESS)
		message = diagnostic && diagnostic->error ? diagnostic->error : "invalid module";
	spvDiagnosticDestroy(diagnostic);
	return message;
}

std::vector<kvex::test::SpirvResource> kvex::test::SpirvResources(const std::vector<uint32_t>& spirv)
{
	std::map<uint32_t, uint32_t> sets, bindings;
	std::map<uint32_t, std::map<uint32_t, uint32_t>> offsets; // struct -> member -> offset
	std::map<uint32_t, uint32_t> pointee; // pointer type -> pointed type
	std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> variables; // id, (type, class)
	// Operand order differs by opcode: a decoration starts with its target id, OpTypePointer has
	// its own id, storage class and pointed type, and OpVariable has its type, its own id and
	// storage class.
	ForEachInstruction(spirv, [&](uint32_t op, const uint32_t* w, uint32_t n) {
		if (op == OpDecorate && n >= 3 && w[1] == DecorationDescriptorSet)
			sets[w[0]] = w[2];
		else if (op == OpDecorate && n >= 3 && w[1] == DecorationBinding)
			bindings[w[0]] = w[2];
		else if (op == OpMemberDecorate && n >= 4 && w[2] == DecorationOffset)
			offsets[w[0]][w[1]] = w[3];
		else if (op == OpTypePointer && n >= 3)
			pointee[w[0]] = w[2];
		else if (op == OpVariable && n >= 3)
			variables.push_back({w[1], {w[0], w[2]}});
	});

	std::vector<SpirvResource> resources;
	for (const auto& [id, typeAndClass] : variables)
	{
		// Variables without a binding, such as stage inputs and outputs, are not resources.
		const auto binding = bindings.find(id);
		if (binding == bindings.end())
			continue;
		SpirvResource resource;
		resource.set = sets.count(id) ? sets[id] : 0;
		resource.binding = binding->second;
		resource.storageClass = typeAndClass.second;
		// Offsets are recorded on the struct, so the way there is variable, pointer type, struct.
		// An unknown pointer type gives 0, which is no valid id and matches nothing.
		const auto block = offsets.find(pointee[typeAndClass.first]);
		if (block != offsets.end())
		{
			// The map is sorted by member index, so offsets come out in member order, not in the
			// order of the decorations.
			for (const auto& [member, offset] : block->second)
				resource.memberOffsets.push_back(offset);
		}
		resources.push_back(std::move(resource));
	}
	return resources;
}

size_t kvex::test::SpirvPushConstantCount(const std::vector<uint32_t>& spirv)
{
	size_t count = 0;
	ForEachInstruction(spirv, [&](uint32_t op, const uint32_t* w, uint32_t n) {
		if (op == OpVariable && n >= 3 && w[2] == StorageClassPushConstant)
			count++;
	});
	return count;
}

// Inputs are kept in a list of their own because the locations map is sorted by id, which need not
// be declaration order.
std::vector<uint32_t> kvex::test::SpirvInputLocations(const std::vector<uint32_t>& spirv)
{
	std::map<uint32_t, uint32_t> locations;
	std::vector<uint32_t> inputs;
	ForEachInstruction(spirv, [&](uint32_t op, const uint32_t* w, uint32_t n) {
		if (op == OpDecorate && n >= 3 && w[1] == DecorationLocation)
			locations[w[0]] = w[2];
		else if (op == OpVariable && n >= 3 && w[2] == StorageClassInput)
			inputs.push_back(w[1]);
	});
	std::vector<uint32_t> result;
	for (uint32_t id : inputs)
	{
		if (const auto it = locations.find(id); it != locations.end())
			result.push_back(it->second);
	}
	return result;
}

std::vector<uint32_t> kvex::test::SpirvExecutionModes(const std::vector<uint32_t>& spirv)
{
	std::vector<uint32_t> modes;
	ForEachInstruction(spirv, [&](uint32_t op, const uint32_t* w, uint32_t n) {
		// The first operand is the entry point's id, the second the mode; any values that follow
		// the mode are dropped.
		if (op == OpExecutionMode && n >= 2)
			modes.push_back(w[1]);
	});
	return modes;
}
