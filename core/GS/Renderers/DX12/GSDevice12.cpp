// GSDevice12: creation of the device and its fixed objects, the capability probe, samplers and
// teardown.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/Renderers/DX12/D3D12Builders.h"
#include "core/GS/Renderers/DX12/D3D12RootSignatureLayouts.h"
#include "core/GS/Renderers/DX12/GSTexture12.h"
#include "core/Host.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>

namespace
{
	// Feature and interface declarations the runtime's headers lack; the runtime answers them
	// with E_NOTIMPL or E_NOINTERFACE, which the device treats as "not supported".
	constexpr D3D12_FEATURE kFeatureOptions12 = static_cast<D3D12_FEATURE>(41);
	// Three 4-byte members, 12 bytes in all. The runtime fills the structure by position and is
	// told its size, so members cannot be added, dropped or reordered.
	struct FeatureDataOptions12
	{
		int32_t MSPrimitivesPipelineStatisticIncludesCulledPrimitives;
		BOOL EnhancedBarriersSupported;
		BOOL RelaxedFormatCastingSupported;
	};

	constexpr uint32_t kQualcommVendorId = 0x4D4F4351;
	constexpr uint32_t kMaxTextureSize = 16384;
	// Every Direct3D 12 device filters with up to 16 samples.
	constexpr uint32_t D3D12MaxAnisotropy = 16;

	const char* SupportedText(bool supported)
	{
		return supported ? "Supported" : "Not Supported";
	}

	// 2D textures of the format can be sampled.
	bool SupportsSampledTexture(ID3D12Device* device, DXGI_FORMAT format)
	{
		D3D12_FEATURE_DATA_FORMAT_SUPPORT support = {format, D3D12_FORMAT_SUPPORT1_NONE, D3D12_FORMAT_SUPPORT2_NONE};
		// Both bits are needed at once, hence the comparison with the full mask and not a test for
		// non-zero. A failed query counts as unsupported.
		constexpr UINT required = D3D12_FORMAT_SUPPORT1_TEXTURE2D | D3D12_FORMAT_SUPPORT1_SHADER_SAMPLE;
		return SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof(support))) &&
			   (support.Support1 & required) == required;
	}
} // namespace

// The stream buffers only store the reference to this object here; their calls back into it begin
// with CreateBuffers, when a device exists.
GSDevice12::GSDevice12()
	: m_vertex_stream_buffer(*this)
	, m_index_stream_buffer(*this)
	, m_expand_index_stream_buffer(*this)
	, m_vertex_constant_buffer(*this)
	, m_pixel_constant_buffer(*this)
	, m_texture_stream_buffer(*this)
{
}

// DestroyResources resets m_device near its end, so after a normal Teardown this does nothing.
GSDevice12::~GSDevice12()
{
	// Teardown released the device's objects; this only covers a device that never got there.
	if (m_device)
		GSDevice12::Teardown();
}

// Lets one chosen creation step report failure. A match clears m_failing_step, so it fires once
// and a later attempt goes through. Callers put it to the left of ||, so the real step is not run
// when it fires.
bool GSDevice12::StepFails(CreationStep step)
{
	if (m_failing_step != step)
		return false;
	m_failing_step = CreationStep::None;
	return true;
}

// Null makes the device its own creator again and turns recording off in the command list
// contexts; any other creator turns recording on.
void GSDevice12::SetPipelineCreatorForTest(D3D12PipelineCreator* creator)
{
	m_pipeline_creator = creator ? creator : this;
	for (CommandListRecord& record : m_command_lists)
		record.context.SetRecordingMode(creator != nullptr);
}

void GSDevice12::SetFenceWaitLimitForTest(uint64_t stepNanoseconds, uint32_t steps)
{
	m_fence_wait_step_ns = stepNanoseconds;
	m_fence_wait_steps = steps;
}

