// GSDevice12: the utility pipelines of conversions, colour clipping, destination-alpha set-up,
// presentation, merge, interlace, post-processing, sharpening and the overlay.

#include "core/GS/Renderers/DX12/GSDevice12.h"

#include "core/GS/Renderers/DX11/D3DUtilityShaderMacros.h"
#include "core/GS/Renderers/DX12/D3D12Builders.h"

#include "common/Logging.h"

#include <fmt/format.h>

namespace
{
	constexpr DXGI_FORMAT kDepthStencilFormat = DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
	constexpr DXGI_FORMAT kPresentFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

	// Source-over blending for colour, while the stored alpha is the source's own, since its
	// factors are one and zero. With source alpha 0.25, a source value of 1.0 over 0.2 gives 0.25
	// + 0.15 = 0.4, and the target's alpha becomes 0.25. Call it after SetUtilityState, which
	// turns blending off.
	void SetAlphaBlending(D3D12GraphicsPipelineBuilder& gpb)
	{
		gpb.SetBlendState(0, true, D3D12_BLEND_SRC_ALPHA, D3D12_BLEND_INV_SRC_ALPHA, D3D12_BLEND_OP_ADD, D3D12_BLEND_ONE,
			D3D12_BLEND_ZERO, D3D12_BLEND_OP_ADD, GSWriteMask::RGBA);
	}
} // namespace

// Returns a pointer that m_convert still owns, or null. A negative index means the word is no
// known variant. The size test also covers the time before CompileConvertPipelines and after
// ReleaseUtilityPipelines, when the vector is empty. An entry inside the range can itself be null
// if compilation stopped before reaching it.
ID3D12PipelineState* GSDevice12::GetConvertPipeline(GSConvertStretchWord word) const
{
	const int32_t index = GSConvertVariantIndex(word);
	return (index < 0 || static_cast<size_t>(index) >= m_convert.size()) ? nullptr : m_convert[static_cast<size_t>(index)].Get();
}

// The convert pipelines must come first, because they create m_convert_vs, which the interlace,
// merge and post-processing pipelines draw with. The chain stops at the first failure and leaves
// what was already built in place; ReleaseUtilityPipelines clears it. The CAS and ImGui pipelines
// are not part of this chain and have their own calls.
bool GSDevice12::CompileUtilityPipelines()
{
	return CompileConvertPipelines() && CompilePresentPipelines() && CompileInterlacePipelines() &&
		   CompileMergePipelines() && CompilePostProcessingPipelines();
}

