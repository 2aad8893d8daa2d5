// The OpenGL device's hardware draw: the program of each selector pair, and the execution of one
// draw configuration (colour clip, destination alpha, uploads, program, blend and depth state,
// reads of the target through framebuffer fetch, texture barriers or copies, the main pass, the
// blend multi-pass and the alpha second pass).
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "common/Logging.h"
#include "core/GS/GSPerfCounters.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Indexed directly by the factor fields of GSBlendSetup, so the order is part of their
	// numbering: 14 selects GL_ONE, 15 selects GL_ZERO. Every factor field has to stay below 16.
	constexpr GLenum kBlendFactors[16] = {GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
		GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
		GL_ONE_MINUS_DST_ALPHA, GL_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA, GL_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_COLOR,
		GL_ONE, GL_ZERO};
	// Same contract for the equation field, except that ApplyHwBlend clamps the index: 2 and
	// anything above it select reverse subtraction.
	constexpr GLenum kBlendEquations[3] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT};

	// Vertex ids per index of each expansion (none, point, line, sprite, line AA1, triangle AA1).
	constexpr uint32_t kExpansionFactors[6] = {1, 4, 4, 2, 4, 13};

	constexpr uint32_t kSelA = 0, kSelCd = 1;

	void Count(GSPerfCounters::Counter counter, double amount = 1.0)
	{
		GSLivePerfCounters[counter] += amount;
	}

	// Value 3 is treated like kSelCd, so 1 and 3 both return true. ReadsColourTargetNvidia
	// compares with 1 alone.
	bool IsCd(uint32_t selector)
	{
		return selector == kSelCd || selector == 3;
	}

	// Whether the pixel program reads the colour target as the copy path must provide it.
	bool ReadsColourTarget(const GSPixelShaderKey& ps, GSTextureHazard hazard)
	{
		// The date comparison depends on the enumeration order: each mode from BarrierDatm0 upward
		// counts as a read. A new mode that does not read the target has to be placed before it.
		if (ps.fbmask || ps.tex_is_fb || ps.date >= GSPsDate::BarrierDatm0 || ps.afail == GSPsAlphaFail::ZB_ONLY ||
			ps.afail == GSPsAlphaFail::RGB_ONLY || ps.afail == GSPsAlphaFail::RGB_ONLY_SW_Z)
			return true;
		// The blend is (A - B) * C + D. With a, b and d all 0 the difference cancels and the
		// source colour is left, so blend_c = 1 alone is not a read; a = 0, b = 1, c = 0, d = 1 is
		// one.
		const bool notAllCs = ps.blend_a != kSelA || ps.blend_b != kSelA || ps.blend_d != kSelA;
		const bool readsCd = IsCd(ps.blend_a) || IsCd(ps.blend_b) || IsCd(ps.blend_d) || IsCd(ps.blend_c);
		if (notAllCs && readsCd)
			return true;
		// The exception to the rule above: with a_masked set, blend_c counts as a read even when
		// a, b and d are all 0.
		if (IsCd(ps.blend_c) && ps.a_masked)
			return true;
		// No blend or test reads the target at this point, but the draw still does if the texture
		// it samples is the colour target itself.
		return hazard == GSTextureHazard::RT;
	}

	bool ReadsColourTargetNvidia(const GSPixelShaderKey& ps, GSTextureHazard hazard)
	{
		// Stricter than the copy path: blend_c equal to 1 counts even when A - B cancels and
		// a_masked is clear.
		return ReadsColourTarget(ps, hazard) || ps.blend_c == kSelCd;
	}

	// Decides whether depth has to be readable as a texture. The ztst comparison relies on the
	// numbering: 2 and above count as reading in the shader.
	bool ReadsDepthTarget(const GSPixelShaderKey& ps)
	{
		return ps.afail == GSPsAlphaFail::FB_ONLY || ps.afail == GSPsAlphaFail::RGB_ONLY_SW_Z || ps.ztst >= 2 ||
			   ps.aa1 == GSPsAA1::TRIANGLE_SW_Z;
	}

	// 64-bit FNV-1a: XOR the byte first, then multiply, with wraparound intended. Zero bytes give
	// back the starting value.
	uint64_t FnvHash(const uint8_t* bytes, size_t size)
	{
		uint64_t hash = 0xcbf29ce484222325ull;
		for (size_t i = 0; i < size; i++)
			hash = (hash ^ bytes[i]) * 0x100000001b3ull;
		return hash;
	}

	// Disjoint inputs give an inverted rectangle rather than an empty one: spans 0..10 and 20..30
	// become left 20, right 10. CopyTargetsForFeedback rejects those.
	GSRect Intersect(const GSRect& a, const GSRect& b)
	{
		return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
	}

	// Negative extents are clamped to 0 before the unsigned cast, so an inverted rectangle has
	// area 0 instead of a huge one.
	uint32_t AreaOf(const GSRect& r)
	{
		return static_cast<uint32_t>(std::max(r.right - r.left, 0)) * static_cast<uint32_t>(std::max(r.bottom - r.top, 0));
	}
} // namespace