// The steps build on one another: the feature probe queries the device and its allocator, the
// cache files are named after the probed shader model, pipelines need their root signatures, and
// ResetDrawState needs the null texture. A failure returns at once and undoes nothing; Teardown,
// or the destructor while m_device is set, releases what was made.
bool GSDevice12::Initialise(GSVSyncMode vsyncMode, bool presentThrottle)
{
	if (!GSDevice::Initialise(vsyncMode, presentThrottle))
		return false;

	uint32_t vendorId = 0;
	if (StepFails(CreationStep::Device) || !CreateDevice(&vendorId))
		return false;
	if (StepFails(CreationStep::Features) || !CheckFeatures(vendorId))
		return false;

	// There is never a DXGI adapter to name the device after unless the adapter list found one.
	m_name = m_adapter ? D3DCommon::GetAdapterName(*m_adapter) : std::string("(Unknown)");

	if (StepFails(CreationStep::DescriptorHeaps) || !CreateDescriptorHeaps())
		return false;
	if (StepFails(CreationStep::CommandLists) || !CreateCommandLists())
		return false;
	if (StepFails(CreationStep::TimestampQuery) || !CreateTimestampQuery())
		return false;
	if (StepFails(CreationStep::PipelineStatsQuery) || !CreatePipelineStatsQuery())
		return false;

	// The window record is the one handed over (SetRenderWindow), else the host's render window.
	if (StepFails(CreationStep::RenderWindow) ||
		(m_window.kind == GSWindowInfo::Kind::Surfaceless && m_window.windowId == 0 && !ObtainRenderWindow()))
		return false;
	// Only a surfaceless window gets past this step, as CreateSwapChain returns false for the
	// other kinds.
	if (m_window.kind != GSWindowInfo::Kind::Surfaceless && (StepFails(CreationStep::SwapChain) || !CreateSwapChain()))
		return false;

	// ResetDrawState takes descriptors from this texture without testing it, so creation cannot go
	// on without one.
	if (StepFails(CreationStep::NullTexture) || !CreateNullTexture())
	{
		Host::ReportErrorAsync("GS", "Failed to create dummy texture");
		return false;
	}

	std::optional<std::string> tfx = StepFails(CreationStep::TfxSource) ? std::nullopt : ReadShaderText("shaders/dx11/tfx.fx");
	if (!tfx)
	{
		Host::ReportErrorAsync("GS", "Failed to read shaders/dx11/tfx.fx.");
		return false;
	}
	m_tfx_source = std::move(*tfx);

	// Unlike the steps around it, a failure here is only logged: without files the cache still
	// compiles and creates on request.
	if (StepFails(CreationStep::ShaderCache) ||
		!m_shader_cache.Open(m_shader_model, m_options.UseDebugDevice, m_options.DisableShaderCache))
		Logging::WriteView(LogLevel::Info, ConsoleColour::Orange, "D3D12: Shader cache failed to open.");

	if (StepFails(CreationStep::RootSignatures) || !CreateRootSignatures())
	{
		Host::ReportErrorAsync("GS", "Failed to create pipeline layouts");
		return false;
	}
	if (StepFails(CreationStep::Buffers) || !CreateBuffers())
		return false;

	if (StepFails(CreationStep::UtilityPipelines) || !CompileUtilityPipelines())
	{
		Host::ReportErrorAsync("GS", "Failed to compile utility pipelines");
		return false;
	}
	if (!CompileCASPipelines() || !CompileImGuiPipeline())
		return false;

	// ResetDrawState sets the sampler selector to 0, and InitializeSamplers then looks up the draw
	// sampler by it, so the order matters.
	ResetDrawState();
	InitializeSamplers();
	// The reference starts at 1; the dirty flag marks that the command list has not been given the
	// new value yet.
	if (m_stencil_ref != 1)
	{
		m_stencil_ref = 1;
		m_dirty_flags |= DirtyStencilRef;
	}
	return true;
}

