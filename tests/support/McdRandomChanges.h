#pragma once

#include "McdImage.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kvex::test
{
	// What a console does to a card over a while, drawn from a seed: folders made and renamed,
	// files written, written again, deleted and renamed. Each change goes through McdImage to both
	// cards, which must agree on whether it worked; `settle` runs between changes at points the
	// seed picks too (where a folder card flushes). The same seed gives the same changes. Stops at
	// the first disagreement, reported as a test failure naming the seed and the step.
	void ApplyRandomMcdChanges(
		McdPageDevice& first, McdPageDevice& second, std::uint32_t seed, int steps, const std::function<void()>& settle);

	// A listing in path order: two cards that hold the same entries in another directory order
	// compare equal.
	std::vector<McdEntry> SortedByPath(std::vector<McdEntry> entries);
} // namespace kvex::test
