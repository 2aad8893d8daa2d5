// GSDevice12: the TFX vertex and pixel shaders by selector and the TFX pipelines by key.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/Renderers/DX11/D3DTfxShaderMacros.h"
#include "core/GS/Renderers/DX12/D3D12Builders.h"

#include "common/Logging.h"

#include <array>

namespace
{
	// Indexed directly by the factor numbers in GSBlendSetup, so the order is fixed: 6 is source
	// alpha, 14 is one and 15 is zero.
	constexpr std::array<D3D12_BLEND, 16> kBlendFactors = {D3D12_BLEND_SRC_COLOR, D3D12_BLEND_INV_SRC_COLOR,
		D3D12_BLEND_DEST_COLOR, D3D12_BLEND_INV_DEST_COLOR, D3D12_BLEND_SRC1_COLOR, D3D12_BLEND_INV_SRC1_COLOR,
		D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_DEST_ALPHA, D3D12_BLEND_INV_DEST_ALPHA,
		D3D12_BLEND_SRC1_ALPHA, D3D12_BLEND_INV_SRC1_ALPHA, D3D12_BLEND_BLEND_FACTOR, D3D12_BLEND_INV_BLEND_FACTOR,
		D3D12_BLEND_ONE, D3D12_BLEND_ZERO};
	constexpr std::array<D3D12_BLEND_OP, 3> kBlendOps = {D3D12_BLEND_OP_ADD, D3D12_BLEND_OP_SUBTRACT,
		D3D12_BLEND_OP_REV_SUBTRACT};
	// By GS ZTST: NEVER, ALWAYS, GEQUAL, GREATER (depth grows towards the viewer).
	constexpr std::array<D3D12_COMPARISON_FUNC, 4> kDepthTests = {D3D12_COMPARISON_FUNC_NEVER, D3D12_COMPARISON_FUNC_ALWAYS,
		D3D12_COMPARISON_FUNC_GREATER_EQUAL, D3D12_COMPARISON_FUNC_GREATER};
	// Indexed by the topology bits of the key's attachments. The fourth entry keeps the remaining
	// value of the index inside the table.
	constexpr std::array<D3D12_PRIMITIVE_TOPOLOGY_TYPE, 4> kTopologyTypes = {D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT,
		D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE, D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED};
	constexpr uint32_t kGreaterOrAlways = 1; // ztst 1 without writes: the test is off
} // namespace

uint64_t GSDevice12::HashTfxVertexSelector(GSVertexShaderKey selector)
{
	const uint32_t widened = selector.key;
	return TfxKeyHashing::Fnv1a(&widened, sizeof(widened));
}

// Hashes the 16 bytes of the selector as two halves of 8, so both halves have to be fully set
// before a lookup.
uint64_t GSDevice12::HashTfxPixelSelector(const GSPixelShaderKey& selector)
{
	const uint8_t* bytes = reinterpret_cast<const uint8_t*>(selector.words);
	uint64_t seed = 0;
	seed = TfxKeyHashing::Combine(seed, TfxKeyHashing::Fnv1a(bytes, 8));
	seed = TfxKeyHashing::Combine(seed, TfxKeyHashing::Fnv1a(bytes + 8, 8));
	return seed;
}

// The map's key is 32 bits wide while a selector has 8, so the value is narrowed back and hashed
// exactly as HashTfxVertexSelector hashes the selector itself.
size_t GSDevice12::TfxVertexSelectorHash::operator()(uint32_t selector) const
{
	GSVertexShaderKey key;
	key.key = static_cast<uint8_t>(selector);
	return static_cast<size_t>(HashTfxVertexSelector(key));
}

size_t GSDevice12::TfxPixelSelectorHash::operator()(const GSPixelShaderKey& selector) const
{
	return static_cast<size_t>(HashTfxPixelSelector(selector));
}

// The map keeps ownership of the blob. A failed compilation is stored as null too, so it is not
// tried again until ReleaseUtilityPipelines empties the map.
ID3DBlob* GSDevice12::GetTfxVertexShader(GSVertexShaderKey selector)
{
	const auto it = m_tfx_vertex_shaders.find(selector.key);
	if (it != m_tfx_vertex_shaders.end())
		return it->second.Get();
	ShaderMacroList macros = D3DTfxShaderMacros::VertexShader(selector, true);
	D3DComPtr<ID3DBlob> blob = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Vertex, m_tfx_source, macros.GetPtr(),
		D3DTfxShaderMacros::VertexShaderEntryPoint(selector));
	return m_tfx_vertex_shaders.emplace(selector.key, std::move(blob)).first->second.Get();
}