// Fills m_features and the device's own capability flags. A missing capability or a failed query
// only turns a switch off, so the result is true in every case. CreateDevice has to come first,
// since the last message already asks the allocator.
bool GSDevice12::CheckFeatures(uint32_t vendorId)
{
	ID3D12Device* device = m_device.Get();

	m_features.vs_expand = !m_options.DisableVertexShaderExpand;
	m_features.primitive_id = true;
	// Only an override of 0 turns texture barriers off, which also rules out aa1_emulation below;
	// other values leave them on.
	m_features.texture_barrier = m_options.OverrideTextureBarriers != 0;
	m_features.barrier_by_copy = false;
	m_features.provoking_vertex_last = false;
	m_features.hardware_point_size = false;
	m_features.hardware_line_width = false;
	m_features.prefer_fresh_textures = true;
	// The three block formats share one switch, so a device that lacks one of them gets none.
	m_features.dxt_textures = SupportsSampledTexture(device, DXGI_FORMAT_BC1_UNORM) &&
							  SupportsSampledTexture(device, DXGI_FORMAT_BC2_UNORM) &&
							  SupportsSampledTexture(device, DXGI_FORMAT_BC3_UNORM);
	m_features.bc7_textures = SupportsSampledTexture(device, DXGI_FORMAT_BC7_UNORM);
	m_features.framebuffer_fetch = false;
	m_features.stencil_buffer = true;
	m_features.cas_sharpening = true;
	m_features.test_and_sample_depth = true;
	m_features.depth_feedback = false;
	// Reads two features set above, so it has to stay after them. CreateBuffers later picks the
	// size of the expansion index stream by it.
	m_features.aa1_emulation = m_options.HWAA1 && m_features.texture_barrier && m_features.vs_expand;
	m_features.max_texture_size = kMaxTextureSize;

	D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
	m_programmable_sample_positions =
		SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2))) &&
		options2.ProgrammableSamplePositionsTier != D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_NOT_SUPPORTED;
	Logging::InfoPrintf("D3D12: Programmable Sample Position: %s", SupportedText(m_programmable_sample_positions));

	m_shader_model = QueryShaderModel();
	// The major version sits above the low four bits and the minor version in them: 0x65 prints as
	// 6.5.
	Logging::InfoPrintf("D3D12: Shader Model: %u.%u", m_shader_model >> 4, m_shader_model & 0xF);

	D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
	const bool architectureKnown =
		SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture)));
	// A failed query is taken as separate memory, which makes CreateBuffers give the constant
	// buffers a device-local copy.
	m_unified_memory = architectureKnown && architecture.UMA;
	Logging::InfoPrintf("D3D12: %s", !m_unified_memory          ? "Non-Unified Memory Architecture" :
									 architecture.CacheCoherentUMA ? "Cache Coherent Unified Memory Architecture" :
																	 "Unified Memory Architecture");

	D3D12_FEATURE_DATA_D3D12_OPTIONS3 options3 = {};
	m_casting_fully_typed_formats =
		SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS3, &options3, sizeof(options3))) &&
		options3.CastingFullyTypedFormatSupported;
	Logging::InfoPrintf("D3D12: Casting Fully Typed Formats: %s", SupportedText(m_casting_fully_typed_formats));

	FeatureDataOptions12 options12 = {};
	const HRESULT hr = device->CheckFeatureSupport(kFeatureOptions12, &options12, sizeof(options12));
	if (FAILED(hr))
	{
		Logging::InfoPrintf("D3D12: Failed to check for Enhanced Barriers: 0x%08x", static_cast<unsigned>(hr));
		m_enhanced_barriers = false;
	}
	else
	{
		// The runtime here has no enhanced-barrier types, so the legacy barriers stay in use
		// whatever it answers.
		Logging::InfoPrintf("D3D12: Enhanced Barriers: %s", SupportedText(options12.EnhancedBarriersSupported));
		m_enhanced_barriers = false;
		m_is_qualcomm = vendorId == kQualcommVendorId;
	}

	D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
	// Support for ordered views is not enough. Without TypedUAVLoadAdditionalFormats, Direct3D 12
	// guarantees typed loads only from single-channel 32-bit formats, and the draws also load from
	// RGBA8 targets.
	bool rov = SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options))) &&
			   options.ROVsSupported && options.TypedUAVLoadAdditionalFormats;
	if (rov)
	{
		// The formats whose unordered-access views the rasterizer-ordered draws use: RGBA8
		// targets and depth held as colour.
		for (const DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R32_FLOAT})
		{
			D3D12_FEATURE_DATA_FORMAT_SUPPORT support = {format, D3D12_FORMAT_SUPPORT1_NONE, D3D12_FORMAT_SUPPORT2_NONE};
			// The loop can only clear rov, so one format without typed access turns the feature
			// off, whatever the other one answers.
			if (FAILED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof(support))) ||
				!(support.Support1 & D3D12_FORMAT_SUPPORT1_TYPED_UNORDERED_ACCESS_VIEW))
				rov = false;
		}
	}
	m_features.rov = rov;
	Logging::InfoPrintf("D3D12: Rasterizer Ordered Views: %s", SupportedText(rov));

	Logging::InfoPrintf("D3D12: Tight Alignment: %s", SupportedText(m_allocator->IsTightAlignmentSupported()));
	return true;
}