namespace
{
	// What every utility pipeline shares: the utility root signature, the utility vertex layout
	// (or ImGui's), triangles without culling, no depth, stencil or blending, one R8G8B8A8 target and
	// the vertex shader given.
	void SetUtilityState(D3D12GraphicsPipelineBuilder& gpb, ID3D12RootSignature* rootSignature, ID3DBlob* vertexShader,
		bool imguiLayout = false)
	{
		// Callers reuse one builder for many pipelines, so each must start from nothing. Without
		// this, the depth format, stencil state or missing render target of one variant would
		// carry over into the next.
		gpb.Clear();
		gpb.SetRootSignature(rootSignature);
		if (imguiLayout)
		{
			// Packed layout: position at 0, texture coordinate at 8 and colour at 16, so 20 bytes
			// are read per vertex. The offsets must match the vertices the overlay uploads.
			gpb.AddVertexAttribute("POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0);
			gpb.AddVertexAttribute("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8);
			gpb.AddVertexAttribute("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16);
		}
		else
		{
			// Here the position has four floats, so the texture coordinate starts at 16 and ends
			// at 24. The colour starts at 28, which leaves bytes 24 to 27 unread.
			gpb.AddVertexAttribute("POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0);
			gpb.AddVertexAttribute("TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16);
			gpb.AddVertexAttribute("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 28);
		}
		gpb.SetPrimitiveTopologyType(D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
		gpb.SetNoCullRasterizationState();
		gpb.SetNoDepthTestState();
		gpb.SetNoStencilState();
		gpb.SetNoBlendingState();
		// Only a default. Callers that draw to another format replace slot 0 afterwards, and those
		// that write depth or stencil remove it with ClearRenderTargets.
		gpb.SetRenderTarget(0, kPresentFormat);
		gpb.SetVertexShader(vertexShader);
	}
} // namespace

bool GSDevice12::CompileConvertPipelines()
{
	std::optional<std::string> convert = ReadShaderTextOrReport("shaders/dx11/convert.fx");
	if (!convert)
		return false;
	// Both loops below compile from this text, the convert variants as well as the primitive-id
	// set-up.
	m_convert_source = std::move(*convert);

	// Every utility pipeline that brings no vertex shader of its own draws with this one.
	ShaderMacroList vertexMacros = D3DUtilityShaderMacros::ConvertVertexShader(true);
	m_convert_vs = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Vertex, m_convert_source, vertexMacros.GetPtr(), "vs_main");
	if (!m_convert_vs)
		return false;

	D3D12GraphicsPipelineBuilder gpb;
	// Gives the vector its full size with null entries, so that after an early return
	// GetConvertPipeline finds null for the variants that were not reached.
	m_convert.assign(GSConvertVariantCount, nullptr);
	for (size_t i = 0; i < GSConvertVariantCount; i++)
	{
		// The position in GSConvertVariants is also the position in m_convert, so
		// GSConvertVariantIndex must number the words in this same order.
		const GSConvertStretchWord word = GSConvertVariants[i];
		const GSConvertShader shader = word.Shader();
		ShaderMacroList macros = D3DUtilityShaderMacros::ConvertPixelShader(word, true);
		const D3DComPtr<ID3DBlob> ps =
			m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, m_convert_source, macros.GetPtr(), GSConvertShaderName(shader));
		if (!ps)
			return false;

		SetUtilityState(gpb, m_utility_root_signature.Get(), m_convert_vs.Get());
		gpb.SetPixelShader(ps.Get());
		if (GSConvertShaderWritesStencil(shader))
		{
			// The stencil test passes everywhere and the depth test is off, so each pixel that the
			// shader does not discard takes the stencil reference set on the command list.
			// Discarded pixels keep their old value. The two masks of 1 confine reading and
			// writing to the lowest bit.
			const D3D12_DEPTH_STENCILOP_DESC op = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_REPLACE,
				D3D12_COMPARISON_FUNC_ALWAYS};
			gpb.ClearRenderTargets();
			gpb.SetDepthStencilFormat(kDepthStencilFormat);
			gpb.SetStencilState(true, 1, 1, op, op);
		}
		else if (word.DepthTarget())
		{
			gpb.ClearRenderTargets();
			gpb.SetDepthStencilFormat(kDepthStencilFormat);
			// The test is on although it always passes, because D3D12 writes depth only while the
			// depth test is enabled.
			gpb.SetDepthState(true, true, D3D12_COMPARISON_FUNC_ALWAYS);
		}
		else
		{
			gpb.SetRenderTarget(0, RenderTargetFormatOf(GSConvertShaderOutputFormat(shader)));
		}
		gpb.SetColorWriteMask(0, word.WriteMask());
		m_convert[i] = gpb.Create(*m_pipeline_creator, m_shader_cache, false);
		if (!m_convert[i])
			return false;

		// These two shaders also run with either a depth buffer bound or none, and a pipeline's
		// depth format has to agree with the bound view. The builder still holds the state of the
		// variant just made, so only the depth format changes between the two extra pipelines.
		if (shader == GSConvertShader::COLCLIP_INIT || shader == GSConvertShader::COLCLIP_RESOLVE)
		{
			// The first index of m_colclip is 1 for init and 0 for resolve; the second is 1 when a
			// depth buffer is bound.
			const bool init = shader == GSConvertShader::COLCLIP_INIT;
			for (const bool depth : {false, true})
			{
				gpb.SetDepthStencilFormat(depth ? kDepthStencilFormat : DXGI_FORMAT_UNKNOWN);
				m_colclip[init][depth] = gpb.Create(*m_pipeline_creator, m_shader_cache, false);
				if (!m_colclip[init][depth])
					return false;
			}
		}
	}

	// The primitive-id image set-up writes its value into red only.
	for (uint32_t variant = 0; variant < PrimIDSetupVariantCount; variant++)
	{
		ShaderMacroList macros = D3DUtilityShaderMacros::PrimIDInitPixelShader(variant, true);
		const std::string entry = D3DUtilityShaderMacros::PrimIDInitEntryPoint(variant);
		const D3DComPtr<ID3DBlob> ps =
			m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, m_convert_source, macros.GetPtr(), entry.c_str());
		if (!ps)
			return false;
		SetUtilityState(gpb, m_utility_root_signature.Get(), m_convert_vs.Get());
		gpb.SetPixelShader(ps.Get());
		gpb.SetRenderTarget(0, RenderTargetFormatOf(GSTextureFormat::R32F));
		gpb.SetColorWriteMask(0, GSWriteMask::R);
		for (const bool depth : {false, true})
		{
			// Depth testing and writing stay off in both turns. The format is set only so that the
			// pipeline can be used with a depth buffer bound as well as without one.
			gpb.SetDepthStencilFormat(depth ? kDepthStencilFormat : DXGI_FORMAT_UNKNOWN);
			m_primid_setup[depth][variant] = gpb.Create(*m_pipeline_creator, m_shader_cache, false);
			if (!m_primid_setup[depth][variant])
				return false;
		}
	}
	return true;
}

// Presentation has a vertex shader of its own, compiled from present.fx, so it does not depend on
// m_convert_vs. Each slot of m_present belongs to the GSPresentShader of the same number, whose
// name is the entry point.
bool GSDevice12::CompilePresentPipelines()
{
	const std::optional<std::string> source = GSDevice::ReadShaderTextOrReport("shaders/dx11/present.fx");
	if (!source)
		return false;
	ShaderMacroList vertexMacros = D3DUtilityShaderMacros::PlainVertexShader(true);
	const D3DComPtr<ID3DBlob> vs = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Vertex, *source, vertexMacros.GetPtr(), "vs_main");
	if (!vs)
		return false;

	D3D12GraphicsPipelineBuilder gpb;
	for (uint32_t i = 0; i < GSPresentShaderCount; i++)
	{
		ShaderMacroList macros = D3DUtilityShaderMacros::PlainShader(true);
		const D3DComPtr<ID3DBlob> ps = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, *source, macros.GetPtr(),
			GSPresentShaderName(static_cast<GSPresentShader>(i)));
		if (!ps)
			return false;
		SetUtilityState(gpb, m_utility_root_signature.Get(), vs.Get());
		gpb.SetPixelShader(ps.Get());
		gpb.SetDepthState(false, false, D3D12_COMPARISON_FUNC_ALWAYS);
		m_present[i] = gpb.Create(*m_pipeline_creator, m_shader_cache, false);
		if (!m_present[i])
			return false;
	}
	return true;
}

namespace
{
	// The "ps_main<n>" entries of a file, each over the convert vertex shader.
	template <size_t N>
	bool CompileNumberedEntries(GSDevice12& device, D3D12PipelineCreator& creator, ID3DBlob* vertexShader,
		const char* file, bool alphaBlend, std::array<D3DComPtr<ID3D12PipelineState>, N>* pipelines)
	{
		const std::optional<std::string> source = GSDevice::ReadShaderTextOrReport(file);
		if (!source)
			return false;
		D3D12GraphicsPipelineBuilder gpb;
		for (size_t i = 0; i < N; i++)
		{
			// N comes from the size of the caller's array, so the file must define every entry
			// from ps_main0 to ps_main followed by N - 1. A larger array without a matching entry
			// makes the whole call fail.
			const std::string entry = fmt::format("ps_main{}", i);
			ShaderMacroList macros = D3DUtilityShaderMacros::PlainShader(true);
			const D3DComPtr<ID3DBlob> ps =
				device.GetShaderCache().GetShaderBlob(D3DCommon::ShaderType::Pixel, *source, macros.GetPtr(), entry.c_str());
			if (!ps)
				return false;
			// Has to come before SetAlphaBlending, as it clears the builder and switches blending
			// off.
			SetUtilityState(gpb, device.GetUtilityRootSignature(), vertexShader);
			gpb.SetPixelShader(ps.Get());
			if (alphaBlend)
				SetAlphaBlending(gpb);
			(*pipelines)[i] = gpb.Create(creator, device.GetShaderCache(), false);
			if (!(*pipelines)[i])
				return false;
		}
		return true;
	}
} // namespace

// Blending is off, so the shader's output replaces what the target holds.
bool GSDevice12::CompileInterlacePipelines()
{
	return CompileNumberedEntries(*this, *m_pipeline_creator, m_convert_vs.Get(), "shaders/dx11/interlace.fx", false,
		&m_interlace);
}

// Each merge entry blends over the target by its output alpha, so what the target already holds
// shows through wherever that alpha is below one.
bool GSDevice12::CompileMergePipelines()
{
	return CompileNumberedEntries(*this, *m_pipeline_creator, m_convert_vs.Get(), "shaders/dx11/merge.fx", true, &m_merge);
}

bool GSDevice12::CompilePostProcessingPipelines()
{
	D3D12GraphicsPipelineBuilder gpb;
	// Reads one file, compiles one entry over the convert vertex shader and stores the pipeline.
	// It answers whether the result is non-null, so the chain below does not attempt shadeboost
	// once FXAA has failed.
	const auto build = [&](const char* file, ShaderMacroList macros, const char* entry, PipelinePtr* pipeline) {
		const std::optional<std::string> source = GSDevice::ReadShaderTextOrReport(file);
		if (!source)
			return false;
		const D3DComPtr<ID3DBlob> ps = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, *source, macros.GetPtr(), entry);
		if (!ps)
			return false;
		SetUtilityState(gpb, m_utility_root_signature.Get(), m_convert_vs.Get());
		gpb.SetPixelShader(ps.Get());
		*pipeline = gpb.Create(*m_pipeline_creator, m_shader_cache, false);
		return static_cast<bool>(*pipeline);
	};
	return build("shaders/common/fxaa.fx", D3DUtilityShaderMacros::FxaaPixelShader(true), "main", &m_fxaa) &&
		   build("shaders/dx11/shadeboost.fx", D3DUtilityShaderMacros::PlainShader(true), "ps_main", &m_shadeboost);
}

