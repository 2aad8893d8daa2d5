#pragma once

#include "core/GS/Renderers/DX11/D3DAdapterSource.h"
#include "core/GS/Renderers/DX11/D3DCompilerBackend.h"
#include "core/GS/Renderers/DX11/D3DRegistryReader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for the platform layer behind D3DCommon: DXGI adapters and outputs, the registry and
// the HLSL compilers. Each installs itself into D3DCommon while it lives, keeps DXGI's, the
// registry's and the compilers' contracts, and counts the calls made to it.
namespace kvex::test
{
	// An output of an adapter, with its monitor and display modes.
	class FakeDxgiOutput final : public D3DAdapterSource::Output
	{
	public:
		D3DAdapterSource::MonitorHandle monitor = nullptr;
		HRESULT descResult = S_OK;
		std::vector<DXGI_MODE_DESC> modes;
		// Results of the counting call and of the call that fills the modes.
		HRESULT countResult = S_OK;
		HRESULT listResult = S_OK;
		// FindClosestMatchingMode answers closestMode (or the request itself when unset).
		HRESULT closestResult = S_OK;
		std::optional<DXGI_MODE_DESC> closestMode;
		std::vector<DXGI_MODE_DESC> closestRequests;

		HRESULT GetMonitor(D3DAdapterSource::MonitorHandle* result) override;
		HRESULT GetDisplayModeList(DXGI_FORMAT format, UINT flags, UINT* count, DXGI_MODE_DESC* descs) override;
		HRESULT FindClosestMatchingMode(const DXGI_MODE_DESC& request, DXGI_MODE_DESC* closest) override;
	};

	// What an enumeration index answers: an object, or a failure code.
	template <typename T>
	struct FakeSlot
	{
		HRESULT result = S_OK;
		std::shared_ptr<T> object;
	};

	class FakeDxgiAdapter final : public D3DAdapterSource::Adapter
	{
	public:
		D3DAdapterSource::AdapterDesc desc;
		HRESULT descResult = S_OK;
		std::vector<FakeSlot<FakeDxgiOutput>> outputs;
		uint32_t descCalls = 0;

		HRESULT GetDesc1(D3DAdapterSource::AdapterDesc* result) override;
		HRESULT EnumOutputs(UINT index, std::shared_ptr<D3DAdapterSource::Output>* output) override;

		// An output showing monitor, appended.
		std::shared_ptr<FakeDxgiOutput> AddOutput(D3DAdapterSource::MonitorHandle monitor);
	};

	class FakeD3DAdapterSource final : public D3DAdapterSource
	{
	public:
		FakeD3DAdapterSource();
		~FakeD3DAdapterSource() override;
		FakeD3DAdapterSource(const FakeD3DAdapterSource&) = delete;
		FakeD3DAdapterSource& operator=(const FakeD3DAdapterSource&) = delete;

		// Adapters by index; past the end DXGI_ERROR_NOT_FOUND.
		std::vector<FakeSlot<FakeDxgiAdapter>> adapters;
		HRESULT createResult = S_OK;
		std::map<HWND, MonitorHandle> windowMonitors;
		HRESULT probeResult = S_OK;
		D3D_FEATURE_LEVEL probeLevel = D3D_FEATURE_LEVEL_12_0;

		uint32_t factoriesCreated = 0;
		UINT lastFactoryFlags = 0;
		uint32_t enumAdapterCalls = 0;
		uint32_t probeCalls = 0;
		// The adapter and levels of the last probe.
		D3DAdapterSource::Adapter* probedAdapter = nullptr;
		std::vector<D3D_FEATURE_LEVEL> probedLevels;

		// An adapter with that description and PCI vendor, appended.
		std::shared_ptr<FakeDxgiAdapter> AddAdapter(const std::u16string& description, uint32_t vendorId = 0x10DE);
		void AddFailingAdapter(HRESULT result);

		HRESULT CreateFactory(UINT flags, std::shared_ptr<Factory>* factory) override;
		MonitorHandle MonitorFromWindow(HWND window) override;
		HRESULT ProbeFeatureLevel(Adapter& adapter, std::span<const D3D_FEATURE_LEVEL> levels, D3D_FEATURE_LEVEL* level) override;
	};

	// The DirectX key of the registry, with its subkeys.
	class FakeD3DRegistry final : public D3DRegistryReader
	{
	public:
		struct Subkey
		{
			std::u16string name;
			std::optional<uint64_t> adapterLuid;
			std::optional<uint64_t> driverVersion;
			// RegEnumKeyExW fails for this index.
			bool enumFails = false;
		};

		FakeD3DRegistry();
		~FakeD3DRegistry() override;
		FakeD3DRegistry(const FakeD3DRegistry&) = delete;
		FakeD3DRegistry& operator=(const FakeD3DRegistry&) = delete;

		bool keyExists = true;
		long queryInfoResult = Success;
		std::vector<Subkey> subkeys;

		uint32_t openCalls = 0;
		uint32_t enumCalls = 0;
		uint32_t valueReads = 0;
		uint32_t keysOpen = 0;

		long OpenLocalMachineKey(std::u16string_view path, std::unique_ptr<Key>* key) override;
	};

	// Both compilers. Each request is recorded; the answer is a blob whose bytes name the request
	// (BytecodeFor), with the configured messages, or the configured failure.
	class FakeD3DCompiler final : public D3DCompilerBackend
	{
	public:
		enum class Path : uint8_t
		{
			D3DCompile,
			Dxc,
		};

		struct Request
		{
			Path path;
			std::string source;
			std::string sourceName;
			// The D3DCompile target or the DXC profile.
			std::string target;
			std::optional<std::string> entryPoint;
			std::vector<std::pair<std::string, std::string>> macros;
			UINT flags1 = 0;
			UINT flags2 = 0;
			// DXC only: the arguments in UTF-8, and the code page of the source.
			std::vector<std::string> arguments;
			UINT encoding = 0;
		};

		FakeD3DCompiler();
		~FakeD3DCompiler() override;
		FakeD3DCompiler(const FakeD3DCompiler&) = delete;
		FakeD3DCompiler& operator=(const FakeD3DCompiler&) = delete;

		// D3DCompile's result, or DXC's status.
		HRESULT result = S_OK;
		// Warnings on success, errors on failure.
		std::string messages;
		HRESULT dxcCreateResult = S_OK;
		HRESULT dxcCallResult = S_OK;

		std::vector<Request> requests;

		// The bytecode answered for a source and target.
		static std::string BytecodeFor(std::string_view source, std::string_view target);

		HRESULT D3DCompile(std::string_view source, const char* sourceName, const D3D_SHADER_MACRO* macros,
			const char* entryPoint, const char* target, UINT flags1, UINT flags2, D3DComPtr<ID3DBlob>* code,
			D3DComPtr<ID3DBlob>* errors) override;
		HRESULT CreateDxcCompiler(std::unique_ptr<DxcCompiler>* compiler) override;

	private:
		class Dxc;
	};

	// A blob holding the bytes.
	D3DComPtr<ID3DBlob> MakeBlob(std::string_view bytes);
	std::string BlobBytes(ID3DBlob* blob);
} // namespace kvex::test
