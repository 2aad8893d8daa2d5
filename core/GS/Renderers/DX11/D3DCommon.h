#pragma once

#include "core/Config/OlvixConfig.h"
#include "core/GS/GSAdapterDescription.h"
#include "core/GS/Renderers/DX11/D3DAdapterSource.h"
#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class D3DCompilerBackend;
class D3DRegistryReader;

// What both Direct3D devices and the GS front share: the DXGI factory, adapters with names that
// are unique within a list, vendor classes, the output and mode for exclusive fullscreen, the
// display driver's version, shader-model names, the automatic renderer choice and HLSL
// compilation. The functions keep no state of their own besides the bad-shader counter; objects
// they return belong to the caller.
//
// DXGI, the registry and the HLSL compilers are reached through the three platform interfaces
// installed here. The library installs none on this platform: the factory cannot be made, the
// driver version is unknown and no shader compiles.
namespace D3DCommon
{
	using Factory = D3DAdapterSource::Factory;
	using Adapter = D3DAdapterSource::Adapter;
	using Output = D3DAdapterSource::Output;

	enum class VendorID : uint8_t
	{
		Unknown = 0,
		NVIDIA = 1,
		AMD = 2,
		Intel = 3,
	};

	// The numbers are also the shader type of the shader caches' keys.
	enum class ShaderType : uint32_t
	{
		Vertex = 0,
		Pixel = 1,
		Compute = 2,
	};

	// D3D_SHADER_MODEL values.
	inline constexpr uint32_t ShaderModel4_0 = 0x40;
	inline constexpr uint32_t ShaderModel4_1 = 0x41;
	inline constexpr uint32_t ShaderModel5_0 = 0x50;
	inline constexpr uint32_t ShaderModel5_1 = 0x51;
	inline constexpr uint32_t ShaderModel6_0 = 0x60;
	inline constexpr uint32_t ShaderModel6_4 = 0x64;
	inline constexpr uint32_t ShaderModel6_5 = 0x65;

	// The platform layer; null removes it. The objects stay the caller's and must outlive their
	// use here.
	void SetAdapterSource(D3DAdapterSource* source);
	void SetRegistryReader(D3DRegistryReader* reader);
	void SetCompilerBackend(D3DCompilerBackend* backend);

	// A DXGI factory, with the debug layer when asked; null (logged) when none can be made.
	std::shared_ptr<Factory> MakeDxgiFactory(bool debug);

	// Every adapter in enumeration order, with names made unique ("GPU", "GPU (2)", ...), the
	// fullscreen modes of its first output and the texture limits of Direct3D.
	std::vector<GSAdapterDescription> ListAdapters(Factory& factory);
	// The adapter whose unique name, as ListAdapters gives it, is name; null for "" and the
	// default adapter's name, which mean the system's first adapter.
	std::shared_ptr<Adapter> GetAdapterByName(Factory& factory, std::string_view name);
	std::shared_ptr<Adapter> GetFirstAdapter(Factory& factory);
	// The adapter's description, "(Unknown)" when it cannot be read or is empty.
	std::string GetAdapterName(Adapter& adapter);
	VendorID GetVendorID(Adapter& adapter);
	// The PCI vendor's class.
	VendorID VendorFromPciId(uint32_t vendorId);

	// The output showing the window (else the first output of any adapter) and its mode closest to
	// the request; false when there is no output or no mode.
	bool GetRequestedExclusiveFullscreenMode(Factory& factory, HWND window, uint32_t width, uint32_t height,
		float refreshRate, DXGI_FORMAT format, DXGI_MODE_DESC* mode, std::shared_ptr<Output>* output);

	// "a.b.c.d" from the registry's DirectX entry of the adapter; empty when unknown.
	std::string GetDriverVersionFromLUID(const LUID& luid);

	// The name the shader caches' files carry: "sm40", "sm41", "sm50", "sm51" (also for 6.0 to
	// 6.4), "sm65", else "unk".
	std::string_view ShaderModelName(uint32_t shaderModel);

	// Direct3D 12 on NVIDIA, AMD and Intel adapters of feature level 12_0, OpenGL on NVIDIA
	// adapters of level 11_0, otherwise Direct3D 11. The adapter is the one named by the GS
	// option "Adapter" (configuredAdapter), else the first.
	GSRendererType PickDefaultRenderer(std::string_view configuredAdapter);

	// Bytecode of HLSL source for a shader type and model: D3DCompile up to model 6.4, DXC from
	// 6.5. Null when the compile fails (logged, and written with its source and error text to the
	// next "olvix_bad_shader_{n}.txt" in the logs folder) or when there is no compiler. macros end
	// with a null pair and may be null; DXC accepts a null entry point.
	D3DComPtr<ID3DBlob> CompileShader(ShaderType type, uint32_t shaderModel, bool debug, std::string_view source,
		const D3D_SHADER_MACRO* macros, const char* entryPoint);

	// Tests: numbers bad shaders from 1 again and logs a missing compiler again.
	void ResetCompileStateForTest();
} // namespace D3DCommon