bool GSDevice12::CompileCASPipelines()
{
	std::optional<std::string> source = ReadShaderText("shaders/dx11/cas.hlsl");
	// The text has to pass through LoadCASShaderSource before it is compiled. Failure here returns
	// without a log line of its own, unlike a failed pipeline below.
	if (!source || !LoadCASShaderSource(*source))
		return false;

	D3D12GraphicsPipelineBuilder gpb;
	for (const bool sharpenOnly : {false, true})
	{
		ShaderMacroList macros = D3DUtilityShaderMacros::CasPixelShader(sharpenOnly, true);
		const D3DComPtr<ID3DBlob> ps = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, *source, macros.GetPtr(), "ps_main");
		if (ps)
		{
			SetUtilityState(gpb, m_utility_root_signature.Get(), m_convert_vs.Get());
			gpb.SetPixelShader(ps.Get());
			m_cas[sharpenOnly] = gpb.Create(*m_pipeline_creator, m_shader_cache, false);
		}
		// One test serves a failed shader and a failed pipeline, since both leave the slot null.
		// That relies on the slot being empty beforehand, as ReleaseUtilityPipelines leaves it.
		if (!m_cas[sharpenOnly])
		{
			Logging::InfoErrorPrintf("D3D12: Failed to create CAS pipelines");
			return false;
		}
	}
	return true;
}