// Packs both keys into one map key: the pixel key words fill bytes 0 to 15 and the vertex key is
// byte 16. BindProgramForSelector unpacks the same layout, so the two must change together.
GSDeviceOGL::ProgramSelector GSDeviceOGL::ProgramSelector::Make(const GSPixelShaderKey& ps, GSVertexShaderKey vs)
{
	ProgramSelector selector;
	std::memcpy(selector.bytes.data(), ps.words, sizeof(ps.words));
	selector.bytes[16] = vs.key;
	return selector;
}

// Hashes the vertex byte and the two pixel halves separately. The multipliers keep the halves
// apart: with a plain XOR, a selector whose upper and lower halves are equal would lose both and
// hash by its vertex byte alone.
size_t GSDeviceOGL::ProgramSelectorHash::operator()(const ProgramSelector& selector) const
{
	const uint64_t vertex = FnvHash(&selector.bytes[16], 1);
	const uint64_t upper = FnvHash(&selector.bytes[8], 8);
	const uint64_t lower = FnvHash(&selector.bytes[0], 8);
	return static_cast<size_t>(vertex ^ (upper * 31) ^ (lower * 131));
}

std::string GSDeviceOGL::BuildVertexProgramSource(GSVertexShaderKey vs) const
{
	Logging::VerbosePrintf("GL: Compiling new vertex shader with selector 0x%llX", static_cast<unsigned long long>(vs.key));
	return BuildShaderSource("vs_main", GSShaderStage::Vertex, m_tfxVgsSource, GSShaderText::OpenGLVertexProgramMacros(vs));
}

std::string GSDeviceOGL::BuildPixelProgramSource(const GSPixelShaderKey& ps) const
{
	// The log shows the key as two 64-bit numbers, upper half first, so the words appear in the
	// order 3, 2, 1, 0.
	const uint64_t lower = ps.words[0] | (static_cast<uint64_t>(ps.words[1]) << 32);
	const uint64_t upper = ps.words[2] | (static_cast<uint64_t>(ps.words[3]) << 32);
	Logging::VerbosePrintf("GL: Compiling new pixel shader with selector 0x%016llX_%016llX",
		static_cast<unsigned long long>(upper), static_cast<unsigned long long>(lower));
	return BuildShaderSource("ps_main", GSShaderStage::Fragment, m_tfxFsSource, GSShaderText::OpenGLPixelProgramMacros(ps));
}

// Looks the selector up and builds its program on first use. On failure it returns false without
// binding anything, so whatever program was bound before stays bound and the caller must not draw.
bool GSDeviceOGL::BindProgramForSelector(const ProgramSelector& selector)
{
	auto found = m_programs.find(selector);
	if (found == m_programs.end())
	{
		// The inverse of ProgramSelector::Make: the keys are rebuilt from the selector's bytes, so
		// the selector alone is enough to compile from.
		GSPixelShaderKey ps;
		std::memcpy(ps.words, selector.bytes.data(), sizeof(ps.words));
		GSVertexShaderKey vs;
		vs.key = selector.bytes[16];
		GLProgram program;
		// A failure is logged by the cache; the empty program stays so that it is not tried again.
		m_programCache.GetProgram(&program, BuildVertexProgramSource(vs), BuildPixelProgramSource(ps));
		found = m_programs.emplace(selector, std::move(program)).first;
	}
	if (!found->second.IsValid())
		return false;
	found->second.Bind();
	return true;
}

// The entry point for the passes of a draw. A false result concerns that one pass: SubmitHwDraw
// skips its draw call and carries on with the others.
bool GSDeviceOGL::BindHwProgram(const GSPixelShaderKey& ps, GSVertexShaderKey vs)
{
	if (BindProgramForSelector(ProgramSelector::Make(ps, vs)))
		return true;
	// Program 0 draws nothing defined in a core profile: the pass is skipped instead.
	m_skippedProgramDraws++;
	return false;
}

// SubmitHwDraw compares new constants with m_psConstantCache to decide whether to upload. With
// updateCache false the cache keeps its old bytes and no longer describes the buffer range bound
// here.
void GSDeviceOGL::UploadPixelConstants(const GSPixelConstants& constants, bool updateCache)
{
	if (updateCache)
		std::memcpy(m_psConstantCache.data(), &constants, PixelConstantBytes);
	// Each upload takes a fresh piece of the stream and binds that range. The offset given to
	// glBindBufferRange must be a multiple of the implementation's uniform buffer alignment, hence
	// the alignment passed to Map.
	const GLStreamBuffer::MappingResult mapping = m_psUniformStream->Map(m_uniformAlignment, PixelConstantBytes);
	std::memcpy(mapping.pointer, &constants, PixelConstantBytes);
	m_psUniformStream->Unmap(PixelConstantBytes);
	glBindBufferRange(GL_UNIFORM_BUFFER, PixelUniformBinding, m_psUniformStream->GetGLBufferId(), mapping.bufferOffset,
		PixelConstantBytes);
}