ID3DBlob* GSDevice12::GetTfxPixelShader(const GSPixelShaderKey& selector)
{
	const auto it = m_tfx_pixel_shaders.find(selector);
	if (it != m_tfx_pixel_shaders.end())
		return it->second.Get();
	ShaderMacroList macros = D3DTfxShaderMacros::PixelShader(selector, D3DTfxShaderMacros::Device12());
	D3DComPtr<ID3DBlob> blob = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, m_tfx_source, macros.GetPtr(),
		D3DTfxShaderMacros::PixelShaderEntryPoint);
	return m_tfx_pixel_shaders.emplace(selector, std::move(blob)).first->second.Get();
}

D3DComPtr<ID3D12PipelineState> GSDevice12::CreateTfxPipeline(const TfxPipelineKey& key)
{
	// Blending that cannot change a written channel is left off, with the shader that has no
	// second output.
	GSPixelShaderKey ps = key.PixelSelector();
	GSBlendSetup blend = key.Blend();
	// Keys that differ only in such blending end up with the same shader, yet each still has its
	// own entry in m_tfx_pipelines, which is looked up by the unchanged key.
	if (!BlendActiveForMask(blend, key.colormask))
	{
		ps.no_color1 = 1;
		blend.key = 0;
	}
	const GSVertexShaderKey vsSelector = key.VertexSelector();
	ID3DBlob* const vs = GetTfxVertexShader(vsSelector);
	ID3DBlob* const psBlob = GetTfxPixelShader(ps);
	if (!vs || !psBlob)
		return nullptr;

	D3D12GraphicsPipelineBuilder gpb;
	gpb.SetRootSignature(m_tfx_root_signature.Get());
	gpb.SetPrimitiveTopologyType(kTopologyTypes[key.attachments & TfxPipelineKey::TopologyMask]);
	gpb.SetNoCullRasterizationState();

	// Targets take slots in order without gaps, so the second target sits in slot 1 beside a
	// colour target and in slot 0 without one.
	uint32_t nextTarget = 0;
	if (key.Has(TfxKeyColourTarget))
	{
		// The primitive-ID pass decides first: with date 1 or 2 the target is the ID image, even
		// if colclip_hw is set.
		const GSTextureFormat format = (ps.date == 1 || ps.date == 2) ? GSTextureFormat::PrimIDF32 :
									   ps.colclip_hw                    ? GSTextureFormat::RGBA16 :
																		  GSTextureFormat::RGBA8;
		gpb.SetRenderTarget(nextTarget++, RenderTargetFormatOf(format));
	}
	const uint32_t secondTarget = nextTarget;
	if (key.Has(TfxKeySecondTarget))
		gpb.SetRenderTarget(nextTarget++, DXGI_FORMAT_R32_FLOAT);
	if (key.Has(TfxKeyDepthTarget))
		gpb.SetDepthStencilFormat(DXGI_FORMAT_D32_FLOAT_S8X24_UINT);

	gpb.SetVertexShader(vs);
	gpb.SetPixelShader(psBlob);

	// The expanding vertex shaders read the vertex stream themselves.
	if (vsSelector.expand == GSVertexExpand::None)
	{
		// The attributes fill 32 bytes without gaps, from the coordinate pair at 0 to the second
		// colour at 28, and must match the vertices that are uploaded.
		gpb.AddVertexAttribute("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0);
		gpb.AddVertexAttribute("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, 8);
		gpb.AddVertexAttribute("TEXCOORD", 1, DXGI_FORMAT_R32_FLOAT, 0, 12);
		gpb.AddVertexAttribute("POSITION", 0, DXGI_FORMAT_R16G16_UINT, 0, 16);
		gpb.AddVertexAttribute("POSITION", 1, DXGI_FORMAT_R32_UINT, 0, 20);
		gpb.AddVertexAttribute("TEXCOORD", 2, DXGI_FORMAT_R16G16_UINT, 0, 24);
		gpb.AddVertexAttribute("COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 28);
	}

	const GSDepthTestSetup depth = key.Depth();
	if (key.Has(TfxKeyDepthTarget))
	{
		// With depth writes on, ztst 1 keeps the test enabled, because D3D12 writes depth only
		// while testing.
		const bool test = (depth.key & 7u) != kGreaterOrAlways;
		gpb.SetDepthState(test, depth.zwe, kDepthTests[depth.ztst]);
		if (depth.date)
		{
			// Only pixels whose lowest stencil bit equals that of the reference pass. With
			// date_one and a reference of 1, the first fragment to pass sets the bit to 0, so
			// later fragments on that pixel fail.
			const D3D12_DEPTH_STENCILOP_DESC op = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP,
				depth.date_one ? D3D12_STENCIL_OP_ZERO : D3D12_STENCIL_OP_KEEP, D3D12_COMPARISON_FUNC_EQUAL};
			gpb.SetStencilState(true, 1, 1, op, op);
		}
	}

	// Takes precedence over the key's own blending. MIN ignores the factors, so IDs 7, 3 and 9 on
	// one pixel leave 3.
	if (ps.date == 1 || ps.date == 2)
	{
		// The primitive-ID image keeps the lowest ID of the pixels that fail the test.
		gpb.SetBlendState(0, true, D3D12_BLEND_ONE, D3D12_BLEND_ONE, D3D12_BLEND_OP_MIN, D3D12_BLEND_ONE, D3D12_BLEND_ONE,
			D3D12_BLEND_OP_ADD, GSWriteMask::R);
	}
	else if (blend.enable)
	{
		// An equation beyond the table falls back to addition. Alpha is always added, whatever the
		// equation for colour.
		gpb.SetBlendState(0, true, kBlendFactors[blend.src_factor], kBlendFactors[blend.dst_factor],
			kBlendOps[blend.equation < kBlendOps.size() ? blend.equation : 0], kBlendFactors[blend.src_factor_alpha],
			kBlendFactors[blend.dst_factor_alpha], D3D12_BLEND_OP_ADD, key.colormask);
	}
	else
	{
		gpb.SetBlendState(0, false, D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, D3D12_BLEND_ONE, D3D12_BLEND_ZERO,
			D3D12_BLEND_OP_ADD, key.colormask);
	}
	if (key.Has(TfxKeySecondTarget))
	{
		// Blending stays off and every channel is written here; the key's colour mask applies to
		// slot 0 only.
		gpb.SetBlendState(secondTarget, false, D3D12_BLEND_ONE, D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, D3D12_BLEND_ONE,
			D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, GSWriteMask::RGBA);
	}
	return gpb.Create(*m_pipeline_creator, m_shader_cache, false);
}

// A null result is cached like any other, so a failing key costs one attempt. The pointer belongs
// to the map and lasts until ReleaseUtilityPipelines.
ID3D12PipelineState* GSDevice12::GetTfxPipeline(const TfxPipelineKey& key)
{
	const auto it = m_tfx_pipelines.find(key);
	if (it != m_tfx_pipelines.end())
		return it->second.Get();
	return m_tfx_pipelines.emplace(key, CreateTfxPipeline(key)).first->second.Get();
}

// Null tells the caller to skip the draw. Each skipped draw is counted, but a key is logged only
// the first time, when its insertion succeeds.
ID3D12PipelineState* GSDevice12::GetTfxDrawPipeline(const TfxPipelineKey& key)
{
	ID3D12PipelineState* const pipeline = GetTfxPipeline(key);
	if (pipeline)
		return pipeline;
	m_skipped_tfx_draws++;
	if (m_logged_tfx_failures.insert(key).second)
	{
		Logging::InfoErrorPrintf("D3D12: No pipeline for pixel selector %016llx%016llx, vertex selector %02x, blend %08x, "
								 "depth %02x, mask %x, attachments %x; its draws are skipped",
			static_cast<unsigned long long>(key.ps_high), static_cast<unsigned long long>(key.ps_low), key.vs, key.blend,
			key.dss, key.colormask, key.attachments);
	}
	return nullptr;
}
