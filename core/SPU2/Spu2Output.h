#pragma once

#include <cstdint>
#include <functional>

// Seams through which tests watch the SPU2's mixed samples before they are filtered and handed to
// the output stream.
namespace Spu2Internal
{
	// Called with every sample pair Spu2OutputSample receives, in order; empty removes it.
	using OutputObserver = std::function<void(std::int32_t left, std::int32_t right)>;
	void SetOutputObserver(OutputObserver observer);
} // namespace Spu2Internal
