// The Direct3D 12 device on vkd3d over lavapipe with the validation layer watching: creation with
// stand-in compilers, pipelines and shader files, its probe and fixed objects, failures at every
// step with teardown leaving nothing behind, the ring of command-list records with deferred
// destruction, the queries, the stream buffers against read-backs of their device-local copies,
// and render passes on the command context.

#include "GSDevice12Fixture.h"

#include "core/GS/GSPerfCounters.h"

#include "AssertionCapture.h"
#include "LogCapture.h"

#include "common/FileSystem.h"
#include "common/Timer.h"

#include <cstring>
#include <random>

using kvex::test::AssertionCapture;
using kvex::test::LogCapture;

namespace
{
	// The creation steps a test can make fail, before utility pipelines.
	constexpr CoreDevice12::CreationStep kSteps[] = {
		CoreDevice12::CreationStep::Device,
		CoreDevice12::CreationStep::Features,
		CoreDevice12::CreationStep::DescriptorHeaps,
		CoreDevice12::CreationStep::CommandLists,
		CoreDevice12::CreationStep::TimestampQuery,
		CoreDevice12::CreationStep::PipelineStatsQuery,
		CoreDevice12::CreationStep::RenderWindow,
		CoreDevice12::CreationStep::NullTexture,
		CoreDevice12::CreationStep::TfxSource,
		CoreDevice12::CreationStep::RootSignatures,
		CoreDevice12::CreationStep::Buffers,
		CoreDevice12::CreationStep::UtilityPipelines,
	};
} // namespace