// The mask is an argument because one blend setup serves passes with different write masks: it can
// be active for the main pass and switched off for the alpha second pass.
void GSDeviceOGL::ApplyHwBlend(const GSBlendSetup& blend, uint8_t colorMask)
{
	if (!blend.enable || !BlendActiveForMask(blend, colorMask))
	{
		GLStateCache::SetBlendEnabled(false);
		return;
	}
	GLStateCache::SetBlendEnabled(true);
	// The constant is left as it was when the setup does not use one, which saves a state change.
	if (blend.constant_enable)
		GLStateCache::SetBlendConstant(blend.constant);
	GLStateCache::SetBlendEquation(kBlendEquations[std::min<uint32_t>(blend.equation, 2)]);
	GLStateCache::SetBlendFactors(kBlendFactors[blend.src_factor], kBlendFactors[blend.dst_factor],
		kBlendFactors[blend.src_factor_alpha], kBlendFactors[blend.dst_factor_alpha]);
}

// Puts the draw's vertices and indices into the streams and records where they landed in
// m_vertexRange and m_indexRange, which DrawHwIndices reads. The index count must already be
// within MaxIndicesPerDraw; an oversized vertex count is the one case that returns false.
bool GSDeviceOGL::UploadHwDrawGeometry(const GSHardwareDrawConfig& config, uint32_t firstIndex, uint32_t indexCount)
{
	const uint32_t expand = config.vs.expand;
	// Sprites take two vertices each, so their data has to begin at an even vertex number.
	const uint32_t vertexAlignment = expand == GSVertexExpand::Sprite ? 2 * VertexStride : VertexStride;
	const uint32_t vertexBytes = config.vertex_count * VertexStride;
	if (vertexBytes > m_vertexStream->GetChunkSize())
	{
		// Vertices cannot be split without rewriting the indices: refused, never written past the
		// mapping.
		Logging::InfoWarningPrintf("GL: Draw of %u vertices does not fit the vertex stream, skipped.", config.vertex_count);
		m_refusedOversizedDraws++;
		return false;
	}
	const GLStreamBuffer::MappingResult vertices = m_vertexStream->Map(vertexAlignment, vertexBytes);
	std::memcpy(vertices.pointer, config.vertex_data, vertexBytes);
	m_vertexStream->Unmap(vertexBytes);
	// For sprites indexAligned counts pairs of vertices, so it is doubled to get a vertex number:
	// pair 3 is vertex 6.
	m_vertexRange = {expand == GSVertexExpand::Sprite ? vertices.indexAligned * 2 : vertices.indexAligned,
		config.vertex_count};

	const uint32_t indexBytes = indexCount * sizeof(uint16_t);
	// The index data of points and sprites is not uploaded. Their vertex array supplies a static
	// quad list that is read from its beginning, so the range starts at 0.
	if (expand == GSVertexExpand::Point || expand == GSVertexExpand::Sprite)
	{
		GLStateCache::BindVertexArray(m_expandVao);
		m_indexRange = {0, indexCount};
		return true;
	}
	// Antialiased triangles have their own index stream and vertex array because their shader
	// fetches the indices itself instead of the GL index stage.
	GLStreamBuffer& stream = expand == GSVertexExpand::TriangleAA1 ? *m_aa1IndexStream : *m_indexStream;
	GLStateCache::BindVertexArray(expand == GSVertexExpand::TriangleAA1 ? m_aa1Vao : m_vao);
	const GLStreamBuffer::MappingResult indices = stream.Map(sizeof(uint16_t), indexBytes);
	std::memcpy(indices.pointer, config.index_data + firstIndex, indexBytes);
	stream.Unmap(indexBytes);
	m_indexRange = {indices.indexAligned, indexCount};
	return true;
}

// Draws part of the geometry uploaded last; indexOffset counts from the start of that upload, not
// of the stream. UploadHwDrawGeometry must have run and m_hwExpand must match the draw. A count of
// 0 issues nothing and is not counted.
void GSDeviceOGL::DrawHwIndices(uint32_t indexOffset, uint32_t indexCount)
{
	if (indexCount == 0)
		return;
	const uint32_t expand = m_hwExpand;
	if (expand == GSVertexExpand::None)
	{
		Count(GSPerfCounters::DrawCalls);
		// The base vertex moves the draw's own indices to where its vertices landed: with a start
		// of 100, index 2 fetches vertex 102. The index offset is in bytes, two per index.
		glDrawElementsBaseVertex(m_drawTopology, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT,
			reinterpret_cast<const void*>(static_cast<uintptr_t>(m_indexRange.start + indexOffset) * sizeof(uint16_t)),
			static_cast<GLint>(m_vertexRange.start));
		return;
	}
	Count(GSPerfCounters::DrawCalls);
	if (expand == GSVertexExpand::TriangleAA1)
	{
		// The shader reads the indices itself: 13 triangles of three vertex ids per triangle.
		UploadDrawOffsets(m_vertexRange.start, m_indexRange.start + indexOffset, false);
		// Each index stands for 13 vertex ids, so one triangle of 3 indices becomes 39 ids, and 6
		// indices become 78.
		glDrawArrays(m_drawTopology, 0, static_cast<GLsizei>(indexCount * kExpansionFactors[expand]));
		return;
	}
	// Point and sprite corners come from the static quad list, line corners from the draw's
	// widened indices; both index the expanded vertex ids.
	UploadDrawOffsets(m_vertexRange.start, 0, false);
	// The base vertex is 0 here because the vertex start already reached the shader through
	// UploadDrawOffsets; adding it again would shift the vertices twice.
	glDrawElementsBaseVertex(m_drawTopology, static_cast<GLsizei>(indexCount), GL_UNSIGNED_SHORT,
		reinterpret_cast<const void*>(static_cast<uintptr_t>(m_indexRange.start + indexOffset) * sizeof(uint16_t)), 0);
}

