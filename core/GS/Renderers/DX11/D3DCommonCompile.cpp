// HLSL compilation for both Direct3D devices: the D3DCompile path for shader models up to 6.4,
// the DXC path from 6.5, and the bad-shader files a failed compile leaves in the logs folder.

#include "core/GS/Renderers/DX11/D3DCommon.h"

#include "core/Config/DataFolders.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "core/GS/Renderers/DX11/D3DCompilerBackend.h"

#include "common/FileSystem.h"
#include "common/Logging.h"
#include "common/Path.h"
#include "common/TextUtil.h"
#include "common/Timer.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace
{
	// D3DCompile's flags.
	constexpr UINT kCompileDebug = 0x1; // D3DCOMPILE_DEBUG
	constexpr UINT kCompileSkipOptimization = 0x4; // D3DCOMPILE_SKIP_OPTIMIZATION
	constexpr UINT kCompileOptimizationLevel3 = 0x8000; // D3DCOMPILE_OPTIMIZATION_LEVEL3
	constexpr UINT kCompileDebugNameForSource = 0x400000; // D3DCOMPILE_DEBUG_NAME_FOR_SOURCE

	constexpr UINT kCodePageUtf8 = 65001;

	D3DCompilerBackend* s_backend = nullptr;
	// The number the next bad-shader file takes. Its own: the Vulkan and OpenGL backends count
	// theirs apart, although the file names are the same.
	std::atomic<uint32_t> s_nextBadShader{1};
	std::atomic<bool> s_reportedNoCompiler{false};

	constexpr std::array<const char*, 3> kTypePrefixes = {"vs", "ps", "cs"};

	// The D3DCompile target: "vs_4_0" to "cs_5_1"; models above 5.0 compile as 5.1.
	std::string D3DCompileTarget(D3DCommon::ShaderType type, uint32_t shaderModel)
	{
		const char* version;
		switch (shaderModel)
		{
			case D3DCommon::ShaderModel4_0:
				version = "4_0";
				break;
			case D3DCommon::ShaderModel4_1:
				version = "4_1";
				break;
			case D3DCommon::ShaderModel5_0:
				version = "5_0";
				break;
			default:
				version = "5_1";
				break;
		}
		return fmt::format("{}_{}", kTypePrefixes[static_cast<uint32_t>(type)], version);
	}

	std::string_view TextOf(const char* text)
	{
		return text ? std::string_view(text) : std::string_view();
	}

	// The compiler's message blob holds a C string: the text ends at its terminator, or with the
	// blob.
	std::string BlobText(ID3DBlob* blob)
	{
		if (!blob || blob->GetBufferSize() == 0)
			return {};
		const char* text = static_cast<const char*>(blob->GetBufferPointer());
		return std::string(text, strnlen(text, blob->GetBufferSize()));
	}

	// Writes the failed shader with what the compiler said into the next numbered file of the logs
	// folder; a file that cannot be created is skipped.
	void WriteBadShaderFile(std::string_view source, std::string_view target, HRESULT hr, std::string_view errors,
		const D3D_SHADER_MACRO* macros)
	{
		const uint32_t number = s_nextBadShader.fetch_add(1, std::memory_order_relaxed);
		// Under the data folder's logs, made on demand; never the folder the process runs in.
		const std::string logs = DataFolders::EnsureFolderForWriting(DataFolders::Logs, "logs");
		if (logs.empty())
			return;
		const std::string path = Path::JoinPath(logs, fmt::format("olvix_bad_shader_{}.txt", number));
		FileSystem::OwnedStdioFile file = FileSystem::OpenOwnedStdioFile(path, "wb");
		if (!file)
			return;

		std::string text(source);
		text += "\n\nCompile as ";
		text += target;
		text += " failed: ";
		text += std::to_string(hr);
		text += "\n";
		text += errors;
		text += "\n";
		for (const D3D_SHADER_MACRO* macro = macros; macro && macro->Name; macro++)
			text += fmt::format("#define {} {}\n", macro->Name, TextOf(macro->Definition));
		std::fwrite(text.data(), 1, text.size(), file.get());
	}

	D3DComPtr<ID3DBlob> CompileWithD3DCompile(D3DCompilerBackend& backend, D3DCommon::ShaderType type,
		uint32_t shaderModel, bool debug, std::string_view source, const D3D_SHADER_MACRO* macros, const char* entryPoint)
	{
		const std::string target = D3DCompileTarget(type, shaderModel);
		const UINT flags = debug ? (kCompileDebug | kCompileSkipOptimization | kCompileDebugNameForSource) : kCompileOptimizationLevel3;

		D3DComPtr<ID3DBlob> code;
		D3DComPtr<ID3DBlob> errorBlob;
		const HRESULT hr = backend.D3DCompile(source, "0", macros, entryPoint, target.c_str(), flags, 0, &code, &errorBlob);
		const std::string errors = BlobText(errorBlob.Get());
		if (FAILED(hr))
		{
			Logging::InfoPrintf("D3D: Failed to compile '%s':\n%s", target.c_str(), errors.c_str());
			WriteBadShaderFile(source, target, hr, errors, macros);
			return nullptr;
		}

		if (!errors.empty())
			Logging::InfoWarningPrintf("'%s' compiled with warnings:\n%s", target.c_str(), errors.c_str());
		return code;
	}

	D3DComPtr<ID3DBlob> CompileWithDxc(D3DCompilerBackend& backend, D3DCommon::ShaderType type, bool debug,
		std::string_view source, const D3D_SHADER_MACRO* macros, const char* entryPoint)
	{
		const std::string profile = fmt::format("{}_6_5", kTypePrefixes[static_cast<uint32_t>(type)]);

		std::vector<std::u16string> arguments;
		for (const D3D_SHADER_MACRO* macro = macros; macro && macro->Name; macro++)
			arguments.push_back(TextUtil::ToWide(fmt::format("-D{}={}", macro->Name, TextOf(macro->Definition))));
		if (entryPoint)
		{
			arguments.push_back(u"-E");
			arguments.push_back(TextUtil::ToWide(entryPoint));
		}
		arguments.push_back(u"-T");
		arguments.push_back(TextUtil::ToWide(profile));
		if (debug)
			arguments.insert(arguments.end(), {u"-Od", u"-Zi", u"-Zss", u"-Qembed_debug"});
		else
			arguments.insert(arguments.end(), {u"-O3", u"-Qstrip_reflect"});

		// A compiler that cannot be made fails the compile like a failed call: no bytecode, and
		// no bad-shader file, since the shader was never looked at.
		std::unique_ptr<D3DCompilerBackend::DxcCompiler> compiler;
		D3DCompilerBackend::DxcResult result;
		if (FAILED(backend.CreateDxcCompiler(&compiler)) || !compiler ||
			FAILED(compiler->Compile(source, kCodePageUtf8, arguments, &result)))
		{
			Logging::InfoPrintf("Compiler Failed");
			return nullptr;
		}

		if (FAILED(result.status))
		{
			Logging::InfoPrintf("D3D: Failed to compile '%s':\n%s", profile.c_str(), result.errors.c_str());
			WriteBadShaderFile(source, profile, result.status, result.errors, macros);
			return nullptr;
		}

		if (!result.errors.empty())
			Logging::InfoWarningPrintf("'%s' compiled with warnings:\n%s", profile.c_str(), result.errors.c_str());
		return std::move(result.object);
	}
} // namespace