TEST_F(GSDevice12Test, SurfacelessCreationProbesAndMakesTheFixedObjects)
{
	LogCapture log;
	ASSERT_TRUE(Create());

	static const std::vector<std::string> kProbe = {
		"D3D12: Programmable Sample Position: Not Supported",
		"D3D12: Shader Model: 5.1",
		"D3D12: Non-Unified Memory Architecture", // replaced below by what the runtime reports
		"D3D12: Casting Fully Typed Formats: Not Supported",
		"D3D12: Failed to check for Enhanced Barriers: 0x80004001",
		"D3D12: Rasterizer Ordered Views: Not Supported",
		"D3D12: Tight Alignment: Not Supported",
	};
	static const char* const kTopics[] = {"Programmable Sample Position", "Shader Model", "Memory Architecture",
		"Casting Fully Typed Formats", "Enhanced Barriers", "Rasterizer Ordered Views", "Tight Alignment"};
	std::vector<std::string> probe;
	for (const std::string& line : log.lines())
	{
		const size_t start = line.find("D3D12: ");
		if (start == std::string::npos)
			continue;
		for (const char* topic : kTopics)
		{
			if (line.find(topic, start) != std::string::npos)
			{
				probe.push_back(line.substr(start));
				break;
			}
		}
	}
	// lavapipe's memory is the host's: the runtime's own answer decides the line and whether the
	// constant buffers keep device-local copies.
	D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
	{
		D3DComPtr<ID3D12Device> own = CreateDevice();
		ASSERT_TRUE(own);
		ASSERT_TRUE(SUCCEEDED(own->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture))));
	}
	std::vector<std::string> expectedProbe = kProbe;
	expectedProbe[2] = !architecture.UMA             ? "D3D12: Non-Unified Memory Architecture" :
				  architecture.CacheCoherentUMA ? "D3D12: Cache Coherent Unified Memory Architecture" :
												  "D3D12: Unified Memory Architecture";
	EXPECT_EQ(probe, expectedProbe) << log.text();

	EXPECT_EQ(m_device->Name(), "(Unknown)");
	EXPECT_EQ(m_device->GetShaderModel(), 0x51u);
	EXPECT_TRUE(m_device->Features().dxt_textures);
	EXPECT_TRUE(m_device->Features().bc7_textures);
	EXPECT_EQ(m_device->IsUnifiedMemory(), static_cast<bool>(architecture.UMA));
	EXPECT_FALSE(m_device->IsDeviceLost());

	// Constants keep device-local copies on a machine without unified memory; nothing else does.
	EXPECT_EQ(m_device->GetVertexUniformBuffer().GetDeviceLocalBuffer() != nullptr, !architecture.UMA);
	EXPECT_EQ(m_device->GetPixelUniformBuffer().GetDeviceLocalBuffer() != nullptr, !architecture.UMA);
	EXPECT_EQ(m_device->GetVertexBuffer().GetDeviceLocalBuffer(), nullptr);
	EXPECT_EQ(m_device->GetTextureStreamBuffer().GetDeviceLocalBuffer(), nullptr);

	const D3D12ShaderCache& cache = m_device->GetShaderCache();
	EXPECT_EQ(cache.GetCacheBaseFileName("shaders"), "d3d12_shaders_sm51");
	EXPECT_EQ(cache.GetCacheBaseFileName("pipelines"), "d3d12_pipelines_sm51");
	EXPECT_TRUE(FileSystem::IsFile(m_cache.file("d3d12_shaders_sm51.idx")));
	EXPECT_TRUE(FileSystem::IsFile(m_cache.file("d3d12_pipelines_sm51.idx")));

	EXPECT_NE(m_device->GetUtilityRootSignature(), nullptr);
	EXPECT_NE(m_device->GetTfxRootSignature(), nullptr);

	GSTexture12* null = m_device->GetNullTexture();
	ASSERT_NE(null, nullptr);
	EXPECT_EQ(null->Size(), (GSSize{1, 1}));
	EXPECT_EQ(null->GetResourceState(), GSTexture12::ResourceState::PixelShaderResource);
	EXPECT_FALSE(null->GetSRVDescriptor().IsEmpty());
	EXPECT_FALSE(null->GetWriteDescriptor().IsEmpty());
	EXPECT_FALSE(null->GetUAVDescriptor().IsEmpty());

	// The point and linear samplers, and the current selector's (the point one again).
	EXPECT_FALSE(m_device->GetPointSampler().IsEmpty());
	EXPECT_FALSE(m_device->GetLinearSampler().IsEmpty());
	EXPECT_NE(m_device->GetPointSampler().index, m_device->GetLinearSampler().index);
	EXPECT_EQ(m_device->SamplerCacheSize(), 2u);
	D3D12DescriptorHandle again;
	ASSERT_TRUE(m_device->LookupSampler(&again, GSDevice12::LinearSamplerSelector));
	EXPECT_EQ(again.index, m_device->GetLinearSampler().index);

	EXPECT_EQ(m_device->GetStencilRef(), 1u);
	EXPECT_NE(m_device->GetDirtyFlags() & GSDevice12::DirtyStencilRef, 0u);

	// The quad expansion index buffer, copied back, holds the quad index list.
	std::vector<uint16_t> expected(GSDevice::QuadIndexCount);
	GSDevice::BuildQuadIndexList(std::span<uint16_t, GSDevice::QuadIndexCount>(expected));
	const std::vector<uint8_t> bytes = ReadBuffer(m_device->GetQuadExpandIndexBuffer(), 0, expected.size() * sizeof(uint16_t));
	ASSERT_EQ(bytes.size(), expected.size() * sizeof(uint16_t));
	EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);
}

TEST_F(GSDevice12Test, StreamBufferSizesFollowTheOptions)
{
	struct Case
	{
		const char* name;
		bool aa1;
		bool disableExpand;
		uint32_t expandSize;
	};
	const Case cases[] = {
		{"no AA1 emulation", false, false, GSDevice12::UnusedExpandIndexBufferSize},
		{"AA1 emulation", true, false, GSDevice12::ExpandIndexBufferSize},
		{"AA1 without vertex-shader expansion", true, true, GSDevice12::UnusedExpandIndexBufferSize},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(Create([&](OlvixConfig::GraphicsOptions& options) {
			options.HWAA1 = c.aa1;
			options.DisableVertexShaderExpand = c.disableExpand;
		}));
		EXPECT_EQ(m_device->Features().vs_expand, !c.disableExpand);
		EXPECT_EQ(m_device->GetVertexBuffer().GetSize(), GSDevice12::VertexBufferSize);
		EXPECT_EQ(m_device->GetIndexBuffer().GetSize(), GSDevice12::IndexBufferSize);
		EXPECT_EQ(m_device->GetExpandIndexBuffer().GetSize(), c.expandSize);
		EXPECT_EQ(m_device->GetVertexUniformBuffer().GetSize(), GSDevice12::VertexUniformBufferSize);
		EXPECT_EQ(m_device->GetPixelUniformBuffer().GetSize(), GSDevice12::PixelUniformBufferSize);
		EXPECT_EQ(m_device->GetTextureStreamBuffer().GetSize(), GSDevice12::TextureStreamBufferSize);
		Destroy();
	}
}