// Refreshes the copies the shader reads in place of the live targets, for one rectangle. A null
// copy in targets means that this pass does not need it, and it is skipped.
void GSDeviceOGL::CopyTargetsForFeedback(const GSHardwareDrawConfig& config, const HwDrawTargets& targets, const GSRect& rect)
{
	// An empty or inverted rectangle leaves copies, texture units and framebuffer as they are,
	// which is how a batch outside the draw area costs nothing.
	if (rect.right <= rect.left || rect.bottom <= rect.top)
		return;
	if (targets.colourCopy && targets.colour)
	{
		// The pixels keep their position in the copy, so the shader can use the same coordinates
		// as for the target. When the draw also samples the target as its texture, unit 0 has to
		// point at the copy as well.
		CopyRegion(targets.colour, targets.colourCopy, rect, rect.left, rect.top);
		GLStateCache::BindTextureUnit(2, GLStateCache::TextureName(targets.colourCopy));
		if (config.tex_hazard == GSTextureHazard::RT)
			GLStateCache::BindTextureUnit(0, GLStateCache::TextureName(targets.colourCopy));
	}
	if (targets.depthCopy && targets.depth)
	{
		CopyRegion(targets.depth, targets.depthCopy, rect, rect.left, rect.top);
		GLStateCache::BindTextureUnit(4, GLStateCache::TextureName(targets.depthCopy));
		if (config.tex_hazard == GSTextureHazard::DEPTH)
			GLStateCache::BindTextureUnit(0, GLStateCache::TextureName(targets.depthCopy));
	}
	// The copies bind their own framebuffers: the draw's come back.
	BindRenderTargets(targets.colour, targets.depthAsColour, targets.depth, &config.scissor_rect);
}

// Refreshes the copies once for a whole draw. Without a texture hazard the shader reads the target
// just where it draws, so the draw area is enough; with one, the sampled area is needed too.
void GSDeviceOGL::CopyTargetsOnce(const GSHardwareDrawConfig& config, const HwDrawTargets& targets)
{
	const GSTexture* sized = targets.colour ? targets.colour : targets.depth;
	if (!sized)
		return;
	const GSRect full = {0, 0, sized->Width(), sized->Height()};
	if (config.tex_hazard == GSTextureHazard::NONE)
	{
		CopyTargetsForFeedback(config, targets, SnapNearlyFullRect(full, config.drawarea));
		return;
	}
	const GSRect& d = config.drawarea;
	const GSRect& s = config.samplearea;
	const GSRect u = {std::min(d.left, s.left), std::min(d.top, s.top), std::max(d.right, s.right), std::max(d.bottom, s.bottom)};
	// One copy of the bounding rectangle is used unless it covers more than the two areas
	// together. Two 100x100 areas overlapping by half span 150x100, 15000 against 20000 pixels:
	// one copy. With a 200 pixel gap they span 400x100, 40000 pixels: two copies.
	if (AreaOf(u) <= AreaOf(d) + AreaOf(s))
	{
		CopyTargetsForFeedback(config, targets, SnapNearlyFullRect(full, u));
	}
	else
	{
		CopyTargetsForFeedback(config, targets, SnapNearlyFullRect(full, d));
		CopyTargetsForFeedback(config, targets, SnapNearlyFullRect(full, s));
	}
}

// Issues the draw with the synchronisation it needs: before each batch, once before the whole
// draw, or not at all. Program, blend and targets must already be set.
void GSDeviceOGL::DrawWithFeedback(const GSHardwareDrawConfig& config, const HwDrawTargets& targets, bool oneBarrier,
	bool fullBarrier)
{
	const bool barriers = m_features.texture_barrier;
	// A full barrier needs usable batch data. Otherwise the draw falls through to a single barrier
	// or copy below.
	if (fullBarrier && config.BarrierBatchesFit())
	{
		const std::vector<uint64_t>& batches = *config.barrier_batches;
		const std::vector<GSRect>& rects = *config.barrier_batch_rects;
		// The batches below copy just their own rectangles, clipped to the draw area. Texels
		// sampled from elsewhere in the target are therefore copied once, up front.
		if (barriers)
			Count(GSPerfCounters::Barriers, static_cast<double>(batches.size()));
		else if (config.tex_hazard != GSTextureHazard::NONE)
			CopyTargetsForFeedback(config, targets, config.samplearea);
		uint32_t offset = 0;
		for (size_t batch = 0; batch < batches.size(); batch++)
		{
			// The low 32 bits of a batch hold its primitive count. With 5 primitives and a stride
			// of 3 the batch draws 15 indices, and the next one starts 15 further on.
			const uint32_t count = static_cast<uint32_t>(batches[batch] & 0xFFFFFFFFu) *
								   static_cast<uint32_t>(config.primitive_index_stride);
			// This has to happen before every batch, so that each one reads what the batches
			// before it wrote.
			if (barriers)
				glTextureBarrier();
			else
				CopyTargetsForFeedback(config, targets, Intersect(rects[batch], config.drawarea));
			DrawHwIndices(offset, count);
			offset += count;
		}
		return;
	}
	if (oneBarrier || fullBarrier)
	{
		if (barriers)
		{
			Count(GSPerfCounters::Barriers);
			glTextureBarrier();
		}
		else
		{
			CopyTargetsOnce(config, targets);
		}
	}
	DrawHwIndices(0, m_indexRange.count);
}

