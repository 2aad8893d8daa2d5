#pragma once

#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>

// The two HLSL compilers of Windows, as the compile front calls them: D3DCompile for shader
// models up to 6.4 and DXC for 6.5. The calls keep the compilers' contracts (HRESULTs, an error
// blob that holds warnings on success, a status apart from the call's own result). Debian has
// no HLSL-to-bytecode compiler: the library installs no backend, and tests install fakes.
class D3DCompilerBackend
{
public:
	// What IDxcResult hands out: the compile status, the error output (DXC_OUT_ERRORS, UTF-8)
	// and the object (DXC_OUT_OBJECT).
	struct DxcResult
	{
		HRESULT status = S_OK;
		std::string errors;
		D3DComPtr<ID3DBlob> object;
	};

	// An IDxcCompiler3 instance.
	class DxcCompiler
	{
	public:
		virtual ~DxcCompiler() = default;
		// IDxcCompiler3::Compile of the source in the given code page with the arguments, no
		// include handler.
		virtual HRESULT Compile(std::string_view source, UINT encoding, std::span<const std::u16string> arguments,
			DxcResult* result) = 0;
	};

	virtual ~D3DCompilerBackend() = default;

	// D3DCompile, without include handler. The macros end with a null pair and may be null;
	// errors receives the message text when the compiler has any.
	virtual HRESULT D3DCompile(std::string_view source, const char* sourceName, const D3D_SHADER_MACRO* macros,
		const char* entryPoint, const char* target, UINT flags1, UINT flags2, D3DComPtr<ID3DBlob>* code,
		D3DComPtr<ID3DBlob>* errors) = 0;

	// DxcCreateInstance of CLSID_DxcCompiler for IID_IDxcCompiler3.
	virtual HRESULT CreateDxcCompiler(std::unique_ptr<DxcCompiler>* compiler) = 0;
};