TEST_F(GSDevice12Test, WithoutCompilerCreationFailsAndTeardownReleasesEverything)
{
	m_compiler.reset();
	LogCapture log;
	EXPECT_FALSE(Create());
	EXPECT_TRUE(log.contains("ReportErrorAsync: GS: Failed to compile utility pipelines")) << log.text();
	ExpectTeardownReleasesEverything();
}

TEST_F(GSDevice12Test, AnX11WindowFailsAtTheSwapChain)
{
	m_device = std::make_unique<CoreDevice12>();
	GSWindowInfo window;
	window.kind = GSWindowInfo::Kind::X11;
	window.displayName = ":99";
	window.windowId = 1;
	m_device->SetRenderWindow(window);
	m_device->SetPipelineCreatorForTest(&m_pipelines);
	LogCapture log;
	EXPECT_FALSE(m_device->Initialise(GSVSyncMode::FIFO, false));
	EXPECT_TRUE(log.contains("D3D12: No swap chain")) << log.text();
	// It got as far as the swap chain, and no further.
	EXPECT_NE(m_device->GetCommandQueue(), nullptr);
	EXPECT_EQ(m_device->GetNullTexture(), nullptr);
	ExpectTeardownReleasesEverything();
}

TEST_F(GSDevice12Test, AFailureAtAnyStepIsTornDownCompletely)
{
	for (const CoreDevice12::CreationStep step : kSteps)
	{
		SCOPED_TRACE(static_cast<int>(step));
		EXPECT_FALSE(Create(nullptr, step));
		ExpectTeardownReleasesEverything();
	}

	// A shader cache that cannot open costs only compile time.
	{
		LogCapture log;
		EXPECT_TRUE(Create(nullptr, CoreDevice12::CreationStep::ShaderCache));
		EXPECT_TRUE(log.contains("D3D12: Shader cache failed to open.")) << log.text();
		Destroy();
	}

	// Every call into the allocator failing in turn, until creation no longer reaches one.
	for (int32_t skip = 0;; skip++)
	{
		SCOPED_TRACE(skip);
		ASSERT_LT(skip, 64);
		D3D12MA::InjectFailureForTest(skip, E_OUTOFMEMORY);
		const bool created = Create();
		D3D12MA::InjectFailureForTest(-1, S_OK);
		if (created)
			break;
		ExpectTeardownReleasesEverything();
	}
}

TEST_F(GSDevice12Test, RecordRingReusesARecordOnlyAfterItsFence)
{
	ASSERT_TRUE(Create());
	// Creation switched once: to record 0, without waiting.
	EXPECT_EQ(m_device->GetCurrentCommandListIndex(), 0u);
	EXPECT_EQ(m_device->GetCurrentFenceValue(), 1u);
	EXPECT_EQ(m_device->GetCompletedFenceValue(), 0u);

	// Three submissions without waiting: the third comes back round to record 0 and has to wait
	// for the fence that record signalled, and no further. Each leaves the expansion constants
	// to be bound again on the new list.
	m_device->ClearDirtyFlags();
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(m_device->GetCurrentCommandListIndex(), 1u);
	EXPECT_EQ(m_device->GetDirtyFlags(), GSDevice12::DirtyExpandConstants);
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(m_device->GetCurrentCommandListIndex(), 2u);
	EXPECT_EQ(m_device->GetCompletedFenceValue(), 0u);
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(m_device->GetCurrentCommandListIndex(), 0u);
	EXPECT_GE(m_device->GetCompletedFenceValue(), 1u);
	EXPECT_EQ(m_device->GetCommandListRecord(0).ready_fence_value, 4u);

	// Waiting for the last submission reaches its value.
	const uint64_t submitted = m_device->GetCurrentFenceValue() - 1;
	m_device->WaitForFence(submitted, false);
	EXPECT_GE(m_device->GetCompletedFenceValue(), submitted);
}

