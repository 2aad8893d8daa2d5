// GSDevice: drawing a hardware draw too large for a device's streams in pieces. The size of a draw
// comes from the game, so a draw past the streams' size is split, never written past their end.

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <algorithm>
#include <vector>

namespace
{
	// One piece: its indices, and under per-batch barriers its batches with their areas.
	struct Piece
	{
		uint32_t count = 0;
		std::vector<uint64_t> batches;
		std::vector<GSRect> rects;
	};

	std::vector<Piece> PlanPieces(const GSHardwareDrawConfig& config, uint32_t stride, uint32_t limit, bool batched)
	{
		std::vector<Piece> pieces;
		if (!batched)
		{
			for (uint32_t done = 0; done < config.index_count; done += limit)
				pieces.push_back({std::min(limit, config.index_count - done), {}, {}});
			return pieces;
		}
		// A batch larger than a piece becomes several batches over the same area.
		const std::vector<uint64_t>& batches = *config.barrier_batches;
		const std::vector<GSRect>& rects = *config.barrier_batch_rects;
		uint32_t current = limit;
		for (size_t batch = 0; batch < batches.size(); batch++)
		{
			uint32_t remaining = static_cast<uint32_t>(batches[batch] & 0xFFFFFFFFu) * stride;
			while (remaining > 0)
			{
				if (current == limit)
				{
					pieces.emplace_back();
					current = 0;
				}
				const uint32_t take = std::min(remaining, limit - current);
				pieces.back().count += take;
				pieces.back().batches.push_back(take / stride);
				pieces.back().rects.push_back(rects[batch]);
				current += take;
				remaining -= take;
			}
		}
		return pieces;
	}

	GSColorClipMode PieceColorClipMode(GSColorClipMode mode, bool firstPiece, bool lastPiece)
	{
		if (firstPiece && lastPiece)
			return mode;
		const bool converts = mode == GSColorClipMode::ConvertOnly || mode == GSColorClipMode::ConvertAndResolve;
		const bool resolves = mode == GSColorClipMode::ResolveOnly || mode == GSColorClipMode::ConvertAndResolve;
		if (firstPiece)
			return converts ? GSColorClipMode::ConvertOnly :
				   mode == GSColorClipMode::EarlyResolve ? mode : GSColorClipMode::NoModify;
		if (lastPiece && resolves)
			return GSColorClipMode::ResolveOnly;
		return GSColorClipMode::NoModify;
	}
} // namespace

void GSDevice::SubmitHwDrawInPieces(GSHardwareDrawConfig& config, uint32_t maxIndices,
	const std::function<void(GSHardwareDrawConfig& piece)>& draw)
{
	const uint32_t stride = static_cast<uint32_t>(std::max(config.primitive_index_stride, 1));
	const uint32_t limit = std::max(maxIndices / stride, 1u) * stride;
	const bool quadList = config.vs.expand == GSVertexExpand::Point || config.vs.expand == GSVertexExpand::Sprite;
	const uint32_t verticesPerPrimitive = config.vs.expand == GSVertexExpand::Sprite ? 2 : 1;
	const bool batched = config.require_full_barrier && config.BarrierBatchesFit();
	const std::vector<Piece> pieces = PlanPieces(config, stride, limit, batched);

	const GSColorClipMode mode = config.colclip_mode;
	uint32_t first = 0;
	for (size_t i = 0; i < pieces.size(); i++)
	{
		// Each piece starts from the configuration as the pieces before it left it.
		GSHardwareDrawConfig part = config;
		part.index_data = config.index_data + first;
		part.index_count = pieces[i].count;
		if (quadList)
		{
			const uint32_t skipped = std::min(config.vertex_count, first / stride * verticesPerPrimitive);
			part.vertex_data = config.vertex_data + skipped;
			part.vertex_count = std::min(config.vertex_count - skipped, part.index_count / stride * verticesPerPrimitive);
		}
		if (batched)
		{
			part.barrier_batches = &pieces[i].batches;
			part.barrier_batch_rects = &pieces[i].rects;
		}
		part.colclip_mode = PieceColorClipMode(mode, i == 0, i + 1 == pieces.size());
		draw(part);
		first += pieces[i].count;
	}
}