// The query fails for a model the runtime does not know, so the models are tried from the newest
// down. The first one known returns the device's highest model up to the one asked for. A runtime
// that knows nothing above 6.2 refuses 0x65, 0x64 and 0x63, then answers 0x62, or 0x60 if the
// device stops at 6.0.
uint32_t GSDevice12::QueryShaderModel()
{
	static constexpr D3D_SHADER_MODEL kModels[] = {
		static_cast<D3D_SHADER_MODEL>(0x65),
		static_cast<D3D_SHADER_MODEL>(0x64),
		static_cast<D3D_SHADER_MODEL>(0x63),
		static_cast<D3D_SHADER_MODEL>(0x62),
		static_cast<D3D_SHADER_MODEL>(0x61),
		static_cast<D3D_SHADER_MODEL>(0x60),
		D3D_SHADER_MODEL_5_1,
	};
	for (const D3D_SHADER_MODEL model : kModels)
	{
		D3D12_FEATURE_DATA_SHADER_MODEL data = {model};
		if (SUCCEEDED(m_device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &data, sizeof(data))))
			return static_cast<uint32_t>(data.HighestShaderModel);
	}
	// Reached when every query failed, the one for 5.1 included; the lowest model of the list is
	// then assumed.
	return D3DCommon::ShaderModel5_1;
}

// The chain stops at the first heap that cannot be made; DestroyResources later destroys all of
// them.
bool GSDevice12::CreateDescriptorHeaps()
{
	ID3D12Device* device = m_device.Get();
	return GetShaderResourceHeap().Create(device, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, ShaderResourceHeapSize, false) &&
		   GetRenderTargetHeap().Create(device, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, RenderTargetHeapSize, false) &&
		   GetDepthStencilHeap().Create(device, D3D12_DESCRIPTOR_HEAP_TYPE_DSV, DepthStencilHeapSize, false) &&
		   GetSamplerHeap().Create(device, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, SamplerHeapSize, false);
}

bool GSDevice12::CreateSwapChain()
{
	// Swap chains are made on Win32 windows only; this platform has none.
	Logging::InfoErrorPrintf("D3D12: No swap chain can be made on this window; Direct3D 12 presents to Win32 windows only.");
	return false;
}

bool GSDevice12::CreateNullTexture()
{
	GSTexture12::Formats formats;
	formats.resource = formats.shaderResource = formats.renderTarget = formats.unorderedAccess = DXGI_FORMAT_R8G8B8A8_UNORM;
	m_null_texture.reset();
	// A single RGBA8 texel. It is a storage texture as well because ResetDrawState puts its
	// unordered-access view in some slots, not just its shader-resource view.
	m_null_texture = GSTexture12::Create(*this, KindRenderTarget | KindFeedback | KindStorage,
		GSTextureFormat::RGBA8, 1, 1, 1, formats);
	if (!m_null_texture)
		return false;
	// Empty slots are read by the pixel stage, so the texture has to be in that state before a
	// draw binds it.
	m_null_texture->TransitionToState(GSTexture12::ResourceState::PixelShaderResource);
	return true;
}