bool GSDevice12::CompileImGuiPipeline()
{
	const std::optional<std::string> source = ReadShaderText("shaders/dx11/imgui.fx");
	if (!source)
	{
		Logging::InfoErrorPrintf("D3D12: Failed to read imgui.fx");
		return false;
	}
	ShaderMacroList vertexMacros = D3DUtilityShaderMacros::PlainVertexShader(true);
	ShaderMacroList pixelMacros = D3DUtilityShaderMacros::PlainShader(true);
	const D3DComPtr<ID3DBlob> vs = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Vertex, *source, vertexMacros.GetPtr(), "vs_main");
	const D3DComPtr<ID3DBlob> ps = m_shader_cache.GetShaderBlob(D3DCommon::ShaderType::Pixel, *source, pixelMacros.GetPtr(), "ps_main");
	if (!vs || !ps)
	{
		Logging::InfoErrorPrintf("D3D12: Failed to compile ImGui shaders");
		return false;
	}

	D3D12GraphicsPipelineBuilder gpb;
	// The last argument selects ImGui's vertex layout. Blending and the pixel shader follow,
	// because this call clears the builder.
	SetUtilityState(gpb, m_utility_root_signature.Get(), vs.Get(), true);
	SetAlphaBlending(gpb);
	gpb.SetPixelShader(ps.Get());
	m_imgui = gpb.Create(*m_pipeline_creator, m_shader_cache, false);
	if (!m_imgui)
	{
		Logging::InfoErrorPrintf("D3D12: Failed to compile ImGui pipeline");
		return false;
	}
	return true;
}

// Drops the TFX shaders and pipelines too, so raw pointers handed out by GetConvertPipeline,
// GetTfxPipeline and the shader getters are dead afterwards. D3D12 does not keep a pipeline alive
// for the GPU, so command lists that use one must have finished first.
void GSDevice12::ReleaseUtilityPipelines()
{
	m_convert_vs.Reset();
	m_tfx_vertex_shaders.clear();
	m_tfx_pixel_shaders.clear();
	m_tfx_pipelines.clear();
	// The failed keys are forgotten along with the pipelines, so a key that fails again after a
	// rebuild is logged again.
	m_logged_tfx_failures.clear();
	for (PipelinePtr& pipeline : m_cas)
		pipeline.Reset();
	for (PipelinePtr& pipeline : m_interlace)
		pipeline.Reset();
	for (PipelinePtr& pipeline : m_merge)
		pipeline.Reset();
	for (PipelinePtr& pipeline : m_present)
		pipeline.Reset();
	m_convert.clear();
	for (auto& pair : m_colclip)
		for (PipelinePtr& pipeline : pair)
			pipeline.Reset();
	for (auto& variants : m_primid_setup)
		for (PipelinePtr& pipeline : variants)
			pipeline.Reset();
	m_fxaa.Reset();
	m_shadeboost.Reset();
	m_imgui.Reset();
}
