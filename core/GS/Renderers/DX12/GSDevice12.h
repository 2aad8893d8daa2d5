#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSDeviceShaders.h"
#include "core/GS/Renderers/DX11/D3DCommon.h"
#include "core/GS/Renderers/DX11/D3DComPtr.h"
#include "core/GS/Renderers/DX11/D3DHeaders.h"
#include "core/GS/Renderers/DX12/D3D12CommandContext.h"
#include "core/GS/Renderers/DX12/D3D12DescriptorHeapManager.h"
#include "core/GS/Renderers/DX12/D3D12MemAlloc.h"
#include "core/GS/Renderers/DX12/D3D12PipelineCreator.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureCreator.h"
#include "core/GS/Renderers/DX12/D3D12ShaderCache.h"
#include "core/GS/Renderers/DX12/D3D12StreamBuffer.h"
#include "core/GS/Renderers/DX12/D3D12StreamBufferDevice.h"
#include "core/GS/Renderers/Vulkan/VKTfxPipelineKey.h"

#include "common/Logging.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class GSTexture12;

// The Direct3D 12 device on vkd3d: the device, its direct queue and memory allocator, the ring of
// three command-list records with their fence values, deferred destruction, GPU timing and
// statistics queries, the fixed descriptor heaps, root signatures, stream buffers, samplers and
// the null texture, and creation and teardown; textures, read-back textures and copies, stream
// uploads, the sampler reset and presentation without a swap chain. The drawing slots are left to
// the classes that complete the device.
//
// Frames in flight: the GPU may execute the two records that are not current; a record is reset
// only after the fence value it signalled has been reached, and objects handed to the deferred
// lists of the current record are released only then. GS thread only.
class GSDevice12 : public GSDevice,
				   public D3D12StreamBufferDevice,
				   public D3D12RootSignatureCreator,
				   public D3D12PipelineCreator
{
public:
	static constexpr uint32_t NumCommandListsInFlight = 3;

	// How ExecuteCommandList waits for the work it submits.
	enum class WaitMode : uint8_t
	{
		None = 0,
		Sleep = 1,
		Spin = 2,
	};

	// Draw-state dirty bits.
	static constexpr uint32_t DirtySamplers = 0x8;
	static constexpr uint32_t DirtySamplerGroup = 0x200;
	static constexpr uint32_t DirtyTextureGroup = 0x400;
	static constexpr uint32_t DirtyExpandConstants = 0x1000;
	static constexpr uint32_t DirtyVertexBuffer = 0x2000;
	static constexpr uint32_t DirtyIndexBuffer = 0x4000;
	static constexpr uint32_t DirtyTopology = 0x8000;
	static constexpr uint32_t DirtyViewport = 0x10000;
	static constexpr uint32_t DirtyScissor = 0x20000;
	static constexpr uint32_t DirtyRenderTargets = 0x40000;
	static constexpr uint32_t DirtyPipeline = 0x80000;
	static constexpr uint32_t DirtyBlendConstant = 0x100000;
	static constexpr uint32_t DirtyStencilRef = 0x200000;
	static constexpr uint32_t DirtyAll = (1u << 22) - 1;
	// The plain bindings, vertex buffer to stencil reference, which every draw applies and clears.
	static constexpr uint32_t DirtyBindings = DirtyAll & ~(DirtyVertexBuffer - 1);
	// What a switch to the utility root signature leaves to bind again.
	static constexpr uint32_t DirtyUtilityRootSignature = DirtyPipeline | DirtyTextureGroup | DirtySamplerGroup;

	// The root signature the main list has bound.
	enum class RootSignatureKind : uint8_t
	{
		None = 0,
		Tfx = 1,
		Utility = 2,
	};

	using UtilityVertex = GSUtilityVertex;

	// The constant block of the palette, index and downsample conversions.
	struct ConversionConstants
	{
		float floats[4];
		uint32_t words[4];
	};
	static_assert(sizeof(ConversionConstants) == 32);

	// The 24 constants of the present passes.
	struct PresentConstants
	{
		std::array<float, 4> sourceRect;
		std::array<float, 4> destinationRect;
		std::array<float, 4> sizes; // source texels wide and high, destination width and height
		std::array<float, 4> target; // width, height, 1/width, 1/height
		std::array<float, 4> texture; // likewise
		std::array<float, 4> time;
	};
	static_assert(sizeof(PresentConstants) == 24 * 4);

	// 16-bit indices reach this many rectangles of a batch in one strip.
	static constexpr uint32_t MaxStretchRectsPerDraw = 65536 / 4;

	// Sizes of the fixed heaps and of each record's shader-visible ones.
	static constexpr uint32_t ShaderResourceHeapSize = 32768;
	static constexpr uint32_t RenderTargetHeapSize = 16384;
	static constexpr uint32_t DepthStencilHeapSize = 16384;
	static constexpr uint32_t SamplerHeapSize = 1024;
	static constexpr uint32_t FrameDescriptorCount = 32768;
	static constexpr uint32_t FrameSamplerCount = 2048;
	// A record's sampler groups are dropped when this many have piled up.
	static constexpr uint32_t MaxSamplerGroupsPerRecord = 1024;

	// Stream buffer sizes.
	static constexpr uint32_t VertexBufferSize = 32 * 1024 * 1024;
	static constexpr uint32_t IndexBufferSize = 16 * 1024 * 1024;
	static constexpr uint32_t ExpandIndexBufferSize = 16 * 1024 * 1024;
	static constexpr uint32_t UnusedExpandIndexBufferSize = 4;
	static constexpr uint32_t VertexUniformBufferSize = 8 * 1024 * 1024;
	static constexpr uint32_t PixelUniformBufferSize = 8 * 1024 * 1024;
	static constexpr uint32_t TextureStreamBufferSize = 64 * 1024 * 1024;

	// The sampler selectors of the two fixed utility samplers.
	static constexpr uint32_t PointSamplerSelector = 0;
	static constexpr uint32_t LinearSamplerSelector = 4;

	// The steps of Initialise, in order; tests make one fail (FailCreationStepForTest).
	enum class CreationStep : uint8_t
	{
		Device,
		Features,
		DescriptorHeaps,
		CommandLists,
		TimestampQuery,
		PipelineStatsQuery,
		RenderWindow,
		SwapChain,
		NullTexture,
		TfxSource,
		ShaderCache,
		RootSignatures,
		Buffers,
		UtilityPipelines,
		None,
	};

	struct PendingResource
	{
		D3D12MA::Allocation* allocation; // may be null
		ID3D12DeviceChild* resource;
	};

	struct PendingDescriptor
	{
		D3D12DescriptorHeapManager* manager;
		uint32_t index;
	};

	// One frame in flight.
	struct CommandListRecord
	{
		// [0] the init list (uploads and copies that run before the main list), [1] the main list.
		std::array<D3DComPtr<ID3D12CommandAllocator>, 2> allocators;
		std::array<D3DComPtr<ID3D12GraphicsCommandList>, 2> lists;
		D3D12CommandContext context; // over the main list
		D3D12DescriptorAllocator descriptor_allocator;
		D3D12DescriptorAllocator sampler_allocator;
		// Sampler groups built in this record's sampler heap, by the heap indices they copy.
		std::unordered_map<uint64_t, D3D12DescriptorHandle> sampler_groups;
		std::vector<PendingResource> pending_resources;
		std::vector<PendingDescriptor> pending_descriptors;
		uint64_t ready_fence_value = 0;
		bool init_list_used = false;
		// 0 no query, 1 begun (start written), 2 ended and resolved.
		uint32_t timestamp_state = 0;
		uint32_t stats_state = 0;
	};

	GSDevice12();
	~GSDevice12() override;

	// ------------------------------------------------------------------------------------------
	// Device slots of this class.

	bool Initialise(GSVSyncMode vsyncMode, bool presentThrottle) override;
	void Teardown() override;
	GSRenderAPI ApiKind() const override { return GSRenderAPI::D3D12; }
	bool OffersExclusiveFullscreen() const override { return true; }

	// Textures, read-back textures and copies.
	GSTexture* MakeSurface(uint8_t kind, int32_t width, int32_t height, int32_t levels, GSTextureFormat format) override;
	std::unique_ptr<GSDownloadTexture> MakeDownloadTexture(uint32_t width, uint32_t height, GSTextureFormat format) override;
	void CopyRegion(GSTexture* source, GSTexture* destination, const GSRect& sourceRect, int32_t destX,
		int32_t destY) override;
	// One hardware draw; a draw larger than the stream buffers is drawn in pieces of whole
	// primitives, a draw whose vertices alone do not fit is dropped with a warning.
	void SubmitHwDraw(GSHardwareDrawConfig& config) override;
	// Drops every cached sampler and makes the fixed ones again.
	void ResetSamplers() override;

	// Presentation. Swap chains are made on Win32 windows only, so on this platform there is
	// never one: frames are submitted and skipped.
	bool OwnsSurface() const override { return false; }
	void ReleaseSurface() override;
	bool RebindWindow() override;
	void ResizeWindow(int32_t width, int32_t height, float scale) override;
	PresentResult BeginPresent(bool frameSkip) override;
	void FinishPresent() override;
	void SetVSyncMode(GSVSyncMode mode, bool presentThrottle) override;
	std::string DescribeDriver() const override;

	// Stretches, conversions and the presentation passes.
	void DoStretchRect(GSTexture* source, const GSRectF& sourceRect, const GSRectF& destinationRect,
		GSPresentShader shader, bool linear) override;
	void ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSConvertStretchWord word, bool linear) override;
	void DrawPresentRect(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, GSPresentShader shader, float shaderTime, bool linear) override;
	void StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word) override;
	void RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
		uint32_t destOffset, uint32_t count) override;
	void IndexConvert(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, uint32_t SBW, uint32_t SPSM,
		GSTexture* destination, uint32_t DBW) override;
	void DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX, int32_t clampY,
		const GSRectF& destinationRect) override;
	void MergePass(const std::array<GSTexture*, 3>& sources, const std::array<GSRectF, 3>& sourceRects,
		GSTexture* destination, const std::array<GSRectF, 3>& destinationRects, GSRegPMODE PMODE, uint64_t EXTBUF,
		uint32_t backgroundColor, bool linear) override;
	void InterlacePass(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
		const GSRectF& destinationRect, uint32_t shader, bool linear, const std::array<float, 4>& constants) override;
	void FxaaPass(GSTexture* source, GSTexture* destination) override;
	void ShadeBoostPass(GSTexture* source, GSTexture* destination, const std::array<float, 4>& factors) override;
	bool CasPass(GSTexture* source, GSTexture* destination, bool sharpenOnly, const GSCasConstants& constants) override;

	// The clear value of a texture as a colour: the stored float in red for depth and R32F,
	// otherwise the packed RGBA8 colour, each byte over 255.
	static std::array<float, 4> ClearColourOf(const GSTexture* texture);
	bool EnableGpuTiming(bool enable) override;
	float TakeGpuTime() override;
	bool EnableInvocationStats(bool enable) override;
	GSShaderInvocationStats TakeInvocationStats() override;

	// The window Initialise uses instead of asking the host.
	void SetRenderWindow(const GSWindowInfo& window) { m_window = window; }

	// ------------------------------------------------------------------------------------------
	// Objects.

	ID3D12Device* GetDevice() const { return m_device.Get(); }
	ID3D12CommandQueue* GetCommandQueue() const { return m_command_queue.Get(); }
	D3D12MA::Allocator* GetAllocator() const { return m_allocator; }
	ID3D12Fence* GetFence() const { return m_fence.Get(); }

	D3D12DescriptorHeapManager& GetShaderResourceHeap() { return m_descriptor_heaps[0]; }
	D3D12DescriptorHeapManager& GetRenderTargetHeap() { return m_descriptor_heaps[1]; }
	D3D12DescriptorHeapManager& GetDepthStencilHeap() { return m_descriptor_heaps[2]; }
	D3D12DescriptorHeapManager& GetSamplerHeap() { return m_descriptor_heaps[3]; }

	ID3D12RootSignature* GetTfxRootSignature() const { return m_tfx_root_signature.Get(); }
	ID3D12RootSignature* GetUtilityRootSignature() const { return m_utility_root_signature.Get(); }

	D3D12StreamBuffer& GetVertexBuffer() { return m_vertex_stream_buffer; }
	D3D12StreamBuffer& GetIndexBuffer() { return m_index_stream_buffer; }
	D3D12StreamBuffer& GetExpandIndexBuffer() { return m_expand_index_stream_buffer; }
	D3D12StreamBuffer& GetVertexUniformBuffer() { return m_vertex_constant_buffer; }
	D3D12StreamBuffer& GetPixelUniformBuffer() { return m_pixel_constant_buffer; }
	D3D12StreamBuffer& GetTextureStreamBuffer() { return m_texture_stream_buffer; }
	ID3D12Resource* GetQuadExpandIndexBuffer() const { return m_expand_index_buffer.Get(); }

	GSTexture12* GetNullTexture() const { return m_null_texture.get(); }
	const D3D12DescriptorHandle& GetPointSampler() const { return m_point_sampler; }
	const D3D12DescriptorHandle& GetLinearSampler() const { return m_linear_sampler; }
	size_t SamplerCacheSize() const { return m_samplers.size(); }

	D3D12ShaderCache& GetShaderCache() { return m_shader_cache; }

	// Utility pipelines. Convert pipelines are found by their word (GSConvertVariantIndex); a
	// word the list has none for gives null.
	static constexpr uint32_t MergePipelineCount = 2;
	static constexpr uint32_t InterlacePipelineCount = 5;
	static constexpr uint32_t PrimIDSetupVariantCount = 4;
	size_t ConvertPipelineCount() const { return m_convert.size(); }
	ID3D12PipelineState* GetConvertPipeline(GSConvertStretchWord word) const;
	ID3D12PipelineState* GetConvertPipelineRow(size_t row) const { return row < m_convert.size() ? m_convert[row].Get() : nullptr; }
	// COLCLIP_INIT's (init) or COLCLIP_RESOLVE's pipeline, with or without the depth-stencil format.
	ID3D12PipelineState* GetColClipPipeline(bool init, bool depth) const { return m_colclip[init][depth].Get(); }
	ID3D12PipelineState* GetPrimIDSetupPipeline(bool depth, uint32_t variant) const
	{
		return m_primid_setup[depth][variant].Get();
	}
	ID3D12PipelineState* GetPresentPipeline(GSPresentShader shader) const
	{
		return m_present[static_cast<size_t>(shader)].Get();
	}
	ID3D12PipelineState* GetMergePipeline(uint32_t index) const { return m_merge[index].Get(); }
	ID3D12PipelineState* GetInterlacePipeline(uint32_t index) const { return m_interlace[index].Get(); }
	ID3D12PipelineState* GetFxaaPipeline() const { return m_fxaa.Get(); }
	ID3D12PipelineState* GetShadeBoostPipeline() const { return m_shadeboost.Get(); }
	ID3D12PipelineState* GetCasPipeline(bool sharpenOnly) const { return m_cas[sharpenOnly].Get(); }
	ID3D12PipelineState* GetImGuiPipeline() const { return m_imgui.Get(); }
	// The render-target format of a texture format; UNKNOWN when it has none.
	static DXGI_FORMAT RenderTargetFormatOf(GSTextureFormat format);

	// Probed capabilities.
	uint32_t GetShaderModel() const { return m_shader_model; }
	bool ProgrammableSamplePositions() const { return m_programmable_sample_positions; }
	bool IsUnifiedMemory() const { return m_unified_memory; }
	bool CastingFullyTypedFormats() const { return m_casting_fully_typed_formats; }
	bool EnhancedBarriers() const { return m_enhanced_barriers; }
	bool IsDeviceLost() const { return m_device_lost; }
	bool IsQualcommAdapter() const { return m_is_qualcomm; }
	// Whether depth-stencil textures give the stencil plane subresources of its own; vkd3d 1.2
	// keeps both planes in one. Probed on first use.
	bool SeparateStencilPlane();

	uint32_t GetDirtyFlags() const { return m_dirty_flags; }
	uint32_t GetStencilRef() const { return m_stencil_ref; }

	// ------------------------------------------------------------------------------------------
	// Command lists, fences and deferred destruction.

	D3D12CommandContext& GetCommandList() { return m_command_lists[m_current_command_list].context; }
	// The current record's init list, opened on first use in the record.
	ID3D12GraphicsCommandList* GetInitCommandList();
	uint32_t GetCurrentCommandListIndex() const { return m_current_command_list; }
	const CommandListRecord& GetCommandListRecord(uint32_t index) const { return m_command_lists[index]; }

	// Closes, executes and signals the current record, moves to the next one and optionally waits
	// for the submitted work. False when a list cannot be closed, or when the device is lost.
	bool ExecuteCommandList(WaitMode wait);
	// Spin when "HWSpinCPUForReadbacks" is on, else sleep: how callers that read back wait.
	WaitMode ReadbackWaitMode() const;
	// Submits in the middle of a frame, with the reason logged as a warning, and forgets the
	// cached draw state; wait uses the read-back wait mode. A render pass that was open is opened
	// again on the new list over the same targets, keeping their contents, with the vertex and
	// index buffers bound again.
	void ExecuteCommandListForReason(bool wait, const char* reason);
	// The same without opening the render pass again.
	void ExecuteCommandListFormatted(bool wait, const char* format, ...) KVEX_PRINTF_FORMAT(3, 4);
	// Submits and waits for a read-back; false when the submission failed.
	bool ExecuteCommandListForReadback();
	// Every dirty bit set: the next draw binds everything again.
	void InvalidateCachedState();

	uint64_t GetCurrentFenceValue() const override { return m_current_fence_value; }
	uint64_t GetCompletedFenceValue() const override { return m_completed_fence_value; }
	// Waits until the GPU has reached the value, then releases what the completed records
	// deferred. A GPU that does not get there within the time limit makes the device lost.
	void WaitForFence(uint64_t value, bool spin) override;

	// Keeps both alive until the current record's fence value has been reached; the device takes
	// its own references (the allocation is handed over). A null resource is ignored.
	void DeferResourceDestruction(D3D12MA::Allocation* allocation, ID3D12DeviceChild* resource);
	void DeferResourceDestruction(D3DComPtr<ID3D12Resource> buffer) override;
	// Queues the slot for release once the current record's fence has passed and empties the
	// handle; an empty handle is ignored.
	void DeferDescriptorDestruction(D3D12DescriptorHeapManager& manager, D3D12DescriptorHandle* handle);

	// Begins a render pass on the current main list (the draw state's bound targets are the
	// caller's); EndRenderPass ends the open one, if any.
	void BeginRenderPass(std::span<const D3D12CommandContext::RenderTarget> targets,
		const D3D12CommandContext::DepthStencil* depth);
	void EndRenderPass();
	bool InRenderPass() const { return m_in_render_pass; }

	// ------------------------------------------------------------------------------------------
	// Creation helpers.

	D3DComPtr<ID3D12RootSignature> CreateRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc) override;
	HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc,
		D3DComPtr<ID3D12PipelineState>* pipeline) override;
	// A default-heap buffer filled through an upload buffer on the init list, left readable as an
	// index buffer. The allocation is the caller's.
	bool CreateBufferWithData(uint32_t size, D3DComPtr<ID3D12Resource>* buffer, D3D12MA::Allocation** allocation,
		const std::function<void(void*)>& fill);
	bool CreateBuffer(uint32_t size, D3D12_HEAP_TYPE heapType, D3DComPtr<ID3D12Resource>* buffer) override;
	// A row-major buffer of size bytes.
	static D3D12_RESOURCE_DESC BufferResourceDesc(uint64_t size);
	void CopyBufferRegionOnInitCommandList(ID3D12Resource* dst, uint64_t dstOffset, ID3D12Resource* src,
		uint64_t srcOffset, uint64_t bytes) override;

	// The cached sampler of a selector, made on first use in the sampler heap; false when the heap
	// is full.
	bool LookupSampler(D3D12DescriptorHandle* handle, uint32_t selector);
	// The sampler a selector stands for: filters from biln and triln, wrap or clamp from tau and
	// tav, the level range closed to the base level unless mipmapping without lodclamp; with an
	// anisotropy above 1 the anisotropic filter of that many samples.
	static D3D12_SAMPLER_DESC SamplerDescFor(uint32_t selector, uint32_t anisotropy = 1);

	// Stream uploads. The views cover the whole stream buffers; the base's vertex and index
	// ranges select what the next draw reads.
	void IASetVertexBuffer(const void* data, uint32_t stride, uint32_t count);
	void UploadIndices(const uint16_t* indices, uint32_t count);
	const D3D12_VERTEX_BUFFER_VIEW& GetVertexBufferView() const { return m_vertex_buffer_view; }
	const D3D12_INDEX_BUFFER_VIEW& GetIndexBufferView() const { return m_index_buffer_view; }
	const GSStreamRange& VertexRange() const { return m_vertexRange; }
	const GSStreamRange& IndexRange() const { return m_indexRange; }

	// ------------------------------------------------------------------------------------------
	// TFX shaders and pipelines, made on first use and kept, failures included, until teardown.

	// The attachment word of a TFX pipeline key on this device: bits 0-1 the topology class, then
	// what is bound.
	static constexpr uint32_t TfxKeyColourTarget = 1u << 2;
	static constexpr uint32_t TfxKeySecondTarget = 1u << 3; // depth as colour, R32_FLOAT
	static constexpr uint32_t TfxKeyDepthTarget = 1u << 4;

	// The hashes of the two shader maps: FNV-1a over the selector widened to 32 bits, and over
	// each half of the pixel selector, the halves combined from a seed of 0.
	static uint64_t HashTfxVertexSelector(GSVertexShaderKey selector);
	static uint64_t HashTfxPixelSelector(const GSPixelShaderKey& selector);

	// The compiled shader of a selector, null when it does not compile.
	ID3DBlob* GetTfxVertexShader(GSVertexShaderKey selector);
	ID3DBlob* GetTfxPixelShader(const GSPixelShaderKey& selector);
	// A new pipeline for the key, null when a shader or the pipeline cannot be made.
	D3DComPtr<ID3D12PipelineState> CreateTfxPipeline(const TfxPipelineKey& key);
	// The pipeline of the key, made on first use; null for a key whose pipeline failed.
	ID3D12PipelineState* GetTfxPipeline(const TfxPipelineKey& key);
	// GetTfxPipeline for a draw: a draw of a key without a pipeline is counted as skipped, and
	// the key is logged, with its selectors, the first time.
	ID3D12PipelineState* GetTfxDrawPipeline(const TfxPipelineKey& key);
	uint64_t SkippedTfxDraws() const { return m_skipped_tfx_draws; }
	size_t TfxVertexShaderCount() const { return m_tfx_vertex_shaders.size(); }
	size_t TfxPixelShaderCount() const { return m_tfx_pixel_shaders.size(); }
	size_t TfxPipelineCount() const { return m_tfx_pipelines.size(); }

	// ------------------------------------------------------------------------------------------
	// The draw state of the TFX draws. Setters compare with what is bound and mark a dirty bit
	// on a change; ApplyTfxState binds what changed.

	static constexpr uint32_t DirtyVertexConstants = 0x1;
	static constexpr uint32_t DirtyPixelConstants = 0x2;
	static constexpr uint32_t DirtyTextures = 0x4;
	static constexpr uint32_t DirtyTargets = 0x10;
	static constexpr uint32_t DirtyVertexConstantsBind = 0x20;
	static constexpr uint32_t DirtyPixelConstantsBind = 0x40;
	static constexpr uint32_t DirtyVertexStream = 0x80;
	static constexpr uint32_t DirtyExpandIndexStream = 0x100;
	static constexpr uint32_t DirtyTargetGroup = 0x800;
	// The texture slots (texture, palette) and target slots (colour read-back, primitive-ID image,
	// depth as colour, colour and depth rasterizer-ordered views) of the TFX shaders.
	static constexpr uint32_t TfxTextureSlotCount = 2;
	static constexpr uint32_t TfxTargetSlotCount = 5;

	void SetVSConstantBuffer(const GSVertexConstants& constants);
	void SetPSConstantBuffer(const GSPixelConstants& constants);
	// A view into a texture slot or a target slot.
	void SetTfxTexture(uint32_t slot, const D3D12DescriptorHandle& view);
	void SetTfxTarget(uint32_t slot, const D3D12DescriptorHandle& view);
	// The sampler of a selector (point sampling when the sampler heap is full).
	void SetTfxSampler(uint32_t selector);
	void SetBlendConstant(uint8_t constant);
	void SetStencilRef(uint8_t reference);
	void SetExpandConstants(const std::array<uint32_t, 4>& constants);
	// Binds the changed state of a TFX draw; false when the draw has to be skipped (no room for
	// its constants even on a fresh command list).
	bool ApplyTfxState(bool alreadyRetried = false);
	// The key's pipeline made current and the state applied; false when the key has no pipeline
	// or the state could not be applied.
	bool BindTfxPipeline(const TfxPipelineKey& key);
	// Render-target writes made visible to the shader reads of the same texture.
	void TextureBarrier(GSTexture12* texture);

	// The pipeline key of a draw's first pass: the ROV forms force their attachments out, blending
	// off and all channels written; the blend constant is dynamic state and left 0.
	TfxPipelineKey BuildPipelineKey(const GSHardwareDrawConfig& config) const;
	// Whether the pixel selector reads depth as colour through the second target.
	static bool ReadsDepthAsColour(const GSPixelShaderKey& ps);
	// Draws count indices from first (relative to the index range of the last upload) as the
	// vertex selector's expansion asks: indexed, indexed with the base vertex as a root constant,
	// or 13 vertices an index, read from the index stream, for anti-aliased triangles.
	void DrawIndexedPrimitive(const GSHardwareDrawConfig& config, uint32_t first, uint32_t count);

	// The draw's vertices, and its indices as its vertex expansion reads them: none for points
	// and sprites (the fixed quad list), the expansion-index stream for anti-aliased triangles,
	// the index stream otherwise.
	void UploadDrawIndices(const GSHardwareDrawConfig& config);
	// Barriers and draws of one pass: with texture barriers, the colour target (readColour) and
	// the depth-as-colour target (readDepth) are read through their second views, with a barrier
	// per batch under full barriers or one before the draw; without, one draw.
	void SendHwDraw(const TfxPipelineKey& key, const GSHardwareDrawConfig& config, GSTexture12* colour,
		GSTexture12* depthAsColour, bool readColour, bool readDepth, bool oneBarrier, bool fullBarrier);
	// Marks in the stencil of depth, inside area, the pixels whose destination alpha passes the
	// test datm chooses, from the colour target's alpha.
	void SetupStencilDate(GSTexture12* colour, GSTexture12* depth, GSDatmShader datm, const GSRect& area);
	// The rasterizer-ordered views of colour and depth into target slots 3 and 4, or the null
	// texture's.
	void BindRovTargets(GSTexture12* colour, GSTexture12* depth, bool colourWritten, bool depthWritten);
	// Draws the primitive ids of the draw's geometry into a pooled image, the smallest per pixel,
	// inside the draw area where the destination alpha passes; sets date 3 in the key and the
	// alpha second pass and binds the image in target slot 1. Null when no image can be had.
	GSTexture12* SetupPrimIdDate(GSHardwareDrawConfig& config, TfxPipelineKey& key);
	// A draw whose streams fit: SubmitHwDraw without the splitting.
	void SubmitFittingHwDraw(GSHardwareDrawConfig& config);
	// Ends the pass unless the texture already is a shader resource, performs its pending clear,
	// makes it a shader resource and stamps its use.
	void MakeShaderResource(GSTexture12* texture);
	// The pass of a TFX draw on what is bound: each attachment by its state, the colour-clip
	// target's clear colour scaled to 16 bits, the stencil cleared to 1 where asked. Passes end
	// by keeping what they wrote.
	void BeginTfxRenderPass(GSTexture12* colour, GSTexture12* depth, D3D12CommandContext::BeginningAccess stencilBegin,
		bool colourClip);
	// Draws the kept colour-clip target back into rt inside area and releases it.
	void ResolveColourClip(GSTexture12* rt, GSTexture12* depth, const GSRect& area, bool depthVariant);

	const D3D12DescriptorHandle& GetTfxTextureSlot(uint32_t slot) const { return m_tfx_textures[slot]; }
	const D3D12DescriptorHandle& GetTfxTargetSlot(uint32_t slot) const { return m_tfx_targets[slot]; }
	GSTexture12* GetCurrentRenderTarget2() const { return m_current_render_target2; }

	// ------------------------------------------------------------------------------------------
	// The draw state of the utility draws.

	// Draws the source rectangle into the destination's rectangle (the whole target kept when
	// discard is not allowed) with the pipeline, the utility root signature and a linear or point
	// sampler. Without a destination the back buffer would be the target, which needs a swap chain.
	void StretchRect(GSTexture12* source, const GSRectF& sourceRect, GSTexture12* destination,
		const GSRectF& destinationRect, ID3D12PipelineState* pipeline, bool linear, bool allowDiscard);
	// One strip of rectangles sharing source, filter and write mask, split into draws that fit the
	// stream buffers and 16-bit indices.
	void DoMultiStretchRects(std::span<const GSStretchRect> entries, GSTexture12* destination, GSConvertStretchWord word);
	// Binds targets (any may be null) with a scissor; the viewport covers the first target, or
	// fallbackSize without one.
	void SetRenderTargets(GSTexture12* rt, GSTexture12* rt2, GSTexture12* ds, bool readOnlyDepth, const GSRect& scissor,
		GSSize fallbackSize = {});
	// The texture (the null texture when none) and the sampler of the next utility draw.
	void SetUtilityTexture(GSTexture12* texture, const D3D12DescriptorHandle& sampler);
	// Binds what changed since the last draw, in a fixed order; true.
	bool ApplyUtilityState();
	// The quad of the normalised source rectangle over the destination rectangle (pixels of a
	// target of size) as a triangle strip, drawn with whatever is bound.
	void DrawStretchRect(const GSRectF& sourceRect, const GSRectF& destinationRect, GSSize size);
	void SetUtilityRootSignature();
	// Root constants at the utility root signature's first parameter.
	void SetUtilityPushConstants(const void* data, uint32_t bytes);
	void SetPipeline(ID3D12PipelineState* pipeline);
	void SetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY topology);
	// Draws level dst of the texture from level src with the linear sampler.
	void RenderTextureMipmap(GSTexture12* texture, int32_t dst, int32_t width, int32_t height, int32_t src);
	// Drops the bindings that name the texture, which is going away.
	void UnbindTexture(GSTexture12* texture);

	RootSignatureKind GetCurrentRootSignature() const { return m_current_root_signature; }
	ID3D12PipelineState* GetCurrentPipeline() const { return m_current_pipeline; }
	GSTexture12* GetCurrentRenderTarget() const { return m_current_render_target; }
	GSTexture12* GetCurrentDepthTarget() const { return m_current_depth_target; }
	const GSRect& GetScissor() const { return m_scissor; }
	const D3D12DescriptorHandle& GetUtilityTextureSlot() const { return m_utility_texture_slot; }
	const D3D12DescriptorHandle& GetUtilitySamplerSlot() const { return m_utility_sampler_slot; }
	const D3D12DescriptorHandle& GetUtilityTextureGroup() const { return m_utility_texture_group; }
	const D3D12DescriptorHandle& GetUtilitySamplerGroup() const { return m_utility_sampler_group; }

	// ------------------------------------------------------------------------------------------
	// Test seams.

	// The per-record shader-visible heaps of the next Initialise hold this many descriptors and
	// samplers.
	void SetFrameDescriptorCountsForTest(uint32_t descriptors, uint32_t samplers)
	{
		m_frame_descriptor_count = descriptors;
		m_frame_sampler_count = samplers;
	}

	// Pipelines come from creator instead of the device, and the main lists record pipeline
	// changes and draws instead of sending them (stand-in pipelines cannot be bound).
	void SetPipelineCreatorForTest(D3D12PipelineCreator* creator);
	// Initialise fails at that step as if its call had failed.
	void FailCreationStepForTest(CreationStep step) { m_failing_step = step; }
	// The length of one step of a fence wait and the number of steps before the device is lost.
	void SetFenceWaitLimitForTest(uint64_t stepNanoseconds, uint32_t steps);
	// The next fence signal fails as if the queue had refused it.
	void FailNextFenceSignalForTest() { m_fail_next_signal = true; }