void D3DCommon::SetCompilerBackend(D3DCompilerBackend* backend)
{
	s_backend = backend;
}

D3DComPtr<ID3DBlob> D3DCommon::CompileShader(ShaderType type, uint32_t shaderModel, bool debug, std::string_view source,
	const D3D_SHADER_MACRO* macros, const char* entryPoint)
{
	if (static_cast<uint32_t>(type) >= kTypePrefixes.size())
		return nullptr;
	if (!s_backend)
	{
		if (!s_reportedNoCompiler.exchange(true, std::memory_order_relaxed))
			Logging::InfoErrorPrintf("D3D: No HLSL compiler on this platform");
		return nullptr;
	}

	Stopwatch stopwatch;
	D3DComPtr<ID3DBlob> blob = (shaderModel > ShaderModel6_4) ?
								   CompileWithDxc(*s_backend, type, debug, source, macros, entryPoint) :
								   CompileWithD3DCompile(*s_backend, type, shaderModel, debug, source, macros, entryPoint);
	RecordShaderCompileTime(stopwatch);
	return blob;
}

void D3DCommon::ResetCompileStateForTest()
{
	s_nextBadShader.store(1, std::memory_order_relaxed);
	s_reportedNoCompiler.store(false, std::memory_order_relaxed);
}