TEST_F(GSDevice12Test, ANoWaitSubmissionLeavesTheWaitingToALaterWait)
{
	ASSERT_TRUE(Create());
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	const uint64_t value = m_device->GetCurrentFenceValue();
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	// The device has not looked: what it knows is still before the submission.
	EXPECT_LT(m_device->GetCompletedFenceValue(), value);
	m_device->WaitForFence(value, false);
	EXPECT_GE(m_device->GetCompletedFenceValue(), value);
	EXPECT_GE(m_device->GetFence()->GetCompletedValue(), value);
	EXPECT_FALSE(m_device->IsDeviceLost());
}

TEST_F(GSDevice12Test, AWaitThatIsNeverAnsweredMakesTheDeviceLostInsteadOfHanging)
{
	ASSERT_TRUE(Create());
	m_device->SetFenceWaitLimitForTest(20'000'000, 10);
	LogCapture log;
	// The value of the list being recorded: nothing will ever signal it while the wait lasts.
	const uint64_t value = m_device->GetCurrentFenceValue();
	const uint64_t start = Stopwatch::NowTicks();
	m_device->WaitForFence(value, false);
	const double seconds = Stopwatch::TicksToSeconds(Stopwatch::NowTicks() - start);
	EXPECT_TRUE(m_device->IsDeviceLost());
	EXPECT_LT(m_device->GetCompletedFenceValue(), value);
	// Ten steps of 20 ms, each but the last logged.
	EXPECT_GE(seconds, 0.2);
	size_t steps = 0;
	for (const std::string& line : log.lines())
		steps += line.find("D3D12: Still waiting for the GPU to reach fence value") != std::string::npos;
	EXPECT_EQ(steps, 9u) << log.text();
	EXPECT_TRUE(log.contains("the device is lost")) << log.text();

	// A lost device submits nothing more, and a spinning wait gives up the same way.
	EXPECT_FALSE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	ExpectTeardownReleasesEverything();

	ASSERT_TRUE(Create());
	m_device->SetFenceWaitLimitForTest(20'000'000, 3);
	m_device->WaitForFence(m_device->GetCurrentFenceValue(), true);
	EXPECT_TRUE(m_device->IsDeviceLost());
}

TEST_F(GSDevice12Test, SpinningWaitsForReadbacksWhenAsked)
{
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.HWSpinCPUForReadbacks = true; }));
	EXPECT_EQ(m_device->ReadbackWaitMode(), GSDevice12::WaitMode::Spin);
	const uint64_t value = m_device->GetCurrentFenceValue();
	ASSERT_TRUE(m_device->ExecuteCommandList(m_device->ReadbackWaitMode()));
	EXPECT_GE(m_device->GetCompletedFenceValue(), value);
	EXPECT_GE(m_device->GetFence()->GetCompletedValue(), value);

	ASSERT_TRUE(Create());
	EXPECT_EQ(m_device->ReadbackWaitMode(), GSDevice12::WaitMode::Sleep);
}

TEST_F(GSDevice12Test, DeferredObjectsGoExactlyWhenTheirRecordHasCompleted)
{
	ASSERT_TRUE(Create());
	D3D12MA::Allocator& allocator = *m_device->GetAllocator();
	D3D12DescriptorHeapManager& heap = m_device->GetShaderResourceHeap();

	// Settle what creation deferred.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	const uint32_t allocations = allocator.GetAllocationCount();

	TestBuffer buffer;
	ASSERT_TRUE(MakeBuffer(*m_device, 256, D3D12_HEAP_TYPE_DEFAULT, &buffer));
	D3D12DescriptorHandle descriptor;
	ASSERT_TRUE(heap.Allocate(&descriptor));
	const uint32_t index = descriptor.index;

	const uint32_t record = m_device->GetCurrentCommandListIndex();
	const uint64_t value = m_device->GetCurrentFenceValue();
	m_device->DeferResourceDestruction(buffer.allocation, buffer.resource.Get());
	m_device->DeferDescriptorDestruction(heap, &descriptor);
	EXPECT_TRUE(descriptor.IsEmpty());
	buffer.resource.Reset();
	buffer.allocation->Release();
	buffer.allocation = nullptr;

	// Ignored: a null resource, an empty handle.
	m_device->DeferResourceDestruction(nullptr, nullptr);
	D3D12DescriptorHandle empty;
	m_device->DeferDescriptorDestruction(heap, &empty);
	EXPECT_EQ(m_device->GetCommandListRecord(record).pending_resources.size(), 1u);
	EXPECT_EQ(m_device->GetCommandListRecord(record).pending_descriptors.size(), 1u);

	// Submitted, not waited for: still held.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(allocator.GetAllocationCount(), allocations + 1);
	EXPECT_FALSE(heap.IsFree(index));

	// Once its fence has been reached: gone.
	m_device->WaitForFence(value, false);
	EXPECT_EQ(allocator.GetAllocationCount(), allocations);
	EXPECT_TRUE(heap.IsFree(index));
	EXPECT_TRUE(m_device->GetCommandListRecord(record).pending_resources.empty());
	EXPECT_TRUE(m_device->GetCommandListRecord(record).pending_descriptors.empty());
}

