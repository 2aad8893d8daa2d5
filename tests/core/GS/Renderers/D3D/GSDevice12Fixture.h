#pragma once

// The Direct3D 12 device's test fixture: a surfaceless device on vkd3d over lavapipe with stand-in
// compilers, pipelines and shader files, and helpers for buffers and their read-back.

#include "core/GS/Renderers/DX12/GSDevice12.h"
#include "core/GS/Renderers/DX12/GSDownloadTexture12.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"

#include "core/Config/DataFolders.h"

#include "D3D12TestEnvironment.h"
#include "FakeD3D12PipelineCreator.h"
#include "FakeD3DPlatform.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using kvex::test::FakeD3DAdapterSource;
using kvex::test::FakeD3DCompiler;
using kvex::test::TempDir;

namespace gs_device12_test
{
	// The device with a seam into its draw-state cache.
	class CoreDevice12 final : public GSDevice12
	{
	public:
		using GSDevice12::CreationStep;

		// As the draw state does once it has applied its bindings.
		void ClearDirtyFlags() { m_dirty_flags = 0; }
	};

	struct TextureDeleter
	{
		void operator()(GSTexture* texture) const { delete texture; }
	};
	using TexturePtr = std::unique_ptr<GSTexture12, TextureDeleter>;

	// The calls of a kind among those a context kept, in order.
	inline std::vector<D3D12CommandContext::RecordedCall> CallsOfKind(
		const std::vector<D3D12CommandContext::RecordedCall>& calls, D3D12CommandContext::RecordedCall::Kind kind)
	{
		std::vector<D3D12CommandContext::RecordedCall> kept;
		for (const D3D12CommandContext::RecordedCall& call : calls)
		{
			if (call.kind == kind)
				kept.push_back(call);
		}
		return kept;
	}

	inline void WriteFile(const std::string& path, std::string_view text)
	{
		std::filesystem::create_directories(std::filesystem::path(path).parent_path());
		std::ofstream(path, std::ios::binary) << text;
	}

	inline D3D12_RESOURCE_DESC BufferDesc(uint64_t size)
	{
		return {D3D12_RESOURCE_DIMENSION_BUFFER, 0, size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
			D3D12_RESOURCE_FLAG_NONE};
	}

	// A buffer of the heap type from the device's allocator.
	struct TestBuffer
	{
		D3DComPtr<ID3D12Resource> resource;
		D3D12MA::Allocation* allocation = nullptr;

		~TestBuffer()
		{
			resource.Reset();
			if (allocation)
				allocation->Release();
		}
	};

	inline bool MakeBuffer(GSDevice12& device, uint64_t size, D3D12_HEAP_TYPE heap, TestBuffer* buffer)
	{
		const D3D12MA::ALLOCATION_DESC allocation = {D3D12MA::ALLOCATION_FLAG_COMMITTED, heap, D3D12_HEAP_FLAG_NONE};
		const D3D12_RESOURCE_DESC desc = BufferDesc(size);
		const D3D12_RESOURCE_STATES state = heap == D3D12_HEAP_TYPE_READBACK ? D3D12_RESOURCE_STATE_COPY_DEST :
											heap == D3D12_HEAP_TYPE_UPLOAD   ? D3D12_RESOURCE_STATE_GENERIC_READ :
																				 D3D12_RESOURCE_STATE_COMMON;
		return SUCCEEDED(device.GetAllocator()->CreateResource(&allocation, &desc, state, nullptr, &buffer->allocation,
			D3DInterfaceId<ID3D12Resource>(), reinterpret_cast<void**>(buffer->resource.Put())));
	}

	inline std::vector<uint8_t> MapBytes(ID3D12Resource* buffer, size_t size)
	{
		const D3D12_RANGE range = {0, size};
		void* mapped = nullptr;
		if (FAILED(buffer->Map(0, &range, &mapped)))
			return {};
		std::vector<uint8_t> bytes(static_cast<const uint8_t*>(mapped), static_cast<const uint8_t*>(mapped) + size);
		const D3D12_RANGE written = {0, 0};
		buffer->Unmap(0, &written);
		return bytes;
	}
} // namespace gs_device12_test

using namespace gs_device12_test;

