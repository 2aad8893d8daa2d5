// GSDeviceVK: stretches with the convert and present pipelines, batches of them, and the palette,
// index and downsample conversions.

#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"

#include "core/GS/GSPerfCounters.h"
#include "core/GS/Renderers/Vulkan/GSTextureVK.h"

#include "common/Assertions.h"
#include "common/Logging.h"

#include <algorithm>
#include <cstring>

namespace
{
	// An unchecked downcast: textures passed in must be ones of this backend, as nothing tests the
	// type. A null pointer stays null, so callers may cast first and test later.
	GSTextureVK* VK(GSTexture* texture)
	{
		return static_cast<GSTextureVK*>(texture);
	}

	// The 32-byte constant block of the conversion slots.
	struct ConversionConstants
	{
		// The integers come first and the floats start at byte 16. Their meaning changes with the
		// conversion: words[2] is a destination offset in RefreshClutTexture, a pixel format in
		// IndexConvert and the factor in DownsampleFiltered.
		uint32_t words[4];
		float floats[4];
	};
	static_assert(sizeof(ConversionConstants) == 32);

	// The strip of one rectangle holds four vertices; 16-bit indices reach this many rectangles.
	constexpr size_t kMaxRectsPerDraw = 65536 / 4;
} // namespace

// The pipeline is looked up before anything is drawn, so a missing one leaves the destination as
// it was. DrawStretchQuad is also told whether the word writes all four channels.
void GSDeviceVK::ConvertStretch(GSTexture* source, const GSRectF& sourceRect, GSTexture* destination,
	const GSRectF& destinationRect, GSConvertStretchWord word, bool linear)
{
	const VkPipeline pipeline = ConvertPipeline(word);
	if (!pipeline)
	{
		Logging::InfoErrorPrintf("VK: No convert pipeline for shader %u with selector 0x%x", static_cast<unsigned>(word.Shader()),
			word.bits);
		return;
	}
	// The conversions to depth filter by themselves, from texels they fetch.
	if (GSConvertShaderWritesDepthFromColor(word.Shader()))
		linear = false;
	DrawStretchQuad(VK(source), sourceRect, VK(destination), destinationRect, pipeline, linear,
		word.WriteMask() == GSWriteMask::RGBA);
}

void GSDeviceVK::DoStretchRect(GSTexture* source, const GSRectF& sourceRect, const GSRectF& destinationRect,
	GSPresentShader shader, bool linear)
{
	// An enum can hold a value outside its named ones, so the range is tested before
	// PresentPipeline is asked for it.
	if (static_cast<uint32_t>(shader) >= GSPresentShaderCount)
		return;
	DrawStretchQuad(VK(source), sourceRect, nullptr, destinationRect, PresentPipeline(shader), linear, true);
}

// Splits the batch into runs that can share one draw and hands them on in the order given. Entries
// are never sorted, so where rectangles overlap the later entry still lands on top.
void GSDeviceVK::StretchRectBatch(std::span<const GSStretchRect> entries, GSTexture* destination, GSConvertStretchWord word)
{
	// Nothing to draw: no pass is begun and no target is touched.
	if (entries.empty())
		return;
	// The sources of all runs are prepared before the first run begins a render pass, so that
	// later runs can go on in that pass. Entries without a source are passed over here and get the
	// null texture when drawn.
	for (const GSStretchRect& entry : entries)
	{
		if (entry.source)
			PrepareSource(VK(entry.source));
	}

	size_t first = 0;
	while (first < entries.size())
	{
		size_t end = first + 1;
		// A run ends where the source, the filter or the low four mask bits change, or at 16384
		// rectangles, whose 65536 vertices use up the 16-bit indices. Sources A, A, B, A give
		// three runs, of 2, 1 and 1 entries.
		while (end < entries.size() && end - first < kMaxRectsPerDraw && entries[end].source == entries[first].source &&
			   entries[end].linear == entries[first].linear &&
			   (entries[end].writeMask & 0xF) == (entries[first].writeMask & 0xF))
			end++;
		DoMultiStretchRects(entries.subspan(first, end - first), VK(destination), word);
		first = end;
	}
}