// The largest index count one upload can serve: the length of the static quad list for points and
// sprites, otherwise the stream's chunk size in bytes divided by the two bytes of an index.
uint32_t GSDeviceOGL::MaxIndicesPerDraw(const GSHardwareDrawConfig& config) const
{
	switch (config.vs.expand)
	{
		case GSVertexExpand::Point:
		case GSVertexExpand::Sprite:
			return QuadIndexCount;
		case GSVertexExpand::TriangleAA1:
			return m_aa1IndexStream->GetChunkSize() / sizeof(uint16_t);
		default:
			return m_indexStream->GetChunkSize() / sizeof(uint16_t);
	}
}

void GSDeviceOGL::SubmitSplitHwDraw(GSHardwareDrawConfig& config, uint32_t maxIndices)
{
	// SubmitHwDraw changes its argument, and here that is a part. The four fields it may rewrite
	// are copied back so that the caller's configuration ends up updated as after an unsplit draw.
	// A further field modified there has to be added here.
	SubmitHwDrawInPieces(config, maxIndices, [&](GSHardwareDrawConfig& part) {
		SubmitHwDraw(part);
		config.ps.colclip_hw = part.ps.colclip_hw;
		config.colclip_update_area = part.colclip_update_area;
		config.alpha_second_pass.ps.date = part.alpha_second_pass.ps.date;
		config.cb_ps.FogColor_AREF = part.cb_ps.FogColor_AREF;
	});
}

