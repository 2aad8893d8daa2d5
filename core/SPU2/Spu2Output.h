#pragma once

#include "core/Audio/AudioStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

// Seams through which tests watch the SPU2's output: the mixed samples before they are filtered
// and handed to the output stream, and the stream itself.
namespace Spu2Internal
{
	// Called with every sample pair Spu2OutputSample receives, in order; empty removes it.
	using OutputObserver = std::function<void(std::int32_t left, std::int32_t right)>;
	void SetOutputObserver(OutputObserver observer);
	// The stream the SPU2 plays into; null while it has none.
	AudioStream* OutputStream();
	// While set, streams are made by this instead of AudioStream::CreateForBackend, with the same
	// arguments; empty restores the real back ends.
	using StreamFactory = std::function<std::unique_ptr<AudioStream>(AudioBackend backend, std::uint32_t rate,
		const AudioStreamSettings& settings, std::string_view driver, std::string_view device, bool stretch, Error* error)>;
	void SetStreamFactory(StreamFactory factory);
} // namespace Spu2Internal