bool GSDevice12::CreateRootSignatures()
{
	D3D12RootSignatureBuilder builder;
	if (!D3D12RootSignatureLayouts::BuildUtility(builder))
		return false;
	m_utility_root_signature = builder.Create(*this);
	if (!m_utility_root_signature)
		return false;
	// The utility signature has to be created before this call, because the builder is cleared and
	// refilled.
	if (!D3D12RootSignatureLayouts::BuildTfx(builder))
		return false;
	m_tfx_root_signature = builder.Create(*this);
	return static_cast<bool>(m_tfx_root_signature);
}

bool GSDevice12::CreateBuffers()
{
	struct Buffer
	{
		D3D12StreamBuffer& buffer;
		uint32_t size;
		bool deviceLocal;
		const char* failure;
	};
	// Only the constant buffers may get a device-local copy, and only where memory is not unified;
	// the GPU then reads that copy, which FlushToDeviceLocal fills. The expansion index stream is
	// made in either case, with aa1_emulation choosing just its size.
	const Buffer buffers[] = {
		{m_vertex_stream_buffer, VertexBufferSize, false, "Failed to allocate vertex buffer"},
		{m_index_stream_buffer, IndexBufferSize, false, "Failed to allocate index buffer"},
		{m_expand_index_stream_buffer, m_features.aa1_emulation ? ExpandIndexBufferSize : UnusedExpandIndexBufferSize, false,
			"Failed to allocate expansion index buffer (VS resource)"},
		{m_vertex_constant_buffer, VertexUniformBufferSize, !m_unified_memory, "Failed to allocate vertex uniform buffer"},
		{m_pixel_constant_buffer, PixelUniformBufferSize, !m_unified_memory, "Failed to allocate fragment uniform buffer"},
		{m_texture_stream_buffer, TextureStreamBufferSize, false, "Failed to allocate texture stream buffer"},
	};
	for (const Buffer& buffer : buffers)
	{
		// When just the device-local copy fails, the upload buffer stays in place although the
		// result is false. Creation ends all the same, and DestroyResources releases it.
		if (!buffer.buffer.Create(buffer.size, buffer.deviceLocal))
		{
			Host::ReportErrorAsync("GS", buffer.failure);
			return false;
		}
	}

	// The callback writes exactly QuadIndexCount 16-bit indices into the memory it is handed,
	// which matches the byte size passed first; the two have to change together.
	if (!CreateBufferWithData(QuadIndexCount * sizeof(uint16_t), &m_expand_index_buffer, &m_expand_index_allocation,
			[](void* memory) {
				BuildQuadIndexList(std::span<uint16_t, QuadIndexCount>(static_cast<uint16_t*>(memory), QuadIndexCount));
			}))
	{
		Host::ReportErrorAsync("GS", "Failed to allocate expansion index buffer");
		return false;
	}
	return true;
}

void GSDevice12::ResetDrawState()
{
	m_sampler_selector = 0;
	InvalidateCachedState();
	// Empty slots read the null texture.
	for (D3D12DescriptorHandle& slot : m_tfx_textures)
		slot = m_null_texture->GetSRVDescriptor();
	// Follows the ReadbackTargets table of the root signature: three shader-resource views at t2,
	// then the unordered-access views, so slot 3 is the one at u0. A view of the wrong type would
	// not match its range.
	for (uint32_t slot = 0; slot < TfxTargetSlotCount; slot++)
		m_tfx_targets[slot] = slot < 3 ? m_null_texture->GetSRVDescriptor() : m_null_texture->GetUAVDescriptor();
}

