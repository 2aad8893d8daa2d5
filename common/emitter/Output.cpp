/*
 * Defines the emitter's per-thread state, which starts zeroed in each thread, and formats the
 * debug report for a write that would pass the output end.
 */
#include "common/emitter/Output.h"

#include "common/Assertions.h"

#include <fmt/format.h>

namespace x86Emitter::Detail
{
	constinit thread_local ThreadState t_state = {};

	void ReportOutputPastEnd(std::size_t bytes)
	{
		const std::string message = fmt::format("emitting {} byte(s) at {} passes the end of the output area at {}", bytes,
			static_cast<const void*>(t_state.output), static_cast<const void*>(t_state.outputEnd));
		KVEX_FAIL_MSG(message.c_str());
	}
} // namespace x86Emitter::Detail
