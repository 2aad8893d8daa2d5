/*
 * Captures a hardware draw so that a test can inspect it after the submitter's buffers are gone.
 * The RecordedHwDraw constructor checks the submitted config, copies the data it points to,
 * redirects its own config to the copies, and then derives a text dump and the index ranges to be
 * drawn. The ranges are worked out only for a draw without violations, since they rely on the
 * batch lists having been checked.
 */
#include "RecordedHwDraw.h"

#include "core/GS/Renderers/Common/GSDevice.h"

#include <fmt/format.h>

namespace kvex::test
{
	// Collects the violations instead of stopping at the first, so one bad draw can report
	// several; an empty result means that none of these checks failed.
	std::vector<std::string> CheckHwDrawContract(const GSHardwareDrawConfig& config)
	{
		std::vector<std::string> violations;
		if (!config.color_target && !config.depth_target)
			violations.emplace_back("no colour or depth target");
		if (config.alpha_test_mode == GSHardwareDrawConfig::AlphaTestWritesNothing)
			violations.emplace_back("alpha_test_mode 7: the draw writes nothing");
		if (config.vertex_count && !config.vertex_data)
			violations.push_back(fmt::format("{} vertices without vertex data", config.vertex_count));
		if (config.index_count && !config.index_data)
			violations.push_back(fmt::format("{} indices without index data", config.index_count));

		// Expanding vertex shaders number their own corners, so only plain draws index vertices.
		if (config.vs.expand == GSVertexExpand::None && config.index_data)
		{
			for (uint32_t i = 0; i < config.index_count; i++)
			{
				// Reports only the first index out of range, as one bad buffer could otherwise add
				// thousands of lines.
				if (config.index_data[i] >= config.vertex_count)
				{
					violations.push_back(fmt::format("index {} at {} past the {} vertices", config.index_data[i], i, config.vertex_count));
					break;
				}
			}
		}

		if (config.require_full_barrier)
		{
			// Each test relies on the ones before it: the sizes need both lists, and the fit is
			// asked only with a positive stride, so at most one of these is reported.
			if (!config.barrier_batches || !config.barrier_batch_rects)
				violations.emplace_back("require_full_barrier without both batch lists");
			else if (config.barrier_batches->size() != config.barrier_batch_rects->size())
				violations.push_back(fmt::format("batch lists of unequal length: {} batches, {} rectangles",
					config.barrier_batches->size(), config.barrier_batch_rects->size()));
			else if (config.primitive_index_stride <= 0)
				violations.push_back(fmt::format("primitive_index_stride {}", config.primitive_index_stride));
			else if (!config.BarrierBatchesFit())
				violations.push_back(fmt::format("barrier batches need more than the {} indices", config.index_count));
		}
		return violations;
	}

	std::vector<HwDrawIndexRange> HwDrawIndexRanges(const GSHardwareDrawConfig& config)
	{
		// Without a full barrier the draw is a single range, marked with a barrier only if one was
		// required.
		if (!config.require_full_barrier)
			return {{0, config.index_count, config.require_one_barrier}};
		if (!config.BarrierBatchesFit())
			return {};

		std::vector<HwDrawIndexRange> ranges;
		uint32_t first = 0;
		// Turns primitive counts into consecutive ranges: batches of 2 and 1 with a stride of 3
		// give 0+6 and 6+3, each behind a barrier.
		for (const uint64_t primitives : *config.barrier_batches)
		{
			// Fits: the product is at most index_count.
			const uint32_t count = static_cast<uint32_t>(primitives * static_cast<uint64_t>(config.primitive_index_stride));
			ranges.push_back({first, count, true});
			first += count;
		}
		return ranges;
	}

	std::string IndexRangesText(const std::vector<HwDrawIndexRange>& ranges)
	{
		std::string text;
		for (const HwDrawIndexRange& range : ranges)
		{
			if (!text.empty())
				text += ' ';
			// A range is written as first+count, with a leading bar for a barrier, so those two
			// batches read "|0+6 |6+3".
			text += fmt::format("{}{}+{}", range.barrier ? "|" : "", range.first, range.count);
		}
		return text;
	}

	RecordedHwDraw::RecordedHwDraw(const GSHardwareDrawConfig& submitted)
		: config(submitted)
		, violations(CheckHwDrawContract(submitted))
	{
		if (submitted.vertex_data)
			vertices.assign(submitted.vertex_data, submitted.vertex_data + submitted.vertex_count);
		if (submitted.index_data)
			indices.assign(submitted.index_data, submitted.index_data + submitted.index_count);
		if (submitted.barrier_batches)
			barrierBatches = *submitted.barrier_batches;
		if (submitted.barrier_batch_rects)
			barrierBatchRects = *submitted.barrier_batch_rects;

		// The copied config still points at the submitter's memory until these lines redirect it.
		// Null stays null, so an absent buffer remains distinct from an empty one.
		config.vertex_data = submitted.vertex_data ? vertices.data() : nullptr;
		config.index_data = submitted.index_data ? indices.data() : nullptr;
		config.barrier_batches = submitted.barrier_batches ? &barrierBatches : nullptr;
		config.barrier_batch_rects = submitted.barrier_batch_rects ? &barrierBatchRects : nullptr;

		GSDevice::DumpDrawConfig(dump, config, GSDrawConfigDumpSections{});
		if (violations.empty())
			ranges = HwDrawIndexRanges(config);
	}
} // namespace kvex::test