// Selector bits 0 and 1 wrap U and V, bit 2 asks for linear filtering, bits 3 to 5 hold triln and
// bit 6 limits the level of detail. For 0x2D this gives wrapped U, clamped V, biln set and triln
// 5, so all three filters are linear and the filter value is 0x15, with no upper limit on the
// level.
D3D12_SAMPLER_DESC GSDevice12::SamplerDescFor(uint32_t selector, uint32_t anisotropy)
{
	const bool tau = selector & 0x1;
	const bool tav = selector & 0x2;
	const bool biln = selector & 0x4;
	const uint32_t triln = (selector >> 3) & 0x7;
	const bool lodclamp = selector & 0x40;

	// Below 2, minification follows biln. From 2 up triln alone decides: 2 and 3 take the nearest
	// texel, 4 and 5 filter linearly, and 3 and 5 also blend between mip levels.
	const bool minLinear = triln < 2 ? biln : (triln == 4 || triln == 5);
	const bool magLinear = biln;
	const bool mipLinear = triln == 3 || triln == 5;
	// D3D12_FILTER encodes mip in bit 0, mag in bit 2 and min in bit 4.
	const D3D12_FILTER filter = static_cast<D3D12_FILTER>((minLinear ? 0x10 : 0) | (magLinear ? 0x4 : 0) | (mipLinear ? 0x1 : 0));

	D3D12_SAMPLER_DESC desc = {};
	desc.Filter = filter;
	desc.AddressU = tau ? D3D12_TEXTURE_ADDRESS_MODE_WRAP : D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
	desc.AddressV = tav ? D3D12_TEXTURE_ADDRESS_MODE_WRAP : D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
	desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
	desc.MipLODBias = 0.0f;
	// Anisotropic filtering replaces the filter's three choices (it filters linearly on all).
	if (anisotropy > 1)
		desc.Filter = D3D12_FILTER_ANISOTROPIC;
	// An anisotropy of 0 is raised to 1; neither value changes the filter chosen above.
	desc.MaxAnisotropy = std::max(anisotropy, 1u);
	desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
	desc.MinLOD = 0.0f;
	// With triln below 2 the mip choice is by nearest level, so a limit of 0.25 stays on level 0.
	// As the limit is above zero, minification can still be told from magnification and the min
	// filter keeps its effect.
	desc.MaxLOD = (lodclamp || triln < 2) ? 0.25f : D3D12_FLOAT32_MAX;

	return desc;
}

// Samplers are made on first use and kept by selector until DestroyResources. The anisotropy is
// not part of the map's key, so a cached sampler keeps the setting it was made with.
bool GSDevice12::LookupSampler(D3D12DescriptorHandle* handle, uint32_t selector)
{
	if (const auto it = m_samplers.find(selector); it != m_samplers.end())
	{
		*handle = it->second;
		return true;
	}

	const D3D12_SAMPLER_DESC desc = SamplerDescFor(selector, SamplerAnisotropy(selector, Options().MaxAnisotropy, D3D12MaxAnisotropy));
	D3D12DescriptorHandle created;
	// When the heap has no descriptor left, the caller's handle is not touched and nothing is
	// cached, so a later call tries again.
	if (!GetSamplerHeap().Allocate(&created))
		return false;
	m_device->CreateSampler(&desc, created.cpu);
	m_samplers.emplace(selector, created);
	*handle = created;
	return true;
}

void GSDevice12::InitializeSamplers()
{
	if (!LookupSampler(&m_point_sampler, PointSamplerSelector) || !LookupSampler(&m_linear_sampler, LinearSamplerSelector) ||
		!LookupSampler(&m_tfx_sampler, m_sampler_selector))
		KVEX_FAIL_MSG("Failed to initialize samplers");
}

// Goes together with freeing the samplers, so that no command list remembers a group made from
// freed ones.
void GSDevice12::ClearSamplerGroupCaches()
{
	for (CommandListRecord& record : m_command_lists)
		record.sampler_groups.clear();
}

void GSDevice12::Teardown()
{
	// The base class tears down while the device, its heaps and its command lists still exist.
	GSDevice::Teardown();

	// Teardown may follow a creation that stopped before CreateCommandLists; there is then no list
	// to submit.
	if (m_device && m_command_lists[m_current_command_list].lists[1])
	{
		// A render pass has to end before its command list can be closed. The submission then
		// waits for the GPU, which lets DestroyResources release objects at once.
		EndRenderPass();
		ExecuteCommandList(ReadbackWaitMode());
		m_dirty_flags = DirtyAll;
	}
	// Comes after the submission because that may be what finds the device lost.
	if (m_device_lost && m_command_queue && m_fence)
		DrainQueueAfterLoss();
	m_device_lost = false;

	DestroyResources();
}