protected:
	bool CreateDevice(uint32_t* vendorId);
	bool CheckFeatures(uint32_t vendorId);
	uint32_t QueryShaderModel();
	bool CreateDescriptorHeaps();
	bool CreateCommandLists();
	void MoveToNextCommandList();
	bool CreateTimestampQuery();
	bool CreatePipelineStatsQuery();
	bool CreateSwapChain();
	bool CreateNullTexture();
	bool CreateRootSignatures();
	bool CreateBuffers();
	bool CompileUtilityPipelines();
	bool CompileConvertPipelines();
	bool CompilePresentPipelines();
	bool CompileInterlacePipelines();
	bool CompileMergePipelines();
	bool CompilePostProcessingPipelines();
	bool CompileCASPipelines();
	bool CompileImGuiPipeline();
	void ReleaseUtilityPipelines();
	void ResetDrawState();
	void InitializeSamplers();
	void ClearSamplerGroupCaches();
	void DestroyResources();
	// Waits within the time limit, without touching the device's state; false when it ran out.
	bool WaitForFenceValue(uint64_t value, bool spin, uint64_t* completed);
	// After the device was declared lost: waits (within the limit) for whatever the GPU still runs.
	void DrainQueueAfterLoss();
	void ReleaseDeferredObjects();
	void ReleasePendingObjects(CommandListRecord& record);
	// Logs the reason, ends the render pass, executes and forgets the cached state.
	void SubmitForReason(bool wait, const char* reason);

	// The beginning access of a target's render pass from its state byte: CLEAR for a pending
	// clear, DISCARD for undefined contents, PRESERVE else; the state byte becomes defined.
	static D3D12CommandContext::BeginningAccess TakeBeginningAccess(GSTexture12* target);
	// Opens a render pass on one colour or depth target with the access given and its clear value
	// (or the colour given).
	void BeginTargetRenderPass(GSTexture12* target, D3D12CommandContext::BeginningAccess access,
		const std::array<float, 4>* clearColour = nullptr);
	// The post-processing passes of FXAA and shade boost: the source over the whole destination,
	// whose contents are replaced.
	void DrawPostProcessPass(GSTexture12* source, GSTexture12* destination, ID3D12PipelineState* pipeline, bool linear,
		const std::array<float, 4>* constants);
	// The sampler group of a sampler in the current record: cached, or copied into its sampler
	// heap; false when that heap is full.
	bool GetSamplerGroup(const D3D12DescriptorHandle& sampler, D3D12DescriptorHandle* group);
	// A descriptor of the current record's shader-visible heap holding a copy of the view; false
	// when the heap is full.
	bool CopyToFrameDescriptor(const D3D12DescriptorHandle& view, D3D12DescriptorHandle* group);
	// The view a shader reads a target through while drawing into it (its second resource's when
	// it has one), the null texture's without a target; the target's use is stamped.
	const D3D12DescriptorHandle& ReadbackDescriptorOf(GSTexture12* texture);
	// The whole of a texture as a float rectangle.
	static GSRectF WholeOf(const GSTexture* texture);
	// The plain bindings of the flags, vertex buffer to render targets, in their fixed order.
	void ApplyBindings(uint32_t flags);
	// The blend factor of a blend constant c: c/128 in every component.
	static std::array<float, 4> BlendFactorOf(uint8_t constant);
	// The views over the whole vertex (of the stride) and index stream buffers, marked dirty when
	// they change.
	void BindVertexStreamView(uint32_t stride);
	void BindIndexStreamView();

	// True (and the step spent) when a test made this step fail.
	bool StepFails(CreationStep step);

	std::shared_ptr<D3DCommon::Factory> m_dxgi_factory;
	std::shared_ptr<D3DCommon::Adapter> m_adapter;
	D3DComPtr<ID3D12Device> m_device;
	D3DComPtr<ID3D12CommandQueue> m_command_queue;
	D3D12MA::Allocator* m_allocator = nullptr;
	D3DComPtr<ID3D12Fence> m_fence;
	HANDLE m_fence_event = nullptr;

	// Incremented once per record switch; widened when signalled.
	uint32_t m_current_fence_value = 0;
	uint64_t m_completed_fence_value = 0;

	std::array<CommandListRecord, NumCommandListsInFlight> m_command_lists;
	uint32_t m_current_command_list = NumCommandListsInFlight - 1;

	D3DComPtr<ID3D12QueryHeap> m_timestamp_query_heap;
	D3DComPtr<ID3D12Resource> m_timestamp_query_buffer;
	D3D12MA::Allocation* m_timestamp_query_allocation = nullptr;
	double m_timestamp_frequency = 0.0; // ticks per millisecond
	float m_accumulated_gpu_time = 0.0f;
	bool m_gpu_timing_enabled = false;

	bool m_programmable_sample_positions = false;

	D3DComPtr<ID3D12QueryHeap> m_pipeline_stats_query_heap;
	D3DComPtr<ID3D12Resource> m_pipeline_stats_query_buffer;
	D3D12MA::Allocation* m_pipeline_stats_query_allocation = nullptr;
	uint64_t m_accumulated_vs_invocations = 0;
	uint64_t m_accumulated_ps_invocations = 0;
	bool m_pipeline_stats_enabled = false;

	// Shader resources, render targets, depth-stencil views, samplers.
	std::array<D3D12DescriptorHeapManager, 4> m_descriptor_heaps;

	uint32_t m_feature_level = D3D_FEATURE_LEVEL_11_0;

	uint32_t m_shader_model = D3DCommon::ShaderModel5_1;
	bool m_unified_memory = false;
	bool m_casting_fully_typed_formats = false;
	bool m_enhanced_barriers = false;
	bool m_device_lost = false;
	bool m_is_qualcomm = false;
	int8_t m_separate_stencil_plane = -1; // not yet probed

	D3DComPtr<ID3D12RootSignature> m_tfx_root_signature;
	D3DComPtr<ID3D12RootSignature> m_utility_root_signature;

	D3D12StreamBuffer m_vertex_stream_buffer;
	D3D12StreamBuffer m_index_stream_buffer;
	D3D12StreamBuffer m_expand_index_stream_buffer;
	D3D12StreamBuffer m_vertex_constant_buffer;
	D3D12StreamBuffer m_pixel_constant_buffer;
	D3D12StreamBuffer m_texture_stream_buffer;
	// The allocations of the stream buffers' resources, handed over with them when they go.
	std::unordered_map<ID3D12Resource*, D3D12MA::Allocation*> m_stream_allocations;

	D3DComPtr<ID3D12Resource> m_expand_index_buffer;
	D3D12MA::Allocation* m_expand_index_allocation = nullptr;

	D3D12DescriptorHandle m_point_sampler;
	D3D12DescriptorHandle m_linear_sampler;
	std::unordered_map<uint32_t, D3D12DescriptorHandle> m_samplers;
	uint32_t m_sampler_selector = 0;

	D3D12ShaderCache m_shader_cache;
	D3DComPtr<ID3DBlob> m_convert_vs;
	std::string m_convert_source;
	std::string m_tfx_source;

	struct TfxVertexSelectorHash
	{
		size_t operator()(uint32_t selector) const;
	};
	struct TfxPixelSelectorHash
	{
		size_t operator()(const GSPixelShaderKey& selector) const;
	};
	std::unordered_map<uint32_t, D3DComPtr<ID3DBlob>, TfxVertexSelectorHash> m_tfx_vertex_shaders;
	std::unordered_map<GSPixelShaderKey, D3DComPtr<ID3DBlob>, TfxPixelSelectorHash> m_tfx_pixel_shaders;
	std::unordered_map<TfxPipelineKey, D3DComPtr<ID3D12PipelineState>, TfxPipelineKeyHash> m_tfx_pipelines;
	std::unordered_set<TfxPipelineKey, TfxPipelineKeyHash> m_logged_tfx_failures;
	uint64_t m_skipped_tfx_draws = 0;

	using PipelinePtr = D3DComPtr<ID3D12PipelineState>;
	std::vector<PipelinePtr> m_convert;
	std::array<std::array<PipelinePtr, 2>, 2> m_colclip; // [init][depth]
	std::array<std::array<PipelinePtr, PrimIDSetupVariantCount>, 2> m_primid_setup; // [depth][variant]
	std::array<PipelinePtr, GSPresentShaderCount> m_present;
	std::array<PipelinePtr, MergePipelineCount> m_merge;
	std::array<PipelinePtr, InterlacePipelineCount> m_interlace;
	PipelinePtr m_fxaa;
	PipelinePtr m_shadeboost;
	std::array<PipelinePtr, 2> m_cas; // [sharpen only]
	PipelinePtr m_imgui;

	uint32_t m_dirty_flags = DirtyAll;
	RootSignatureKind m_current_root_signature = RootSignatureKind::None;
	ID3D12PipelineState* m_current_pipeline = nullptr;
	GSTexture12* m_current_render_target = nullptr;
	GSTexture12* m_current_render_target2 = nullptr;
	GSTexture12* m_current_depth_target = nullptr;
	bool m_current_depth_read_only = false;
	D3D12_VIEWPORT m_viewport = {};
	GSRect m_scissor = {};
	D3D_PRIMITIVE_TOPOLOGY m_primitive_topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
	uint8_t m_blend_constant = 0;
	GSVertexConstants m_vs_constants{};
	GSPixelConstants m_ps_constants{};
	D3D12_GPU_VIRTUAL_ADDRESS m_vs_constants_address = 0;
	D3D12_GPU_VIRTUAL_ADDRESS m_ps_constants_address = 0;
	std::array<D3D12DescriptorHandle, TfxTextureSlotCount> m_tfx_textures;
	std::array<D3D12DescriptorHandle, TfxTargetSlotCount> m_tfx_targets;
	D3D12DescriptorHandle m_tfx_sampler;
	D3D12DescriptorHandle m_tfx_texture_group;
	D3D12DescriptorHandle m_tfx_sampler_group;
	D3D12DescriptorHandle m_tfx_target_group;
	std::array<uint32_t, 4> m_expand_constants = {};
	// Copies of the bound utility texture and sampler, and their shader-visible groups in the
	// current record; a slot is recognised by its heap index, empty when invalid.
	D3D12DescriptorHandle m_utility_texture_slot;
	D3D12DescriptorHandle m_utility_texture_group;
	D3D12DescriptorHandle m_utility_sampler_slot;
	D3D12DescriptorHandle m_utility_sampler_group;
	D3D12_VERTEX_BUFFER_VIEW m_vertex_buffer_view = {};
	D3D12_INDEX_BUFFER_VIEW m_index_buffer_view = {};
	uint32_t m_stencil_ref = 0;
	bool m_in_render_pass = false;
	// The targets of the last render pass begun.
	std::vector<D3D12CommandContext::RenderTarget> m_render_pass_targets;
	std::optional<D3D12CommandContext::DepthStencil> m_render_pass_depth;

	std::unique_ptr<GSTexture12> m_null_texture;

	D3D12PipelineCreator* m_pipeline_creator = this;
	CreationStep m_failing_step = CreationStep::None;
	uint64_t m_fence_wait_step_ns = 1'000'000'000;
	uint32_t m_fence_wait_steps = 10;
	bool m_fail_next_signal = false;
	uint32_t m_frame_descriptor_count = FrameDescriptorCount;
	uint32_t m_frame_sampler_count = FrameSamplerCount;
};