// Draws one run as a single indexed strip. The run must not be empty, and its entries must agree
// in source, filter and write mask, since these are read from the first entry alone.
void GSDeviceVK::DoMultiStretchRects(std::span<const GSStretchRect> entries, GSTextureVK* target, GSConvertStretchWord word)
{
	GSLivePerfCounters[GSPerfCounters::TextureCopies]++;
	const uint32_t count = static_cast<uint32_t>(entries.size());
	const uint32_t vertexBytes = count * 4 * sizeof(UtilityVertex);
	const uint32_t indexBytes = count * 6 * sizeof(uint16_t);
	// Aligning to the element size makes the byte offsets divide evenly into the first vertex and
	// first index below.
	const auto reserve = [&]() {
		return m_vertex_stream_buffer.ReserveMemory(vertexBytes, sizeof(UtilityVertex)) &&
			   m_index_stream_buffer.ReserveMemory(indexBytes, sizeof(uint16_t));
	};
	if (!reserve())
	{
		// Submitting the recorded work gives the stream buffers a chance to reclaim space. It is
		// tried once; a second failure drops the run.
		ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to vertex buffer");
		if (!reserve())
		{
			ReportAssertionFailure("GS/Renderers/Vulkan/GSDeviceVK", __LINE__, "GSDeviceVK::DoMultiStretchRects",
				"Failed to reserve space for vertices");
			return;
		}
	}

	// One strip: rectangles joined by degenerate triangles, 6n - 1 indices.
	const GSSize size = {target->Width(), target->Height()};
	const uint32_t indexCount = GSStretchStrip::WriteBatch(entries, size.width, size.height,
		reinterpret_cast<UtilityVertex*>(m_vertex_stream_buffer.GetCurrentHostPointer()),
		reinterpret_cast<uint16_t*>(m_index_stream_buffer.GetCurrentHostPointer()));
	// The offsets are read before CommitMemory, which moves them past the data just written.
	m_first_vertex = m_vertex_stream_buffer.GetCurrentOffset() / sizeof(UtilityVertex);
	m_vertex_count = 4 * count;
	m_first_index = m_index_stream_buffer.GetCurrentOffset() / sizeof(uint16_t);
	m_index_count = indexCount;
	m_vertex_stream_buffer.CommitMemory(vertexBytes);
	// Six indices per rectangle were reserved but one fewer is used in total: three rectangles
	// reserve 36 bytes and commit 17 indices, or 34 bytes.
	m_index_stream_buffer.CommitMemory(indexCount * sizeof(uint16_t));
	if (m_bound_index_buffer != m_index_stream_buffer.GetBuffer())
	{
		m_bound_index_buffer = m_index_stream_buffer.GetBuffer();
		m_dirty_flags |= DirtyFlagIndexBuffer;
	}

	const bool depth = target->IsDepthStencil();
	const GSRect full = {0, 0, size.width, size.height};
	// The target is bound as either depth or colour, with the other attachment left null.
	BindRenderTargets(depth ? nullptr : target, depth ? target : nullptr, full, 0);
	if (!InRenderPass())
		BeginRenderPassForStretch(target, full, full, false);

	const GSStretchRect& front = entries.front();
	GSTextureVK* const source = front.source ? VK(front.source) : m_null_texture.get();
	PrepareSource(source);
	SetUtilityTexture(source, front.linear ? m_linear_sampler : m_point_sampler);

	// COPY and RTA_CORRECTION keep the run's write mask; every other shader writes what it writes.
	const GSConvertShader shader = word.Shader();
	const bool masked = shader == GSConvertShader::COPY || shader == GSConvertShader::RTA_CORRECTION;
	const VkPipeline pipeline = ConvertPipeline(word.WithWriteMask(masked ? front.writeMask : GSWriteMask::RGBA));
	// A draw command is valid only inside a render pass, so this is checked after the steps above
	// and before anything is recorded.
	if (!pipeline || !InRenderPass())
	{
		Logging::InfoErrorPrintf("VK: Cannot draw a batch with shader %u and selector 0x%x", static_cast<unsigned>(shader),
			word.bits);
		return;
	}
	SetPipeline(pipeline);
	ApplyUtilityState();
	GSLivePerfCounters[GSPerfCounters::DrawCalls]++;
	// The first vertex is added to each index by the draw, so the indices of a run count from zero
	// wherever its vertices lie in the stream buffer.
	vkCmdDrawIndexed(m_current_command_buffer, m_index_count, 1, m_first_index, static_cast<int32_t>(m_first_vertex), 0);
}

