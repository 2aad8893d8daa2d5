// GSDevice::SubmitHwDrawInPieces: a draw too large for a device's streams, drawn in pieces. The
// pieces together must draw every index once, in order, in whole primitives; under per-batch
// barriers every piece must carry batches a backend accepts, each with the area of the batch it
// came from; quad-list pieces read their own vertices; the colour-clip target is converted once
// and resolved once.

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace
{
	struct PieceCase
	{
		const char* name;
		uint32_t primitives;
		int32_t stride;
		uint32_t expand; // GSVertexExpand
		uint32_t maxIndices;
		std::vector<uint64_t> batches; // empty: no per-batch barriers
		GSColorClipMode mode;
	};

	// What one piece handed to the device held, copied while the piece was alive.
	struct Seen
	{
		const uint16_t* indices;
		uint32_t count;
		const GSGuestVertex* vertices;
		uint32_t vertexCount;
		bool batchesFit;
		std::vector<uint64_t> batches;
		std::vector<GSRect> rects;
		GSColorClipMode mode;
	};
} // namespace

TEST(GSDeviceHwDrawPieces, ThePiecesDrawEveryPrimitiveOnceWithTheirOwnBatchesVerticesAndColourClipSteps)
{
	const std::vector<PieceCase> cases = {
		{"triangles, three pieces", 10, 3, GSVertexExpand::None, 12, {}, GSColorClipMode::NoModify},
		{"limit not a whole primitive", 7, 3, GSVertexExpand::None, 8, {}, GSColorClipMode::ConvertAndResolve},
		{"limit below one primitive", 3, 6, GSVertexExpand::None, 4, {}, GSColorClipMode::ConvertOnly},
		{"sprites read their own vertices", 9, 6, GSVertexExpand::Sprite, 24, {}, GSColorClipMode::ResolveOnly},
		{"points read their own vertices", 9, 6, GSVertexExpand::Point, 30, {}, GSColorClipMode::EarlyResolve},
		{"batches split at pieces", 12, 3, GSVertexExpand::None, 15, {2, 7, 1, 2}, GSColorClipMode::ConvertAndResolve},
		{"a batch larger than a piece", 9, 3, GSVertexExpand::None, 6, {9}, GSColorClipMode::NoModify},
		{"batched sprites", 8, 6, GSVertexExpand::Sprite, 18, {3, 5}, GSColorClipMode::ConvertOnly},
	};
	for (const PieceCase& pc : cases)
	{
		SCOPED_TRACE(pc.name);
		const uint32_t verticesPerPrimitive = pc.expand == GSVertexExpand::Sprite ? 2 : 1;
		const bool quadList = pc.expand == GSVertexExpand::Sprite || pc.expand == GSVertexExpand::Point;
		std::vector<uint16_t> indices(pc.primitives * pc.stride);
		std::iota(indices.begin(), indices.end(), uint16_t{0});
		std::vector<GSGuestVertex> vertices(pc.primitives * verticesPerPrimitive);
		std::vector<GSRect> rects;
		for (size_t i = 0; i < pc.batches.size(); i++)
			rects.push_back({static_cast<int32_t>(i), 0, static_cast<int32_t>(i) + 1, 1});

		GSHardwareDrawConfig config;
		config.index_data = indices.data();
		config.index_count = static_cast<uint32_t>(indices.size());
		config.vertex_data = vertices.data();
		config.vertex_count = static_cast<uint32_t>(vertices.size());
		config.primitive_index_stride = pc.stride;
		config.vs.expand = pc.expand;
		config.colclip_mode = pc.mode;
		if (!pc.batches.empty())
		{
			config.require_full_barrier = true;
			config.barrier_batches = &pc.batches;
			config.barrier_batch_rects = &rects;
			ASSERT_TRUE(config.BarrierBatchesFit());
		}

		std::vector<Seen> seen;
		GSDevice::SubmitHwDrawInPieces(config, pc.maxIndices, [&](GSHardwareDrawConfig& piece) {
			Seen s{piece.index_data, piece.index_count, piece.vertex_data, piece.vertex_count, piece.BarrierBatchesFit(), {}, {},
				piece.colclip_mode};
			if (piece.barrier_batches)
				s.batches = *piece.barrier_batches;
			if (piece.barrier_batch_rects)
				s.rects = *piece.barrier_batch_rects;
			seen.push_back(s);
		});
		ASSERT_FALSE(seen.empty());

		// Every index once, in order, in whole primitives, no piece past the limit (a piece holds
		// at least one primitive even when one is larger).
		const uint32_t stride = static_cast<uint32_t>(pc.stride);
		const uint32_t limit = std::max(pc.maxIndices / stride, 1u) * stride;
		uint32_t next = 0;
		for (const Seen& s : seen)
		{
			EXPECT_EQ(s.indices, indices.data() + next);
			EXPECT_EQ(s.count % stride, 0u);
			EXPECT_GT(s.count, 0u);
			EXPECT_LE(s.count, limit);
			if (quadList)
			{
				// Its own primitives' vertices, from the first.
				EXPECT_EQ(s.vertices, vertices.data() + next / stride * verticesPerPrimitive);
				EXPECT_EQ(s.vertexCount, s.count / stride * verticesPerPrimitive);
			}
			next += s.count;
		}
		EXPECT_EQ(next, config.index_count);

		// Per-batch barriers: batches a backend takes, summing to the piece, whose areas and
		// primitive counts put together give the draw's batches again.
		if (!pc.batches.empty())
		{
			std::vector<uint64_t> perBatch(pc.batches.size(), 0);
			for (const Seen& s : seen)
			{
				EXPECT_TRUE(s.batchesFit);
				ASSERT_EQ(s.batches.size(), s.rects.size());
				uint64_t primitives = 0;
				for (size_t b = 0; b < s.batches.size(); b++)
				{
					primitives += s.batches[b];
					perBatch[static_cast<size_t>(s.rects[b].left)] += s.batches[b];
				}
				EXPECT_EQ(primitives * stride, s.count);
			}
			EXPECT_EQ(perBatch, pc.batches);
		}

		// The colour-clip target: converted by the first piece only, resolved after the last only.
		const bool converts = pc.mode == GSColorClipMode::ConvertOnly || pc.mode == GSColorClipMode::ConvertAndResolve;
		const bool resolves = pc.mode == GSColorClipMode::ResolveOnly || pc.mode == GSColorClipMode::ConvertAndResolve;
		ASSERT_GT(seen.size(), 1u) << "each case splits";
		for (size_t i = 0; i < seen.size(); i++)
		{
			const GSColorClipMode m = seen[i].mode;
			const bool pieceConverts = m == GSColorClipMode::ConvertOnly || m == GSColorClipMode::ConvertAndResolve;
			const bool pieceResolves = m == GSColorClipMode::ResolveOnly || m == GSColorClipMode::ConvertAndResolve;
			EXPECT_EQ(pieceConverts, converts && i == 0) << "piece " << i;
			EXPECT_EQ(pieceResolves, resolves && i + 1 == seen.size()) << "piece " << i;
			EXPECT_EQ(m == GSColorClipMode::EarlyResolve, pc.mode == GSColorClipMode::EarlyResolve && i == 0) << "piece " << i;
		}
	}
}