TEST_F(GSDevice12Test, GpuTimeArrivesWhenTheRecordComesRoundAgain)
{
	ASSERT_TRUE(Create());
	EXPECT_TRUE(m_device->EnableGpuTiming(true));
	// The flag takes effect at the next switch; that record is timed.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	const uint32_t timed = m_device->GetCurrentCommandListIndex();
	EXPECT_EQ(m_device->GetCommandListRecord(timed).timestamp_state, 1u);
	EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);

	// Some work to time: clears of a target.
	GSTexture12::Formats formats;
	formats.resource = formats.shaderResource = formats.renderTarget = DXGI_FORMAT_R8G8B8A8_UNORM;
	std::unique_ptr<GSTexture12> target = GSTexture12::Create(*m_device, KindRenderTarget, GSTextureFormat::RGBA8, 256, 256, 1, formats);
	ASSERT_TRUE(target);
	ID3D12GraphicsCommandList* list = m_device->GetCommandList().GetCommandList();
	target->TransitionToState(list, GSTexture12::ResourceState::RenderTarget);
	const float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
	for (int i = 0; i < 16; i++)
		list->ClearRenderTargetView(target->GetWriteDescriptor().cpu, colour, 0, nullptr);

	for (int i = 0; i < 2; i++)
	{
		ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
		EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);
	}
	EXPECT_EQ(m_device->GetCommandListRecord(timed).timestamp_state, 2u);
	// Third switch after the timed one began: its record is current again and its time is in.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(m_device->GetCurrentCommandListIndex(), timed);
	EXPECT_GT(m_device->TakeGpuTime(), 0.0f);
	EXPECT_EQ(m_device->TakeGpuTime(), 0.0f);
	target->Destroy(true);
}

TEST_F(GSDevice12Test, StatisticsResolveOnlyForRecordsWhoseQueryBegan)
{
	ASSERT_TRUE(Create());
	const uint32_t first = m_device->GetCurrentCommandListIndex();
	EXPECT_TRUE(m_device->EnableInvocationStats(true));
	// The current record began before statistics were on: it resolves nothing.
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(m_device->GetCommandListRecord(first).stats_state, 0u);
	const uint32_t counted = m_device->GetCurrentCommandListIndex();
	EXPECT_EQ(m_device->GetCommandListRecord(counted).stats_state, 1u);
	ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(m_device->GetCommandListRecord(counted).stats_state, 2u);

	// Nothing was drawn: the counters come back at zero once the record has come round.
	for (int i = 0; i < 2; i++)
		ASSERT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_EQ(m_device->GetCurrentCommandListIndex(), counted);
	EXPECT_EQ(m_device->GetCommandListRecord(counted).stats_state, 1u);
	const GSShaderInvocationStats stats = m_device->TakeInvocationStats();
	EXPECT_EQ(stats.vertexShader, 0u);
	EXPECT_EQ(stats.pixelShader, 0u);
}