// Also runs after a partial creation, so raw pointers are tested before use and the counters
// return to their starting values. Resources go before the allocations behind them, allocations
// before the allocator, and the allocator before the device.
void GSDevice12::DestroyResources()
{
	ReleaseUtilityPipelines();

	for (auto& [selector, handle] : m_samplers)
		GetSamplerHeap().Free(&handle);
	m_samplers.clear();
	// These are copies of handles freed by the loop above, so they are cleared and not freed a
	// second time.
	m_point_sampler.Clear();
	m_linear_sampler.Clear();
	ClearSamplerGroupCaches();

	// The resource is let go before the allocation that backs it; the query buffers below keep the
	// same order.
	m_expand_index_buffer.Reset();
	if (m_expand_index_allocation)
	{
		m_expand_index_allocation->Release();
		m_expand_index_allocation = nullptr;
	}

	// Destroyed without deferral, as the GPU is done with them. This also leaves them empty, so
	// their destructors make no call into a device that is already gone.
	for (D3D12StreamBuffer* buffer : {&m_texture_stream_buffer, &m_pixel_constant_buffer, &m_vertex_constant_buffer,
			 &m_index_stream_buffer, &m_vertex_stream_buffer, &m_expand_index_stream_buffer})
		buffer->Destroy(false);
	// The device holds the memory of the stream buffers apart from the buffers themselves, so it
	// is released here, once the resources are gone.
	for (auto& [resource, allocation] : m_stream_allocations)
		allocation->Release();
	m_stream_allocations.clear();

	m_tfx_root_signature.Reset();
	m_utility_root_signature.Reset();

	if (m_null_texture)
		m_null_texture->Destroy(false);
	m_null_texture.reset();

	m_shader_cache.Close();

	// Whatever is still deferred is no longer used by the GPU: every submission was waited for,
	// or the device is lost and its work abandoned.
	for (CommandListRecord& record : m_command_lists)
		ReleasePendingObjects(record);

	m_timestamp_query_buffer.Reset();
	if (m_timestamp_query_allocation)
	{
		m_timestamp_query_allocation->Release();
		m_timestamp_query_allocation = nullptr;
	}
	m_pipeline_stats_query_buffer.Reset();
	if (m_pipeline_stats_query_allocation)
	{
		m_pipeline_stats_query_allocation->Release();
		m_pipeline_stats_query_allocation = nullptr;
	}
	// The query heaps and the fence hold the device too; it goes with teardown, so they do.
	m_timestamp_query_heap.Reset();
	m_pipeline_stats_query_heap.Reset();

	// Comes this late because freeing the samplers above still needed the sampler heap.
	for (D3D12DescriptorHeapManager& heap : m_descriptor_heaps)
		heap.Destroy();

	for (CommandListRecord& record : m_command_lists)
	{
		// The context drops its pointer before record.lists releases the command lists it refers
		// to.
		record.context.SetCommandList(nullptr);
		record.context.ClearRecordedCalls();
		record.descriptor_allocator.Destroy();
		record.sampler_allocator.Destroy();
		record.lists = {};
		record.allocators = {};
		record.sampler_groups.clear();
		record.ready_fence_value = 0;
		record.init_list_used = false;
		record.timestamp_state = 0;
		record.stats_state = 0;
	}
	// With the last record current, one step forward with wrap-around lands on record 0.
	m_current_command_list = NumCommandListsInFlight - 1;
	m_current_fence_value = 0;
	m_completed_fence_value = 0;
	m_in_render_pass = false;

	// The fence goes before its event: a wait that gave up may have left the event registered.
	m_fence.Reset();
	if (m_fence_event)
	{
		vkd3d_destroy_event(m_fence_event);
		m_fence_event = nullptr;
	}

	// The allocator can go only after every allocation made from it, and it uses the device, which
	// therefore outlives it.
	if (m_allocator)
	{
		m_allocator->Release();
		m_allocator = nullptr;
	}
	m_command_queue.Reset();
	m_device.Reset();
	m_adapter.reset();
	m_dxgi_factory.reset();
}