class GSDevice12Test : public kvex::test::D3D12Test
{
public:
	// Every file creation reads; CAS's source pulls in the two headers.
	static constexpr const char* kUtilityFiles[] = {"shaders/dx11/tfx.fx", "shaders/dx11/convert.fx",
		"shaders/dx11/present.fx", "shaders/dx11/interlace.fx", "shaders/dx11/merge.fx", "shaders/common/fxaa.fx",
		"shaders/dx11/shadeboost.fx", "shaders/dx11/cas.hlsl", "shaders/common/ffx_a.h", "shaders/common/ffx_cas.h",
		"shaders/dx11/imgui.fx"};

	// Each stand-in file says which it is, so the stand-in bytecode tells the files apart.
	static std::string UtilityFileText(std::string_view file) { return "// " + std::string(file) + "\n"; }

protected:
	void SetUp() override
	{
		D3D12Test::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		m_old_resources = DataFolders::Resources;
		m_old_cache = DataFolders::Cache;
		m_old_logs = DataFolders::Logs;
		// Stand-in shader files: the compiler is a stand-in too, and reads nothing but their text.
		for (const char* file : kUtilityFiles)
			WriteFile(m_resources.file(file), UtilityFileText(file));
		DataFolders::Resources = m_resources.path();
		DataFolders::Cache = m_cache.path();
		DataFolders::Logs = m_logs.path();
		m_compiler.emplace();
	}

	void TearDown() override
	{
		Destroy();
		m_compiler.reset();
		RestoreFolders();
		D3D12Test::TearDown();
	}

	void RestoreFolders()
	{
		DataFolders::Resources = m_old_resources;
		DataFolders::Cache = m_old_cache;
		DataFolders::Logs = m_old_logs;
	}

	// A new surfaceless device with stand-in pipelines and the options changed by edit.
	bool Create(const std::function<void(OlvixConfig::GraphicsOptions&)>& edit = nullptr,
		CoreDevice12::CreationStep failing = CoreDevice12::CreationStep::None)
	{
		Destroy();
		m_device = std::make_unique<CoreDevice12>();
		OlvixConfig::GraphicsOptions options;
		if (edit)
			edit(options);
		m_device->SetOptions(options);
		m_device->SetPipelineCreatorForTest(&m_pipelines);
		m_device->FailCreationStepForTest(failing);
		// Tests run beside many others on a software GPU: a wait that the machine's load stretches
		// past the ten seconds a device gets must not pass for a lost device. Tests of the limit
		// set their own.
		m_device->SetFenceWaitLimitForTest(1'000'000'000, 120);
		if (m_before_initialise)
			m_before_initialise(*m_device);
		return m_device->Initialise(GSVSyncMode::FIFO, false);
	}

	TexturePtr Make(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format)
	{
		return TexturePtr(static_cast<GSTexture12*>(m_device->MakeSurface(kind, width, height, levels, format)));
	}

	void Destroy()
	{
		if (m_device)
			m_device->Teardown();
		m_device.reset();
	}

	// Tears the device down and checks that it let go of every vkd3d object: a reference taken
	// on the vkd3d device before is the last one.
	void ExpectTeardownReleasesEverything()
	{
		ID3D12Device* device = m_device->GetDevice();
		if (device)
			device->AddRef();
		m_device->Teardown();
		EXPECT_EQ(m_device->GetDevice(), nullptr);
		if (device)
		{
			EXPECT_EQ(device->Release(), 0u);
		}
		// A second teardown finds nothing to do.
		m_device->Teardown();
		m_device.reset();
	}

	// Copies bytes of a buffer into a read-back buffer on the main list, executes and waits.
	std::vector<uint8_t> ReadBuffer(ID3D12Resource* buffer, uint64_t offset, uint64_t size)
	{
		TestBuffer readback;
		if (!MakeBuffer(*m_device, size, D3D12_HEAP_TYPE_READBACK, &readback))
		{
			ADD_FAILURE() << "no read-back buffer";
			return {};
		}
		m_device->GetCommandList().GetCommandList()->CopyBufferRegion(readback.resource.Get(), 0, buffer, offset, size);
		EXPECT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
		return MapBytes(readback.resource.Get(), size);
	}

	TempDir m_resources;
	TempDir m_cache;
	TempDir m_logs;
	std::string m_old_resources;
	std::string m_old_cache;
	std::string m_old_logs;
	FakeD3DAdapterSource m_adapters;
	std::optional<FakeD3DCompiler> m_compiler;
	kvex::test::FakeD3D12PipelineCreator m_pipelines;
	std::unique_ptr<CoreDevice12> m_device;
	// Applied to every new device before it is initialised.
	std::function<void(CoreDevice12&)> m_before_initialise;
};