TEST_F(GSDevice12Test, StreamBufferCopiesMatchEveryCommittedByte)
{
	ASSERT_TRUE(Create());
	constexpr uint32_t kSize = 4096;

	// A stream buffer with a device-local copy, its bytes as last written, and the GPU's copy
	// read back after the work so far has run.
	struct Stream
	{
		explicit Stream(GSDevice12& device)
			: buffer(device)
		{
		}
		D3D12StreamBuffer buffer;
		std::vector<uint8_t> mirror = std::vector<uint8_t>(kSize, 0);
		std::vector<bool> written = std::vector<bool>(kSize, false);
	};
	// The device flushes its own buffers at each submission; a test buffer is flushed here.
	auto submit = [&](Stream& stream, GSDevice12::WaitMode wait) {
		stream.buffer.FlushToDeviceLocal();
		return m_device->ExecuteCommandList(wait);
	};
	auto write = [&](Stream& stream, uint32_t bytes, uint32_t alignment, uint8_t seed) {
		D3D12StreamBuffer& buffer = stream.buffer;
		if (!buffer.ReserveMemory(bytes, alignment))
		{
			// Only the list being recorded holds the space: submit it and try once more.
			EXPECT_TRUE(submit(stream, GSDevice12::WaitMode::None));
			ASSERT_TRUE(buffer.ReserveMemory(bytes, alignment));
		}
		const uint32_t offset = buffer.GetCurrentOffset();
		ASSERT_EQ(offset % alignment, 0u);
		ASSERT_GE(buffer.GetCurrentSpace(), bytes);
		for (uint32_t i = 0; i < bytes; i++)
		{
			const uint8_t value = static_cast<uint8_t>(seed + i * 7);
			buffer.GetCurrentHostPointer()[i] = value;
			stream.mirror[offset + i] = value;
			stream.written[offset + i] = true;
		}
		buffer.CommitMemory(bytes);
	};
	auto check = [&](Stream& stream) {
		stream.buffer.FlushToDeviceLocal();
		const std::vector<uint8_t> copy = ReadBuffer(stream.buffer.GetDeviceLocalBuffer(), 0, kSize);
		ASSERT_EQ(copy.size(), kSize);
		for (uint32_t i = 0; i < kSize; i++)
		{
			if (stream.written[i])
			{
				ASSERT_EQ(copy[i], stream.mirror[i]) << "byte " << i;
			}
		}
	};

	{
		// A restart at the start without a wait, the GPU known to be past the old data: what
		// was written just before the restart is copied before the write position moves.
		Stream stream(*m_device);
		ASSERT_TRUE(stream.buffer.Create(kSize, true));
		write(stream, 3000, 1, 1);
		write(stream, 10, 1, 2);
		check(stream); // submitted and waited for: the GPU position moves to 3000 next
		write(stream, 900, 1, 3);
		write(stream, 300, 1, 4);
		EXPECT_EQ(stream.buffer.GetCurrentOffset(), 300u);
		EXPECT_TRUE(stream.buffer.GetTrackedFences().size() >= 1);
		check(stream);
		stream.buffer.Destroy(true);
	}
	{
		// A restart after waiting for an older list: again, what was pending arrives.
		Stream stream(*m_device);
		ASSERT_TRUE(stream.buffer.Create(kSize, true));
		ASSERT_TRUE(submit(stream, GSDevice12::WaitMode::Sleep)); // everything before is known done
		write(stream, 1500, 1, 5);
		write(stream, 100, 1, 6);
		ASSERT_TRUE(submit(stream, GSDevice12::WaitMode::None)); // not waited for
		const uint64_t older = m_device->GetCurrentFenceValue() - 1;
		ASSERT_LT(m_device->GetCompletedFenceValue(), older);
		write(stream, 1900, 1, 7);
		write(stream, 1200, 1, 8);
		EXPECT_GE(m_device->GetCompletedFenceValue(), older);
		EXPECT_EQ(stream.buffer.GetCurrentOffset(), 1200u);
		check(stream);
		stream.buffer.Destroy(true);
	}

	// Many frames of mixed sizes and alignments, submitted with and without waiting.
	Stream stream(*m_device);
	ASSERT_TRUE(stream.buffer.Create(kSize, true));
	std::mt19937 random(103);
	for (int frame = 0; frame < 200; frame++)
	{
		const int writes = 1 + static_cast<int>(random() % 3);
		for (int i = 0; i < writes; i++)
			write(stream, 1 + random() % 1500, 1u << (random() % 9), static_cast<uint8_t>(random()));
		if (frame % 10 == 9)
			check(stream);
		else
			ASSERT_TRUE(submit(stream, frame % 3 ? GSDevice12::WaitMode::None : GSDevice12::WaitMode::Sleep));
	}
	check(stream);
	stream.buffer.Destroy(true);
}