// The configuration is both input and output: the colour-clip flag and update area, the second
// pass's date mode and the alpha reference can all be changed. The early returns skip the rest of
// the draw, so a temporary taken before one must be handed back there.
void GSDeviceOGL::SubmitHwDraw(GSHardwareDrawConfig& config)
{
	// A draw whose indices do not fit one mapping is drawn in pieces, never written past it.
	if (const uint32_t maxIndices = MaxIndicesPerDraw(config); config.index_count > maxIndices)
	{
		SubmitSplitHwDraw(config, maxIndices);
		return;
	}

	// 1-2. Scissor and pending clears of what the draw samples.
	GLStateCache::SetScissor(config.scissor_rect);
	// Without texture barriers a draw that samples its own colour target reads a copy bound later,
	// so its pending clear is not committed here.
	if (config.sampled_texture && (m_features.texture_barrier || config.sampled_texture != config.color_target))
		GL(config.sampled_texture)->CommitClear(true);
	if (config.palette_texture)
		GL(config.palette_texture)->CommitClear(true);

	// 3. Size, and the depth-as-colour texture only when the program reads depth.
	GSTexture* sized = config.color_target ? config.color_target : config.depth_target;
	if (!sized)
		return;
	const GSSize size = sized->Size();
	// The second pass is included because the targets are bound once and serve both passes.
	const bool psReadsDepth = ReadsDepthTarget(config.ps) ||
							  (config.alpha_second_pass.enable && ReadsDepthTarget(config.alpha_second_pass.ps));
	// The depth copy is usable only if it was made from this draw's depth target; one left from
	// another target would hold the wrong depths.
	GSTexture* depthAsColour = (psReadsDepth && m_depthCopy.source == config.depth_target) ? m_depthCopy.copy : nullptr;

	// 4. Colour clip.
	if (m_colorClipTarget)
	{
		// While a colour-clip target exists it holds the current pixels. The draw either resolves
		// it back first or must render into it, even if its own key did not ask for colour clip.
		if (config.colclip_mode == GSColorClipMode::EarlyResolve)
			ResolveColorClip(config.color_target, config.colclip_update_area);
		else
			config.ps.colclip_hw = 1;
	}
	GSTexture* colour = config.color_target;
	if (config.ps.colclip_hw && colour)
	{
		if (!m_colorClipTarget)
		{
			config.colclip_update_area = config.drawarea;
			const GSTextureFormat format = m_rgba16UnormBlend ? GSTextureFormat::RGBA16 : GSTextureFormat::RGBA16F;
			GSTexture* clip = FetchRenderTargetWithFeedback(size.width, size.height, format, false, true);
			if (!clip)
			{
				Logging::InfoWarningPrintf("GL: Failed to allocate ColorClip render target, aborting draw.");
				return;
			}
			m_colorClipTarget = clip;
			// ConvertOnly leaves the clip target alive for later draws, which may touch other
			// areas, so the whole image is converted. The other modes convert just this draw's
			// area.
			const GSRect area = config.colclip_mode == GSColorClipMode::ConvertOnly ? GSRect{0, 0, size.width, size.height}
																				   : config.drawarea;
			const GSRectF pixels = {static_cast<float>(area.left), static_cast<float>(area.top),
				static_cast<float>(area.right), static_cast<float>(area.bottom)};
			// Source rectangles are normalised while destinations are in pixels: left 64 in a 640
			// wide target becomes 0.1.
			const GSRectF source = {pixels.left / size.width, pixels.top / size.height, pixels.right / size.width,
				pixels.bottom / size.height};
			ConvertStretch(colour, source, clip, pixels, GSConvertStretchWord::Make(GSConvertShader::COLCLIP_INIT), false);
		}
		colour = m_colorClipTarget;
	}

	// 5. Whether the draw gets a barrier (or its copy).
	const bool anyBarrier = config.require_one_barrier || config.require_full_barrier;
	// A full barrier counts only where the device has texture barriers or emulates them by
	// copying. If not, StencilOne falls back to the stencil setup below.
	const bool barrierFlag = config.require_one_barrier ||
							 (config.require_full_barrier && (m_features.texture_barrier || m_features.barrier_by_copy));

	// 6. Destination alpha. The stencil lives in the depth target: without one there is nothing
	// to set up.
	GSTexture* primIDImage = nullptr;
	switch (config.destination_alpha)
	{
		case GSDestAlphaMode::Stencil:
			if (config.depth_target)
				SetupDestinationAlphaStencil(colour, config.depth_target, static_cast<uint32_t>(config.datm), config.drawarea);
			break;
		case GSDestAlphaMode::StencilOne:
			// With a barrier the stencil is not prepared here but cleared to 1 once the targets
			// are bound.
			if (!barrierFlag && config.depth_target)
				SetupDestinationAlphaStencil(colour, config.depth_target, static_cast<uint32_t>(config.datm), config.drawarea);
			break;
		case GSDestAlphaMode::PrimIDTracking:
		{
			primIDImage = FetchRenderTarget(size.width, size.height, GSTextureFormat::PrimIDF32, false, true);
			if (!primIDImage)
			{
				Logging::InfoWarningPrintf("GL: Failed to allocate DATE image, aborting draw.");
				return;
			}
			const GSRectF pixels = {static_cast<float>(config.drawarea.left), static_cast<float>(config.drawarea.top),
				static_cast<float>(config.drawarea.right), static_cast<float>(config.drawarea.bottom)};
			const GSRectF source = {pixels.left / size.width, pixels.top / size.height, pixels.right / size.width,
				pixels.bottom / size.height};
			StretchWithProgram(colour, source, primIDImage, pixels, m_primIDInitPrograms[static_cast<uint32_t>(config.datm)],
				false, GLStateCache::ColorMaskAll, false);
			break;
		}
		default:
			break;
	}

	// 7-9. Geometry and topology.
	m_hwExpand = config.vs.expand;
	// This one upload serves every pass of the draw: primitive id, main, blend multi-pass and
	// alpha second pass all draw from the same ranges.
	if (!UploadHwDrawGeometry(config, 0, config.index_count))
	{
		ReturnTextureToPool(primIDImage);
		return;
	}
	switch (config.topology)
	{
		case GSDrawTopology::Point:
			m_drawTopology = GL_POINTS;
			break;
		case GSDrawTopology::Line:
			m_drawTopology = GL_LINES;
			break;
		default:
			m_drawTopology = GL_TRIANGLES;
			break;
	}

	// 10-11. Textures and the sampler.
	if (config.sampled_texture && (m_features.texture_barrier || config.tex_hazard == GSTextureHazard::NONE))
		GLStateCache::BindTextureUnit(0, GLStateCache::TextureName(config.sampled_texture));
	if (config.palette_texture)
		GLStateCache::BindTextureUnit(1, GLStateCache::TextureName(config.palette_texture));
	if (m_features.texture_barrier && anyBarrier)
	{
		// This is the target actually rendered to, so it may be the colour-clip target rather than
		// config.color_target.
		GLStateCache::BindTextureUnit(2, GLStateCache::TextureName(colour));
		if (psReadsDepth)
		{
			// With depth feedback the shader samples the live depth target; otherwise it reads the
			// depth-as-colour texture.
			GSTexture* depthSource = m_features.depth_feedback ? config.depth_target : depthAsColour;
			GLStateCache::BindTextureUnit(4, GLStateCache::TextureName(depthSource));
		}
	}
	GLStateCache::BindSampler(m_samplers[config.sampler.key]);

	// 12. Constants, uploaded when their bytes change.
	if (std::memcmp(&config.cb_vs, m_vsConstantCache.data(), VertexConstantBytes) != 0)
	{
		std::memcpy(m_vsConstantCache.data(), &config.cb_vs, VertexConstantBytes);
		const GLStreamBuffer::MappingResult mapping = m_vsUniformStream->Map(m_uniformAlignment, VertexConstantBytes);
		std::memcpy(mapping.pointer, &config.cb_vs, VertexConstantBytes);
		m_vsUniformStream->Unmap(VertexConstantBytes);
		glBindBufferRange(GL_UNIFORM_BUFFER, VertexUniformBinding, m_vsUniformStream->GetGLBufferId(),
			mapping.bufferOffset, VertexConstantBytes);
	}
	if (std::memcmp(&config.cb_ps, m_psConstantCache.data(), PixelConstantBytes) != 0)
		UploadPixelConstants(config.cb_ps, true);

	// 13-16. Program, the NVIDIA barrier flag, point size and line width.
	GSPixelShaderKey ps = config.ps;
	// Bound with the unmodified key, which is what the primitive-id pass draws with; that pass
	// changes ps.date afterwards.
	const bool programOk = BindHwProgram(ps, config.vs);
	const GLStateCache::State& state = GLStateCache::Current();
	const bool nvidiaBarrier = m_vendorNvidia && ReadsColourTargetNvidia(ps, config.tex_hazard) &&
							   state.attachments[static_cast<size_t>(GLAttachment::Color0)] == config.color_target &&
							   !config.require_one_barrier && m_features.texture_barrier;
	GLStateCache::SetProgramPointSize(config.vs.point_size != 0);
	if (config.topology == GSDrawTopology::Line)
		GLStateCache::SetLineWidth(config.line_expand ? config.cb_ps.ScaleFactor[2] : 1.0f);

	HwDrawTargets targets = {colour, config.depth_target, depthAsColour, nullptr, nullptr};

	// 17. Primitive-id pass.
	if (primIDImage)
	{
		BindRenderTargets(primIDImage, nullptr, config.depth_target, &config.scissor_rect);
		GLStateCache::SetColorMask(GSWriteMask::R);
		GLStateCache::SetBlendEnabled(true);
		// Taking the minimum leaves the lowest primitive id written to each pixel, whatever the
		// order of the primitives. GL_MIN ignores the blend factors.
		GLStateCache::SetBlendEquation(GL_MIN);
		GLStateCache::SetBlendFactors(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
		GSDepthTestSetup dss = config.depth;
		// Depth writes are turned off in a copy of the state. Otherwise the main pass would be
		// tested against depths its own geometry had just written.
		dss.zwe = 0;
		GLStateCache::ApplyDepthStencil(m_depthStencilStates[dss.key]);
		if (programOk)
			DrawHwIndices(0, m_indexRange.count);
		// Both later passes switch to the mode that reads the finished image from unit 3, which is
		// why the main program is bound again below.
		ps.date = GSPsDate::PrimIDMain;
		config.alpha_second_pass.ps.date = GSPsDate::PrimIDMain;
		GLStateCache::BindTextureUnit(3, GLStateCache::TextureName(primIDImage));
	}
	const bool mainOk = primIDImage ? BindHwProgram(ps, config.vs) : programOk;

	// 18-19. Blend of the main pass; unit 0 never samples a target the draw writes.
	ApplyHwBlend(config.blend, config.colormask);
	if (!config.sampled_texture)
	{
		const GLuint unit0 = state.textureUnits[0];
		if (unit0 != 0 && (unit0 == GLStateCache::TextureName(config.color_target) ||
							  unit0 == GLStateCache::TextureName(config.depth_target)))
			GLStateCache::BindTextureUnit(0, 0);
	}

	// 20. Framebuffer reuse.
	GSTexture* attachedColour = state.attachments[static_cast<size_t>(GLAttachment::Color0)];
	GSTexture* attachedDepth = state.attachments[static_cast<size_t>(GLAttachment::Depth)];
	// The draw has no colour target, so the attached one is kept to avoid a framebuffer change. It
	// must match in size and must not be the sampled texture, which would create a feedback loop.
	// The next branch does the same for depth.
	if (!targets.colour && !depthAsColour && targets.depth && attachedColour &&
		attachedColour != config.sampled_texture && attachedColour->Size() == targets.depth->Size())
	{
		targets.colour = attachedColour;
	}
	else if (targets.colour && !targets.depth && !depthAsColour && attachedDepth &&
			 attachedDepth != config.sampled_texture && attachedDepth->Size() == targets.colour->Size())
	{
		targets.depth = attachedDepth;
		if (nvidiaBarrier && attachedColour == config.color_target &&
			!state.attachmentChanged[static_cast<size_t>(GLAttachment::Depth)])
		{
			Count(GSPerfCounters::Barriers);
			glTextureBarrier();
		}
	}

	// 21. Copies of what the program reads, without texture barriers.
	if (!m_features.texture_barrier)
	{
		const bool copyCondition =
			config.require_one_barrier || (m_features.barrier_by_copy && config.require_full_barrier);
		// The copy is allocated once for both passes, so a read in the second pass alone is enough
		// to need it.
		const bool secondReadsColour =
			config.alpha_second_pass.enable && ReadsColourTarget(config.alpha_second_pass.ps, config.tex_hazard);
		if (config.color_target && copyCondition && (ReadsColourTarget(ps, config.tex_hazard) || secondReadsColour))
		{
			// The format comes from the target being rendered to, which differs from that of
			// config.color_target during colour clip. If allocation fails the pointer stays null
			// and the draw goes on without the copy.
			targets.colourCopy = AllocateTexture(size.width, size.height, 1, colour->Format(), true);
			if (!targets.colourCopy)
				Logging::InfoWarningPrintf("GL: Failed to allocate temp texture for RT copy.");
		}
		if (config.depth_target && m_features.depth_feedback && copyCondition && psReadsDepth)
		{
			targets.depthCopy = AllocateTexture(size.width, size.height, 1, config.depth_target->Format(), true);
			if (!targets.depthCopy)
				Logging::InfoWarningPrintf("GL: Failed to allocate temp texture for DS copy.");
		}
	}

	// 22-24. Targets, write mask, depth-stencil state.
	BindRenderTargets(targets.colour, depthAsColour, targets.depth, &config.scissor_rect);
	// Mask and depth state are set after the primitive-id pass because that pass replaces both.
	GLStateCache::SetColorMask(config.colormask);
	GLStateCache::ApplyDepthStencil(m_depthStencilStates[config.depth.key]);
	if (config.destination_alpha == GSDestAlphaMode::StencilOne && barrierFlag && targets.depth)
	{
		// The clear acts on the bound framebuffer and respects the scissor, so it has to follow
		// the binding of the targets.
		const GLint one = 1;
		glClearBufferiv(GL_STENCIL, 0, &one);
	}

	// 25. Main pass.
	const auto passTargets = [&targets](bool colourRead, bool depthRead) {
		// Each pass gets just the copies its own program reads, so a copy allocated for the other
		// pass is not refreshed needlessly.
		HwDrawTargets pass = targets;
		pass.colourCopy = colourRead ? targets.colourCopy : nullptr;
		pass.depthCopy = depthRead ? targets.depthCopy : nullptr;
		return pass;
	};
	if (mainOk)
	{
		DrawWithFeedback(config, passTargets(ReadsColourTarget(ps, config.tex_hazard), ReadsDepthTarget(ps)),
			config.require_one_barrier, config.require_full_barrier);
	}

	// 26. Blend multi-pass.
	if (config.blend_multi_pass.enable)
	{
		if (BlendActiveForMask(config.blend, config.colormask) && config.blend.enable)
			ApplyHwBlend(config.blend_multi_pass.blend, config.colormask);
		else
			GLStateCache::SetBlendEnabled(false);
		// Starts from ps rather than config.ps to keep the date mode set by the primitive-id pass.
		// This pass redraws the whole geometry without a barrier or a new copy.
		GSPixelShaderKey multi = ps;
		multi.no_color1 = config.blend_multi_pass.no_color1;
		multi.blend_hw = config.blend_multi_pass.blend_hw;
		multi.dither = config.blend_multi_pass.dither;
		if (BindHwProgram(multi, config.vs))
			DrawHwIndices(0, m_indexRange.count);
	}

	// 27. Alpha second pass. Its constants go into the cache too, so that a following draw with
	// the main constants uploads them again instead of keeping this pass's reference bound.
	if (config.alpha_second_pass.enable)
	{
		if (config.alpha_second_pass.ps_aref != config.cb_ps.FogColor_AREF[3])
		{
			config.cb_ps.FogColor_AREF[3] = config.alpha_second_pass.ps_aref;
			UploadPixelConstants(config.cb_ps, true);
		}
		const GSPixelShaderKey& second = config.alpha_second_pass.ps;
		if (BindHwProgram(second, config.vs))
		{
			// Colour mask and depth state belong to this pass, and the blend is evaluated again
			// because it may be inactive under the new mask.
			GLStateCache::SetColorMask(config.alpha_second_pass.colormask);
			ApplyHwBlend(config.blend, config.alpha_second_pass.colormask);
			GLStateCache::ApplyDepthStencil(m_depthStencilStates[config.alpha_second_pass.dss.key]);
			DrawWithFeedback(config, passTargets(ReadsColourTarget(second, config.tex_hazard), ReadsDepthTarget(second)),
				config.alpha_second_pass.require_one_barrier && (m_features.texture_barrier || m_features.barrier_by_copy),
				config.alpha_second_pass.require_full_barrier);
		}
	}

	// 28. Colour-clip resolve.
	if (colour && colour == m_colorClipTarget)
	{
		// The reference writes the grown rectangle back into the configuration. {10, 10, 50, 50}
		// joined with {40, 0, 90, 30} gives {10, 0, 90, 50}.
		GSRect& area = config.colclip_update_area;
		area = {std::min(area.left, config.drawarea.left), std::min(area.top, config.drawarea.top),
			std::max(area.right, config.drawarea.right), std::max(area.bottom, config.drawarea.bottom)};
		// In the other modes the clip target stays alive and nothing is written back yet, so the
		// accumulated area has to reach the draw that finally resolves it.
		if (config.colclip_mode == GSColorClipMode::ResolveOnly || config.colclip_mode == GSColorClipMode::ConvertAndResolve)
			ResolveColorClip(config.color_target, area);
	}

	// 29. Temporaries back to the pool.
	ReturnTextureToPool(targets.colourCopy);
	ReturnTextureToPool(targets.depthCopy);
	ReturnTextureToPool(primIDImage);
}
