#pragma once

#include "core/GS/Renderers/Common/GSHardwareDrawConfig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvex::test
{
	// One run of indices a backend draws, in order; barrier: a barrier (or copy) precedes it.
	struct HwDrawIndexRange
	{
		uint32_t first;
		uint32_t count;
		bool barrier;

		friend bool operator==(const HwDrawIndexRange&, const HwDrawIndexRange&) = default;
	};

	// What the renderer guarantees every submitted configuration, one text per broken promise:
	// a colour or depth target; no alpha_test_mode that writes nothing; vertex and index lists
	// present for their counts; without vertex-shader expansion, no index past the vertices; and
	// with require_full_barrier both batch lists, of one length, a positive stride, and batches
	// that stay inside the indices. Empty when the configuration keeps them all.
	std::vector<std::string> CheckHwDrawContract(const GSHardwareDrawConfig& config);

	// The index runs a backend draws for the configuration: each barrier batch of n primitives as
	// n x stride indices after a barrier, continuing where the previous one ended; with only
	// require_one_barrier all indices after one barrier; otherwise all indices. Empty when the
	// batches do not fit the indices.
	std::vector<HwDrawIndexRange> HwDrawIndexRanges(const GSHardwareDrawConfig& config);

	// "|0+6 |6+3 |9+12": first+count per run, "|" marking a barrier before it.
	std::string IndexRangesText(const std::vector<HwDrawIndexRange>& ranges);

	// A submitted hardware draw, kept whole: a deep copy of the configuration whose vertex, index
	// and batch pointers point at the copies below, its dump text with every section, what the
	// contract checker found, and the index runs a backend would draw. A draw that breaks the
	// contract is refused: nothing of it is drawn. Pinned in place, as the copy points into itself.
	struct RecordedHwDraw
	{
		explicit RecordedHwDraw(const GSHardwareDrawConfig& submitted);
		RecordedHwDraw(const RecordedHwDraw&) = delete;
		RecordedHwDraw& operator=(const RecordedHwDraw&) = delete;

		bool Refused() const { return !violations.empty(); }

		GSHardwareDrawConfig config;
		std::vector<GSGuestVertex> vertices;
		std::vector<uint16_t> indices;
		std::vector<uint64_t> barrierBatches;
		std::vector<GSRect> barrierBatchRects;
		std::string dump;
		std::vector<std::string> violations;
		std::vector<HwDrawIndexRange> ranges; // empty when refused
	};
} // namespace kvex::test