TEST_F(GSDevice12Test, RenderPassesClearOrPreserveTheirTargets)
{
	ASSERT_TRUE(Create());
	constexpr uint32_t kEdge = 4;
	GSTexture12::Formats formats;
	formats.resource = formats.shaderResource = formats.renderTarget = DXGI_FORMAT_R8G8B8A8_UNORM;
	std::unique_ptr<GSTexture12> target = GSTexture12::Create(*m_device, KindRenderTarget, GSTextureFormat::RGBA8, kEdge, kEdge, 1, formats);
	ASSERT_TRUE(target);

	auto pixels = [&]() {
		ID3D12GraphicsCommandList* list = m_device->GetCommandList().GetCommandList();
		target->TransitionToState(list, GSTexture12::ResourceState::CopySource);
		TestBuffer readback;
		EXPECT_TRUE(MakeBuffer(*m_device, 256 * kEdge, D3D12_HEAP_TYPE_READBACK, &readback));
		D3D12_TEXTURE_COPY_LOCATION dst = {};
		dst.pResource = readback.resource.Get();
		dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
		dst.PlacedFootprint.Footprint = {DXGI_FORMAT_R8G8B8A8_UNORM, kEdge, kEdge, 1, 256};
		D3D12_TEXTURE_COPY_LOCATION src = {};
		src.pResource = target->GetResource();
		src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
		list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
		EXPECT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
		const std::vector<uint8_t> bytes = MapBytes(readback.resource.Get(), 256 * kEdge);
		std::vector<uint32_t> result;
		for (uint32_t y = 0; y < kEdge && !bytes.empty(); y++)
			for (uint32_t x = 0; x < kEdge; x++)
			{
				uint32_t pixel;
				std::memcpy(&pixel, &bytes[y * 256 + x * 4], 4);
				result.push_back(pixel);
			}
		return result;
	};
	auto pass = [&](D3D12CommandContext::BeginningAccess access, float red) {
		target->TransitionToState(GSTexture12::ResourceState::RenderTarget);
		D3D12CommandContext::RenderTarget rt;
		rt.descriptor = target->GetWriteDescriptor().cpu;
		rt.resource = target->GetResource();
		rt.access = access;
		rt.clearColor[0] = red;
		rt.clearColor[3] = 1.0f;
		m_device->BeginRenderPass(std::span(&rt, 1), nullptr);
		EXPECT_TRUE(m_device->InRenderPass());
		const double passes = GSLivePerfCounters[GSPerfCounters::RenderPasses];
		m_device->ClearDirtyFlags();
		m_device->EndRenderPass();
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 1);
		EXPECT_NE(m_device->GetDirtyFlags() & GSDevice12::DirtyRenderTargets, 0u);
		EXPECT_FALSE(m_device->InRenderPass());
		m_device->EndRenderPass();
		EXPECT_EQ(GSLivePerfCounters[GSPerfCounters::RenderPasses], passes + 1);
	};

	pass(D3D12CommandContext::BeginningAccess::Clear, 1.0f);
	EXPECT_EQ(pixels(), std::vector<uint32_t>(kEdge * kEdge, 0xFF0000FFu));
	pass(D3D12CommandContext::BeginningAccess::Preserve, 0.0f);
	EXPECT_EQ(pixels(), std::vector<uint32_t>(kEdge * kEdge, 0xFF0000FFu));
	pass(D3D12CommandContext::BeginningAccess::Clear, 0.0f);
	EXPECT_EQ(pixels(), std::vector<uint32_t>(kEdge * kEdge, 0xFF000000u));
	target->Destroy(true);
}