// Draws a strip of count by 1 pixels at the left edge of the palette texture. The offsets travel
// in the constants, which must be set before the draw; destOffset does not move the rectangle. A
// count of 16 picks CLUT_4 and any other picks CLUT_8.
void GSDeviceVK::RefreshClutTexture(GSTexture* source, float scale, uint32_t offsetX, uint32_t offsetY, GSTexture* clut,
	uint32_t destOffset, uint32_t count)
{
	const ConversionConstants constants = {{offsetX, offsetY, destOffset, 0}, {scale, 0.0f, 0.0f, 0.0f}};
	SetUtilityConstants(&constants, sizeof(constants));
	const GSConvertShader shader = count == 16 ? GSConvertShader::CLUT_4 : GSConvertShader::CLUT_8;
	DrawStretchQuad(VK(source), {0.0f, 0.0f, 0.0f, 0.0f}, VK(clut), {0.0f, 0.0f, static_cast<float>(count), 1.0f},
		ConvertPipeline(GSConvertStretchWord::Make(shader)), false, true);
}

// Covers the whole destination. The two unnamed offsets are ignored; the shader is given the two
// buffer widths, the source format and the scale.
void GSDeviceVK::IndexConvert(GSTexture* source, float scale, uint32_t, uint32_t, uint32_t SBW, uint32_t SPSM,
	GSTexture* destination, uint32_t DBW)
{
	const ConversionConstants constants = {{SBW, DBW, SPSM, 0}, {scale, 0.0f, 0.0f, 0.0f}};
	SetUtilityConstants(&constants, sizeof(constants));
	// PSM bits 1-3 clear: the 32- and 24-bit colour formats.
	const GSConvertShader shader = (SPSM & 0xEu) == 0 ? GSConvertShader::RGBA_TO_8I : GSConvertShader::RGB5A1_TO_8I;
	DrawStretchQuad(VK(source), {0.0f, 0.0f, 0.0f, 0.0f}, VK(destination),
		{0.0f, 0.0f, static_cast<float>(destination->Width()), static_cast<float>(destination->Height())},
		ConvertPipeline(GSConvertStretchWord::Make(shader)), false, true);
}

void GSDeviceVK::DownsampleFiltered(GSTexture* source, GSTexture* destination, int32_t factor, int32_t clampX,
	int32_t clampY, const GSRectF& destinationRect)
{
	// Native scaling from mode 3 weighs the block's first texel twice.
	const float weight = m_options.UserHacks_native_scaling >= 3 ? 2.0f : 1.0f;
	// The texel count of a block is worked out here, so a factor of 4 sends 16.0. The clamps keep
	// their bit patterns in the cast to unsigned.
	const ConversionConstants constants = {
		{static_cast<uint32_t>(clampX), static_cast<uint32_t>(clampY), static_cast<uint32_t>(factor), 0},
		{static_cast<float>(factor * factor), weight, 0.0f, 0.0f}};
	SetUtilityConstants(&constants, sizeof(constants));
	DrawStretchQuad(VK(source), {0.0f, 0.0f, 0.0f, 0.0f}, VK(destination), destinationRect,
		ConvertPipeline(GSConvertStretchWord::Make(GSConvertShader::DOWNSAMPLE_COPY)), false, true);
}
