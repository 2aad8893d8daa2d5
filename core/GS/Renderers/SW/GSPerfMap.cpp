/*
 * Appends one line per generated function to a text file that perf reads for symbol names. A
 * single mutex-guarded path doubles as the switch: while it is unset, registration does nothing.
 */
#include "core/GS/Renderers/SW/GSPerfMap.h"

#include "common/Logging.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

namespace
{
	struct MapState
	{
		MapState()
		{
			const char* variable = std::getenv("GS_SW_PERF_MAP");
			if (variable && std::strcmp(variable, "1") == 0)
				path = "/tmp/perf-" + std::to_string(getpid()) + ".map";
		}

		std::mutex mutex;
		std::optional<std::string> path;
	};

	MapState& State()
	{
		// The variable is read once, on first use.
		static MapState s_state;
		return s_state;
	}
} // namespace

void GSPerfMap::Register(const void* code, size_t size, const char* prefix, uint64_t key)
{
	MapState& state = State();
	std::lock_guard lock(state.mutex);
	if (!state.path)
		return;

	std::FILE* file = std::fopen(state.path->c_str(), "a");
	// Code at 0x7f00, 32 bytes long, with prefix P and key 0x1A gives "7f00 20 P000000000000001A".
	bool written = file && std::fprintf(file, "%" PRIxPTR " %zx %s%016" PRIX64 "\n", reinterpret_cast<uintptr_t>(code), size,
							   prefix, key) > 0;
	// Output is buffered, so a full disk may show only when closing flushes it.
	if (file && std::fclose(file) != 0)
		written = false;
	if (!written)
	{
		const int error = errno;
		Logging::InfoWarningPrintf("Failed to write the perf map %s: %s; generated functions are no longer named.", state.path->c_str(),
			std::strerror(error));
		// Cleared only after the message has used it; later calls then return early without
		// another warning.
		state.path.reset();
	}
}

void GSPerfMap::SetPathForTest(const char* path)
{
	MapState& state = State();
	std::lock_guard lock(state.mutex);
	state.path = path ? std::optional<std::string>(path) : std::nullopt;
}