TEST_F(GSDevice12Test, StandInPipelinesAreRecordedNotSent)
{
	ASSERT_TRUE(Create());
	m_pipelines.requests.clear();
	D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
	D3DComPtr<ID3D12PipelineState> pipeline;
	ASSERT_TRUE(SUCCEEDED(m_device->CreateGraphicsPipelineState(desc, &pipeline)));
	ASSERT_EQ(m_pipelines.requests.size(), 1u);

	D3D12CommandContext& context = m_device->GetCommandList();
	EXPECT_TRUE(context.IsRecordingMode());
	context.SetPipelineState(pipeline.Get());
	context.DrawInstanced(3, 1, 0, 0);
	context.DrawIndexedInstanced(6, 2, 12, -4, 1);
	ASSERT_EQ(context.RecordedCalls().size(), 3u);
	EXPECT_EQ(context.RecordedCalls()[0].kind, D3D12CommandContext::RecordedCall::Kind::SetPipelineState);
	EXPECT_EQ(context.RecordedCalls()[0].pipeline, pipeline.Get());
	const D3D12CommandContext::RecordedCall& indexed = context.RecordedCalls()[2];
	EXPECT_EQ(indexed.kind, D3D12CommandContext::RecordedCall::Kind::DrawIndexedInstanced);
	EXPECT_EQ(indexed.count, 6u);
	EXPECT_EQ(indexed.instances, 2u);
	EXPECT_EQ(indexed.start, 12u);
	EXPECT_EQ(indexed.baseVertex, -4);
	// Nothing reached the command list: it still closes and runs.
	EXPECT_TRUE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	context.ClearRecordedCalls();
}

TEST_F(GSDevice12Test, AFailedFenceSignalMakesTheDeviceLost)
{
	ASSERT_TRUE(Create());
	LogCapture log;
	m_device->FailNextFenceSignalForTest();
	const uint32_t record = m_device->GetCurrentCommandListIndex();
	EXPECT_FALSE(m_device->ExecuteCommandList(GSDevice12::WaitMode::None));
	EXPECT_TRUE(m_device->IsDeviceLost());
	EXPECT_TRUE(log.contains("D3D12: Signal fence failed: 80004005, the device is lost.")) << log.text();
	// No switch to a record that would wait for the value never signalled.
	EXPECT_EQ(m_device->GetCurrentCommandListIndex(), record);
	EXPECT_FALSE(m_device->ExecuteCommandList(GSDevice12::WaitMode::Sleep));
	ExpectTeardownReleasesEverything();
}

TEST_F(GSDevice12Test, TheAdapterListNamesTheDevice)
{
	// Found by the device's LUID (0:0 here) when no adapter is configured.
	m_adapters.AddAdapter(u"Another GPU", 0x10DE);
	m_adapters.AddAdapter(u"Stand-in GPU", 0x10DE)->desc.luid = {};
	ASSERT_TRUE(Create());
	EXPECT_EQ(m_device->Name(), "Stand-in GPU");
	EXPECT_FALSE(m_device->IsQualcommAdapter());

	// A configured adapter gives its vendor; without the enhanced-barrier answer a Qualcomm
	// adapter is not treated as one.
	m_adapters.AddAdapter(u"Qualcomm stand-in", 0x4D4F4351);
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.Adapter = "Qualcomm stand-in"; }));
	EXPECT_EQ(m_device->Name(), "Qualcomm stand-in");
	EXPECT_FALSE(m_device->IsQualcommAdapter());
}

TEST_F(GSDevice12Test, TheDebugDeviceIsAskedForAndMissedQuietly)
{
	LogCapture log;
	ASSERT_TRUE(Create([](OlvixConfig::GraphicsOptions& options) { options.UseDebugDevice = true; }));
	EXPECT_TRUE(log.contains("D3D12: Debug layer requested but not available.")) << log.text();
	EXPECT_EQ(m_adapters.lastFactoryFlags, 1u); // DXGI_CREATE_FACTORY_DEBUG
	EXPECT_EQ(m_device->GetShaderCache().GetCacheBaseFileName("shaders"), "d3d12_shaders_sm51_debug");
}

TEST_F(GSDevice12Test, WithoutAnAdapterSourceThereIsNoDevice)
{
	D3DCommon::SetAdapterSource(nullptr);
	EXPECT_FALSE(Create());
	EXPECT_EQ(m_device->GetDevice(), nullptr);
	D3DCommon::SetAdapterSource(&m_adapters);
	ExpectTeardownReleasesEverything();
}
